/*
 * Redraws a GLView from a repeating timer on the main run loop and serves as that view's delegate.
 * Appearance, disappearance, application activity and outside callers all go through setPaused,
 * which alone decides whether the timer runs: link_ is set only while the controller is both
 * visible and not paused. Each tick asks the view to draw once and counts the frame if that
 * succeeded.
 */
#include "platform/media/gl/GLViewController.h"

#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/RunLoop.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Application.h"

namespace platform::media {

GLViewController::~GLViewController() {
    stopLink();
    NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<GLView> GLViewController::glView() { return std::dynamic_pointer_cast<GLView>(view()); }

void GLViewController::loadView() {
    auto view = GLView::make();
    setView(view);
}

void GLViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    // The controller must already be owned by a shared_ptr here. The view keeps its delegate
    // weakly, so this makes no ownership cycle.
    auto self = std::static_pointer_cast<GLViewController>(shared_from_this());
    if (auto view = glView()) view->setDelegate(self);
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(self, &GLViewController::willResignActive, ui::kApplicationWillResignActiveNotification);
    center.addObserver(self, &GLViewController::didBecomeActive, ui::kApplicationDidBecomeActiveNotification);
}

void GLViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Set before setPaused, which starts no timer while the controller is not visible.
    visible_ = true;
    auto app = ui::Application::shared();
    // Appearing while the application is not active starts paused; didBecomeActive can start the
    // timer later. Without an application object the controller starts running.
    const bool inactive = pauseOnResign_ && app && app->applicationState() != ui::ApplicationState::Active;
    setPaused(inactive);
}

void GLViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Cleared first, so an activation that arrives off screen resets paused_ but still starts no
    // timer.
    visible_ = false;
    setPaused(true);
}

void GLViewController::setPreferredFramesPerSecond(int fps) {
    framesPerSecond_ = fps > 0 ? fps : kDefaultFramesPerSecond;
    // The interval is given when the timer is created, so a running timer is replaced; a stopped
    // one takes the new rate at its next start.
    if (link_) {
        stopLink();
        startLink();
    }
}

void GLViewController::setPaused(bool paused) {
    paused_ = paused;
    if (paused_ || !visible_) {
        stopLink();
    } else if (!link_) {
        startLink();
    }
}

void GLViewController::startLink() {
    std::weak_ptr<GLViewController> weak = std::static_pointer_cast<GLViewController>(shared_from_this());
    // Captures weakly because the controller owns the timer and the timer owns this closure; a
    // strong capture would keep both alive. At 30 frames per second the interval is about 0.033 s.
    link_ = Timer::create(1.0 / framesPerSecond_, true, [weak](Timer& timer) {
        if (auto self = weak.lock()) self->tick();
        else timer.invalidate();
    });
    RunLoop::main()->addTimer(link_, RunLoop::kCommonModes);
}

void GLViewController::stopLink() {
    if (link_) link_->invalidate();
    link_.reset();
}

void GLViewController::tick() {
    auto view = glView();
    if (view && view->display()) ++frames_;
}

void GLViewController::willResignActive(const Notification&) {
    if (pauseOnResign_) setPaused(true);
}

void GLViewController::didBecomeActive(const Notification&) {
    if (resumeOnActive_) setPaused(false);
}

// Draws nothing by default. display still succeeds, so frames are counted even without an
// override.
void GLViewController::glkViewDrawInRect(GLView&, const ui::Rect&) {}

}  // namespace platform::media
