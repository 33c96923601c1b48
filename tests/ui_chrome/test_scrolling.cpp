// RoundScrollbar's protocol and geometry, and ScrollPane's window-wide wheel handling.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>
#include <vector>

#include "ui_chrome/palette.h"
#include "ui_chrome/render.h"
#include "ui_chrome/scroll_pane.h"
#include "ui_chrome/scrollbar.h"
#include "ui_chrome/widget_base.h"

using namespace ui_chrome;

namespace {

// Sends a wheel event to `w` as the toolkit would deliver it; true when it was consumed.
bool wheel(QWidget* w, int delta, QPoint at = QPoint(3, 3)) {
    // Only the angle delta is set, vertically, with an empty pixel delta, and the point is also
    // mapped to global coordinates as a delivered event would carry it.
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent delivers synchronously, so the accepted flag read next is the one the receiver
    // left.
    QApplication::sendEvent(w, &e);
    return e.isAccepted();
}

// Collects every ScrollRequest a scrollbar emits; the lambda from command() holds this, so each
// test declares the Recorder before the bar that uses it and the bar is destroyed first.
struct Recorder {
    std::vector<ScrollRequest> requests;
    std::function<void(const ScrollRequest&)> command() {
        return [this](const ScrollRequest& r) { requests.push_back(r); };
    }
};

// Width 12 covers the x of 6 the tests press at; showing the bar gives it its height, so thumb()
// measures against h. A null Recorder gives a bar with no command.
std::unique_ptr<RoundScrollbar> bar_of_height(int h, Recorder* rec) {
    auto bar = std::make_unique<RoundScrollbar>(nullptr, rec ? rec->command() : nullptr);
    bar->resize(12, h);
    bar->show();
    return bar;
}

}  // namespace

TEST(RoundScrollbar, SetClampsAndThumbKeepsItsMinimumLength) {
    struct Case {
        int h;
        double lo, hi;
        double want_lo, want_hi, y1, y2;
    };
    // The track runs from 5 to h - 5, so a fraction maps to 5 + f * (h - 10): for h 200, hi 0.5 is
    // 5 + 95 = 100. A thumb shorter than 28 pixels is lengthened, or pushed up when it would pass
    // h - 5; for h 100, 27.5 + 28 = 55.5. At h 20 the track is only 10 pixels, so the thumb is
    // held to 5 .. 15.
    const Case cases[] = {
        {200, 0.0, 0.5, 0.0, 0.5, 5, 100},
        {200, 0.7, 0.2, 0.7, 0.7, 5 + 0.7 * 190, 5 + 0.7 * 190 + 28},  // hi raised to lo
        {200, 1.5, -3, 1.0, 1.0, 195 - 28, 195},                       // pushed up to end at h - 5
        {100, 0.25, 0.5, 0.25, 0.5, 27.5, 55.5},                       // lengthened to 28
        {100, 0.0, 1.0, 0.0, 1.0, 5, 95},
        {20, 0.0, 0.1, 0.0, 0.1, 5, 15},  // shorter than 28 fits
    };
    for (const Case& c : cases) {
        auto bar = bar_of_height(c.h, nullptr);
        bar->set(c.lo, c.hi);
        EXPECT_DOUBLE_EQ(bar->lo(), c.want_lo) << c.h << " " << c.lo << " " << c.hi;
        EXPECT_DOUBLE_EQ(bar->hi(), c.want_hi);
        const auto [y1, y2] = bar->thumb();
        EXPECT_NEAR(y1, c.y1, 1e-9) << c.h << " " << c.lo << " " << c.hi;
        EXPECT_NEAR(y2, c.y2, 1e-9);
    }
}

TEST(RoundScrollbar, TextValuesThatDoNotConvertEndTheCallWithoutRepaint) {
    auto bar = bar_of_height(200, nullptr);
    EXPECT_TRUE(bar->set(QString("0.3"), QString(" 0.6 ")));
    EXPECT_DOUBLE_EQ(bar->lo(), 0.3);
    EXPECT_DOUBLE_EQ(bar->hi(), 0.6);
    const int before = render_count();
    // A value that does not convert returns false and leaves both ends as they were.
    EXPECT_FALSE(bar->set(QString("x"), QString("0.9")));
    EXPECT_DOUBLE_EQ(bar->lo(), 0.3);
    EXPECT_DOUBLE_EQ(bar->hi(), 0.6);
    // lo is converted and stored before hi is tried, so a bad hi still leaves the new lo.
    EXPECT_FALSE(bar->set(QString("0.4"), QString("bad")));
    EXPECT_DOUBLE_EQ(bar->lo(), 0.4) << "the new lo is kept";
    EXPECT_DOUBLE_EQ(bar->hi(), 0.6);
    // Neither failed call added a repaint.
    EXPECT_EQ(render_count(), before);
    bar->set(0.1, 0.2);
    EXPECT_EQ(render_count(), before + 1) << "every good set repaints";
}

TEST(RoundScrollbar, TroughPressCentresTheThumbAndDragsFromThere) {
    Recorder rec;
    auto bar = bar_of_height(200, &rec);
    // 0.25 of the 190-pixel track is 47.5 pixels.
    bar->set(0.0, 0.25);  // thumb 5 .. 52.5, longer than the minimum
    // The enter event marks the bar hovered, so the later Leave checks have a state to keep or
    // clear.
    QEnterEvent enter(QPointF(6, 150), QPointF(6, 150), bar->mapToGlobal(QPointF(6, 150)));
    QApplication::sendEvent(bar.get(), &enter);
    // A press at 150 is below the thumb, in the trough, so the bar sends a MoveTo request instead
    // of moving itself.
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(6, 150));
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].kind, ScrollRequest::MoveTo);
    const double f = rec.requests[0].fraction;
    // Centring a 47.5-pixel thumb on 150 puts its top at 126.25, so f is (126.25 - 5) / 190.
    bar->set(f, f + 0.25);  // the target reports back
    const auto [y1, y2] = bar->thumb();
    EXPECT_NEAR((y1 + y2) / 2, 150.0, 1e-9) << "thumb centre under the pointer";
    EXPECT_TRUE(bar->drag_offset().has_value());
    QTest::mouseMove(bar.get(), QPoint(6, 170));  // the button is still held
    ASSERT_EQ(rec.requests.size(), 2u);
    // Dragging scales 20 pixels over the 142.5 pixels the thumb can travel (190 - 47.5) to the
    // 0.75 of free range (1 - 0.25); here that equals 20 / 190.
    EXPECT_NEAR(rec.requests[1].fraction, f + 20.0 / 142.5 * 0.75, 1e-9);
    // Leaving during the drag keeps the active look; the release ends the drag.
    QEvent leave(QEvent::Leave);
    // A Leave while the button is held keeps hovered true; after the release the same event clears
    // it.
    QApplication::sendEvent(bar.get(), &leave);
    EXPECT_TRUE(bar->hovered());
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, QPoint(6, 170));
    EXPECT_FALSE(bar->drag_offset().has_value());
    QApplication::sendEvent(bar.get(), &leave);
    EXPECT_FALSE(bar->hovered());
}

TEST(RoundScrollbar, ThumbPressScrollsNothingAndDragsStayInRange) {
    struct Case {
        double lo, hi, max_fraction;
    };
    // The first case tops out at 1 - 0.25; in the second, a zero span has a 28-pixel thumb and its
    // limit is 0.98.
    for (const Case c : {Case{0.0, 0.25, 0.75}, Case{0.5, 0.5, 0.98}}) {
        Recorder rec;
        auto bar = bar_of_height(200, &rec);
        bar->set(c.lo, c.hi);
        const auto [y1, y2] = bar->thumb();
        // Truncated to whole pixels, so drag_offset is checked against the integer press point,
        // not the exact centre.
        const int on_thumb = static_cast<int>((y1 + y2) / 2);
        QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(6, on_thumb));
        EXPECT_TRUE(rec.requests.empty());
        EXPECT_DOUBLE_EQ(*bar->drag_offset(), on_thumb - y1);
        // Far above and far below the bar: the sent fractions are clamped to 0 and to the case's
        // maximum.
        for (int y : {-500, 5000}) QTest::mouseMove(bar.get(), QPoint(6, y));
        ASSERT_EQ(rec.requests.size(), 2u);
        EXPECT_DOUBLE_EQ(rec.requests[0].fraction, 0.0);
        EXPECT_NEAR(rec.requests[1].fraction, c.max_fraction, 1e-12);
        // The bar does not apply its own requests.
        EXPECT_DOUBLE_EQ(bar->lo(), c.lo) << "only the target's report moves the thumb";
    }
}

TEST(RoundScrollbar, WheelSendsWholeNotchesAndIsAlwaysConsumed) {
    struct Case {
        int delta, units;  // 0: nothing sent
    };
    Recorder rec;
    auto bar = bar_of_height(200, &rec);
    auto bare = bar_of_height(200, nullptr);
    // A notch of 120 is one unit with the sign reversed. Each event is converted on its own and
    // truncated, so 60 and -119 send nothing, and the 60 from an earlier case is not carried into
    // -360, which gives exactly 3.
    for (const Case c :
         {Case{120, -1}, Case{-120, 1}, Case{60, 0}, Case{240, -2}, Case{-360, 3}, Case{-119, 0}}) {
        rec.requests.clear();
        EXPECT_TRUE(wheel(bar.get(), c.delta)) << c.delta;
        // A bar with a null command still accepts the event, so Qt does not pass it on to a
        // parent.
        EXPECT_TRUE(wheel(bare.get(), c.delta)) << "consumed without a command too";
        if (c.units == 0) {
            EXPECT_TRUE(rec.requests.empty()) << c.delta;
        } else {
            ASSERT_EQ(rec.requests.size(), 1u) << c.delta;
            EXPECT_EQ(rec.requests[0].kind, ScrollRequest::Scroll);
            EXPECT_EQ(rec.requests[0].units, c.units);
        }
    }
}

TEST(RoundScrollbar, CoupledTextAreaScrollsByLinesAndReportsBack) {
    QWidget host;
    host.resize(400, 300);
    // Both widgets are children of host, which deletes them.
    auto* text = new QPlainTextEdit(&host);
    text->setGeometry(0, 0, 380, 200);
    auto* bar = new RoundScrollbar(&host, {});
    bar->setGeometry(380, 0, 12, 200);
    QStringList lines;
    for (int i = 0; i < 300; ++i) lines << QString("line %1").arg(i);
    text->setPlainText(lines.join('\n'));
    // After coupling, the bar's lo and hi follow the text area's scroll position.
    couple_text_area(text, bar);
    host.show();
    // Lets layout happen and the first report reach the bar.
    QTest::qWait(10);
    EXPECT_DOUBLE_EQ(bar->lo(), 0.0);
    // Only part of the 300 lines fits in 200 pixels, so hi starts well below 1.
    EXPECT_LT(bar->hi(), 0.2);
    // -240 is two notches, sent as 2 units, which the text area takes as 2 lines.
    wheel(bar, -240);
    EXPECT_EQ(text->verticalScrollBar()->value(), 2);
    const auto [lo, hi] = text_area_fractions(text);
    EXPECT_DOUBLE_EQ(bar->lo(), lo);
    EXPECT_DOUBLE_EQ(bar->hi(), hi);
    EXPECT_GT(lo, 0.0);
    // A trough press far down moves the text there.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(6, 190));
    EXPECT_GT(bar->lo(), 0.8);
}

TEST(ScrollPane, WheelPixelAndLineConversions) {
    struct Pixels {
        int delta, pixels;
    };
    // A notch of 120 is 64 pixels with the sign reversed; parts scale, so -45 gives 24, and a
    // delta of 1 still gives one pixel.
    for (const Pixels c : {Pixels{0, 0}, Pixels{120, -64}, Pixels{-120, 64}, Pixels{-240, 128},
                           Pixels{1, -1}, Pixels{-1, 1}, Pixels{60, -32}, Pixels{-45, 24}}) {
        EXPECT_EQ(ScrollPane::wheel_pixels(c.delta), c.pixels) << c.delta;
    }
    struct Lines {
        int pixels, lines;
    };
    // The sign is kept and any nonzero amount is at least one line: 64 pixels are 3 lines, 70 are
    // 4.
    for (const Lines c : {Lines{64, 3}, Lines{50, 2}, Lines{30, 2}, Lines{10, 1}, Lines{-10, -1},
                          Lines{-64, -3}, Lines{70, 4}, Lines{1, 1}}) {
        EXPECT_EQ(ScrollPane::text_lines(c.pixels), c.lines) << c.pixels;
    }
}

namespace {

// A window with a pane of tall content, a text area and a label outside the pane.
struct PaneWindow {
    QWidget window;
    ScrollPane* pane;
    QWidget* filler;
    QPlainTextEdit* text;
    QLabel* outside;

    // content is the filler's fixed height, and since the body's layout has no margins it becomes
    // the pane's content height.
    explicit PaneWindow(int content = 1000) {
        set_background(&window, BG);
        window.resize(500, 500);
        auto* column = new QVBoxLayout(&window);
        pane = new ScrollPane(&window);
        // A 200-pixel pane over 1000 pixels of content leaves 800 pixels to scroll.
        pane->setFixedHeight(200);
        auto* inner = new QVBoxLayout(pane->body);
        inner->setContentsMargins(0, 0, 0, 0);
        filler = new QWidget(pane->body);
        filler->setFixedHeight(content);
        inner->addWidget(filler);
        text = new QPlainTextEdit(&window);
        text->setFixedHeight(120);
        QStringList lines;
        for (int i = 0; i < 200; ++i) lines << QString::number(i);
        text->setPlainText(lines.join('\n'));
        outside = new QLabel("outside", &window);
        column->addWidget(pane);
        column->addWidget(text);
        column->addWidget(outside);
        window.show();
        // Activated and waited for because the pane ignores wheels while its window is not the
        // active one.
        QApplication::setActiveWindow(&window);
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // Lets layouts settle before tests read offsets.
        QTest::qWait(20);
    }
};

}  // namespace

TEST(ScrollPane, WheelAnywhereInTheFocusedWindowScrollsThePane) {
    PaneWindow w;
    ASSERT_TRUE(w.pane->wheel_bound());
    EXPECT_EQ(w.pane->content_height(), 1000);
    EXPECT_EQ(w.pane->body->width(), w.pane->canvas->width());
    // moveto takes a fraction of the content height: 0.3 of 1000 is 300.
    w.pane->moveto(0.3);
    EXPECT_EQ(w.pane->offset(), 300);
    // A wheel over a label outside the pane still scrolls it: 120 is 64 pixels up, 300 - 64 = 236.
    EXPECT_TRUE(wheel(w.outside, 120));
    EXPECT_EQ(w.pane->offset(), 236);
    // 236 + 128 = 364; the delta of 1 then gives 363.
    EXPECT_TRUE(wheel(w.filler, -240));
    EXPECT_EQ(w.pane->offset(), 364);
    EXPECT_TRUE(wheel(w.outside, 1));
    EXPECT_EQ(w.pane->offset(), 363);
    // The body sits inside the canvas shifted up by the offset.
    EXPECT_EQ(w.pane->body->y(), -363);
    // lo is 363 / 1000 and hi adds the 200-pixel view: 563 / 1000.
    EXPECT_DOUBLE_EQ(w.pane->scroll->lo(), 0.363);
    EXPECT_DOUBLE_EQ(w.pane->scroll->hi(), 0.563);
    // Over the pane's own scrollbar a notch is one unit of the canvas: one pixel.
    EXPECT_TRUE(wheel(w.pane->scroll, -120));
    EXPECT_EQ(w.pane->offset(), 364);
    // The view stays inside the content.
    wheel(w.outside, -120 * 100);
    // The offset stops at content minus view, 1000 - 200.
    EXPECT_EQ(w.pane->offset(), 800);
}

TEST(ScrollPane, OverATextAreaTheTextScrollsByLines) {
    PaneWindow w;
    const int offset = w.pane->offset();
    QScrollBar* vbar = w.text->verticalScrollBar();
    // Over the viewport the wheel goes to the text, not the pane.
    EXPECT_TRUE(wheel(w.text->viewport(), -120));
    EXPECT_EQ(vbar->value(), 3) << "64 pixels are 3 lines";
    EXPECT_TRUE(wheel(w.text->viewport(), 120));
    EXPECT_EQ(vbar->value(), 0);
    EXPECT_EQ(w.pane->offset(), offset);
}

TEST(ScrollPane, NothingWhileUnfocusedOrOverAPopup) {
    PaneWindow w;
    w.pane->moveto(0.5);
    // A tool window that takes no focus, standing for a popup over the window.
    QWidget popup(&w.window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    popup.setAttribute(Qt::WA_ShowWithoutActivating);
    auto* row = new QLabel("row", &popup);
    popup.resize(100, 40);
    popup.show();
    EXPECT_FALSE(wheel(row, -120));
    EXPECT_EQ(w.pane->offset(), 500);

    QWidget other;
    other.resize(100, 100);
    other.show();
    // Once another window is active, wheels over the pane's window are not consumed.
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_FALSE(wheel(w.outside, -120));
    EXPECT_EQ(w.pane->offset(), 500);
}

TEST(ScrollPane, KeepsTheTopFractionAcrossSizeChanges) {
    PaneWindow w;
    w.pane->moveto(0.5);
    EXPECT_EQ(w.pane->offset(), 500);
    // Doubling the content keeps the top at 0.5, so the offset doubles to 1000.
    w.filler->setFixedHeight(2000);
    QTest::qWait(20);
    EXPECT_EQ(w.pane->content_height(), 2000);
    EXPECT_DOUBLE_EQ(w.pane->top_fraction(), 0.5);
    EXPECT_EQ(w.pane->offset(), 1000);
    // A taller view keeps the top fraction; only hi moves, to (1000 + view height) / 2000.
    w.pane->setFixedHeight(300);
    QTest::qWait(20);
    EXPECT_DOUBLE_EQ(w.pane->top_fraction(), 0.5);
    EXPECT_DOUBLE_EQ(w.pane->scroll->hi(), (1000.0 + w.pane->canvas->height()) / 2000.0);
    // Content shorter than the view shows from the top.
    w.filler->setFixedHeight(100);
    QTest::qWait(20);
    EXPECT_EQ(w.pane->offset(), 0);
    EXPECT_DOUBLE_EQ(w.pane->scroll->lo(), 0.0);
    EXPECT_DOUBLE_EQ(w.pane->scroll->hi(), 1.0);
}

TEST(ScrollPane, DestroyingAPaneDetachesTheWindowsWheelHandling) {
    PaneWindow w;
    // A second pane in the same window binds the window's wheel handling too.
    auto* second = new ScrollPane(&w.window);
    QTest::qWait(10);
    ASSERT_TRUE(second->wheel_bound());
    w.pane->moveto(0.5);
    // Deleting either pane unbinds it for both, so the remaining pane no longer reacts.
    delete second;
    EXPECT_FALSE(w.pane->wheel_bound()) << "the window's wheel handling goes with either pane";
    EXPECT_FALSE(wheel(w.outside, -120));
    EXPECT_EQ(w.pane->offset(), 500);
}

// The keyboard's focus is never out of sight: a control focused below the fold (by Tab) or
// above the view brings the pane to it.
TEST(ScrollPane, FocusBringsTheControlIntoView) {
    PaneWindow w;
    // The body's layout is the QVBoxLayout PaneWindow made, so the cast holds.
    auto* inner = static_cast<QVBoxLayout*>(w.pane->body->layout());
    auto* top = new QLineEdit(w.pane->body);
    auto* below = new QLineEdit(w.pane->body);
    // top goes above the 1000-pixel filler and below after it, out of the 200-pixel view.
    inner->insertWidget(0, top);
    inner->addWidget(below);
    QTest::qWait(20);
    ASSERT_GT(w.pane->content_height(), 1000);
    ASSERT_EQ(w.pane->offset(), 0);
    // True when the control lies wholly inside the canvas, measured in canvas coordinates.
    const auto in_view = [&](QWidget* c) {
        const int y = c->mapTo(w.pane->canvas, QPoint(0, 0)).y();
        return y >= 0 && y + c->height() <= w.pane->canvas->height();
    };
    top->setFocus(Qt::TabFocusReason);
    ASSERT_FALSE(in_view(below));
    // Tab from top moves focus to below, which must scroll the pane to it.
    QTest::keyClick(&w.window, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), below);
    EXPECT_TRUE(in_view(below)) << w.pane->offset();
    // Focus back on top brings the pane back to offset 0.
    top->setFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(in_view(top)) << w.pane->offset();
    EXPECT_EQ(w.pane->offset(), 0);
}
