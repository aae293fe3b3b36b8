/*
 * Holds what the GPU picture views share. setUpGL() builds one shader program from the fixed
 * vertex stage and the view's fragment stage, and it watches the context, so that textures and
 * shaders are released either when the context is about to go or from the view's destructor
 * through releaseBeforeDestruction(). A view's paintGL() calls beginPicture() for black and the
 * fitted viewport, binds its textures and uniforms, then calls drawQuad().
 */
#include "UI/Picture/PictureGLSurface.h"

#include <QOpenGLContext>

namespace {

const char* const kVertexShader = R"(
attribute vec2 position;
attribute vec2 textureCoordinate;
varying vec2 coordinate;
void main() {
    gl_Position = vec4(position, 0.0, 1.0);
    coordinate = textureCoordinate;
}
)";

} // namespace

PictureGLSurface::PictureGLSurface(QWidget* parent)
    : QOpenGLWidget(parent)
{
    // The surface only draws: mouse events pass through to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void PictureGLSurface::releaseBeforeDestruction()
{
    // Disconnected first, so that the watch cannot release everything again when the base class
    // later destroys the context.
    QObject::disconnect(contextGoing_);
    if (context()) {
        makeCurrent();
        releaseGL();
        doneCurrent();
    }
}

void PictureGLSurface::setUpGL(const char* fragmentShader)
{
    initializeOpenGLFunctions();
    QObject::disconnect(contextGoing_);
    contextGoing_ = connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] {
        makeCurrent();
        releaseGL();
        doneCurrent();
    });
    // The comma expression binds the attribute locations before link(), so drawQuad()'s arrays 0
    // and 1 reach position and textureCoordinate; any failing step leaves ready_ false, and the
    // views then paint only black.
    ready_ = program_.addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader)
        && program_.addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShader)
        && (program_.bindAttributeLocation("position", 0),
            program_.bindAttributeLocation("textureCoordinate", 1), program_.link());
    createTextures();
}

void PictureGLSurface::releaseGL()
{
    releaseTextures();
    program_.removeAllShaders();
    ready_ = false;
}

GLuint PictureGLSurface::newTexture()
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

void PictureGLSurface::clearToBlack()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

QSizeF PictureGLSurface::beginPicture(QSize picture)
{
    clearToBlack();
    const qreal ratio = devicePixelRatioF();
    const QSizeF area(width() * ratio, height() * ratio);
    const QSizeF fitted = QSizeF(picture).scaled(area, Qt::KeepAspectRatio);
    const QPointF origin((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2);
    // OpenGL counts the viewport from the bottom-left, but because the picture is centred the top
    // and bottom gaps are equal, so the same origin works.
    glViewport(GLint(origin.x()), GLint(origin.y()), GLsizei(fitted.width()), GLsizei(fitted.height()));
    return fitted;
}

void PictureGLSurface::drawQuad()
{
    // Position (x, y) and texture coordinate (s, t): the picture's first row at the top.
    static const GLfloat kVertices[] = { -1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0 };
    program_.enableAttributeArray(0);
    program_.enableAttributeArray(1);
    program_.setAttributeArray(0, GL_FLOAT, kVertices, 2, 4 * sizeof(GLfloat));
    program_.setAttributeArray(1, GL_FLOAT, kVertices + 2, 2, 4 * sizeof(GLfloat));
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_.disableAttributeArray(0);
    program_.disableAttributeArray(1);
}
