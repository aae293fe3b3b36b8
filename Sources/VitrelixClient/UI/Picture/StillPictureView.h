#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>

class ImageGLSurface;
class PainterPicture;

// The still picture of the VNC routes and the capture card, aspect-fit on black: drawn by
// the GPU (ImageGLSurface) so that a new full-size picture costs the GUI thread no scaling;
// without a GPU (OpenGLSupport), drawn with QPainter from a copy scaled smoothly on a scaler
// thread (PainterPicture). GUI thread.
class StillPictureView : public QWidget {
public:
    explicit StillPictureView(QWidget* parent = nullptr);

    // A null image shows black. The same picture again changes nothing.
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }

    bool usesOpenGL() const { return surface_ != nullptr; }
    // New pictures handed over, and new pictures that reached the screen.
    std::int64_t picturesReceived() const { return picturesReceived_; }
    std::int64_t picturesPainted() const;
    // The cacheKey() of the picture the screen shows, 0 before the first paint.
    qint64 paintedImageKey() const;

    // The view as drawn, black bars included.
    QImage renderedImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage image_;
    ImageGLSurface* surface_ = nullptr; // child; absent without a GPU
    PainterPicture* painter_ = nullptr; // without a GPU
    std::int64_t picturesReceived_ = 0;
    qint64 surfacePaintedKey_ = 0; // the picture the surface drew last
};
