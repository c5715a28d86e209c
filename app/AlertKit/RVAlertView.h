// RVAlertView: the alert style's container: a dimmed screen with a 270-point card in its middle
// holding an optional indicator image, the title and message, any text fields and the buttons.
//
// The card's three sections (text, fields, buttons) get their constraints anew at every layout
// pass, from the controller's title and message and the current fields and buttons. When the
// keyboard comes up the card rises by half the keyboard's height, first as a translation of the
// container, then for good through the container's bottom constraint.
#pragma once

#include "app/AlertKit/RVActionDelegate.h"
#include "app/AlertKit/RVAlertTextField.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {

class RVAlertView : public RVActionContainerView {
public:
    inline static constexpr double kCardWidth = 270;

    static std::shared_ptr<RVAlertView> make(const platform::graphics::Rect& frame, const std::string& title,
                                             const std::string& message);
    ~RVAlertView() override;

    void addTextFieldWithConfigurationHandler(RVTextFieldConfiguration configuration) override;
    void updateImageViewWithConfigurationHandler(RVImageViewConfiguration configuration) override;
    std::shared_ptr<platform::ui::ImageView> indicatorImageView() override { return indicatorImageView_; }
    std::vector<std::shared_ptr<RVAlertTextField>> textFields() const override { return textFields_; }

    void layoutSubviews() override;
    std::string className() const override { return "RVAlertView"; }

    void keyboardWillShow(const platform::Notification& notification);
    void keyboardWillHide(const platform::Notification& notification);

    bool isEditing() const { return editing_; }
    const std::shared_ptr<platform::ui::View>& contaninerView() const { return contaninerView_; }
    const std::shared_ptr<platform::ui::View>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<platform::ui::View>& textContainerView() const { return textContainerView_; }
    const std::shared_ptr<platform::ui::View>& textFieldContainerView() const { return textFieldContainerView_; }
    const std::shared_ptr<platform::ui::View>& actionViewContainerView() const { return actionViewContainerView_; }
    const std::shared_ptr<LayoutConstraint>& contaninerViewBottomConstraint() const {
        return contaninerViewBottomConstraint_;
    }
    // The constraints the last pass put into the three sections (their count stays the same from
    // pass to pass).
    size_t sectionConstraintCount() const;

    explicit RVAlertView(const platform::graphics::Rect& frame) : RVActionContainerView(frame) {}  // use make()

protected:
    void installButton(const std::shared_ptr<platform::ui::Button>& button, size_t index) override;
    std::shared_ptr<platform::ui::Label> makeTitleLabel() override;
    std::shared_ptr<platform::ui::Label> makeMessageLabel() override;
    std::shared_ptr<platform::ui::View> makeContentView() override;

private:
    void buildStructure();
    void layoutTextSection();
    void layoutActionSection();
    void layoutTextFieldSection();

    bool editing_ = false;
    std::shared_ptr<platform::ui::ImageView> indicatorImageView_;
    std::vector<std::shared_ptr<RVAlertTextField>> textFields_;
    std::shared_ptr<platform::ui::View> contaninerView_, backgroundView_;
    std::shared_ptr<platform::ui::View> textContainerView_, textFieldContainerView_, actionViewContainerView_;
    LayoutConstraints textContainerConstraints_, textFieldContainerConstraints_, actionViewContainerConstraints_;
    std::shared_ptr<LayoutConstraint> contaninerViewBottomConstraint_;
};

}  // namespace quendle
