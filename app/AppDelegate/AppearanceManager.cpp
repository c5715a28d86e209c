/*
 * Restyles toolkit objects from callbacks instead of from each screen's code. Constructing the
 * manager installs one hook per toolkit event; each hook narrows its target with a dynamic_cast
 * and hands it to the matching method, which changes that object directly. Navigation bar values
 * take another route: a static step fills one process-wide record, and the controller hook reads
 * it, so a navigation controller loaded before that step keeps its own bar look. Text fields are
 * the only objects followed over time, through notification tokens kept per field address. The
 * functions at the end forward status bar and rotation questions to the top controller.
 */
#include "app/AppDelegate/AppearanceManager.h"

#include "app/Libraries/Extensions/UIColor+Easy.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "app/Libraries/Extensions/UIKit+Small.h"
#include "platform/console/Console.h"
#include "platform/ui/AfterHooks.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/TableViewCell.h"
#include "platform/ui/controls/TextField.h"

namespace quendle {

using namespace platform::ui;

namespace {

// A field's background picture: its rounded corners stay as drawn, the middle stretches.
platform::graphics::Image fieldBackground(const char* name) {
    return imageNamed(name).resizable({7, 7, 7, 7});
}

// Created on first use and shared by setUp, values and viewDidLoad, so the static functions work
// without a manager. There is no lock around it.
AppearanceValues& storedValues() {
    static AppearanceValues values;
    return values;
}

}  // namespace

// The shared_ptr itself is allocated on the heap and never deleted, so the shared manager is not
// destroyed at exit. The installed hooks hold a raw `this` and can therefore still reach it during
// shutdown.
std::shared_ptr<AppearanceManager> AppearanceManager::sharedManager() {
    static auto* instance = new std::shared_ptr<AppearanceManager>(std::make_shared<AppearanceManager>());
    return *instance;
}

AppearanceManager::AppearanceManager() { setUpAspects(); }

// The observer blocks capture a raw `this`, so tokens of fields that are still in a hierarchy must
// go before the manager does. Fields that already left were dropped from the map by
// textFieldWillMoveToSuperview.
AppearanceManager::~AppearanceManager() {
    for (auto& [field, tokens] : fieldTokens_)
        for (auto& token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

void AppearanceManager::setUp() {
    Screen::mainScreen()->setInterfaceOrientation(1);
    auto& v = storedValues();
    // viewDidLoad styles a bar only once this flag is true; until then the record holds just its
    // defaults.
    v.set = true;
    v.navigationBarTint = Color::white(1.0);
    // The palette's bar tint becomes the bar's background here, while the tint proper, set one
    // line above, is white.
    v.navigationBarBackgroundTint = navigationBarTintColor();
    v.navigationBarTranslucent = false;
    v.navigationBarTitleFont = Font::systemFont(18);
    v.navigationBarTitleColor = Color::white(1.0);
    v.backIndicatorImage = kBackIndicatorImage;
    v.switchOnTint = colorWithHex(0x00D8FF);
}

const AppearanceValues& AppearanceManager::values() { return storedValues(); }

// Each call installs a further set of hooks, so it belongs in the constructor alone. A target of
// another class fails its cast and is left as it was.
void AppearanceManager::setUpAspects() {
    // The manager lives for the process; a test that makes its own removes the hooks after it.
    AfterHooks::install(AfterHook::ViewDidLoad, [this](platform::Object& target, const AfterHookArgument&) {
        if (auto* controller = dynamic_cast<ViewController*>(&target)) viewDidLoad(*controller);
    });
    AfterHooks::install(AfterHook::TableViewCellInit, [this](platform::Object& target, const AfterHookArgument&) {
        if (auto* cell = dynamic_cast<TableViewCell*>(&target)) tableViewCellDidFinishInitialization(*cell);
    });
    AfterHooks::install(AfterHook::TableViewCellSetAccessoryType,
                        [this](platform::Object& target, const AfterHookArgument& argument) {
                            if (auto* cell = dynamic_cast<TableViewCell*>(&target))
                                tableViewCellDidSetAccessoryType(argument.number, *cell);
                        });
    AfterHooks::install(AfterHook::TableViewCellSetSelectionStyle,
                        [this](platform::Object& target, const AfterHookArgument& argument) {
                            if (auto* cell = dynamic_cast<TableViewCell*>(&target))
                                tableViewCellDidSetSelectionStyle(argument.number, *cell);
                        });
    AfterHooks::install(AfterHook::TextFieldInit, [this](platform::Object& target, const AfterHookArgument&) {
        if (auto* field = dynamic_cast<TextField*>(&target)) textFieldDidFinishInitialization(*field);
    });
    // The hook delivers the new superview; only whether it is null matters further on, because
    // null means that the field is leaving its hierarchy.
    AfterHooks::install(AfterHook::TextFieldWillMoveToSuperview,
                        [this](platform::Object& target, const AfterHookArgument& argument) {
                            if (auto* field = dynamic_cast<TextField*>(&target))
                                textFieldWillMoveToSuperview(argument.view != nullptr, *field);
                        });
}

// Applies the general look to any controller first, then the bar look if the controller is a
// navigation controller and setUp has run.
void AppearanceManager::viewDidLoad(ViewController& controller) {
    // Without a loaded view there is nothing to colour, so the call is logged and ends before
    // view() is touched.
    if (!controller.isViewLoaded()) {
        platform::Console::log("The view controller's view has not been loaded, but -viewDidLoad is being called. "
                               "Something must be terribly wrong with this view controller: " +
                               controller.description());
        return;
    }
    // An empty title leaves the back button with just the indicator picture.
    controller.navigationItem()->setBackBarButtonItem(BarButtonItem::make(""));
    controller.view()->setBackgroundColor(Color::clear());
    if (auto* nav = dynamic_cast<NavigationController*>(&controller); nav && storedValues().set) {
        const auto& v = storedValues();
        auto bar = nav->navigationBar();
        bar->setBackgroundColor(v.navigationBarBackgroundTint);
        bar->setTintColor(v.navigationBarTint);
        bar->setTitleTextAttributes(v.navigationBarTitleFont, v.navigationBarTitleColor);
        bar->setBackIndicatorImage(imageNamed(v.backIndicatorImage));
    }
}

void AppearanceManager::tableViewCellDidFinishInitialization(TableViewCell& cell) {
    cell.contentView()->setAutoresizingMask(AutoresizingMask::FlexibleWidth | AutoresizingMask::FlexibleHeight);
    // Setting the style to its present value looks idle, but it triggers the selection style hook.
    // Without it, a cell whose style is never set explicitly would not get the product's selection
    // background.
    cell.setSelectionStyle(cell.selectionStyle());
}

// The hook passes the type as a plain number, hence the casts of the enum values for comparing.
void AppearanceManager::tableViewCellDidSetAccessoryType(int64_t type, TableViewCell& cell) {
    if (type == static_cast<int64_t>(TableViewCellAccessoryType::Checkmark)) {
        cell.setAccessoryView(ImageView::make(imageNamed(kCheckmarkImage)));
    } else if (type == static_cast<int64_t>(TableViewCellAccessoryType::DisclosureIndicator)) {
        cell.setAccessoryView(ImageView::make(imageNamed(kDisclosureImage)));
    } else {
        // Clears the view as well as declining to set one: a cell that goes from checkmark to
        // another type would otherwise keep showing the checkmark.
        cell.setAccessoryView(nullptr);
    }
}

// Makes a new background view on each call, so no view is shared between cells. The style None
// removes a background set by an earlier call.
void AppearanceManager::tableViewCellDidSetSelectionStyle(int64_t style, TableViewCell& cell) {
    if (style != static_cast<int64_t>(TableViewCellSelectionStyle::None)) {
        auto background = View::make(Rect::zero());
        background->setBackgroundColor(selectionColor());
        cell.setSelectedBackgroundView(background);
    } else {
        cell.setSelectedBackgroundView(nullptr);
    }
}

// Starts the field with the same picture that textFieldDidEndEditing restores, so a field looks
// alike before its first editing and after each later one.
void AppearanceManager::textFieldDidFinishInitialization(TextField& field) {
    field.setBorderStyle(TextBorderStyle::None);
    field.setBackgroundColor(Color::clear());
    field.setTextColor(Color::white(1.0));
    field.setBackground(fieldBackground(kFieldNormalImage));
    field.setTintColor(tintColor());
    makePadding(field, kFieldPadding);
}

// Drops the old tokens before deciding whether to add new ones. A field moved straight from one
// view to another thus ends with two tokens, not four, and each editing event is handled once. On
// leaving, its map entry disappears, which also keeps a later field at the same address from
// inheriting it.
void AppearanceManager::textFieldWillMoveToSuperview(bool hasSuperview, TextField& field) {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto found = fieldTokens_.find(&field);
    if (found != fieldTokens_.end()) {
        for (auto& token : found->second) center.removeObserver(token);
        fieldTokens_.erase(found);
    }
    if (!hasSuperview) return;
    // shared_from_this needs a field that is owned by a shared_ptr. Passing it as the sender
    // limits both observers to this field's own notifications.
    auto sender = std::static_pointer_cast<platform::Object>(field.shared_from_this());
    auto& tokens = fieldTokens_[&field];
    tokens.push_back(center.addObserver(kTextFieldTextDidBeginEditingNotification, sender, nullptr,
                                        [this](const platform::Notification& n) { textFieldDidBeginEditing(n); }));
    tokens.push_back(center.addObserver(kTextFieldTextDidEndEditingNotification, sender, nullptr,
                                        [this](const platform::Notification& n) { textFieldDidEndEditing(n); }));
}

// The field comes from the notification, so one method serves all followed fields; an object that
// is missing or not a text field changes nothing.
void AppearanceManager::textFieldDidBeginEditing(const platform::Notification& notification) {
    if (auto field = std::dynamic_pointer_cast<TextField>(notification.object()))
        field->setBackground(fieldBackground(kFieldEditingImage));
}

void AppearanceManager::textFieldDidEndEditing(const platform::Notification& notification) {
    if (auto field = std::dynamic_pointer_cast<TextField>(notification.object()))
        field->setBackground(fieldBackground(kFieldNormalImage));
}

namespace orientation {

namespace {
// A navigation controller with an empty stack, or a controller of another kind, answers for
// itself. The result is a reference that keeps nothing alive, so callers use it at once and do not
// store it.
const ViewControllerBase& top(const ViewController& navigationController) {
    if (auto* nav = dynamic_cast<const NavigationController*>(&navigationController))
        if (auto controller = nav->topViewController()) return *controller;
    return navigationController;
}
}  // namespace

bool prefersStatusBarHidden(const ViewController& nav) { return top(nav).prefersStatusBarHidden(); }
int preferredStatusBarStyle(const ViewController& nav) { return static_cast<int>(top(nav).preferredStatusBarStyle()); }
bool shouldAutorotate(const ViewController& nav) { return top(nav).shouldAutorotate(); }
unsigned supportedInterfaceOrientations(const ViewController& nav) {
    return top(nav).supportedInterfaceOrientations();
}

}  // namespace orientation

}  // namespace quendle
