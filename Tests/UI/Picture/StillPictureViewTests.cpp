#include "UI/Picture/StillPictureView.h"

#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A phone-like picture: four coloured quarters and a white diagonal.
QImage testPicture(QImage::Format format)
{
    QImage image(390, 844, QImage::Format_RGBX8888);
    QPainter painter(&image);
    painter.fillRect(0, 0, 195, 422, QColor(220, 30, 40));
    painter.fillRect(195, 0, 195, 422, QColor(30, 200, 60));
    painter.fillRect(0, 422, 195, 422, QColor(40, 60, 210));
    painter.fillRect(195, 422, 195, 422, QColor(240, 200, 30));
    painter.setPen(QPen(Qt::white, 12));
    painter.drawLine(0, 0, 390, 844);
    painter.end();
    return image.convertToFormat(format);
}

double meanDifference(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32).scaled(x.size());
    double total = 0;
    for (int row = 0; row < x.height(); ++row) {
        for (int column = 0; column < x.width(); ++column) {
            const QRgb p = x.pixel(column, row);
            const QRgb q = y.pixel(column, row);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return total / (3.0 * x.width() * x.height());
}

// Runs twice: with OpenGL, and in a process that can make no OpenGL context (the painter).
TEST(StillPictureViewTest, VncAndCaptureCardPicturesShowScaledWithTheirColours)
{
    StillPictureView view;
    view.resize(195, 422); // half the size: four picture pixels a screen pixel
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.usesOpenGL(), qEnvironmentVariable("QT_XCB_GL_INTEGRATION") != QStringLiteral("none"));

    // 0xXXRRGGBB words from VNC, B, G, R, A bytes from the capture card, and R, G, B, X bytes.
    for (const QImage::Format format :
        { QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBX8888 }) {
        SCOPED_TRACE(int(format));
        const QImage picture = testPicture(format);
        view.setImage(picture);
        const std::int64_t painted = view.picturesPainted();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.picturesPainted() > painted; }, 2000));
        QTest::qWait(100);
        const QImage shown = view.renderedImage();
        ASSERT_FALSE(shown.isNull());
        EXPECT_LT(meanDifference(shown, picture), 8.0);
        const QImage small = shown.scaled(4, 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        EXPECT_GT(qRed(small.pixel(0, 0)), 150); // red stays red, whatever the byte order
        EXPECT_LT(qBlue(small.pixel(0, 0)), 120);
        EXPECT_GT(qBlue(small.pixel(0, 3)), 150);
    }
}

TEST(StillPictureViewTest, OnlyANewPictureIsDrawnAgain)
{
    StillPictureView view;
    view.resize(195, 422);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const QImage picture = testPicture(QImage::Format_RGBX8888);
    view.setImage(picture);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.picturesPainted() == 1; }, 2000));
    view.setImage(picture); // the same picture: nothing to do
    view.update();
    QTest::qWait(200);
    EXPECT_EQ(view.picturesReceived(), 1);
    EXPECT_EQ(view.picturesPainted(), 1);
    view.setImage(testPicture(QImage::Format_RGBX8888)); // another one
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.picturesPainted() == 2; }, 2000));
    EXPECT_EQ(view.picturesReceived(), 2);
}

} // namespace
