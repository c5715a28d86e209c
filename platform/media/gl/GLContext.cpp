/*
 * Creates OpenGL ES contexts on the process's shared EGL display and tracks which one is current
 * on each thread. A successful setCurrentContext binds the context through EGL and then records it
 * in a thread-local that currentContext reads. GLContextScope builds on that pair to switch
 * contexts for a block and switch back afterwards.
 */
#include "platform/media/gl/GLContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "platform/media/gl/SurfacelessDisplay.h"
#include "platform/sanitizers/SanitizerDefaults.h"

namespace platform::media {

namespace {

EGLDisplay display() { return static_cast<EGLDisplay>(surfacelessDisplay()); }

EGLContext makeContext(EGLDisplay display, int version) {
    // The config has to support the version the context will ask for; anything other than 3 is
    // treated as ES 2.
    const EGLint renderable = version == 3 ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_ES2_BIT;
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                       EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // eglChooseConfig also returns EGL_TRUE when nothing matches, with a count of 0, so both are
    // tested.
    if (eglChooseConfig(display, configAttributes, &config, 1, &count) != EGL_TRUE || count < 1) return EGL_NO_CONTEXT;
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, version, EGL_NONE};
    return eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
}

// Weak, so being current does not by itself keep a GLContext alive; after its last owner lets go,
// currentContext answers null.
thread_local std::weak_ptr<GLContext> tCurrent;

}  // namespace

std::shared_ptr<GLContext> GLContext::create(int preferredVersion) {
    EGLDisplay display = platform::media::display();
    if (display == EGL_NO_DISPLAY || eglBindAPI(EGL_OPENGL_ES_API) != EGL_TRUE) return nullptr;
    int version = 3;
    EGLContext context = preferredVersion >= 3 ? makeContext(display, 3) : EGL_NO_CONTEXT;
    if (context == EGL_NO_CONTEXT) {
        version = 2;
        context = makeContext(display, 2);
    }
    if (context == EGL_NO_CONTEXT) return nullptr;
    return std::make_shared<GLContext>(display, context, version);
}

GLContext::~GLContext() {
    // A context still current somewhere is destroyed by EGL once it is released there.
    eglDestroyContext(static_cast<EGLDisplay>(display_), static_cast<EGLContext>(context_));
}

bool GLContext::setCurrentContext(const std::shared_ptr<GLContext>& context) {
    EGLDisplay display = platform::media::display();
    // With no display nothing can be current, so releasing counts as success and asking for a
    // context as failure.
    if (display == EGL_NO_DISPLAY) return !context;
    const EGLContext egl = context ? static_cast<EGLContext>(context->context_) : EGL_NO_CONTEXT;
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, egl) != EGL_TRUE) return false;
    // Written only after EGL agrees, so a refused switch leaves the earlier record in place.
    tCurrent = context;
    return true;
}

std::shared_ptr<GLContext> GLContext::currentContext() { return tCurrent.lock(); }

GLContextScope::GLContextScope(const std::shared_ptr<GLContext>& context) : previous_(GLContext::currentContext()) {
    // A null context changes nothing and leaves ok_ false; one that is already current needs no
    // EGL call.
    ok_ = context && (context == previous_ || GLContext::setCurrentContext(context));
}

GLContextScope::~GLContextScope() {
    // Compares afresh instead of remembering whether the constructor switched, so a switch made
    // inside the scope is undone too.
    if (GLContext::currentContext() != previous_) GLContext::setCurrentContext(previous_);
}

}  // namespace platform::media
