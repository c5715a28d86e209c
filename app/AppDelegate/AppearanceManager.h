// AppearanceManager: the product's look, applied to every screen rather than screen by screen.
// `sharedManager` (made once, before the first screen) installs after-hooks that the toolkit runs
// after some methods of every view controller, table cell and text field:
//   - a controller's viewDidLoad: a back button without title, a clear background (a navigation
//     controller's bar also takes the bar colour, tint, title font and colour and the back
//     indicator picture);
//   - a cell's set-up: flexible content view and the selection style applied again;
//   - setAccessoryType: checkmark and disclosure get the product's pictures, others none;
//   - setSelectionStyle: any style but none gets a plain view in the selection colour;
//   - a text field's set-up: no border, clear background, white text, the normal background
//     picture, the palette's tint and 12 points of padding on each side;
//   - a field's willMoveToSuperview: it follows the field's begin and end of editing (the editing
//     picture while editing) while in a view hierarchy.
// `setUp` (a launch step) sets the status bar to portrait and the bar and switch values below.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/runtime/NotificationCenter.h"

namespace platform::ui {
class TableViewCell;
class TextField;
class ViewController;
}  // namespace platform::ui

namespace quendle {

// The global values that `setUp` sets.
struct AppearanceValues {
    bool set = false;
    platform::graphics::Color navigationBarTint;
    platform::graphics::Color navigationBarBackgroundTint;
    bool navigationBarTranslucent = true;
    platform::graphics::Font navigationBarTitleFont;
    platform::graphics::Color navigationBarTitleColor;
    std::string backIndicatorImage;
    platform::graphics::Color switchOnTint;
};

class AppearanceManager {
public:
    static constexpr const char* kCheckmarkImage = "AccessoryCheckmark.png";
    static constexpr const char* kDisclosureImage = "AccessoryDisclosureIndicator.png";
    static constexpr const char* kFieldNormalImage = "RemoteInputTextFieldBackgroundNormal.png";
    static constexpr const char* kFieldEditingImage = "RemoteInputTextFieldBackgroundHighlighted.png";
    static constexpr const char* kBackIndicatorImage = "NavigationBarBackIndicator.png";
    static constexpr double kFieldPadding = 12;

    static std::shared_ptr<AppearanceManager> sharedManager();
    static void setUp();
    static const AppearanceValues& values();

    AppearanceManager();
    ~AppearanceManager();

    void viewDidLoad(platform::ui::ViewController& controller);
    void tableViewCellDidFinishInitialization(platform::ui::TableViewCell& cell);
    void tableViewCellDidSetAccessoryType(int64_t type, platform::ui::TableViewCell& cell);
    void tableViewCellDidSetSelectionStyle(int64_t style, platform::ui::TableViewCell& cell);
    void textFieldDidFinishInitialization(platform::ui::TextField& field);
    void textFieldWillMoveToSuperview(bool hasSuperview, platform::ui::TextField& field);
    void textFieldDidBeginEditing(const platform::Notification& notification);
    void textFieldDidEndEditing(const platform::Notification& notification);

    // Fields followed now (tests).
    size_t followedFieldCount() const { return fieldTokens_.size(); }

private:
    void setUpAspects();
    std::map<const void*, std::vector<std::shared_ptr<platform::NotificationObserver>>> fieldTokens_;
};

// The navigation controller's answers to status bar and rotation questions: its top controller's.
// The toolkit asks a container's shown child already; these give the same answers by name.
namespace orientation {
bool prefersStatusBarHidden(const platform::ui::ViewController& navigationController);
int preferredStatusBarStyle(const platform::ui::ViewController& navigationController);
bool shouldAutorotate(const platform::ui::ViewController& navigationController);
unsigned supportedInterfaceOrientations(const platform::ui::ViewController& navigationController);
}  // namespace orientation

}  // namespace quendle
