// Cards, pill and play/stop buttons, check boxes and radio buttons, under real events and timers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <memory>

#include "ui_chrome/buttons.h"
#include "ui_chrome/card.h"
#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/toggles.h"
#include "ui_chrome/widget_base.h"

using namespace ui_chrome;

namespace {

// Builds a shown 600x400 top-level host painted with bg. Tests parent their controls to it, so
// Qt's parent ownership deletes them, and their timers, when the returned pointer goes out of
// scope at the end of each test or loop round.
std::unique_ptr<QWidget> shown_host(const char* bg = BG) {
    auto host = std::make_unique<QWidget>();
    set_background(host.get(), bg);
    host->resize(600, 400);
    host->show();
    return host;
}

// Sends the enter event synchronously, at local point (2, 2) with its matching global point, so
// hover code runs without moving the real pointer.
void enter(QWidget* w) {
    QEnterEvent e(QPointF(2, 2), QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)));
    QApplication::sendEvent(w, &e);
}

// A bare Leave event, sent synchronously like enter, undoes the hover.
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

// Grabs what the widget actually paints, children included, so the check sees the composed screen
// result rather than a stored image.
QColor pixel(QWidget* w, int x, int y) {
    return w->grab().toImage().pixelColor(x, y);
}

}  // namespace

// make_frame is given no parent here, so the test owns it and deletes it at the end.
TEST(BackgroundOf, AdoptsAPaintedParentElseTheFallback) {
    QWidget plain;
    QWidget* painted = make_frame(nullptr, PANEL);
    EXPECT_EQ(background_of(painted, BG), QString(PANEL));
    EXPECT_EQ(background_of(&plain, BG), QString(BG));
    EXPECT_EQ(background_of(nullptr, PANEL), QString(PANEL));
    delete painted;
}

// Three resizes in a row must give exactly one render, at the last size, once the debounce timer
// fires.
TEST(RoundedCard, BurstOfResizesRendersOnceAfterTheDebounce) {
    auto host = shown_host();
    auto* card = new RoundedCard(host.get());
    card->show();
    EXPECT_FALSE(card->body->isVisible()) << "the body waits for the first redraw";
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->body->isVisible(); }, 5000));
    // The count is read only after the first draw, so the startup render is not counted.
    const int before = render_count();
    card->resize(200, 100);
    card->resize(210, 100);
    card->resize(220, 110);
    EXPECT_TRUE(card->drawing_pending());
    EXPECT_EQ(render_count(), before) << "nothing renders before the timer fires";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->drawing_pending(); }, 5000));
    EXPECT_EQ(render_count(), before + 1);
    EXPECT_EQ(card->drawn_size(), QSize(220, 110));
    // At the final size of 220x110, the first edge strip spans the full 220 width and is 10 high.
    EXPECT_EQ(card->edges()[0].size(), QSize(220, 10));
    EXPECT_FALSE(card->drawing_pending());
}

// The card ends the burst at the size it already drew. Whether or not a timer runs in between, the
// render count must not move.
TEST(RoundedCard, ABurstEndingAtTheDrawnSizeRendersNothing) {
    auto host = shown_host();
    auto* card = new RoundedCard(host.get());
    card->resize(220, 110);
    card->show();
    // Waits until the first draw at the card's own size is finished before counting.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return card->drawn_size() == QSize(220, 110) && !card->drawing_pending(); }, 5000));
    const int before = render_count();
    card->resize(300, 150);
    card->resize(220, 110);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->drawing_pending(); }, 5000));
    EXPECT_EQ(render_count(), before);
}

// A 1x0 request is raised to 2x2, both for the recorded drawn size and for the face image.
TEST(RoundedCard, TinyCardsRenderAtTwoPixels) {
    auto host = shown_host();
    auto* card = new RoundedCard(host.get());
    card->show();
    card->resize(1, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card->drawing_pending(); }, 5000));
    EXPECT_EQ(card->drawn_size(), QSize(2, 2));
    EXPECT_EQ(card->face().size(), QSize(2, 2));
}

// Each case pairs a radius with the expected body inset. The listed pairs match max(10, radius /
// 2) with integer division: 30 gives 15, 23 gives 11, and 16, 14 and 8 all give 10.
TEST(RoundedCard, BodyInsetFollowsTheRadius) {
    struct Case {
        int radius, pad;
    };
    for (const Case c : {Case{30, 15}, Case{16, 10}, Case{14, 10}, Case{8, 10}, Case{23, 11}}) {
        auto host = shown_host();
        auto* card = new RoundedCard(host.get(), c.radius);
        card->resize(200, 120);
        card->show();
        // placed() is also required, so the body geometry is read only after the card has
        // positioned it.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return card->placed() && !card->drawing_pending(); }, 5000));
        // For example, with radius 30 and pad 15 the body must be QRect(15, 15, 170, 90).
        EXPECT_EQ(card->body->geometry(), QRect(c.pad, c.pad, 200 - 2 * c.pad, 120 - 2 * c.pad))
            << "radius " << c.radius;
        // The body keeps its inset while the card changes size, before the next redraw.
        card->resize(260, 150);
        EXPECT_EQ(card->body->geometry(), QRect(c.pad, c.pad, 260 - 2 * c.pad, 150 - 2 * c.pad));
        // The corner outside the rounded panel is the window background, the middle the fill.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card->drawing_pending(); }, 5000));
        // (0, 0) lies outside the rounded corner, and (130, 75) is the centre of the 260x150 card.
        EXPECT_EQ(pixel(card->canvas, 0, 0), QColor(BG));
        EXPECT_EQ(pixel(card->canvas, 130, 75), QColor(PANEL));
    }
}

// The face on screen is the whole rendered face over the window background, whether the card
// keeps it whole or only its frame around a plain inside.
TEST(RoundedCard, ShowsTheWholeFace) {
    // frame_only is what face() being null must equal. It is true when the card keeps only a frame
    // around a plain inside rather than a whole rendered face.
    struct Case {
        int w, h, radius;
        QString fill;
        bool frame_only;
    };
    // Only 20x40 and 2x2 are expected to keep a whole face; every other case keeps only the frame.
    const Case cases[] = {
        {220, 110, 16, PANEL, true},      {967, 300, 16, PANEL, true}, {301, 77, 30, BG, true},
        {21, 21, 16, PANEL, true},        {20, 40, 16, PANEL, false},  {2, 2, 16, PANEL, false},
        {200, 120, 8, "#80ff0000", true},  // colours are read from their first six digits
    };
    for (const Case& c : cases) {
        auto host = shown_host();
        auto* card = new RoundedCard(host.get(), c.radius, c.fill);
        card->resize(c.w, c.h);
        card->show();
        // The face is drawn a few ms after the size, a row at a time: waited for, since a busy
        // machine takes longer than any fixed pause.
        QTest::qWait(40);
        // Polls for up to 300 rounds of 10 ms after the first 40 ms. The loop does not fail on its
        // own when time runs out; the comparisons below do.
        for (int i = 0; i < 300 && (!card->placed() || card->drawing_pending()); ++i)
            QTest::qWait(10);
        const QString name =
            QStringLiteral("%1x%2 r%3 %4").arg(c.w).arg(c.h).arg(c.radius).arg(c.fill);
        EXPECT_EQ(card->face().isNull(), c.frame_only) << name.toStdString();
        // The expected picture is built independently: BG everywhere, then rounded_rect_image with
        // the case's size, radius and fill, the LINE outline at 1.25 and BG behind.
        QImage expected(c.w, c.h, QImage::Format_ARGB32_Premultiplied);
        expected.fill(QColor(BG));
        {
            QPainter p(&expected);
            p.drawImage(0, 0,
                        rounded_rect_image(c.w, c.h, c.radius, c.fill.toStdString(),
                                           std::string_view(LINE), 1.25, std::string_view(BG)));
        }
        // Both images are in the same premultiplied format, because QImage equality also compares
        // formats.
        EXPECT_EQ(
            card->canvas->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
            expected)
            << name.toStdString();
    }
}

// The command runs on the left-button press itself. A later release over another widget neither
// cancels it nor repeats it, and a right-button press does nothing.
TEST(PillButton, FiresOnPressAndReleaseElsewhereDoesNotCancel) {
    auto host = shown_host();
    int calls = 0;
    auto* pill = new PillButton(
        host.get(), "Log in", [&] { ++calls; }, ACCENT_DEEP, ACCENT);
    auto* other = new QLabel("elsewhere", host.get());
    other->move(300, 300);
    pill->show();
    other->show();
    QTest::mousePress(pill, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(calls, 1);
    QTest::mouseRelease(other, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(calls, 1);
    QTest::mousePress(pill, Qt::RightButton, {}, QPoint(50, 20));
    EXPECT_EQ(calls, 1) << "only the primary button";
    // Without a command the press does nothing.
    auto* idle = new PillButton(host.get(), "x", {}, ACCENT_DEEP, ACCENT);
    // No expectation follows: the press only has to complete on a pill that holds an empty
    // command.
    QTest::mousePress(idle, Qt::LeftButton, {}, QPoint(5, 5));
}

TEST(PillButton, HoverRendersAgainAndStretchingKeepsTheFace) {
    auto host = shown_host(PANEL);
    // The trailing 104 and 44 set the face size, which stays 104x44 even after the widget is
    // stretched below.
    auto* pill = new PillButton(host.get(), "Go", {}, "#203050", "#406080", "#ffffff", 104, 44);
    // The background is taken from the PANEL host at construction, before anything is shown.
    EXPECT_EQ(pill->background(), QString(PANEL));
    pill->show();
    const int before = render_count();
    enter(pill);
    // Pixel (52, 4), near the top edge in the middle, shows the hover fill right after the enter
    // event.
    EXPECT_EQ(pill->face().toImage().pixelColor(52, 4), QColor("#406080"));
    leave(pill);
    enter(pill);
    // Enter, leave and enter give three renders, because each hover change draws the face again.
    EXPECT_EQ(render_count(), before + 3) << "the pill keeps no cache";
    pill->setFixedSize(300, 80);
    // The short wait lets the new fixed size be applied before grabbing.
    QTest::qWait(10);
    EXPECT_EQ(pill->face().size(), QSize(104, 44));
    EXPECT_EQ(pixel(pill, 52, 4), QColor("#406080")) << "face at the top-left corner";
    // (200, 60) lies outside the 104x44 face.
    EXPECT_EQ(pixel(pill, 200, 60), QColor(PANEL)) << "beyond the face: the background";
}

// Running and hovered give four states. Three rounds pass through all of them, yet there are only
// four renders in total: the idle face at construction and one for each other state the first time
// it is reached.
TEST(PlayStopButton, RendersEachOfItsFourFacesOnce) {
    auto host = shown_host();
    const int before = render_count();
    // The button is never shown; hover comes only from the sent enter and leave events.
    auto* button = new PlayStopButton(host.get(), {}, {});
    EXPECT_EQ(render_count(), before + 1) << "idle face when built";
    for (int round = 0; round < 3; ++round) {
        enter(button);
        button->set_running(true);
        leave(button);
        button->set_running(false);
        enter(button);
        leave(button);
        button->set_running(true);
        button->set_running(false);
    }
    EXPECT_EQ(render_count(), before + 4);
    EXPECT_EQ(button->faces().size(), 4u);
}

// A left press calls play while the button is stopped and stop while it is running; the button's
// state changes only through set_running.
TEST(PlayStopButton, PressCallsTheHandlerOfItsState) {
    auto host = shown_host();
    int plays = 0, stops = 0;
    auto* button = new PlayStopButton(
        host.get(), [&] { ++plays; }, [&] { ++stops; });
    button->show();
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(plays, 1);
    EXPECT_FALSE(button->running()) << "only the owner changes the state";
    button->set_running(true);
    QTest::mousePress(button, Qt::LeftButton, {}, QPoint(30, 30));
    EXPECT_EQ(plays, 1);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(button->running());
    // The button is running and no enter event was sent, so the face in use must be the very
    // pixmap cached under {true, false}.
    EXPECT_EQ(button->face().cacheKey(), button->faces().at({true, false}).cacheKey());
}

// A press on either the box or the label flips the variable. After two presses it is false again,
// the box holds the cached off face, and the enabled label uses FG.
TEST(RoundCheck, ClicksOnBoxOrLabelToggleTheVariable) {
    auto host = shown_host(PANEL);
    BoolVar var(false);
    auto* check = new RoundCheck(host.get(), "Use stamina", &var);
    check->show();
    QTest::mousePress(check->box, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(var.get());
    QTest::mousePress(check->lbl, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(var.get());
    EXPECT_EQ(check->box->pixmap.cacheKey(), check->faces().at(false).cacheKey());
    EXPECT_EQ(check->lbl->palette().color(QPalette::WindowText), QColor(FG));
}

// The count starts after construction. The first set(true) renders the on face, and every later
// write reuses a cached face.
TEST(RoundCheck, DisabledIgnoresClicksButFollowsEveryWrite) {
    auto host = shown_host(PANEL);
    BoolVar var(false);
    auto* check = new RoundCheck(host.get(), "Soon", &var, false);
    check->show();
    const int before = render_count();
    QTest::mousePress(check->box, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mousePress(check->lbl, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_FALSE(var.get());
    var.set(true);
    EXPECT_EQ(check->box->pixmap.cacheKey(), check->faces().at(true).cacheKey());
    var.set(false);
    var.set(true);
    var.set(true);
    EXPECT_EQ(render_count(), before + 1) << "the on face is rendered once, then reused";
    EXPECT_EQ(check->lbl->palette().color(QPalette::WindowText), QColor(MUTED));
    // A disabled box keeps the plain arrow cursor.
    EXPECT_EQ(check->box->cursor().shape(), Qt::ArrowCursor);
}

// live() is static and lists radios in construction order. The opening ASSERT stops a radio left
// over from an earlier test from skewing the lists.
TEST(RoundRadio, LiveListFollowsConstructionAndDestruction) {
    ASSERT_TRUE(RoundRadio::live().empty()) << "no radio outlives its test";
    auto host = shown_host(PANEL);
    StringVar a("1"), b("x");
    auto* r1 = new RoundRadio(host.get(), "One", &a, "1");
    auto* r2 = new RoundRadio(host.get(), "Two", &a, "2");
    auto* r3 = new RoundRadio(host.get(), "X", &b, "x");
    EXPECT_EQ(RoundRadio::live(), (std::vector<RoundRadio*>{r1, r2, r3}));
    delete r2;
    EXPECT_EQ(RoundRadio::live(), (std::vector<RoundRadio*>{r1, r3}));
    // r1's value already equals a's, so picking it leaves a at "1".
    QTest::mousePress(r1->lbl, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(a.get(), "1");
    // Destroying the host deletes r1 and r3 through parent ownership, which must empty the list.
    host.reset();
    EXPECT_TRUE(RoundRadio::live().empty());
}

TEST(RoundRadio, APickRepaintsTheRadiosOfEveryGroup) {
    ASSERT_TRUE(RoundRadio::live().empty()) << "no radio outlives its test";
    auto host = shown_host(PANEL);
    StringVar course("a"), safety("low");
    auto* a = new RoundRadio(host.get(), "A", &course, "a");
    auto* b = new RoundRadio(host.get(), "B", &course, "b");
    auto* low = new RoundRadio(host.get(), "Low", &safety, "low");
    auto* high = new RoundRadio(host.get(), "High", &safety, "high");
    host->show();
    // Compares pixmap cache keys, so it is true only when the box shows the exact cached face for
    // that state.
    auto shows = [](RoundRadio* r, bool on) {
        return r->box->pixmap.cacheKey() == r->faces().at(on).cacheKey();
    };
    // Set elsewhere, not by a pick: the radios do not watch their variable.
    safety.set("high");
    // low still shows on, although safety now holds "high".
    EXPECT_TRUE(shows(low, true));
    QTest::mousePress(b->box, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(course.get(), "b");
    EXPECT_TRUE(shows(a, false));
    EXPECT_TRUE(shows(b, true));
    EXPECT_TRUE(shows(low, false)) << "the other group is repainted too";
    EXPECT_TRUE(shows(high, true));
    // Both faces of every radio are cached now: further picks render nothing.
    const int before = render_count();
    QTest::mousePress(a->lbl, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::mousePress(b->lbl, Qt::LeftButton, {}, QPoint(2, 2));
    EXPECT_EQ(render_count(), before);
}
