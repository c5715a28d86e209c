// Each pad drawn by the renderer with the product's look: the screens show what they should (not one
// flat colour), the stick's arrows lie on the stick's own ground, and the pictures land next to the
// test (pad_*.png in its working folder, the joystick and the text entry also at every phone size)
// for a person to look at.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/AppDelegate/AppearanceManager.h"
#include "app/Controllers/Remote/RemoteDisplay/SlaveRemoteDispalyViewController.h"
#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Controllers/Remote/JoystickPadViewController.h"
#include "app/Controllers/Remote/RemoteInputViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Views/Remote/JoystickPad/RockerView.h"
#include "platform/ui/AfterHooks.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/Finder.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;

class PadScreenshots : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
        AppearanceManager::setUp();
        registerRemoteScenes();
        RemoteChannels::setRemoteControlProvider([] { return nullptr; });
        window = makeWindow();
    }
    void TearDown() override {
        Application::shared()->rotateInterface(1, false, true);
        window->setRootViewController(nullptr);
        user.step(0.5);
        RemoteChannels::reset();
        allowLeftovers();  // the motion pad's feed and the secondary pad's shake detector sample on
        AfterHooks::removeAll();
        UITestFixture::TearDown();
    }
    // Writes the screen and answers how many distinct colours it has.
    size_t shoot(const std::string& name) {
        user.step(0.5);
        const auto image = renderScreen();
        std::string error;
        EXPECT_TRUE(Screenshot::write(name, image, &error)) << error;
        std::set<uint32_t> colours;
        const auto& bitmap = *image.bitmap();
        for (int y = 0; y < bitmap.height(); y += 7)
            for (int x = 0; x < bitmap.width(); x += 7) colours.insert(bitmap.pixel(x, y));
        return colours.size();
    }
    // The pixel of `image` at a point of the screen.
    static uint32_t pixelAt(const platform::graphics::Image& image, Point p) {
        const double scale = Screen::mainScreen()->scale();
        return image.bitmap()->pixel(int(p.x * scale), int(p.y * scale));
    }
    // A text entry screen showing the box's field, as the box describes it.
    std::shared_ptr<RemoteInputViewController> textEntry() {
        auto entry = RemoteInputViewController::make();
        auto info = std::make_shared<RemoteInputMessageEditInfo>();
        info->setDelegate(entry);
        const std::string json =
            R"({"inputType":1,"imeOptions":3,"hintText":"Search games","fieldName":"Quendle 🎮"})";
        std::vector<uint8_t> bytes;
        for (uint32_t w : {0u, 0u, 10112u, static_cast<uint32_t>(json.size())}) wire::appendU32BE(bytes, w);
        bytes.insert(bytes.end(), json.begin(), json.end());
        entry->view();
        info->updateWithData(bytes);
        infos_.push_back(info);
        return entry;
    }
    std::shared_ptr<AppearanceManager> appearance_ = std::make_shared<AppearanceManager>();
    std::vector<std::shared_ptr<RemoteInputMessageEditInfo>> infos_;
    std::shared_ptr<Window> window;
};

TEST_F(PadScreenshots, EveryPadDraws) {
    auto joystick = JoystickPadViewController::newInstance();
    window->setRootViewController(joystick);
    ASSERT_TRUE(Application::shared()->rotateInterface(3, false));
    EXPECT_GT(shoot("pad_joystick.png"), 4u);
    // The stick's arrows lie on the stick's ground, at rest and lit: around each arrow's picture, in
    // the corners of its frame, the ground shows as it does beside the frame.
    auto rocker = std::dynamic_pointer_cast<RockerView>(
        platform::ui::testing::byType<RockerView>().one());
    ASSERT_NE(rocker, nullptr);
    for (bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed" : "at rest");
        auto up = rocker->arrowImageView(19);
        const Rect arrow = up->convertRectTo(up->bounds(), nullptr);
        if (pressed) user.touchDown(1, {arrow.midX(), arrow.midY()});
        user.step(0.1);
        EXPECT_EQ(rocker->isArrowPressed(19), pressed);
        const auto image = renderScreen();
        const uint32_t ground = pixelAt(image, {arrow.midX(), arrow.minY() - 2});
        EXPECT_EQ(pixelAt(image, {arrow.minX() + 0.5, arrow.minY() + 0.5}), ground);
        EXPECT_EQ(pixelAt(image, {arrow.maxX() - 0.5, arrow.minY() + 0.5}), ground);
        if (pressed) user.touchUp(1);
    }
    Application::shared()->rotateInterface(1, false, true);

    window->setRootViewController(SensorPadViewController::newInstance());
    EXPECT_GT(shoot("pad_motion.png"), 3u);

    window->setRootViewController(DumbPadViewController::newInstance());
    EXPECT_GT(shoot("pad_secondary.png"), 2u);

    // With the interface turned (a landscape page beneath), the two lay out on the wide screen.
    for (const char* name : {"pad_motion_landscape.png", "pad_secondary_landscape.png"}) {
        std::shared_ptr<ViewController> pad;
        if (std::string(name) == "pad_motion_landscape.png") pad = SensorPadViewController::newInstance();
        else pad = DumbPadViewController::newInstance();
        window->setRootViewController(pad);
        ASSERT_TRUE(Application::shared()->rotateInterface(3, false, true));
        EXPECT_GT(shoot(name), 2u);
        EXPECT_EQ(pad->view()->frame(), (Rect{0, 0, 667, 375}));
        Application::shared()->rotateInterface(1, false, true);
    }

    // The touch-only page turns the interface when it is presented; a finger held shows its mark.
    auto home = ViewController::make();
    window->setRootViewController(home);
    user.flush();
    auto touchOnly = SlaveRemoteDispalyViewController::newInstance();
    home->presentViewController(touchOnly, false);
    user.step(0.1);
    user.touchDown(1, {500, 120});
    EXPECT_GT(shoot("pad_touch_only_landscape.png"), 1u);
    EXPECT_EQ(touchOnly->view()->frame(), (Rect{0, 0, 667, 375}));
    user.touchUp(1);
    home->dismissViewController(false);
    user.step(0.1);

    auto entry = textEntry();
    window->setRootViewController(entry);
    EXPECT_GT(shoot("pad_text_entry.png"), 3u);
    // The field's rounded picture is its only frame: its corners show the screen's ground.
    auto field = platform::ui::testing::byId("textField").one();
    ASSERT_NE(field, nullptr);
    const Rect box = field->convertRectTo(field->bounds(), nullptr);
    const auto image = renderScreen();
    EXPECT_EQ(pixelAt(image, {box.minX() + 0.5, box.minY() + 0.5}), pixelAt(image, {box.minX() - 2, box.minY() - 2}));
}

// The joystick pad and the text entry on every phone, for a person to look at.
TEST_F(PadScreenshots, JoystickAndTextEntryAtEveryPhoneSize) {
    for (Size size : {Size{320, 480}, Size{360, 640}, Size{375, 667}, Size{414, 736}}) {
        const std::string phone = std::to_string(int(size.width)) + "x" + std::to_string(int(size.height));
        window->setRootViewController(nullptr);
        user.step(0.5);
        ASSERT_TRUE(Screen::mainScreen()->configure(size, 2));
        window = makeWindow();
        window->setRootViewController(JoystickPadViewController::newInstance());
        ASSERT_TRUE(Application::shared()->rotateInterface(3, false));
        EXPECT_GT(shoot("pad_joystick_" + phone + ".png"), 4u) << phone;
        Application::shared()->rotateInterface(1, false, true);
        window->setRootViewController(textEntry());
        EXPECT_GT(shoot("pad_text_entry_" + phone + ".png"), 3u) << phone;
    }
}

}  // namespace
}  // namespace quendle
