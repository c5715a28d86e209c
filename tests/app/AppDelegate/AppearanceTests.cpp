// The product's look applied through the toolkit's after-hooks: cell selection and accessory
// pictures, a text field's editing picture, untitled back buttons, and rotation answered by the
// navigation controller's top screen; and the segue that pushes without animation.
#include <gtest/gtest.h>

#include "app/AppDelegate/AppearanceManager.h"
#include "app/AppDelegate/PushNoAnimationSegue.h"
#include "app/Libraries/Extensions/UIColor+Quendle.h"
#include "platform/ui/AfterHooks.h"
#include "platform/ui/controllers/NavigationController.h"
#include "platform/ui/controllers/Storyboard.h"
#include "platform/ui/controls/ImageView.h"
#include "platform/ui/controls/TableViewCell.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;
using namespace platform::ui::testing;

// Checks the look that toolkit objects take on while an AppearanceManager is alive. The tests make
// ordinary cells, fields and navigation controllers and inspect them without asking the manager to
// style them, so the results have to come through the after-hooks. The fixture holds the manager
// for the length of a test, registers four 20 by 20 pictures by name, and removes the hooks at the
// end so that they do not reach the next test.
struct AppearanceTest : UITestFixture {
    std::shared_ptr<AppearanceManager> manager = std::make_shared<AppearanceManager>();
    AppearanceTest() {
        for (const char* name : {"AccessoryCheckmark", "AccessoryDisclosureIndicator",
                                 "RemoteInputTextFieldBackgroundNormal", "RemoteInputTextFieldBackgroundHighlighted"})
            registerImage(name, {20, 20});
    }
    // This body runs before the members are destroyed, so the hooks go while the manager still
    // exists.
    ~AppearanceTest() override { AfterHooks::removeAll(); }
};

// A null view and a view that is not an ImageView both fail the cast, so rows expecting "(none)"
// accept either.
std::string imageName(const std::shared_ptr<View>& view) {
    auto image = std::dynamic_pointer_cast<ImageView>(view);
    return image ? image->image().name() : std::string("(none)");
}

TEST_F(AppearanceTest, CellsGetTheSelectionColourAndAccessoryPictures) {
    auto cell = TableViewCell::make(TableViewCellStyle::Default, "cell");
    ASSERT_NE(cell->selectedBackgroundView(), nullptr);
    EXPECT_EQ(cell->selectedBackgroundView()->backgroundColor(), selectionColor());
    // The view was present a moment ago, so a null one afterwards shows that the style change took
    // it away.
    cell->setSelectionStyle(TableViewCellSelectionStyle::None);
    EXPECT_EQ(cell->selectedBackgroundView(), nullptr);

    const std::pair<TableViewCellAccessoryType, const char*> accessories[] = {
        {TableViewCellAccessoryType::DisclosureIndicator, AppearanceManager::kDisclosureImage},
        {TableViewCellAccessoryType::Checkmark, AppearanceManager::kCheckmarkImage},
        {TableViewCellAccessoryType::None, "(none)"},
        {TableViewCellAccessoryType::DetailButton, "(none)"},
    };
    for (const auto& [type, picture] : accessories) {
        // Starting from the disclosure picture makes the None and DetailButton rows prove that an
        // old picture is removed. For the first row the same type is set twice, and the picture
        // has to survive that.
        cell->setAccessoryType(TableViewCellAccessoryType::DisclosureIndicator);
        cell->setAccessoryType(type);
        // The name is cut at ".png" and compared as a prefix, so the image may report its name
        // with or without an extension. "(none)" has no ".png": find gives npos and substr keeps
        // the whole text.
        const std::string stem = std::string(picture).substr(0, std::string(picture).find(".png"));
        EXPECT_EQ(imageName(cell->accessoryView()).substr(0, stem.size()), stem) << static_cast<int>(type);
    }
}

TEST_F(AppearanceTest, AFieldShowsTheEditingPictureWhileItEdits) {
    auto window = makeWindow();
    auto field = TextField::make({20, 100, 200, 40});
    EXPECT_EQ(field->borderStyle(), TextBorderStyle::None);
    EXPECT_EQ(field->leftView()->frame().size.width, AppearanceManager::kFieldPadding);
    // The picture's name is remembered instead of spelled out, because the test compares the idle
    // and editing states with each other.
    const auto normal = field->background().name();
    window->addSubview(field);
    EXPECT_EQ(manager->followedFieldCount(), 1u);

    ASSERT_TRUE(user.tap(byView(field)));
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_NE(field->background().name(), normal);
    field->resignFirstResponder();
    EXPECT_EQ(field->background().name(), normal);

    field->removeFromSuperview();
    EXPECT_EQ(manager->followedFieldCount(), 0u);
    field->becomeFirstResponder();  // no longer in a window: nothing follows it
    EXPECT_EQ(field->background().name(), normal);
    user.step(0.5);  // the keyboard's announcements
}

TEST_F(AppearanceTest, PushedScreensShowAnUntitledBackButtonAndTheTopScreenDecidesRotation) {
    struct Portrait : ViewController {
        unsigned supportedInterfaceOrientations() const override { return InterfaceOrientationMaskPortrait; }
        bool shouldAutorotate() const override { return false; }
    };
    struct Landscape : ViewController {
        unsigned supportedInterfaceOrientations() const override { return InterfaceOrientationMaskLandscape; }
    };
    // The title gives the back button a text it could show, so the empty label expected after the
    // push means something.
    auto first = std::make_shared<Landscape>();
    first->setTitle("Settings");
    auto nav = NavigationController::make(first);
    makeWindow()->setRootViewController(nav);
    user.flush();
    // The baseline before the push: the same question about the same controller must give a
    // different mask once the portrait screen is on top.
    EXPECT_EQ(orientation::supportedInterfaceOrientations(*nav), InterfaceOrientationMaskLandscape);

    auto second = std::make_shared<Portrait>();
    // The segue receives the two screens but not the navigation controller, which it has to reach
    // through them.
    PushNoAnimationSegue segue("push", first, second);
    segue.perform();
    user.flush();
    EXPECT_EQ(nav->topViewController(), second);
    // Stops the test here if no transition was recorded, since back() on an empty list is
    // undefined.
    ASSERT_FALSE(nav->transitions().empty());
    EXPECT_FALSE(nav->transitions().back().animated);
    ASSERT_NE(nav->navigationBar()->backButton(), nullptr);
    EXPECT_EQ(nav->navigationBar()->backButton()->accessibilityLabel(), "");
    EXPECT_EQ(orientation::supportedInterfaceOrientations(*nav), InterfaceOrientationMaskPortrait);
    EXPECT_FALSE(orientation::shouldAutorotate(*nav));
    user.step(0.5);
}

}  // namespace
}  // namespace quendle
