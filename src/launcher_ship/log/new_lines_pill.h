#pragma once
// "↓ {n} new lines": the drawn pill at the bottom of the log while the user reads back and
// output goes on; a click (or Space/Enter) brings the end back into view.

#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "ui_chrome/widget_base.h"

namespace launcher_ship {

class NewLinesPill : public ui_chrome::DrawnControl {
    Q_OBJECT
  public:
    NewLinesPill(QWidget* parent, std::function<void()> on_click);

    void set_count(std::int64_t lines);
    std::int64_t count() const { return count_; }
    QString text() const;

  protected:
    // Brings the log's end back into view.
    void act() override;
    // Without a callback the keys go on to the log.
    bool activates(const QKeyEvent* event) const override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void draw_face();

    std::function<void()> on_click_;
    std::int64_t count_ = 0;
    QPixmap face_;
    bool hover_ = false;
};

}  // namespace launcher_ship
