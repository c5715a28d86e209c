#pragma once

#include <cstdint>

// The streaming library's entry points for the mirror page, all on the drawing thread with the
// page's GL context current. decoder_open starts the bitstream thread (link-up, stream units into
// the bitstream FIFO) and the decoder thread (pictures into the output planes);
// decoder_render_frame draws the latest picture; decoder_close stops and frees everything.

// Returns 0 on success or when already open, -1 on failure. Sets the renderer up on every call.
int decoder_open(int debug);
// Stops both threads, waits for them and frees what decoder_open made. Returns 0; calling it
// again, or after a failed open, is harmless.
int decoder_close();
// Copies the latest planes and draws them; nothing while the decoder is not running.
void decoder_render_frame();

// Settings, applied at the next decoder_open (any thread): the phone's stream port (0 picks a free
// port).
void decoder_set_stream_port(int port);

// Called on the decoder thread after each picture has reached the output planes (the frame mutex
// released), with the number of pictures so far. Set while the library is closed.
using decoder_frame_listener = void (*)(void* context, uint32_t pictures);
void decoder_set_frame_listener(decoder_frame_listener listener, void* context);

// Pictures copied into the output planes since the latest decoder_open; any thread.
uint32_t decoder_picture_count();

// The shape of the box's screen that the latest picture shows: its size before a half mode halved
// it, so that a stream switching modes keeps one shape. 1 with the size, or 0 (nothing written)
// before the first picture since the latest decoder_open and after decoder_close; any thread.
int decoder_screen_shape(int* width, int* height);
