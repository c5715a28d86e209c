// The platform-decoder mirror page end to end: the simulated box's producer streams the generated
// pictures over loopback, the page's receiver, decoder and display layer show them, and what the
// layer presents is what libavcodec alone decodes from the same stream.
#include <gtest/gtest.h>

#include "app/Controllers/Remote/VideoDisplay/QualcommRemoteDisplayViewController.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayNotifications.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/device/WiFi.h"
#include "platform/storage/AppContainer.h"
#include "platform/ui/Application.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/UITestFixture.h"
#include "tests/app/H264/ReceiverTestSupport.h"

namespace quendle::testing {
namespace {

using platform::media::SampleBufferDisplayLayer;

struct PageTest : platform::ui::testing::UITestFixture {
    platform::TemporaryAppContainer container;
    std::shared_ptr<platform::StaticWiFiProvider> wifi =
        std::make_shared<platform::StaticWiFiProvider>("en0", std::string("HomeNetwork"));
    std::shared_ptr<sim::BoxContext> box = std::make_shared<sim::BoxContext>(loopbackProfile());
    std::shared_ptr<sim::VideoProducer> producer;
    std::shared_ptr<QualcommRemoteDisplayViewController> page;
    std::mutex mutex;
    std::vector<int> shown;  // bar-code numbers of the pictures presented, in order
    std::vector<h264gen::ReferencePicture> shownPictures;

    void SetUp() override {
        allowLeftovers();
        platform::WiFi::setProvider(wifi);
        Quendle::setCurrentQuendle(makeQuendle("127.0.0.1", 1));
        sim::VideoProducerOptions options;
        options.controlPort = 0;
        options.heartbeatPort = 0;
        options.stream = testStream();
        producer = sim::VideoProducer::create(options);
        ASSERT_TRUE(producer->start(box, nullptr));
        AppSettings::setOverride(AppSettings::Key::VideoProducerPort,
                                 platform::Value(static_cast<int64_t>(producer->controlPort())));
        AppSettings::setOverride(AppSettings::Key::VideoHeartbeatPort,
                                 platform::Value(static_cast<int64_t>(producer->heartbeatPort())));
    }
    void TearDown() override {
        page.reset();
        producer->stop();
        env.runPending();
        Quendle::setCurrentQuendle(nullptr);
        AppSettings::clearOverrides();
        platform::WiFi::setProvider(nullptr);
        UITestFixture::TearDown();
    }

    std::shared_ptr<platform::ui::Window> window;

    // What the producer does once the test watches the layer (it stays silent until then).
    sim::VideoScript script;

    void open() {
        producer->setScript(silentBox());
        page = QualcommRemoteDisplayViewController::newInstance();
        ASSERT_TRUE(page);
        window = makeWindow();
        window->setRootViewController(page);
        env.runPending();
        watchLayer();
    }
    void watchLayer() {
        auto layer = page->videoLayer();
        ASSERT_TRUE(layer);
        layer->setPresentHandler([this](const std::shared_ptr<platform::media::PixelBuffer>& p, uint64_t) {
            h264gen::ReferencePicture r;
            r.number = h264gen::readBarcode(p->baseAddress(0), p->bytesPerRow(0), p->width(), p->height());
            for (int i = 0; i < 3; ++i) r.planeHash[i] = p->planeHash(i);
            std::lock_guard lock(mutex);
            shown.push_back(r.number);
            shownPictures.push_back(r);
        });
    }
    std::vector<int> numbers() {
        if (auto layer = page->videoLayer()) layer->waitUntilIdle();
        std::lock_guard lock(mutex);
        return shown;
    }
    // Waits (in real time) until the producer took picture `sequence` and the page's receiver has
    // handed over everything sent so far.
    void arrive(uint32_t sequence) {
        ASSERT_TRUE(env.runUntil([&] { return producer->lastVideoSequence() >= sequence; })) << sequence;
        auto receiver = page->videoPreprocessor();
        ASSERT_TRUE(env.runUntil([&] { return receiver->datagramsReceived() >= producer->sentDatagrams().size(); }))
            << sequence;
        receiver->delegateQueue()->sync([] {});
    }
    // Moves the clock picture by picture (a hair more than 1/30 s each: sums of 1/30 drift in the
    // last bits, and a picture due at the very end of a step must not slip to the next).
    void play(int pictures) {
        for (int i = 0; i < pictures; ++i) {
            env.advance(1.0 / 30 + 1e-6);
            arrive(++sequence);
        }
        if (auto layer = page->videoLayer()) layer->waitUntilIdle();
    }
    // Waits for the first restart; the first picture leaves with the producer's next tick.
    void connect() {
        ASSERT_TRUE(env.runUntil([&] { return producer->countControl(4) >= 1; }));
        env.runPending();  // the producer's first tick, while it is still silent
        producer->setScript(script);
        env.advance(1.0 / 30 + 1e-6);
        arrive(sequence = 1);
    }
    uint32_t sequence = 0;
};

std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST_F(PageTest, ShowsEveryPictureAsLibavcodecDecodesItAndTheScreenshotShowsIt) {
    QualcommRemoteDisplayViewController::registerPage();
    auto made = Quendle::currentQuendle();
    made->setManufacturer(std::string("tavelli"));
    EXPECT_TRUE(std::dynamic_pointer_cast<QualcommRemoteDisplayViewController>(made->touchGameViewController()));

    open();
    connect();
    play(59);
    EXPECT_EQ(numbers(), range(0, 60));
    const auto reference = h264gen::decodeReference(testStream());
    ASSERT_EQ(shownPictures.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i)
        for (int p = 0; p < 3; ++p) EXPECT_EQ(shownPictures[i].planeHash[p], reference[i].planeHash[p]) << i;

    // The screenshot: the picture aspect-fit on black, its bar code readable.
    const auto image = platform::ui::renderView(*page->view());
    ASSERT_FALSE(image.isNull());
    // QUENDLE_H264_SHOT=<file.png> keeps the screenshot for a look.
    if (const char* shot = std::getenv("QUENDLE_H264_SHOT")) platform::ui::Screenshot::write(shot, image);
    const auto& bitmap = *image.bitmap();
    const auto gray = bitmap.converted(platform::graphics::PixelFormat::Gray);
    // 160x96 in a portrait 375x667 screen: full width, centred vertically.
    const int top = (bitmap.height() - bitmap.width() * 96 / 160) / 2;
    EXPECT_EQ(bitmap.pixel(bitmap.width() / 2, top / 2), 0xFF000000u) << "black above the picture";
    EXPECT_EQ(h264gen::readBarcode(gray.row(top), gray.stride(), gray.width(), bitmap.width() * 96 / 160), 59);

    // The stream's own picture: the whole buffer, one pixel per sample.
    const auto picture = page->videoLayer()->currentPixelBuffer();
    ASSERT_TRUE(picture);
    const auto whole = page->screenshotOfVideoStream(*picture);
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.bitmap()->width(), 160);
    EXPECT_EQ(whole.bitmap()->height(), 96);
    const auto wholeGray = whole.bitmap()->converted(platform::graphics::PixelFormat::Gray);
    EXPECT_EQ(h264gen::readBarcode(wholeGray.row(0), wholeGray.stride(), wholeGray.width(), 96), 59);
}

TEST_F(PageTest, AfterALossOneFlushThenNothingUntilTheNextIDR) {
    script.dropSequences = {6};
    open();
    connect();
    play(39);
    // Sequence n carries picture n - 1; picture 5 was lost, pictures up to 29 are P slices.
    EXPECT_EQ(numbers(), [] {
        auto v = range(0, 5);
        auto after = range(30, 40);
        v.insert(v.end(), after.begin(), after.end());
        return v;
    }());
    EXPECT_EQ(page->videoLayer()->droppedCount(), 0u) << "the page itself drops the P slices";
    EXPECT_FALSE(page->flushedVideoLayer());
}

TEST_F(PageTest, AFailedLayerIsFlushedAndResumesAtAnIDR) {
    open();
    connect();
    play(9);
    page->videoLayer()->failForTesting(platform::Error("Test", 1));
    play(25);
    EXPECT_EQ(numbers(), [] {
        auto v = range(0, 10);
        auto after = range(30, 35);
        v.insert(v.end(), after.begin(), after.end());
        return v;
    }());
    EXPECT_EQ(page->videoLayer()->status(), SampleBufferDisplayLayer::Status::Rendering);
}

TEST_F(PageTest, BackgroundAndBackShowFromTheNextIDR) {
    open();
    connect();
    play(9);
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(platform::ui::kApplicationWillResignActiveNotification);
    EXPECT_FALSE(page->videoLayer());
    play(5);
    center.post(platform::ui::kApplicationDidBecomeActiveNotification);
    {
        std::lock_guard lock(mutex);
        shown.clear();
    }
    watchLayer();
    play(20);
    EXPECT_EQ(numbers(), range(30, 35));
}

TEST_F(PageTest, TheTouchLayerAndTheOverlayTakeTouchesInTurnAndTheToolbarSettingLeavesTheOverlayOut) {
    open();
    auto touches = page->interactionView.lock();
    ASSERT_TRUE(std::dynamic_pointer_cast<RemoteDisplayInteractionView>(touches));
    ASSERT_TRUE(page->controlsView());
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(RemoteDisplayInteractionViewActiveNotification, nullptr,
                {{InteractionActiveKey, platform::Value(int64_t{1})}});
    center.post(RemoteDisplayAssistiveNotification, nullptr, {{AssistiveAciveKey, platform::Value(int64_t{1})}});
    env.runPending();
    EXPECT_FALSE(page->controlsView()->isUserInteractionEnabled());
    EXPECT_FALSE(touches->isUserInteractionEnabled());
    center.post(RemoteDisplayInteractionViewActiveNotification, nullptr,
                {{InteractionActiveKey, platform::Value(int64_t{0})}});
    env.runPending();
    EXPECT_TRUE(page->controlsView()->isUserInteractionEnabled());

    ApplicationData::sharedData()->setDisableGameToolbar(true);
    auto plain = QualcommRemoteDisplayViewController::newInstance();
    plain->view();
    EXPECT_FALSE(plain->controlsView());
    ApplicationData::sharedData()->setDisableGameToolbar(false);
}

TEST_F(PageTest, WithoutAWiFiNameTheReceiverWaitsAndTheLinkStateDropsAndMakesIt) {
    wifi->setSSID(std::nullopt);
    open();
    EXPECT_FALSE(page->videoPreprocessor());
    env.advance(3.0);
    EXPECT_FALSE(page->videoPreprocessor());
    wifi->setSSID(std::string("HomeNetwork"));
    env.advance(3.0);
    ASSERT_TRUE(page->videoPreprocessor());

    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(HeartbeatStateDidChangeNotification, nullptr, {{HeartbeatStateKey, platform::Value(int64_t{1})}});
    EXPECT_FALSE(page->videoPreprocessor());
    center.post(HeartbeatStateDidChangeNotification, nullptr, {{HeartbeatStateKey, platform::Value(int64_t{3})}});
    env.runPending();
    const auto first = page->videoPreprocessor();
    ASSERT_TRUE(first);
    center.post(SSIDStateDidChangeNotification, ApplicationManager::sharedManager(),
                {{SSIDStateKey, platform::Value(int64_t{0})}});
    env.runPending();
    EXPECT_FALSE(page->videoPreprocessor());

    // A closed page is not kept alive by its Wi-Fi retry.
    wifi->setSSID(std::nullopt);
    page->createVideoReceiver();
    std::weak_ptr<QualcommRemoteDisplayViewController> weak = page;
    page.reset();
    window->setRootViewController(nullptr);
    env.runPending();
    EXPECT_TRUE(weak.expired());
    env.advance(3.0);
}

}  // namespace
}  // namespace quendle::testing
