/*
 * Shows the count of log lines not yet in view as a pill-shaped control, hidden from construction
 * on. set_count sizes the pill to its text and rebuilds a cached face pixmap. Hovering rebuilds
 * that face in the brighter accent colour. paintEvent draws the face, then the text and the focus
 * ring over it.
 */
#include "launcher_ship/log/new_lines_pill.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

namespace {
constexpr int HEIGHT = 26;
constexpr int PAD = 14;  // text to each end
using ui_chrome::LOG_BG;
}  // namespace

NewLinesPill::NewLinesPill(QWidget* parent, std::function<void()> on_click)
    : DrawnControl(parent), on_click_(std::move(on_click)) {
    setObjectName(QStringLiteral("new_lines_pill"));
    setCursor(Qt::PointingHandCursor);
    setToolTip(QStringLiteral("Follow the log's end"));
    setAccessibleName(QStringLiteral("Follow the log's end"));
    setFont(ui_chrome::ui_font(8, true));
    hide();
}

QString NewLinesPill::text() const {
    // A count of exactly 1 gets no suffix ("↓ 1 new line"). Every other count, 0 included, gets
    // "s".
    return QStringLiteral("\u2193 %1 new line%2").arg(count_).arg(count_ == 1 ? "" : "s");
}

void NewLinesPill::set_count(std::int64_t lines) {
    // An unchanged count skips measuring, resizing and repainting.
    if (lines == count_) return;
    count_ = lines;
    // The width is the text's advance plus PAD at each end. A face is built only at HEIGHT.
    const int w = QFontMetrics(font()).horizontalAdvance(text()) + 2 * PAD;
    // The face is rebuilt only when the width changes or no face exists yet. A count going from 9
    // to 10, for example, adds a digit and so a wider pill.
    if (w != width() || face_.isNull()) {
        resize(w, HEIGHT);
        draw_face();
    }
    update();
}

void NewLinesPill::draw_face() {
    const char* fill = hover_ ? ui_chrome::ACCENT : ui_chrome::ACCENT_DEEP;
    // The fill and the border share one colour. The radius of HEIGHT/2 rounds each end into a half
    // circle.
    face_ = ui_chrome::_photo(
        ui_chrome::rounded_rect_image(width(), HEIGHT, HEIGHT / 2.0, fill, fill, 1.0, LOG_BG),
        this);
}

void NewLinesPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, face_);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setPen(QColor(ui_chrome::FG));
    ui_chrome::draw_text_at(p, width() / 2.0, HEIGHT / 2.0, text(), ui_chrome::Anchor::Center);
    if (shows_focus_ring())
        ui_chrome::draw_focus_ring(p, QRectF(0, 0, width(), HEIGHT), HEIGHT / 2.0);
}

bool NewLinesPill::activates(const QKeyEvent* event) const {
    return on_click_ && DrawnControl::activates(event);
}

void NewLinesPill::act() {
    if (on_click_) on_click_();
}

void NewLinesPill::enterEvent(QEnterEvent*) {
    hover_ = true;
    draw_face();
    update();
}

void NewLinesPill::leaveEvent(QEvent*) {
    hover_ = false;
    draw_face();
    update();
}

}  // namespace launcher_ship
