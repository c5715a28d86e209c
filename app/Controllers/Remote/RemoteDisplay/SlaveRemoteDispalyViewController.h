// SlaveRemoteDispalyViewController (the spelling is the scene's identifier): the mirrored-screen page
// of a secondary player. No picture: the whole screen is the touch layer, which sends this phone's
// fingers to the box, and the page shows a touch mark under each finger (also under a sixth finger,
// which the touch layer leaves out of its packets). The page runs the phone's motion sensors while no
// home Wi-Fi screen covers it.
#pragma once

#include <map>
#include <memory>

#include "app/Models/Remote/SensorManager.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayInteractionView.h"
#include "app/Views/Trackpad/TrackpadAnnotationView.h"
#include "platform/ui/controllers/ViewController.h"

namespace platform {
class Notification;
}

namespace quendle {

class SlaveRemoteDispalyViewController : public platform::ui::ViewController, public SensorManagerDelegate {
public:
    static constexpr const char* kClassName = "SlaveRemoteDispalyViewController";

    static void registerPage();
    static std::shared_ptr<SlaveRemoteDispalyViewController> newInstance();
    ~SlaveRemoteDispalyViewController() override;

    std::shared_ptr<RemoteDisplayInteractionView> touchInteractionView() const { return touchInteractionView_.lock(); }
    const std::shared_ptr<SensorManager>& sensorManager() const { return sensorManager_; }
    // The marks of the fingers down now.
    size_t markCount() const { return marks_.size(); }
    std::shared_ptr<TrackpadAnnotationView> markFor(const platform::ui::TouchPtr& touch) const;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool prefersStatusBarHidden() const override { return true; }
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override;
    void viewWillTransitionToSize(platform::ui::Size size,
                                  const std::shared_ptr<platform::ui::TransitionCoordinator>& coordinator) override;

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesMoved(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesEnded(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;
    void touchesCancelled(const platform::ui::TouchSet& touches, const platform::ui::Event& event) override;

    void applicationObserverDidPresentHomeWiFi(const platform::Notification& notification);
    void applicationObserverDidDismissHomeWiFi(const platform::Notification& notification);

    SlaveRemoteDispalyViewController() = default;

private:
    void removeMarks(const platform::ui::TouchSet& touches);

    std::weak_ptr<RemoteDisplayInteractionView> touchInteractionView_;
    std::shared_ptr<SensorManager> sensorManager_;
    std::map<const platform::ui::Touch*, std::pair<std::weak_ptr<platform::ui::Touch>, std::shared_ptr<TrackpadAnnotationView>>>
        marks_;
};

}  // namespace quendle
