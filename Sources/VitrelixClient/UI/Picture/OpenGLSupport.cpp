/*
 * Decides, once per process, whether OpenGL draws the pictures: a throwaway context is made
 * current on an offscreen surface, and its GL_RENDERER string is matched against known software
 * rasterizer names.
 */
#include "UI/Picture/OpenGLSupport.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace OpenGLSupport {

namespace {

bool isSoftwareRasterizer(const QByteArray& renderer)
{
    for (const char* software : { "llvmpipe", "softpipe", "Software Rasterizer", "SwiftShader",
             "Microsoft Basic Render", "GDI Generic" }) {
        if (renderer.contains(software)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool available()
{
    // Initialized on the first call only; failing to create the context or the surface also
    // answers false.
    static const bool available = [] {
        QOpenGLContext context;
        if (!context.create()) {
            return false;
        }
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!surface.isValid() || !context.makeCurrent(&surface)) {
            return false;
        }
        const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
        // A null renderer string is treated as empty, which matches no name, so it counts as a
        // GPU.
        const bool software = isSoftwareRasterizer(QByteArray(renderer ? renderer : ""));
        context.doneCurrent();
        return !software || qEnvironmentVariableIntValue("VITRELIX_SOFTWARE_OPENGL") == 1;
    }();
    return available;
}

} // namespace OpenGLSupport
