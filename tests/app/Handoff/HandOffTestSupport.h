// Shared set-up of the messenger hand-off tests: the phone linked to a simulated box, this
// application launched in a window of its own with its bundle and URL schemes on the simulated
// phone, and the remote-input coordinator dispatching what the box pushes over the control channel.
//
// A test fixture derives from HandOffTest and calls, in its own SetUp, setUpBundle, its SDK's
// set-up, launchApplication and startDispatch; TearDown ends the dispatch and forgets the phone's
// applications and the bundle.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Logging/LogManager.h"
#include "app/Models/Remote/RemoteChannels.h"
#include "app/Models/Remote/RemoteManager.h"
#include "platform/apps/ApplicationDirectory.h"
#include "platform/graphics/Bitmap.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/ui/Application.h"
#include "sim/boxcontrol/ByteMessage.h"
#include "tests/app/Settings/SettingsTestSupport.h"

namespace quendle::testing {

inline constexpr const char* kHandOffBundleId = "com.quendle.companion";

// An opaque picture of noise (its JPEG form is large), as PNG bytes.
inline sim::control::Bytes noisyPicture(int width, int height, uint32_t seed = 7) {
    auto bitmap = platform::graphics::Bitmap::make(width, height, platform::graphics::PixelFormat::Rgba);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            bitmap->row(y)[x] = x % 4 == 3 ? 255 : static_cast<uint8_t>((seed = seed * 1664525 + 1013904223) >> 24);
    const auto png = PNGRepresentation(platform::graphics::Image(std::move(*bitmap)));
    return sim::control::Bytes(png.begin(), png.end());
}

// The application log's lines while it lives: a file logger in a folder of its own.
class LogLines {
public:
    LogLines() : manager_(std::make_unique<LogManager>(LogManager::Options{directory_, "handoff", 7, false})) {}
    ~LogLines() {
        manager_.reset();
        std::filesystem::remove_all(directory_);
    }
    // The lines holding `text`.
    size_t count(const std::string& text) {
        manager_->flush();
        std::ifstream in(manager_->fileLoggerInstance()->currentLogFilePath());
        size_t n = 0;
        for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
        return n;
    }

private:
    std::string directory_ = platform::makeTemporaryDirectory("handoff-log");
    std::unique_ptr<LogManager> manager_;
};

class HandOffTest : public LinkedBoxTest {
protected:
    // Links opened into this application: handled or not.
    using URLHandler = std::function<bool(const std::string& url, const std::string& source)>;

    // The main bundle: its identifier and name, in the application container.
    void setUpBundle() {
        const std::string bundle = platform::AppContainer::current().root() + "/HandOff.app";
        platform::createDirectoryAtPath(bundle, true);
        platform::PropertyList::writePropertyList(
            platform::Value(platform::Value::Dictionary{{"CFBundleIdentifier", kHandOffBundleId},
                                                        {"CFBundleName", "Quendle"}}),
            bundle + "/Info.plist", platform::PropertyListFormat::XML);
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle));
        platform::apps::ApplicationDirectory::resetShared();
    }
    // Launches the application in a window on the phone, taking links of `schemes`.
    void launchApplication(std::vector<std::string> schemes, URLHandler handler = nullptr) {
        window = makeWindow();
        root = platform::ui::ViewController::make();
        window->setRootViewController(root);
        delegate->window_ = window;
        delegate->handler = std::move(handler);
        auto app = platform::ui::Application::shared();
        app->launch(delegate);
        platform::apps::attachApplication(app, {kHandOffBundleId, std::move(schemes)}, false);
    }
    // The remote-input coordinator on the hub's control channel.
    void startDispatch() {
        RemoteChannels::setControlProvider([] { return ApplicationManager::sharedManager()->defaultTCPManager(); });
        manager = RemoteManager::create();
        manager->setSourceViewController(root);
        user.step();
    }
    // Ends the dispatch; the subclass's own clean-up runs between this and finishTearDown.
    void stopDispatch() {
        manager.reset();
        user.step(0.5);
        RemoteChannels::reset();
    }
    void finishTearDown() {
        platform::apps::ApplicationDirectory::resetShared();
        platform::Bundle::setMainBundle(nullptr);
        LinkedBoxTest::TearDown();
    }

    // The box pushes one of its "LoginAndPay" messages.
    void push(const sim::control::Bytes& message) { control->pushByteMessage(sim::kLoginAndPayModule, message); }
    // Lets the box's push arrive, the links open and the alerts come in.
    bool until(const std::function<bool()>& condition) {
        for (int i = 0; i < 100; ++i) {
            if (env.runUntil(condition, 0.05)) return true;
            user.step(0.05);
        }
        return condition();
    }

    struct Delegate : platform::ui::ApplicationDelegate {
        std::shared_ptr<platform::ui::Window> window_;
        URLHandler handler;
        std::shared_ptr<platform::ui::Window> window() const override { return window_; }
        bool openURL(platform::ui::Application&, const std::string& url, const std::string& source) override {
            return handler && handler(url, source);
        }
    };

    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<platform::ui::Window> window;
    std::shared_ptr<platform::ui::ViewController> root;
    std::shared_ptr<RemoteManager> manager;
};

}  // namespace quendle::testing
