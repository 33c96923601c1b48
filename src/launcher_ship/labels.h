#pragma once
// The window's labels. Every label shows its text as plain text: much of what they show came
// from outside (server and system error texts, file names, the game state, e-mail addresses),
// and a label that let Qt guess the format would render markup from any of them.

#include <QLabel>
#include <QMouseEvent>
#include <algorithm>
#include <functional>

namespace launcher_ship {

// A QLabel that never interprets its text as rich text.
class PlainLabel : public QLabel {
  public:
    explicit PlainLabel(const QString& text = {}, QWidget* parent = nullptr)
        : QLabel(text, parent) {
        setTextFormat(Qt::PlainText);
    }
    explicit PlainLabel(QWidget* parent) : PlainLabel(QString(), parent) {}
};

// A plain label wrapped at `wrap` pixels, narrower when its area is. Its height for a width is
// the height at the width it really gets: a layout asks with the whole width of its column,
// and QLabel alone would answer for that width and ignore its maximum.
// A one-line label that gives way when its row is short: it asks for its whole text's width but
// takes less, and then paints its text cut with "…" at the end. Its text stays whole; with
// room for it, it paints as a plain label.
class ElidedLabel : public PlainLabel {
  public:
    using PlainLabel::PlainLabel;
    QSize minimumSizeHint() const override { return {0, PlainLabel::minimumSizeHint().height()}; }
    bool cut() const { return width() < sizeHint().width(); }
    // What it paints: the text, or its beginning and "…".
    QString shown_text() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    // While cut, and with no tooltip of its own, the tooltip is the whole text.
    bool event(QEvent* event) override;
};

class WrappedLabel : public PlainLabel {
  public:
    WrappedLabel(const QString& text, QWidget* parent, int wrap) : PlainLabel(text, parent) {
        setWordWrap(true);
        setMaximumWidth(wrap);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    int heightForWidth(int w) const override {
        return PlainLabel::heightForWidth(std::min(w, maximumWidth()));
    }
};

// A label that shows `text` in `fg` with `font`; transparent, so it shows its area's colour.
QLabel* make_label(QWidget* parent, const QString& text, const char* fg, const QFont& font);

// The same, wrapped at `wrap` pixels (a WrappedLabel).
QLabel* make_elided_label(QWidget* parent, const QString& text, const char* fg, const QFont& font);
QLabel* make_wrapped_label(QWidget* parent, const QString& text, const char* fg, const QFont& font,
                           int wrap);

// Sets a label's text colour.
void set_label_colour(QLabel* label, const char* fg);

// A text that acts on a primary-button press (the "Refresh" link). Like the drawn buttons it is
// a Tab stop that a click does not focus, Space or Enter act as the press, and when the focus
// came by Tab an ACCENT line under the text shows it.
class LinkLabel;

// A link: `text` in ACCENT, FONT_UI 9 pt bold, a pointing hand, `click` on a press.
LinkLabel* make_link(QWidget* parent, const QString& text, std::function<void()> click);

class LinkLabel : public PlainLabel {
  public:
    explicit LinkLabel(const QString& text = {}, QWidget* parent = nullptr);
    std::function<void()> on_click;
    // The focus came by Tab: the underline shows.
    bool shows_focus_ring() const { return key_focus_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool key_focus_ = false;
};

}  // namespace launcher_ship
