// RVPromptView: the prompt style's container: a full-width banner on the top edge with its title
// (fixed when the prompt is made) on the left and the buttons to its right. Only the buttons take
// touches: a touch anywhere else, the banner included, goes to the screen beneath.
#pragma once

#include "app/AlertKit/RVActionDelegate.h"

namespace quendle {

class RVPromptView : public RVActionContainerView {
public:
    static std::shared_ptr<RVPromptView> make(const platform::graphics::Rect& frame, const std::string& title,
                                              const std::string& message);
    ~RVPromptView() override;

    void layoutSubviews() override;
    std::shared_ptr<platform::ui::View> hitTest(platform::graphics::Point p, const platform::ui::Event* event) override;
    std::string className() const override { return "RVPromptView"; }

    // Never made or shown; kept as the other containers keep theirs.
    const std::shared_ptr<platform::ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<LayoutConstraint>& contentViewTopLayoutConstraint() const {
        return contentViewTopLayoutConstraint_;
    }

    explicit RVPromptView(const platform::graphics::Rect& frame) : RVActionContainerView(frame) {}

protected:
    void installButton(const std::shared_ptr<platform::ui::Button>& button, size_t index) override;
    std::shared_ptr<platform::ui::Label> makeTitleLabel() override;
    std::shared_ptr<platform::ui::Label> makeMessageLabel() override;
    std::shared_ptr<platform::ui::View> makeContentView() override;

private:
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<LayoutConstraint> contentViewTopLayoutConstraint_;
};

}  // namespace quendle
