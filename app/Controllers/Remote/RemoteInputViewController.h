// RemoteInputViewController: the screen the remote-input coordinator shows in
// its own window while the box lends its focused text field to the phone. One
// text field configured like the box's (keyboard kind, capitals, correction,
// secrecy, return key), the box's hint above it and its current text in it, and
// the keyboard bar riding on top of the keyboard. Every text change and every
// action goes to the delegate (the coordinator), which turns them into messages
// for the box.
//
// A field description that arrives before the screen has appeared waits and is
// applied right after the screen asks for a UUID in viewDidAppear; later ones
// apply at once. The waiting application reads the one description object the
// coordinator updates in place, so it applies the newest. Initial scene of the
// storyboard "RemoteInput" (RemoteScenes.h builds its views).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/Models/Remote/RemoteInputMessages.h"
#include "app/Views/Remote/RemoteInput/RemoteInputAccessoryView.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/layout/LayoutConstraint.h"

namespace platform {
class Notification;
}

namespace quendle {

class RemoteInputViewController;

class RemoteInputViewControllerDelegate {
public:
    virtual ~RemoteInputViewControllerDelegate() = default;
    virtual void remoteInputViewControllerRequestUUID(RemoteInputViewController* /*screen*/) {}
    virtual void remoteInputViewControllerDidChangeText(RemoteInputViewController& /*screen*/,
                                                        const std::string& /*text*/) {}
    virtual void remoteInputViewControllerWillPerformAction(RemoteInputViewController& /*screen*/,
                                                            int64_t /*action*/, bool /*animated*/,
                                                            std::function<void()> /*completion*/) {}
};

class RemoteInputViewController : public platform::ui::ViewController,
                                  public platform::ui::TextFieldDelegate,
                                  public RemoteInputMessageEditInfoDelegate {
public:
    enum ActiveInputType : int64_t { NotAppeared = 0, DescriptionWaiting = 1, Appeared = 2 };
    static constexpr double kBottomPortrait = 12;
    static constexpr double kBottomLandscape = 2;

    static std::shared_ptr<RemoteInputViewController> make();
    ~RemoteInputViewController() override;

    std::shared_ptr<RemoteInputViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RemoteInputViewControllerDelegate> d) { delegate_ = std::move(d); }

    // Outlets of the scene.
    std::weak_ptr<platform::ui::TextField> textField;
    std::weak_ptr<platform::ui::Label> hintLabel;
    std::weak_ptr<platform::ui::LayoutConstraint> hintLabelTopConstraint;
    std::weak_ptr<platform::ui::LayoutConstraint> hintLabelBottomConstraint;

    const std::shared_ptr<RemoteInputAccessoryView>& remoteInputAccessoryView();
    int64_t activeInputType() const { return activeInputType_; }
    double hintLabelTopConstraintConstantPortrait() const { return topPortrait_; }
    double hintLabelTopConstraintConstantLandscape() const { return topLandscape_; }
    // The hint's top distance by the screen's size class: portrait and landscape.
    static std::pair<double, double> topDistancesForScreenType(int64_t screenType);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewWillTransitionToSize(
        platform::ui::Size size,
        const std::shared_ptr<platform::ui::TransitionCoordinator>& coordinator) override;
    unsigned supportedInterfaceOrientations() const override;

    void remoteInputMessageEditInfoDidFinishUpdate(RemoteInputMessageEditInfo& info) override;
    void keyboardHandler(const platform::Notification& notification);
    void textFiledDidChanged(const platform::Notification& notification);
    bool textFieldShouldReturn(platform::ui::TextField& field) override;
    void actionWithType(int64_t action, bool animated, std::function<void()> completion);
    // The action a return key asks for: next 2; go, search, send, done 3; others
    // 0.
    static int64_t actionForReturnKeyType(int64_t returnKeyType);

private:
    void setConstantsForSize(platform::ui::Size size);
    void apply(const RemoteInputMessageEditInfo& info);

    std::weak_ptr<RemoteInputViewControllerDelegate> delegate_;
    std::shared_ptr<RemoteInputAccessoryView> bar_;
    int64_t activeInputType_ = NotAppeared;
    std::function<void()> activeInputHandler_;
    double topPortrait_ = 0, topLandscape_ = 0;
};

}  // namespace quendle
