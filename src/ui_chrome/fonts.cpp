#include "ui_chrome/fonts.h"

#include <algorithm>
#include <cmath>

namespace ui_chrome {
namespace {
double g_ppp = 96.0 / 72.0;
QString& family_slot() {
    static QString family = QStringLiteral("Sora");
    return family;
}
}  // namespace

double pixels_per_point() { return g_ppp; }
void set_pixels_per_point(double ppp) {
    if (ppp > 0 && std::isfinite(ppp)) g_ppp = ppp;
}

QString font_ui() { return family_slot(); }
void set_font_ui(const QString& family) { family_slot() = family; }

QFont make_font(const QString& family, double points, bool bold) {
    QFont f(family);
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * g_ppp))));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

QFont make_mono_font(const QStringList& families, double points, bool bold) {
    QFont f = make_font(families.value(0), points, bold);
    f.setFamilies(families);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}

QFont ui_font(double points, bool bold) { return make_font(font_ui(), points, bold); }

}  // namespace ui_chrome
