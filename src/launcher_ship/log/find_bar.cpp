#include "launcher_ship/log/find_bar.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>

#include "launcher_ship/labels.h"
#include "launcher_ship/log/action_link.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/startup.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"

namespace launcher_ship {

using namespace ui_chrome;

namespace {
// A search over a large log goes on in slices of about this long, so the window keeps answering.
constexpr qint64 SLICE_MS = 15;
}  // namespace

LogFind::LogFind(QWidget* parent, QPlainTextEdit* log, const FindActions& actions)
    : QWidget(parent), actions_(actions), log_(log) {
    setAttribute(Qt::WA_StyledBackground, false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 6);
    row->setSpacing(0);

    field_ = new QLineEdit(this);
    field_->setFont(make_mono_font(mono_families(), 10, false));
    field_->setPlaceholderText(QStringLiteral("Find in log"));
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %4; color: %1; border: 1px solid %2;"
                       " border-radius: 6px; padding: 2px 6px;"
                       " selection-background-color: %3; }")
            .arg(QLatin1String(FG), QLatin1String(LINE), QLatin1String(ACCENT_DEEP),
                 QLatin1String(LOG_BG)));
    field_->setMaximumWidth(320);
    field_->setAccessibleName(QStringLiteral("Find in log"));
    field_->installEventFilter(this);
    row->addWidget(field_, 1);
    row->addSpacing(10);
    count_label_ = make_label(this, QString(), MUTED, ui_font(9, true));
    count_label_->setMinimumWidth(
        count_label_->fontMetrics().horizontalAdvance(QStringLiteral("0000 of 00000")));
    row->addWidget(count_label_);
    row->addSpacing(10);
    previous_link_ = action_link(this, actions_.previous);
    row->addWidget(previous_link_);
    row->addSpacing(12);
    next_link_ = action_link(this, actions_.next);
    row->addWidget(next_link_);
    row->addSpacing(12);
    close_link_ = action_link(this, actions_.close);
    row->addWidget(close_link_);
    row->addStretch(1);
    hide();

    connect(field_, &QLineEdit::textEdited, this, [this] {
        // A new needle starts at the first match from the top of the view on.
        at_ = log_ ? log_->cursorForPosition(QPoint(0, 0)) : QTextCursor();
        at_.clearSelection();
        at_.setKeepPositionOnInsert(true);
        select_when_found_ = true;
        rescan();
    });
    if (log_) {
        connect(log_->document(), &QTextDocument::contentsChange, this,
                [this](int position, int removed, int added) {
                    if (open_) on_change(position, removed, added);
                });
        connect(log_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (open_) paint_highlights();
        });
        log_viewport_ = log_->viewport();
        log_->viewport()->installEventFilter(this);
    }
}

QList<QWidget*> LogFind::tab_stops() const {
    return {field_, previous_link_, next_link_, close_link_};
}

QString LogFind::needle() const {
    return field_->text();
}

void LogFind::open() {
    open_ = true;
    show();
    if (on_toggle) on_toggle(true);
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
    rescan();
}

void LogFind::close_bar() {
    const bool had_focus = isAncestorOf(QApplication::focusWidget());
    open_ = false;
    hide();
    if (on_toggle) on_toggle(false);
    starts_.clear();
    ends_.clear();
    scan_ = QTextCursor();
    select_when_found_ = false;
    current_ = 0;
    if (log_) {
        log_->setExtraSelections({});
        // Back to the log's own rule: its end in view.
        if (QScrollBar* sb = log_->verticalScrollBar()) sb->setValue(sb->maximum());
        if (had_focus) log_->setFocus(Qt::OtherFocusReason);
    }
}

void LogFind::next() {
    if (starts_.empty()) return;
    current_ = current_ >= count() ? 1 : current_ + 1;
    select_current();
}

void LogFind::previous() {
    if (starts_.empty()) return;
    current_ = current_ <= 1 ? count() : current_ - 1;
    select_current();
}

void LogFind::rescan() {
    starts_.clear();
    ends_.clear();
    scan_ = QTextCursor();
    if (log_ && !needle().isEmpty()) scan_ = QTextCursor(log_->document());
    scan_slice();
}

void LogFind::on_change(int position, int removed, int added) {
    if (needle().isEmpty() || !log_) return;
    if (position == 0 && added < removed) {
        // The trim (or Clear): whole leading lines went, and the matches in them.
        const int gone = removed - added;
        const auto kept = std::lower_bound(starts_.begin(), starts_.end(), gone);
        const auto n = kept - starts_.begin();
        starts_.erase(starts_.begin(), kept);
        ends_.erase(ends_.begin(), ends_.begin() + n);
        for (int& p : starts_) p -= gone;
        for (int& p : ends_) p -= gone;
        if (!searching()) settle_current();
        show_count();
        return;
    }
    scan_from(position);
}

void LogFind::scan_from(int position) {
    QTextBlock b = log_->document()->findBlock(position);
    while (b.previous().isValid() && log_line_goes_on(b.previous())) b = b.previous();
    const int line_start = b.isValid() ? b.position() : 0;
    if (searching() && scan_.position() <= line_start) return;  // the search under way gets there
    const auto from = std::lower_bound(starts_.begin(), starts_.end(), line_start);
    ends_.erase(ends_.begin() + (from - starts_.begin()), ends_.end());
    starts_.erase(from, starts_.end());
    scan_ = QTextCursor(log_->document());
    scan_.setPosition(line_start);
    // Searched once the edit is complete: at once when the owner calls catch_up, else next turn.
    post_slice();
}

void LogFind::post_slice() {
    if (slice_posted_) return;
    slice_posted_ = true;
    QTimer::singleShot(0, this, [this] {
        slice_posted_ = false;
        if (searching()) scan_slice();
    });
}

void LogFind::catch_up() {
    if (searching()) scan_slice();
}

void LogFind::scan_slice() {
    const QString n = needle();
    if (!log_ || n.isEmpty()) scan_ = QTextCursor();
    if (searching()) {
        QElapsedTimer clock;
        clock.start();
        // Matches never cross a line, so each line (a block and the blocks it goes on in) is
        // searched on its own.
        struct Piece {
            qsizetype offset;  // in the line
            int position;      // in the document
        };
        std::vector<Piece> pieces;
        QString line;
        QTextBlock b = log_->document()->findBlock(scan_.position());
        while (b.isValid()) {
            pieces.clear();
            line.clear();
            for (;;) {
                pieces.push_back({line.size(), b.position()});
                line += b.text();
                if (!log_line_goes_on(b) || !b.next().isValid()) break;
                b = b.next();
            }
            // The document position of line offset k; an end belongs to the piece before it.
            auto at = [&](qsizetype k, bool end) {
                auto p = std::upper_bound(
                    pieces.begin(), pieces.end(), end ? k - 1 : k,
                    [](qsizetype v, const Piece& piece) { return v < piece.offset; });
                --p;
                return p->position + static_cast<int>(k - p->offset);
            };
            for (qsizetype i = line.indexOf(n, 0, Qt::CaseInsensitive); i >= 0;
                 i = line.indexOf(n, i + n.size(), Qt::CaseInsensitive)) {
                starts_.push_back(at(i, false));
                ends_.push_back(at(i + n.size(), true));
            }
            b = b.next();
            if (clock.elapsed() >= SLICE_MS) break;
        }
        if (b.isValid()) {
            scan_.setPosition(b.position());
            post_slice();
        } else {
            scan_ = QTextCursor();
        }
    }
    if (!searching()) settle_current();
    show_count();
    paint_highlights();
}

void LogFind::settle_current() {
    // The current match is where the document moved it; when the trim took it, the first match
    // after the trimmed lines takes its place.
    current_ = 0;
    if (!starts_.empty()) {
        const int from = at_.isNull() ? 0 : at_.selectionStart();
        const auto it = std::lower_bound(starts_.begin(), starts_.end(), from);
        current_ = it == starts_.end() ? count() : static_cast<int>(it - starts_.begin()) + 1;
        hold_current();
    }
    if (select_when_found_) {
        select_when_found_ = false;
        if (current_ > 0) select_current();
    }
}

void LogFind::hold_current() {
    at_ = QTextCursor(log_->document());
    at_.setPosition(starts_[static_cast<std::size_t>(current_ - 1)]);
    at_.setPosition(ends_[static_cast<std::size_t>(current_ - 1)], QTextCursor::KeepAnchor);
    // When the trim takes it, output put in at the end must not carry it along.
    at_.setKeepPositionOnInsert(true);
}

void LogFind::select_current() {
    if (!log_ || current_ <= 0) return;
    hold_current();
    // Selected, as in any editor: Ctrl+C then copies the match. Through a cursor of its own: the
    // log's cursor must move with inserts as any other, or a selection the trim or Clear emptied
    // would grow over all the output after it.
    QTextCursor selection(log_->document());
    selection.setPosition(at_.anchor());
    selection.setPosition(at_.position(), QTextCursor::KeepAnchor);
    log_->setTextCursor(selection);
    log_->centerCursor();
    show_count();
    paint_highlights();
}

void LogFind::paint_highlights() {
    if (!log_) return;
    QList<QTextEdit::ExtraSelection> marks;
    if (open_ && !starts_.empty()) {
        const QRect vp = log_->viewport()->rect();
        const int first = log_->cursorForPosition(vp.topLeft()).block().position();
        const QTextBlock last_block = log_->cursorForPosition(vp.bottomRight()).block();
        const int last = last_block.position() + last_block.length();
        const int len = static_cast<int>(needle().size());
        QTextCharFormat other;
        other.setBackground(QColor(ACCENT_DEEP));
        other.setForeground(QColor(FG));
        QTextCharFormat cur;
        cur.setBackground(QColor(RUN));
        cur.setForeground(QColor(BG));
        auto it = std::lower_bound(starts_.begin(), starts_.end(), first - len);
        for (; it != starts_.end() && *it <= last; ++it) {
            QTextEdit::ExtraSelection s;
            s.cursor = QTextCursor(log_->document());
            s.cursor.setPosition(*it);
            const auto index = static_cast<std::size_t>(it - starts_.begin());
            s.cursor.setPosition(ends_[index], QTextCursor::KeepAnchor);
            const bool is_current = static_cast<int>(index) + 1 == current_;
            s.format = is_current ? cur : other;
            marks.push_back(s);
        }
    }
    log_->setExtraSelections(marks);
}

void LogFind::show_count() {
    if (needle().isEmpty()) {
        count_label_->setText(QString());
    } else if (searching()) {
        count_label_->setText(QStringLiteral("%1\u2026").arg(count()));  // found so far
    } else {
        count_label_->setText(QStringLiteral("%1 of %2").arg(current_).arg(count()));
    }
}

bool LogFind::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        switch (key->key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_F3:
                (shift ? actions_.previous : actions_.next)->trigger();
                return true;
            case Qt::Key_Escape:
                actions_.close->trigger();
                return true;
            default:
                break;
        }
    }
    if (open_ && event->type() == QEvent::Resize && watched == log_viewport_) paint_highlights();
    return QWidget::eventFilter(watched, event);
}

LogView keep_view(QPlainTextEdit* log) {
    LogView v;
    v.top = log->cursorForPosition(QPoint(0, 0));
    // An insert at the end of a log whose top was trimmed away must not carry the view along.
    v.top.setKeepPositionOnInsert(true);
    v.position = v.top.position();
    const QTextBlock b = v.top.block();
    if (QScrollBar* sb = log->verticalScrollBar())
        v.line_in_block = std::max(0, sb->value() - b.firstLineNumber());
    return v;
}

void forget_removed(LogView& view, int removed) {
    if (view.position < removed) view.line_in_block = 0;
}

void restore_view(QPlainTextEdit* log, const LogView& view) {
    QScrollBar* sb = log->verticalScrollBar();
    if (!sb || view.top.isNull()) return;
    // The scroll value counts visual lines: the top block's first line plus the line within it.
    // A block the trim removed leaves the cursor at the start of the log.
    sb->setValue(view.top.block().firstLineNumber() + view.line_in_block);
}

std::optional<QString> write_text_file(const QString& path, const QString& text) {
    QSaveFile f(path);
    // Text mode gives the platform's line ends (CR LF on Windows). Unbuffered, so each write
    // reaches the system here: buffered, a full disk only showed at the flush inside commit(),
    // and Qt 6.4's commit() renamed the file in all the same.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Unbuffered))
        return f.errorString();
    const QByteArray bytes = text.toUtf8();
    // A short write is tried again for the rest: the retry's error is the system's reason.
    for (qint64 done = 0; done < bytes.size();) {
        const qint64 n = f.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0 || f.error() != QFileDevice::NoError) {
            const QString why = f.errorString();
            f.cancelWriting();
            return why;
        }
        done += n;
    }
    if (!f.flush() || f.error() != QFileDevice::NoError) {
        const QString why = f.errorString();
        f.cancelWriting();
        return why;
    }
    // The old file is replaced only now, all of the text written.
    if (!f.commit()) return f.errorString();
    return std::nullopt;
}

namespace {

class PlatformSaveDialog final : public SaveDialog {
  public:
    std::optional<QString> save_path(QWidget* parent, const QString& title,
                                     const QString& suggested) override {
        const QString p = QFileDialog::getSaveFileName(
            parent, title, suggested, QStringLiteral("Text files (*.txt);;All files (*)"));
        if (p.isEmpty()) return std::nullopt;
        return p;
    }
};

PlatformSaveDialog g_platform_dialog;
SaveDialog* g_save_dialog = nullptr;  // UI thread only

}  // namespace

SaveDialog& save_dialog() {
    return g_save_dialog ? *g_save_dialog : g_platform_dialog;
}

SaveDialog* set_save_dialog(SaveDialog* d) {
    SaveDialog* before = g_save_dialog;
    g_save_dialog = d;
    return before;
}

}  // namespace launcher_ship
