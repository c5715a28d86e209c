// The mirrored screen's two full-screen prompts. Each dims everything below it (its dimming layer
// takes every touch) and shows a short text with the button "我知道了".
//
// RemoteDisplayPromptView: the mirroring-mode prompt. Its button sets and writes the persisted flag
// remoteDisplayDoNotPrompt before the owner's handler runs, so the prompt is seen until the user has
// confirmed it once.
//
// RemoteDisplayShakingPromptView: the shake prompt, with a check box "不再提示" bound to the persisted
// flag remoteDisplayShakingDoNotPrompt (toggled and written on each press of the box, its label or
// the larger tap area around them). Nothing in the application shows it yet.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/View.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/Label.h"

namespace quendle {

// The standard prompt button: the title "我知道了" (localised) on a translucent black background,
// blue while pressed, with a thin white border.
std::shared_ptr<platform::ui::Button> makeRemoteDisplayPromptButton();

class RemoteDisplayPromptView : public platform::ui::View {
public:
    using Handler = std::function<void()>;

    static std::shared_ptr<RemoteDisplayPromptView> make(const platform::ui::Rect& frame = {});
    ~RemoteDisplayPromptView() override;

    const Handler& knowItHandler() const { return knowItHandler_; }
    void setKnowItHandler(Handler handler) { knowItHandler_ = std::move(handler); }
    const std::shared_ptr<platform::ui::Label>& contentLabel() const { return contentLabel_; }
    const std::shared_ptr<platform::ui::Button>& knownButton() const { return knownButton_; }
    void knowIt(platform::ui::Control& sender);

    std::string className() const override { return "RemoteDisplayPromptView"; }
    explicit RemoteDisplayPromptView(const platform::ui::Rect& frame) : View(frame) {}

private:
    void setUpDefaults();
    Handler knowItHandler_;
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<platform::ui::View> containerView_;
    std::shared_ptr<platform::ui::Label> contentLabel_;
    std::shared_ptr<platform::ui::Button> knownButton_;
};

class RemoteDisplayShakingPromptView : public platform::ui::View {
public:
    using Handler = std::function<void()>;

    static std::shared_ptr<RemoteDisplayShakingPromptView> make(const platform::ui::Rect& frame = {});
    ~RemoteDisplayShakingPromptView() override;

    const Handler& knowItHandler() const { return knowItHandler_; }
    void setKnowItHandler(Handler handler) { knowItHandler_ = std::move(handler); }
    const std::shared_ptr<platform::ui::Button>& doNotPromptButton() const { return doNotPromptButton_; }
    const std::shared_ptr<platform::ui::Button>& doNotPromptButtonLarge() const { return doNotPromptButtonLarge_; }
    const std::shared_ptr<platform::ui::Label>& doNotPromptLabel() const { return doNotPromptLabel_; }
    const std::shared_ptr<platform::ui::Button>& knownButton() const { return knownButton_; }
    void doNotPrompt(platform::ui::Control& sender);
    void knowIt(platform::ui::Control& sender);

    std::string className() const override { return "RemoteDisplayShakingPromptView"; }
    explicit RemoteDisplayShakingPromptView(const platform::ui::Rect& frame) : View(frame) {}

private:
    void setUpDefaults();
    Handler knowItHandler_;
    std::shared_ptr<platform::ui::View> backgroundView_;
    std::shared_ptr<platform::ui::View> containerView_;
    std::shared_ptr<platform::ui::ImageView> contentImageView_;
    std::shared_ptr<platform::ui::Label> contentLabel_;
    std::shared_ptr<platform::ui::Button> doNotPromptButton_;
    std::shared_ptr<platform::ui::Label> doNotPromptLabel_;
    std::shared_ptr<platform::ui::Button> doNotPromptButtonLarge_;
    std::shared_ptr<platform::ui::Button> knownButton_;
};

}  // namespace quendle
