#pragma once
// RoundDropdown: a 42-pixel rounded field showing the chosen value, opening the list of values
// in a popup card. At most one dropdown popup is open at a time.

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>

#include "ui_chrome/popup.h"
#include "ui_chrome/variables.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

class ImageCanvas;

class RoundDropdown : public DrawnControl, public PopupOwner<RoundDropdown> {
    Q_OBJECT
  public:
    RoundDropdown(QWidget* parent, QStringList values, StringVar* textvariable,
                  std::function<void()> on_change = {},
                  QString placeholder = QStringLiteral("Select\u2026"));
    ~RoundDropdown() override;

    // Replaces the values; keeps the variable when its trimmed value is still listed, else sets
    // it to the first value (or ""). Never calls on_change.
    void set_values(const QStringList& values);
    QStringList values;

    static constexpr int HEIGHT = 42;
    static constexpr int GRACE_MS = 200;

    StringVar* var;
    std::function<void()> on_change;
    QString placeholder;
    ImageCanvas* canvas = nullptr;

    // The field's text and its colour: the trimmed value in FG, else the placeholder in MUTED.
    std::pair<QString, QString> shown() const;
    // The field's face as last drawn, without its text.
    const QPixmap& face() const { return photo_; }

    QAccessible::Role accessible_role() const override { return QAccessible::ComboBox; }
    // The chosen value, empty while none is.
    QString accessible_value() const override { return var ? var->get().trimmed() : QString(); }

    QSize sizeHint() const override { return {200, HEIGHT}; }

  protected:
    // Opens the list, or closes it when open.
    void act() override { toggle_popup(); }
    // With the focus (a Tab stop), Space, Return, Enter or Down opens the list; its keys then
    // go to the open list.
    bool activates(const QKeyEvent* event) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The canvas paints the field.
    void paintEvent(QPaintEvent*) override {}
    void show_focus_ring() override;

  private:
    friend class PopupOwner<RoundDropdown>;

    QPixmap photo_;
    QString shown_value_;  // the value last drawn, to announce a change once
    void _draw();
    void _open_menu();
    void _click_away(QWidget* pressed);
    void _choose(const QString& value);
};

}  // namespace ui_chrome
