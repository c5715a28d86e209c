/*
 * Drives the application object: its life cycle, background task time, links, windows, touches and
 * interface rotation. A life-cycle step sets state_ first, then calls the delegate, then posts the
 * notification, so both listeners see the new state. Opening a link elsewhere queues
 * enterBackground, and receiving one in the background comes back through comeToForeground. Link
 * and local notification records are guarded by linkMutex_, which is released before the router is
 * called. Pending expiry work is tied to generation_, which changes whenever that work becomes out
 * of date.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <utility>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/device/InterfaceOrientation.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Touch.h"
#include "platform/ui/TransitionCoordinator.h"
#include "platform/ui/Window.h"

namespace platform::ui {

namespace {
// The singleton is read from worker threads too (links opened in the background), so the slot is
// guarded; the application object itself is main-thread only apart from its link records.
std::mutex& sharedMutex() {
    // A local static is built on first use, so the lock exists even when another static's
    // initializer asks for the application.
    static std::mutex m;
    return m;
}
std::shared_ptr<Application>& sharedSlot() {
    static std::shared_ptr<Application> app;
    return app;
}

// The part before the first colon in lower case: "Tel:123" gives "tel". A text without a colon, or
// one that begins with it, gives an empty scheme, which callers treat as not openable.
std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    std::string s = url.substr(0, colon);
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Sends with the shared application as the sender. It takes the singleton's lock through shared(),
// so it must not be called while that lock is held.
void post(const char* name, Value::Dictionary info = {}) {
    NotificationCenter::defaultCenter().post(name, Application::shared(), std::move(info));
}
}  // namespace

std::shared_ptr<Application> Application::shared() {
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    // Made on first use under the lock, so two threads cannot create two. The constructor runs
    // with the lock held and must not call shared() itself.
    if (!slot) slot = std::shared_ptr<Application>(new Application);
    return slot;
}

void Application::resetShared() {
    // Declared outside the locked block so that the old application is released after the lock;
    // its destruction may then reach shared() without a deadlock.
    std::shared_ptr<Application> old;
    {
        std::lock_guard lock(sharedMutex());
        old = std::exchange(sharedSlot(), std::shared_ptr<Application>(new Application));
    }
    // The old object's timer would otherwise stay scheduled after the replacement.
    if (old && old->expiryDeadline_ != Clock::kNoDeadline) Clock::cancel(old->expiryDeadline_);
}

int Application::main(int, char**, std::shared_ptr<ApplicationDelegate> delegate) {
    shared()->launch(std::move(delegate));
    // Launching is complete, with the delegate already told that the application is active, before
    // the loop starts to run.
    RunLoop::main()->run();
    return 0;
}

void Application::launch(std::shared_ptr<ApplicationDelegate> delegate, const Value::Dictionary& options) {
    // A second launch does nothing and its delegate is dropped. The flag is set before the
    // delegate is called, so a launch from inside didFinishLaunching is ignored as well.
    if (launched_) return;
    delegate_ = std::move(delegate);
    launched_ = true;
    state_ = ApplicationState::Inactive;
    if (delegate_) delegate_->didFinishLaunching(*this, options);
    post(kApplicationDidFinishLaunchingNotification, options);
    state_ = ApplicationState::Active;
    if (delegate_) delegate_->didBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
}

// ------------------------------------------------------------------------------------ life cycle

void Application::enterBackground() {
    if (state_ == ApplicationState::Background) return;
    // Resigning is announced only when leaving the active state; an application that is already
    // inactive goes straight to the background.
    if (state_ == ApplicationState::Active) {
        state_ = ApplicationState::Inactive;
        if (delegate_) delegate_->willResignActive(*this);
        post(kApplicationWillResignActiveNotification);
    }
    state_ = ApplicationState::Background;
    // Set before the delegate is called, because a task begun in didEnterBackground measures its
    // remaining time from this moment.
    backgroundSince_ = Clock::uptime();
    if (delegate_) delegate_->didEnterBackground(*this);
    post(kApplicationDidEnterBackgroundNotification);
    // Covers tasks begun while still in front. If the delegate has just begun one, a deadline
    // already exists and this call does nothing.
    scheduleExpiry();
}

void Application::enterForeground() {
    if (state_ != ApplicationState::Background) return;
    comeToForeground({});
}

// Brings the application to the front, running whileInactive after the foreground announcement and
// before the active one. That is the window in which receiveURL delivers its link.
void Application::comeToForeground(const std::function<void()>& whileInactive) {
    state_ = ApplicationState::Inactive;
    backgroundSince_ = -1;
    // Cancelling cannot recall a block that the timer has already put on the main queue; the new
    // number makes that block return without expiring anything.
    ++generation_;
    if (expiryDeadline_ != Clock::kNoDeadline) Clock::cancel(expiryDeadline_);
    expiryDeadline_ = Clock::kNoDeadline;
    if (delegate_) delegate_->willEnterForeground(*this);
    post(kApplicationWillEnterForegroundNotification);
    if (whileInactive) whileInactive();
    state_ = ApplicationState::Active;
    if (delegate_) delegate_->didBecomeActive(*this);
    post(kApplicationDidBecomeActiveNotification);
}

// Announces the end to the delegate and the observers; neither state_ nor the process is touched
// here.
void Application::terminate() {
    if (delegate_) delegate_->willTerminate(*this);
    post(kApplicationWillTerminateNotification);
}

// ------------------------------------------------------------------------------------ background tasks

BackgroundTaskIdentifier Application::beginBackgroundTask(std::string name, std::function<void()> expirationHandler) {
    // Once the allowance is used up no new task is granted, and callers must check for the invalid
    // identifier. In front there is no limit.
    if (state_ == ApplicationState::Background && backgroundTimeRemaining() <= 0) return kBackgroundTaskInvalid;
    BackgroundTaskIdentifier id = nextTask_++;
    tasks_[id] = {std::move(name), std::move(expirationHandler), false};
    scheduleExpiry();
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier task) {
    // An unknown or invalid identifier removes nothing. When the last task ends the timer goes
    // too; a task begun later in the same stay sets it again for the same moment, since
    // backgroundSince_ has not changed.
    tasks_.erase(task);
    if (tasks_.empty() && expiryDeadline_ != Clock::kNoDeadline) {
        Clock::cancel(expiryDeadline_);
        expiryDeadline_ = Clock::kNoDeadline;
    }
}

double Application::backgroundTimeRemaining() const {
    // DBL_MAX stands for no limit. A negative backgroundSince_ means that no stay in the
    // background is being timed.
    if (state_ != ApplicationState::Background || backgroundSince_ < 0) return DBL_MAX;
    return std::max(0.0, kBackgroundTaskAllowance - (Clock::uptime() - backgroundSince_));
}

// Sets the single expiry timer, which is needed only in the background with a task open. Calling
// it again is harmless because an existing deadline is kept.
void Application::scheduleExpiry() {
    if (state_ != ApplicationState::Background || tasks_.empty() || expiryDeadline_ != Clock::kNoDeadline) return;
    uint64_t generation = generation_;
    // A weak reference, so that a pending timer does not keep a replaced application alive.
    std::weak_ptr<Application> weak = shared();
    // The deadline counts from the entry into the background and not from the task's beginning, so
    // all tasks share one allowance. The work moves to the main queue, where the generation is
    // compared and the handlers run.
    expiryDeadline_ = Clock::schedule(backgroundSince_ + kBackgroundTaskAllowance, [weak, generation] {
        DispatchQueue::main()->async([weak, generation] {
            auto app = weak.lock();
            if (!app || app->generation_ != generation) return;
            app->expiryDeadline_ = Clock::kNoDeadline;
            app->expireTasks();
        });
    });
}

void Application::expireBackgroundTimeNow() {
    if (state_ != ApplicationState::Background) return;
    // Makes a block already queued by the timer void, as the expiry is carried out right here.
    ++generation_;
    if (expiryDeadline_ != Clock::kNoDeadline) Clock::cancel(expiryDeadline_);
    expiryDeadline_ = Clock::kNoDeadline;
    expireTasks();
}

void Application::expireTasks() {
    // The handlers are collected first because one usually ends its task, and erasing from tasks_
    // during the loop would break the iteration. The expired flag, set before any handler runs,
    // keeps a task from being told twice.
    std::vector<std::pair<BackgroundTaskIdentifier, std::function<void()>>> due;
    for (auto& [id, task] : tasks_) {
        if (task.expired) continue;
        task.expired = true;
        due.emplace_back(id, task.expiration);
    }
    for (auto& [id, handler] : due)
        if (handler) handler();
    // What is still in the table after the handlers was not ended. Such tasks are logged and stay
    // registered until endBackgroundTask is called.
    for (auto& [id, task] : tasks_)
        Console::log("Application: background task " + std::to_string(id) +
                     (task.name.empty() ? std::string() : " (" + task.name + ")") +
                     " was not ended when its time ran out");
}

// ------------------------------------------------------------------------------------ status bar

void Application::setStatusBarHidden(bool hidden, bool) { statusBarHidden_ = hidden; }
void Application::setStatusBarStyle(StatusBarStyle style, bool) { statusBarStyle_ = style; }
int64_t Application::statusBarOrientation() const { return Screen::mainScreen()->interfaceOrientation(); }

Rect Application::statusBarFrame() const {
    if (statusBarHidden_) return Rect::zero();
    // The width comes from the screen's current bounds, so it follows a rotation without being
    // stored here.
    return {0, 0, Screen::mainScreen()->bounds().size.width, kStatusBarHeight};
}

// ------------------------------------------------------------------------------------ notifications

void Application::presentLocalNotificationNow(const LocalNotification& n) {
    std::lock_guard lock(linkMutex_);
    presented_.push_back(n);
}

void Application::scheduleLocalNotification(const LocalNotification& n) {
    std::lock_guard lock(linkMutex_);
    scheduled_.push_back(n);
}

void Application::cancelAllLocalNotifications() {
    std::lock_guard lock(linkMutex_);
    // Drops the scheduled notifications only; those already presented remain on record.
    scheduled_.clear();
}

std::vector<LocalNotification> Application::presentedLocalNotifications() const {
    std::lock_guard lock(linkMutex_);
    return presented_;
}

std::vector<LocalNotification> Application::scheduledLocalNotifications() const {
    std::lock_guard lock(linkMutex_);
    return scheduled_;
}

// ------------------------------------------------------------------------------------ links

void Application::registerOpenableScheme(const std::string& scheme) {
    std::lock_guard lock(linkMutex_);
    // The added colon lets schemeOf handle a bare name, so "Tel" and "tel:" are both stored as
    // "tel", the form in which canOpenURL and openURL look them up.
    schemes_.insert(schemeOf(scheme + ":"));
}

void Application::unregisterOpenableScheme(const std::string& scheme) {
    std::lock_guard lock(linkMutex_);
    schemes_.erase(schemeOf(scheme + ":"));
}

bool Application::canOpenURL(const std::string& url) const {
    std::string scheme = schemeOf(url);
    if (scheme.empty()) return false;
    std::shared_ptr<LinkRouter> router;
    {
        std::lock_guard lock(linkMutex_);
        // A registered scheme is enough by itself. The router is asked only for other links, and
        // after the lock is released.
        if (schemes_.count(scheme) > 0) return true;
        router = router_;
    }
    return router && router->canOpen(url);
}

bool Application::openURL(const std::string& url) {
    const std::string scheme = schemeOf(url);
    if (scheme.empty()) return false;
    std::shared_ptr<LinkRouter> router;
    {
        std::lock_guard lock(linkMutex_);
        if (schemes_.count(scheme) > 0) {
            // A link with a registered scheme is just recorded: the router is not asked and the
            // application stays in front.
            recordOpenedLocked(url);
            return true;
        }
        router = router_;
    }
    // The router is called without the lock: delivering may call back into the application. Its open
    // answers false when no application takes the link, so the installed records are read once.
    const bool toSelf = router && router->opensInSelf(url);
    if (!router || !router->open(url)) return false;
    {
        std::lock_guard lock(linkMutex_);
        // Recorded only after the router has accepted the link, so refused links do not show up in
        // openedURLs.
        recordOpenedLocked(url);
    }
    // A link to this application itself is delivered to it where it stands, in front.
    if (toSelf) return true;
    std::weak_ptr<Application> weak = shared();
    // Queued rather than called directly: the caller gets its answer before the state changes, and
    // a link opened on a worker thread still changes the state on the main one.
    DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->enterBackground();
    });
    return true;
}

// The page link rule is asked first, and a refusal ends the matter before openURL is reached.
// sendEvent informs the same rule when a finger goes down.
bool Application::openPageLink(const std::string& url) { return pageLinks_.mayOpen(url) && openURL(url); }

bool Application::opensInSelf(const std::string& url) const {
    std::shared_ptr<LinkRouter> router;
    {
        std::lock_guard lock(linkMutex_);
        router = router_;
    }
    return router && router->opensInSelf(url);
}

void Application::setLinkRouter(std::shared_ptr<LinkRouter> router) {
    std::lock_guard lock(linkMutex_);
    router_ = std::move(router);
}

bool Application::receiveURL(const std::string& url, const std::string& sourceApplication) {
    if (state_ != ApplicationState::Background) return handleOpenURL(url, sourceApplication);
    bool handled = false;
    // comeToForeground runs the function before it returns, so capturing handled by reference
    // works and its value is ready for the return below.
    comeToForeground([&] { handled = handleOpenURL(url, sourceApplication); });
    return handled;
}

std::vector<std::string> Application::openedURLs() const {
    std::lock_guard lock(linkMutex_);
    return {opened_.begin(), opened_.end()};
}

// The caller must hold linkMutex_. Beyond kMaxOpenedURLs the oldest entry is dropped, so the
// record cannot grow without end.
void Application::recordOpenedLocked(const std::string& url) {
    opened_.push_back(url);
    if (opened_.size() > kMaxOpenedURLs) opened_.pop_front();
}

bool Application::handleOpenURL(const std::string& url, const std::string& sourceApplication) {
    // Without a delegate the link counts as not handled.
    return delegate_ && delegate_->openURL(*this, url, sourceApplication);
}

// ------------------------------------------------------------------------------------ windows

void Application::windowBecameVisible(const std::shared_ptr<Window>& w) {
    // Removes the window's earlier entry along with those of destroyed windows, so a window shown
    // again is listed once. Its new stamp puts it in front of others at the same level.
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const std::weak_ptr<Window>& x) {
                                      auto s = x.lock();
                                      return !s || s == w;
                                  }),
                   windows_.end());
    windows_.push_back(w);
    w->order_ = ++windowOrder_;
}

// Compares addresses only, so a plain pointer is enough; entries of destroyed windows are cleared
// on the way.
void Application::windowHidden(Window* w) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](const std::weak_ptr<Window>& x) {
                                      auto s = x.lock();
                                      return !s || s.get() == w;
                                  }),
                   windows_.end());
}

void Application::setKeyWindow(const std::shared_ptr<Window>& w) {
    auto old = keyWindow_.lock();
    if (old == w) return;
    // The old window is told while keyWindow_ still refers to it, and the new one after the
    // change. A null window just leaves the application without a key window.
    if (old) old->resignKeyWindow();
    keyWindow_ = w;
    if (w) w->becomeKeyWindow();
}

// Visible windows from back to front: by level, then by the order in which they were shown. Stamps
// 3 and 5 at level 0 and stamp 2 at level 1 come out as 3, 5, 2. The strong references keep the
// windows alive while a caller works through the list.
std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (auto& w : windows_)
        if (auto s = w.lock(); s && !s->isHidden()) out.push_back(s);
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a->windowLevel() != b->windowLevel()) return a->windowLevel() < b->windowLevel();
        return a->orderStamp() < b->orderStamp();
    });
    return out;
}

std::shared_ptr<View> Application::hitTest(Point screenPoint, const Event* event, std::shared_ptr<Window>* window) const {
    auto list = windows();
    // The list runs from back to front, so it is walked in reverse and the frontmost window that
    // answers wins.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        auto& w = *it;
        Point p = w->fromSuperview(screenPoint);
        if (auto hit = w->hitTest(p, event)) {
            if (window) *window = w;
            return hit;
        }
    }
    // Clears the caller's window on a miss, so that an earlier value is not taken for a hit.
    if (window) *window = nullptr;
    return nullptr;
}

void Application::sendEvent(const Event& event) {
    std::vector<std::shared_ptr<Window>> targets;
    bool fingerDown = false;
    for (auto& t : event.allTouches()) {
        fingerDown = fingerDown || t->phase() == TouchPhase::Began;
        auto w = t->window();
        // A window with several touches is listed once and receives the whole event once. The list
        // is complete before delivery begins, so a handler that shows or closes windows does not
        // disturb it.
        if (w && std::find(targets.begin(), targets.end(), w) == targets.end()) targets.push_back(w);
    }
    // Comes before delivery, so a page link opened by a handler of this very touch is already
    // judged as following a user's action.
    if (fingerDown) pageLinks_.userActed();
    for (auto& w : targets) w->sendEvent(event);
}

void Application::layoutWindows() {
    for (auto& w : windows()) w->layoutTree();
}

// The responder chain ends at the application.
std::shared_ptr<Responder> Application::nextResponder() const { return nullptr; }

// ------------------------------------------------------------------------------------ orientation

bool Application::rotateInterface(int64_t orientation, bool animated, bool force) {
    if (orientation < 1 || orientation > 4) return false;
    auto screen = Screen::mainScreen();
    int64_t old = screen->interfaceOrientation();
    if (old == orientation) return false;
    if (!force) {
        auto key = keyWindow();
        auto root = key ? key->rootViewController() : nullptr;
        if (root) {
            auto& answerer = root->interfaceAnswerer();
            // Bit number o of the mask stands for orientation o, so orientation 3 is tested with 1
            // << 3 = 8.
            if (!answerer.shouldAutorotate() || !(answerer.supportedInterfaceOrientations() & (1u << orientation)))
                return false;
        }
    }
    post(kApplicationWillChangeStatusBarOrientationNotification,
         {{kApplicationStatusBarOrientationUserInfoKey, orientation}});
    Size oldSize = screen->bounds().size;
    // The screen changes before the bounds are read again, so newBounds belongs to the new
    // orientation while oldSize was saved from the old one.
    screen->setInterfaceOrientation(orientation);
    platform::setStatusBarOrientation(orientation);
    Rect newBounds = screen->bounds();
    // Turns between 1 and 2 or between 3 and 4 go through 180 degrees and get twice the time.
    bool halfTurn = (old == 1 && orientation == 2) || (old == 2 && orientation == 1) ||
                    (old == 3 && orientation == 4) || (old == 4 && orientation == 3);
    auto coordinator =
        TransitionCoordinator::make(kOrientationAnimationDuration * (halfTurn ? 2 : 1), animated);
    lastCoordinator_ = coordinator;
    auto list = windows();
    if (oldSize != newBounds.size) {
        // Controllers hear of the new size before run gives the windows their new frames, so they
        // can still read the old layout and use the coordinator. If the size stays the same, they
        // are not called.
        for (auto& w : list)
            if (auto root = w->rootViewController()) root->viewWillTransitionToSize(newBounds.size, coordinator);
    }
    coordinator->run([&] {
        for (auto& w : list) w->setFrame(newBounds);
    });
    // What a window shows turns with the phone: its views start drawn at the old angle and turn to
    // rest on the media clock; their model transforms stay the identity all along.
    if (animated) {
        const auto angle = [](int64_t o) {
            return o == 2 ? M_PI : o == 3 ? M_PI / 2 : o == 4 ? -M_PI / 2 : 0.0;
        };
        // The starting angle is the difference of the two orientations: from 1 to 3 it is pi/2 - 0
        // = pi/2, and from 3 to 4 it is -pi/2 - pi/2 = -pi.
        const double turn = angle(orientation) - angle(old);
        for (auto& w : list)
            for (auto& v : w->subviews()) {
                auto spin = BasicAnimation::make("transform");
                spin->fromValue = Transform3D::rotation(turn, 0, 0, 1);
                spin->toValue = Transform3D::identity();
                spin->setDuration(coordinator->transitionDuration());
                // The fixed key makes a second rotation replace a spin that is still running
                // instead of adding another to it.
                v->layer()->addAnimation(spin, "interfaceRotation");
            }
    }
    // This notification carries the old orientation, whereas the one sent before the change
    // carries the new one.
    post(kApplicationDidChangeStatusBarOrientationNotification,
         {{kApplicationStatusBarOrientationUserInfoKey, old}});
    return true;
}

// Brings the interface in line with the key window's root controller and the device. A supported
// orientation changes only to follow the device, with the controller's consent; an unsupported one
// is left without asking shouldAutorotate.
bool Application::attemptRotationToDeviceOrientation(bool animated) {
    auto key = keyWindow();
    auto root = key ? key->rootViewController() : nullptr;
    if (!root) return false;
    const auto& answerer = root->interfaceAnswerer();
    const unsigned mask = answerer.supportedInterfaceOrientations();
    if (mask == 0) return false;
    const int64_t current = Screen::mainScreen()->interfaceOrientation();
    // The range check comes before the shift, so an orientation of 0, used here for a device
    // position that has no interface counterpart, counts as unsupported.
    const auto supports = [mask](int64_t o) { return o >= 1 && o <= 4 && (mask & (1u << o)) != 0; };
    const int64_t device = interfaceOrientationForDevice(DeviceOrientationSensor::orientation());
    if (supports(current)) {
        if (device != 0 && device != current && supports(device) && answerer.shouldAutorotate())
            return rotateInterface(device, animated, true);
        return false;
    }
    // With mask 24 (orientations 3 and 4) and a preferred orientation of 1, the preference fails.
    // A device at 4 then gives 4, and a device answer of 0 falls through to 3.
    int64_t target = answerer.preferredInterfaceOrientationForPresentation();
    if (!supports(target)) {
        target = 0;
        // The device's own orientation first: a phone held in landscape shows a landscape page
        // that way round.
        for (int64_t o : {device, int64_t{1}, int64_t{3}, int64_t{4}, int64_t{2}})
            if (supports(o)) {
                target = o;
                break;
            }
    }
    // Forced because the mask has been checked here. The target stays 0 when the mask has no bit
    // from 1 to 4, and then nothing turns.
    return target != 0 && rotateInterface(target, animated, true);
}

}  // namespace platform::ui
