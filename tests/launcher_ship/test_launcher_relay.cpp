// The launchers of one settings folder: where a new window goes, the board they share, and two
// relays over one real folder (ids, the stop key's duty, a press passed on, a holder's end).
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher_ship/runner/launcher_relay.h"

using namespace launcher_ship;
namespace fs = std::filesystem;

TEST(CascadePosition, StepsFromTheNewestAndStaysOnTheScreen) {
    const QRect screen(0, 0, 1920, 1040);
    const QSize frame(1011, 729);
    struct Case {
        const char* what;
        QPoint newest;
        QSize frame;
        QRect screen;
        QPoint expected;
    };
    const Case cases[] = {
        {"one title bar on", {100, 80}, frame, screen, {130, 110}},
        {"the last start that fits", {879, 281}, frame, screen, {909, 311}},
        {"off the right edge: back to the corner", {880, 80}, frame, screen, {0, 0}},
        {"off the bottom: back to the corner", {100, 282}, frame, screen, {0, 0}},
        {"left of the screen", {-500, 80}, frame, screen, {0, 0}},
        {"a second screen's corner", {1930, 10}, frame, QRect(1920, 0, 1920, 1080), {1960, 40}},
        {"wrapping on the second screen", {2900, 10}, frame, QRect(1920, 0, 1920, 1080), {1920, 0}},
        {"larger than the screen: a quarter may show",
         {100, 100},
         frame,
         QRect(0, 0, 800, 600),
         {130, 130}},
        {"larger than the screen, past its quarter",
         {190, 100},
         frame,
         QRect(0, 0, 800, 600),
         {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cascade_position(c.newest, 30, c.frame, c.screen), c.expected) << c.what;
}

TEST(RelayBoard, ReadsWhatItWritesAndNothingElse) {
    RelayBoard board;
    board.next = 7;
    board.stop = 123456789;
    board.windows = {{3, QPoint(-1920, 40), 31}, {6, QPoint(130, 110), 0}};
    const std::string text = relay_board_text(board);
    EXPECT_EQ(text, "next 7\nstop 123456789\nwindow 3 -1920 40 31\nwindow 6 130 110 0\n");
    EXPECT_EQ(parse_relay_board(text), board);
    EXPECT_EQ(parse_relay_board(""), RelayBoard{});
    std::string crlf;  // as Windows' text mode writes it
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(parse_relay_board(crlf), board);

    std::string many;
    for (int i = 1; i <= 65; ++i) many += "window " + std::to_string(i) + " 0 0 0\n";
    const struct {
        const char* what;
        std::string text;
    } refused[] = {
        {"an unknown line", "next 2\nquit\n"},
        {"a command with more fields", "stop 4 5\n"},
        {"a space too many", "next  2\n"},
        {"not a number", "stop 4x\n"},
        {"a sign on a count", "next -2\n"},
        {"an id of 0", "window 0 1 1 0\n"},
        {"a coordinate out of range", "window 1 1000001 0 0\n"},
        {"a title bar out of range", "window 1 0 0 1001\n"},
        {"a window listed twice", "window 1 0 0 0\nwindow 1 5 5 0\n"},
        {"more windows than kept", many},
        {"longer than the bound", std::string(RELAY_BOARD_LIMIT + 1, '\n')},
        {"a NUL inside", std::string("next 2\0\n", 8)},
        {"a CR inside a line", "next 2\r5\n"},
        {"a CR without its LF", "next 2\r"},
    };
    for (const auto& r : refused) EXPECT_FALSE(parse_relay_board(r.text)) << r.what;
}

class Relays : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    fs::path folder() const {
        return fs::path(tmp.path().toStdString()) / "settings" / "launchers";
    }
};

TEST_F(Relays, OneHoldsTheKeyPassesPressesOnAndHandsTheKeyOverWhenItEnds) {
    auto first = std::make_unique<LauncherRelay>(folder(), nullptr, 20);
    auto second = std::make_unique<LauncherRelay>(folder(), nullptr, 20);
    EXPECT_NE(first->id(), 0u);
    EXPECT_NE(second->id(), first->id());
    // Only a launcher that wants the key takes it (one at its sign-in cover does not), and only
    // one of them has it.
    QTest::qWait(100);
    EXPECT_FALSE(first->key_duty());
    EXPECT_FALSE(second->key_duty());
    EXPECT_TRUE(first->seek_key_duty());
    EXPECT_FALSE(second->seek_key_duty());

    // The newest other window is what the first published; the first sees none of its own.
    EXPECT_FALSE(second->newest_window());
    first->publish_window(QPoint(200, 150), 31);
    const std::optional<RelayBoard::Window> newest = second->newest_window();
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->frame, QPoint(200, 150));
    EXPECT_EQ(newest->title, 31);
    EXPECT_FALSE(first->newest_window());

    // A press at the holder reaches the other, once, and not the holder itself.
    QSignalSpy first_asked(first.get(), &LauncherRelay::stop_asked);
    QSignalSpy second_asked(second.get(), &LauncherRelay::stop_asked);
    first->stop_all();
    ASSERT_TRUE(second_asked.wait(5000));
    QTest::qWait(100);
    EXPECT_EQ(second_asked.count(), 1);
    EXPECT_EQ(first_asked.count(), 0);

    // The holder ends: the other takes the key over, and the ended one's window is no more.
    QSignalSpy gained(second.get(), &LauncherRelay::key_duty_gained);
    first.reset();
    ASSERT_TRUE(gained.wait(5000));
    EXPECT_TRUE(second->key_duty());
    auto third = std::make_unique<LauncherRelay>(folder(), nullptr, 20);
    EXPECT_FALSE(third->seek_key_duty());
    EXPECT_FALSE(third->newest_window());
    second->publish_window(QPoint(40, 40), 0);
    ASSERT_TRUE(third->newest_window());
    EXPECT_EQ(third->newest_window()->frame, QPoint(40, 40));

    // A press from the new holder reaches the newcomer, which took none from before it came.
    QSignalSpy third_asked(third.get(), &LauncherRelay::stop_asked);
    QTest::qWait(100);
    EXPECT_EQ(third_asked.count(), 0);
    second->stop_all();
    ASSERT_TRUE(third_asked.wait(5000));
}

TEST_F(Relays, AHostileBoardCountsAsEmpty) {
    fs::create_directories(folder());
    std::ofstream(folder() / "board", std::ios::binary)
        << "next 5\nstop 9\nrun rm -rf /\nwindow 2 10 10 0\n";
    LauncherRelay relay(folder(), nullptr, 20);
    QSignalSpy asked(&relay, &LauncherRelay::stop_asked);
    EXPECT_NE(relay.id(), 0u);
    EXPECT_FALSE(relay.newest_window());
    QTest::qWait(100);
    EXPECT_EQ(asked.count(), 0);
    // Rewritten whole by the next change, in its own form.
    relay.publish_window(QPoint(1, 2), 0);
    std::ifstream in(folder() / "board", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::erase(text, '\r');  // Windows' text mode
    EXPECT_EQ(text, "next " + std::to_string(relay.id() + 1) + "\nstop 0\nwindow " +
                        std::to_string(relay.id()) + " 1 2 0\n");
}
