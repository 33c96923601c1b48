#pragma once
// Shared pieces of the log's tests: the trim rule the log pane runs (TrimModel) applied to a log
// held as a string, the save dialog answered, and what a saved file holds.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <optional>

#include "launcher_ship/log/find_bar.h"
#include "launcher_ship/log/log_trim.h"

namespace test_support {

// `n` numbered lines from `from`, each with its line feed; every tenth names "alpha" (twice in
// every hundredth).
inline QStringList numbered_lines(int from, int n) {
    QStringList texts;
    for (int i = from; i < from + n; ++i) {
        QString line = QStringLiteral("%1 ").arg(i, 5, 10, QChar('0'));
        if (i % 10 == 0) line += QStringLiteral("Alpha step");
        if (i % 100 == 0) line += QStringLiteral(" alpha again");
        texts << line + QLatin1Char('\n');
    }
    return texts;
}

// The characters of each line of `text`, its line feed included; the unfinished last one last.
inline std::deque<std::int64_t> line_sizes(const QString& text) {
    std::deque<std::int64_t> sizes{0};
    for (QChar c : text) {
        ++sizes.back();
        if (c == QLatin1Char('\n')) sizes.push_back(0);
    }
    return sizes;
}

// `text` without its first `lines` lines.
inline QString without_lines(const QString& text, std::int64_t lines) {
    qsizetype pos = 0;
    for (std::int64_t i = 0; i < lines && pos >= 0; ++i) {
        const qsizetype lf = text.indexOf(QLatin1Char('\n'), pos);
        pos = lf < 0 ? -1 : lf + 1;
    }
    return pos < 0 ? QString() : text.mid(pos);
}

// `log` after appending each of `texts` in turn, by the log pane's rule.
inline QString after_appends(const QString& log, const QStringList& texts) {
    launcher_ship::TrimModel model(line_sizes(log));
    for (const QString& t : texts) model.append(t);
    return without_lines(log + texts.join(QString()), model.dropped());
}

// The save dialog, answered with `answer` (nothing: cancelled); it keeps what it was offered.
class AnsweredSave : public launcher_ship::SaveDialog {
  public:
    std::optional<QString> answer;
    int asked = 0;
    QString suggested;
    std::optional<QString> save_path(QWidget*, const QString&, const QString& offered) override {
        ++asked;
        suggested = offered;
        return answer;
    }
};

// What a saved file of the log `text` holds: UTF-8 with the platform's line ends.
inline QByteArray saved_form(const QString& text) {
    QByteArray bytes = text.toUtf8();
#ifdef Q_OS_WIN
    bytes.replace("\n", "\r\n");
#endif
    return bytes;
}

inline QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace test_support
