// The process's one EGL display on Mesa's surfaceless platform (no window system, no device files),
// initialised on first use. Everything that makes GL contexts here shares it.
#pragma once

namespace platform::media {

// An EGLDisplay, or EGL_NO_DISPLAY (null) when EGL cannot give one.
void* surfacelessDisplay();

}  // namespace platform::media
