#pragma once

// Whether the picture views draw with OpenGL (asked once, then remembered): when this
// process can make an OpenGL context and it runs on a GPU. A software rasterizer (Mesa's
// llvmpipe and the like) draws with the CPU, and Qt's composition of an OpenGL window through
// it costs far more than drawing the pictures with QPainter; such machines get QPainter.
// VITRELIX_SOFTWARE_OPENGL=1 uses OpenGL all the same (for trying the OpenGL path there).
// GUI thread.
namespace OpenGLSupport {

bool available();

} // namespace OpenGLSupport
