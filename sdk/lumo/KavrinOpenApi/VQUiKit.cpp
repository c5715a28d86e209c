/*
 * Shows the head-picture editor and web pages, and passes later data to the editor on show. An
 * editor is built at once but gets its picture from a one-shot timer, and scheduleHandOver
 * replaces whatever hand-over is still waiting. window_ doubles as the mark that the SDK window is
 * up: popSetHeadImageViewWnd refuses while it is set and closeWindow clears it. The shift back
 * needs windowsArray_, so MoveOhterWindowIntoFrame has to run before closeWindow, which empties
 * that list. Web pages go through webViewKit_, which has a window of its own.
 */
#include "sdk/lumo/KavrinOpenApi/VQUiKit.h"

#include "platform/runtime/Timer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VQLoginViewKit.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {
// The one animation name that animationFinished acts on.
constexpr const char* kMoveOutOfFrame = "moveOutOfFrame";
}  // namespace

std::shared_ptr<VQUiKit> VQUiKit::initWithAppId(Text appId) {
    // The private constructor rules out make_shared, and the kit must be owned by a shared_ptr for
    // weak_from_this in scheduleHandOver to work.
    auto kit = std::shared_ptr<VQUiKit>(new VQUiKit());
    kit->appId_ = std::move(appId);
    return kit;
}

VQUiKit::~VQUiKit() {
    // closeWindow stops the timer only when a window is up, so a hand-over meant for a handed-out
    // controller has to be stopped here.
    if (timer_) timer_->invalidate();
    // A kit let go while its window shows would leave the application's windows off the screen.
    if (window_) MoveOhterWindowIntoFrame();
    // Comes after the windows' return because it clears the list they are returned from.
    closeWindow();
}

// ---------------------------------------------------------------- the head-picture editor

std::shared_ptr<SetHeadImageViewController> VQUiKit::makeEditor(std::weak_ptr<setHeadImageDelegate> delegate,
                                                                 const Text& fileName, const Text& userNick) const {
    auto editor = SetHeadImageViewController::make();
    editor->setWantsFullScreenLayout(true);
    // A missing name and an empty one both fall back to the default; a nickname is set whenever
    // one was given, even an empty one.
    editor->setFileName(fileName && !fileName->empty() ? *fileName
                                                       : std::string(SetHeadImageViewController::kDefaultFileName));
    if (userNick) editor->setNick(userNick);
    editor->setDelegate(std::move(delegate));
    editor->setAppId(appId_);
    return editor;
}

bool VQUiKit::popSetHeadImageViewWnd(std::weak_ptr<setHeadImageDelegate> delegate, const std::optional<Image>& image,
                                     const Text& fileName, const Text& userNick) {
    // Refuses before anything has moved, so a false return leaves the windows and the current
    // editor as they were.
    if (!image || image->isNull() || window_) return false;
    auto app = platform::ui::Application::shared();
    // Read before makeKeyAndVisible makes the SDK window key; closeWindow gives the key status
    // back to this one.
    keywindow_ = app ? app->keyWindow() : nullptr;
    // Before the SDK window exists, so that it is never among the windows moved.
    MoveOtherWindowOutOfFrame();

    window_ = platform::ui::Window::make(platform::ui::Screen::mainScreen()->bounds());
    window_->makeKeyAndVisible();
    window_->setWindowLevel(platform::ui::kWindowLevelNormal);

    auto editor = makeEditor(std::move(delegate), fileName, userNick);
    window_->setRootViewController(nullptr);
    window_->setRootViewController(editor);
    windowsArray_.push_back(window_);
    VQDataReport::reportData(0, std::string(kEditorMadeReport), appId_, std::nullopt);
    scheduleHandOver(kWindowHandOverSeconds, {*image, userNick});
    return true;
}

std::shared_ptr<SetHeadImageViewController> VQUiKit::getHeadImageViewController(
    std::weak_ptr<setHeadImageDelegate> delegate, const std::optional<Image>& image, const Text& fileName,
    const Text& userNick) {
    if (!image || image->isNull()) return nullptr;
    headImageViewController_.reset();
    // The kit keeps its own reference so that the timer and later data can reach the controller;
    // doClose lets it go.
    headImageViewController_ = makeEditor(std::move(delegate), fileName, userNick);
    VQDataReport::reportData(0, std::string(kEditorMadeReport), appId_, std::nullopt);
    // Later than for the window: the application presents the controller first.
    scheduleHandOver(kControllerHandOverSeconds, {*image, userNick});
    return headImageViewController_;
}

void VQUiKit::scheduleHandOver(double seconds, HandOver record) {
    if (timer_) timer_->invalidate();
    // The callback holds the kit weakly, so a waiting timer does not keep it alive. It also
    // compares itself with timer_, so a timer that was replaced or cancelled delivers nothing.
    std::weak_ptr<VQUiKit> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(seconds, false, [weak, record = std::move(record)](platform::Timer& fired) {
        auto kit = weak.lock();
        if (!kit || kit->timer_.get() != &fired) return;
        kit->onTimerSetPic(record);
    });
}

// Null without a window, and also when the window's root is not a head-picture editor.
std::shared_ptr<SetHeadImageViewController> VQUiKit::windowEditor() const {
    if (!window_) return nullptr;
    return std::dynamic_pointer_cast<SetHeadImageViewController>(window_->rootViewController());
}

void VQUiKit::onTimerSetPic(const HandOver& record) {
    auto target = windowEditor();
    if (!target) target = headImageViewController_;
    if (target) {
        if (record.nick) target->setNick(record.nick);
        if (!record.image.isNull()) target->setImage(record.image);
    }
    timer_.reset();
}

// ---------------------------------------------------------------- window shifts

void VQUiKit::MoveOtherWindowOutOfFrame() {
    // Windows already off the screen stay where they are.
    for (const auto& w : VqApiTool::windowsOffScreen()) windowsArray_.push_back(w);
    VqApiTool::MoveAllWindowOutOfScreen(windowsArray_, false);
}

void VQUiKit::MoveOhterWindowIntoFrame() {
    VqApiTool::MoveAllWindowIntoScreen(windowsArray_, false);
    // Emptied after the return, so that the next outward shift starts a fresh list.
    windowsArray_.clear();
}

// ---------------------------------------------------------------- web pages

bool VQUiKit::popWebViewWnd(const std::string& url, const Text& title, std::weak_ptr<VQWebViewKitDelegate> delegate) {
    // Reopening an existing kit closes its old window first.
    if (webViewKit_) {
        webViewKit_->openWithUrl(url, title, std::move(delegate));
    } else {
        webViewKit_ = VQWebViewKit::initWithUrl(url, title, std::move(delegate));
        webViewKit_->open();
    }
    return true;
}

std::shared_ptr<VQWebViewController> VQUiKit::getWebViewController(const std::string& url, const Text& title,
                                                                   std::weak_ptr<VQWebViewKitDelegate> delegate) {
    if (webViewKit_) {
        // With a window up this only starts the slide. If the reset below drops the last
        // reference, the kit's destructor closes the window at once.
        webViewKit_->doClose();
        webViewKit_.reset();
    }
    webViewKit_ = VQWebViewKit::init();
    return webViewKit_->getViewControllerWithUrl(url, title, std::move(delegate));
}

// ---------------------------------------------------------------- later data

bool VQUiKit::setViewControllerData(const platform::Value::Dictionary& data) {
    // The cast gives null for a root without this interface, and an empty answer lets the search
    // go on.
    if (auto editor = window_ ? std::dynamic_pointer_cast<VQUiViewControllerPro>(window_->rootViewController()) : nullptr)
        if (auto answer = editor->setViewControllerData(data)) return *answer;
    if (headImageViewController_) headImageViewController_->setViewControllerData(data);
    return false;
}

bool VQUiKit::setViewControllerResponse(const std::shared_ptr<APIResponse>& response) {
    if (!response) return false;
    // The window's editor is asked first, then the handed-out controller; false means that neither
    // gave an answer.
    if (auto editor = window_ ? std::dynamic_pointer_cast<VQUiViewControllerPro>(window_->rootViewController()) : nullptr)
        if (auto answer = editor->setViewControllerResponse(response)) return *answer;
    if (headImageViewController_)
        if (auto answer = headImageViewController_->setViewControllerResponse(response)) return *answer;
    return false;
}

// ---------------------------------------------------------------- closing

void VQUiKit::doClose() {
    if (window_) {
        MoveOhterWindowIntoFrame();
        closeWindow();
    }
    headImageViewController_.reset();
}

void VQUiKit::animationFinished(const std::string& name, bool finished) {
    if (name == kMoveOutOfFrame && finished) closeWindow();
}

void VQUiKit::closeWindow() {
    // Makes the call repeatable: doClose, the destructor and animationFinished can each lead here.
    if (!window_) return;
    if (auto editor = windowEditor()) {
        // Read while the window still holds the editor, since the choice of report depends on its
        // nickname.
        const bool nick = editor->nick().has_value();
        VQDataReport::reportData(0, std::string(nick ? kClosedWithNickReport : kClosedWithoutNickReport), appId_,
                                 std::nullopt);
    }
    // The kit already counts as windowless while the root is taken down, and the local keeps the
    // window alive until the method ends.
    auto window = std::move(window_);
    window_.reset();
    window->setRootViewController(nullptr);
    window->setHidden(true);
    // Key status goes back once the SDK window is hidden, and never to the window being closed.
    if (keywindow_ && keywindow_ != window) keywindow_->makeKeyWindow();
    keywindow_.reset();
    if (timer_) timer_->invalidate();
    timer_.reset();
    windowsArray_.clear();
}

}  // namespace lumo
