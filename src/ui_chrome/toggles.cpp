#include "ui_chrome/toggles.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <algorithm>

#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/widget_base.h"

namespace ui_chrome {
namespace {

// Box at the left, the label 8 pixels to its right.
void lay_out(QWidget* frame, QWidget* box, QLabel* lbl) {
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(box, 0, Qt::AlignVCenter);
    row->addWidget(lbl, 0, Qt::AlignVCenter);
    row->addStretch(1);
}

ImageCanvas* make_box(QWidget* frame) {
    auto* box = new ImageCanvas(frame, PANEL);
    box->setFixedSize(26, 26);
    return box;
}

// The row's label; it shows the row's focus sign while the row's ring would show.
class RowLabel : public QLabel {
  public:
    RowLabel(const QString& text, DrawnControl* row) : QLabel(text, row), row_(row) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        if (!row_->shows_focus_ring()) return;
        QPainter p(this);
        draw_focus_underline(p, *this);
    }

  private:
    const DrawnControl* row_;
};

QLabel* make_label(DrawnControl* frame, const QString& text, const char* colour) {
    auto* lbl = new RowLabel(text, frame);
    lbl->setTextFormat(Qt::PlainText);
    set_background(lbl, PANEL);
    QPalette pal = lbl->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    lbl->setPalette(pal);
    lbl->setFont(ui_font(10, true));
    return lbl;
}

bool plain_key(const QKeyEvent* event, int key) {
    return event->key() == key && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The row's name for the keyboard and the pointer: its label.
void name_row(QWidget* row, const QString& text) {
    row->setAccessibleName(text);
    row->setToolTip(text);
}

}  // namespace

RoundCheck::RoundCheck(QWidget* parent, QString text, BoolVar* variable, bool enabled_)
    : DrawnControl(parent), var(variable), enabled(enabled_) {
    set_background(this, PANEL);
    box = make_box(this);
    lbl = make_label(this, text, enabled ? FG : MUTED);
    lay_out(this, box, lbl);
    name_row(this, text);
    // One that the pointer cannot change is no stop for the keyboard either.
    if (!enabled) setFocusPolicy(Qt::NoFocus);
    const Qt::CursorShape cursor = enabled ? Qt::PointingHandCursor : Qt::ArrowCursor;
    box->setCursor(cursor);
    lbl->setCursor(cursor);
    if (enabled) {
        press_through(box);
        press_through(lbl);
    }
    setCheckable(true);
    if (var) connect(var, &BoolVar::changed, this, &RoundCheck::_paint);
    _paint();
}

bool RoundCheck::activates(const QKeyEvent* event) const {
    return plain_key(event, Qt::Key_Space);
}
// The box and the label paint the row.
void RoundCheck::paintEvent(QPaintEvent*) {}
void RoundCheck::show_focus_ring() {
    lbl->update();
}

void RoundCheck::_paint() {
    const bool on = var && var->get();
    auto it = photos_.find(on);
    if (it == photos_.end()) it = photos_.emplace(on, _photo(check_image(on, enabled), box)).first;
    box->show_image(it->second);
    setChecked(on);  // tells assistive tools when it changes
}

void RoundCheck::nextCheckState() {
    if (enabled && var) var->set(!var->get());
}

std::vector<RoundRadio*> RoundRadio::live_;

RoundRadio::RoundRadio(QWidget* parent, QString text, StringVar* variable, QString value_)
    : DrawnControl(parent), var(variable), value(std::move(value_)) {
    set_background(this, PANEL);
    box = make_box(this);
    lbl = make_label(this, text, FG);
    lay_out(this, box, lbl);
    name_row(this, text);
    box->setCursor(Qt::PointingHandCursor);
    lbl->setCursor(Qt::PointingHandCursor);
    press_through(box);
    press_through(lbl);
    setCheckable(true);
    live_.push_back(this);
    _paint();
    _place_stop(var);
    // The state follows the variable also when it is set elsewhere (the face waits for a pick).
    if (var) connect(var, &StringVar::changed, this, [this] { setChecked(_on()); });
}

// The variable may be gone before its radios: nothing of it is read here.
RoundRadio::~RoundRadio() {
    _forget(this);
}

std::vector<RoundRadio*> RoundRadio::group() const {
    return _group_of(var);
}

std::vector<RoundRadio*> RoundRadio::_group_of(const StringVar* var) {
    std::vector<RoundRadio*> radios;
    for (RoundRadio* radio : live_)
        if (radio->var == var) radios.push_back(radio);
    return radios;
}

void RoundRadio::_place_stop(StringVar* var) {
    const std::vector<RoundRadio*> radios = _group_of(var);
    if (radios.empty()) return;
    auto stop = std::find_if(radios.begin(), radios.end(), [](const RoundRadio* r) {
        return r->var && r->var->get() == r->value;
    });
    if (stop == radios.end()) stop = radios.begin();
    for (RoundRadio* radio : radios)
        radio->setFocusPolicy(radio == *stop ? Qt::TabFocus : Qt::NoFocus);
}

bool RoundRadio::activates(const QKeyEvent* event) const {
    return plain_key(event, Qt::Key_Space);
}

void RoundRadio::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    if (plain_key(event, Qt::Key_Down) || plain_key(event, Qt::Key_Right)) step = 1;
    if (plain_key(event, Qt::Key_Up) || plain_key(event, Qt::Key_Left)) step = -1;
    const std::vector<RoundRadio*> radios = group();
    if (step == 0 || radios.size() < 2) return DrawnControl::keyPressEvent(event);
    // The choice follows the focus round the group, wrapping at its ends.
    const auto n = static_cast<std::ptrdiff_t>(radios.size());
    const auto at = std::find(radios.begin(), radios.end(), this) - radios.begin();
    RoundRadio* to = radios[static_cast<std::size_t>((at + step + n) % n)];
    const bool ring = shows_focus_ring();
    to->press();
    to->setFocus(Qt::OtherFocusReason);
    to->set_focus_ring(ring);
}
void RoundRadio::paintEvent(QPaintEvent*) {}
void RoundRadio::show_focus_ring() {
    lbl->update();
}

void RoundRadio::_paint() {
    const bool on = _on();
    auto it = photos_.find(on);
    if (it == photos_.end()) it = photos_.emplace(on, _photo(radio_image(on), box)).first;
    box->show_image(it->second);
    setChecked(on);
}

void RoundRadio::pick() {
    if (var) var->set(value);
    // A copy: a repaint may not change the list, but a radio may leave it meanwhile.
    const std::vector<RoundRadio*> snapshot = live_;
    for (RoundRadio* radio : snapshot) {
        if (std::find(live_.begin(), live_.end(), radio) != live_.end()) radio->_paint();
    }
    // Every group shows its variable now (one may have been set elsewhere): so do its stops.
    std::vector<StringVar*> vars;
    for (RoundRadio* radio : live_)
        if (std::find(vars.begin(), vars.end(), radio->var) == vars.end())
            vars.push_back(radio->var);
    for (StringVar* v : vars) _place_stop(v);
}

void RoundRadio::_forget(RoundRadio* radio) {
    live_.erase(std::remove(live_.begin(), live_.end(), radio), live_.end());
}

}  // namespace ui_chrome
