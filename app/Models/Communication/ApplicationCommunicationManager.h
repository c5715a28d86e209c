// ApplicationCommunicationManager: turns the box's messenger requests into links opened on the
// phone and requests of the messenger SDKs.
//
// Open Chirra ("chirra://"), its scanner ("chirra://dl/scan", falling back to Chirra itself), Lumo
// ("mlumo://"), or share a link or picture to Chirra. A messenger that is not installed gives the
// "未安装<name>" alert. Lumo log-in is refused on boxes whose system is older than 10151119: the
// manager follows the box's upgrade with an UpgradeManager of its own and, while the user last
// asked for Lumo, asks them to upgrade (state 4) or install (state 9).
//
// Made by the remote-input coordinator on first use and kept as long as it lives; main thread only.
// Links are opened from a worker queue (the platform's background opening). A share's picture is
// decoded and encoded on a background queue, the share goes on on the main queue when that is
// done (later box messages do not wait for it); a picture beyond kSharePictureLimits, or one that
// does not decode, is logged and the share goes as one without a picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/Communication/MessengerMessages.h"
#include "app/Models/More/UpgradeManager.h"
#include "platform/core/Object.h"

namespace quendle {

inline constexpr const char* kChirraURL = "chirra://";
inline constexpr const char* kChirraScannerURL = "chirra://dl/scan";
inline constexpr const char* kLumoURL = "mlumo://";
// Boxes below this system version must be upgraded before Lumo log-in.
inline constexpr int64_t kLumoMinimumBoxVersion = 10151119;
// The largest thumbnail handed to Chirra.
inline constexpr size_t kChirraThumbnailMaxBytes = 32000;
// The Chirra SDK decodes a thumbnail of at most this many pixels (a thumbnail is shown a few
// hundred points a side); a picture so plain that its full size fits the bytes is made smaller.
inline constexpr int64_t kChirraThumbnailMaxPixels = int64_t(1) << 20;
inline constexpr size_t kLumoPreviewMaxBytes = 1000000;
// The box's picture is decoded only up to what the messengers take (Lumo at most 5 MiB of data,
// which a picture at full JPEG quality passes beyond about eight million pixels): a 4K screen
// (3840x2160) fits, 32 MiB decoded. A larger one is refused from its header.
inline constexpr platform::graphics::PixelLimits kSharePictureLimits{4096, int64_t(1) << 23};

class ApplicationCommunicationManager : public platform::Object {
public:
    // Reads the current box's version and, on an old box, starts following its upgrade (asking the
    // box for its device information first when it has not told its version).
    static std::shared_ptr<ApplicationCommunicationManager> make();
    ApplicationCommunicationManager();
    ~ApplicationCommunicationManager() override;

    void openChirraApp();
    void openChirraAppScanning();
    void openLumoApp();
    // 0 and 2 to Chirra (timeline, chat); 1 and 3 to Lumo; anything else is ignored.
    void shareWithMessage(const ShareMessage& message);

    void updateWithState(UpgradeState state);
    void download();
    // Opens the link when an application takes it (Lumo is then no longer the one in use).
    bool attemptToOpenChirraWithURL(const std::string& url);
    void showAppNoInstalledWithThirdAppName(const std::string& name);

    // Whether the Lumo messenger is on the phone.
    static bool isLumoInstalled();
    // The link of a shared application message when the box gives none: the bundle's
    // "QuendleDownloadPage", else a loopback address that reaches nothing.
    static std::string downloadPageAddress();

    const std::shared_ptr<UpgradeManager>& upgradeManager();
    UpgradeState currentState() const { return currentState_; }
    bool shouldCheckingForUpdates() const { return shouldCheckingForUpdates_; }
    int64_t buildDate() const { return buildDate_; }
    bool usingLumoNow() const { return usingLumoNow_; }

private:
    void checkVersion(const std::string& version);
    // What a share sends of its picture, made off the main thread.
    struct SharePictures {
        std::optional<std::vector<uint8_t>> imageData;  // the picture as JPEG at full quality
        std::optional<std::vector<uint8_t>> previewData;  // Lumo's preview
        platform::graphics::Image thumbnail;  // Chirra's
        std::string problem;  // why the picture is not used
    };
    static SharePictures sharePictures(const ShareMessage& message, bool toChirra);
    void shareToChirra(const ShareMessage& message, const SharePictures& pictures);
    void shareToLumo(const ShareMessage& message, const SharePictures& pictures);
    // The refresh step of a download: the upgrade manager's state passed to updateWithState.
    void refresh();
    void followProgress();
    std::weak_ptr<ApplicationCommunicationManager> weakSelf();

    std::shared_ptr<UpgradeManager> upgradeManager_;
    UpgradeState currentState_ = UpgradeStateIdle;
    bool shouldCheckingForUpdates_ = false;
    int64_t buildDate_ = 0;
    bool usingLumoNow_ = false;
};

}  // namespace quendle
