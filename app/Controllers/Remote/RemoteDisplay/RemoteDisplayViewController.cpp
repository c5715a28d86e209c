/*
 * Runs the mirrored-screen page by tying the heartbeat connection, the stream decoder and the GL
 * view to the page's visibility, the application's state and the Wi-Fi state. Appearing, becoming
 * active, a network change or the reconnect timer leads to connectIfRequired; the heartbeat then
 * reports that it will connect, and that report, moved to the main thread, opens the decoder whose
 * frames glkViewDrawInRect draws. started_ pairs a decoder_open with its decoder_close, while
 * remoteMotion_ is made on demand and dropped when the connection is lost or the page leaves. The
 * touch layer and the controls overlay switch each other off through notifications.
 */
#include "app/Controllers/Remote/RemoteDisplay/RemoteDisplayViewController.h"

#include <mutex>

#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/ApplicationData.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayNotifications.h"
#include "platform/graphics/AspectRatio.h"
#include <GLES2/gl2.h>

#include <algorithm>
#include <cmath>

#include "pelvaro/stream/decoder.h"
#include "pelvaro/stream/vdp.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/layout/ViewLayout.h"

namespace quendle {

using namespace platform;
using namespace platform::ui;

namespace {

// Registration and lookup must use the same name, or newInstance finds no scene.
constexpr const char* kStoryboard = "RemoteDisplay";

// The function label and number are literals written at each call, so they do not follow when code
// moves.
void log(const std::string& text, const char* function, int line) {
    LoggingClient::sharedClient()->print(text, function, line);
}

// A value that does not read as an integer counts as false, and any nonzero integer as true.
bool boolValue(const Notification& n, const char* key) { return n.userInfoValue(key).asInt64().value_or(0) != 0; }

// Gives false for every state other than Active, and also when there is no application object.
bool applicationActive() {
    auto app = Application::shared();
    return app && app->applicationState() == ApplicationState::Active;
}

// Every heartbeat state except Unlinked counts as linked, so this alone does not prove a usable
// connection; connectIfRequired checks the network as well.
bool linked() { return LinkManager::shared()->heartbeatState() != HeartbeatStateUnlinked; }

}  // namespace

void RemoteDisplayViewController::registerPage() {
    // newInstance calls this each time, and the once flag turns repeats into no-ops.
    static std::once_flag once;
    std::call_once(once, [] {
        Storyboard::registerScene(
            kStoryboard, kClassName,
            SceneDefinition{[] { return std::make_shared<RemoteDisplayViewController>(); }, nullptr, {}});
        // This factory calls newInstance, which enters registerPage again. It must therefore run
        // only after the call_once has finished, because entering the same flag from inside it
        // would deadlock.
        RemoteDisplayPages::registerPage(RemoteDisplayPages::RemoteDisplayViewController, [] { return newInstance(); });
    });
}

// Registers first, so callers need no set-up of their own. The result is null when the storyboard
// is not found or when the scene yields a controller of another type.
std::shared_ptr<RemoteDisplayViewController> RemoteDisplayViewController::newInstance() {
    registerPage();
    auto storyboard = Storyboard::named(kStoryboard);
    auto controller = storyboard ? storyboard->instantiateViewControllerWithIdentifier(kClassName) : nullptr;
    return std::dynamic_pointer_cast<RemoteDisplayViewController>(controller);
}

RemoteDisplayViewController::~RemoteDisplayViewController() {
    log("", "-[RemoteDisplayViewController dealloc]", 40);
    // Uses the raw pointer because self() cannot work here: shared_from_this throws once the last
    // owner has gone.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (remoteMotion_) remoteMotion_->setDelegate(nullptr);
}

// Needs a page already owned by a shared_ptr, so it must not be called from the constructor or the
// destructor.
std::shared_ptr<RemoteDisplayViewController> RemoteDisplayViewController::self() {
    return std::static_pointer_cast<RemoteDisplayViewController>(shared_from_this());
}

// The scene: the GL view filling the screen, the touch layer over it.
void RemoteDisplayViewController::loadView() {
    const Rect bounds = Screen::mainScreen()->bounds();
    auto view = media::GLView::make(bounds);
    auto touches = RemoteDisplayInteractionView::make(bounds);
    touches->setAccessibilityIdentifier("interactionView");
    touches->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    // The provider is a static function, so the touch layer gets its shape without holding a
    // reference to the page.
    touches->setPictureShapeProvider(&RemoteDisplayViewController::screenShape);
    view->addSubview(touches);
    // The page keeps only a weak reference, which is why users of interactionView() test it for
    // null.
    interactionView_ = touches;
    setView(view);
}

void RemoteDisplayViewController::viewDidLoad() {
    // The display link pauses while the application is inactive and resumes after.
    setPauseOnWillResignActive(true);
    setResumeOnDidBecomeActive(true);
    GLViewController::viewDidLoad();
    view()->setBackgroundColor(viewControllerBackgroundColor());
    // Appearing, disappearing and the Home WiFi handlers use the manager without a null check, so
    // it has to be created here, before any of them can run.
    sensorManager_ = SensorManager::create();
    sensorManager_->setDelegate(self());
    // With the toolbar disabled controlsView_ stays null for the life of the page, and later uses
    // must check for that.
    if (!ApplicationData::sharedData()->disableGameToolbar()) {
        controlsView_ = RemoteDisplayControlsView::make();
        // Otherwise the autoresizing mask would produce constraints of its own that compete with
        // the four edge constraints below.
        controlsView_->setTranslatesAutoresizingMaskIntoConstraints(false);
        controlsView_->setBackgroundColor(Color::clear());
        controlsView_->setDelegate(self());
        installViewLayout();
        view()->addSubview(controlsView_);
        auto me = view();
        using A = LayoutAttribute;
        // Pins the overlay to all four edges of the page. This comes after addSubview because a
        // constraint needs both views in one hierarchy.
        addConstraints(*me, {makeConstraint(controlsView_, A::Left, LayoutRelation::Equal, me, A::Left),
                             makeConstraint(controlsView_, A::Right, LayoutRelation::Equal, me, A::Right),
                             makeConstraint(controlsView_, A::Top, LayoutRelation::Equal, me, A::Top),
                             makeConstraint(controlsView_, A::Bottom, LayoutRelation::Equal, me, A::Bottom)});
    }
    started_ = false;
    auto& center = NotificationCenter::defaultCenter();
    const auto me = self();
    // This observer and the next two stay until the destructor, unlike the active and resign pair,
    // which viewWillAppear adds and viewWillDisappear removes. This one also accepts only
    // notifications sent by the shared manager.
    center.addObserver(me, &RemoteDisplayViewController::SSIDStateDidChange, SSIDStateDidChangeNotification,
                       ApplicationManager::sharedManager());
    center.addObserver(me, &RemoteDisplayViewController::assistiveActiveNotification,
                       RemoteDisplayAssistiveNotification);
    center.addObserver(me, &RemoteDisplayViewController::interactiveViewActiveNotification,
                       RemoteDisplayInteractionViewActiveNotification);
}

void RemoteDisplayViewController::viewWillAppear(bool animated) {
    GLViewController::viewWillAppear(animated);
    auto& center = NotificationCenter::defaultCenter();
    const auto me = self();
    center.addObserver(me, &RemoteDisplayViewController::applicationDidBecomeActive,
                       kApplicationDidBecomeActiveNotification);
    center.addObserver(me, &RemoteDisplayViewController::applicationWillResignActive,
                       kApplicationWillResignActiveNotification);
    // A page opened while the application is already active gets no did-become-active
    // notification, so the first attempt has to start here.
    if (linked()) connectIfRequired();
}

void RemoteDisplayViewController::viewDidAppear(bool animated) {
    GLViewController::viewDidAppear(animated);
    // Keeps the phone from locking itself while the user only watches the picture;
    // viewDidDisappear turns the timer back on.
    Application::shared()->setIdleTimerDisabled(true);
    auto& center = NotificationCenter::defaultCenter();
    const auto me = self();
    center.addObserver(me, &RemoteDisplayViewController::applicationObserverDidPresentHomeWiFi,
                       ApplicationObserverDidPresentHomeWiFiNotification);
    center.addObserver(me, &RemoteDisplayViewController::applicationObserverDidDismissHomeWiFi,
                       ApplicationObserverDidDismissHomeWiFiNotification);
    sensorManager_->startSensor();
}

void RemoteDisplayViewController::viewWillDisappear(bool animated) {
    GLViewController::viewWillDisappear(animated);
    // The page slides away under any finger still on it: the finger ends where it was.
    if (auto touches = interactionView()) touches->releaseHeldFingers();
    auto& center = NotificationCenter::defaultCenter();
    // Removed by name, so the page's other observers remain. Without this, a later activation
    // would connect the heartbeat for a page that is no longer shown.
    center.removeObserver(this, kApplicationDidBecomeActiveNotification);
    center.removeObserver(this, kApplicationWillResignActiveNotification);
    // Passing true gets past the active check, so the decoder is closed even if the page goes away
    // while the application is inactive.
    stopRemoteDisplay(true);
    dropRemoteMotion();
    sensorManager_->stopSensor();
}

void RemoteDisplayViewController::viewDidDisappear(bool animated) {
    GLViewController::viewDidDisappear(animated);
    Application::shared()->setIdleTimerDisabled(false);
}

unsigned RemoteDisplayViewController::supportedInterfaceOrientations() const {
    return InterfaceOrientationMaskLandscape;
}

bool RemoteDisplayViewController::shouldAutorotate() const { return !transitingAnimation(*this); }

void RemoteDisplayViewController::viewWillTransitionToSize(Size size,
                                                           const std::shared_ptr<TransitionCoordinator>& coordinator) {
    GLViewController::viewWillTransitionToSize(size, coordinator);
    markTransitingSize(*this, coordinator);
}

// ---------------------------------------------------------------- heartbeat and library

const std::shared_ptr<RemoteMotion>& RemoteDisplayViewController::makeRemoteMotion() {
    // Made on first use and again after each dropRemoteMotion. The delegate is set before the
    // caller can connect, so the first will-connect report is not missed. The returned reference
    // is to the member itself and reads null after a drop.
    if (!remoteMotion_) {
        remoteMotion_ = RemoteMotion::create();
        remoteMotion_->setDelegate(self());
        log("Remote motion has been born.", "-[RemoteDisplayViewController remoteMotion]", 150);
    }
    return remoteMotion_;
}

void RemoteDisplayViewController::dropRemoteMotion() {
    if (!remoteMotion_) return;
    // The member is emptied first, so anything that runs during the disconnect already sees no
    // heartbeat. The delegate is cleared before disconnect() because a deliberate stop must not
    // reach the disconnect handler, which would schedule a reconnect.
    auto motion = std::move(remoteMotion_);
    motion->setDelegate(nullptr);
    motion->disconnect();
}

const std::shared_ptr<media::GLContext>& RemoteDisplayViewController::context() {
    // Made once and kept through every stop and restart; the view receives it only at creation.
    if (!context_) {
        context_ = media::GLContext::create(3);
        if (auto view = glView()) view->setContext(context_);
    }
    return context_;
}

// Can be called from any trigger, as it does nothing when already connected, when the application
// is inactive or when the phone is not on a box's access point. It does not test linked(): the
// callers in this class do, the reconnect timer before its delay.
void RemoteDisplayViewController::connectIfRequired() {
    if (remoteMotion_ && remoteMotion_->isConnected()) return;
    if (!applicationActive() || !Quendle::isValideQuendleAP(SSID())) return;
    makeRemoteMotion()->connect();
}

// Keeps the object and its delegate, unlike dropRemoteMotion, so a disconnect report can still
// arrive and be handled.
void RemoteDisplayViewController::disconnectIfRequired() {
    if (remoteMotion_ && remoteMotion_->isConnected()) remoteMotion_->disconnect();
}

void RemoteDisplayViewController::startRemoteDisplay() {
    log("", "-[RemoteDisplayViewController startRemoteDisplay]", 180);
    // Closes the session of the previous attempt, so that a reconnect opens the decoder afresh.
    stopRemoteDisplay();
    // While the application is inactive the stop above does nothing and started_ may still be
    // true; returning here prevents a second open without a close.
    if (!applicationActive() || started_) return;
    // GL calls need a current context. It is set before decoder_open and cleared only after
    // decoder_close.
    media::GLContext::setCurrentContext(context());
    // The stream may come only from the linked box, on the ports the settings give.
    auto box = Quendle::currentQuendle();
    const auto host = box ? box->host() : std::nullopt;
    vdp_set_expected_host(host ? host->c_str() : "");
    decoder_set_stream_port(AppSettings::port(AppSettings::Key::StreamPort));
    vdp_set_ack_port(AppSettings::port(AppSettings::Key::StreamAckPort));
    const int result = decoder_open(0);
    log(std::to_string(result), "-[RemoteDisplayViewController startRemoteDisplay]", 190);
    // Also after a failed open: the close that follows frees what the open made.
    started_ = true;
}

// Does nothing when no session is open, or when the application is inactive and the page is not
// leaving; started_ then keeps its value for a later stop. The first log line appears even for
// such a refused call, and only the second, with the result, shows that the decoder was closed.
void RemoteDisplayViewController::stopRemoteDisplay(bool leaving) {
    log("", "-[RemoteDisplayViewController stopRemoteDisplay]", 196);
    if ((!leaving && !applicationActive()) || !started_) return;
    const int result = decoder_close();
    log(std::to_string(result), "-[RemoteDisplayViewController stopRemoteDisplay]", 200);
    media::GLContext::setCurrentContext(nullptr);
    started_ = false;
}

void RemoteDisplayViewController::glkViewDrawInRect(media::GLView& view, const Rect&) {
    if (!applicationActive()) return;
    // The box's picture keeps the shape of the box's screen (not of the latest picture, which a
    // half mode halves): aspect-fit in the view, black bars left over. The touch layer asks the
    // same shape, so a finger lands where the picture is drawn.
    const int width = view.drawableWidth(), height = view.drawableHeight();
    glClearColor(0, 0, 0, 1);
    // glClear ignores the viewport and covers the whole drawable, which is what paints the bars
    // black.
    glClear(GL_COLOR_BUFFER_BIT);
    Rect viewport{0, 0, double(width), double(height)};
    // Until the stream gives a shape, the viewport stays the whole drawable.
    if (const auto shape = screenShape()) viewport = graphics::makeRectWithAspectRatioInsideRect(*shape, viewport);
    // Edges are rounded, and the size is taken from their difference, so picture and bars meet
    // without a gap. A 1280 x 720 shape centred in 1334 x 750 spans x from 0.33 to 1333.67: the
    // edges become 0 and 1334 and the width 1334, where rounding the width of 1333.33 alone would
    // give 1333.
    const int left = static_cast<int>(std::lround(viewport.minX())), top = static_cast<int>(std::lround(viewport.minY()));
    glViewport(left, top, static_cast<int>(std::lround(viewport.maxX())) - left,
               static_cast<int>(std::lround(viewport.maxY())) - top);
    decoder_render_frame();
}

std::optional<Size> RemoteDisplayViewController::screenShape() {
    int width = 0, height = 0;
    // A zero result means there is no shape, and callers get none instead of a 0 x 0 size that has
    // no aspect ratio.
    if (decoder_screen_shape(&width, &height) == 0) return std::nullopt;
    return Size{double(width), double(height)};
}

void RemoteDisplayViewController::remoteMotionWillConnectToHost(RemoteMotion&, const std::string& host,
                                                                uint16_t port) {
    log(host + "\t" + std::to_string(port), "-[RemoteDisplayViewController remoteMotion:willConnectToHost:port:]",
        210);
    // Held weakly so that a queued block does not keep a closed page alive.
    std::weak_ptr<RemoteDisplayViewController> weak = self();
    performBlockOnMainThread([weak] {
        if (auto page = weak.lock()) page->startRemoteDisplay();
    });
}

void RemoteDisplayViewController::remoteMotionDidDisconnectWithError(RemoteMotion& motion,
                                                                     const std::optional<Error>& error) {
    log(error ? error->localizedDescription() : std::string("(null)"),
        "-[RemoteDisplayViewController remoteMotion:didDisconnectWithError:]", 220);
    std::weak_ptr<RemoteDisplayViewController> weak = self();
    // Remembers which heartbeat reported, since the page may hold another by the time the block
    // runs.
    std::weak_ptr<RemoteMotion> from = std::static_pointer_cast<RemoteMotion>(motion.shared_from_this());
    // The page's heartbeat is dropped on the main thread, where the page uses it.
    performBlockOnMainThread([weak, from] {
        auto page = weak.lock();
        if (!page) return;
        // A late report from a replaced heartbeat must not drop the current one. The null test
        // comes first because an expired sender also locks to null and would otherwise match an
        // empty member.
        if (page->remoteMotion_ && page->remoteMotion_ == from.lock()) page->dropRemoteMotion();
        if (!linked()) return;
        // The wait ends in connectIfRequired, whose checks make a surplus timer harmless: if
        // another trigger has connected in the meantime, nothing happens.
        DispatchQueue::main()->after(kReconnectDelay, [weak] {
            if (auto p = weak.lock()) p->connectIfRequired();
        });
    });
}

void RemoteDisplayViewController::remoteDisplayControlsViewDidTurnUpVolume(RemoteDisplayControlsView&) {
    // The box is looked up at each tap, so the request concerns whichever one is current then.
    turnUpVolumeWithCompletion(Quendle::currentQuendle());
}

void RemoteDisplayViewController::remoteDisplayControlsViewDidTurnDownVolume(RemoteDisplayControlsView&) {
    turnDownVolumeWithCompletion(Quendle::currentQuendle());
}

// ---------------------------------------------------------------- notifications

void RemoteDisplayViewController::applicationDidBecomeActive(const Notification&) {
    log("", "-[RemoteDisplayViewController applicationDidBecomeActive]", 250);
    if (linked()) connectIfRequired();
}

void RemoteDisplayViewController::applicationWillResignActive(const Notification&) {
    log("", "-[RemoteDisplayViewController applicationWillResignActive]", 255);
    // Only the heartbeat is ended here. The decoder stays open until the next startRemoteDisplay
    // closes and reopens it, or until the page leaves.
    disconnectIfRequired();
}

void RemoteDisplayViewController::SSIDStateDidChange(const Notification& notification) {
    const auto state = notification.userInfoValue(SSIDStateKey).asInt64();
    // A notification without a readable state changes nothing, and neither does any value other
    // than 1 or 0 below.
    if (!state) return;
    if (*state == 1) {
        if (linked()) connectIfRequired();
    } else if (*state == 0) {
        disconnectIfRequired();
    }
}

void RemoteDisplayViewController::assistiveActiveNotification(const Notification& notification) {
    // The value is inverted: 1 turns the touch layer off while the assistive control is active,
    // and 0 turns it on again.
    if (auto touches = interactionView()) touches->setUserInteractionEnabled(!boolValue(notification, AssistiveAciveKey));
}

void RemoteDisplayViewController::interactiveViewActiveNotification(const Notification& notification) {
    // The reverse lock: while the touch layer is in use, the overlay takes no touches, so a drag
    // across the picture cannot press a control.
    if (controlsView_) controlsView_->setUserInteractionEnabled(!boolValue(notification, InteractionActiveKey));
}

void RemoteDisplayViewController::applicationObserverDidPresentHomeWiFi(const Notification&) {
    // Sensors rest while the Home WiFi screen is up; the dismiss handler below starts them again.
    sensorManager_->stopSensor();
}

void RemoteDisplayViewController::applicationObserverDidDismissHomeWiFi(const Notification&) {
    sensorManager_->startSensor();
}

}  // namespace quendle
