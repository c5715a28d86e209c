/*
 * Keeps a live H.264 picture on screen while the network, the app state and the views change
 * around it. Units arrive on the receiver's queue and views change on the main thread, so three
 * locks split the shared state: receiverMutex_ guards the receiver, decoderMutex_ the decoder, and
 * videoLayerSpinLock_ the layer, its view and the flush flag. No method here holds two of them at
 * once. Notifications replace the receiver and the video view independently of each other.
 * Deferred work captures the page weakly and does nothing once the page is gone.
 */
#include "app/Controllers/Remote/VideoDisplay/QualcommRemoteDisplayViewController.h"

#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayNotifications.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelDebug);

namespace quendle {

using namespace platform;
using namespace platform::ui;

namespace {
// Delay before createVideoReceiver tries again while SSID() is empty.
constexpr double kWiFiRetry = 3.0;
constexpr const char* kStoryboard = "RemoteDisplay";


// A missing key, or a value that gives no integer, counts as false.
bool boolValue(const Notification& n, const char* key) {
    auto it = n.userInfo().find(key);
    return it != n.userInfo().end() && it->second.asInt64().value_or(0) != 0;
}
// Callers compare the result directly with a number, and nullopt equals none. With the key
// missing, a test for == 1 is false and a test for != 3 is true.
std::optional<int64_t> intValue(const Notification& n, const char* key) {
    auto it = n.userInfo().find(key);
    if (it == n.userInfo().end()) return std::nullopt;
    return it->second.asInt64();
}
}  // namespace

void QualcommRemoteDisplayViewController::registerPage() {
    // newInstance calls this on every use, and the maker stored below calls newInstance, so
    // repeated calls must cost nothing. The scene is stored under kClassName, the same identifier
    // newInstance asks for; the two have to stay equal.
    static std::once_flag once;
    std::call_once(once, [] {
        Storyboard::registerScene(kStoryboard, kClassName,
                                  SceneDefinition{[] { return std::make_shared<QualcommRemoteDisplayViewController>(); },
                                                  nullptr,
                                                  {}});
        RemoteDisplayPages::registerPage(RemoteDisplayPages::QualcommRemoteDisplayViewController,
                                         [] { return newInstance(); });
    });
}

std::shared_ptr<QualcommRemoteDisplayViewController> QualcommRemoteDisplayViewController::newInstance() {
    registerPage();
    auto storyboard = Storyboard::named(kStoryboard);
    // A missing storyboard gives null, and the cast below also turns a controller of another class
    // into null, so callers have to check the result.
    auto controller = storyboard ? storyboard->instantiateViewControllerWithIdentifier(kClassName) : nullptr;
    return std::dynamic_pointer_cast<QualcommRemoteDisplayViewController>(controller);
}

QualcommRemoteDisplayViewController::~QualcommRemoteDisplayViewController() {
    // The raw pointer is used because shared_from_this no longer works in a destructor.
    // videoPreprocessor() hands out copies, so the receiver may outlive the page and must lose its
    // delegate here.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (videoPreprocessor_) videoPreprocessor_->setDelegate({});
}

// Works only while a shared_ptr owns the page, so not from the constructor or the destructor.
std::shared_ptr<QualcommRemoteDisplayViewController> QualcommRemoteDisplayViewController::self() {
    return std::static_pointer_cast<QualcommRemoteDisplayViewController>(shared_from_this());
}

// The scene: the video container and the touch layer over it, both filling the screen.
void QualcommRemoteDisplayViewController::loadView() {
    const auto bounds = Screen::mainScreen()->bounds();
    auto root = View::make(bounds);
    root->setBackgroundColor(Color::black());
    auto container = View::make(bounds);
    auto image = View::make(bounds);
    auto touches = RemoteDisplayInteractionView::make(bounds);
    container->setAccessibilityIdentifier("videoRenderContainerView");
    touches->setAccessibilityIdentifier("interactionView");
    image->setHidden(true);
    // The list order is the stacking order: the container lies at the bottom and the touch layer
    // on top.
    for (const std::shared_ptr<View>& v : {container, image, std::shared_ptr<View>(touches)}) {
        v->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
        root->addSubview(v);
    }
    // Touches land on the newest picture as the video view draws it, aspect-fit.
    std::weak_ptr<QualcommRemoteDisplayViewController> weak = self();
    // The provider is stored in a view of this page, so it holds the page weakly to avoid an
    // ownership cycle. It asks for the video view at each call because that view gets replaced,
    // and gives nullopt while there is none.
    touches->setPictureShapeProvider([weak]() -> std::optional<Size> {
        auto page = weak.lock();
        auto video = page ? page->videoView() : nullptr;
        return video ? video->pictureSize() : std::nullopt;
    });
    // The outlets are weak; the root view's subviews keep these objects alive, so users must lock
    // an outlet and handle null.
    videoRenderContainerView = container;
    unusedImageView = image;
    interactionView = touches;
    setView(root);
}

void QualcommRemoteDisplayViewController::viewDidLoad() {
    // The order matters. The decoder must exist before a receiver can deliver, since
    // videoPreprocessor uses it without a null test, and the video view comes before the receiver
    // so that the first slices find a layer.
    h264Decoder_ = std::make_unique<H264Decoder>();
    setupVideoView();
    createVideoReceiver();
    {
        // The receiver made above may already be delivering on its own queue, hence the lock.
        // False lets the first sample through whatever its type.
        std::lock_guard lock(videoLayerSpinLock_);
        flushedVideoLayer_ = false;
    }
    sensorManager_ = SensorManager::create();
    sensorManager_->setDelegate(self());
    if (!ApplicationData::sharedData()->disableGameToolbar()) {
        controlsView_ = RemoteDisplayControlsView::make();
        controlsView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        controlsView_->setBackgroundColor(Color::clear());
        controlsView_->setDelegate(self());
        installViewLayout();
        // The overlay joins the tree before its constraints, which tie it to the root view. Being
        // added last, it lies above the touch layer.
        view()->addSubview(controlsView_);
        auto me = view();
        using A = LayoutAttribute;
        addConstraints(*me, {makeConstraint(controlsView_, A::Left, LayoutRelation::Equal, me, A::Left),
                             makeConstraint(controlsView_, A::Right, LayoutRelation::Equal, me, A::Right),
                             makeConstraint(controlsView_, A::Top, LayoutRelation::Equal, me, A::Top),
                             makeConstraint(controlsView_, A::Bottom, LayoutRelation::Equal, me, A::Bottom)});
    }
    auto& center = NotificationCenter::defaultCenter();
    const auto me = self();
    center.addObserver(me, &QualcommRemoteDisplayViewController::assistiveActiveNotification,
                       RemoteDisplayAssistiveNotification);
    center.addObserver(me, &QualcommRemoteDisplayViewController::interactiveViewActiveNotification,
                       RemoteDisplayInteractionViewActiveNotification);
    center.addObserver(me, &QualcommRemoteDisplayViewController::applicationWillResignActive,
                       kApplicationWillResignActiveNotification);
    center.addObserver(me, &QualcommRemoteDisplayViewController::applicationDidBecomeActive,
                       kApplicationDidBecomeActiveNotification);
    // This observation names the shared ApplicationManager as the sender; the others here name
    // none.
    center.addObserver(me, &QualcommRemoteDisplayViewController::SSIDStateDidChange, SSIDStateDidChangeNotification,
                       ApplicationManager::sharedManager());
    center.addObserver(me, &QualcommRemoteDisplayViewController::heartbeatStateChangedNotification,
                       HeartbeatStateDidChangeNotification);
}

void QualcommRemoteDisplayViewController::viewDidAppear(bool) {
    // Keeps the screen from locking while the user watches without touching it. The setting
    // belongs to the whole application, so viewDidDisappear has to undo it.
    Application::shared()->setIdleTimerDisabled(true);
    // viewDidAppear runs again whenever the page comes back; the flag keeps these observers from
    // being added twice.
    if (!observingHomeWiFi_) {
        observingHomeWiFi_ = true;
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(self(), &QualcommRemoteDisplayViewController::applicationObserverDidPresentHomeWiFi,
                           ApplicationObserverDidPresentHomeWiFiNotification);
        center.addObserver(self(), &QualcommRemoteDisplayViewController::applicationObserverDidDismissHomeWiFi,
                           ApplicationObserverDidDismissHomeWiFiNotification);
    }
    sensorManager_->startSensor();
}

void QualcommRemoteDisplayViewController::viewWillDisappear(bool) {
    // The page slides away under any finger still on it: the finger ends where it was.
    if (auto touches = std::dynamic_pointer_cast<RemoteDisplayInteractionView>(interactionView.lock()))
        touches->releaseHeldFingers();
    sensorManager_->stopSensor();
}

void QualcommRemoteDisplayViewController::viewDidDisappear(bool) {
    Application::shared()->setIdleTimerDisabled(false);
}

void QualcommRemoteDisplayViewController::viewWillTransitionToSize(
    Size size, const std::shared_ptr<TransitionCoordinator>& coordinator) {
    QLogDebug("Transition begins.");
    ViewController::viewWillTransitionToSize(size, coordinator);
    setTransitingSize(*this, true);
    std::weak_ptr<ViewController> weak = self();
    auto done = [weak] {
        QLogDebug("Transition ends.");
        if (auto c = weak.lock()) setTransitingSize(*c, false);
    };
    // The flag has to be cleared on every path. Without a coordinator, or when it does not take
    // the block, no completion will come, so done runs at once.
    if (!coordinator || !coordinator->animateAlongsideTransition(nullptr, [done](TransitionCoordinator&) { done(); }))
        done();
}

unsigned QualcommRemoteDisplayViewController::supportedInterfaceOrientations() const {
    return InterfaceOrientationMaskLandscapeLeft | InterfaceOrientationMaskLandscapeRight;
}

bool QualcommRemoteDisplayViewController::shouldAutorotate() const { return !transitingAnimation(*this); }

// ---------------------------------------------------------------- the receiver

void QualcommRemoteDisplayViewController::createVideoReceiver() {
    // Without a network name the method schedules itself again, until a name appears or the page
    // is gone. A receiver already in place is left alone meanwhile.
    if (SSID().empty()) {
        // Held weakly: a page closed meanwhile is not kept alive by the retry.
        std::weak_ptr<QualcommRemoteDisplayViewController> weak = self();
        DispatchQueue::main()->after(kWiFiRetry, [weak] {
            if (auto page = weak.lock()) page->createVideoReceiver();
        });
        return;
    }
    // The delegate is set before the receiver is published. The old receiver is detached after the
    // lock is released, so none of its code runs under receiverMutex_; what it still delivers then
    // fails the delegate test in videoPreprocessor.
    auto receiver = UDPVideoReceiver::create();
    receiver->setDelegate(self());
    std::shared_ptr<UDPVideoReceiver> old;
    {
        std::lock_guard lock(receiverMutex_);
        old = std::exchange(videoPreprocessor_, std::move(receiver));
    }
    if (old) old->setDelegate({});
}

void QualcommRemoteDisplayViewController::dropVideoReceiver() {
    // Moving out of the member leaves it null, so a second call finds nothing to detach.
    std::shared_ptr<UDPVideoReceiver> old;
    {
        std::lock_guard lock(receiverMutex_);
        old = std::move(videoPreprocessor_);
    }
    if (old) old->setDelegate({});
}

std::shared_ptr<UDPVideoReceiver> QualcommRemoteDisplayViewController::videoPreprocessor() const {
    // The caller gets its own reference, which stays valid even if the page replaces the receiver
    // right afterwards.
    std::lock_guard lock(receiverMutex_);
    return videoPreprocessor_;
}

void QualcommRemoteDisplayViewController::videoPreprocessor(BaseVideoPreprocessor& source, const NALU& nalu) {
    // Slices from a replaced receiver stop here and cannot mix with the new stream in the decoder.
    // The cast picks the page's delegate base, whose address can differ from that of the page
    // itself.
    if (source.delegate().get() != static_cast<BaseVideoPreprocessorDelegate*>(this)) {
        QLogWarn("videoReceiver(%p)'s delegate is not self(%p)", static_cast<const void*>(&source),
                 static_cast<const void*>(this));
        return;
    }
    std::shared_ptr<media::SampleBuffer> sample;
    {
        // Units are decoded even while the layer waits for an IDR slice, so the decoder sees the
        // whole stream. The lock ends before the layer's lock is taken, which keeps slow decoding
        // out of the spin lock.
        std::lock_guard lock(decoderMutex_);
        sample = h264Decoder_->decodeNALUToCMSampleBufferRef(nalu);
    }
    if (!sample) return;
    std::lock_guard lock(videoLayerSpinLock_);
    auto layer = videoLayer_.lock();
    // A failed layer shows nothing more until it is flushed. The current sample is given up with
    // it, and the flag makes the following ones wait.
    if (layer && layer->status() == media::SampleBufferDisplayLayer::Status::Failed) {
        QLogError("Error _videoLayer is = %@", layer->error() ? layer->error()->localizedDescription() : "(null)");
        layer->flush();
        flushedVideoLayer_ = true;
        return;
    }
    // Type 5 is the H.264 IDR slice, which needs no earlier picture. With the flag set and units
    // of types 1, 1, 5, 1 arriving, the first two are dropped, the 5 is shown and clears the flag,
    // and the last 1 is shown too.
    if (flushedVideoLayer_ && nalu.naluType() != 5) return;
    // Has the layer show the sample on arrival instead of at its timestamp, which keeps the delay
    // of a live picture short.
    sample->setAttachment(media::kSampleAttachmentKeyDisplayImmediately, Value(true));
    if (layer) layer->enqueueSampleBuffer(std::move(sample));
    flushedVideoLayer_ = false;
}

void QualcommRemoteDisplayViewController::someFrameLostForVideoPreprocessor(BaseVideoPreprocessor&) {
    std::lock_guard lock(videoLayerSpinLock_);
    // Several losses may be reported before the next IDR slice; the layer is already flushed then,
    // so the later reports change nothing.
    if (flushedVideoLayer_) return;
    if (auto layer = videoLayer_.lock()) layer->flush();
    flushedVideoLayer_ = true;
}

// ---------------------------------------------------------------- the video view

void QualcommRemoteDisplayViewController::setupVideoView() {
    auto container = videoRenderContainerView.lock();
    // Only the container keeps the new view alive, as the members are weak; without a container
    // the view dies when this method returns. Each call adds a view, so releaseVideoView belongs
    // between two calls.
    auto video = VideoView::initWithFrame(view()->frame());
    if (container) {
        video->setFrame(container->bounds());
        container->addSubview(video);
    }
    std::lock_guard lock(videoLayerSpinLock_);
    videoLayer_ = video->videoLayer();
    videoView_ = video;
}

void QualcommRemoteDisplayViewController::releaseVideoView() {
    // The pointers are cleared first, so the receiver's queue can no longer reach the layer. The
    // view leaves the screen outside the spin lock, where UI work cannot keep that queue spinning.
    std::shared_ptr<VideoView> video;
    {
        std::lock_guard lock(videoLayerSpinLock_);
        video = videoView_.lock();
        videoView_.reset();
        videoLayer_.reset();
    }
    if (video) video->removeFromSuperview();
}

graphics::Image QualcommRemoteDisplayViewController::screenshotOfVideoStream(
    const media::PixelBuffer& pixelBuffer) const {
    auto bitmap = pixelBuffer.toBitmap();
    if (!bitmap) return {};
    return graphics::Image(std::move(*bitmap));
}

std::shared_ptr<VideoView> QualcommRemoteDisplayViewController::videoView() const {
    // Gives null between releaseVideoView and the next setupVideoView.
    std::lock_guard lock(videoLayerSpinLock_);
    return videoView_.lock();
}

std::shared_ptr<media::SampleBufferDisplayLayer> QualcommRemoteDisplayViewController::videoLayer() const {
    std::lock_guard lock(videoLayerSpinLock_);
    return videoLayer_.lock();
}

bool QualcommRemoteDisplayViewController::flushedVideoLayer() const {
    std::lock_guard lock(videoLayerSpinLock_);
    return flushedVideoLayer_;
}

// ---------------------------------------------------------------- notifications

void QualcommRemoteDisplayViewController::assistiveActiveNotification(const Notification& n) {
    const bool active = boolValue(n, AssistiveAciveKey);
    // Only the flag is read on the posting thread; the view is changed on the main thread.
    performOnMainThread([weak = std::weak_ptr(self()), active] {
        if (auto page = weak.lock())
            if (auto touches = page->interactionView.lock()) touches->setUserInteractionEnabled(!active);
    });
}

void QualcommRemoteDisplayViewController::interactiveViewActiveNotification(const Notification& n) {
    const bool active = boolValue(n, InteractionActiveKey);
    // While an interaction is active the overlay takes no touches, so a finger moving over the
    // picture cannot press its buttons. There is no overlay when the game toolbar is disabled.
    performOnMainThread([weak = std::weak_ptr(self()), active] {
        if (auto page = weak.lock())
            if (page->controlsView_) page->controlsView_->setUserInteractionEnabled(!active);
    });
}

// Until the app is active again there is no layer: the receiver and the decoder carry on, and
// nothing is enqueued.
void QualcommRemoteDisplayViewController::applicationWillResignActive(const Notification&) { releaseVideoView(); }

void QualcommRemoteDisplayViewController::applicationDidBecomeActive(const Notification&) { setupVideoView(); }

void QualcommRemoteDisplayViewController::SSIDStateDidChange(const Notification& n) {
    const auto state = intValue(n, SSIDStateKey);
    std::weak_ptr<QualcommRemoteDisplayViewController> weak = self();
    // A missing or different state changes nothing. If Wi-Fi returns while the heartbeat state is
    // 0, no receiver is made here; the heartbeat handler makes it once it hears state 3.
    if (state == 1) {
        if (LinkManager::shared()->heartbeatState() != 0)
            DispatchQueue::main()->async([weak] {
                if (auto page = weak.lock()) page->createVideoReceiver();
            });
    } else if (state == 0) {
        DispatchQueue::main()->async([weak] {
            if (auto page = weak.lock()) page->dropVideoReceiver();
        });
    }
}

void QualcommRemoteDisplayViewController::heartbeatStateChangedNotification(const Notification& n) {
    // Any state but 3, a missing one included, drops the receiver right on the posting thread,
    // which receiverMutex_ permits.
    if (intValue(n, HeartbeatStateKey) != 3) {
        dropVideoReceiver();
        return;
    }
    // Leaving here avoids starting the retries of createVideoReceiver; SSIDStateDidChange makes
    // the receiver when Wi-Fi reports state 1.
    if (SSID().empty()) return;
    std::weak_ptr<QualcommRemoteDisplayViewController> weak = self();
    DispatchQueue::main()->async([weak] {
        if (auto page = weak.lock()) page->createVideoReceiver();
    });
}

void QualcommRemoteDisplayViewController::applicationObserverDidPresentHomeWiFi(const Notification&) {
    // The page stays loaded under the Home Wi-Fi screen, so the sensor is paused here and
    // restarted on dismissal.
    sensorManager_->stopSensor();
}

void QualcommRemoteDisplayViewController::applicationObserverDidDismissHomeWiFi(const Notification&) {
    sensorManager_->startSensor();
}

void QualcommRemoteDisplayViewController::remoteDisplayControlsViewDidTurnUpVolume(RemoteDisplayControlsView&) {
    if (auto box = Quendle::currentQuendle()) turnUpVolumeWithCompletion(box);
}

void QualcommRemoteDisplayViewController::remoteDisplayControlsViewDidTurnDownVolume(RemoteDisplayControlsView&) {
    if (auto box = Quendle::currentQuendle()) turnDownVolumeWithCompletion(box);
}

}  // namespace quendle
