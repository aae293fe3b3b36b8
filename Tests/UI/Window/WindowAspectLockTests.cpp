/*
 * Checks WindowAspectLock and WindowResizeEdges in two ways. The pure arithmetic (clampAspect,
 * resizedFrame and edgesAt) is checked against tables of cases. The timed behaviour is checked on
 * a real window shown on the test display. The timed tests let the event loop run through
 * QTest::qWait and qWaitFor, so the lock's delayed correction and its tracking of live resizes can
 * happen between the steps.
 */
#include "UI/Window/WindowAspectLock.h"
#include "UI/Window/WindowResizeEdges.h"

#include <QScreen>
#include <QTest>
#include <QWidget>

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using namespace std::chrono_literals;

// Width over height of a 1170 × 2532 screen, about 0.462; kLandscape is its reciprocal, about
// 2.164.
constexpr double kPortrait = 1170.0 / 2532.0;
constexpr double kLandscape = 2532.0 / 1170.0;

TEST(WindowAspectLockTest, RequestedAspectIsLimitedOrReplaced)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, NaN and infinite requests all fall back to 6/13, which kDefaultAspect holds.
    // Finite requests are held within [0.2, 5.0]: 10 becomes 5.0 and 0.1 becomes 0.2.
    const std::pair<double, double> cases[] = {
        { 0, 6.0 / 13.0 },
        { -1, 6.0 / 13.0 },
        { nan, 6.0 / 13.0 },
        { inf, 6.0 / 13.0 },
        { -inf, 6.0 / 13.0 },
        { 10, 5.0 },
        { 0.1, 0.2 },
        { kPortrait, kPortrait },
        { 5.0, 5.0 },
    };
    for (const auto& [requested, enforced] : cases) {
        // The values are compared exactly, not within a margin, and streaming `requested` names
        // the failing case.
        EXPECT_EQ(WindowAspectLock::clampAspect(requested), enforced) << requested;
    }
    // This literal is the double nearest to 6/13.
    EXPECT_EQ(WindowAspectLock::kDefaultAspect, 0.46153846153846156);
}

TEST(WindowAspectLockTest, WindowArithmetic)
{
    // frame is the outer window rect and content the size inside it. area is the optional screen
    // region, and an empty expected means resizedFrame declines to resize.
    struct Case {
        const char* what;
        QRectF frame;
        QSizeF content;
        double aspect;
        std::optional<QRectF> area;
        std::optional<QRectF> expected;
    };
    // The descriptions scale into 1400 × 815, which is 40 narrower and 60 lower than this area.
    const QRectF screen(0, 0, 1440, 875);
    const Case cases[] = {
        { "portrait phone turns landscape: the width stays, the top edge too", QRectF(100, 50, 370, 800),
            QSizeF(370, 800), kLandscape, screen, QRectF(100, 50, 370, 370 / kLandscape) },
        { "a narrow window would get a height below 80: unchanged", QRectF(100, 50, 120, 800),
            QSizeF(120, 800), kLandscape, screen, std::nullopt },
        { "too tall for the screen: both scaled into 1400 × 815", QRectF(10, 20, 800, 600), QSizeF(800, 600),
            kPortrait, screen, QRectF(10, 20, 800 * 815 / (800 / kPortrait), 815) },
        { "window narrower than 80", QRectF(0, 0, 79, 300), QSizeF(79, 300), 0.5, screen, std::nullopt },
        { "degenerate content", QRectF(0, 0, 1, 300), QSizeF(1, 300), 0.5, screen, std::nullopt },
        { "at least 150 each way, keeping the aspect", QRectF(0, 0, 100, 100), QSizeF(100, 100), 1.0, screen,
            QRectF(0, 0, 150, 150) },
        { "a wide aspect: the height is raised to 150 and the width follows", QRectF(0, 0, 400, 300),
            QSizeF(400, 300), 5.0, screen, QRectF(0, 0, 750, 150) },
        { "no screen: no limit", QRectF(0, 0, 800, 600), QSizeF(800, 600), kPortrait, std::nullopt,
            QRectF(0, 0, 800, 800 / kPortrait) },
        { "a frame around the content keeps its size", QRectF(100, 50, 380, 830), QSizeF(370, 800),
            kLandscape, screen, QRectF(100, 50, 380, 370 / kLandscape + 30) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto frame = WindowAspectLock::resizedFrame(c.frame, c.content, c.aspect, c.area);
        // This is an ASSERT so that a missing frame stops the case before `c.expected` is
        // dereferenced.
        ASSERT_EQ(frame.has_value(), c.expected.has_value());
        if (frame) {
            EXPECT_NEAR(frame->left(), c.expected->left(), 1e-9);
            EXPECT_NEAR(frame->top(), c.expected->top(), 1e-9);
            EXPECT_NEAR(frame->width(), c.expected->width(), 1e-9);
            EXPECT_NEAR(frame->height(), c.expected->height(), 1e-9);
        }
    }
    // The figures of the description: 370 × 170.97, and about 376.6 × 815.
    EXPECT_NEAR(WindowAspectLock::resizedFrame(QRectF(0, 0, 370, 800), QSizeF(370, 800), kLandscape, screen)
                    ->height(),
        170.97, 0.005);
    // At portrait aspect, 800 wide would need about 1731 high, so the height is capped at 815 and
    // the width becomes 815 × 0.462, about 376.6.
    const QRectF tall
        = *WindowAspectLock::resizedFrame(QRectF(0, 0, 800, 600), QSizeF(800, 600), kPortrait, screen);
    EXPECT_NEAR(tall.width(), 376.6, 0.05);
    EXPECT_NEAR(tall.height(), 815, 1e-9);
}

// A real window on the test display with the lock behind a view of it.
struct LockedWindow {
    // qWait(50) delivers the window's own geometry events before the lock is created.
    LockedWindow(QSize size = { 370, 800 })
    {
        window.setMinimumSize(120, 120);
        window.setGeometry(QRect(QPoint(200, 100), size));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(50);
        lock = new WindowAspectLock(host);
    }

    QWidget window;
    // host is a child of window, so Qt deletes it together with window.
    QWidget* host = new QWidget(&window);
    WindowAspectLock* lock = nullptr;
};

TEST(WindowAspectLockTest, ABurstOfAspectChangesEndsInOneResizeWithTheLast)
{
    LockedWindow w;
    const QPoint topLeft = w.window.geometry().topLeft();
    w.lock->setAspect(kPortrait); // within 0.03 of 370 × 800: nothing to do
    EXPECT_FALSE(w.lock->isCorrectionPending());

    w.lock->setAspect(1.0);
    QTest::qWait(100);
    w.lock->setAspect(1.5);
    QTest::qWait(100);
    // Each change comes within 100 ms of the one before, so the resize waits until the delay has
    // passed after the last change.
    w.lock->setAspect(kLandscape);
    EXPECT_EQ(w.window.size(), QSize(370, 800)); // nothing before 0.3 s have passed
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.lock->resizeCount() == 1; }, 2000));
    // 370 / 2.164 is about 170.97, which rounds to 171; only the height changes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.window.size() == QSize(370, 171); }, 2000));
    EXPECT_EQ(w.window.geometry().topLeft(), topLeft);
    // The extra half second shows that no second correction follows.
    QTest::qWait(500);
    EXPECT_EQ(w.lock->resizeCount(), 1);
    EXPECT_FALSE(w.lock->isInLiveResize()); // its own resize is not the user's
}

TEST(WindowAspectLockTest, AfterAResizeByHandTheHeightFollowsTheWidthAtOnce)
{
    LockedWindow w;
    w.lock->setAspect(kPortrait);
    // The user drags an edge: several sizes in a row, none of them the lock's.
    for (int width : { 390, 420, 450 }) {
        // Resizes that do not come from the lock count as a drag by hand and put the lock into
        // live resize.
        w.window.resize(width, 700);
        QTest::qWait(60);
    }
    EXPECT_TRUE(w.lock->isInLiveResize());
    w.lock->setAspect(kPortrait); // an update during the drag schedules nothing
    EXPECT_FALSE(w.lock->isCorrectionPending());
    EXPECT_EQ(w.lock->resizeCount(), 0);

    // Live resize ends once sizes stop arriving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.lock->isInLiveResize(); }, 3000));
    // 450 × 973.8 where the screen has room for it.
    const QRect area = w.window.screen()->availableGeometry();
    // 450 / kPortrait is about 973.8, which rounds to 974. If the available height less 60 is
    // smaller, both sides shrink in proportion, as in the screen case of resizedFrame.
    const QSize expected = area.height() - 60 >= 974
        ? QSize(450, 974)
        : QSizeF(450 * (area.height() - 60) / 973.8, area.height() - 60).toSize();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.window.size() == expected; }, 2000))
        << w.window.width() << "x" << w.window.height();
    EXPECT_EQ(w.lock->resizeCount(), 1);
}

TEST(WindowAspectLockTest, DestroyingTheLockCancelsItsCorrection)
{
    LockedWindow w;
    w.lock->setAspect(kLandscape);
    EXPECT_TRUE(w.lock->isCorrectionPending());
    delete w.lock;
    // The wait runs past the correction delay plus 200 ms of margin, so a surviving timer would
    // have fired by then.
    QTest::qWait(WindowAspectLock::kCorrectionDelay.count() + 200);
    EXPECT_EQ(w.window.size(), QSize(370, 800));
}

TEST(WindowResizeEdgesTest, EdgesAndCornersTakenByAPointer)
{
    const QSize size(370, 800);
    // The side band is 5 px wide: x 0–4 gives the left edge and 5 gives nothing. Corners reach
    // further along an edge, since (10, 1) and (368, 790) still give corners. Points outside the
    // size give no edges.
    const std::pair<QPoint, Qt::Edges> cases[] = {
        { { 185, 400 }, {} },
        { { 0, 400 }, Qt::LeftEdge },
        { { 4, 400 }, Qt::LeftEdge },
        { { 5, 400 }, {} },
        { { 369, 400 }, Qt::RightEdge },
        { { 185, 0 }, Qt::TopEdge },
        { { 185, 799 }, Qt::BottomEdge },
        { { 2, 2 }, Qt::LeftEdge | Qt::TopEdge },
        { { 10, 1 }, Qt::LeftEdge | Qt::TopEdge }, // along the top edge, near the corner
        { { 368, 790 }, Qt::RightEdge | Qt::BottomEdge },
        { { 1, 795 }, Qt::LeftEdge | Qt::BottomEdge },
        { { 366, 3 }, Qt::RightEdge | Qt::TopEdge },
        { { -1, 400 }, {} },
        { { 370, 400 }, {} },
    };
    for (const auto& [point, edges] : cases) {
        EXPECT_EQ(WindowResizeEdges::edgesAt(point, size), edges) << point.x() << "," << point.y();
    }
}

} // namespace
