/*
 * Draws a rounded field whose value lives in a StringVar, and opens the values as rows of a
 * PopupWindow below it. The constructor gives it an ImageCanvas: `_draw` renders only the face
 * into `photo_`, and the canvas overlay paints the text, arrow and focus ring on each paint. A
 * resize of the control resizes the canvas, and the canvas resize redraws. Opening goes through
 * PopupOwner: `_before_open`, building the rows and the shared key state, then `_opened`. A chosen
 * row sets the variable, closes the popup and calls `on_change`.
 */
#include "ui_chrome/dropdown.h"

#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "ui_chrome/card.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/popup.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {

RoundDropdown::RoundDropdown(QWidget* parent, QStringList values_, StringVar* textvariable,
                             std::function<void()> on_change_, QString placeholder_)
    : DrawnControl(parent),
      values(std::move(values_)),
      var(textvariable),
      on_change(std::move(on_change_)),
      placeholder(std::move(placeholder_)) {
    set_background(this, PANEL);
    setFixedHeight(HEIGHT);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    canvas = new ImageCanvas(this, PANEL);
    canvas->setCursor(Qt::PointingHandCursor);
    // Not laid out yet: the first draw is at the minimum width, the first resize redraws.
    canvas->setGeometry(0, 0, 1, HEIGHT);
    // The text sits at x 16 and the arrow 16 pixels from the right edge. Both are at y 21, half of
    // HEIGHT.
    canvas->overlay = [this](QPainter& p) {
        // The same 40-pixel floor as `_draw`, so the overlay and the face agree while the canvas
        // is still 1 pixel wide.
        const int w = std::max(canvas->width(), 40);
        const auto [text, colour] = shown();
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setFont(ui_font(10, true));
        p.setPen(QColor(colour));
        draw_text_at(p, 16, 21, text, Anchor::West);
        p.setFont(ui_font(11, true));
        p.setPen(QColor(MUTED));
        draw_text_at(p, w - 16, 21, QStringLiteral("\u25BE"), Anchor::East);
        if (shows_focus_ring()) draw_focus_ring(p, QRectF(0, 0, w, HEIGHT), 14);
    };
    press_through(canvas);
    // Two filters: the control's own Resize sizes the canvas, and the canvas's Resize redraws the
    // face at its new width.
    canvas->installEventFilter(this);
    installEventFilter(this);
    // A change of the variable from anywhere redraws the field, and `_draw` announces the new
    // value.
    if (var) connect(var, &StringVar::changed, this, &RoundDropdown::_draw);
    // Seeded before the first draw, so the initial value is not announced as a change.
    shown_value_ = accessible_value();
    _draw();
}

RoundDropdown::~RoundDropdown() {
    // The popup goes with its control; the holder must not name a dead one.
    _forget_if_open();
}

bool RoundDropdown::eventFilter(QObject* watched, QEvent* event) {
    if (watched == this && event->type() == QEvent::Resize) {
        canvas->setGeometry(0, 0, width(), HEIGHT);
    } else if (watched == canvas && event->type() == QEvent::Resize) {
        _draw();
    }
    return DrawnControl::eventFilter(watched, event);
}

bool RoundDropdown::activates(const QKeyEvent* event) const {
    // Down opens only without Ctrl. While the list is open this returns false, so Down, Up and the
    // other keys reach the popup's `on_key` instead of toggling it.
    const bool down = event->key() == Qt::Key_Down && !(event->modifiers() & Qt::ControlModifier);
    return !is_open() && (DrawnControl::activates(event) || down);
}
void RoundDropdown::show_focus_ring() {
    // The ring is painted by the canvas overlay, so a repaint of the canvas is all it takes.
    canvas->update();
}

void RoundDropdown::set_values(const QStringList& new_values) {
    values = new_values;
    if (var) {
        // The comparison is on the trimmed value. With values {"A","B"} and a variable of " B ",
        // nothing changes; with new values {"C"}, it becomes "C"; with an empty list it becomes
        // empty and the placeholder shows.
        if (!values.contains(var->get().trimmed()))
            var->set(values.isEmpty() ? QString() : values.first());
    }
    _draw();
}

std::pair<QString, QString> RoundDropdown::shown() const {
    // A value of only spaces counts as no choice and shows the placeholder.
    const QString value = var ? var->get().trimmed() : QString();
    if (value.isEmpty()) return {placeholder, QString::fromLatin1(MUTED)};
    return {value, QString::fromLatin1(FG)};
}

void RoundDropdown::_draw() {
    const int w = std::max(canvas->width(), 40);
    // The face holds no text: a FIELD fill with a LINE outline and corner radius 14 on PANEL.
    // `face()` hands out the last one.
    QImage image = rounded_rect_image(w, HEIGHT, 14, std::string_view(FIELD),
                                      std::string_view(LINE), 1.25, std::string_view(PANEL));
    photo_ = _photo(std::move(image), canvas);
    canvas->show_image(photo_);
    // A resize or a redraw with the same value announces nothing; only a different trimmed value
    // does.
    if (const QString value = accessible_value(); value != shown_value_) {
        shown_value_ = value;
        announce_value();
    }
}

void RoundDropdown::_open_menu() {
    _before_open();
    auto* popup = new PopupWindow(this, 16);
    const QPoint at = mapToGlobal(QPoint(0, 0));
    const int x = at.x(), y = at.y() + height() + 6;
    // The popup opens 6 pixels below the control's bottom edge and is never narrower than 200
    // pixels.
    const int w = std::max(width(), 200);
    // The row the keys act on: the chosen value's at first, then wherever Up and Down or the
    // pointer take it. The state lives with the popup's own callbacks.
    struct Keys {
        QList<PopupRow*> rows;
        QStringList values;  // as listed when the popup opened
        qsizetype current = -1;
        void mark(qsizetype i) {
            if (current >= 0 && current < rows.size() && current != i)
                rows[current]->set_current(false);
            current = i;
            if (current >= 0 && current < rows.size()) rows[current]->set_current(true);
        }
    };
    // Shared, so each row's `on_enter` and the popup's `on_key` act on one state that lives as
    // long as any of them.
    auto keys = std::make_shared<Keys>();
    for (const QString& value : values) {
        auto* row = new PopupRow(popup->card->body, value, 12, 8);
        row->on_press = [this, value] { _choose(value); };
        // The index is captured before the row is appended, so it equals that row's position in
        // `rows`.
        row->on_enter = [keys, i = keys->rows.size()] { keys->mark(i); };
        keys->rows << row;
        keys->values << value;
        popup->card->body->layout()->addWidget(row);
    }
    // An unlisted value gives index -1, and no row starts as current.
    if (var) keys->mark(values.indexOf(var->get().trimmed()));
    popup->on_key = [this, keys](int key) {
        const qsizetype n = keys->rows.size();
        switch (key) {
            case Qt::Key_Down:
                // Down goes from no row to the first and stops at the last; Up goes from no row to
                // the last and stops at the first. With 3 rows and row 2 current, Down keeps 2.
                if (n > 0) keys->mark(keys->current < 0 ? 0 : std::min(keys->current + 1, n - 1));
                return true;
            case Qt::Key_Up:
                if (n > 0)
                    keys->mark(keys->current < 0 ? n - 1
                                                 : std::max<qsizetype>(keys->current - 1, 0));
                return true;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Space:
                // The value comes from the snapshot taken at opening. The key is used up even when
                // no row is current.
                if (keys->current >= 0 && keys->current < n) _choose(keys->values[keys->current]);
                return true;
            default:
                return false;
        }
    };
    // The stretch keeps the rows at the top of the card.
    static_cast<QVBoxLayout*>(popup->card->body->layout())->addStretch(1);
    const int n = std::max(static_cast<int>(values.size()), 1);
    // Each row gets 38 pixels and the popup 24 more, with room for one row when the list is empty.
    // For example, 3 values give 24 + 114 = 138.
    popup->setGeometry(x, y, w, 24 + 38 * n);
    popup->on_escape = [this] { close_popup(); };
    popup->show();
    popup->raise();

    _opened(popup, GRACE_MS, "_mirelune_dd_bound");
}

void RoundDropdown::_click_away(QWidget* pressed) {
    // The canvas is passed as the control's own area, since a press there already toggles the
    // popup.
    _close_unless_near(pressed, canvas);
}

void RoundDropdown::_choose(const QString& value) {
    // The variable is set before closing and `on_change` runs last, so the callback sees the new
    // value with the popup already closed.
    if (var) var->set(value);
    close_popup();
    if (on_change) on_change();
}

}  // namespace ui_chrome
