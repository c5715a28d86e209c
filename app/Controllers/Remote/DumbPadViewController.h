// DumbPadViewController: the pad of a phone linked as a secondary player. No
// controls: two lines of text ask the user to wait for the main device to start
// a multiplayer game. Shaking the phone sends the home key (press only) when
// the remote-control root screen's application observer allows it; without an
// observer the pad stays silent. Every appearance records "enter_trackpad".
// Storyboard "DumbPad", identifier "DumbPadViewController".
#pragma once

#include <memory>

#include "app/Models/Remote/QDMotionManager.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"

namespace quendle {

// What the remote-control root screen tells about the foreground application:
// whether a shake may go to the box now. The root screen and its observer
// implement these.
class RemoteApplicationShakePolicy {
public:
    virtual ~RemoteApplicationShakePolicy() = default;
    virtual bool supportShake() const = 0;
};
class RemoteApplicationObserverOwner {
public:
    virtual ~RemoteApplicationObserverOwner() = default;
    virtual std::shared_ptr<RemoteApplicationShakePolicy> remoteApplicationObserver() const = 0;
};

class DumbPadViewController : public platform::ui::ViewController, public MotionManagerDelegate {
public:
    static std::shared_ptr<DumbPadViewController> newInstance();

    // Outlets of the scene.
    std::weak_ptr<platform::ui::Label> firstLineTips, secondLineTips;

    // The shake detector, made (and watching) on first use.
    const std::shared_ptr<QDMotionManager>& motionManager();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillTransitionToSize(
        platform::ui::Size size,
        const std::shared_ptr<platform::ui::TransitionCoordinator>& coordinator) override;

    void motionManagerDidFinishShake(QDMotionManager& manager) override;
    void doShaking();

private:
    std::shared_ptr<QDMotionManager> motionManager_;
};

}  // namespace quendle
