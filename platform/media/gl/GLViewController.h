// GLViewController: a controller whose view is a GLView, redrawn by a display link: a repeating timer
// on the main run loop (platform::Clock, so each virtual 1/30 s is one draw in tests). It runs from
// the view's appearance to its disappearance, and pauses while the application is inactive when
// asked to (the default), resuming when it becomes active again.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/media/gl/GLView.h"
#include "platform/ui/controllers/ViewController.h"

namespace platform {
class Notification;
class Timer;
}  // namespace platform

namespace platform::media {

class GLViewController : public ui::ViewController, public GLViewDelegate {
public:
    static constexpr int kDefaultFramesPerSecond = 30;

    ~GLViewController() override;

    std::shared_ptr<GLView> glView();
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    int preferredFramesPerSecond() const { return framesPerSecond_; }
    void setPreferredFramesPerSecond(int fps);
    bool isPaused() const { return paused_; }
    void setPaused(bool paused);
    bool pauseOnWillResignActive() const { return pauseOnResign_; }
    void setPauseOnWillResignActive(bool on) { pauseOnResign_ = on; }
    bool resumeOnDidBecomeActive() const { return resumeOnActive_; }
    void setResumeOnDidBecomeActive(bool on) { resumeOnActive_ = on; }
    // Frames the display link has drawn.
    uint64_t framesDisplayed() const { return frames_; }

    // Subclasses draw here (the view's delegate is the controller).
    void glkViewDrawInRect(GLView& view, const ui::Rect& rect) override;

    GLViewController() = default;

private:
    void startLink();
    void stopLink();
    void tick();
    void willResignActive(const Notification&);
    void didBecomeActive(const Notification&);

    int framesPerSecond_ = kDefaultFramesPerSecond;
    bool paused_ = true;
    bool visible_ = false;
    bool pauseOnResign_ = true;
    bool resumeOnActive_ = true;
    uint64_t frames_ = 0;
    std::shared_ptr<Timer> link_;
};

}  // namespace platform::media
