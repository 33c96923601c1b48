/*
 * Draws the run card's limit pill and builds its three-column popup. A row press or a key choice
 * goes through choose, which hands the new choice to the owner's callback, or keeps it itself when
 * there is none; set_choice then redraws the pill and recolours the rows. rows_ is rebuilt on each
 * opening, and key_row_ indexes it for the keys' highlight. The free helpers name minutes and
 * spreads and fill each column's values.
 */
#include "launcher_ship/runner/timer_pill.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "launcher_ship/labels.h"
#include "ui_chrome/card.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

using namespace ui_chrome;

// For example 45 gives "45 min", 120 gives "2 h", 90 gives "1 h 30 min", and 0 or less gives
// "off".
QString minutes_text(int minutes) {
    if (minutes <= 0) return QStringLiteral("off");
    if (minutes < 60) return QStringLiteral("%1 min").arg(minutes);
    if (minutes % 60 == 0) return QStringLiteral("%1 h").arg(minutes / 60);
    return QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

QString spread_text(int minutes) {
    return minutes <= 0 ? QStringLiteral("none") : QStringLiteral("\u00b1 %1 min").arg(minutes);
}

// With offered {15, 30, 60} and current 45, upper_bound points at 60 and the result is {15, 30,
// 45, 60}; the order only holds when `offered` is ascending, and a current value already offered
// leaves the list as it is.
std::vector<int> column_values(const int* offered, std::size_t count, int current) {
    std::vector<int> values(offered, offered + count);
    if (std::find(values.begin(), values.end(), current) == values.end())
        values.insert(std::upper_bound(values.begin(), values.end(), current), current);
    return values;
}

namespace {

QFont pill_font() {
    return ui_font(8, true);
}
constexpr int PAD = 14;  // the text's room inside the pill, both sides together

}  // namespace

TimerPill::TimerPill(QWidget* parent, std::function<void(const TimerChoice&)> on_change)
    : DrawnControl(parent), on_change_(std::move(on_change)) {
    set_background(this, PANEL);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Stop after"));
    // Sizes and paints the pill for the default choice, before any set_choice reaches it.
    draw();
}

TimerPill::~TimerPill() {
    // The popup goes with its control; the holder must not name a dead one.
    _forget_if_open();
}

QString TimerPill::text() const {
    // With a limit the row already says "stops in …": the pill names the limit alone, which
    // leaves the run label room in the narrow run card.
    if (choice_.stop_after_minutes <= 0) return QStringLiteral("Stop after");
    return minutes_text(choice_.stop_after_minutes);
}

void TimerPill::set_choice(const TimerChoice& choice) {
    // honoured clamps the limit and the break to their range and resets a spread that is not
    // offered, so the pill never shows a value that would not be applied.
    choice_ = honoured(choice);
    draw();
    // Recolours the rows of an open popup; a row already destroyed reads null through its QPointer
    // and is skipped.
    mark_rows();
}

void TimerPill::draw() {
    // The tooltip names the limit when one is set and explains the pill when it is off.
    setToolTip(choice_.stop_after_minutes > 0
                   ? QStringLiteral("Stop after %1; breaks and a random spread in the menu")
                         .arg(minutes_text(choice_.stop_after_minutes))
                   : QStringLiteral("Stop the script after a time, with breaks between runs"));
    // As wide as its text; drawn at SCALE and scaled down like the other fields.
    width_ = QFontMetrics(pill_font()).horizontalAdvance(text() + QStringLiteral(" \u25BE")) + PAD;
    // The width is worked out again on each draw because the text changes with the choice.
    setFixedSize(width_, HEIGHT);
    QImage image = rounded_rect_image(width_, HEIGHT, HEIGHT / 2.0, std::string_view(FIELD),
                                      std::string_view(LINE), 1.0, std::string_view(PANEL));
    // The rounded background is cached here, so paintEvent only copies it and adds the text.
    photo_ = ::ui_chrome::_photo(std::move(image), this);
    update();
}

void TimerPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, photo_);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setFont(pill_font());
    // A set limit reads in the full text colour; "Stop after" with no limit reads muted.
    p.setPen(QColor(choice_.stop_after_minutes > 0 ? FG : MUTED));
    draw_text_at(p, width_ / 2.0, HEIGHT / 2.0, text() + QStringLiteral(" \u25BE"), Anchor::Center);
    if (shows_focus_ring()) draw_focus_ring(p, QRectF(0, 0, width_, HEIGHT), HEIGHT / 2.0);
}

bool TimerPill::activates(const QKeyEvent* event) const {
    // Keys open the menu only while it is closed; while it is open they reach menu_key through the
    // popup's on_key.
    return !is_open() && DrawnControl::activates(event);
}

void TimerPill::_open_menu() {
    _before_open();
    auto* popup = new PopupWindow(this, 14);
    popup->setObjectName(QStringLiteral("timer_popup"));
    auto* columns = new QWidget(popup->card->body);
    set_background(columns, PANEL);
    auto* cl = new QHBoxLayout(columns);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(6);
    // The previous popup's rows are dropped here, so the indices captured below refer to this
    // popup's rows only.
    rows_.clear();
    key_row_ = -1;
    int most_rows = 0;
    // Builds one column; `field` is a pointer to a TimerChoice member, so one builder serves all
    // three columns, and each row carries the field and value it sets.
    const auto column = [&](const QString& caption, int TimerChoice::*field,
                            std::vector<int> values, QString (*label)(int)) {
        auto* col = new QWidget(columns);
        set_background(col, PANEL);
        auto* vl = new QVBoxLayout(col);
        vl->setContentsMargins(0, 0, 0, 0);
        vl->setSpacing(0);
        auto* head = make_label(col, caption, MUTED, ui_font(8, true));
        head->setContentsMargins(10, 2, 10, 4);
        vl->addWidget(head);
        for (const int value : values) {
            auto* row = new PopupRow(col, label(value), 10, 4);
            row->setFont(ui_font(9, true));
            row->on_press = [this, field, value] { choose(field, value); };
            // The index is taken before push_back, so it equals this row's place in rows_ and
            // hovering marks the same row the keys act on.
            row->on_enter = [this, i = static_cast<int>(rows_.size())] { mark_key_row(i); };
            rows_.push_back({row, field, value});
            vl->addWidget(row);
        }
        vl->addStretch(1);
        most_rows = std::max(most_rows, static_cast<int>(values.size()));
        cl->addWidget(col, 1);
    };
    column(QStringLiteral("Stop after"), &TimerChoice::stop_after_minutes,
           column_values(STOP_AFTER_OFFERED.data(), STOP_AFTER_OFFERED.size(),
                         choice_.stop_after_minutes),
           &minutes_text);
    column(QStringLiteral("Spread"), &TimerChoice::spread_minutes,
           column_values(SPREAD_OFFERED.data(), SPREAD_OFFERED.size(), choice_.spread_minutes),
           &spread_text);
    column(QStringLiteral("Break"), &TimerChoice::break_minutes,
           column_values(BREAK_OFFERED.data(), BREAK_OFFERED.size(), choice_.break_minutes),
           &minutes_text);
    popup->card->body->layout()->addWidget(columns);
    mark_rows();
    // The keys start on the chosen limit, or on the limit column's first row when that value is
    // not listed.
    mark_key_row(chosen_row(&TimerChoice::stop_after_minutes));
    popup->on_key = [this](int key) { return menu_key(key); };

    // Activating the layout first makes sizeHint count every row before the popup's size is fixed.
    popup->card->body->layout()->activate();
    const QSize want = columns->sizeHint();
    const int inset = 2 * RoundedCard::inset_for(14);
    // The width is at least 300 px, with the card's inset on both sides added to the columns'
    // wanted size.
    const int w = std::max(want.width() + inset, 300);
    const int h = want.height() + inset;
    const QPoint at = mapToGlobal(QPoint(width(), height() + 6));
    // The popup's right edge lines up with the pill's right edge, 6 px below it, so the popup
    // extends to the left.
    popup->setGeometry(at.x() - w, at.y(), w, h);
    popup->on_escape = [this] { close_popup(); };
    popup->show();
    popup->raise();
    _opened(popup, GRACE_MS, "_mirelune_timer_bound");
}

void TimerPill::_click_away(QWidget* pressed) {
    _close_unless_near(pressed, this);
}

void TimerPill::choose(int TimerChoice::*field, int value) {
    TimerChoice next = choice_;
    // Only the pressed column's field changes; the other two keep their current values.
    next.*field = value;
    // The choice's owner tells the pill what holds (set_choice); alone, the pill keeps it itself.
    if (on_change_)
        on_change_(next);
    else
        set_choice(next);
}

int TimerPill::chosen_row(int TimerChoice::*field) const {
    // The column's first row when its choice is not among them (changed while the menu is open).
    int first = -1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].field != field) continue;
        if (rows_[i].value == choice_.*field) return static_cast<int>(i);
        if (first < 0) first = static_cast<int>(i);
    }
    return first;
}

void TimerPill::mark_key_row(int index) {
    const auto row = [this](int i) -> PopupRow* {
        return i >= 0 && i < static_cast<int>(rows_.size())
                   ? rows_[static_cast<std::size_t>(i)].row.data()
                   : nullptr;
    };
    // The old row is unmarked only when it differs from the new one, so marking the same row again
    // leaves it marked.
    if (PopupRow* old = row(key_row_); old && key_row_ != index) old->set_current(false);
    // An index out of range, or one whose row is gone, leaves no keys' row (-1).
    key_row_ = row(index) ? index : -1;
    if (PopupRow* now = row(key_row_)) now->set_current(true);
}

bool TimerPill::menu_key(int key) {
    // Up and Down within a column, Left and Right onto the next column's choice; the keys' row
    // is marked as the pointer's is. A choice keeps the menu open, as a click does.
    static constexpr int TimerChoice::*COLUMNS[] = {&TimerChoice::stop_after_minutes,
                                                    &TimerChoice::spread_minutes,
                                                    &TimerChoice::break_minutes};
    const int n = static_cast<int>(rows_.size());
    if (n == 0) return false;
    // With no keys' row yet, keys start from the limit column's chosen row; max turns a -1 from an
    // empty column into row 0.
    const int at = std::max(0, key_row_ >= 0 ? key_row_ : chosen_row(COLUMNS[0]));
    const auto field = rows_[static_cast<std::size_t>(at)].field;
    const auto same_column = [&](int i) {
        return i >= 0 && i < n && rows_[static_cast<std::size_t>(i)].field == field;
    };
    switch (key) {
        case Qt::Key_Up:
            // The first Up or Down with no row marked only marks the starting row; later presses
            // move within the column and stop at its ends.
            mark_key_row(key_row_ >= 0 && same_column(at - 1) ? at - 1 : at);
            return true;
        case Qt::Key_Down:
            mark_key_row(key_row_ >= 0 && same_column(at + 1) ? at + 1 : at);
            return true;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const auto* here = std::find(std::begin(COLUMNS), std::end(COLUMNS), field);
            // Left in the first column and Right in the last one stay where they are; from Spread,
            // Left goes to the Stop after column.
            const auto* next = key == Qt::Key_Left
                                   ? (here == std::begin(COLUMNS) ? here : here - 1)
                                   : (here + 1 == std::end(COLUMNS) ? here : here + 1);
            // Moving to another column lands on that column's chosen value, not on a row at the
            // same height.
            mark_key_row(next == here ? at : chosen_row(*next));
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // With no keys' row, Return, Enter and Space choose nothing but are still consumed.
            if (key_row_ >= 0) {
                const Row& r = rows_[static_cast<std::size_t>(key_row_)];
                choose(r.field, r.value);
            }
            return true;
        default:
            // Keys the menu does not use come back unhandled, so others can act on them.
            return false;
    }
}

void TimerPill::mark_rows() {
    // The chosen value of each column reads in the accent colour.
    for (const Row& r : rows_) {
        if (!r.row) continue;
        QPalette pal = r.row->palette();
        // A row whose value is its column's current choice reads in the accent colour; every other
        // row reads in the plain text colour.
        pal.setColor(QPalette::WindowText, QColor(choice_.*(r.field) == r.value ? ACCENT : FG));
        r.row->setPalette(pal);
    }
}

}  // namespace launcher_ship
