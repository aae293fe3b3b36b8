#pragma once

#include "UI/Picture/PictureGLSurface.h"

#include <QImage>

#include <cstdint>

// Draws a still picture aspect-fit on black with the GPU: the picture is one texture,
// uploaded only when a new picture arrives, and the GPU scales it, averaging four bilinear
// samples over each screen pixel so that a phone screen shown at a third of its size stays
// smooth. Takes the VNC pictures (R, G, B, X bytes) and the capture card's (B, G, R, A) as
// they are, without a conversion. GUI thread.
class ImageGLSurface : public PictureGLSurface {
public:
    explicit ImageGLSurface(QWidget* parent = nullptr);
    ~ImageGLSurface() override;

    // Shows `image` (a null one: black). The same picture again changes nothing.
    void setImage(const QImage& image);

protected:
    void initializeGL() override;
    void paintGL() override;
    void createTextures() override;
    void releaseTextures() override;

private:
    void upload();

    QImage image_;
    bool swapRedBlue_ = false; // B, G, R, A bytes
    bool uploaded_ = true; // image_ is already in the texture
    GLuint texture_ = 0;
    QSize textureSize_;
};
