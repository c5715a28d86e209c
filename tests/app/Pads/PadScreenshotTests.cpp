// Each pad drawn by the renderer: the screens show what they should (not one flat colour), and the
// pictures land next to the test (pad_*.png in its working folder) for a person to look at.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/Controllers/Remote/RemoteDisplay/SlaveRemoteDispalyViewController.h"
#include "app/Controllers/Remote/DumbPadViewController.h"
#include "app/Controllers/Remote/JoystickPadViewController.h"
#include "app/Controllers/Remote/RemoteInputViewController.h"
#include "app/Controllers/Remote/RemoteScenes.h"
#include "app/Controllers/Remote/SensorPadViewController.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "platform/ui/Application.h"
#include "platform/ui/render/Renderer.h"
#include "platform/ui/testing/UITestFixture.h"

namespace quendle {
namespace {

using namespace platform::ui;

class PadScreenshots : public platform::ui::testing::UITestFixture {
protected:
    void SetUp() override {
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
    std::shared_ptr<Window> window;
};

TEST_F(PadScreenshots, EveryPadDraws) {
    window->setRootViewController(JoystickPadViewController::newInstance());
    ASSERT_TRUE(Application::shared()->rotateInterface(3, false));
    EXPECT_GT(shoot("pad_joystick.png"), 4u);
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

    auto entry = RemoteInputViewController::make();
    auto info = std::make_shared<RemoteInputMessageEditInfo>();
    info->setDelegate(entry);
    const std::string json =
        R"({"inputType":1,"imeOptions":3,"hintText":"Search games","fieldName":"Quendle"})";
    std::vector<uint8_t> bytes;
    for (uint32_t w : {0u, 0u, 10112u, static_cast<uint32_t>(json.size())}) wire::appendU32BE(bytes, w);
    bytes.insert(bytes.end(), json.begin(), json.end());
    entry->view();
    info->updateWithData(bytes);
    window->setRootViewController(entry);
    EXPECT_GT(shoot("pad_text_entry.png"), 3u);
}

}  // namespace
}  // namespace quendle
