#pragma once

#include "UI/Picture/PictureGLSurface.h"
#include "Video/VideoPicture.h"

#include <array>
#include <memory>

// Draws a YUV 4:2:0 picture aspect-fit on black with the GPU: the three planes are uploaded
// as textures and a small shader converts them to RGB while the texture units scale, so
// the GUI thread does no per-pixel work. GUI thread.
class VideoGLSurface : public PictureGLSurface {
public:
    explicit VideoGLSurface(QWidget* parent = nullptr);
    ~VideoGLSurface() override;

    void setPicture(std::shared_ptr<const VideoPicture> picture);

protected:
    void initializeGL() override;
    void paintGL() override;
    void createTextures() override;
    void releaseTextures() override;

private:
    void uploadPlanes(const VideoPicture& picture);

    std::shared_ptr<const VideoPicture> picture_;
    bool uploaded_ = true; // picture_ is already in the textures
    std::array<GLuint, 3> textures_ {};
    std::array<QSize, 3> textureSizes_ {};
    GLenum textureFormat_ = 0;
    GLint textureInternalFormat_ = 0;
};
