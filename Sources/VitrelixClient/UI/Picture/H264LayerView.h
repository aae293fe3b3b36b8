#pragma once

#include "Video/VideoDisplayLayer.h"
#include "Video/VideoPicture.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>

class PainterPicture;
class VideoGLSurface;

// The view of the native route's video: shows the newest picture of a display layer it is
// given (the native route owns the layer; any number of views show the same one), aspect-fit
// on black, and keeps showing its last picture when the layer goes. Draws with OpenGL (GPU conversion and
// scaling); without a GPU (OpenGLSupport), paints with QPainter instead, converting at the size shown on a
// scaler thread (PainterPicture). GUI thread.
class H264LayerView : public QWidget {
public:
    explicit H264LayerView(QWidget* parent = nullptr);
    ~H264LayerView() override;

    // The layer whose pictures to show (null: none); its current picture shows at once.
    void setVideoLayer(VideoDisplayLayer* layer);
    VideoDisplayLayer* videoLayer() const { return videoLayer_; }

    // The picture on screen, or nothing before the first one.
    const std::shared_ptr<const VideoPicture>& currentPicture() const { return picture_; }
    std::int64_t picturesShown() const { return picturesShown_; }
    // Of those, the ones that reached the screen (a newer one can overtake one before its paint).
    std::int64_t picturesPainted() const;
    // Which picture the screen shows: its place among the pictures shown (1 for the first),
    // 0 before the first paint.
    std::int64_t paintedPictureNumber() const;
    bool usesOpenGL() const { return surface_ != nullptr; }

    // The view as drawn, black bars included.
    QImage renderedImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showNewestPicture();

    QPointer<VideoDisplayLayer> videoLayer_; // owned by the native route
    QMetaObject::Connection layerConnection_;
    std::int64_t layerPictureNumber_ = 0; // the layer's delivery count of the picture shown
    std::shared_ptr<const VideoPicture> picture_;
    VideoGLSurface* surface_ = nullptr; // child; absent without a GPU
    PainterPicture* painter_ = nullptr; // without a GPU
    std::int64_t picturesShown_ = 0;
    std::int64_t surfacePaintedNumber_ = 0; // the picture the surface drew last
};
