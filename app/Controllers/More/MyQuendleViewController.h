// My box ("我的" + product name) and the pairing password screen.
//
// My box: three rows - this phone's user name on the box, the pairing password, and switching to
// another box (refused while the phone is joined to the box's own access point: the box list would
// only find this box there).
//
// Pairing password: a new 8-digit password typed twice, then request 34 with {"password": ...}.
// The entry is a small state machine (PairingPasswordEntry) with no UIKit in it; the screen feeds
// it the field's edits and shows what it answers. The password is never logged, and the field is
// secure, so screen dumps mask it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/Controllers/More/SystemManagementViewController.h"
#include "app/Models/Application/Quendle.h"
#include "platform/core/Value.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/Label.h"
#include "platform/ui/controls/TextField.h"

namespace quendle {

SettingsSections myQuendleRows(const std::shared_ptr<Quendle>& box);
// The direct connection: the phone's Wi-Fi name equals the box's access-point name (both present).
bool isDirectlyConnected(const std::string& phoneSSID, const std::optional<std::string>& quendleAPName);

class MyQuendleViewController : public SettingsTableViewController {
public:
    static constexpr const char* kSceneIdentifier = "MyQuendleViewController";
    ~MyQuendleViewController() override;
    void viewDidLoad() override;
    void quendleUsernameDidUpdate(const platform::Notification& notification);

protected:
    SettingsSections rows() override { return myQuendleRows(Quendle::currentQuendle()); }
    void selectRow(platform::ui::IndexPath indexPath) override;
    double detailFontSize() const override { return 16; }
    platform::graphics::Color detailColor() const override;
    platform::ui::TableViewStyle tableStyle() const override { return platform::ui::TableViewStyle::Plain; }
    platform::graphics::Color screenColor() const override;

private:
    void pushScene(const std::string& identifier);
};

// The pairing password's entry: 1 first entry, 2 confirmation (the request goes from here), 3 the
// screen is leaving (nothing more is submitted); 0 before the screen shows.
class PairingPasswordEntry {
public:
    enum class Step {
        Nothing,           // not 8 characters, or leaving
        AskConfirmation,   // the first entry is kept; clear the field, show the second prompt
        Send,              // the two entries match: send request 34 with password()
        Mismatch,          // back to the first entry; show the mismatch line
    };
    static constexpr size_t kLength = 8;

    int64_t state() const { return state_; }
    void setState(int64_t state) { state_ = state; }
    const std::optional<std::string>& password() const { return password_; }

    // The field's filter: digits only; deletions always; new digits only while the current text is
    // shorter than 8 characters (a paste into a shorter text goes in whole).
    static bool shouldChange(const std::string& currentText, const std::string& replacement);
    // The field holds `text` after an edit or at the return key: only exactly 8 characters go on.
    Step submit(const std::string& text);

private:
    int64_t state_ = 0;
    std::optional<std::string> password_;
};

// What the screen shows for request 34's reply: success, or the refusal's text.
struct PairingReplyOutcome {
    bool succeeded = false;
    // The box's "retInfo"; "修改配对密码失败，请重试" for a reply that is not JSON or a refusal
    // without a text of its own.
    std::string tips;
};
PairingReplyOutcome pairingReplyOutcome(const std::optional<platform::Value>& reply);

class ModifyPairingPasswordViewController : public platform::ui::ViewController,
                                            public platform::ui::TextFieldDelegate {
public:
    static constexpr const char* kSceneIdentifier = "ModifyPairingPasswordViewController";
    ~ModifyPairingPasswordViewController() override;

    std::shared_ptr<platform::ui::Label> passwordInputTitleLabel() const { return titleLabel_.lock(); }
    std::shared_ptr<platform::ui::Label> passwordResultTipsLabel() const { return tipsLabel_.lock(); }
    std::shared_ptr<platform::ui::TextField> passwordInputTextField() const { return field_.lock(); }
    const PairingPasswordEntry& entry() const { return entry_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    bool textFieldShouldChangeCharactersInRange(platform::ui::TextField& field, platform::Range range,
                                                const std::string& replacement) override;
    bool textFieldShouldReturn(platform::ui::TextField& field) override;
    void textFieldDidChange(platform::ui::TextField& field);
    void doWithTextField(platform::ui::TextField& field);

private:
    void handleReply(const std::optional<platform::Value>& reply);
    std::string firstTitleStirng_, secondTitleString_;
    PairingPasswordEntry entry_;
    std::weak_ptr<platform::ui::Label> titleLabel_, tipsLabel_;
    std::weak_ptr<platform::ui::TextField> field_;
};

void registerMyQuendleScenes();

}  // namespace quendle
