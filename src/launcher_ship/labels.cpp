#include "launcher_ship/labels.h"

namespace launcher_ship {

void set_label_colour(QLabel* label, const char* fg) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(fg));
    label->setPalette(pal);
}

namespace {
QLabel* styled(QLabel* l, const char* fg, const QFont& font) {
    l->setFont(font);
    set_label_colour(l, fg);
    return l;
}
}  // namespace

QLabel* make_label(QWidget* parent, const QString& text, const char* fg, const QFont& font) {
    return styled(new PlainLabel(text, parent), fg, font);
}

QLabel* make_elided_label(QWidget* parent, const QString& text, const char* fg, const QFont& font) {
    return styled(new ElidedLabel(text, parent), fg, font);
}

QLabel* make_wrapped_label(QWidget* parent, const QString& text, const char* fg, const QFont& font,
                           int wrap) {
    return styled(new WrappedLabel(text, parent, wrap), fg, font);
}

}  // namespace launcher_ship
