// The GL mirror page's speed, each figure against a reference measured in the same run.
//
// Glass to glass at 1280x720, 30 pictures per second on loopback: from the box's sender first
// transmitting a picture to the end (glFinish) of the first page draw that shows it. The page is
// the real one: linked to a simulated box, its heartbeat connected, the streaming library opened by
// the page, the display link a 1/30 s timer on the main run loop (real clock). Which picture a draw
// shows is known from decoder_picture_count at the draw and checked by its pixels against the
// reference's drawing of that picture. Each tick sends one picture together with the read-ahead the
// decoder needs to finish it (512 bytes of the next), so no picture waits for the next one's tick;
// its first transmission is that of the tick's first packet. Reference: the same pictures decoded
// from memory and drawn offscreen by the same renderer, from the decode's start to glFinish.
// Goal: p50 within 17 ms (half a display interval) of the reference's, p99 within 33 ms.
//
// Touch to sink: a finger landing on the page (the platform's event delivery, the touch layer, the
// remote-control channel) to the multi-touch Down's arrival at the simulated box's remote-control
// sink, against a bare sendto / recvfrom pair on loopback.
#include <benchmark/benchmark.h>

#include <GLES2/gl2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/Controllers/Remote/RemoteDisplay/RemoteDisplayViewController.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/RemoteControl/RemoteControlManager.h"
#include "bench/remote/LoopbackLatency.h"
#include "pelvaro/link/link_clock.h"
#include "pelvaro/render/gl_offscreen.h"
#include "pelvaro/render/yuv_renderer.h"
#include "pelvaro/stream/decoder.h"
#include "pelvaro/zvc/zvc_decoder.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/device/WiFi.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/Window.h"
#include "sim/box/RemoteDisplayListener.h"
#include "sim/box/SimulatedBox.h"
#include "sim/stream/StreamSender.h"
#include "tests/app/Mirror/MirrorBox.h"
#include "tests/support/ReservedPort.h"
#include "tools/zvcenc/Generator.h"
#include "tools/zvcenc/ZvcWriter.h"

namespace {

using namespace quendle;
using bench_remote::percentile;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kPictures = 150;
constexpr size_t kReadAhead = 512;
constexpr int kSignatureRows = 8;

struct Sequence {
    Bytes stream;              // padded with kReadAhead zero bytes
    std::vector<size_t> ends;  // byte offset just past each picture's last word
};

// A panning picture sequence with each picture's end, made once.
const Sequence& sequence() {
    static const Sequence s = [] {
        Sequence out;
        zvcenc::Generator generator(33, zvcenc::SequenceOptions{.codedWidth = kWidth, .codedHeight = kHeight});
        const zvcenc::PictureOptions panning{.content = zvcenc::Content::Motion, .deblockFlag = 1};
        zvcenc::ZvcWriter writer;
        while (out.ends.size() < size_t(kPictures)) {
            writer.writePicture(generator.next(panning));
            // Whole 32-bit words: the sender pads a piece that is not, which would break the stream.
            out.ends.push_back(size_t((writer.bitCount() + 31) / 32 * 4));
        }
        out.stream = writer.finish();
        out.stream.resize(out.stream.size() + kReadAhead, 0);
        return out;
    }();
    return s;
}

// A few whole rows of the bound framebuffer: enough to tell consecutive pictures of a panning
// sequence apart.
Bytes signature() {
    Bytes out(size_t(kSignatureRows) * kWidth * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int r = 0; r < kSignatureRows; ++r)
        glReadPixels(0, (r * 2 + 1) * kHeight / (2 * kSignatureRows), kWidth, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                     out.data() + size_t(r) * kWidth * 4);
    return out;
}

// The reference: each picture decoded from memory and drawn offscreen; from the decode's start to
// glFinish. Also each picture's signature as the renderer draws it.
std::vector<double> referenceDrawing(std::vector<Bytes>* signatures) {
    const Sequence& s = sequence();
    gl_offscreen gl;
    std::vector<double> times;
    if (gl_offscreen_open(&gl, kWidth, kHeight) != 0) return times;
    yuv_renderer_init();
    glViewport(0, 0, kWidth, kHeight);
    static zvc_decoder decoder;
    zvc_decoder_open_memory(&decoder, s.stream.data(), s.stream.size());
    yuv_render_frame* frame = yuv_renderer_frame();
    for (int n = 0; n < kPictures; ++n) {
        int32_t widths[3], heights[3];
        const int64_t start = pelvaro_mono_us();
        if (zvc_decode_frame(&decoder, widths, heights) < 0) break;
        for (int p = 0; p < 3; ++p) {
            for (int row = 0; row < heights[p]; ++row)
                std::memcpy(frame->planes[p] + size_t(row) * widths[p],
                            decoder.planes[p] + ptrdiff_t(row) * decoder.strides[p], size_t(widths[p]));
            frame->widths[p] = widths[p];
            frame->heights[p] = heights[p];
        }
        yuv_renderer_draw();
        glFinish();
        times.push_back(double(pelvaro_mono_us() - start) / 1000.0);
        signatures->push_back(signature());
    }
    zvc_decoder_close(&decoder);
    gl_offscreen_close(&gl);
    return times;
}

// The page, with each draw's end stamped: the picture count when it began, the time after glFinish
// and what it shows.
class TimedPage : public RemoteDisplayViewController {
public:
    struct Draw {
        uint32_t pictures;
        int64_t finishedUs;
        Bytes signature;
    };
    void glkViewDrawInRect(platform::media::GLView& view, const platform::ui::Rect& rect) override {
        const uint32_t pictures = decoder_picture_count();
        RemoteDisplayViewController::glkViewDrawInRect(view, rect);
        glFinish();
        const int64_t now = pelvaro_mono_us();
        if (pictures > shown_) {
            shown_ = pictures;
            draws.push_back({pictures, now, signature()});
        }
    }
    std::vector<Draw> draws;

private:
    uint32_t shown_ = 0;
};

// The toolkit on this thread on the real clock, a linked loopback box on the box's own access
// point, and a landscape 640x360 screen at scale 2 (a 1280x720 GL view).
struct Stage {
    platform::TemporaryAppContainer container;
    platform::testing::TestEnvironment env{[] {
        platform::testing::TestEnvironment::Options options;
        options.virtualClock = false;
        return options;
    }()};
    platform::Console::Sink previousSink = platform::Console::setSink([](const std::string&) {});
    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("quendle_0001"));
    std::shared_ptr<sim::RemoteDisplayListener> listener = std::make_shared<sim::RemoteDisplayListener>(0);
    std::unique_ptr<sim::SimulatedBox> box;
    std::shared_ptr<platform::ui::Window> window;

    bool start() {
        platform::ui::Screen::mainScreen()->configure({360, 640}, 2);
        platform::WiFi::setProvider(wifi);
        box = testing::startMirrorBox(listener, false);  // the picture alone under the touch layer
        if (!box) return false;
        AppSettings::setOverride(AppSettings::Key::RemoteControlPort,
                                 platform::Value(int64_t(box->profile().remoteControlPort)));
        // The hub makes the page's remote-control channel, as the application's launch sets up.
        ApplicationManager::setRemoteControlManagerMaker([] { return RemoteControlManager::create(); });
        auto app = platform::ui::Application::shared();
        if (!app->isLaunched()) app->launch(nullptr);
        window = platform::ui::Window::make();
        window->makeKeyAndVisible();
        app->rotateInterface(3, false);
        app->layoutWindows();
        LinkManager::shared()->linkToQuendle(testing::loopbackBox("127.0.0.1", box->profile().heartbeatPort));
        return env.runUntil([] { return LinkManager::shared()->heartbeatState() == HeartbeatStateLinked; }, 10);
    }
    ~Stage() {
        if (window) window->setRootViewController(nullptr);
        env.runUntil([] { return false; }, 0.3);
        LinkManager::shared()->clearup();
        env.runUntil([] { return LinkManager::shared()->heartbeatState() == HeartbeatStateUnlinked; }, 5);
        ApplicationManager::sharedManager()->clean();
        if (box) box->stop();
        platform::WiFi::setProvider(nullptr);
        AppSettings::clearOverrides();
        platform::ui::Screen::mainScreen()->reset();
        platform::Console::setSink(previousSink);
    }
    // The page on screen with its library open.
    std::shared_ptr<TimedPage> showPage() {
        auto page = std::make_shared<TimedPage>();
        window->setRootViewController(page);
        if (!env.runUntil([&] { return page->started(); }, 10)) return nullptr;
        return page;
    }
};

void BM_GlassToGlass(benchmark::State& state) {
    const Sequence& s = sequence();
    std::vector<Bytes> expected;
    const std::vector<double> reference = referenceDrawing(&expected);
    if (reference.size() != size_t(kPictures)) {
        state.SkipWithError("the reference could not decode or draw");
        return;
    }
    std::vector<double> network;
    size_t mismatched = 0, skipped = 0;
    for (auto _ : state) {
        Stage stage;
        if (!stage.start()) {
            state.SkipWithError("no link with the simulated box");
            return;
        }
        const testsupport::ReservedUdpPort streamPort;
        sim::StreamSender::Options options;
        options.phonePort = streamPort.port();
        options.ackPort = 0;
        sim::StreamSender sender(options);
        sender.open();
        AppSettings::setOverride(AppSettings::Key::StreamPort, platform::Value(int64_t(options.phonePort)));
        AppSettings::setOverride(AppSettings::Key::StreamAckPort, platform::Value(int64_t(sender.ackPort())));
        auto page = stage.showPage();
        if (!page) {
            state.SkipWithError("the page did not open the library");
            return;
        }
        // The box's side: link-up, then a picture every 1/30 s, on a thread of its own while the
        // main run loop draws.
        std::vector<int32_t> firstSequence(kPictures, -1);
        std::atomic<bool> linked{false}, done{false};
        std::thread box([&] {
            linked = sender.linkUp(5000);
            size_t sentUpTo = 0;
            auto next = std::chrono::steady_clock::now();
            for (int k = 0; linked && k < kPictures; ++k) {
                std::this_thread::sleep_until(next);
                next += std::chrono::microseconds(33333);
                const size_t cut = std::min(s.stream.size(), s.ends[size_t(k)] + kReadAhead);
                firstSequence[size_t(k)] = sender.nextSequence();
                sender.queueVideo(Bytes(s.stream.begin() + long(sentUpTo), s.stream.begin() + long(cut)));
                sentUpTo = cut;
            }
            done = true;
        });
        stage.env.runUntil([&] { return done.load() && decoder_picture_count() >= uint32_t(kPictures); }, 30);
        stage.env.runUntil([] { return false; }, 0.2);  // the last picture's draw
        box.join();
        if (!linked) {
            state.SkipWithError("the stream did not link up");
            return;
        }
        std::map<int32_t, int64_t> sent;  // sequence -> first transmission
        for (const auto& t : sender.transmissions())
            if (t.attempt == 0) sent.emplace(t.sequence, t.sentUs);
        for (const auto& draw : page->draws) {
            const int n = int(draw.pictures) - 1;  // the picture the count says, from 0
            if (n < 0 || n >= kPictures || !sent.count(firstSequence[size_t(n)])) continue;
            // A picture that reached the planes between the count and the copy is shown instead.
            if (draw.signature != expected[size_t(n)]) {
                if (n + 1 < kPictures && draw.signature == expected[size_t(n) + 1]) ++skipped;
                else ++mismatched;
                continue;
            }
            network.push_back(double(draw.finishedUs - sent[firstSequence[size_t(n)]]) / 1000.0);
        }
        stage.window->setRootViewController(nullptr);
        stage.env.runUntil([] { return false; }, 0.2);
        sender.close();
    }
    const double p50 = percentile(network, 0.5), p99 = percentile(network, 0.99);
    const double refP50 = percentile(reference, 0.5), refP99 = percentile(reference, 0.99);
    state.counters["g2g_p50_ms"] = p50;
    state.counters["g2g_p99_ms"] = p99;
    state.counters["ref_p50_ms"] = refP50;
    state.counters["ref_p99_ms"] = refP99;
    state.counters["p50_over_ref_ms"] = p50 - refP50;  // goal: at most 17
    state.counters["p99_over_ref_ms"] = p99 - refP99;  // goal: at most 33
    state.counters["pictures_timed"] = double(network.size());
    state.counters["draws_showing_next"] = double(skipped);
    state.counters["draws_mismatched"] = double(mismatched);
}
BENCHMARK(BM_GlassToGlass)->Iterations(1)->Unit(benchmark::kMillisecond);

// One finger delivered to the window as the platform delivers touches.
void touch(const std::shared_ptr<platform::ui::Touch>& finger) {
    finger->setTimestamp(platform::Clock::uptime());
    platform::ui::Application::shared()->sendEvent(*platform::ui::Event::make(platform::Clock::uptime(), {finger}));
}

// Runs `send` and gives the time until a multi-touch packet of `touchType` reached the sink; none
// when it has not come within a second.
std::optional<double> toSink(sim::SimulatedBox& box, uint16_t touchType, const std::function<void()>& send) {
    box.recorder().clear();
    const double t0 = platform::Clock::uptime();
    send();
    while (platform::Clock::uptime() - t0 < 1) {
        for (const auto& d : box.recorder().received(sim::BoxChannel::RemoteControl))
            if (d.remote && d.remote->type == 0x8003 && d.remote->touchType == touchType) return d.arrival - t0;
        std::this_thread::yield();
    }
    return std::nullopt;
}

void BM_TouchToSink(benchmark::State& state) {
    constexpr int kSamples = 5000;
    Stage stage;
    if (!stage.start()) {
        state.SkipWithError("no link with the simulated box");
        return;
    }
    // No stream: the page's touch layer works with or without a picture.
    const testsupport::ReservedUdpPort streamPort;
    AppSettings::setOverride(AppSettings::Key::StreamPort, platform::Value(int64_t(streamPort.port())));
    auto page = stage.showPage();
    if (!page) {
        state.SkipWithError("the page did not open the library");
        return;
    }
    stage.env.runUntil([] { return false; }, 0.5);
    const platform::ui::Point at = stage.window->toSuperview(stage.window->bounds().center());
    std::vector<double> down;
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kSamples; ++i) {
            auto finger = platform::ui::Touch::make(1, stage.window->fromSuperview(at), platform::Clock::uptime(),
                                                    stage.window);
            finger->setPhase(platform::ui::TouchPhase::Began);
            const auto landed = toSink(*stage.box, 0, [&] { touch(finger); });
            finger->setPhase(platform::ui::TouchPhase::Ended);
            const auto lifted = toSink(*stage.box, 1, [&] { touch(finger); });
            if (!landed || !lifted) {
                state.SkipWithError("a touch did not reach the box");
                return;
            }
            down.push_back(*landed);
            total += *landed;
        }
        state.SetIterationTime(total);
    }
    const auto bare = bench_remote::bareLatencies(kSamples, platform::Data(20, 0));
    state.counters["touch_p50_us"] = percentile(down, 0.5) * 1e6;
    state.counters["touch_p99_us"] = percentile(down, 0.99) * 1e6;
    state.counters["bare_p50_us"] = percentile(bare, 0.5) * 1e6;
    state.counters["bare_p99_us"] = percentile(bare, 0.99) * 1e6;
    state.counters["p99_ratio"] = percentile(down, 0.99) / percentile(bare, 0.99);
}
BENCHMARK(BM_TouchToSink)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
