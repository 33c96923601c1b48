#include "launcher_ship/log/log_pane.h"

#include <QAction>
#include <QBoxLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "launcher_ship/dialogs.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/log/action_link.h"
#include "launcher_ship/log/find_bar.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/log/log_trim.h"
#include "launcher_ship/log/new_lines_pill.h"
#include "launcher_ship/platform/free_memory.h"
#include "launcher_ship/post.h"
#include "launcher_ship/runner/script_paths.h"
#include "launcher_ship/startup.h"
#include "ui_chrome/fonts.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/scrollbar.h"
#include "ui_chrome/widget_base.h"

namespace launcher_ship {

using namespace ui_chrome;

namespace {

constexpr char SAVE_LINK[] = "Save log\u2026";
constexpr char SAVING_LINK[] = "Saving log\u2026";

// The time a timed put spends putting text into the log per turn of the event loop, and the
// pieces it puts text in by (each a few ms at most).
constexpr qint64 TURN_MS = 25;
constexpr qsizetype INSERT_PIECE = 32 * 1024;

// The text's inner padding; while the new-lines pill shows, the bottom one makes room for it, so
// the pill covers no line.
constexpr int PAD_X = 8, PAD_Y = 6, PILL_GAP = 6;

// Whether the caret is on screen, its line whole.
bool caret_in_view(const QPlainTextEdit* text) {
    const QRect r = text->cursorRect();
    return r.top() >= 0 && r.bottom() < text->viewport()->height();
}

// The log's text area; its inner padding is a viewport margin.
class LogText : public QPlainTextEdit {
  public:
    using QPlainTextEdit::QPlainTextEdit;
    using QPlainTextEdit::setViewportMargins;
    QAction* copy_all = nullptr;  // offered after the editor's own entries

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = createStandardContextMenu(event->pos());
        if (copy_all) menu->addAction(copy_all);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
    // Page Up and Down page from what is on screen: a caret left out of view (the view moved on
    // without it) first comes onto it, where the page's move then starts. With Shift the
    // selection grows from where it ends, as in any editor.
    void keyPressEvent(QKeyEvent* event) override {
        const bool up = event->matches(QKeySequence::MoveToPreviousPage);
        if ((up || event->matches(QKeySequence::MoveToNextPage)) && !caret_in_view(this)) {
            QTextCursor c = cursorForPosition(QPoint(0, up ? 0 : viewport()->height() - 1));
            if (!up && cursorRect(c).bottom() >= viewport()->height())
                c.movePosition(QTextCursor::Up);
            setTextCursor(c);
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    // A copied long line comes back whole, without the breaks between its pieces.
    QMimeData* createMimeDataFromSelection() const override {
        const QTextCursor c = textCursor();
        auto* data = new QMimeData;
        data->setText(log_text(document(), c.selectionStart(), c.selectionEnd()));
        return data;
    }
};

template <typename Layout>
Layout* bare(QWidget* w) {
    auto* l = new Layout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

QAction* command(QObject* owner, const char* name, const QString& text, const QString& tip,
                 const QKeySequence& key = {}) {
    auto* a = new QAction(text, owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(tip);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    return a;
}

}  // namespace

LogPane::LogPane(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QStringLiteral("log_pane"));
    find_ = command(this, "find_action", QStringLiteral("Find"),
                    QStringLiteral("Find in the log (Ctrl+F)"), QKeySequence(Qt::CTRL | Qt::Key_F));
    find_next_ = command(this, "find_next_action", QStringLiteral("Next"),
                         QStringLiteral("Next match (F3)"), QKeySequence(Qt::Key_F3));
    find_previous_ =
        command(this, "find_previous_action", QStringLiteral("Previous"),
                QStringLiteral("Previous match (Shift+F3)"), QKeySequence(Qt::SHIFT | Qt::Key_F3));
    // Escape closes the bar from the log too, not only from its field; while the bar is closed
    // the key is left to the rest of the window.
    close_find_ =
        command(this, "close_find_action", QStringLiteral("Close"),
                QStringLiteral("Close the find bar (Escape)"), QKeySequence(Qt::Key_Escape));
    close_find_->setEnabled(false);
    save_ = command(this, "save_action", QString::fromUtf8(SAVE_LINK),
                    QStringLiteral("Save the log to a file (Ctrl+S)"),
                    QKeySequence(Qt::CTRL | Qt::Key_S));
    clear_ =
        command(this, "clear_action", QStringLiteral("Clear"), QStringLiteral("Clear the log"));
    copy_all_ = command(this, "copy_all_action", QStringLiteral("Copy all"),
                        QStringLiteral("Copy the whole log"));
    open_logs_ = command(this, "open_logs_action", QStringLiteral("Open logs"),
                         QStringLiteral("Open the folder of every run's log file"));
    connect(find_, &QAction::triggered, this, &LogPane::open_find);
    connect(find_next_, &QAction::triggered, this, [this] { find_next(true); });
    connect(find_previous_, &QAction::triggered, this, [this] { find_next(false); });
    connect(close_find_, &QAction::triggered, this, [this] {
        if (find_bar_) find_bar_->close_bar();
    });
    connect(save_, &QAction::triggered, this, &LogPane::save);
    connect(clear_, &QAction::triggered, this, &LogPane::clear);
    connect(copy_all_, &QAction::triggered, this, &LogPane::copy_all);
    connect(open_logs_, &QAction::triggered, this, &LogPane::open_logs);
}

void LogPane::build(QWidget* card_body) {
    if (text_) return;
    auto* column = bare<QVBoxLayout>(card_body);
    auto* head = make_frame(card_body, PANEL);
    auto* caption_row = bare<QHBoxLayout>(head);
    auto* caption = make_label(head, QStringLiteral("LOG"), MUTED, ui_font(8, true));
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    caption_row->addWidget(caption);
    caption_row->addStretch(1);
    column->addWidget(head);
    column->addSpacing(4);

    auto* text_row = make_frame(card_body, PANEL);
    auto* tr = bare<QHBoxLayout>(text_row);
    auto* text = new LogText(text_row);
    text->setObjectName(QStringLiteral("log"));
    text->setAccessibleName(QStringLiteral("Log"));
    text_ = text;
    text->copy_all = copy_all_;
    // Tab moves on, as everywhere else in the window; the log is for reading, and a Tab typed
    // into it would keep the keyboard there.
    text->setTabChangesFocus(true);
    QPalette pal = text->palette();
    for (auto role : {QPalette::Base, QPalette::Window}) pal.setColor(role, QColor(LOG_BG));
    pal.setColor(QPalette::Text, QColor(FG));  // the insertion cursor is drawn in Text
    // A selection, the find bar's current match among them, in the find bar's own colours.
    pal.setColor(QPalette::Highlight, QColor(RUN));
    pal.setColor(QPalette::HighlightedText, QColor(BG));
    text->setPalette(pal);
    text->setAutoFillBackground(true);
    text->viewport()->setAutoFillBackground(true);
    text->setFont(make_mono_font(mono_families(), 10, false));
    text->setFrameShape(QFrame::NoFrame);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->document()->setDocumentMargin(0);
    text->setViewportMargins(PAD_X, PAD_Y, PAD_X, PAD_Y);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QTextCharFormat muted;
    muted.setForeground(QColor(MUTED));
    text->setCurrentCharFormat(muted);
    // 8 lines is what the area asks for; the card, not its content, decides its height.
    text->setMinimumHeight(0);
    tr->addWidget(text, 1);
    tr->addSpacing(6);
    scrollbar_ = new RoundScrollbar(text_row, {});
    scrollbar_->setObjectName(QStringLiteral("log_scrollbar"));
    tr->addWidget(scrollbar_);
    couple_text_area(text, scrollbar_);
    column->addWidget(text_row, 1);
    if (QScrollBar* sb = text->verticalScrollBar()) {
        connect(sb, &QScrollBar::valueChanged, this, &LogPane::scrolled);
        connect(sb, &QScrollBar::rangeChanged, this, &LogPane::range_changed);
        // Page Up / Down move the view with the bar's signals blocked; the text area still
        // reports the scroll.
        connect(text, &QPlainTextEdit::updateRequest, this, [this, sb](const QRect&, int dy) {
            if (dy != 0) scrolled(sb->value());
        });
    }
    pill_ = new NewLinesPill(text, [this] { follow(); });
    text->installEventFilter(this);

    // The links at the end of the caption row, the find bar above the text, and the keys.
    auto link = [&](QAction* action, const char* name) {
        LinkLabel* l = action_link(head, action);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    open_logs_link_ = link(open_logs_, "open_logs_link");
    caption_row->addWidget(open_logs_link_);
    caption_row->addSpacing(14);
    find_link_ = link(find_, "find_link");
    caption_row->addWidget(find_link_);
    caption_row->addSpacing(14);
    save_link_ = link(save_, "save_link");
    caption_row->addWidget(save_link_);
    caption_row->addSpacing(14);
    clear_link_ = link(clear_, "clear_link");
    caption_row->addWidget(clear_link_);

    find_bar_ = new LogFind(card_body, text_, {find_previous_, find_next_, close_find_});
    find_bar_->setObjectName(QStringLiteral("find_bar"));
    column->insertWidget(column->indexOf(text_row), find_bar_);
    find_bar_->on_toggle = [this](bool open) {
        close_find_->setEnabled(open);
        find_toggled(open);
    };
    window_->addActions({find_, save_, find_next_, find_previous_, close_find_});
}

QList<QWidget*> LogPane::tab_stops() const {
    if (!text_) return {};
    QList<QWidget*> stops{open_logs_link_, find_link_, save_link_, clear_link_};
    stops << find_bar_->tab_stops();
    stops << text_ << pill_;
    return stops;
}

void LogPane::follow() {
    following_ = true;
    unseen_lines_ = 0;
    show_pill(false);
    if (!text_) return;
    QScrollBar* sb = text_->verticalScrollBar();
    const bool was = std::exchange(placing_, true);
    caret_to_end();
    sb->setValue(sb->maximum());
    placing_ = was;
}

void LogPane::caret_to_end() {
    // While the log follows its end the caret does too, unless the user holds a selection.
    const QTextCursor c = text_->textCursor();
    if (c.hasSelection() || c.atEnd()) return;
    QTextCursor end(text_->document());
    end.movePosition(QTextCursor::End);
    text_->setTextCursor(end);
}

void LogPane::show_pill(bool show) {
    if (!pill_ || !text_ || pill_->isVisible() == show) return;
    pill_->setVisible(show);
    const int bottom = show ? pill_->height() + 2 * PILL_GAP : PAD_Y;
    static_cast<LogText*>(text_)->setViewportMargins(PAD_X, PAD_Y, PAD_X, bottom);
    if (show) place_pill();
}

void LogPane::scrolled(int value) {
    if (placing_) return;
    const bool at_end = value >= text_->verticalScrollBar()->maximum();
    if (at_end && !following_)
        follow();
    else if (!at_end)
        following_ = false;
}

void LogPane::range_changed() {
    // The text area resized, or the text reflowed: the end stays in view while following.
    if (placing_ || !following_ || (find_bar_ && find_bar_->is_open())) return;
    follow();
}

void LogPane::find_toggled(bool open) {
    if (!open) return;  // closing goes back to the end (the bar's own rule)
    // The bar takes its height from the text area once laid out: the line at the bottom then
    // must stay whole, the end when following.
    const QTextCursor bottom = text_->cursorForPosition(QPoint(0, text_->viewport()->height() - 1));
    const bool at_end = following_;
    QTimer::singleShot(0, this, [this, bottom, at_end] {
        if (!text_) return;
        QScrollBar* sb = text_->verticalScrollBar();
        const bool was = std::exchange(placing_, true);
        if (at_end) {
            sb->setValue(sb->maximum());
        } else {
            for (int guard = 0; guard < 64 && sb->value() < sb->maximum(); ++guard) {
                if (text_->cursorRect(bottom).bottom() < text_->viewport()->height()) break;
                sb->setValue(sb->value() + 1);
            }
        }
        placing_ = was;
    });
}

bool LogPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::Resize) place_pill();
    return QObject::eventFilter(watched, event);
}

void LogPane::place_pill() {
    if (!pill_ || !text_) return;
    pill_->move((text_->width() - pill_->width()) / 2,
                text_->height() - pill_->height() - PILL_GAP);
    pill_->raise();
}

QString LogPane::text() const {
    return text_ ? log_text(text_->document()) : QString();
}

void LogPane::append_batch(const QStringList& texts) {
    std::deque<OutputItem> items;
    for (const QString& t : texts) items.push_back(TextItem{t});
    put(items, false, [](std::uint64_t) {});
}

bool LogPane::put(std::deque<OutputItem>& items, bool timed,
                  const std::function<void(std::uint64_t)>& end_run) {
    if (items.empty()) return false;
    if (!text_) {  // nothing to show the text in yet; the runs still end
        for (const OutputItem& i : items)
            if (const auto* e = std::get_if<EndOfRun>(&i)) end_run(e->run);
        items.clear();
        return false;
    }
    QTextDocument* doc = text_->document();
    // The log is written by the program; an undo history would keep every trimmed line.
    if (doc->isUndoRedoEnabled()) doc->setUndoRedoEnabled(false);

    // Appending the texts one at a time, trimming after each, removes in all a number of whole
    // leading lines of (log + texts). Planned first, so what the trim would remove never goes in
    // and the turn's time goes to what stays.
    std::deque<std::int64_t> sizes = log_line_sizes(doc);
    const auto old_lines = static_cast<std::int64_t>(sizes.size());
    TrimModel model(std::move(sizes));
    for (const OutputItem& i : items)
        if (const auto* t = std::get_if<TextItem>(&i))
            t->per_line ? model.append_lines(t->text) : model.append(t->text);
    const std::int64_t old_full = old_lines - 1;  // lines of the log that end in a LF
    // Every old line goes, the unfinished last one too, once the trim reaches into the texts;
    // then `skip` line feeds of the texts.
    const bool into_texts = model.dropped() > old_full;
    std::int64_t skip = into_texts ? model.dropped() - old_full : 0;
    for (OutputItem& i : items) {
        auto* t = std::get_if<TextItem>(&i);
        if (skip == 0) break;
        if (!t) continue;
        qsizetype pos = 0;
        for (; skip > 0; --skip) {
            const qsizetype lf = t->text.indexOf(QLatin1Char('\n'), pos);
            if (lf < 0) break;
            pos = lf + 1;
        }
        drop_styled_front(t->text, t->runs, skip > 0 ? t->text.size() : pos);
    }

    // While the find bar is open, or the user reads back, the view holds still.
    const bool hold = (find_bar_ && find_bar_->is_open()) || !following_;
    const bool was_placing = std::exchange(placing_, true);
    LogView view;
    if (hold) view = keep_view(text_);
    const int chars_before = doc->characterCount();
    log_remove_lines(doc, into_texts ? old_lines : model.dropped());
    if (hold) forget_removed(view, chars_before - doc->characterCount());

    // Plain text is MUTED, as typed text is (the log's current format).
    QString batch;
    std::vector<StyleRun> batch_runs;
    auto flush = [&] {
        if (batch.isEmpty()) return;
        if (!following_) unseen_lines_ += batch.count(QLatin1Char('\n'));
        // Text goes in at the end. A selection that reaches the end would grow over it, and a
        // caret must never turn into a selection: both stay as they were.
        const QTextCursor before = text_->textCursor();
        const int anchor = before.anchor(), position = before.position();
        log_insert(doc, batch, batch_runs, formats_);
        const QTextCursor after = text_->textCursor();
        if (anchor != position ? after.anchor() != anchor || after.position() != position
                               : after.hasSelection()) {
            QTextCursor kept(doc);
            kept.setPosition(anchor);
            kept.setPosition(position, QTextCursor::KeepAnchor);
            text_->setTextCursor(kept);
        }
        batch.clear();
        batch_runs.clear();
    };
    // Text goes in a piece at a time; a timed turn ends once it has taken TURN_MS, so one huge
    // line never holds the window, and the rest stays for the caller to queue again.
    QElapsedTimer clock;
    clock.start();
    while (!items.empty()) {
        if (auto* t = std::get_if<TextItem>(&items.front())) {
            const qsizetype room = INSERT_PIECE - batch.size();
            if (t->text.size() <= room) {
                append_styled(batch, batch_runs, t->text, t->runs, 0, t->text.size());
                items.pop_front();
                continue;
            }
            qsizetype cut = room;
            if (cut > 0 && t->text[cut - 1].isHighSurrogate()) --cut;
            append_styled(batch, batch_runs, t->text, t->runs, 0, cut);
            drop_styled_front(t->text, t->runs, cut);
            flush();
            if (timed && clock.elapsed() >= TURN_MS) break;
            continue;
        }
        flush();
        const std::uint64_t run = std::get<EndOfRun>(items.front()).run;
        items.pop_front();
        end_run(run);
    }
    flush();

    if (find_bar_) find_bar_->catch_up();
    if (hold) {
        restore_view(text_, view);
        if (find_bar_) find_bar_->paint_highlights();
    } else if (QScrollBar* sb = text_->verticalScrollBar()) {
        caret_to_end();
        sb->setValue(sb->maximum());
    }
    if (!following_ && unseen_lines_ > 0 && pill_) {
        // New lines the trim took since are not there to be seen.
        unseen_lines_ = std::min(unseen_lines_, log_line_count(doc) - 1);
        pill_->set_count(unseen_lines_);
        if (!pill_->isVisible()) {
            const LogView held = keep_view(text_);
            show_pill(true);  // the view's bottom rises above the pill; its top stays
            restore_view(text_, held);
        }
        place_pill();
    }
    placing_ = was_placing;
    return !items.empty();
}

void LogPane::open_find() {
    if ((blocked_ && blocked_()) || !find_bar_)
        return;  // nothing to search behind the sign-in cover
    find_bar_->open();
}

void LogPane::find_next(bool forward) {
    if (!find_bar_) return;
    if (!find_bar_->is_open()) return open_find();
    forward ? find_bar_->next() : find_bar_->previous();
}

void LogPane::copy_all() {
    if (text_) QGuiApplication::clipboard()->setText(text());
}

void LogPane::open_logs() {
    if (logs_folder_.empty()) return;
    // Before the first run the folder may not exist yet; the file manager opens it empty.
    std::error_code ec;
    std::filesystem::create_directories(logs_folder_, ec);
    const QString folder = path_text(logs_folder_);
    if (ec || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        dialogs().error(window_, QStringLiteral("Logs not opened"),
                        QStringLiteral("Could not open %1").arg(QDir::toNativeSeparators(folder)));
}

void LogPane::save() {
    if ((blocked_ && blocked_()) || !text_) return;
    if (saving_) return;  // one save at a time; the link says it is under way
    const QString suggested = (save_folder_.isEmpty() ? save_folder() : save_folder_) +
                              QStringLiteral("/MireluneBOT log.txt");
    const std::optional<QString> path =
        save_dialog().save_path(window_, QStringLiteral("Save log"), suggested);
    if (!path) return;
    // The text as it is now; encoding and writing a large log go on a thread of their own, so
    // the window keeps answering and the log keeps taking output meanwhile.
    QString all = log_text(text_->document());
    saving_ = true;
    save_->setText(QString::fromUtf8(SAVING_LINK));
    const QPointer<LogPane> guard(this);
    try {
        std::thread([guard, path = *path, all = std::move(all)]() mutable {
            std::optional<QString> why = write_text_file(path, all);
            all = QString();
            post_to_ui(guard, [guard, path, why] { guard->save_done(path, why); });
        }).detach();
    } catch (const std::system_error&) {
        save_done(*path, write_text_file(*path, log_text(text_->document())));
    }
}

void LogPane::save_done(const QString& path, const std::optional<QString>& why) {
    saving_ = false;
    save_->setText(QString::fromUtf8(SAVE_LINK));
    // A title short enough for any title bar; the text names the file and the system's reason.
    if (why)
        dialogs().error(
            window_, QStringLiteral("Log not saved"),
            QStringLiteral("Could not write %1:\n%2").arg(QDir::toNativeSeparators(path), *why));
}

QString save_folder(const QString& documents, const QString& home) {
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return home;
}

QString save_folder() {
    return save_folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
                       QDir::homePath());
}

void LogPane::clear() {
    if (!text_) return;
    // A new text store, not the old one emptied: removed text stays in the old store's buffer.
    text_->document()->clear();
    // A fresh caret: nothing of a selection, or of how the old one moved, is left.
    text_->setTextCursor(QTextCursor(text_->document()));
    follow();
    give_back_free_memory();
}

}  // namespace launcher_ship
