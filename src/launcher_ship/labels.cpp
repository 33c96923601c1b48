#include "launcher_ship/labels.h"

namespace launcher_ship {

void set_label_colour(QLabel* label, const char* fg) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, QColor(fg));
    label->setPalette(pal);
}

QLabel* make_label(QWidget* parent, const QString& text, const char* fg, const QFont& font) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    set_label_colour(l, fg);
    return l;
}

}  // namespace launcher_ship
