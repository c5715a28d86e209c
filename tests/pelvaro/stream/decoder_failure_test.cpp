// decoder_open failing half way: the FIFO cannot be opened. The FIFO's open and close are wrapped
// at link time (see CMakeLists.txt) so that the test decides the outcome and counts the calls.
#include "pelvaro/fifo/bs_fifo.h"
#include "pelvaro/render/gl_offscreen.h"
#include "pelvaro/stream/decoder.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <vector>

namespace {
bool g_failFifoOpen = false;
int g_fifoCloses = 0;
} // namespace

extern "C" int32_t __real__Z12bs_fifo_openP7bs_fifoi(bs_fifo* fifo, int32_t size);
extern "C" int32_t __real__Z13bs_fifo_closeP7bs_fifo(bs_fifo* fifo);

extern "C" int32_t __wrap__Z12bs_fifo_openP7bs_fifoi(bs_fifo* fifo, int32_t size) {
    return g_failFifoOpen ? -1 : __real__Z12bs_fifo_openP7bs_fifoi(fifo, size);
}

extern "C" int32_t __wrap__Z13bs_fifo_closeP7bs_fifo(bs_fifo* fifo) {
    ++g_fifoCloses;
    return __real__Z13bs_fifo_closeP7bs_fifo(fifo);
}

namespace {

TEST(DecoderFailure, CloseAfterAFailedOpenUndoesOnlyWhatWasMade) {
    gl_offscreen gl;
    ASSERT_EQ(gl_offscreen_open(&gl, 8, 8), 0);
    decoder_set_stream_port(0);

    g_failFifoOpen = true;
    EXPECT_EQ(decoder_open(0), -1);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    decoder_render_frame();
    std::vector<uint8_t> rgba(8 * 8 * 4);
    gl_offscreen_read_rgba(&gl, rgba.data());
    EXPECT_EQ(rgba[0], 255) << "no threads started, nothing drawn";
    EXPECT_EQ(decoder_open(0), 0) << "the failed open counts as open until closed";

    EXPECT_EQ(decoder_close(), 0);
    EXPECT_EQ(g_fifoCloses, 0) << "the FIFO was never opened";
    EXPECT_EQ(decoder_close(), 0);
    EXPECT_EQ(g_fifoCloses, 0);

    g_failFifoOpen = false;
    EXPECT_EQ(decoder_open(0), 0) << "the next open starts afresh";
    EXPECT_EQ(decoder_close(), 0);
    EXPECT_EQ(g_fifoCloses, 1);
    gl_offscreen_close(&gl);
}

} // namespace
