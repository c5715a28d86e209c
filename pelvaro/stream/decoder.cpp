/*
 * Runs the receiving side of the stream on two threads. One links up and moves the video bytes of
 * each unit into the bitstream FIFO; the other decodes pictures from that FIFO and copies them
 * into the output planes. The drawing thread copies those planes on to the renderer. A frame mutex
 * guards planes and sizes, while atomics carry flags, counts and the screen shape. Opening builds
 * planes, mutex and FIFO before the threads start, and closing stops and joins the threads before
 * it frees any of them.
 */
#include "pelvaro/stream/decoder.h"

#include "pelvaro/fifo/bs_fifo.h"
#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/render/yuv_renderer.h"
#include "pelvaro/stream/vdp.h"
#include "pelvaro/zvc/zvc_decoder.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// Byte limits of the Y, U and V output planes, used both to allocate and to check pictures. Chroma
// has half the width and half the height, hence a quarter: 1036800 / 4 = 259200.
constexpr int kPlaneBytes[3] = {1036800, 259200, 259200};
constexpr int kFifoBytes = 16384;
constexpr int kUnitSpace = 2048;

// The single state shared by the drawing thread and both worker threads. The plain fields rely on
// order or on a lock: openPort and the listener are set before the threads start, while planes and
// sizes are exchanged under frameMutex.
struct Library {
    bool open = false;
    std::atomic<int> debug{0};   // a second decoder_open records it while the threads read it
    std::atomic<bool> decoderRunning{false};
    std::atomic<bool> bitstreamRunning{false};
    zvc_decoder decoder;
    std::thread decodeThread;
    std::thread bitstreamThread;

    // What decoder_open made, so that decoder_close undoes exactly that.
    bool planesMade = false;
    bool mutexMade = false;
    bool fifoOpen = false;

    unsigned char* planes[3] = {nullptr, nullptr, nullptr};
    int widths[3] = {0, 0, 0};
    int heights[3] = {0, 0, 0};
    pthread_mutex_t frameMutex;

    // The setting may change from any thread; each decoder_open takes the stream's port from it
    // before the threads start, and the link-up retries keep that one.
    std::atomic<int> streamPort{VDP_PORT};
    int openPort = VDP_PORT;
    decoder_frame_listener listener = nullptr;
    void* listenerContext = nullptr;
    std::atomic<uint32_t> pictures{0};
    // The latest picture's screen shape, width in the high half and height in the low; 0 before
    // the first picture since the latest open.
    std::atomic<uint64_t> screenShape{0};

    // Wakes the threads' pauses when the library closes: the bitstream thread's between link-up
    // attempts, the decoder thread's after the stream's end.
    std::mutex closeMutex;
    std::condition_variable closeWake;
};

// Never destroyed: a library left open (its threads running) must not be torn down at exit.
Library& g_lib = *new Library;

void debugLine(const char* text) {
    if (g_lib.debug) pelvaro_printf("%s\n", text);
}

// Size shown until the first picture arrives. Together with the plane fill in decoder_open it
// gives a black 640x360 picture.
void setInitialSizes() {
    g_lib.widths[0] = 640;
    g_lib.heights[0] = 360;
    for (int p = 1; p < 3; ++p) {
        g_lib.widths[p] = 320;
        g_lib.heights[p] = 180;
    }
}

// Body of the bitstream thread: retries the link-up until it works or the library closes, then
// feeds video units to the FIFO.
void get_bitstream() {
    debugLine("Start bitstream thread");
    bool linked = false;
    while (g_lib.bitstreamRunning.load()) {
        debugLine("Open VDP.");
        if (vdp_open(g_lib.openPort, 0, g_lib.debug.load()) == 0) {
            linked = true;
            break;
        }
        // A failed link-up leaves nothing to read: release it and try again a second later.
        vdp_close();
        std::unique_lock<std::mutex> lock(g_lib.closeMutex);
        // The predicate ends the pause early when the library closes, and also covers a flag
        // cleared just before the wait began.
        g_lib.closeWake.wait_for(lock, std::chrono::seconds(1), [] { return !g_lib.bitstreamRunning.load(); });
    }

    // Static keeps the buffer off the thread's stack. Sharing it is fine because decoder_close
    // joins this thread before another is started.
    static unsigned char unit[VDP_UNIT_BUFFER];
    while (linked && g_lib.bitstreamRunning.load()) {
        int type = 0;
        int length = 0;
        vdp_read_unit(&type, &length, unit);
        // vdp_read_unit needs two payloads per unit and reports length 0 after the first one, on a
        // time-out and for dropped units; all of these land here and simply read again.
        if (type != VDP_UNIT_VIDEO || length < 5) continue;
        // The reported length already leaves out the last 4 bytes of the trailer, so only the rest
        // of it is taken off. What remains is the multiple of 4 that vdp_read_unit checked for and
        // the FIFO needs.
        const int videoBytes = length - (VDP_UNIT_TRAILER - 4);
        if (videoBytes <= 0) continue;
        // A full FIFO holds the thread here, so no further unit is read from the link until the
        // decoder has made room or the library closes.
        while (bs_fifo_wait_space(&g_lib.decoder.fifo, kUnitSpace) != 1 && g_lib.bitstreamRunning.load()) {
        }
        bs_fifo_write(&g_lib.decoder.fifo, unit, videoBytes);
    }

    debugLine("Close VDP.");
    vdp_close();
    debugLine("Exit bitstream thread");
}

// A picture fits when every plane fits its output plane.
bool pictureFits(const int32_t widths[3], const int32_t heights[3]) {
    for (int p = 0; p < 3; ++p) {
        // The product is taken in 64 bits so that huge sizes cannot wrap around and pass. For Y,
        // 1280x720 = 921600 fits, while 1920x1080 = 2073600 does not.
        if (widths[p] < 0 || heights[p] < 0 || int64_t(widths[p]) * heights[p] > kPlaneBytes[p]) return false;
    }
    return true;
}

// Body of the decoder thread: decodes one picture per turn, publishes it under the frame mutex,
// then updates shape and count and tells the listener.
void decode_frames() {
    debugLine("Start decode frame thread");
    debugLine("Open decoder");
    if (zvc_decoder_open(&g_lib.decoder) != 0) {
        debugLine("Open decoder FAIL!");
        return;
    }
    static const char* const kMissing[3] = {"*** dec_video[0]=NULL or s_dec[0]=NULL ***",
                                             "*** dec_video[1]=NULL or s_dec[1]=NULL ***",
                                             "*** dec_video[2]=NULL or s_dec[2]=NULL ***"};
    while (g_lib.decoderRunning.load()) {
        int32_t widths[3] = {0, 0, 0};
        int32_t heights[3] = {0, 0, 0};
        // A result of -1 ends the loop for good. Only the end-of-stream status waits for the close
        // first; in the other cases the decoder is closed right away.
        if (zvc_decode_frame(&g_lib.decoder, widths, heights) == -1) {
            if (g_lib.decoder.status == ZVC_STATUS_END) {
                // The sender's padding after the last picture: the picture stays on show, and the
                // decoder is kept until the library closes, as when the sender merely pauses.
                debugLine("End of video stream.");
                std::unique_lock<std::mutex> lock(g_lib.closeMutex);
                g_lib.closeWake.wait(lock, [] { return !g_lib.decoderRunning.load(); });
            }
            break;
        }
        if (!pictureFits(widths, heights)) {
            if (g_lib.debug) {
                pelvaro_printf("picture %dx%d does not fit the output planes\n", widths[0], heights[0]);
            }
            // The previous picture stays on show, and the skipped one is neither counted nor
            // reported.
            continue;
        }
        // Pixels and sizes change under one lock, so the drawing thread cannot pair new rows with
        // an old width.
        pthread_mutex_lock(&g_lib.frameMutex);
        for (int p = 0; p < 3; ++p) {
            const unsigned char* source = g_lib.decoder.planes[p];
            unsigned char* target = g_lib.planes[p];
            if (source == nullptr || target == nullptr) {
                debugLine(kMissing[p]);
                continue;
            }
            // Copies row by row because decoder rows are a stride apart while the output is
            // packed. With width 640 and stride 704, row 2 moves from offset 1408 to offset 1280.
            for (int row = 0; row < heights[p]; ++row) {
                std::memcpy(target + size_t(row) * widths[p], source + size_t(row) * g_lib.decoder.strides[p],
                            static_cast<size_t>(widths[p]));
            }
            g_lib.widths[p] = widths[p];
            g_lib.heights[p] = heights[p];
        }
        pthread_mutex_unlock(&g_lib.frameMutex);
        // Both halves go out in one atomic store, so a reader cannot see the width of one picture
        // with the height of another.
        g_lib.screenShape.store(uint64_t(uint32_t(g_lib.decoder.screen_width)) << 32 |
                                uint32_t(g_lib.decoder.screen_height));
        // fetch_add returns the count before the addition, so the first picture is reported as 1.
        const uint32_t pictures = g_lib.pictures.fetch_add(1) + 1;
        if (g_lib.listener != nullptr) g_lib.listener(g_lib.listenerContext, pictures);
    }
    debugLine("Close decoder.");
    zvc_decoder_close(&g_lib.decoder);
    debugLine("Exit decode frame thread");
}

// std::thread throws when the system cannot start a thread; this turns that into a false result
// that decoder_open can handle.
bool startThread(std::thread& thread, void (*body)(), const char* failure) {
    try {
        thread = std::thread(body);
        return true;
    } catch (const std::system_error&) {
        debugLine(failure);
        return false;
    }
}

} // namespace

// The renderer is set up before the already-open check, so a page that comes back with a new GL
// context gets its program and textures while the running stream carries on.
int decoder_open(int debug) {
    yuv_renderer_init();
    g_lib.debug.store(debug);
    if (debug) pelvaro_printf("Pelvaro IOS: decoder_open (Version: %s %s)\n", __DATE__, __TIME__);
    if (g_lib.open) {
        debugLine("decoder already open");
        return 0;
    }
    g_lib.open = true;
    setInitialSizes();

    debugLine("Malloc output frame buffer.");
    for (int p = 0; p < 3; ++p) g_lib.planes[p] = static_cast<unsigned char*>(std::malloc(kPlaneBytes[p]));
    if (g_lib.planes[0] == nullptr || g_lib.planes[1] == nullptr || g_lib.planes[2] == nullptr) {
        for (auto& plane : g_lib.planes) {
            std::free(plane);
            plane = nullptr;
        }
        debugLine("Cannot allocate video buffer!");
        return -1;
    }
    // Y = 0 with neutral chroma of 128 converts to black; zeros in U and V would give green
    // instead.
    std::memset(g_lib.planes[0], 0, kPlaneBytes[0]);
    std::memset(g_lib.planes[1], 128, kPlaneBytes[1]);
    std::memset(g_lib.planes[2], 128, kPlaneBytes[2]);
    g_lib.planesMade = true;

    debugLine("Create mutex for frame buffer.");
    if (pthread_mutex_init(&g_lib.frameMutex, nullptr) != 0) {
        debugLine("Create mutex ERROR for frame buffer!");
        return -1;
    }
    g_lib.mutexMade = true;

    debugLine("Open bitstream buffer.");
    // The FIFO lives inside the decoder struct but is opened here, because the bitstream thread
    // may write to it before the decoder thread has done anything.
    if (bs_fifo_open(&g_lib.decoder.fifo, kFifoBytes) != 0) {
        debugLine("Open bit-stream buffer error!");
        return -1;
    }
    g_lib.fifoOpen = true;

    debugLine("Create threads.");
    // Every request to stop belongs to an earlier stream now: decoder_close joined its threads.
    vdp_reset_terminate();
    g_lib.openPort = g_lib.streamPort.load();
    g_lib.pictures.store(0);
    g_lib.screenShape.store(0);
    // Set before the threads start, as each body leaves its loop as soon as it finds its flag
    // false.
    g_lib.decoderRunning.store(true);
    g_lib.bitstreamRunning.store(true);
    if (!startThread(g_lib.decodeThread, decode_frames, "Create pthread ERROR for decode_frames()")) {
        g_lib.decoderRunning.store(false);
        g_lib.bitstreamRunning.store(false);
        return -1;
    }
    if (!startThread(g_lib.bitstreamThread, get_bitstream, "Create pthread ERROR for get_bitstream()")) {
        // The decoder thread is already running at this point; it is left for decoder_close to
        // stop and join.
        g_lib.bitstreamRunning.store(false);
        return -1;
    }
    debugLine("Pelvaro IOS: decoder_open finish.");
    return 0;
}

// The made-flags and joinable() let this run after a partial open or a second time, since each
// step undoes only what exists.
int decoder_close() {
    debugLine("Pelvaro IOS: decoder_close");
    g_lib.open = false;
    {
        // Clearing the flags under closeMutex means a thread cannot test its flag, miss the notify
        // and then fall asleep.
        std::lock_guard<std::mutex> lock(g_lib.closeMutex);
        g_lib.decoderRunning.store(false);
        g_lib.bitstreamRunning.store(false);
    }
    g_lib.closeWake.notify_all();
    // The decoder thread may still be storing a picture's sizes.
    if (g_lib.mutexMade) pthread_mutex_lock(&g_lib.frameMutex);
    setInitialSizes();
    if (g_lib.mutexMade) pthread_mutex_unlock(&g_lib.frameMutex);

    debugLine("Set decoder terminate flag.");
    // The threads look at their flags only between calls, so the decoder and the link are asked to
    // stop as well, before the joins wait on them.
    zvc_decoder_terminate(&g_lib.decoder);
    debugLine("Set VDP terminate flag.");
    vdp_terminate();

    debugLine("Wait threads finish.");
    if (g_lib.decodeThread.joinable()) g_lib.decodeThread.join();
    if (g_lib.bitstreamThread.joinable()) g_lib.bitstreamThread.join();
    g_lib.screenShape.store(0);  // no picture on show any more

    debugLine("Close BS buffer.");
    // Must follow both joins, since the two threads read and write this FIFO.
    if (g_lib.fifoOpen) bs_fifo_close(&g_lib.decoder.fifo);
    g_lib.fifoOpen = false;

    debugLine("Free video buffer.");
    if (g_lib.planesMade) {
        pthread_mutex_lock(&g_lib.frameMutex);
        for (auto& plane : g_lib.planes) {
            std::free(plane);
            plane = nullptr;
        }
        g_lib.planesMade = false;
        pthread_mutex_unlock(&g_lib.frameMutex);
    }

    debugLine("Destroy handler.");
    if (g_lib.mutexMade) pthread_mutex_destroy(&g_lib.frameMutex);
    g_lib.mutexMade = false;
    debugLine("Pelvaro IOS: decoder_close finish");
    return 0;
}

// Copies planes and sizes into the renderer's frame under the lock, then draws from that copy.
void decoder_render_frame() {
    // The flag also guards the mutex below, which does not exist before the first successful open
    // or after a close.
    if (!g_lib.decoderRunning.load()) return;
    static const char* const kMissing[3] = {"*** dec_video[0]=NULL ***", "*** dec_video[1]=NULL ***",
                                             "*** dec_video[2]=NULL ***"};
    yuv_render_frame* frame = yuv_renderer_frame();
    pthread_mutex_lock(&g_lib.frameMutex);
    for (int p = 0; p < 3; ++p) {
        if (g_lib.planes[p] == nullptr) {
            debugLine(kMissing[p]);
            continue;
        }
        // pictureFits limited this product to the output plane's size, and each render region is
        // at least that large.
        std::memcpy(frame->planes[p], g_lib.planes[p], size_t(g_lib.widths[p]) * g_lib.heights[p]);
        frame->widths[p] = g_lib.widths[p];
        frame->heights[p] = g_lib.heights[p];
    }
    pthread_mutex_unlock(&g_lib.frameMutex);
    // Drawn after the unlock, so the upload to GL does not hold up the decoder thread.
    yuv_renderer_draw();
}

void decoder_set_stream_port(int port) {
    g_lib.streamPort.store(port);
}

void decoder_set_frame_listener(decoder_frame_listener listener, void* context) {
    g_lib.listener = listener;
    g_lib.listenerContext = context;
}

uint32_t decoder_picture_count() {
    return g_lib.pictures.load();
}

int decoder_screen_shape(int* width, int* height) {
    const uint64_t shape = g_lib.screenShape.load();
    // Undoes the packing: 1280x720 is stored as 1280 << 32 | 720. A stored 0 gives 0x0 and is
    // reported as no picture.
    const int w = static_cast<int>(shape >> 32), h = static_cast<int>(shape & 0xFFFFFFFFu);
    if (w <= 0 || h <= 0) return 0;
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    return 1;
}
