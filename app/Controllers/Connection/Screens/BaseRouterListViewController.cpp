/*
 * Lists Wi-Fi networks under a heading, above a refresh button, and asks for the password of the
 * chosen one. The list sits behind lock_ and is handed out as copies. selectedRouter_ ties the
 * other steps together: it must be set before the password prompt, which takes its title and
 * length rule from it, and the chosen row is found through it. Cancelling, or a password that is
 * too short, empties it again. What happens with an accepted password is left to the confirm
 * block.
 */
#include "app/Controllers/Connection/Screens/BaseRouterListViewController.h"
#include "app/Controllers/Connection/Screens/ScreenText.h"

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Controllers/Connection/Screens/NSDictionary+ConnectSetting.h"
#include "app/Controllers/Connection/Screens/RouterCell.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/NSString+Quendle.h"
#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "app/Libraries/Extensions/UIView+Easy.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle.h"
#include "platform/text/Format.h"
#include "platform/text/Unicode.h"
#include "platform/ui/Screen.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using namespace platform::ui;

// Security 0 accepts an empty password, 1 asks for at least 5 characters, and every other value,
// negative ones included, for 8.
int64_t minimumPasswordLength(int64_t security) {
    if (security == 0) return 0;
    return security == 1 ? 5 : 8;
}

BaseRouterListViewController::~BaseRouterListViewController() {
    QLogInfo("%@ dealloc", std::string("BaseRouterListViewController"));
    // Takes back by name the one registration made in viewDidLoad; registrations under other names
    // are not touched here.
    platform::NotificationCenter::defaultCenter().removeObserver(
        this, QuendleHomeNetworkStateDidUpdateNotification);
}

platform::Value::Array BaseRouterListViewController::routerArray() const {
    // The copy is made under the lock, so a caller can go through it while another thread replaces
    // the list.
    std::lock_guard guard(lock_);
    return routerArray_;
}

void BaseRouterListViewController::setRouterArray(platform::Value::Array routers) {
    std::lock_guard guard(lock_);
    routerArray_ = std::move(routers);
}

size_t BaseRouterListViewController::routerCount() const {
    std::lock_guard guard(lock_);
    return routerArray_.size();
}

std::optional<platform::Value> BaseRouterListViewController::routerAtIndex(int64_t index) const {
    std::lock_guard guard(lock_);
    // The count and a row are read under separate locks, so the list may shrink in between. An
    // index outside the list then gives nullopt: with 3 routers, 3 and -1 both do.
    if (index < 0 || static_cast<size_t>(index) >= routerArray_.size()) return std::nullopt;
    return routerArray_[index];
}

void BaseRouterListViewController::loadView() { buildRouterListView(); }

double BaseRouterListViewController::routerRowHeight(TableView& table) {
    constexpr double kRowHeight = 50, kLowest = 44;
    return rowHeightShowingTheFold(table, static_cast<int64_t>(routerArray().size()), kRowHeight, kLowest,
                                   Font::systemFont(16));
}

void BaseRouterListViewController::buildRouterListView() {
    auto root = View::make(Screen::mainScreen()->bounds());
    const double width = root->bounds().size.width;
    const double height = root->bounds().size.height;
    // On a screen 568 high the table gets 568 - 44 - 64 = 460. The screen's size is only a start:
    // the masks stretch the table and keep the strip at the bottom when the view is resized.
    constexpr double kHeading = 44, kStrip = 64;

    auto heading = Label::make({15, 0, width - 30, kHeading});
    heading->setTextColor(Color::white(1.0, 0.6));
    heading->setFont(Font::systemFont(17));
    heading->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    root->addSubview(heading);
    headingLabel_ = heading;

    auto table = TableView::make({0, kHeading, width, height - kHeading - kStrip});
    table->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    table->setSeparatorStyle(TableViewCellSeparatorStyle::None);
    table->registerCellFactory(
        RouterCellIdentifier,
        [](const std::string& id) -> std::shared_ptr<TableViewCell> { return RouterCell::make(id); });
    root->addSubview(table);
    tableView_ = table;

    auto empty = Label::make({15, kHeading + 40, width - 30, 30});
    empty->setTextColor(Color::white(1.0, 0.6));
    empty->setTextAlignment(TextAlignment::Center);
    empty->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    empty->setHidden(true);
    root->addSubview(empty);
    noWiFiLabel_ = empty;

    auto strip = View::make({0, height - kStrip, width, kStrip});
    strip->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleTopMargin);
    // 10 above, 44 of button and 10 below fill the strip's 64.
    auto refresh = Button::make(ButtonType::Custom, {15, 10, width - 30, 44});
    refresh->setAutoresizingMask(AutoresizingMask::FlexibleWidth);
    strip->addSubview(refresh);
    root->addSubview(strip);
    buttonStrip_ = strip;
    refreshButton_ = refresh;
    setView(root);
}

void BaseRouterListViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    view()->setBackgroundColor(Color::rgba(26 / 255.0, 25 / 255.0, 27 / 255.0, 1.0));
    if (auto table = tableView()) table->setScrollsToTop(true);
    platform::NotificationCenter::defaultCenter().addObserver(
        std::static_pointer_cast<BaseRouterListViewController>(shared_from_this()),
        &BaseRouterListViewController::quendleNetworkUpdate, QuendleHomeNetworkStateDidUpdateNotification);
    if (auto refresh = refreshButton()) {
        refresh->setTitle(screenText("刷新"));
        refresh->setBackgroundImage(imageFromColor(colorWithHex(0x00D8FF)));
    }
}

void BaseRouterListViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // The prompt works on this screen's selection, so it is taken down when the screen goes.
    if (auto alert = passwordAlertController()) alert->dismissFromPresentingViewControllerAnimated(true);
}

void BaseRouterListViewController::quendleNetworkUpdate(const platform::Notification& /*notification*/) {}

std::optional<IndexPath> BaseRouterListViewController::currentSelectIndexPath() const {
    if (selectedRouter_.isNull()) return std::nullopt;
    // The row is looked up by network name rather than remembered, because the list can be
    // replaced: if B is chosen in [A, B] and the new list is [C, A, B], the row moves from 1 to 2.
    // Of two entries with the same name the first wins, and a name no longer listed gives nullopt.
    const auto selected = ssid(selectedRouter_);
    std::lock_guard guard(lock_);
    for (size_t i = 0; i < routerArray_.size(); ++i) {
        if (ssid(routerArray_[i]) == selected) return IndexPath{0, static_cast<int64_t>(i)};
    }
    return std::nullopt;
}

std::shared_ptr<RouterCell> BaseRouterListViewController::currentSelectedCell() const {
    const auto path = currentSelectIndexPath();
    auto table = tableView();
    // The result is null when nothing is chosen, the network has left the list or the table has no
    // cell for the row, so callers test it. lock_ is already released when the table is asked.
    if (!path || !table) return nullptr;
    return std::dynamic_pointer_cast<RouterCell>(table->cellForRowAtIndexPath(*path));
}

void BaseRouterListViewController::showPasswordInputAlertViewWithConformBlock(std::function<void()> confirm,
                                                                              std::function<void()> cancel) {
    // The blocks hold the screen weakly, so a waiting prompt does not keep it alive; once it is
    // gone, a tap on either button runs neither confirm nor cancel.
    std::weak_ptr<BaseRouterListViewController> weak =
        std::static_pointer_cast<BaseRouterListViewController>(shared_from_this());
    const std::string title =
        platform::stringWithFormat(screenText("输入%@密码"), nameInSentence(ssid(selectedRouter_).value_or("")));
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(RVAlertIndicatorTypeSecurity, title, "");

    addStandardAlertStyledActionWithTitle(*alert, screenText("取消"), RVAlertActionStyleSecondary,
                                          [weak, cancel](const auto&, const auto&) {
                                              auto self = weak.lock();
                                              if (!self) return;
                                              // The cell goes first: currentSelectedCell finds it
                                              // through selectedRouter_, so once the selection is
                                              // emptied the row could no longer be found and
                                              // stopped.
                                              if (auto cell = self->currentSelectedCell())
                                                  cell->stopConnecting();
                                              self->selectedRouter_ = platform::Value();
                                              if (cancel) cancel();
                                          });
    addStandardAlertStyledActionWithTitle(
        *alert, screenText("连接"), RVAlertActionStylePrimary,
        [weak, confirm, cancel](const std::shared_ptr<RVAlertController>& controller, const auto&) {
            auto self = weak.lock();
            if (!self) return;
            const auto fields = controller->textFields();
            // Spaces around the password do not count: with a minimum of 8, seven letters between
            // two spaces trim to 7 and fail. The length is in UTF-16 units, so a character outside
            // the basic plane counts as 2.
            const std::string password =
                stringByTrimmingLeadingAndTrailingWhiteSpaces(fields.empty() ? "" : fields[0]->text());
            const int64_t minimum = minimumPasswordLength(securityTyoe(self->selectedRouter_));
            if (static_cast<int64_t>(platform::utf16Length(password)) < minimum) {
                if (auto cell = self->currentSelectedCell()) cell->stopConnecting();
                self->selectedRouter_ = platform::Value();
                self->showLocalPasswordFailure(cancel);
                return;
            }
            // confirm gets no password as an argument; passwordTextField_ keeps the field within
            // reach.
            if (confirm) confirm();
        });
    alert->addTextFieldWithConfigurationHandler([weak](const std::shared_ptr<RVAlertTextField>& field) {
        auto self = weak.lock();
        // Kept for the focus steps, here after the presentation and again after a failure.
        if (self) self->passwordTextField_ = field;
        field->setBackgroundColor(Color::clear());
        field->setTextColor(Color::white(1.0));
        field->setKeyboardType(KeyboardType::ASCIICapable);
        field->setReturnKeyType(ReturnKeyType::Done);
        field->setSecureTextEntry(true);
    });
    alert->presentOnViewController(std::static_pointer_cast<ViewController>(shared_from_this()), true,
                                   [weak] {
                                       // The keyboard is asked for only once the presentation has
                                       // ended and the field is on screen.
                                       if (auto self = weak.lock())
                                           if (auto field = self->passwordTextField())
                                               field->becomeFirstResponder();
                                   });
    passwordAlertController_ = alert;
}

void BaseRouterListViewController::showLocalPasswordFailure(std::function<void()> cancel) {
    std::weak_ptr<BaseRouterListViewController> weak =
        std::static_pointer_cast<BaseRouterListViewController>(shared_from_this());
    auto failure = standardAlertStyledAlertControllerWithIndicatorType(RVAlertIndicatorTypeFailure,
                                                                       screenText("Wi-Fi密码不正确！"), "");
    addStandardAlertStyledActionWithTitle(*failure, screenText("确定"), RVAlertActionStyleSecondary,
                                          [weak, cancel](const auto&, const auto&) {
                                              // Unlike the prompt's buttons, this one runs cancel
                                              // even when the screen is gone.
                                              if (cancel) cancel();
                                              auto self = weak.lock();
                                              if (!self) return;
                                              if (auto field = self->passwordTextField())
                                                  field->becomeFirstResponder();
                                              // The selection was emptied before this alert
                                              // opened; doing it again last leaves nothing that
                                              // cancel may have put there.
                                              self->selectedRouter_ = platform::Value();
                                          });
    failure->presentOnViewController(std::static_pointer_cast<ViewController>(shared_from_this()), true);
}

}  // namespace quendle
