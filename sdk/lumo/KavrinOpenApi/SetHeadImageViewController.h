// SetHeadImageViewController: the SDK's full-screen, portrait-only screen on which the user moves
// and scales a picture under a fixed square and chooses the framed square as the new head picture.
// The picture and the nickname arrive after the view is set up (VQUiKit's hand-over timer); the
// cut goes to the delegate (the session uploads it), whose reply comes back through
// `setViewControllerResponse` and shows as a notice: success (or a reply without a numeric "ret")
// closes the editor after 1.1 s, a failure leaves it open with the button reading "重试".
//
// The geometry lives in HeadImageGeometry; this controller applies it to its views. Main thread
// only. Status bar and memory warnings are the platform's records (a memory warning cancels).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/graphics/Image.h"
#include "platform/ui/controllers/ViewController.h"
#include "platform/ui/controls/ScrollView.h"
#include "platform/ui/render/Renderer.h"

namespace platform {
class NotificationObserver;
class Timer;
}  // namespace platform

namespace platform::ui {
class ActivityIndicatorView;
class BarButtonItem;
class ImageView;
class Label;
}  // namespace platform::ui

namespace lumo {

class APIResponse;
class SetHeadImageViewController;
class UINotifyView;

// Both operations optional: an answer of nothing means the delegate does not take the call.
class setHeadImageDelegate {
public:
    virtual ~setHeadImageDelegate() = default;
    // The upload's sequence number for the cut picture, -1 when no upload could start.
    virtual std::optional<int32_t> didFinishedSetUserLocalPic(SetHeadImageViewController& /*editor*/,
                                                              const platform::graphics::Image& /*image*/,
                                                              const std::string& /*fileName*/) {
        return std::nullopt;
    }
    // The editor is done and is to be closed.
    virtual std::optional<bool> didCancelled(int32_t /*seq*/) { return std::nullopt; }
};

// What a screen shown by VQUiKit takes from the session later on; nothing: not taken.
class VQUiViewControllerPro {
public:
    virtual ~VQUiViewControllerPro() = default;
    virtual std::optional<bool> setViewControllerData(const platform::Value::Dictionary&) { return std::nullopt; }
    virtual std::optional<bool> setViewControllerResponse(const std::shared_ptr<APIResponse>&) { return std::nullopt; }
};

// The white outline of the crop square, along the view's own edges.
class DestRectView : public platform::ui::View, public platform::ui::DrawsContent {
public:
    explicit DestRectView(const platform::graphics::Rect& frame) : View(frame) {}
    void drawContent(platform::graphics::Context& context, const platform::graphics::Rect& bounds) const override;
};

class SetHeadImageViewController : public platform::ui::ViewController,
                                   public platform::ui::ScrollViewDelegate,
                                   public VQUiViewControllerPro {
public:
    using Image = platform::graphics::Image;
    static constexpr const char* kSelectTitle = "选取";
    static constexpr const char* kRetryTitle = "重试";
    static constexpr const char* kCancelTitle = "取消";
    static constexpr const char* kHint = "移动和缩放";
    static constexpr const char* kDefaultFileName = "lumoPic";
    static constexpr const char* kNetworkText = "网络有问题，检查一下网络再重试:)";

    static std::shared_ptr<SetHeadImageViewController> make();
    SetHeadImageViewController();
    ~SetHeadImageViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override { return false; }
    // The view goes away (the platform's unload): observers stop and no upload counts as running.
    void viewDidUnload();

    // Set-up (before the view exists) and the hand-over.
    void setWantsFullScreenLayout(bool on) { wantsFullScreenLayout_ = on; }
    bool wantsFullScreenLayout() const { return wantsFullScreenLayout_; }
    void setFileName(std::optional<std::string> name) { fileName_ = std::move(name); }
    const std::optional<std::string>& fileName() const { return fileName_; }
    void setNick(const std::optional<std::string>& nick);
    const std::optional<std::string>& nick() const { return nick_; }
    void setDelegate(std::weak_ptr<setHeadImageDelegate> delegate) { delegate_ = std::move(delegate); }
    void setAppId(std::optional<std::string> appId) { appId_ = std::move(appId); }
    const std::optional<std::string>& appId() const { return appId_; }
    // The picture, capped to 2048 x 2048 pixels, fitted under the square; the spinner stops.
    void setImage(const Image& image);
    const std::optional<Image>& image() const { return image_; }

    // VQUiViewControllerPro
    std::optional<bool> setViewControllerData(const platform::Value::Dictionary& data) override;
    std::optional<bool> setViewControllerResponse(const std::shared_ptr<APIResponse>& response) override;

    // ScrollViewDelegate
    std::shared_ptr<platform::ui::View> viewForZoomingInScrollView(platform::ui::ScrollView&) override;
    void scrollViewWillBeginDragging(platform::ui::ScrollView&) override;

    // The buttons, the outside events and the reply.
    void cancelBtnClick();
    void selectBtnClick();
    void didReceiveMemoryWarning();
    void onClickApp();
    void setUserHeadPicResponse(const std::shared_ptr<APIResponse>& response);
    void showNotify(const std::optional<Image>& picture, const std::optional<std::string>& text);
    void removeNotifyView();

    // Picture helpers: redrawn to a size (scale 1); the pixels inside a rectangle (clipped).
    static Image imageWithImage(const Image& image, platform::graphics::Size size);
    static Image getSubImage(const Image& image, const platform::graphics::Rect& rect);
    // The cut of a choice from the picture: the rectangle's pixels, redrawn at 640 x 640 when asked.
    static Image cutPicture(const Image& picture, const platform::graphics::Rect& rect, bool scaleTo640);

    // Fields the tests and the kit read.
    const std::shared_ptr<platform::ui::ScrollView>& scrollView() const { return scrollView_; }
    const std::shared_ptr<platform::ui::ImageView>& headImage() const { return headImage_; }
    const std::shared_ptr<platform::ui::ImageView>& lumoImage() const { return lumoImage_; }
    const std::shared_ptr<platform::ui::Label>& nickLabel() const { return nickLabel_; }
    const std::shared_ptr<platform::ui::View>& topView() const { return topView_; }
    const std::shared_ptr<platform::ui::View>& bottomView() const { return bottomView_; }
    const std::shared_ptr<DestRectView>& destRectView() const { return destRectView_; }
    const std::shared_ptr<platform::ui::View>& toolbar() const { return toolbar_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& cancelBtn() const { return cancelBtn_; }
    const std::shared_ptr<platform::ui::BarButtonItem>& selectBtn() const { return selectBtn_; }
    const std::shared_ptr<platform::ui::ActivityIndicatorView>& activityView() const { return activityView_; }
    const std::shared_ptr<UINotifyView>& notify() const { return notify_; }
    bool isCancelled() const { return isCancelled_; }
    bool isSetUserPic() const { return isSetUserPic_; }
    int32_t seq() const { return seq_; }
    float band() const { return band_; }

    // The pictures of the SDK's resource bundle ("lumoicon", "error", "success"); a drawn stand-in
    // when the bundle has no file of that name.
    static Image resourceImage(const std::string& name);

private:
    void resetImage();
    void onTimer();
    void onTimerNotifyView();
    void startSpinner();
    void stopSpinner();
    void takeNoticeOff();
    void refreshToolbar();
    void report(const char* action);
    void reportTimed(const char* action);
    void replaceTimer(double seconds, void (SetHeadImageViewController::*method)());
    void stopTimer();

    bool wantsFullScreenLayout_ = false;
    std::shared_ptr<platform::ui::ScrollView> scrollView_;
    std::shared_ptr<platform::ui::ImageView> headImage_, lumoImage_;
    std::shared_ptr<DestRectView> destRectView_;
    std::shared_ptr<platform::ui::View> topView_, bottomView_, toolbar_;
    std::shared_ptr<platform::ui::Label> nickLabel_, lable_;
    std::shared_ptr<platform::ui::BarButtonItem> cancelBtn_, selectBtn_;
    std::optional<Image> image_;
    std::shared_ptr<UINotifyView> notify_;
    bool isCancelled_ = false;
    bool isSetUserPic_ = false;
    bool lastControllerStatusBarHidden_ = false;
    int32_t seq_ = -1;
    double enterTime_ = 0, clickTime_ = 0;
    std::optional<std::string> nick_;
    std::weak_ptr<setHeadImageDelegate> delegate_;
    std::shared_ptr<platform::ui::ActivityIndicatorView> activityView_;
    std::optional<std::string> fileName_;
    std::optional<std::string> appId_;
    std::shared_ptr<platform::Timer> timer_;
    std::shared_ptr<platform::NotificationObserver> activeObserver_;
    float band_ = 0;
    double screenWidth_ = 0;
};

}  // namespace lumo
