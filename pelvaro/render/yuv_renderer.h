#pragma once

// Draws a YUV 4:2:0 picture (three 8-bit planes, rows packed without gaps) into whatever GL
// surface is current, converting to RGB in the fragment shader. Everything runs on the thread that
// owns the GL context; the state is valid only in the context in which yuv_renderer_init ran.

inline constexpr int YUV_RENDER_PLANE_BYTES = 1036800;

// The planes the next draw uploads (the stream layer's render copies) and their sizes.
struct yuv_render_frame {
    unsigned char* planes[3];   // Y, U, V; each region YUV_RENDER_PLANE_BYTES long
    int widths[3];
    int heights[3];
};

// The process-wide render copies: three regions of YUV_RENDER_PLANE_BYTES, sizes 0 until set.
yuv_render_frame* yuv_renderer_frame();

// Sets up program, textures and the full-view quad in the current context. Prints the context's
// strings; on failure prints why and leaves the renderer drawing nothing.
void yuv_renderer_init();

// Uploads the three planes and draws them over the whole viewport.
void yuv_renderer_draw();

// Compiles one shader (type is a GL shader type); returns it, or 0 after printing the log.
unsigned int yuv_renderer_load_shader(unsigned int type, const char* source);

// The program made by the latest yuv_renderer_init, 0 when that failed.
unsigned int yuv_renderer_program();
