#pragma once

#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <cstdint>

// What the GPU picture views share: a shader program whose vertex stage draws one picture
// quad, resources that end with the widget or with its context (whichever goes first), and
// the quad drawn aspect-fit on black. A view supplies the fragment stage, its textures and
// its uniforms. GUI thread.
class PictureGLSurface : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    // True once a context was made and the shader built; false when OpenGL is not usable.
    bool isReady() const { return ready_; }
    // New pictures that reached the screen (uploaded and drawn).
    std::int64_t picturesPainted() const { return picturesPainted_; }

protected:
    explicit PictureGLSurface(QWidget* parent);

    // For the view's destructor, first thing: the base class destroys the context only
    // later, when the object is no longer the view, so the view's textures go now.
    void releaseBeforeDestruction();

    // For the view's initializeGL(): the functions, the program with this fragment stage
    // (the quad's coordinates arrive in "coordinate"), and the watch on the context.
    void setUpGL(const char* fragmentShader);
    virtual void createTextures() = 0;
    virtual void releaseTextures() = 0;

    QOpenGLShaderProgram& program() { return program_; }
    // A new texture that scales linearly and stops at its edges.
    GLuint newTexture();
    void clearToBlack();

    // Clears to black and sets the viewport to a picture of this size fitted into the
    // widget; the fitted size in device pixels.
    QSizeF beginPicture(QSize picture);
    // Draws the quad with the bound program, textures and uniforms.
    void drawQuad();
    // A new picture was uploaded for this paint.
    void notePicturePainted() { ++picturesPainted_; }

private:
    void releaseGL();

    QOpenGLShaderProgram program_;
    bool ready_ = false;
    std::int64_t picturesPainted_ = 0;
    QMetaObject::Connection contextGoing_;
};
