#pragma once
// Fonts are sized here, in pixels, from one points-to-pixels scaling; the platform's logical DPI
// is never consulted, so text follows the DPI the launcher measured itself.

#include <QFont>
#include <QString>
#include <QStringList>

namespace ui_chrome {

// Pixels per point; 96 / 72 until start-up sets it from the display.
double pixels_per_point();
void set_pixels_per_point(double ppp);

// The UI family the drawn controls paint with; start-up sets it to the launcher's FONT_UI.
QString font_ui();
void set_font_ui(const QString& family);

// A font of `points` size (converted with pixels_per_point), bold or normal weight.
QFont make_font(const QString& family, double points, bool bold);

// A fixed-pitch font of `points`: the first of `families` the system has, else its own
// monospace face (a family it lacks must not fall back to a proportional one).
QFont make_mono_font(const QStringList& families, double points, bool bold);

// Shorthand for make_font(font_ui(), points, bold).
QFont ui_font(double points, bool bold = true);

}  // namespace ui_chrome
