#pragma once
// The run card's "Stop after" pill: a small drawn field whose popup offers the run's limit, the
// random spread and the break, one column each. A choice applies at once and the popup stays
// open for the other two; a press elsewhere or Escape closes it. By keys: Up and Down within a
// column, Left and Right between them, Return, Enter or Space chooses.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "launcher_ship/labels.h"
#include "launcher_ship/settings/choices_file.h"
#include "ui_chrome/popup.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {
class PopupRow;
}

namespace launcher_ship {

// "off", "15 min", "1 h", "1 h 30 min"; a spread reads "none", "± 5 min".
QString minutes_text(int minutes);
QString spread_text(int minutes);

// The values a column offers: the offered ones, with `current` among them in order when it is a
// hand-edited value that is not offered.
std::vector<int> column_values(const int* offered, std::size_t count, int current);

class TimerPill : public ui_chrome::DrawnControl, public ui_chrome::PopupOwner<TimerPill> {
    Q_OBJECT
  public:
    static constexpr int HEIGHT = 20;
    static constexpr int GRACE_MS = 200;

    // `on_change` gets a choice made in the popup; its owner shows it back with set_choice.
    TimerPill(QWidget* parent, std::function<void(const TimerChoice&)> on_change);
    ~TimerPill() override;

    // Shows `choice` without calling on_change.
    void set_choice(const TimerChoice& choice);
    const TimerChoice& choice() const { return choice_; }
    // "Stop after", with the limit when one is chosen.
    QString text() const;

    QSize sizeHint() const override { return {width_, HEIGHT}; }

    QAccessible::Role accessible_role() const override { return QAccessible::ButtonMenu; }

  protected:
    // Opens the menu, or closes it when open.
    void act() override { toggle_popup(); }
    // While the menu is open its own keys reach it first.
    bool activates(const QKeyEvent* event) const override;
    void paintEvent(QPaintEvent* event) override;

  private:
    friend class ui_chrome::PopupOwner<TimerPill>;

    struct Row {
        QPointer<ui_chrome::PopupRow> row;
        int TimerChoice::*field;
        int value;
    };

    void draw();
    void _open_menu();
    void _click_away(QWidget* pressed);
    void choose(int TimerChoice::*field, int value);
    void mark_rows();
    int chosen_row(int TimerChoice::*field) const;  // index in rows_ of the column's choice row
    void mark_key_row(int index);                   // the row the keys act on
    bool menu_key(int key);                         // a key while the popup is open

    std::function<void(const TimerChoice&)> on_change_;
    TimerChoice choice_;
    QPixmap photo_;
    int width_ = 80;
    std::vector<Row> rows_;  // of the open popup
    int key_row_ = -1;       // index in rows_ of the keys' row, -1 for none
};

}  // namespace launcher_ship
