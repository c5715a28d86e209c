// QualcommRemoteDisplayViewController: the mirrored-screen page for boxes made by "tavelli".
//
// A UDPVideoReceiver hands NAL units over on its delegate queue, the page's H264Decoder turns each
// slice into a sample, and the page enqueues it into the display layer of its VideoView. After a
// loss or a failed layer it flushes the layer and shows nothing until the next IDR slice. The page
// drops its receiver when the phone loses Wi-Fi or the link and makes a new one when they return.
//
// Scene "QualcommRemoteDisplayViewController" of the "RemoteDisplay" storyboard: the video
// container and, above it, the touch layer (both filling the screen), and an image view the page
// never uses.
#pragma once

#include <memory>
#include <mutex>

#include "app/Libraries/H264Decoder/H264Decoder.h"
#include "app/Libraries/H264Decoder/VideoView.h"
#include "app/Libraries/VPU/UDPVideoReceiver.h"
#include "app/Models/Remote/SensorManager.h"
#include "app/Views/Remote/RemoteDisplay/RemoteDisplayControlsView.h"
#include "platform/runtime/Locks.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/ui/controllers/ViewController.h"

namespace quendle {

class QualcommRemoteDisplayViewController : public platform::ui::ViewController,
                                            public BaseVideoPreprocessorDelegate,
                                            public RemoteDisplayControlsViewDelegate,
                                            public SensorManagerDelegate {
public:
    static constexpr const char* kClassName = "QualcommRemoteDisplayViewController";
    // The page from its storyboard scene (registering the scene first when needed).
    static std::shared_ptr<QualcommRemoteDisplayViewController> newInstance();
    // Registers the scene and the page's maker for `Quendle::touchGameViewController`. Idempotent.
    static void registerPage();

    ~QualcommRemoteDisplayViewController() override;

    // Scene outlets.
    std::weak_ptr<platform::ui::View> videoRenderContainerView, interactionView, unusedImageView;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillTransitionToSize(platform::ui::Size size,
                                  const std::shared_ptr<platform::ui::TransitionCoordinator>& coordinator) override;
    bool prefersStatusBarHidden() const override { return true; }
    unsigned supportedInterfaceOrientations() const override;
    bool shouldAutorotate() const override;

    // BaseVideoPreprocessorDelegate (on the receiver's delegate queue).
    void videoPreprocessor(BaseVideoPreprocessor& source, const NALU& nalu) override;
    void someFrameLostForVideoPreprocessor(BaseVideoPreprocessor& source) override;

    // Controls overlay actions: the volume of the current box, no reply awaited.
    void remoteDisplayControlsViewDidTurnUpVolume(RemoteDisplayControlsView& view) override;
    void remoteDisplayControlsViewDidTurnDownVolume(RemoteDisplayControlsView& view) override;
    // The overlay over the picture (none when the game toolbar is disabled).
    const std::shared_ptr<RemoteDisplayControlsView>& controlsView() const { return controlsView_; }

    void createVideoReceiver();
    void setupVideoView();
    void releaseVideoView();

    // Notification handlers.
    void assistiveActiveNotification(const platform::Notification& n);
    void interactiveViewActiveNotification(const platform::Notification& n);
    void applicationWillResignActive(const platform::Notification& n);
    void applicationDidBecomeActive(const platform::Notification& n);
    void SSIDStateDidChange(const platform::Notification& n);
    void heartbeatStateChangedNotification(const platform::Notification& n);
    void applicationObserverDidPresentHomeWiFi(const platform::Notification& n);
    void applicationObserverDidDismissHomeWiFi(const platform::Notification& n);

    // An image of the whole picture at its own size, one pixel per sample (nothing in the page calls
    // it); null when the picture cannot be converted.
    platform::graphics::Image screenshotOfVideoStream(const platform::media::PixelBuffer& pixelBuffer) const;

    // State for tests and the screenshot.
    std::shared_ptr<UDPVideoReceiver> videoPreprocessor() const;
    std::shared_ptr<VideoView> videoView() const;
    std::shared_ptr<platform::media::SampleBufferDisplayLayer> videoLayer() const;
    bool flushedVideoLayer() const;
    const std::shared_ptr<SensorManager>& sensorManager() const { return sensorManager_; }

private:
    std::shared_ptr<QualcommRemoteDisplayViewController> self();
    void dropVideoReceiver();

    std::unique_ptr<H264Decoder> h264Decoder_;
    std::mutex decoderMutex_;  // receivers replaced one after the other may overlap for a moment
    mutable std::mutex receiverMutex_;
    std::shared_ptr<UDPVideoReceiver> videoPreprocessor_;
    mutable platform::SpinLock videoLayerSpinLock_;
    std::weak_ptr<platform::media::SampleBufferDisplayLayer> videoLayer_;
    std::weak_ptr<VideoView> videoView_;
    bool flushedVideoLayer_ = false;
    std::shared_ptr<SensorManager> sensorManager_;
    std::shared_ptr<RemoteDisplayControlsView> controlsView_;
    bool observingHomeWiFi_ = false;
};

}  // namespace quendle
