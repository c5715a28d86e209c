/*
 * Builds an EGL pbuffer surface and an OpenGL ES context on the surfaceless display, so that
 * drawing works without a window, and reads the result back as RGBA. The struct filled by opening
 * carries the handles that the later calls use. Reading takes its pixels from whatever context is
 * current on the calling thread, so make the right one current first.
 */
#include "pelvaro/render/gl_offscreen.h"

#include "platform/media/gl/SurfacelessDisplay.h"
#include "platform/sanitizers/SanitizerDefaults.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>

#include <cstring>
#include <vector>

namespace {

EGLDisplay surfacelessDisplay() { return static_cast<EGLDisplay>(platform::media::surfacelessDisplay()); }

// Fills the handles in gl only once config, context and surface all exist. A failed try therefore
// leaves display null and nothing to release, and the next version can be tried on the same
// struct.
bool makeContext(gl_offscreen* gl, EGLDisplay display, int version) {
    const EGLint renderable = version == 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable,
                                       EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglChooseConfig(display, configAttributes, &config, 1, &count) != EGL_TRUE || count < 1) return false;
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, version, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) return false;
    const EGLint surfaceAttributes[] = {EGL_WIDTH, gl->width, EGL_HEIGHT, gl->height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    if (surface == EGL_NO_SURFACE) {
        eglDestroyContext(display, context);
        return false;
    }
    gl->display = display;
    gl->context = context;
    gl->surface = surface;
    gl->version = version;
    return true;
}

} // namespace

int gl_offscreen_open(gl_offscreen* gl, int width, int height, int preferVersion) {
    *gl = gl_offscreen{};
    gl->width = width;
    gl->height = height;
    EGLDisplay display = surfacelessDisplay();
    if (display == EGL_NO_DISPLAY || eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return -1;
    // Short-circuiting gives the fallback: ES 2 is tried when ES 3 was not wanted or could not be
    // made.
    const bool made = (preferVersion >= 3 && makeContext(gl, display, 3)) || makeContext(gl, display, 2);
    if (!made) return -1;
    if (gl_offscreen_make_current(gl) != 0) {
        gl_offscreen_close(gl);
        return -1;
    }
    glViewport(0, 0, width, height);
    return 0;
}

int gl_offscreen_make_current(gl_offscreen* gl) {
    EGLDisplay display = surfacelessDisplay();
    // Unbinding has no gl to take a display from, so it uses the shared one.
    if (gl == nullptr) {
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE ? 0 : -1;
    }
    return eglMakeCurrent(gl->display, gl->surface, gl->surface, gl->context) == EGL_TRUE ? 0 : -1;
}

int gl_offscreen_read_rgba(gl_offscreen* gl, unsigned char* out) {
    const size_t row = size_t(gl->width) * 4;
    std::vector<unsigned char> bottomUp(row * size_t(gl->height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, gl->width, gl->height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    if (glGetError() != GL_NO_ERROR) return -1;
    // glReadPixels delivers the bottom row first, so the rows are copied in reverse: with height
    // 4, output row 0 comes from read row 3.
    for (int y = 0; y < gl->height; ++y) {
        std::memcpy(out + size_t(y) * row, bottomUp.data() + size_t(gl->height - 1 - y) * row, row);
    }
    return 0;
}

void gl_offscreen_close(gl_offscreen* gl) {
    // A null display marks a struct never opened or already closed, which makes a second close do
    // nothing.
    if (gl->display == nullptr) return;
    // EGL puts off destroying a context that is still current, so it is released from this thread
    // first.
    if (eglGetCurrentContext() == gl->context) {
        eglMakeCurrent(gl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroySurface(gl->display, gl->surface);
    eglDestroyContext(gl->display, gl->context);
    *gl = gl_offscreen{};
}
