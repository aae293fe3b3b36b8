#include "UI/Picture/ImageGLSurface.h"

#include <QSysInfo>

namespace {

// Four bilinear samples a quarter of a screen pixel from its centre: a box filter over the
// texels under the pixel when the picture is shown smaller than it is.
const char* const kFragmentShader = R"(
#ifdef GL_ES
precision mediump float;
#endif
varying vec2 coordinate;
uniform sampler2D picture;
uniform vec2 quarterPixel;
uniform bool swapRedBlue;
void main() {
    vec3 sum = texture2D(picture, coordinate + vec2(-quarterPixel.x, -quarterPixel.y)).rgb
        + texture2D(picture, coordinate + vec2(quarterPixel.x, -quarterPixel.y)).rgb
        + texture2D(picture, coordinate + vec2(-quarterPixel.x, quarterPixel.y)).rgb
        + texture2D(picture, coordinate + vec2(quarterPixel.x, quarterPixel.y)).rgb;
    vec3 colour = sum * 0.25;
    gl_FragColor = vec4(swapRedBlue ? colour.bgr : colour, 1.0);
}
)";

// Whether the picture's bytes can go to the texture as they are, and in which order.
bool uploadsAsItIs(const QImage& image, bool* swapRedBlue)
{
    switch (image.format()) {
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
        *swapRedBlue = false;
        return true;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        // 0xAARRGGBB words: B, G, R, A bytes on a little-endian machine.
        *swapRedBlue = true;
        return QSysInfo::ByteOrder == QSysInfo::LittleEndian;
    default:
        return false;
    }
}

} // namespace

ImageGLSurface::ImageGLSurface(QWidget* parent)
    : PictureGLSurface(parent)
{
}

ImageGLSurface::~ImageGLSurface()
{
    releaseBeforeDestruction();
}

void ImageGLSurface::setImage(const QImage& image)
{
    if (image.cacheKey() == image_.cacheKey()) {
        return;
    }
    image_ = image;
    if (!image_.isNull() && !uploadsAsItIs(image_, &swapRedBlue_)) {
        image_ = image_.convertToFormat(QImage::Format_RGBX8888); // a format no route delivers
        swapRedBlue_ = false;
    }
    uploaded_ = false;
    update();
}

void ImageGLSurface::initializeGL()
{
    setUpGL(kFragmentShader);
}

void ImageGLSurface::createTextures()
{
    texture_ = newTexture();
    textureSize_ = {};
    uploaded_ = false;
}

void ImageGLSurface::releaseTextures()
{
    if (texture_ != 0) {
        glDeleteTextures(1, &texture_);
        texture_ = 0;
    }
}

void ImageGLSurface::upload()
{
    glBindTexture(GL_TEXTURE_2D, texture_);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // The row length lets the upload skip any padding at the end of the picture's rows.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(image_.bytesPerLine() / 4));
    if (textureSize_ != image_.size()) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image_.width(), image_.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
            image_.constBits());
        textureSize_ = image_.size();
    } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image_.width(), image_.height(), GL_RGBA, GL_UNSIGNED_BYTE,
            image_.constBits());
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void ImageGLSurface::paintGL()
{
    if (!isReady() || image_.isNull()) {
        clearToBlack();
        return;
    }
    if (!uploaded_) {
        upload();
        uploaded_ = true;
        notePicturePainted();
    }
    const QSizeF fitted = beginPicture(image_.size());
    QOpenGLShaderProgram& shader = program();
    shader.bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    shader.setUniformValue("picture", 0);
    shader.setUniformValue("quarterPixel", GLfloat(0.25 / std::max(1.0, fitted.width())),
        GLfloat(0.25 / std::max(1.0, fitted.height())));
    shader.setUniformValue("swapRedBlue", swapRedBlue_);
    drawQuad();
    shader.release();
}
