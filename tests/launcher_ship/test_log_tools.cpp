// Working with the log through the window: the find bar over a log that grows and is trimmed,
// the save folder the window gives, a large save, selections over new output, the page keys and
// the pill at the window's sizes. Keys and clicks go through the window that has the focus. The
// pane alone is tested in test_log_pane.cpp.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <filesystem>

#include "launcher_ship/launcher.h"
#include "launcher_ship/log/find_bar.h"
#include "launcher_ship/log/log_document.h"
#include "launcher_ship/log/log_pane.h"
#include "launcher_ship/log/log_style.h"
#include "launcher_ship/log/new_lines_pill.h"
#include "launcher_ship/startup.h"
#include "log_support.h"
#include "ui_chrome/palette.h"
#include "window_environment.h"
#include "window_parts.h"
#include "window_support.h"

using namespace launcher_ship;
using namespace test_support;
namespace fs = std::filesystem;

class LogTools : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    fs::path home;
    RecordingDialogs dialogs;
    AnsweredSave save;
    Dialogs* dialogs_before = nullptr;
    SaveDialog* save_before = nullptr;
    QPointer<Launcher> w;

    void SetUp() override {
        home = fs::path(tmp.path().toStdString()) / "home";
        fs::create_directories(home);
        init_module();
        dialogs_before = set_dialogs(&dialogs);
        save_before = set_save_dialog(&save);
        // No token: the poll sends nothing.
        w = new Launcher(window_environment(home,
                                            fs::path(tmp.path().toStdString()) / "app" / "scripts",
                                            std::make_shared<TokenValue>(QStringLiteral("   "))));
        w->_ensure_main_ui();  // as signing in builds it
        w->resize(1011, 699);
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        // Signed out, the sign-in cover lies over the window; these tests work on the log.
        ASSERT_TRUE(
            sign_in(*w, mirelune_auth::Session{"access", "refresh", "demo@mirelune.test", "u1"}));
        ASSERT_FALSE(w->account().cover()) << "the first download takes the cover away";
        QTest::qWait(50);  // the cards show their content after their first redraw
    }
    void TearDown() override {
        delete w.data();
        set_save_dialog(save_before);
        set_dialogs(dialogs_before);
    }

    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(w->windowHandle(), static_cast<Qt::Key>(key), mods);
    }
    void type(const QString& text) {
        for (QChar ch : text) QTest::keyClick(w->windowHandle(), ch.toLatin1());
    }
    void click(QWidget* target) {
        QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          target->mapTo(w, target->rect().center()));
    }
    QLabel* link(const QString& text) {
        for (QLabel* l : w->findChildren<QLabel*>())
            if (l->text() == text && l->isVisible()) return l;
        return nullptr;
    }
    QString count_text() const { return find_bar(w)->count_label()->text(); }
    // The line of the log that holds the current match.
    QString current_line() const {
        const LogFind* f = find_bar(w);
        if (f->current() == 0) return {};
        return log_edit(w)
            ->document()
            ->findBlock(f->matches()[static_cast<std::size_t>(f->current() - 1)])
            .text();
    }
    QString top_line() const { return log_edit(w)->cursorForPosition(QPoint(0, 0)).block().text(); }
    // Appends numbered_lines(from, n).
    void feed(int from, int n) { w->_append_batch(numbered_lines(from, n)); }
};

TEST_F(LogTools, FindFollowsALogThatGrowsAndIsTrimmed) {
    feed(0, 3000);
    press(Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(find_bar(w)->is_open());
    ASSERT_TRUE(find_bar(w)->field()->hasFocus());
    type(QStringLiteral("ALPHA"));  // case does not matter

    auto expect_matches_are_real = [&] {
        const QString all = log_edit(w)->toPlainText();
        ASSERT_EQ(find_bar(w)->count(), all.count(QStringLiteral("alpha"), Qt::CaseInsensitive));
        for (int at : find_bar(w)->matches())
            ASSERT_EQ(all.mid(at, 5).compare(QStringLiteral("alpha"), Qt::CaseInsensitive), 0)
                << at;
    };
    expect_matches_are_real();
    EXPECT_EQ(find_bar(w)->count(), 330);
    // The search starts from the top of the view: the first match in sight.
    EXPECT_EQ(count_text(), QStringLiteral("%1 of 330").arg(find_bar(w)->current()));
    ASSERT_GT(find_bar(w)->current(), 0);

    // Enter, Shift+Enter and F3 walk the matches, wrapping at both ends.
    for (int i = 0; i < find_bar(w)->count() && find_bar(w)->current() != 1; ++i)
        press(Qt::Key_Return);
    EXPECT_EQ(count_text(), "1 of 330");
    EXPECT_EQ(current_line(), "00000 Alpha step alpha again");
    press(Qt::Key_Return);
    EXPECT_EQ(count_text(), "2 of 330");
    press(Qt::Key_Return, Qt::ShiftModifier);
    press(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(count_text(), "330 of 330");
    press(Qt::Key_F3);
    EXPECT_EQ(count_text(), "1 of 330");
    for (int i = 0; i < 250; ++i) press(Qt::Key_F3);
    EXPECT_EQ(count_text(), "251 of 330");
    const QString found = current_line();
    EXPECT_EQ(found, "02270 Alpha step");
    // The found match is selected, as in any text area.
    EXPECT_EQ(log_edit(w)->textCursor().selectedText(), "Alpha");

    // More output while the bar is open: the count grows, the current match stays, the view holds.
    QScrollBar* sb = log_edit(w)->verticalScrollBar();
    const QString top = top_line();
    ASSERT_LT(sb->value(), sb->maximum());
    feed(3000, 500);
    expect_matches_are_real();
    EXPECT_EQ(count_text(), "251 of 385");
    EXPECT_EQ(current_line(), found);
    EXPECT_EQ(top_line(), top);
    EXPECT_LT(sb->value(), sb->maximum());

    // The trim removes the first 199 lines (and the matches in them) under the bar.
    feed(3500, 600);
    EXPECT_TRUE(log_edit(w)->toPlainText().startsWith("00199 \n"));
    expect_matches_are_real();
    // 66 new matches; the first 199 lines held 22 (20 lines, two of them with two)
    EXPECT_EQ(find_bar(w)->count(), 429);
    EXPECT_EQ(current_line(), found);
    EXPECT_EQ(count_text(), QStringLiteral("%1 of 429").arg(251 - 22));
    EXPECT_EQ(top_line(), top);

    // Highlights: only matches in view, each on an "alpha", the current one in its own colour.
    const QList<QTextEdit::ExtraSelection> marks = log_edit(w)->extraSelections();
    ASSERT_FALSE(marks.isEmpty());
    EXPECT_LT(marks.size(), 60);
    int current_marks = 0;
    for (const auto& m : marks) {
        EXPECT_EQ(m.cursor.selectedText().compare("alpha", Qt::CaseInsensitive), 0);
        if (m.format.background().color() == QColor(ui_chrome::RUN)) {
            ++current_marks;
            EXPECT_EQ(m.cursor.block().text(), found);
        }
    }
    EXPECT_EQ(current_marks, 1);

    if (const QByteArray shot = qgetenv("MIRELUNE_SHOT_DIR"); !shot.isEmpty())
        w->grab().save(QString::fromLocal8Bit(shot) + "/find_bar.png");

    // A trim that takes the current match: the next match after the trimmed lines is current.
    press(Qt::Key_F3, Qt::ShiftModifier);
    while (find_bar(w)->current() != 1) press(Qt::Key_F3, Qt::ShiftModifier);
    const QString first = current_line();
    feed(4100, 199);
    expect_matches_are_real();
    EXPECT_EQ(find_bar(w)->current(), 1);
    EXPECT_NE(current_line(), first);
    EXPECT_EQ(top_line(), log_edit(w)->document()->firstBlock().text());

    // Escape closes the bar: no highlights, and the log follows its end again.
    press(Qt::Key_Escape);
    EXPECT_FALSE(find_bar(w)->is_open());
    EXPECT_FALSE(find_bar(w)->isVisible());
    EXPECT_TRUE(log_edit(w)->extraSelections().isEmpty());
    EXPECT_EQ(sb->value(), sb->maximum());
    // Scrolled to the top, the view stays there as output comes.
    sb->setValue(0);
    feed(5000, 3);
    EXPECT_EQ(sb->value(), 0);
    EXPECT_FALSE(w->log_pane().following());
}

// The window gives the pane the folder its environment names (save_folder() at start-up); the
// pane's own save is tested alone (test_log_pane.cpp).
TEST_F(LogTools, SaveOffersTheEnvironmentsFolder) {
    press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(save.asked, 1);
    EXPECT_EQ(save.suggested, QString::fromStdU16String(home.u16string()) + "/MireluneBOT log.txt");
    EXPECT_TRUE(dialogs.calls.empty()) << "cancelled: nothing said";
}

TEST_F(LogTools, SavingALargeLogLeavesTheWindowWorking) {
    // About 48 MB of UTF-8 text: 3000 lines of 16,000 characters, numbered.
    QStringList texts;
    for (int i = 0; i < 3000; ++i)
        texts << QStringLiteral("%1 ").arg(i, 5, 10, QChar('0')) + QString(16000, 's') + '\n';
    w->_append_batch(texts);
    const QString snapshot = log_text(log_edit(w)->document());
    const QString path = tmp.filePath("big.txt");
    save.answer = path;
    press(Qt::Key_S, Qt::ControlModifier);
    // Under way: the link says so, a second save is not asked for, and the log goes on.
    ASSERT_TRUE(w->log_pane().saving());
    EXPECT_NE(link(QString::fromUtf8("Saving log\xe2\x80\xa6")), nullptr);
    press(Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(save.asked, 1);
    w->_append("while saving\n");
    ASSERT_SOON(!w->log_pane().saving(), 60000);
    EXPECT_NE(link(QString::fromUtf8("Save log\xe2\x80\xa6")), nullptr);
    // The save reported nothing. (On a slow machine the 20 s account tick may report its own
    // download of the planted session, which no server answers: not the save's.)
    for (const auto& call : dialogs.calls)
        EXPECT_NE(call.title, "Log not saved") << call.text.toStdString();
    EXPECT_TRUE(log_text(log_edit(w)->document()).endsWith("s\nwhile saving\n"));
    // The file holds the log as it was when the save was asked for.
    EXPECT_TRUE(file_bytes(path) == saved_form(snapshot));
}

TEST_F(LogTools, FindHoldsTheViewAndCountsAcrossADrainOfMoreThanTheLogHolds) {
    feed(0, 3000);
    press(Qt::Key_F, Qt::ControlModifier);
    type(QStringLiteral("alpha"));
    ASSERT_EQ(find_bar(w)->count(), 330);
    QScrollBar* sb = log_edit(w)->verticalScrollBar();
    sb->setValue(sb->maximum() / 2);
    // One drain of 5000 lines: every old line and the first new ones go; the view stays at the
    // top of what is left (its top line went), not at the end.
    feed(3000, 5000);
    const QString all = log_edit(w)->toPlainText();
    EXPECT_TRUE(all.startsWith("04179 "));  // 21 trims of 199 lines
    EXPECT_EQ(find_bar(w)->count(), all.count(QStringLiteral("alpha"), Qt::CaseInsensitive));
    for (int at : find_bar(w)->matches())
        ASSERT_EQ(all.mid(at, 5).compare(QStringLiteral("alpha"), Qt::CaseInsensitive), 0) << at;
    EXPECT_EQ(sb->value(), 0);
    EXPECT_LT(sb->value(), sb->maximum());
    EXPECT_EQ(find_bar(w)->current(), 1);
    // A new needle on a large log is searched in slices: the count ends right.
    QStringList big;
    for (int i = 0; i < 3000; ++i) big << QString(5000, 'q') + QStringLiteral(" beta %1\n").arg(i);
    w->_append_batch(big);
    find_bar(w)->field()->selectAll();
    type(QStringLiteral("beta"));
    ASSERT_SOON(!find_bar(w)->searching(), 20000);
    EXPECT_EQ(find_bar(w)->count(), log_edit(w)->toPlainText().count(QStringLiteral("beta")));
    EXPECT_EQ(count_text(),
              QStringLiteral("%1 of %2").arg(find_bar(w)->current()).arg(find_bar(w)->count()));
}

// A match the find bar selected, then taken away by Clear or by a drain larger than the log
// keeps: the output after it is never selected, Ctrl+C copies nothing, and a key typed into the
// log adds to it instead of replacing it.
TEST_F(LogTools, NoSelectionIsLeftOverOutputOnceTheFoundMatchWent) {
    QPlainTextEdit* log = log_edit(w);
    for (const bool by_clear : {true, false}) {
        SCOPED_TRACE(by_clear ? "Clear" : "trim");
        click(link("Clear"));
        feed(0, 300);
        press(Qt::Key_F, Qt::ControlModifier);
        type(QStringLiteral("alpha"));
        press(Qt::Key_Return);
        ASSERT_TRUE(log->textCursor().hasSelection());
        press(Qt::Key_Escape);
        ASSERT_FALSE(find_bar(w)->is_open());
        if (by_clear) click(link("Clear"));
        feed(300, by_clear ? 20 : 4000);
        w->_append(QStringLiteral("after\n"));
        EXPECT_FALSE(log->textCursor().hasSelection()) << log->textCursor().selectedText().size();

        log->setFocus(Qt::OtherFocusReason);
        QApplication::clipboard()->setText(QStringLiteral("kept"));
        press(Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(), "kept");
        const QString before = log->toPlainText();
        press(Qt::Key_X);
        const QString after = log->toPlainText();
        EXPECT_EQ(after.size(), before.size() + 1);
        EXPECT_EQ(QString(after).remove(QLatin1Char('x')), before);
    }
}

// Page Up and Down page from what is on screen, not from where the caret was left: from the live
// end (the caret left above by a click) and from a view the scrollbar moved.
TEST_F(LogTools, PageKeysMoveOnePageFromTheView) {
    QPlainTextEdit* log = log_edit(w);
    QScrollBar* sb = log->verticalScrollBar();
    feed(0, 300);
    click(log);  // the caret in the middle of the view
    feed(300, 300);
    ASSERT_TRUE(w->log_pane().following());
    const int page = sb->pageStep();
    ASSERT_GT(page, 5);
    const auto caret_in_view = [&] {
        const QRect r = log->cursorRect();
        return r.top() >= 0 && r.bottom() <= log->viewport()->height();
    };
    press(Qt::Key_PageUp);
    EXPECT_GE(sb->value(), sb->maximum() - page - 1);
    EXPECT_LT(sb->value(), sb->maximum());
    EXPECT_TRUE(caret_in_view());

    sb->setValue(100);  // as a drag of the scrollbar does
    ASSERT_FALSE(w->log_pane().following());
    press(Qt::Key_PageUp);
    EXPECT_LE(sb->value(), 100 - page + 1);
    EXPECT_GE(sb->value(), 100 - page - 1);
    EXPECT_TRUE(caret_in_view());
    sb->setValue(100);
    press(Qt::Key_PageDown);
    EXPECT_GE(sb->value(), 100 + page - 1);
    EXPECT_LE(sb->value(), 100 + page + 1);
    EXPECT_TRUE(caret_in_view());
}

// The pill counts no more lines than the log holds, and covers none of them, also at the
// window's smallest size.
TEST_F(LogTools, NewLinesPillCountsWhatTheLogHoldsAndCoversNoLine) {
    QPlainTextEdit* log = log_edit(w);
    auto* pill = named<NewLinesPill>(w, "new_lines_pill");
    w->resize(w->minimumSize());
    QTest::qWait(50);
    feed(0, 300);
    log->verticalScrollBar()->setValue(10);
    for (int i = 0; i < 3; ++i) feed(300 + 3000 * i, 3000);
    ASSERT_TRUE(pill->isVisible());
    EXPECT_EQ(pill->count(), log_line_count(log->document()) - 1);
    EXPECT_FALSE(log->viewport()->geometry().intersects(pill->geometry()));
    click(pill);
    EXPECT_FALSE(pill->isVisible());
}

// Opening the find bar takes height from the text area; the line at the bottom stays whole.
TEST_F(LogTools, OpeningFindKeepsTheBottomLineWhole) {
    feed(0, 300);
    QPlainTextEdit* log = log_edit(w);
    press(Qt::Key_F, Qt::ControlModifier);
    QTest::qWait(50);
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    end.movePosition(QTextCursor::PreviousBlock);  // the last line with text ("00299 …")
    EXPECT_LE(log->cursorRect(end).bottom(), log->viewport()->height()) << "the last line is whole";
    press(Qt::Key_Escape);
}

// The log's colours read on its background: the basic palette at 4.5:1, any other colour lifted
// to 3:1 and no further, and the styles' other forms as the log draws them.
TEST(LogColours, ReadableOnTheLogBackground) {
    const QColor bg(ui_chrome::LOG_BG);
    for (const char* c : ui_chrome::LOG_COLOURS) EXPECT_GE(contrast_ratio(QColor(c), bg), 4.5) << c;
    EXPECT_NEAR(contrast_ratio(Qt::black, Qt::white), 21.0, 1e-9);

    struct Case {
        const char* name;
        TextStyle style;
        double least_contrast;
    } cases[] = {
        {"basic blue", {TextStyle::BASIC | 4, 0, 0}, 4.5},
        {"bright black", {TextStyle::BASIC | 8, 0, 0}, 4.5},
        {"24-bit black", {TextStyle::RGB | 0x000000, 0, 0}, 3.0},
        {"256-colour dark blue", {TextStyle::RGB | 0x00005f, 0, 0}, 3.0},
        {"dim basic red", {TextStyle::BASIC | 1, 0, TextStyle::DIM}, 3.0},
        {"dim default", {0, 0, TextStyle::DIM}, 3.0},
    };
    for (const Case& c : cases) {
        const LogColours got = log_colours(c.style);
        EXPECT_GE(contrast_ratio(got.fg, bg), c.least_contrast - 1e-3) << c.name;
        EXPECT_FALSE(got.bg.isValid()) << c.name;
    }
    // Lifted just enough: a dark colour ends near 3:1, a readable one is left as it is.
    const QColor lifted = readable_on(QColor("#000040"), bg, 3.0);
    EXPECT_LT(contrast_ratio(lifted, bg), 3.1);
    EXPECT_EQ(readable_on(QColor("#ff8000"), bg, 3.0), QColor("#ff8000"));
    EXPECT_EQ(log_colours({TextStyle::RGB | 0xff8000, 0, 0}).fg, QColor("#ff8000"));
    // Inverse: the text in the background's colour on the colour it had.
    const LogColours inverse = log_colours({TextStyle::BASIC | 2, 0, TextStyle::INVERSE});
    EXPECT_EQ(inverse.fg, bg);
    EXPECT_EQ(inverse.bg, QColor(ui_chrome::LOG_COLOURS[2]));
    // A background is the colour faint under the text, so the log's grey still reads on it.
    const LogColours on_red = log_colours({0, TextStyle::BASIC | 1, 0});
    EXPECT_GE(contrast_ratio(on_red.fg, on_red.bg), 4.5);
    // Bold, italic and underline reach the format.
    LogFormats formats;
    const QTextCharFormat& f =
        formats.format({0, 0, TextStyle::BOLD | TextStyle::ITALIC | TextStyle::UNDERLINE});
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_TRUE(f.fontItalic());
    EXPECT_TRUE(f.fontUnderline());
    EXPECT_EQ(f.foreground().color(), QColor(ui_chrome::MUTED));
}

// "Save log…" offers the Documents folder when there is one, else the home folder; never the
// working folder.
TEST(SaveFolder, DocumentsWhenTheyExistElseHome) {
    QTemporaryDir tmp;
    const QString docs = tmp.filePath("Documents"), home = tmp.filePath("home");
    ASSERT_TRUE(QDir().mkpath(docs));
    struct Case {
        const char* name;
        QString documents, expected;
    };
    const Case cases[] = {
        {"Documents exists", docs, docs},
        {"Documents missing", tmp.filePath("missing"), home},
        {"no Documents location", QString(), home},
        {"Documents is a file", tmp.filePath("file"), home},
    };
    QFile file(tmp.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    for (const Case& c : cases) EXPECT_EQ(save_folder(c.documents, home), c.expected) << c.name;
}
