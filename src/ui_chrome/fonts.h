#pragma once
// Fonts are sized here, in pixels, from one points-to-pixels scaling; the platform's logical DPI
// is never consulted, so text follows the DPI the launcher measured itself.

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace ui_chrome {

// Pixels per point; 96 / 72 until start-up sets it from the display.
double pixels_per_point();
void set_pixels_per_point(double ppp);

// The UI family the drawn controls paint with; start-up sets it to the launcher's FONT_UI.
QString font_ui();
void set_font_ui(const QString& family);

// Registers the TrueType/OpenType files with the toolkit for this process, each renamed from
// its own family (`from`, e.g. "Sora") to `family`, so that a font of `family` is drawn from
// these faces alone, weight for weight, and never from installed faces that share the original
// name. Needs the QGuiApplication. Returns how many files were registered; a file that cannot be
// read or is not such a font is skipped. A file registered before is not registered again.
int register_private_family(const std::vector<QString>& files, const QString& from,
                            const QString& family);

// The font data with its naming table renamed from family `from` to `family` (the family,
// full, typographic family and PostScript names that begin with `from`); nothing when the data
// is not a well-formed sfnt font or names no such family.
std::optional<QByteArray> renamed_font(const QByteArray& data, const QString& from,
                                       const QString& family);

// A font of `points` size (converted with pixels_per_point), bold or normal weight.
QFont make_font(const QString& family, double points, bool bold);

// A fixed-pitch font of `points`: the first of `families` the system has, else its own
// monospace face (a family it lacks must not fall back to a proportional one). When that still
// resolves to a proportional face (none of them installed and no monospace fallback, as under
// wine), the first installed fixed-pitch family is appended to the families.
QFont make_mono_font(const QStringList& families, double points, bool bold);

// Shorthand for make_font(font_ui(), points, bold).
QFont ui_font(double points, bool bold = true);

}  // namespace ui_chrome
