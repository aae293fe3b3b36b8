#include "Support/H264TestStream.h"
#include "UI/Picture/H264LayerView.h"
#include "Video/H264Renderer.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Mean absolute difference of two same-size images, over R, G and B.
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double total = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            total += std::abs(qRed(p[column]) - qRed(q[column]))
                + std::abs(qGreen(p[column]) - qGreen(q[column]))
                + std::abs(qBlue(p[column]) - qBlue(q[column]));
        }
    }
    return total / (3.0 * x.width() * x.height());
}

// Runs twice: once with OpenGL, once in a process where Qt can make no OpenGL context
// (QT_XCB_GL_INTEGRATION=none), which takes the painter fallback.
TEST(H264LayerViewTest, ShowsTheNewestPictureAspectFitOnBlack)
{
    H264LayerView view;
    view.resize(600, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.usesOpenGL(), qEnvironmentVariable("QT_XCB_GL_INTEGRATION") != QStringLiteral("none"));

    auto layer = std::make_shared<VideoDisplayLayer>();
    view.setVideoLayer(layer.get());
    H264Renderer renderer;
    renderer.attach(layer);
    const auto stream = H264TestStream::encode({ 390, 844 }, 3);
    for (const QByteArray& unit : stream.accessUnits()) {
        renderer.feed(unit);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.videoLayer()->picturesDecoded() == 3 && view.currentPicture(); }, 5000));
    QTest::qWait(100);

    const QImage shown = view.renderedImage();
    ASSERT_FALSE(shown.isNull());
    const qreal ratio = shown.width() / 600.0;
    // 390×844 in 600×400: a 184.8-wide picture in the middle, black on both sides.
    const QRect picture(
        QPoint(int(207.6 * ratio) + 2, 2), QSize(int(184.8 * ratio) - 4, int(400 * ratio) - 4));
    EXPECT_EQ(shown.pixelColor(int(10 * ratio), int(200 * ratio)), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(int(590 * ratio), int(200 * ratio)), QColor(Qt::black));
    const QImage expected = view.currentPicture()->toImage(picture.size());
    EXPECT_LT(meanDifference(shown.copy(picture), expected), 12.0);
}

} // namespace
