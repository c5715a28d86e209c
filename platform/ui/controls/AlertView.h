// AlertView: the button-index alert. It shows a title, a message and buttons (the cancel button,
// when given, has index 0; the others follow in order), optionally with text fields, in a window of
// its own above everything else (the alert level), which becomes the key window while it shows.
//
// A tap on a button calls the delegate's clickedButtonAtIndex, then willDismissWithButtonIndex,
// takes the alert off the screen and calls didDismissWithButtonIndex. dismissWithClickedButtonIndex
// from code does the same without clickedButtonAtIndex, as on the platform.
//
// Records: every alert shown is kept in the history (title, message, buttons, whether it still
// shows, the button it was dismissed with); `visibleAlerts` answers what is on screen now, for tests
// and for the leftovers report of the UI test fixture.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Window.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TextField.h"

namespace platform::ui {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void clickedButtonAtIndex(AlertView& /*alert*/, int64_t /*index*/) {}
    virtual void alertViewCancel(AlertView& /*alert*/) {}
    virtual void willPresentAlertView(AlertView& /*alert*/) {}
    virtual void didPresentAlertView(AlertView& /*alert*/) {}
    virtual void willDismissWithButtonIndex(AlertView& /*alert*/, int64_t /*index*/) {}
    virtual void didDismissWithButtonIndex(AlertView& /*alert*/, int64_t /*index*/) {}
    virtual bool alertViewShouldEnableFirstOtherButton(AlertView& /*alert*/) { return true; }
};

enum class AlertViewStyle { Default = 0, SecureTextInput = 1, PlainTextInput = 2, LoginAndPasswordInput = 3 };

struct AlertRecord {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
    bool visible = false;
    std::optional<int64_t> dismissedWith;
};

class AlertView : public View {
public:
    static std::shared_ptr<AlertView> make(std::string title, std::string message,
                                           const std::weak_ptr<AlertViewDelegate>& delegate = {},
                                           std::optional<std::string> cancelButtonTitle = std::nullopt,
                                           std::vector<std::string> otherButtonTitles = {});
    ~AlertView() override;

    const std::string& title() const { return title_; }
    void setTitle(std::string t);
    const std::string& message() const { return message_; }
    void setMessage(std::string m);
    std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<AlertViewDelegate>& d) { delegate_ = d; }
    AlertViewStyle alertViewStyle() const { return style_; }
    void setAlertViewStyle(AlertViewStyle s);
    // Field 0 (and 1 for login and password); none for the default style or an index beyond.
    std::shared_ptr<TextField> textFieldAtIndex(int64_t index) const;

    int64_t addButtonWithTitle(std::string title);
    int64_t numberOfButtons() const { return static_cast<int64_t>(buttons_.size()); }
    std::optional<std::string> buttonTitleAtIndex(int64_t index) const;
    int64_t cancelButtonIndex() const { return cancelIndex_; }
    void setCancelButtonIndex(int64_t index) { cancelIndex_ = index; }
    int64_t firstOtherButtonIndex() const;

    void show();
    void dismissWithClickedButtonIndex(int64_t index, bool animated);
    bool isVisible() const { return window_ != nullptr; }
    // What a tap on a button does.
    void tapButtonAtIndex(int64_t index);

    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    static std::vector<AlertRecord> history();
    // Takes every alert off the screen without delegate calls and forgets the history (tests).
    static void resetRecords();

    void layoutSubviews() override;
    std::vector<std::string> dumpAttributes() const override;

    explicit AlertView(std::string title, std::string message);  // use make()

private:
    void rebuild();
    void takeOffScreen();
    void updateRecord();

    std::string title_, message_;
    std::weak_ptr<AlertViewDelegate> delegate_;
    AlertViewStyle style_ = AlertViewStyle::Default;
    std::vector<std::string> buttons_;
    int64_t cancelIndex_ = -1;
    std::shared_ptr<Label> titleLabel_, messageLabel_;
    std::vector<std::shared_ptr<Button>> buttonViews_;
    std::vector<std::shared_ptr<TextField>> fields_;
    std::shared_ptr<Window> window_;
    std::weak_ptr<Window> previousKey_;
    std::optional<size_t> record_;
};

}  // namespace platform::ui
