// Every picture the application and the SDKs ask for by name is in the bundle the build makes, at
// both screen scales, and the bundle holds no picture that nothing asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Models/More/Device/Device.h"
#include "platform/console/Console.h"
#include "platform/graphics/NamedImages.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/controllers/Storyboard.h"
#include "tests/support/TestPaths.h"

namespace quendle {
namespace {

namespace fs = std::filesystem;

std::string stripPng(std::string name) {
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) name.resize(name.size() - 4);
    return name;
}

// Names written out in the sources: every imageNamed("...") in app/ and sdk/, and in app/ every
// "Name.png" text that is a whole name (a name handed on through a table, a constant or a
// function); a ".png" text added to other parts is a piece of a name built below, and comments
// are skipped.
std::set<std::string> namesInSources() {
    const std::regex called(R"re(imageNamed\("([^"]+)"\s*\))re");
    const std::regex whole(R"re((\+\s*)?"([A-Z][A-Za-z0-9_]*\.png)")re");
    std::set<std::string> names;
    for (const char* top : {"app", "sdk"}) {
        for (const auto& entry : fs::recursive_directory_iterator(fs::path(testsupport::testPath("QUENDLE_SOURCE_DIR")) / top)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
            std::ifstream in(entry.path());
            std::string line;
            while (std::getline(in, line)) {
                const auto comment = line.find("//");
                const std::string code = comment == std::string::npos ? line : line.substr(0, comment);
                for (std::sregex_iterator it(code.begin(), code.end(), called), end; it != end; ++it)
                    names.insert(stripPng((*it)[1]));
                if (std::string(top) != "app") continue;
                for (std::sregex_iterator it(code.begin(), code.end(), whole), end; it != end; ++it)
                    if (!(*it)[1].matched) names.insert(stripPng((*it)[2]));
            }
        }
    }
    return names;
}

// Names built from parts, each where the code builds it.
std::set<std::string> namesBuiltFromParts() {
    std::set<std::string> names;
    auto add = [&](const std::string& name) { names.insert(name); };
    for (int i = 0; i < 5; ++i) add("Tutorial" + std::to_string(i));          // TutorialViewController
    for (int i = 0; i < 16; ++i) add("TrackpadGuide" + std::to_string(i));    // TrackpadBackgroundView
    for (const char* side : {"Up", "Down", "Left", "Right"})                  // TrackpadInteractionView
        for (int i = 0; i < 5; ++i) add(std::string("TrackpadInteractionIndicator") + side + std::to_string(i));
    for (int i = 1; i <= 3; ++i) add("WiFiTipsStep" + std::to_string(i));    // WiFiSettingsTipsViewController
    for (int i = 0; i < 4; ++i) add("RemoteDisplayShaking" + std::to_string(i));  // RemoteDisplayPromptView
    for (const char* kind : {"Reduce", "Increase"})                           // VideoOutputSettingsViewController
        for (const char* look : {"Normal", "Highlighted"}) add(std::string("VideoOutputTuning") + kind + look);
    for (const char* arrow : {"Up", "Down", "Left", "Right"}) {               // RockerView
        add(std::string("JoyStickPad_") + arrow + "Arrow");
        add(std::string("JoyStickPad_") + arrow + "Arrow_Pressed");
    }
    for (const char* face : {"Y", "A", "X", "B"}) {                           // FourLeafCloverView
        add(std::string("JoyStickPad_") + face);
        add(std::string("JoyStickPad_") + face + "_Pressed");
    }
    for (const char* key : {"MotionPadBack", "MotionPadMenu", "MotionPadHomeButton", "MotionPadOK"}) {
        add(key);                                                             // SensorPadViewController
        add(std::string(key) + "_Pressed");
    }
    for (const char* state : {"", "_NoWiFi", "_SwitchWiFi", "_LinkHomeWiFi"})  // DeviceConnectingViewController
        add(std::string("ScanStaticBackground") + state);
    for (int64_t type = RVAlertIndicatorTypeWarning; type <= RVAlertIndicatorTypeMultiplayer; ++type)
        add(stripPng(indicatorImageName(type)));                              // the alert skin
    for (int64_t type = BluetoothDeviceTypeComputer; type <= BluetoothDeviceTypeHandle; ++type) {
        auto device = Device::deviceWithDictionary(platform::Value::Dictionary{{"type", platform::Value(type)}});
        add(stripPng(device->indicatorImageName()));                          // the Bluetooth rows
    }
    return names;
}

class Pictures : public ::testing::Test {
protected:
    Pictures() {
        platform::Console::setSink([this](const std::string& m) { console.push_back(m); });
        platform::ui::resetImageCatalog();
    }
    ~Pictures() override {
        platform::Console::setSink(nullptr);
        platform::ui::resetImageCatalog();
    }
    // The build links its pictures into every test program's folder, the program's bundle.
    fs::path images = fs::path(platform::Bundle::mainBundle()->resourcePath()) / "Images";
    std::vector<std::string> console;
};

TEST_F(Pictures, EveryNameTheCodeAsksForHasAPictureAtBothScales) {
    auto names = namesInSources();
    ASSERT_GT(names.size(), 40u) << "the sources were not found under " << testsupport::testPath("QUENDLE_SOURCE_DIR");
    for (const auto& name : namesBuiltFromParts()) names.insert(name);
    std::vector<std::string> missing;
    for (const auto& name : names) {
        auto image = platform::ui::imageNamed(name);
        if (image.isNull()) {
            missing.push_back(name);
            continue;
        }
        EXPECT_EQ(image.name(), name);
        auto two = platform::graphics::loadNamedImage(images.string(), name, 2);
        auto three = platform::graphics::loadNamedImage(images.string(), name, 3);
        ASSERT_EQ(two.scale(), 2) << name;
        ASSERT_EQ(three.scale(), 3) << name;
        // The same size in points at either scale (within a pixel's rounding).
        EXPECT_NEAR(two.size().width, three.size().width, 0.5) << name;
        EXPECT_NEAR(two.size().height, three.size().height, 0.5) << name;
    }
    EXPECT_THAT(missing, ::testing::IsEmpty());
    EXPECT_THAT(console, ::testing::IsEmpty());
}

TEST_F(Pictures, TheBundleHoldsNoPictureThatNothingAsksFor) {
    auto names = namesInSources();
    for (const auto& name : namesBuiltFromParts()) names.insert(name);
    std::vector<std::string> unused;
    size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(images)) {
        const std::string file = entry.path().filename().string();
        if (file.size() < 7 || file.compare(file.size() - 7, 7, "@2x.png") != 0) continue;
        ++pictures;
        const std::string name = file.substr(0, file.size() - 7);
        if (!names.count(name)) unused.push_back(name);
    }
    EXPECT_GT(pictures, 100u);
    EXPECT_THAT(unused, ::testing::IsEmpty());
}

}  // namespace
}  // namespace quendle
