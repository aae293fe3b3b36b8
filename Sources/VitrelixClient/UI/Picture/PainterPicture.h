#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>

#include <cstdint>
#include <functional>

class PictureScaler;
class QPainter;
class QWidget;

// The picture of a view that the CPU draws (no OpenGL, or only a software rasterizer):
// made at the size shown, aspect-fit, on a scaler thread, so that the GUI thread only draws
// it as it is. A picture whose size is already the size shown is drawn without a copy.
// Until a new picture is ready the previous one stays. GUI thread.
class PainterPicture : public QObject {
public:
    // Makes the picture at a size, on the scaler thread.
    using Maker = std::function<QImage(QSize size)>;

    explicit PainterPicture(QWidget* view);
    ~PainterPicture() override;

    // A new picture of `sourceSize`; `asItIs`, when not null, is the picture itself at that
    // size. `tag` names the picture to whoever asks which one was painted last.
    void setPicture(QSize sourceSize, Maker make, const QImage& asItIs = {}, std::uint64_t tag = 0);
    void clear();
    // The view changed its size: the picture is made again for it.
    void viewResized();
    // Black, and the picture centred.
    void paint(QPainter& painter);

    // New pictures that reached the screen, and the tag of the one painted last.
    std::int64_t picturesPainted() const { return picturesPainted_; }
    std::uint64_t paintedTag() const { return paintedTag_; }

private:
    QSize shownSize() const; // in device pixels
    void make();

    QPointer<QWidget> view_;
    PictureScaler* scaler_;
    QSize sourceSize_;
    Maker maker_;
    QImage asItIs_;
    std::uint64_t tag_ = 0;
    std::uint64_t number_ = 0; // of the newest picture
    QImage shown_; // device pixels
    std::uint64_t shownNumber_ = 0;
    std::uint64_t shownTag_ = 0;
    std::uint64_t paintedTag_ = 0;
    std::uint64_t paintedNumber_ = 0;
    std::int64_t picturesPainted_ = 0;
};
