#pragma once
// The window's header: the logo and title on the left; the game client's status (a dot and its
// text) and the account chip's slot on the right.

#include <QList>
#include <QPixmap>
#include <QWidget>

class QLabel;

namespace ui_chrome {
class ImageCanvas;
}

namespace launcher_ship {

class StatusHeader : public QWidget {
    Q_OBJECT
  public:
    // `logo`: the 48-pixel logo, when the brand has one.
    StatusHeader(QWidget* parent, const QPixmap* logo);

    // A poll's result: its text, and the dot and the text in `colour`.
    void show_status(const QString& text, const char* colour);
    // Where the account flow puts its chip.
    QWidget* account_slot() const { return account_slot_; }
    QLabel* status_text() const { return status_; }
    // The header's Tab stops in reading order: the chip, while there is one.
    QList<QWidget*> tab_stops() const;

  private:
    void draw_dot(const char* colour);

    ui_chrome::ImageCanvas* dot_ = nullptr;
    QPixmap dot_photo_;
    QLabel* status_ = nullptr;
    QWidget* account_slot_ = nullptr;
};

}  // namespace launcher_ship
