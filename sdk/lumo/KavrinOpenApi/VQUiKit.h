// VQUiKit: puts the SDK's own screens in front of the user. The head-picture editor shows either in
// a full-screen window of the SDK's own (the application's windows step one width aside while it
// is up and come back when it closes, and the key window is given back) or as a controller the
// application presents itself; the SDK's web pages show in VQWebViewKit's window. Data the session
// receives later (the nickname, the upload's reply) is handed to the screen on show.
//
// The editor gets its picture and nickname from a one-shot timer (0.01 s after the window, 0.1 s
// after a handed-out controller), once its view is set up. Reports "10653" (an editor made),
// "10659" / "10661" (the window closed with / without a nickname on the editor). Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/graphics/Image.h"
#include "sdk/lumo/KavrinOpenApi/SetHeadImageViewController.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"

namespace platform {
class Timer;
}
namespace platform::ui {
class Window;
}

namespace lumo {

class VQLoginViewKit;

class VQUiKit : public std::enable_shared_from_this<VQUiKit> {
public:
    using Image = platform::graphics::Image;
    using Text = std::optional<std::string>;
    using Windows = std::vector<std::shared_ptr<platform::ui::Window>>;
    static constexpr const char* kEditorMadeReport = "10653";
    static constexpr const char* kClosedWithNickReport = "10659";
    static constexpr const char* kClosedWithoutNickReport = "10661";
    static constexpr double kWindowHandOverSeconds = 0.01;
    static constexpr double kControllerHandOverSeconds = 0.1;

    static std::shared_ptr<VQUiKit> initWithAppId(Text appId);
    ~VQUiKit();

    // The editor in the SDK's window: false for a null picture or while a window is up.
    bool popSetHeadImageViewWnd(std::weak_ptr<setHeadImageDelegate> delegate, const std::optional<Image>& image,
                                const Text& fileName, const Text& userNick);
    // The editor for the application to show; null for a null picture. No window, no shifts.
    std::shared_ptr<SetHeadImageViewController> getHeadImageViewController(std::weak_ptr<setHeadImageDelegate> delegate,
                                                                           const std::optional<Image>& image,
                                                                           const Text& fileName, const Text& userNick);
    // A web page in the web kit's own window (the kit is reused); always true.
    bool popWebViewWnd(const std::string& url, const Text& title, std::weak_ptr<VQWebViewKitDelegate> delegate);
    // A web page's controller for the application to show; a previous web kit is closed first.
    std::shared_ptr<VQWebViewController> getWebViewController(const std::string& url, const Text& title,
                                                              std::weak_ptr<VQWebViewKitDelegate> delegate);
    // The log-in screens are not shown through this kit: null and true, and nothing appears.
    std::shared_ptr<platform::ui::ViewController> getLoginViewController() { return nullptr; }
    bool popLoginWnd() { return true; }

    bool setViewControllerData(const platform::Value::Dictionary& data);
    bool setViewControllerResponse(const std::shared_ptr<APIResponse>& response);

    // Closes whatever is shown: the windows come back, the window goes, the handed-out editor is let go.
    void doClose();
    void MoveOtherWindowOutOfFrame();
    void MoveOhterWindowIntoFrame();
    void animationFinished(const std::string& name, bool finished);
    // Takes the SDK window down (the application's windows are not moved back).
    void closeWindow();

    const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
    const std::shared_ptr<platform::ui::Window>& keywindow() const { return keywindow_; }
    const std::shared_ptr<platform::Timer>& timer() const { return timer_; }
    const Windows& windowsArray() const { return windowsArray_; }
    const std::shared_ptr<SetHeadImageViewController>& headImageViewController() const {
        return headImageViewController_;
    }
    const std::shared_ptr<VQWebViewKit>& webViewKit() const { return webViewKit_; }
    const std::shared_ptr<VQLoginViewKit>& loginViewKit() const { return loginViewKit_; }
    const Text& appId() const { return appId_; }

private:
    VQUiKit() = default;
    std::shared_ptr<SetHeadImageViewController> makeEditor(std::weak_ptr<setHeadImageDelegate> delegate,
                                                           const Text& fileName, const Text& userNick) const;
    // The picture hand-over record: the picture and, when one was given, the nickname.
    struct HandOver {
        Image image;
        Text nick;
    };
    void scheduleHandOver(double seconds, HandOver record);
    void onTimerSetPic(const HandOver& record);
    std::shared_ptr<SetHeadImageViewController> windowEditor() const;

    std::shared_ptr<platform::ui::Window> window_, keywindow_;
    std::shared_ptr<platform::Timer> timer_;
    Windows windowsArray_;  // empty: none
    std::shared_ptr<SetHeadImageViewController> headImageViewController_;
    std::shared_ptr<VQWebViewKit> webViewKit_;
    std::shared_ptr<VQLoginViewKit> loginViewKit_;
    Text appId_;
};

}  // namespace lumo
