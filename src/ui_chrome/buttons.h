#pragma once
// PillButton (a text pill that fires on press) and PlayStopButton (the round play/stop button
// with four cached faces).

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <utility>

#include "ui_chrome/widget_base.h"

namespace ui_chrome {

class PillButton : public DrawnControl {
    Q_OBJECT
public:
    PillButton(QWidget* parent, QString text, std::function<void()> command, QString fill,
               QString hover, QString fg = "#ffffff", int width = 104, int height = 44);

    QSize sizeHint() const override { return {_w, _h}; }

    // The label, the background adopted from the parent and the face as last drawn.
    const QString& text() const { return _text; }
    void set_text(const QString& text) {
        _text = text;
        setAccessibleName(text);
        update();
    }
    const QString& background() const { return _bg; }
    const QPixmap& face() const { return _photo; }

    void press() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString _text;
    std::function<void()> _command;
    QString _fill, _hover_fill, _fg, _bg;
    int _w, _h;  // the constructed size: the face is always drawn at it
    QPixmap _photo;

    void _paint(const QString& colour);
};

class PlayStopButton : public DrawnControl {
    Q_OBJECT
public:
    PlayStopButton(QWidget* parent, std::function<void()> on_play, std::function<void()> on_stop,
                   int size = 60);

    // Shows the stop face while `running`; only the owner changes it.
    void set_running(bool running);
    bool running() const { return _running; }
    // The tooltip and accessible name for each face; the shown one follows set_running.
    void set_tips(QString play, QString stop);

    QSize sizeHint() const override { return {_size, _size}; }

    // The faces rendered so far, keyed by (running, hover), and the one shown.
    const std::map<std::pair<bool, bool>, QPixmap>& faces() const { return _photos; }
    const QPixmap& face() const { return _shown; }

    // Play, or stop while running.
    void press() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool _running = false;
    std::function<void()> _on_play, _on_stop;
    int _size;
    QString _bg;
    bool _hover = false;
    std::map<std::pair<bool, bool>, QPixmap> _photos;  // keyed by (running, hover)
    QPixmap _shown;
    QString _play_tip, _stop_tip;

    void _paint();
    void _show_tip();
    void _set_hover(bool hover);
};

}  // namespace ui_chrome
