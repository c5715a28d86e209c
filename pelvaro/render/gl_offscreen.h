#pragma once

// An offscreen GL context for headless runs: an EGL pbuffer surface on the surfaceless platform
// with an OpenGL ES 3 context, or ES 2 when 3 cannot be made (or when 2 is asked for).

struct gl_offscreen {
    void* display = nullptr;
    void* surface = nullptr;
    void* context = nullptr;
    int width = 0;
    int height = 0;
    int version = 0;   // major version of the context made: 3 or 2
};

// Makes the surface and context and makes them current on the calling thread. preferVersion 3
// tries ES 3 first and falls back to 2; preferVersion 2 makes ES 2 only. Returns 0 or -1.
int gl_offscreen_open(gl_offscreen* gl, int width, int height, int preferVersion = 3);
// Makes the context current on the calling thread (0), or none when gl is nullptr.
int gl_offscreen_make_current(gl_offscreen* gl);
// RGBA bytes of the whole surface, top row first; out holds width * height * 4 bytes.
int gl_offscreen_read_rgba(gl_offscreen* gl, unsigned char* out);
void gl_offscreen_close(gl_offscreen* gl);
