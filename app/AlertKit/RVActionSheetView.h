// RVActionSheetView: the action-sheet style's container: a full-width card on the bottom edge with
// an optional title and message above a column of buttons.
//
// RVProgressHUDView: the progress-panel style's container: a card centred between 64-point margins
// with the title, the message and the buttons (a row of one or two, else a column).
//
// Both lay out their card anew at every layout pass from the controller's title and message, with
// the same stacking rule and their own gaps (stackContent).
#pragma once

#include "app/AlertKit/RVActionDelegate.h"

namespace quendle {

// The gaps of a stacked card: between the text and the buttons, between title and message, and
// above the top text; whether one or two buttons form a row instead of a column.
struct RVStackGaps {
    double textToButtons = 4;
    double titleToMessage = 0;
    double aboveText = 4;
    bool rowForFewButtons = false;
};

// The card's constraints for title, message (each put on the card or taken off it by its text) and
// buttons, logging "layoutSubviews: <title>" for each button.
LayoutConstraints stackContent(const std::shared_ptr<View>& card, const std::shared_ptr<platform::ui::Label>& title,
                               const std::shared_ptr<platform::ui::Label>& message, const std::string& titleText,
                               const std::string& messageText,
                               const std::vector<std::shared_ptr<platform::ui::Button>>& buttons,
                               const std::vector<std::shared_ptr<RVAlertAction>>& actions, const RVStackGaps& gaps);

class RVActionSheetView : public RVActionContainerView {
public:
    static std::shared_ptr<RVActionSheetView> make(const platform::graphics::Rect& frame, const std::string& title,
                                                   const std::string& message);
    ~RVActionSheetView() override;
    void layoutSubviews() override;
    std::string className() const override { return "RVActionSheetView"; }
    explicit RVActionSheetView(const platform::graphics::Rect& frame) : RVActionContainerView(frame) {}

protected:
    void installButton(const std::shared_ptr<platform::ui::Button>& button, size_t index) override;
    std::shared_ptr<platform::ui::Label> makeTitleLabel() override;
    std::shared_ptr<platform::ui::Label> makeMessageLabel() override;
};

class RVProgressHUDView : public RVActionContainerView {
public:
    static std::shared_ptr<RVProgressHUDView> make(const platform::graphics::Rect& frame, const std::string& title,
                                                   const std::string& message);
    ~RVProgressHUDView() override;
    void layoutSubviews() override;
    std::string className() const override { return "RVProgressHUDView"; }
    explicit RVProgressHUDView(const platform::graphics::Rect& frame) : RVActionContainerView(frame) {}

protected:
    void installButton(const std::shared_ptr<platform::ui::Button>& button, size_t index) override;
    std::shared_ptr<platform::ui::Label> makeTitleLabel() override;
    std::shared_ptr<platform::ui::Label> makeMessageLabel() override;
    std::shared_ptr<platform::ui::View> makeContentView() override;
};

}  // namespace quendle
