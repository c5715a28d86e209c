/*
 * Shows the current box's name and leads to two tasks: changing its pairing password and switching
 * to another box. The password is typed twice in a single field. PairingPasswordEntry decides what
 * a full entry means, and the screen turns that step into prompts, an error line or a request to
 * the box. The entry state is 1 for the first input, 2 for the repeat and 3 while the screen is
 * away; viewWillAppear and viewWillDisappear set it, so input counts only between the two.
 */
#include "app/Controllers/More/MyQuendleViewController.h"

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ApplicationManager.h"
#include "app/Models/DefaultTCP/SettingsRequestQueue.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"
#include "platform/text/Format.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;
using platform::Value;

namespace {
constexpr int64_t kModifyPairPasswordRequest = 34;
constexpr const char* kMismatchText = "两次输入的密码不一致，请重试";
}  // namespace

// ---------------------------------------------------------------- my box

SettingsSections myQuendleRows(const std::shared_ptr<Quendle>& box) {
    const std::string product = Quendle::productName();
    const std::string username = box ? box->username().value_or("") : std::string();
    // selectRow goes by position: row 1 opens the password screen and row 2 the switch screen, so
    // a change of order here must be made there as well.
    return {{{product + mainBundleText("名称"), username, false},
             {mainBundleText("修改") + product + mainBundleText("配对密码"), std::nullopt, true},
             {mainBundleText("切换Quendle"), std::nullopt, true}}};
}

bool isDirectlyConnected(const std::string& phoneSSID, const std::optional<std::string>& quendleAPName) {
    // An empty or missing name on either side means not directly connected; without these tests an
    // unknown phone network and an unnamed box would match as two empty strings. The comparison is
    // exact, so "Box" and "box" differ.
    return !phoneSSID.empty() && quendleAPName && !quendleAPName->empty() && phoneSSID == *quendleAPName;
}

MyQuendleViewController::~MyQuendleViewController() {
    // Ends the user name observation that viewDidLoad began.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    QLogInfo("");
}

Color MyQuendleViewController::detailColor() const { return detailTextColor(); }
Color MyQuendleViewController::screenColor() const { return viewControllerBackgroundColor(); }

void MyQuendleViewController::viewDidLoad() {
    SettingsTableViewController::viewDidLoad();
    setTitle(mainBundleText("我的") + Quendle::productName());
    platform::NotificationCenter::defaultCenter().addObserver(
        std::static_pointer_cast<MyQuendleViewController>(shared_from_this()),
        &MyQuendleViewController::quendleUsernameDidUpdate, QuendleUsernameDidUpdateNotification, nullptr);
}

void MyQuendleViewController::quendleUsernameDidUpdate(const platform::Notification&) {
    std::weak_ptr<MyQuendleViewController> weak =
        std::static_pointer_cast<MyQuendleViewController>(shared_from_this());
    // The reload touches views and so goes to the main thread; the weak pointer covers a screen
    // that ends before the block runs.
    performBlockOnMainThread([weak] {
        if (auto s = weak.lock()) s->tableView()->reloadData();
    });
}

void MyQuendleViewController::selectRow(IndexPath indexPath) {
    if (indexPath.section != 0) return;
    if (indexPath.row == 1) {
        pushScene(ModifyPairingPasswordViewController::kSceneIdentifier);
    } else if (indexPath.row == 2) {
        const auto box = Quendle::currentQuendle();
        // Switching is refused only while the phone is on the box's own network. With no current
        // box there is no network name to match, so the switch screen opens.
        if (!isDirectlyConnected(SSID(), box ? box->quendleAPName() : std::nullopt)) {
            pushScene("SwitchQuendleViewController");
            return;
        }
        auto alert = standardAlertStyledAlertControllerWithIndicatorType(
            RVAlertIndicatorTypeWarning, mainBundleText("直连模式下无法切换"), "请切换手机Wi-Fi到家庭局域网");
        addStandardAlertStyledActionWithTitle(*alert, mainBundleText("取消"), RVAlertActionStyleSecondary);
        addStandardAlertStyledActionWithTitle(*alert, "去设置", RVAlertActionStylePrimary,
                                              [](const auto&, const auto&) { openWiFiSettings(); });
        alert->presentOnViewController(std::static_pointer_cast<ViewController>(shared_from_this()), true);
    }
}

void MyQuendleViewController::pushScene(const std::string& identifier) {
    auto board = moreStoryboard();
    auto next = board ? board->instantiateViewControllerWithIdentifier(identifier) : nullptr;
    auto nav = navigationController();
    // Nothing happens when the scene cannot be made or this screen is not in a navigation
    // controller.
    if (next && nav) nav->pushViewController(next, true);
}

// ---------------------------------------------------------------- the entry

bool PairingPasswordEntry::shouldChange(const std::string& currentText, const std::string& replacement) {
    if (!isValidNumber(replacement)) return false;
    // An empty replacement is a deletion. It has to skip the length test below, which would refuse
    // it in a full field.
    if (replacement.empty()) return true;
    return currentText.size() < kLength;
}

PairingPasswordEntry::Step PairingPasswordEntry::submit(const std::string& text) {
    // Text of any other length leaves the state alone, and in state 3 nothing is accepted at all.
    if (text.size() != kLength || state_ == 3) return Step::Nothing;
    if (state_ == 1) {
        if (text.empty()) return Step::Nothing;
        // The first entry is kept for comparison. If "12345678" is stored here, a second
        // "12345678" gives Send, while "12345679" gives Mismatch.
        password_ = text;
        state_ = 2;
        return Step::AskConfirmation;
    }
    if (state_ != 2) return Step::Nothing;
    // Send leaves both state and password in place: the caller reads the password right after, and
    // after a failed request the same text can be submitted again.
    if (password_ && text == *password_) return Step::Send;
    // After a mismatch the first entry is dropped too, so the user starts over with both inputs.
    password_.reset();
    state_ = 1;
    return Step::Mismatch;
}

PairingReplyOutcome pairingReplyOutcome(const std::optional<Value>& reply) {
    if (settingsReplySucceeded(reply)) return {true, {}};
    // The box's own text is preferred; with no reply, or one whose text is empty, the general
    // failure message is used.
    std::string tips = reply ? theStringValue((*reply)["retInfo"]) : std::string();
    if (tips.empty()) tips = mainBundleText("修改配对密码失败，请重试");
    return {false, tips};
}

// ---------------------------------------------------------------- the pairing password screen

ModifyPairingPasswordViewController::~ModifyPairingPasswordViewController() { QLogInfo(""); }

void ModifyPairingPasswordViewController::loadView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    const double width = root->bounds().size.width;
    auto title = Label::make({15, 40, width - 30, 24});
    title->setTextAlignment(TextAlignment::Center);
    title->setTextColor(Color::white(1.0));
    title->setFont(Font::systemFont(16));
    auto field = TextField::make({15, 80, width - 30, 44});
    field->setTextAlignment(TextAlignment::Center);
    field->setTextColor(Color::white(1.0));
    field->setFont(Font::systemFont(20));
    field->setAccessibilityIdentifier("passwordInputTextField");
    auto tips = Label::make({15, 132, width - 30, 20});
    tips->setTextAlignment(TextAlignment::Center);
    tips->setTextColor(colorWithHex(0xFF5A5A));
    tips->setFont(Font::systemFont(13));
    // Hidden until a mismatch or a failed request gives it something to say.
    tips->setHidden(true);
    for (const auto& v : std::vector<std::shared_ptr<View>>{title, field, tips}) root->addSubview(v);
    // As delegate the screen filters each edit before it reaches the field and handles the return
    // key.
    field->setDelegate(std::static_pointer_cast<ModifyPairingPasswordViewController>(shared_from_this()));
    setView(root);
    titleLabel_ = title;
    tipsLabel_ = tips;
    field_ = field;
    setOutlet("passwordInputTitleLabel", title);
    setOutlet("passwordResultTipsLabel", tips);
    setOutlet("passwordInputTextField", field);
}

void ModifyPairingPasswordViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const std::string product = Quendle::productName();
    setTitle(mainBundleText("修改") + product + mainBundleText("配对密码"));
    view()->setBackgroundColor(viewControllerBackgroundColor());
    // The first prompt is shown on appearing and again after a mismatch, the second once the first
    // entry has been accepted.
    firstTitleStirng_ = mainBundleText("请输入8位新密码");
    secondTitleString_ = mainBundleText("请再次输入8位新密码");
}

void ModifyPairingPasswordViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (auto title = passwordInputTitleLabel()) title->setText(firstTitleStirng_);
    if (auto tips = passwordResultTipsLabel()) tips->setText(mainBundleText(kMismatchText));
    auto field = passwordInputTextField();
    if (!field) return;
    field->setBackgroundColor(Color{0, 0, 0, 0.2});
    field->setKeyboardType(KeyboardType::DecimalPad);
    field->setSecureTextEntry(true);
    // Leaving the screen set state 3, in which submit ignores everything, so each appearance has
    // to begin again at the first input.
    entry_.setState(1);
    std::weak_ptr<ModifyPairingPasswordViewController> weak =
        std::static_pointer_cast<ModifyPairingPasswordViewController>(shared_from_this());
    // viewWillAppear can run more than once for one screen. Without this removal the handler would
    // be added again, and one edit could then send the request twice.
    field->removeTarget(this, ControlEvents::EditingChanged);
    field->addTarget(
        shared_from_this(),
        [weak](Control& sender, const Event*) {
            if (auto s = weak.lock()) s->textFieldDidChange(static_cast<TextField&>(sender));
        },
        ControlEvents::EditingChanged);
    field->becomeFirstResponder();
}

void ModifyPairingPasswordViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // The field can take the keyboard only once it is in the window, which a push completes after
    // viewWillAppear.
    auto field = passwordInputTextField();
    // State 3 means the screen is already leaving, so the keyboard is not brought back.
    if (field && !field->isFirstResponder() && entry_.state() != 3) field->becomeFirstResponder();
}

void ModifyPairingPasswordViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Set before the field gives up the keyboard, so that an event raised by that is no longer
    // taken as input.
    entry_.setState(3);
    if (auto field = passwordInputTextField()) field->resignFirstResponder();
}

bool ModifyPairingPasswordViewController::textFieldShouldChangeCharactersInRange(TextField& field, platform::Range,
                                                                                 const std::string& replacement) {
    if (auto tips = passwordResultTipsLabel()) {
        tips->setHidden(true);
        // A failed request may have put its own text here, so the mismatch text is restored with
        // each edit, even one that is then refused.
        tips->setText(mainBundleText(kMismatchText));
    }
    return PairingPasswordEntry::shouldChange(field.text(), replacement);
}

bool ModifyPairingPasswordViewController::textFieldShouldReturn(TextField& field) {
    if (field.text().size() == PairingPasswordEntry::kLength) doWithTextField(field);
    return true;
}

void ModifyPairingPasswordViewController::textFieldDidChange(TextField& field) {
    // The last digit submits the entry by itself; no return key is needed.
    if (field.text().size() == PairingPasswordEntry::kLength) doWithTextField(field);
}

void ModifyPairingPasswordViewController::doWithTextField(TextField& field) {
    switch (entry_.submit(field.text())) {
        case PairingPasswordEntry::Step::Nothing:
            return;
        case PairingPasswordEntry::Step::AskConfirmation:
            // Emptying the field cannot trigger a further step: should it report a change, the
            // length test in textFieldDidChange stops it.
            field.setText({});
            if (auto title = passwordInputTitleLabel()) title->setText(secondTitleString_);
            field.becomeFirstResponder();
            return;
        case PairingPasswordEntry::Step::Mismatch:
            if (auto title = passwordInputTitleLabel()) title->setText(firstTitleStirng_);
            field.setText({});
            // The label already holds the mismatch text, put back by the edits before this, so it
            // only needs to be shown.
            if (auto tips = passwordResultTipsLabel()) tips->setHidden(false);
            field.becomeFirstResponder();
            return;
        case PairingPasswordEntry::Step::Send:
            break;
    }
    // Only Send gets this far, and then the password is present, because submit compared the text
    // with it.
    field.resignFirstResponder();
    const auto channel = ApplicationManager::sharedManager()->defaultTCPManager();
    if (!channel) return;
    // The reply can come after the user has left; the screen is then not kept alive for it and the
    // reply is ignored.
    std::weak_ptr<ModifyPairingPasswordViewController> weak =
        std::static_pointer_cast<ModifyPairingPasswordViewController>(shared_from_this());
    // The answer is this screen's own: a pairing change asked from a screen left earlier is answered
    // first and dropped (SettingsRequestQueue).
    SettingsRequestQueue::shared()->send(channel, kModifyPairPasswordRequest,
                                         Value(Value::Dictionary{{"password", *entry_.password()}}),
                                         [weak](const std::optional<Value>& reply) {
                                             if (auto s = weak.lock()) s->handleReply(reply);
                                         },
                                         shared_from_this());
}

void ModifyPairingPasswordViewController::handleReply(const std::optional<Value>& reply) {
    const auto outcome = pairingReplyOutcome(reply);
    // On failure the screen stays open with the reason under the field. The next edit hides it
    // again.
    if (!outcome.succeeded) {
        if (auto tips = passwordResultTipsLabel()) {
            tips->setText(outcome.tips);
            tips->setHidden(false);
        }
        return;
    }
    const std::string message = platform::stringWithFormat("%@重启后密码生效", Quendle::productName());
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(RVAlertIndicatorTypeSuccess,
                                                                     mainBundleText("修改配对密码成功"), message);
    std::weak_ptr<ModifyPairingPasswordViewController> weak =
        std::static_pointer_cast<ModifyPairingPasswordViewController>(shared_from_this());
    // The screen closes only when the user confirms. The action holds it weakly, and if it has
    // already left its navigation controller nothing is popped.
    addStandardAlertStyledActionWithTitle(*alert, mainBundleText("确定"), RVAlertActionStyleSecondary,
                                          [weak](const auto&, const auto&) {
                                              auto s = weak.lock();
                                              auto nav = s ? s->navigationController() : nullptr;
                                              if (nav) nav->popViewController(true);
                                          });
    alert->presentOnViewController(std::static_pointer_cast<ViewController>(shared_from_this()), true);
}

void registerMyQuendleScenes() {
    // The hub's first row names this scene by a literal in moreRows, so the identifier must stay
    // equal to it or the row opens nothing.
    MoreStoryboard::addScene(MyQuendleViewController::kSceneIdentifier, sceneOf<MyQuendleViewController>());
    MoreStoryboard::addScene(ModifyPairingPasswordViewController::kSceneIdentifier,
                             sceneOf<ModifyPairingPasswordViewController>());
}

}  // namespace quendle
