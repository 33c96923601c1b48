#pragma once
// PillButton (a text pill that fires on press) and PlayStopButton (the round play/stop button
// with four cached faces).

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <utility>

#include "ui_chrome/palette.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

class PillButton : public DrawnControl {
    Q_OBJECT
  public:
    PillButton(QWidget* parent, QString text, std::function<void()> command, QString fill,
               QString hover, QString fg = WHITE, int width = 104, int height = 44);

    QSize sizeHint() const override { return {w_, h_}; }

    // The label (kept here, not as the button's text, which would make a "&" a shortcut), the
    // background adopted from the parent and the face as last drawn.
    const QString& text() const { return text_; }
    void set_text(const QString& text) {
        text_ = text;
        setAccessibleName(text);
        update();
    }
    const QString& background() const { return bg_; }
    const QPixmap& face() const { return photo_; }

  protected:
    void act() override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QString text_;
    std::function<void()> command_;
    QString fill_, hover_fill_, fg_, bg_;
    int w_, h_;  // the constructed size: the face is always drawn at it
    QPixmap photo_;

    void _paint(const QString& colour);
};

class PlayStopButton : public DrawnControl {
    Q_OBJECT
  public:
    PlayStopButton(QWidget* parent, std::function<void()> on_play, std::function<void()> on_stop,
                   int size = 60);

    // Shows the stop face while `running`; only the owner changes it.
    void set_running(bool running);
    bool running() const { return running_; }
    // The tooltip and accessible name for each face; the shown one follows set_running.
    void set_tips(QString play, QString stop);

    QSize sizeHint() const override { return {size_, size_}; }

    // The faces rendered so far, keyed by (running, hover), and the one shown.
    const std::map<std::pair<bool, bool>, QPixmap>& faces() const { return photos_; }
    const QPixmap& face() const { return shown_; }

  protected:
    // Play, or stop while running.
    void act() override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    bool running_ = false;
    std::function<void()> on_play_, on_stop_;
    int size_;
    QString bg_;
    bool hover_ = false;
    std::map<std::pair<bool, bool>, QPixmap> photos_;  // keyed by (running, hover)
    QPixmap shown_;
    QString play_tip_, stop_tip_;

    void _paint();
    void _show_tip();
    void _set_hover(bool hover);
};

}  // namespace ui_chrome
