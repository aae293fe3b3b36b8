/*
 * Draws decoded YUV pictures with the GPU, with chroma planes at half size in both directions.
 * Each picture's three planes go into three one-byte textures, uploaded once per new picture in
 * paintGL(). The fragment stage subtracts offsets and multiplies by a matrix chosen for the
 * picture's range and colour space. initializeGL() picks the texture formats from the context
 * version before setUpGL() creates the textures.
 */
#include "UI/Picture/VideoGLSurface.h"

#include <QOpenGLContext>

#include <array>

namespace {

const char* const kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 coordinate;
uniform sampler2D planeY;
uniform sampler2D planeU;
uniform sampler2D planeV;
uniform mat3 yuvToRgb;
uniform vec3 yuvOffset;
void main() {
    vec3 yuv = vec3(texture2D(planeY, coordinate).r, texture2D(planeU, coordinate).r, texture2D(planeV, coordinate).r);
    gl_FragColor = vec4(clamp(yuvToRgb * (yuv - yuvOffset), 0.0, 1.0), 1.0);
}
)";

// Column-major conversion matrices (GLSL's order) and the offsets taken off Y, U, V first.
struct Conversion {
    std::array<GLfloat, 9> matrix;
    std::array<GLfloat, 3> offset;
};

Conversion conversionFor(const VideoPicture& picture)
{
    const bool full = picture.isFullRange();
    const bool bt709 = picture.colorSpace() == VideoPicture::ColorSpace::bt709;
    // Limited range stretches Y from 16…235 and U, V from 16…240.
    const GLfloat ys = full ? 1.0f : 255.0f / 219.0f;
    const GLfloat cs = full ? 1.0f : 255.0f / 224.0f;
    const GLfloat rv = (bt709 ? 1.5748f : 1.402f) * cs;
    const GLfloat gu = (bt709 ? -0.1873f : -0.344136f) * cs;
    const GLfloat gv = (bt709 ? -0.4681f : -0.714136f) * cs;
    const GLfloat bu = (bt709 ? 1.8556f : 1.772f) * cs;
    const GLfloat yOffset = full ? 0.0f : 16.0f / 255.0f;
    // Columns are Y, U, V: R = ys·Y + rv·V, G = ys·Y + gu·U + gv·V, B = ys·Y + bu·U. E.g.
    // limited-range Y 235 with neutral chroma gives (235 − 16)/255 · 255/219 = 1, white.
    return Conversion {
        { ys, ys, ys, 0.0f, gu, bu, rv, gv, 0.0f },
        { yOffset, 128.0f / 255.0f, 128.0f / 255.0f },
    };
}

} // namespace

VideoGLSurface::VideoGLSurface(QWidget* parent)
    : PictureGLSurface(parent)
{
}

VideoGLSurface::~VideoGLSurface()
{
    releaseBeforeDestruction();
}

void VideoGLSurface::setPicture(std::shared_ptr<const VideoPicture> picture)
{
    picture_ = std::move(picture);
    // Every call, even with the same picture, makes the next paint upload the planes again.
    uploaded_ = false;
    update();
}

void VideoGLSurface::initializeGL()
{
    initializeOpenGLFunctions();
    const QSurfaceFormat format = context()->format();
    // Contexts of version 3 or later take single-channel GL_R8/GL_RED textures; older ones use
    // GL_LUMINANCE, which also delivers the byte in the .r channel the shader reads.
    const bool singleChannel = format.majorVersion() >= 3;
#if defined(GL_R8) && defined(GL_RED)
    textureInternalFormat_ = singleChannel ? GL_R8 : GL_LUMINANCE;
    textureFormat_ = singleChannel ? GL_RED : GL_LUMINANCE;
#else
    Q_UNUSED(singleChannel);
    textureInternalFormat_ = GL_LUMINANCE;
    textureFormat_ = GL_LUMINANCE;
#endif
    setUpGL(kFragmentShader);
}

void VideoGLSurface::createTextures()
{
    for (GLuint& texture : textures_) {
        texture = newTexture();
    }
    textureSizes_ = {};
    uploaded_ = false;
}

void VideoGLSurface::releaseTextures()
{
    if (textures_[0] != 0) {
        glDeleteTextures(3, textures_.data());
        textures_ = {};
    }
}

void VideoGLSurface::uploadPlanes(const VideoPicture& picture)
{
    // Alignment 1 so that each row starts exactly stride(i) bytes after the previous one, whatever
    // the width.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        // Chroma planes are half size rounded up: a 1079×2399 picture has 540×1200 U and V planes.
        const QSize size = i == 0 ? QSize(picture.width(), picture.height())
                                  : QSize((picture.width() + 1) / 2, (picture.height() + 1) / 2);
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
        // The row length lets the upload skip the decoder's row padding without a copy.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, picture.stride(i));
        // Storage is reallocated only when a plane's size changes; same-sized pictures overwrite
        // it with glTexSubImage2D.
        if (textureSizes_[i] != size) {
            glTexImage2D(GL_TEXTURE_2D, 0, textureInternalFormat_, size.width(), size.height(), 0,
                textureFormat_, GL_UNSIGNED_BYTE, picture.plane(i));
            textureSizes_[i] = size;
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), textureFormat_,
                GL_UNSIGNED_BYTE, picture.plane(i));
        }
    }
    // Reset so that later uploads in this context are not read with this stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void VideoGLSurface::paintGL()
{
    if (!isReady() || !picture_ || picture_->width() <= 0 || picture_->height() <= 0) {
        clearToBlack();
        return;
    }
    // Repaints without a new picture, such as resizes, draw the textures already uploaded and do
    // not count as new pictures.
    if (!uploaded_) {
        uploadPlanes(*picture_);
        uploaded_ = true;
        notePicturePainted();
    }
    beginPicture(QSize(picture_->width(), picture_->height()));
    QOpenGLShaderProgram& shader = program();
    shader.bind();
    const Conversion conversion = conversionFor(*picture_);
    glUniformMatrix3fv(shader.uniformLocation("yuvToRgb"), 1, GL_FALSE, conversion.matrix.data());
    shader.setUniformValue("yuvOffset", conversion.offset[0], conversion.offset[1], conversion.offset[2]);
    const char* const samplers[] = { "planeY", "planeU", "planeV" };
    for (int i = 0; i < 3; ++i) {
        // Texture unit i holds plane i, and each sampler is given its unit number.
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
        shader.setUniformValue(samplers[i], i);
    }
    drawQuad();
    shader.release();
    glActiveTexture(GL_TEXTURE0);
}
