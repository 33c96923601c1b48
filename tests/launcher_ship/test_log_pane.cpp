// The log pane alone, in a host window of its own (no launcher): output with its styles, the
// trim, the find bar, save, clear and copy all as actions reached by their keys, links and menu,
// and the new-lines pill. Keys go to the widget that has the focus.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>

#include "launcher_ship/dialogs.h"
#include "launcher_ship/labels.h"
#include "launcher_ship/log/find_bar.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/log/log_pane.h"
#include "launcher_ship/log/log_style.h"
#include "launcher_ship/log/log_trim.h"
#include "launcher_ship/log/new_lines_pill.h"
#include "launcher_ship/runner/output_lines.h"
#include "launcher_ship/startup.h"
#include "log_support.h"
#include "ui_chrome/palette.h"
#include "window_support.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;

class LogPaneAlone : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    RecordingDialogs dialogs;
    AnsweredSave save;
    Dialogs* dialogs_before = nullptr;
    SaveDialog* save_before = nullptr;
    std::unique_ptr<QWidget> host;
    LogPane* pane = nullptr;
    bool blocked = false;

    void SetUp() override {
        init_module();
        dialogs_before = set_dialogs(&dialogs);
        save_before = set_save_dialog(&save);
        host = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(host.get());
        auto* body = new QWidget(host.get());
        column->addWidget(body);
        pane = new LogPane(host.get());
        pane->set_blocked([this] { return blocked; });
        pane->set_save_folder(tmp.path());
        pane->build(body);
        host->resize(900, 320);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }
    void TearDown() override {
        host.reset();
        set_save_dialog(save_before);
        set_dialogs(dialogs_before);
    }

    QPlainTextEdit* log() const { return host->findChild<QPlainTextEdit*>(QStringLiteral("log")); }
    LogFind* bar() const { return host->findChild<LogFind*>(QStringLiteral("find_bar")); }
    QLabel* link(const char* name) const {
        return host->findChild<QLabel*>(QString::fromLatin1(name));
    }
    QString shown() const { return log_text(log()->document()); }
    QString count_text() const { return bar()->count_label()->text(); }
    QString top_line() const { return log()->cursorForPosition(QPoint(0, 0)).block().text(); }

    // A key to the widget that has the focus, as the keyboard sends it.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, static_cast<Qt::Key>(key), mods);
    }
    void type(const QString& text) {
        for (QChar ch : text) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, ch.toLatin1());
        }
    }
    void click(QWidget* target) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(host->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          target->mapTo(host.get(), target->rect().center()));
    }
    void append(const QString& text) { pane->append_batch({text}); }
    // Appends numbered_lines(from, n).
    void feed(int from, int n) { pane->append_batch(numbered_lines(from, n)); }
};

// Each command is a named action with its text, key and tooltip; its link shows the same and
// triggers it. Ctrl+F and Ctrl+S are the window's keys.
TEST_F(LogPaneAlone, CommandsAreNamedActionsBehindTheLinksAndKeys) {
    struct Case {
        QAction* action;
        const char* name;
        QString text;
        QKeySequence key;
        QString tip;
        const char* link;
    } cases[] = {
        {pane->find_action(), "find_action", "Find", QKeySequence(Qt::CTRL | Qt::Key_F),
         "Find in the log (Ctrl+F)", "find_link"},
        {pane->find_next_action(), "find_next_action", "Next", QKeySequence(Qt::Key_F3),
         "Next match (F3)", nullptr},
        {pane->find_previous_action(), "find_previous_action", "Previous",
         QKeySequence(Qt::SHIFT | Qt::Key_F3), "Previous match (Shift+F3)", nullptr},
        {pane->close_find_action(), "close_find_action", "Close", QKeySequence(Qt::Key_Escape),
         "Close the find bar (Escape)", nullptr},
        {pane->save_action(), "save_action", QString::fromUtf8("Save log\xe2\x80\xa6"),
         QKeySequence(Qt::CTRL | Qt::Key_S), "Save the log to a file (Ctrl+S)", "save_link"},
        {pane->clear_action(), "clear_action", "Clear", QKeySequence(), "Clear the log",
         "clear_link"},
        {pane->copy_all_action(), "copy_all_action", "Copy all", QKeySequence(),
         "Copy the whole log", nullptr},
        {pane->open_logs_action(), "open_logs_action", "Open logs", QKeySequence(),
         "Open the folder of every run's log file", "open_logs_link"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.action, nullptr) << c.name;
        EXPECT_EQ(c.action->objectName(), c.name);
        EXPECT_EQ(c.action->text(), c.text) << c.name;
        EXPECT_EQ(c.action->shortcut(), c.key) << c.name;
        EXPECT_EQ(c.action->toolTip(), c.tip) << c.name;
        if (!c.link) continue;
        QLabel* l = link(c.link);
        ASSERT_NE(l, nullptr) << c.link;
        EXPECT_EQ(l->text(), c.text) << c.link;
        EXPECT_EQ(l->toolTip(), c.tip) << c.link;
        EXPECT_EQ(l->accessibleName(), c.tip) << c.link;
        EXPECT_EQ(l->palette().color(QPalette::WindowText), QColor(ui_chrome::ACCENT)) << c.link;
        EXPECT_EQ(l->cursor().shape(), Qt::PointingHandCursor) << c.link;
    }
    // The keyed ones are the window's; Escape only while the find bar is open.
    for (QAction* a : {pane->find_action(), pane->save_action(), pane->find_next_action(),
                       pane->find_previous_action(), pane->close_find_action()}) {
        EXPECT_TRUE(host->actions().contains(a)) << a->objectName().toStdString();
        EXPECT_EQ(a->shortcutContext(), Qt::WindowShortcut);
    }
    EXPECT_FALSE(pane->close_find_action()->isEnabled());

    // A link's press is its action's trigger.
    int clears = 0;
    QObject::connect(pane->clear_action(), &QAction::triggered, [&clears] { ++clears; });
    append("some output\n");
    click(link("clear_link"));
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(shown(), "");

    // Behind the sign-in cover Find and Save do nothing, by key or by trigger.
    blocked = true;
    log()->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    pane->find_action()->trigger();
    press(Qt::Key_F3);
    EXPECT_FALSE(bar()->is_open());
    save.answer = tmp.filePath("blocked.txt");
    press(Qt::Key_S, Qt::ControlModifier);
    pane->save_action()->trigger();
    EXPECT_EQ(save.asked, 0);
    blocked = false;
    press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(bar()->is_open());
    EXPECT_TRUE(pane->close_find_action()->isEnabled());
}

// The card's Tab stops in reading order: the caption row's links, the find bar's field and
// links (there while the bar is closed too, so an opened bar is already in the chain), the log,
// the pill. Nothing else in the card takes the focus by Tab.
TEST_F(LogPaneAlone, TabStopsAreTheControlsInReadingOrder) {
    const QStringList expected{"Open the folder of every run's log file",
                               "Find in the log (Ctrl+F)",
                               "Save the log to a file (Ctrl+S)",
                               "Clear the log",
                               "Find in log",
                               "Previous match (Shift+F3)",
                               "Next match (F3)",
                               "Close the find bar (Escape)",
                               "Log",
                               "Follow the log's end"};
    for (bool open : {false, true}) {
        SCOPED_TRACE(open ? "find bar open" : "find bar closed");
        if (open) pane->find_action()->trigger();
        ASSERT_EQ(bar()->is_open(), open);
        const QList<QWidget*> stops = pane->tab_stops();
        QStringList names;
        for (QWidget* stop : stops) names << stop->accessibleName();
        EXPECT_EQ(names, expected);
        EXPECT_EQ(stops.value(4), bar()->field());
        EXPECT_EQ(stops.value(8), log());
        for (QWidget* w : host->findChildren<QWidget*>()) {
            if (!(w->focusPolicy() & Qt::TabFocus)) continue;
            EXPECT_TRUE(stops.contains(w)) << w->metaObject()->className() << " \""
                                           << w->accessibleName().toStdString() << "\"";
        }
    }
}

// Output goes in with its styles drawn and in order with the end of its run; the view follows
// the end.
TEST_F(LogPaneAlone, OutputShowsWithItsStylesAndEndsItsRunInPlace) {
    const TextStyle red_bold{TextStyle::BASIC | 1, 0, TextStyle::BOLD};
    std::deque<OutputItem> items;
    items.push_back(TextItem{
        QStringLiteral("WARN disk low\nplain\n"), true, {{0, red_bold}, {4, TextStyle{}}}});
    items.push_back(EndOfRun{7});
    items.push_back(TextItem{exit_line(0)});
    std::vector<std::pair<std::uint64_t, QString>> ended;
    EXPECT_FALSE(
        pane->put(items, false, [&](std::uint64_t run) { ended.emplace_back(run, shown()); }));
    EXPECT_TRUE(items.empty());
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].first, 7u);
    EXPECT_EQ(ended[0].second, "WARN disk low\nplain\n")
        << "the run ends after its own text, before what follows";
    EXPECT_EQ(shown(), "WARN disk low\nplain\n\n[exit 0]\n");
    EXPECT_EQ(pane->text(), shown());

    const QTextBlock first = log()->document()->firstBlock();
    QTextBlock::iterator it = first.begin();
    ASSERT_FALSE(it.atEnd());
    EXPECT_EQ(it.fragment().text(), "WARN");
    EXPECT_EQ(it.fragment().charFormat().foreground().color(), log_colours(red_bold).fg);
    EXPECT_NE(log_colours(red_bold).fg, QColor(ui_chrome::MUTED));
    EXPECT_EQ(it.fragment().charFormat().fontWeight(), QFont::Bold);
    ++it;
    ASSERT_FALSE(it.atEnd());
    EXPECT_EQ(it.fragment().text(), " disk low");
    EXPECT_EQ(it.fragment().charFormat().foreground().color(), QColor(ui_chrome::MUTED));
    EXPECT_NE(it.fragment().charFormat().fontWeight(), QFont::Bold);
    EXPECT_EQ(first.next().begin().fragment().charFormat().foreground().color(),
              QColor(ui_chrome::MUTED));

    feed(0, 500);
    QScrollBar* sb = log()->verticalScrollBar();
    EXPECT_GT(sb->maximum(), 0);
    EXPECT_EQ(sb->value(), sb->maximum());
    EXPECT_TRUE(pane->following());
}

// The trim keeps the newest lines by the rule, whether the texts come one at a time or in one
// batch larger than the log keeps.
TEST_F(LogPaneAlone, TrimKeepsTheNewestLines) {
    QString model;
    for (int i = 1; i <= 4000; ++i) {
        const QString line = QStringLiteral("l%1\n").arg(i);
        append(line);
        model = after_appends(model, {line});
    }
    EXPECT_EQ(shown(), model);
    EXPECT_EQ(shown().count('\n'), 3801);
    EXPECT_TRUE(shown().startsWith("l200\n"));
    // One batch of 9000 lines and a partial one: every old line goes, and the newest stay.
    QStringList texts;
    for (int i = 0; i < 9000; ++i) texts << QStringLiteral("b%1\n").arg(i);
    texts << QStringLiteral("partial");
    pane->append_batch(texts);
    model = after_appends(model, texts);
    EXPECT_EQ(shown(), model);
    EXPECT_TRUE(shown().endsWith("b8999\npartial"));
    EXPECT_FALSE(shown().contains(QStringLiteral("l4000\n")));
    EXPECT_LE(log_line_count(log()->document()), LOG_MAX_LINES);
    EXPECT_EQ(log_line_count(log()->document()), model.count('\n') + 1);
}

TEST_F(LogPaneAlone, FindLinkEmptyNeedleNoMatchAndEscapeFromTheLog) {
    // Closed, the bar takes no room.
    EXPECT_FALSE(bar()->isVisible());
    const int text_top = log()->mapTo(host.get(), QPoint(0, 0)).y();
    QLabel* find = link("find_link");
    ASSERT_NE(find, nullptr);
    EXPECT_EQ(find->text(), "Find");
    EXPECT_EQ(find->palette().color(QPalette::WindowText), QColor(ui_chrome::ACCENT));
    EXPECT_EQ(find->cursor().shape(), Qt::PointingHandCursor);
    append("beta one\nbeta two\n");
    click(find);
    ASSERT_TRUE(bar()->isVisible());
    ASSERT_TRUE(bar()->field()->hasFocus());
    QApplication::processEvents();
    EXPECT_GT(log()->mapTo(host.get(), QPoint(0, 0)).y(), text_top);  // the bar sits above the text
    EXPECT_EQ(count_text(), "");                                      // nothing asked yet
    type("gamma");
    EXPECT_EQ(count_text(), "0 of 0");
    press(Qt::Key_Return);  // nothing to go to
    EXPECT_EQ(count_text(), "0 of 0");
    for (int i = 0; i < 5; ++i) press(Qt::Key_Backspace);
    type("beta");
    EXPECT_EQ(count_text(), "1 of 2");
    // Escape with the focus in the log closes it as well; the focus stays in the log.
    log()->setFocus();
    press(Qt::Key_Escape);
    EXPECT_FALSE(bar()->is_open());
    EXPECT_FALSE(pane->close_find_action()->isEnabled());
    EXPECT_TRUE(log()->hasFocus());
    QApplication::processEvents();
    EXPECT_EQ(log()->mapTo(host.get(), QPoint(0, 0)).y(), text_top);
    // A match in a long line, across two of the pieces the log holds it in.
    append(QString(1021, 'x') + "beta" + QString(2000, 'x') + "\n");
    press(Qt::Key_F3);
    EXPECT_EQ(bar()->count(), 3);
    const std::size_t last = bar()->matches().size() - 1;
    EXPECT_EQ(log_text(log()->document(), bar()->matches()[last], bar()->match_ends()[last]),
              "beta");
    press(Qt::Key_Escape);
    // Reopened, it searches again for the needle it had.
    press(Qt::Key_F3);
    EXPECT_TRUE(bar()->is_open());
    EXPECT_EQ(bar()->count(), 3);
    EXPECT_EQ(bar()->field()->selectedText(), "beta");
}

// Return, Shift+Return, F3 and Shift+F3 walk the matches and wrap; the bar's links do what the
// keys do; the match found is selected in the log.
TEST_F(LogPaneAlone, FindWalksTheMatchesByKeysAndLinks) {
    append("one beta\ntwo\nthree beta\nfour beta\n");
    log()->setFocus();
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(bar()->field()->hasFocus());
    type("beta");
    ASSERT_EQ(count_text(), "1 of 3");
    struct Step {
        const char* how;
        int key;
        Qt::KeyboardModifiers mods;
        const char* count;
    } steps[] = {
        {"Return", Qt::Key_Return, Qt::NoModifier, "2 of 3"},
        {"F3", Qt::Key_F3, Qt::NoModifier, "3 of 3"},
        {"F3 wraps", Qt::Key_F3, Qt::NoModifier, "1 of 3"},
        {"Shift+F3 wraps", Qt::Key_F3, Qt::ShiftModifier, "3 of 3"},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, "2 of 3"},
        {"Enter", Qt::Key_Enter, Qt::NoModifier, "3 of 3"},
    };
    for (const Step& s : steps) {
        press(s.key, s.mods);
        EXPECT_EQ(count_text(), s.count) << s.how;
        EXPECT_EQ(log()->textCursor().selectedText(), "beta") << s.how;
    }
    EXPECT_EQ(log()->textCursor().block().text(), "four beta");
    // The bar's links, found by what they show.
    auto bar_link = [this](const QString& text) -> QLabel* {
        for (QLabel* l : bar()->findChildren<QLabel*>())
            if (l->text() == text) return l;
        return nullptr;
    };
    click(bar_link("Next"));
    EXPECT_EQ(count_text(), "1 of 3");
    click(bar_link("Previous"));
    EXPECT_EQ(count_text(), "3 of 3");
    EXPECT_EQ(bar_link("Next")->toolTip(), "Next match (F3)");
    click(bar_link("Close"));
    EXPECT_FALSE(bar()->is_open());
    EXPECT_TRUE(log()->extraSelections().isEmpty());
}

TEST_F(LogPaneAlone, SaveWritesWhatTheLogHoldsAndReportsFailure) {
    const QString text =
        QString::fromUtf8("$ cooking.py\ncaf\xc3\xa9 \xe2\x9c\x93 done\n\n[exit 0]\n");
    append(text);
    const QString path = tmp.filePath("saved log.txt");
    save.answer = path;
    log()->setFocus();
    press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(save.asked, 1);
    // In the folder the pane was given.
    EXPECT_EQ(save.suggested, tmp.path() + "/MireluneBOT log.txt");
    ASSERT_SOON(!pane->saving(), 10000);  // written on a thread of its own
    EXPECT_EQ(file_bytes(path), saved_form(text));
    EXPECT_TRUE(dialogs.calls.empty());

    // Saving again replaces the file; the link does what the key does.
    append("more\n");
    click(link("save_link"));
    ASSERT_EQ(save.asked, 2);
    ASSERT_SOON(!pane->saving(), 10000);
    EXPECT_EQ(file_bytes(path), saved_form(text + "more\n"));

    // Cancelled: nothing written, nothing said.
    save.answer.reset();
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(save.asked, 3);
    EXPECT_TRUE(dialogs.calls.empty());

    // A folder that does not exist: an error dialog, short-titled, naming the file and giving
    // the system's text.
    save.answer = tmp.filePath("missing/folder/log.txt");
    pane->save_action()->trigger();
    ASSERT_SOON(!pane->saving(), 10000);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].kind, "error");
    EXPECT_EQ(dialogs.calls[0].title, "Log not saved");
    const QString said = dialogs.calls[0].text;
    const QString prefix = "Could not write " + QDir::toNativeSeparators(*save.answer) + ":\n";
    EXPECT_TRUE(said.startsWith(prefix)) << said.toStdString();
    EXPECT_GT(said.size(), prefix.size()) << "the system's reason follows";
    EXPECT_FALSE(fs::exists(tmp.filePath("missing").toStdString()));
}

// Ctrl+C copies a selection as the text it is; copy all copies the whole log and leaves the
// selection as it was; Clear empties the log, which goes on in its colour.
TEST_F(LogPaneAlone, CopyASelectionCopyAllAndClear) {
    append("first line\nsecond line\n");
    log()->setFocus();
    QTextCursor c(log()->document());
    c.setPosition(6);
    c.setPosition(17, QTextCursor::KeepAnchor);
    log()->setTextCursor(c);
    QApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "line\nsecond");

    // A long line comes back whole, as Ctrl+A and Ctrl+C give it.
    const QString long_line = QString(3000, 'w') + "\n";
    append(long_line);
    log()->setTextCursor(c);
    QApplication::clipboard()->clear();
    pane->copy_all_action()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond line\n" + long_line);
    EXPECT_EQ(log()->textCursor().selectedText(),
              "line" + QString(QChar::ParagraphSeparator) + "second");
    press(Qt::Key_A, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    press(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "first line\nsecond line\n" + long_line);

    // The text area's context menu offers it after the editor's own entries.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            log()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(log()->viewport(), &event);
    QMenu* menu = log()->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().last(), pane->copy_all_action());
    EXPECT_EQ(menu->actions().last()->text(), "Copy all");
    menu->close();

    click(link("clear_link"));
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(log()->document()->characterCount(), 1);
    EXPECT_FALSE(log()->textCursor().hasSelection());
    // The log goes on as before, in its colour.
    append("after\n");
    EXPECT_EQ(log()->toPlainText(), "after\n");
    EXPECT_EQ(log()->document()->firstBlock().begin().fragment().charFormat().foreground().color(),
              QColor(ui_chrome::MUTED));
}

// Reading back while output arrives: the view holds where the user scrolled to, the pill counts
// what came since; the pill, or scrolling back to the end, follows again. Through real keys.
TEST_F(LogPaneAlone, ScrolledUpTheViewHoldsAndThePillCounts) {
    feed(0, 300);
    QPlainTextEdit* text = log();
    QScrollBar* sb = text->verticalScrollBar();
    ASSERT_EQ(sb->value(), sb->maximum());
    auto* pill = host->findChild<NewLinesPill*>(QStringLiteral("new_lines_pill"));
    ASSERT_TRUE(pill);
    EXPECT_FALSE(pill->isVisible());

    click(text);
    press(Qt::Key_PageUp);
    press(Qt::Key_PageUp);
    ASSERT_LT(sb->value(), sb->maximum());
    const QString held = top_line();
    feed(300, 5);
    append(QStringLiteral("one more\nand a half"));
    EXPECT_EQ(top_line(), held) << "the view holds";
    ASSERT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->text(), QString::fromUtf8("\xe2\x86\x93 6 new lines"));
    // A trim that takes lines above the view keeps the held lines in view.
    feed(305, 3700);
    ASSERT_NE(text->document()->firstBlock().text(), "00000 Alpha step alpha again") << "trimmed";
    EXPECT_EQ(top_line(), held);
    EXPECT_EQ(pill->text(), QString::fromUtf8("\xe2\x86\x93 3706 new lines"));

    click(pill);
    EXPECT_TRUE(pane->following());
    EXPECT_EQ(sb->value(), sb->maximum());
    EXPECT_FALSE(pill->isVisible());
    feed(4005, 3);
    EXPECT_EQ(sb->value(), sb->maximum()) << "following again";

    // Scrolling back to the end by keys follows too.
    click(text);
    press(Qt::Key_PageUp);
    feed(4008, 2);
    EXPECT_TRUE(pill->isVisible());
    press(Qt::Key_End, Qt::ControlModifier);
    EXPECT_TRUE(pane->following());
    EXPECT_FALSE(pill->isVisible());
    feed(4010, 2);
    EXPECT_EQ(sb->value(), sb->maximum());
}
