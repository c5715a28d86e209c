// VolumeSettingsViewController: "音量控制", the box's volume on a slider (one request 18 per slider
// action, with the value as a whole step), and the export of the application's log files to the
// share sheet by a tap on `exportLogView`. Scene "VolumeSettingsViewController" of "More".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/SmallControls.h"
#include "platform/ui/gestures/GestureRecognizer.h"
#include "platform/ui/gestures/TapGestureRecognizer.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace quendle {

// The whole volume step of a slider value: below 1, 1 when above 0.5 else 0; otherwise the value
// with its fraction dropped, saturated to the range of the request's parameter (a value that is
// not a number gives 0).
uint64_t volumeStepForSliderValue(float value);

// The log files to share, as file URLs in the file logger's sorted order.
std::vector<std::string> logFileURLs(const std::vector<std::string>& paths);

class VolumeSettingsViewController : public platform::ui::ViewController,
                                     public platform::ui::GestureRecognizerDelegate {
public:
    ~VolumeSettingsViewController() override;
    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

    void changeVolume(platform::ui::Control& sender);
    void exportLog(platform::ui::GestureRecognizer& recognizer);
    bool gestureRecognizerShouldBegin(platform::ui::GestureRecognizer&) override { return true; }

    std::weak_ptr<platform::ui::ImageView> lowImageView, highImageView;
    std::weak_ptr<platform::ui::Slider> slider;
    std::weak_ptr<platform::ui::LayoutConstraint> leadingConstraint, trailingConstraint, sliderTopConstraint;
    std::weak_ptr<platform::ui::View> exportLogView;
    std::shared_ptr<platform::ui::TapGestureRecognizer> sharLogGesture;
};

}  // namespace quendle
