// RemoteInputAccessoryView: the 40-point bar kept on top of the keyboard during
// remote text entry. Four buttons in one row — cancel, previous, next, confirm
// (tags 0-3, the text entry's actions) — each (width - 30) / 4 wide with
// 10-point gaps, reported through one handler.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"

namespace quendle {

enum RemoteInputActionType : int64_t {
    RemoteInputActionTypeCancel = 0,
    RemoteInputActionTypePrevious = 1,
    RemoteInputActionTypeNext = 2,
    RemoteInputActionTypeConfirm = 3,
};

class RemoteInputAccessoryView : public platform::ui::View {
public:
    static constexpr double kHeight = 40;
    static constexpr double kSpacing = 10;

    static std::shared_ptr<RemoteInputAccessoryView> make(const platform::ui::Rect& frame = {});
    ~RemoteInputAccessoryView() override;

    using ActionHandler = std::function<void(int64_t action)>;
    void setActionHandler(ActionHandler handler) { actionHandler_ = std::move(handler); }

    const std::shared_ptr<platform::ui::Button>& cancelButton() const { return buttons_[0]; }
    const std::shared_ptr<platform::ui::Button>& previousButton() const { return buttons_[1]; }
    const std::shared_ptr<platform::ui::Button>& nextButton() const { return buttons_[2]; }
    const std::shared_ptr<platform::ui::Button>& confirmButton() const { return buttons_[3]; }

    // A button's touch-up-inside: the handler with the button's tag.
    void action(platform::ui::Control& button);

    explicit RemoteInputAccessoryView(const platform::ui::Rect& frame = {});  // use make()

private:
    void setUpDefaults();

    ActionHandler actionHandler_;
    std::shared_ptr<platform::ui::Button> buttons_[4];
};

}  // namespace quendle
