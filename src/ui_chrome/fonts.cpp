/*
 * Turns point sizes into pixel-sized QFonts through one shared pixels-per-point factor and the UI
 * family held here, and can register font files under a private family name. `renamed_font` reads
 * the sfnt table directory and its naming table with range-checked big-endian reads. It rewrites
 * the family and PostScript names that begin with `from`, appends a rebuilt naming table to the
 * data and points the table record at it. `register_private_family` passes each file through
 * `renamed_font` into the toolkit's application fonts, keeping a process-wide set so each family
 * and file pair is added once. `make_mono_font` builds on `make_font` and appends an installed
 * fixed-pitch family when the resolved face is proportional.
 */
#include "ui_chrome/fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ui_chrome {
namespace {
double g_ppp = 96.0 / 72.0;
QString& family_slot() {
    // A function-local static, built on first use and changed in place by `set_font_ui`.
    static QString family = QStringLiteral("Sora");
    return family;
}
}  // namespace

double pixels_per_point() {
    return g_ppp;
}
void set_pixels_per_point(double ppp) {
    // Zero, negative, NaN and infinite values are ignored, and the last good factor stays.
    if (ppp > 0 && std::isfinite(ppp)) g_ppp = ppp;
}

QString font_ui() {
    return family_slot();
}
void set_font_ui(const QString& family) {
    family_slot() = family;
}

namespace {

// Big-endian reads and writes within the data; reads out of range give nothing.
std::optional<std::uint32_t> be(const QByteArray& d, qsizetype at, int bytes) {
    // Written as `at > size - bytes` rather than `at + bytes > size`. With 4 bytes 00 01 00 00 at
    // 0, the result is 0x00010000.
    if (at < 0 || bytes < 1 || at > d.size() - bytes) return std::nullopt;
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<std::uint8_t>(d[at + i]);
    return v;
}

void put_be(QByteArray& d, qsizetype at, std::uint32_t v, int bytes) {
    // Writes the low byte last: 0x1234 in 2 bytes becomes 12 34. The bytes must already exist,
    // which is why `append_be` resizes first.
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) d[at + i] = static_cast<char>(v & 0xff);
}

void append_be(QByteArray& d, std::uint32_t v, int bytes) {
    const qsizetype at = d.size();
    d.resize(at + bytes);
    put_be(d, at, v, bytes);
}

std::uint32_t table_checksum(const QByteArray& d, qsizetype at, qsizetype length) {
    std::uint32_t sum = 0;
    // Sums the data as big-endian 32-bit words, padding a short last word with zeros. A 6-byte
    // range gives two words, the second with two zero low bytes. The sum wraps modulo 2^32.
    for (qsizetype i = 0; i < length; i += 4) {
        std::uint32_t word = 0;
        for (int k = 0; k < 4; ++k)
            word = (word << 8) | (i + k < length ? static_cast<std::uint8_t>(d[at + i + k]) : 0u);
        sum += word;
    }
    return sum;
}

// A name string: UTF-16BE on the Unicode and Windows platforms, ASCII on the Macintosh one
// (other encodings are left as they are).
std::optional<QString> decode_name(std::uint32_t platform, std::uint32_t encoding,
                                   const QByteArray& raw) {
    // Platforms 0 and 3 are read as UTF-16BE whatever their encoding id; an odd byte count cannot
    // be such text.
    if (platform == 0 || platform == 3) {
        if (raw.size() % 2) return std::nullopt;
        QString s;
        for (qsizetype i = 0; i < raw.size(); i += 2)
            s += QChar(static_cast<char16_t>((static_cast<std::uint8_t>(raw[i]) << 8) |
                                             static_cast<std::uint8_t>(raw[i + 1])));
        return s;
    }
    if (platform == 1 && encoding == 0) {
        for (char c : raw)
            if (static_cast<std::uint8_t>(c) > 0x7f) return std::nullopt;
        return QString::fromLatin1(raw);
    }
    return std::nullopt;
}

QByteArray encode_name(std::uint32_t platform, const QString& s) {
    // Only the Macintosh platform gets single-byte text, matching the ASCII that `decode_name`
    // accepted.
    if (platform == 1) return s.toLatin1();
    QByteArray out;
    for (QChar c : s) {
        out += static_cast<char>(c.unicode() >> 8);
        out += static_cast<char>(c.unicode() & 0xff);
    }
    return out;
}

}  // namespace

std::optional<QByteArray> renamed_font(const QByteArray& data, const QString& from,
                                       const QString& family) {
    const auto version = be(data, 0, 4);
    const auto tables = be(data, 4, 2);
    if (!version || !tables ||
        (*version != 0x00010000u && *version != 0x4f54544fu /* OTTO */ &&
         *version != 0x74727565u /* true */))
        return std::nullopt;
    qsizetype record = -1;
    // Records outside the data read as nothing and match no tag. When "name" appears more than
    // once, the last record wins.
    for (std::uint32_t i = 0; i < *tables; ++i) {
        const qsizetype at = 12 + 16 * static_cast<qsizetype>(i);
        if (be(data, at, 4) == 0x6e616d65u /* name */) record = at;
    }
    if (record < 0) return std::nullopt;
    const auto name_at = be(data, record + 8, 4), name_len = be(data, record + 12, 4);
    // The offset and length are checked against the data size without adding them, so a huge
    // length cannot wrap.
    if (!name_at || !name_len || *name_at > static_cast<std::uint64_t>(data.size()) ||
        *name_len > static_cast<std::uint64_t>(data.size()) - *name_at)
        return std::nullopt;
    const qsizetype base = static_cast<qsizetype>(*name_at);
    const QByteArray name = data.mid(base, static_cast<qsizetype>(*name_len));
    const auto count = be(name, 2, 2), storage = be(name, 4, 2);
    if (!count || !storage) return std::nullopt;

    struct Entry {
        std::uint32_t platform, encoding, language, id;
        QByteArray text;
    };
    std::vector<Entry> entries;
    bool renamed = false;
    QString postscript_family = family;
    postscript_family.remove(QLatin1Char(' '));
    for (std::uint32_t i = 0; i < *count; ++i) {
        const qsizetype at = 6 + 12 * static_cast<qsizetype>(i);
        const auto platform = be(name, at, 2), encoding = be(name, at + 2, 2),
                   language = be(name, at + 4, 2), id = be(name, at + 6, 2),
                   length = be(name, at + 8, 2), offset = be(name, at + 10, 2);
        // The offset field is the last one of a 12-byte name record, so when it is in range the
        // five fields before it are too.
        if (!offset) return std::nullopt;
        const qsizetype text_at = static_cast<qsizetype>(*storage + *offset);
        if (text_at + static_cast<qsizetype>(*length) > name.size()) return std::nullopt;
        // These records are left out of the rebuilt table, which is written as format 0.
        if (*language >= 0x8000) continue;  // names in a language-tag record: format 1 only
        Entry e{*platform, *encoding, *language, *id,
                name.mid(text_at, static_cast<qsizetype>(*length))};
        const bool family_name = e.id == 1 || e.id == 4 || e.id == 16 || e.id == 21;
        // Spaces are removed only for the PostScript name (id 6). With `from` "Sora" and `family`
        // "My UI", "Sora Bold" becomes "My UI Bold" and "Sora-Bold" becomes "MyUI-Bold".
        const QString to = e.id == 6 ? postscript_family : family;
        if (family_name || e.id == 6) {
            // A name whose encoding cannot be decoded is kept byte for byte.
            const std::optional<QString> text = decode_name(e.platform, e.encoding, e.text);
            if (text && text->startsWith(from)) {
                e.text = encode_name(e.platform, to + text->mid(from.size()));
                // Only a family name counts, so a font whose sole match is the PostScript name is
                // not renamed.
                renamed = renamed || family_name;
            }
        }
        entries.push_back(std::move(e));
    }
    if (!renamed) return std::nullopt;

    // A new naming table (format 0) at the end of the data; the old one is left unreferenced.
    QByteArray table;
    append_be(table, 0, 2);
    append_be(table, static_cast<std::uint32_t>(entries.size()), 2);
    // In format 0, the strings start right after the 6-byte header and one 12-byte record per
    // entry.
    append_be(table, static_cast<std::uint32_t>(6 + 12 * entries.size()), 2);
    QByteArray strings;
    for (const Entry& e : entries) {
        // Each string offset and length is a 16-bit field, so the string storage must stay within
        // 0xffff bytes.
        if (strings.size() + e.text.size() > 0xffff) return std::nullopt;
        for (std::uint32_t v : {e.platform, e.encoding, e.language, e.id}) append_be(table, v, 2);
        append_be(table, static_cast<std::uint32_t>(e.text.size()), 2);
        append_be(table, static_cast<std::uint32_t>(strings.size()), 2);
        strings += e.text;
    }
    table += strings;
    QByteArray out = data;
    while (out.size() % 4) out += '\0';
    const qsizetype new_at = out.size();
    out += table;
    while (out.size() % 4) out += '\0';
    // The table record holds the checksum, offset and length at 4, 8 and 12 bytes past its tag.
    put_be(out, record + 4, table_checksum(out, new_at, table.size()), 4);
    put_be(out, record + 8, static_cast<std::uint32_t>(new_at), 4);
    put_be(out, record + 12, static_cast<std::uint32_t>(table.size()), 4);
    return out;
}

int register_private_family(const std::vector<QString>& files, const QString& from,
                            const QString& family) {
    // The application font database needs a running application; without one, nothing is
    // registered.
    if (!QGuiApplication::instance()) return 0;
    static QSet<QString> registered;  // "family|file": the toolkit keeps a font for the process
    int n = 0;
    for (const QString& path : files) {
        const QString key = family + QLatin1Char('|') + path;
        if (registered.contains(key)) {
            // A pair registered earlier counts toward the result without being read again.
            ++n;
            continue;
        }
        QFile file(path);
        // Files over 64 MiB are skipped, as are files that cannot be opened.
        if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024) continue;
        const std::optional<QByteArray> data = renamed_font(file.readAll(), from, family);
        if (!data) continue;
        const int id = QFontDatabase::addApplicationFontFromData(*data);
        if (id < 0) continue;
        // The face is kept only when the toolkit reports it under the new family name; otherwise
        // it is removed again, so that a mismatched face does not stay registered.
        if (!QFontDatabase::applicationFontFamilies(id).contains(family)) {
            QFontDatabase::removeApplicationFont(id);
            continue;
        }
        registered.insert(key);
        ++n;
    }
    return n;
}

QFont make_font(const QString& family, double points, bool bold) {
    QFont f(family);
    // Rounded to whole pixels, never below 1. At the default 96/72, 10 points give 13.33, so 13
    // pixels.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(points * g_ppp))));
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    return f;
}

namespace {

// The first installed family that is fixed-pitch, scalable and writes Latin; vertical ("@")
// and bitmap faces are passed over.
QString installed_fixed_family() {
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin))
        if (!family.startsWith(QLatin1Char('@')) && QFontDatabase::isFixedPitch(family) &&
            QFontDatabase::isSmoothlyScalable(family))
            return family;
    return {};
}

}  // namespace

QFont make_mono_font(const QStringList& families, double points, bool bold) {
    // `value(0)` gives an empty family for an empty list, and `setFamilies` then sets the full
    // list.
    QFont f = make_font(families.value(0), points, bold);
    f.setFamilies(families);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    // Where none of the families is installed the toolkit's own fallback can be proportional
    // (on Windows it falls back by name, and wine has none of the Windows faces): then the
    // first fixed-pitch family the system has comes after them.
    if (!QFontInfo(f).fixedPitch()) {
        const QString fixed = installed_fixed_family();
        // The installed family is appended only when there is one and it is not already listed.
        if (!fixed.isEmpty() && !families.contains(fixed))
            f.setFamilies(families + QStringList{fixed});
    }
    return f;
}

QFont ui_font(double points, bool bold) {
    return make_font(font_ui(), points, bold);
}

}  // namespace ui_chrome
