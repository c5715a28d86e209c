// SplashViewController: the first screen of every launch but the first. It shows the splash picture
// on the screen background and, once it has appeared, runs its completion (the launch's hand-over
// to the connection screens). Storyboard "Splash", its initial scene.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ImageView.h"

namespace quendle {

class SplashViewController : public platform::ui::ViewController {
public:
    void setCompletion(std::function<void()> completion) { completion_ = std::move(completion); }
    const std::function<void()>& completion() const { return completion_; }

    // Outlet of the scene: the splash picture (not touched in code).
    std::weak_ptr<platform::ui::ImageView> imageView;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    std::function<void()> completion_;
};

}  // namespace quendle
