/*
 * Obtains and initialises one EGL display, trying Mesa's surfaceless platform before the default
 * display, and gives each caller the same handle.
 */
#include "platform/media/gl/SurfacelessDisplay.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace platform::media {

void* surfacelessDisplay() {
    // The initialiser runs once even if threads race to it. A failure is kept as well, so later
    // calls do not try again.
    static EGLDisplay display = [] {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay d = getPlatformDisplay != nullptr
                           ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                           : EGL_NO_DISPLAY;
        if (d == EGL_NO_DISPLAY) d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        EGLint major = 0, minor = 0;
        if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor) != EGL_TRUE) d = EGL_NO_DISPLAY;
        return d;
    }();
    return display;
}

}  // namespace platform::media
