// End to end on loopback: the page's heartbeat reaches the simulated box, whose first beat starts the
// stream; the page draws the decoded picture on its display link (the virtual clock), and the GL
// view's pixels, also in the window's screenshot, are the BT.601 conversion of the picture the
// decoder gives from memory. A second heartbeat connection gets a fresh link-up.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include "app/Controllers/Remote/RemoteDisplay/RemoteDisplayViewController.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Connection/LinkManager.h"
#include "pelvaro/stream/decoder.h"
#include "pelvaro/zvc/zvc_decoder.h"
#include "platform/device/WiFi.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/UITestFixture.h"
#include "sim/box/RemoteDisplayListener.h"
#include "sim/box/RemoteStreamFeeder.h"
#include "sim/box/SimulatedBox.h"
#include "tests/app/Mirror/MirrorBox.h"
#include "tests/app/Mirror/MirrorTestSupport.h"
#include "tests/support/ReservedPort.h"
#include "tools/zvcenc/Generator.h"
#include "tools/zvcenc/ZvcWriter.h"

namespace quendle {
namespace {

using namespace platform::ui;

constexpr int kWidth = 640, kHeight = 960;  // the 320 x 480 screen at scale 2, in pixels

// `halfEvery`: every second picture (the second, the fourth ...) is coded at half height.
std::vector<uint8_t> generateStream(int pictures, int width = kWidth, int height = kHeight, bool halfEvery = false) {
    zvcenc::SequenceOptions sequence;
    sequence.codedWidth = width;
    sequence.codedHeight = height;
    zvcenc::Generator generator(7, sequence);
    zvcenc::ZvcWriter writer;
    for (int n = 0; n < pictures; ++n) {
        zvcenc::PictureOptions options;
        options.content = zvcenc::Content::Motion;
        options.deblockFlag = 1;
        options.halfMode = static_cast<uint8_t>(halfEvery && n % 2 == 1);
        writer.writePicture(generator.next(options));
    }
    return writer.finish();
}

struct Planes {
    std::vector<uint8_t> p[3];
    int width = 0, height = 0;  // of the luma plane
};

// The last picture of the stream, decoded from memory.
Planes decodeLast(const std::vector<uint8_t>& stream, int pictures) {
    static zvc_decoder dec;
    std::vector<uint8_t> padded = stream;
    padded.resize(stream.size() + 512, 0);
    Planes out;
    EXPECT_EQ(zvc_decoder_open_memory(&dec, padded.data(), padded.size()), 0);
    int32_t widths[3], heights[3];
    for (int n = 0; n < pictures; ++n) {
        EXPECT_GE(zvc_decode_frame(&dec, widths, heights), 0);
    }
    out.width = widths[0];
    out.height = heights[0];
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < heights[c]; ++row)
            out.p[c].insert(out.p[c].end(), dec.planes[c] + ptrdiff_t(row) * dec.strides[c],
                            dec.planes[c] + ptrdiff_t(row) * dec.strides[c] + widths[c]);
    zvc_decoder_close(&dec);
    return out;
}

// GL_LINEAR sampling of a plane at a texture coordinate, clamped at the edges.
double sample(const std::vector<uint8_t>& plane, int w, int h, double s, double t) {
    const double x = s * w - 0.5, y = t * h - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) {
        return double(plane[size_t(std::clamp(py, 0, h - 1)) * w + std::clamp(px, 0, w - 1)]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// BT.601 (video range) as the renderer converts, rounded to 8 bits, from whole 8-bit samples.
std::array<int, 3> convert(double Y, double u, double v) {
    const double U = u / 255.0 - 128.0 / 255.0, V = v / 255.0 - 128.0 / 255.0;
    const double c = 1.164 * (Y / 255.0 - 16.0 / 255.0);
    auto q = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
    return {q(c + 1.596 * V), q(c - 0.813 * V - 0.392 * U), q(c + 2.017 * U)};
}

// How far a drawn pixel is from the conversion of the picture at that place. The sampler hands
// filtered chroma back as a whole 8-bit value, rounded either way, so the nearer rounding counts.
int pixelError(const Planes& pic, int x, int y, const uint8_t* got) {
    const double s = (x + 0.5) / kWidth, t = (y + 0.5) / kHeight;
    const double Y = pic.p[0][size_t(y) * kWidth + x];
    const double u = sample(pic.p[1], kWidth / 2, kHeight / 2, s, t);
    const double v = sample(pic.p[2], kWidth / 2, kHeight / 2, s, t);
    int best = 255;
    for (double ur : {std::floor(u), std::ceil(u)})
        for (double vr : {std::floor(v), std::ceil(v)}) {
            const auto e = convert(Y, ur, vr);
            int worst = 0;
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[c]) - e[c]));
            best = std::min(best, worst);
        }
    return best;
}

// At a view pixel where the picture is drawn scaled, whether every sample the filter reads (the 2x2
// luma and chroma taps) is the same, and then how far the drawn pixel is from that one colour.
std::optional<int> flatError(const Planes& pic, int x, int y, int viewWidth, int viewHeight, const uint8_t* got) {
    int value[3] = {-1, -1, -1};
    for (int c = 0; c < 3; ++c) {
        const int w = c ? pic.width / 2 : pic.width, h = c ? pic.height / 2 : pic.height;
        const int x0 = int(std::floor((x + 0.5) * w / viewWidth - 0.5)), y0 = int(std::floor((y + 0.5) * h / viewHeight - 0.5));
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                const int v = pic.p[c][size_t(std::clamp(y0 + dy, 0, h - 1)) * w + std::clamp(x0 + dx, 0, w - 1)];
                if (value[c] >= 0 && v != value[c]) return std::nullopt;
                value[c] = v;
            }
    }
    const auto e = convert(value[0], value[1], value[2]);
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(got[c]) - e[c]));
    return worst;
}

class MirrorEndToEnd : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(Screen::mainScreen()->configure({320, 480}, 2));
        platform::WiFi::setProvider(wifi);
        box = testing::startMirrorBox(listener, true);
        ASSERT_TRUE(box);
        AppSettings::setOverride(AppSettings::Key::StreamPort, platform::Value(int64_t(streamPort.port())));
        AppSettings::setOverride(AppSettings::Key::StreamAckPort, platform::Value(int64_t(ackPort.port())));
        source->stream = stream;
        source->phonePort = streamPort.port();
        source->ackPort = ackPort.port();
        listener->setStream(source);
        RemoteDisplayPacketSender::setCurrent(std::make_shared<testing::RecordingSender>());
        window = makeWindow();
        if (!Application::shared()->isLaunched()) Application::shared()->launch(nullptr);
        LinkManager::shared()->linkToQuendle(testing::loopbackBox("127.0.0.1", box->profile().heartbeatPort));
        ASSERT_TRUE(env.runUntil([] { return LinkManager::shared()->heartbeatState() == HeartbeatStateLinked; }));
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        user.flush();
        LinkManager::shared()->clearup();
        env.runUntil([] { return LinkManager::shared()->heartbeatState() == HeartbeatStateUnlinked; });
        box->stop();
        RemoteDisplayPacketSender::setCurrent(nullptr);
        platform::WiFi::setProvider(nullptr);
        for (auto key : {AppSettings::Key::RemoteDisplayHeartbeatPort, AppSettings::Key::StreamPort,
                         AppSettings::Key::StreamAckPort})
            AppSettings::setOverride(key, platform::Value());
        Screen::mainScreen()->configure({375, 667}, 2);
        allowLeftovers();
        UITestFixture::TearDown();
    }

    static constexpr int kPictures = 3;
    const std::vector<uint8_t> stream = generateStream(kPictures);
    std::shared_ptr<sim::RemoteStreamSource> source = std::make_shared<sim::RemoteStreamSource>();
    platform::TemporaryAppContainer container;
    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("quendle_0001"));
    std::shared_ptr<sim::RemoteDisplayListener> listener = std::make_shared<sim::RemoteDisplayListener>(0);
    std::unique_ptr<sim::SimulatedBox> box;
    const testsupport::ReservedUdpPort streamPort, ackPort;
    std::shared_ptr<Window> window;
};

TEST_F(MirrorEndToEnd, TheGLViewShowsTheDecodedPictureAndTheScreenshotShowsTheGLView) {
    auto page = RemoteDisplayViewController::newInstance();
    window->setRootViewController(page);
    user.flush();
    ASSERT_TRUE(env.runUntil([] { return decoder_picture_count() >= uint32_t(kPictures); }));
    const uint64_t draws = page->glView()->drawCount();
    user.step(1.0 / 30 + 0.001);  // one display-link tick draws the latest picture
    ASSERT_GT(page->glView()->drawCount(), draws);
    ASSERT_EQ(page->glView()->drawableWidth(), kWidth);
    ASSERT_EQ(page->glView()->drawableHeight(), kHeight);

    const Planes expected = decodeLast(stream, kPictures);
    const std::vector<uint8_t> pixels = page->glView()->readPixels();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    int worst = 0;
    size_t beyondOne = 0;
    for (int y = 0; y < kHeight; y += 3)
        for (int x = 0; x < kWidth; x += 3) {
            const int d = pixelError(expected, x, y, &pixels[(size_t(y) * kWidth + x) * 4]);
            worst = std::max(worst, d);
            beyondOne += d > 1;
        }
    // llvmpipe filters half-size chroma with its own fixed-point weights: at sharp chroma edges its
    // result may lie a code beyond either rounding of the exact value (at most 3 in red or blue).
    const size_t samples = size_t((kWidth + 2) / 3) * ((kHeight + 2) / 3);
    EXPECT_LE(worst, 3);
    EXPECT_LT(beyondOne * 100, samples) << beyondOne << " of " << samples << " samples off by more than 1";

    // The window's screenshot shows the GL view's pixels (the overlay is clear away from its button).
    const auto shot = renderView(*window);
    ASSERT_EQ(shot.pixelWidth(), kWidth);
    for (auto [x, y] : {std::pair{100, 500}, std::pair{320, 700}, std::pair{600, 900}}) {
        const uint32_t argb = shot.bitmap()->pixel(x, y);
        const uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
        EXPECT_NEAR(int((argb >> 16) & 0xFF), int(p[0]), 1);
        EXPECT_NEAR(int((argb >> 8) & 0xFF), int(p[1]), 1);
        EXPECT_NEAR(int(argb & 0xFF), int(p[2]), 1);
    }
}

TEST_F(MirrorEndToEnd, ASecondHeartbeatConnectionGetsAFreshLinkUp) {
    auto page = RemoteDisplayViewController::newInstance();
    window->setRootViewController(page);
    user.flush();
    ASSERT_TRUE(env.runUntil([] { return decoder_picture_count() >= uint32_t(kPictures); }));
    // The heartbeat drops (the application goes away for a moment) and comes back: a new connection,
    // a new stream, the library reopened and linked up afresh.
    user.sendToBackground();
    ASSERT_TRUE(env.runUntil([&] { return listener->connections().back().closedAt >= 0; }));
    user.bringToForeground();
    ASSERT_TRUE(env.runUntil([&] { return listener->streamsStarted() == 2; }));
    ASSERT_TRUE(env.runUntil([] { return decoder_picture_count() >= uint32_t(kPictures); }));
    EXPECT_EQ(listener->connections().size(), 2u);
}

TEST_F(MirrorEndToEnd, APictureSmallerThanTheViewIsScaledAndItsFlatAreasKeepTheirColour) {
    // A 320x480 picture on the 640x960 view: the drawing filters it up; where the filter reads one
    // colour only, the pixel is that colour's conversion within 2.
    source->stream = generateStream(kPictures, kWidth / 2, kHeight / 2);
    auto page = RemoteDisplayViewController::newInstance();
    window->setRootViewController(page);
    user.flush();
    ASSERT_TRUE(env.runUntil([] { return decoder_picture_count() >= uint32_t(kPictures); }));
    user.step(1.0 / 30 + 0.001);
    const Planes expected = decodeLast(source->stream, kPictures);
    ASSERT_EQ(expected.width, kWidth / 2);
    const std::vector<uint8_t> pixels = page->glView()->readPixels();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    size_t flat = 0;
    int worst = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (const auto d = flatError(expected, x, y, kWidth, kHeight, &pixels[(size_t(y) * kWidth + x) * 4])) {
                ++flat;
                worst = std::max(worst, *d);
            }
    EXPECT_GT(flat, 1000u);  // enough flat places for the check to mean something
    EXPECT_LE(worst, 2);
}

// A 4:3 box whose stream switches to half-height pictures and back: the page draws the box's shape
// (640 x 480 pixels in the middle of the 640 x 960 view, black above and below) whatever the latest
// picture's mode, and the touch layer lays its picture over the same place.
TEST_F(MirrorEndToEnd, AStreamSwitchingToHalfHeightPicturesKeepsTheBoxsShape) {
    constexpr int kMixed = 4;  // full, half, full, half
    source->stream = generateStream(kMixed, 640, 480, true);
    auto page = RemoteDisplayViewController::newInstance();
    window->setRootViewController(page);
    user.flush();
    ASSERT_TRUE(env.runUntil([] { return decoder_picture_count() >= uint32_t(kMixed); }));
    user.step(1.0 / 30 + 0.001);
    ASSERT_EQ(decodeLast(source->stream, kMixed).height, 240);  // the latest picture is half height

    const std::vector<uint8_t> pixels = page->glView()->readPixels();
    ASSERT_EQ(pixels.size(), size_t(kWidth) * kHeight * 4);
    // Read back bottom-up or top-down alike: the picture is centred.
    const auto colours = [&](int y) {
        std::set<uint32_t> seen;
        for (int x = 0; x < kWidth; x += 2) {
            const uint8_t* p = &pixels[(size_t(y) * kWidth + x) * 4];
            seen.insert(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]);
        }
        return seen;
    };
    for (int y : {0, 100, 236, 724, 860, kHeight - 1}) {
        SCOPED_TRACE(y);
        EXPECT_EQ(colours(y), std::set<uint32_t>{0}) << "a bar";
    }
    for (int y : {244, 300, 480, 660, 716}) {
        SCOPED_TRACE(y);
        EXPECT_GT(colours(y).size(), 20u) << "the picture";
    }
    const Rect picture = page->interactionView()->pictureRect();
    EXPECT_EQ(picture, (Rect{0, 120, 320, 240}));
}

}  // namespace
}  // namespace quendle
