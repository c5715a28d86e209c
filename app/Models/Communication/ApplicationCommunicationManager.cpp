/*
 * Carries out messenger requests and, alongside them, tracks the upgrade of a box too old for
 * Lumo. make reads the box's version into buildDate_, which openLumoApp later tests before opening
 * the link. Upgrade callbacks do not judge results themselves: they pass the UpgradeManager's
 * current state to updateWithState, which records it and shows an alert only while usingLumoNow_
 * is set. Shares take a separate path: target and installation are checked first, the picture is
 * prepared in the background if there is one, and then one of two SDK-specific senders runs.
 */
#include "app/Models/Communication/ApplicationCommunicationManager.h"

#include <cmath>

#include "app/AlertKit/RVAlertController+Quendle.h"
#include "app/Libraries/Extensions/NSDictionary+ShareApp.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIApplication+Easy.h"
#include "app/Libraries/Extensions/UIImage+Blur.h"
#include "app/Libraries/Extensions/UIImage+Easy.h"
#include "app/Libraries/Extensions/UIViewController+Quendle.h"
#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/ChirraGlue/ZQApiManager.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Application/Quendle.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/Application.h"
#include "sdk/chirra/Api/ZQApi.h"
#include "sdk/lumo/LumoApi/LumoApiInterface.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

using platform::ui::ViewController;

namespace {

// The root controller of the application delegate's window.
std::shared_ptr<ViewController> windowRootController() {
    auto window = sharedWindow();
    return window ? std::dynamic_pointer_cast<ViewController>(window->rootViewController()) : nullptr;
}

// A product-skin alert with one grey action, on the window's root controller.
void presentAlert(int64_t indicator, const std::string& title, const std::string& action,
                  RVAlertActionHandler handler = nullptr) {
    // The alert hangs on the root itself, not on the topmost controller. With no root it is
    // dropped after a log line, and its handler never runs.
    auto root = windowRootController();
    if (!root) {
        QLogWarn("No window to show \"%@\" on", title);
        return;
    }
    auto alert = standardAlertStyledAlertControllerWithIndicatorType(indicator, title, "");
    addStandardAlertStyledActionWithTitle(*alert, action, RVAlertActionStyleSecondary, std::move(handler));
    alert->presentOnViewController(root, true, nullptr);
}

}  // namespace

std::shared_ptr<ApplicationCommunicationManager> ApplicationCommunicationManager::make() {
    auto manager = std::make_shared<ApplicationCommunicationManager>();
    auto box = Quendle::currentQuendle();
    const std::string version = box ? box->systemVersion().value_or("") : "";
    QLogInfo("Current date: %@", version);
    // Checks at once when the version is known, and also when there is no box, then with an empty
    // version. Only a box without a version takes the asynchronous branch; until it answers,
    // buildDate_ stays 0 and openLumoApp treats the box as too old.
    if (!version.empty() || !box) {
        manager->checkVersion(version);
    } else {
        // The box has not told its version yet: ask it, then check on what it answered.
        std::weak_ptr<ApplicationCommunicationManager> weak = manager;
        // The error is ignored: after a failed request the check still runs on whatever version
        // the box holds, or on an empty one. The closure owns the box until the answer comes but
        // holds the manager weakly.
        fetchDeviceInfoWithCompletion(box, [weak, box](const std::optional<platform::Error>&) {
            if (auto self = weak.lock()) self->checkVersion(box->systemVersion().value_or(""));
        });
    }
    return manager;
}

ApplicationCommunicationManager::ApplicationCommunicationManager() {
    // Creates the UpgradeManager through the accessor, so currentState_ starts from its real
    // state. Anything needing weakSelf has to wait for make, when a shared pointer owns the
    // object.
    currentState_ = upgradeManager()->state();
}

ApplicationCommunicationManager::~ApplicationCommunicationManager() {
    QLogInfo("ApplicationCommunicationManager dealloc");
    // Tests the member directly, since the accessor would create an UpgradeManager just to stop
    // it.
    if (upgradeManager_) upgradeManager_->stopFetchingDownloadingProgressWithSuccessHandler(nullptr, nullptr);
}

const std::shared_ptr<UpgradeManager>& ApplicationCommunicationManager::upgradeManager() {
    if (!upgradeManager_) upgradeManager_ = std::make_shared<UpgradeManager>();
    return upgradeManager_;
}

std::weak_ptr<ApplicationCommunicationManager> ApplicationCommunicationManager::weakSelf() {
    // Needs a living shared owner, so neither the constructor nor the destructor may call it.
    // Callbacks capture the result and do nothing once the manager has gone.
    return std::static_pointer_cast<ApplicationCommunicationManager>(shared_from_this());
}

void ApplicationCommunicationManager::checkVersion(const std::string& version) {
    buildDate_ = theIntegerValue(platform::Value(version));
    // The minimum itself is new enough: 10151119 returns here, 10151118 goes on to start the
    // upgrade.
    if (buildDate_ >= kLumoMinimumBoxVersion) return;
    auto weak = weakSelf();
    // The callback's error is not looked at; the state the UpgradeManager reports afterwards
    // stands for success and failure alike.
    upgradeManager()->startsUpgradeWithCompletion([weak](UpgradeManager& manager, const auto&) {
        if (auto self = weak.lock()) self->updateWithState(manager.state());
    });
}

// ---- opening the messengers

bool ApplicationCommunicationManager::attemptToOpenChirraWithURL(const std::string& url) {
    // A refused link changes nothing, so usingLumoNow_ keeps its value and the caller can try
    // another way.
    if (!platform::ui::Application::shared()->canOpenURL(url)) return false;
    usingLumoNow_ = false;
    openURLInBackground(url);
    return true;
}

void ApplicationCommunicationManager::openChirraApp() {
    // Asks the SDK rather than canOpenURL. When Chirra is absent the alert is shown and
    // usingLumoNow_ is left as it was.
    if (!chirra::ZQApi::isZQAppInstalled()) return showAppNoInstalledWithThirdAppName("Chirra");
    usingLumoNow_ = false;
    openURLInBackground(kChirraURL);
}

void ApplicationCommunicationManager::openChirraAppScanning() {
    // The fallback also covers a phone without Chirra, as openChirraApp shows the alert itself.
    if (!attemptToOpenChirraWithURL(kChirraScannerURL)) openChirraApp();
}

bool ApplicationCommunicationManager::isLumoInstalled() { return lumo::LumoApiInterface::isLumoInstalled(); }

void ApplicationCommunicationManager::openLumoApp() {
    QLogInfo("%ld", buildDate_);
    // Set before the version test: on an old box no link is opened, but this flag lets a later
    // updateWithState ask the user to upgrade or install.
    usingLumoNow_ = true;
    // Comes before the installation check, so on an old box the user hears about the upgrade even
    // if Lumo is not on the phone. Every state in this branch ends without opening Lumo.
    if (buildDate_ < kLumoMinimumBoxVersion) {
        switch (upgradeManager()->state()) {
            case UpgradeStateDownloadRequested:
            case UpgradeStateDownloading:
                presentAlert(RVAlertIndicatorTypeWarning, "正在下载系统更新包...无法使用Lumo登录游戏，需要升级系统。", "我知道了");
                break;
            case UpgradeStateFailed:
            case UpgradeStateDownloadStopped:
                // Makes download() take its cancel-first route, as an earlier attempt has failed
                // or stopped.
                shouldCheckingForUpdates_ = true;
                download();
                break;
            default: break;  // a check's result arrives later through updateWithState
        }
        return;
    }
    if (!isLumoInstalled()) return showAppNoInstalledWithThirdAppName("Lumo");
    openURLInBackground(kLumoURL);
}

void ApplicationCommunicationManager::showAppNoInstalledWithThirdAppName(const std::string& name) {
    presentAlert(RVAlertIndicatorTypeFailure, "未安装" + name, "确定");
}

// ---- the box's upgrade

void ApplicationCommunicationManager::updateWithState(UpgradeState state) {
    // The first group of states is merely recorded. The two that need the user record the state
    // before testing usingLumoNow_, so currentState_ is right even when no alert is shown.
    switch (state) {
        case UpgradeStateFailed:
        case UpgradeStateChecking:
        case UpgradeStateNoNewVersion:
        case UpgradeStateDownloadRequested:
        case UpgradeStateDownloadStopped:
        case UpgradeStateDownloading:
        case UpgradeStateCancelling: currentState_ = state; break;
        case UpgradeStateNewVersionAvailable: {
            currentState_ = state;
            if (!usingLumoNow_) break;
            // The alert can outlive this object, so its handler holds the UpgradeManager weakly
            // and a late tap does nothing.
            std::weak_ptr<UpgradeManager> manager = upgradeManager();
            presentAlert(RVAlertIndicatorTypeWarning, "系统版本过低，无法使用Lumo登录游戏，请立即升级。", "立即升级",
                         [manager](const auto&, const auto&) {
                             auto upgrade = manager.lock();
                             if (!upgrade) return;
                             upgrade->startsDownloadingWithCompletion([](UpgradeManager& m, const auto& error) {
                                 // Progress is fetched only when the download request went through
                                 // without an error.
                                 if (!error) m.startFetchingDownloadingProgressWithSuccessHandler(nullptr, nullptr);
                             });
                         });
            break;
        }
        case UpgradeStateDownloadCompleted: {
            currentState_ = state;
            if (!usingLumoNow_) break;
            auto root = windowRootController();
            // The prompt goes on the topmost controller, unlike presentAlert, which uses the root.
            // If there is none the prompt is skipped, with the state already recorded.
            auto top = root ? theTopViewController(root) : nullptr;
            QLogInfo("%@", top ? top->description() : std::string("(null)"));
            if (!top) break;
            auto prompt = standardPromptStyledAlertControllerWithTitle("升级包已经准备好了，请立即升级。", "");
            std::weak_ptr<UpgradeManager> manager = upgradeManager();
            addStandardPromptStyledActionWithTitle(*prompt, "升级", [manager](const auto&, const auto&) {
                if (auto upgrade = manager.lock()) upgrade->recover();
            });
            prompt->presentOnViewController(top, true, nullptr);
            break;
        }
        // A state without a case, UpgradeStateIdle among them, leaves currentState_ at its last
        // value.
        default: break;
    }
}

// Reads the live state instead of taking one from the caller, which lets success and error
// callbacks share it.
void ApplicationCommunicationManager::refresh() { updateWithState(upgradeManager()->state()); }

void ApplicationCommunicationManager::followProgress() {
    auto weak = weakSelf();
    // Both handlers only refresh. A finished download therefore shows up as a state, and
    // updateWithState brings up the install prompt.
    upgradeManager()->startFetchingDownloadingProgressWithSuccessHandler(
        [weak] {
            if (auto self = weak.lock()) self->refresh();
        },
        [weak](const platform::Error&) {
            if (auto self = weak.lock()) self->refresh();
        });
}

void ApplicationCommunicationManager::download() {
    auto weak = weakSelf();
    if (shouldCheckingForUpdates_) {
        // Recorded by hand before the request is made, so currentState_ shows the download as
        // requested without waiting for the completion.
        updateWithState(UpgradeStateDownloadRequested);
        upgradeManager()->startsDownloadingAfterCancelingWithCompletion([weak](UpgradeManager&, const auto& error) {
            auto self = weak.lock();
            if (!self) return;
            // Runs before the error test, so a failure reaches currentState_ too.
            self->refresh();
            if (error) return;
            // Cleared only on success; after an error the next download() cancels first again.
            self->shouldCheckingForUpdates_ = false;
            self->followProgress();
        });
        return;
    }
    // The plain route, with no cancelling first. Progress is again followed only if the request
    // succeeded, and the flag is not touched.
    upgradeManager()->startsDownloadingWithCompletion([weak](UpgradeManager&, const auto& error) {
        auto self = weak.lock();
        if (!self) return;
        self->refresh();
        if (!error) self->followProgress();
    });
}

// ---- sharing

std::string ApplicationCommunicationManager::downloadPageAddress() {
    if (auto main = platform::Bundle::mainBundle()) {
        // Kept in a named variable because `text` points into it; the string is copied out on
        // return. A value that is not a string, or an empty one, falls through to the loopback
        // address.
        const auto value = main->objectForInfoDictionaryKey("QuendleDownloadPage");
        if (const auto* text = value.stringIf(); text && !text->empty()) return *text;
    }
    return "http://127.0.0.1/download";
}

void ApplicationCommunicationManager::shareWithMessage(const ShareMessage& message) {
    bool toChirra;
    // Any other target leaves here, so toChirra is always set by the time it is read below.
    switch (message.parameters()) {
        case ShareTargetChirraTimeline:
        case ShareTargetChirraChat: toChirra = true; break;
        case ShareTargetLumoFriends:
        case ShareTargetLumoBrisa: toChirra = false; break;
        default: return;
    }
    // Tested before any picture work, so an absent messenger costs no decoding.
    if (toChirra ? !chirra::ZQApi::isZQAppInstalled() : !isLumoInstalled())
        return showAppNoInstalledWithThirdAppName(toChirra ? "Chirra" : "Lumo");
    // Takes the manager as a parameter instead of capturing it, so the same closure serves the
    // immediate call and the one made after the background work. A picture problem is logged and
    // does not stop the share.
    auto send = [toChirra](ApplicationCommunicationManager& self, const ShareMessage& m, const SharePictures& p) {
        if (!p.problem.empty()) QLogWarn("The share's picture is not used: %@", p.problem);
        toChirra ? self.shareToChirra(m, p) : self.shareToLumo(m, p);
    };
    if (message.imageData().empty()) return send(*this, message, {});
    // The box's picture is outside data: decoded (within a share picture's size) and encoded off
    // the main thread. The manager is held until the share has gone.
    platform::performInBackground([message, toChirra] { return sharePictures(message, toChirra); },
                                  [self = weakSelf().lock(), message, send](const SharePictures& pictures) {
                                      send(*self, message, pictures);
                                  });
}

ApplicationCommunicationManager::SharePictures ApplicationCommunicationManager::sharePictures(
    const ShareMessage& message, bool toChirra) {
    // Touches no member of the manager, which is what allows it to run on a worker. On failure the
    // picture fields stay empty and `problem` says why, with a general text if decoding gave no
    // reason.
    SharePictures out;
    const Image image = message.image(kSharePictureLimits, &out.problem);
    if (image.isNull()) {
        if (out.problem.empty()) out.problem = "not a picture";
        return out;
    }
    // `send` reports any non-empty problem as a picture not used, so text left over from a
    // successful decode must go.
    out.problem.clear();
    out.imageData = JPEGRepresentation(image, 1.0);
    if (toChirra) {
        out.thumbnail = scanedImageWithMaxBytes(image, kChirraThumbnailMaxBytes);
        // Widened to double before multiplying, so a large thumbnail cannot overflow int.
        const double pixels = double(out.thumbnail.pixelWidth()) * out.thumbnail.pixelHeight();
        // The byte limit alone does not bound the size, so pixels are checked after it. The factor
        // applies to each side, hence the square root: 2048x2048 is 4194304 pixels, four times the
        // limit, giving a factor of 0.5 and 1024x1024.
        if (pixels > double(kChirraThumbnailMaxPixels))
            out.thumbnail =
                cgScaledImageWithScaleFactor(out.thumbnail, std::sqrt(double(kChirraThumbnailMaxPixels) / pixels));
        return out;
    }
    // The picture at full quality, and a preview within the messenger's limit: a picture whose
    // JPEG form is over it is scaled once by the square root of the ratio (less 0.001) - the rule
    // of scanedImageWithMaxBytes, measured on the bytes already made rather than encoding twice.
    if (out.imageData->size() <= kLumoPreviewMaxBytes) {
        // Within the limit the preview is a copy of the full picture's bytes, with no second
        // encoding.
        out.previewData = out.imageData;
    } else {
        // The casts matter, as integer division would give 0 here. For 4000000 bytes the ratio is
        // 0.25, its root 0.5 and the factor 0.499, so a side of 2000 pixels becomes about 998.
        const float factor = std::sqrt(float(kLumoPreviewMaxBytes) / float(out.imageData->size())) - 0.001f;
        Image preview = cgScaledImageWithScaleFactor(image, factor);
        // The second scaler is tried only when the first yields no image.
        if (preview.isNull()) preview = uiScaledImageWithScaleFactor(image, factor);
        out.previewData = JPEGRepresentation(preview, 1.0);
    }
    return out;
}

void ApplicationCommunicationManager::shareToChirra(const ShareMessage& message, const SharePictures& pictures) {
    // A share without a picture sends no image data and no thumbnail; the SDK then refuses an
    // image message, and the refusal is logged.
    const chirra::Bytes& imageData = pictures.imageData;
    const auto& thumbnail = pictures.thumbnail;
    // shareWithMessage lets only the two Chirra targets through, so whatever is not the chat is
    // the timeline.
    const int32_t scene = message.parameters() == ShareTargetChirraChat ? kZQSceneChat : kZQSceneTimeline;
    bool sent;
    // The JSON record decides the kind of message: without one the picture itself is sent, with
    // one a link whose missing title or description is filled in from the brand or product name.
    if (!message.json()) {
        sent = ZQApiRequestHandler::sendImageData(imageData, Quendle::brandName(), std::nullopt, std::nullopt,
                                                  thumbnail, scene);
    } else {
        const auto& record = *message.json();
        sent = ZQApiRequestHandler::sendAppContentData(
            std::nullopt, std::string("make chirra sdk happy"), downloadPageAddress(),
            shareapp::title(record).value_or(Quendle::brandName()),
            shareapp::chirraDescription(record).value_or(Quendle::productName()), std::nullopt, std::nullopt,
            thumbnail, scene);
    }
    // A refusal is only logged; the user sees no alert.
    if (!sent) QLogWarn("Chirra refused the share (target %d)", message.parameters());
}

void ApplicationCommunicationManager::shareToLumo(const ShareMessage& message, const SharePictures& pictures) {
    // A share without a picture has neither picture nor preview; the SDK then refuses an image
    // object (logged below).
    lumo::Bytes imageData = pictures.imageData, previewData = pictures.previewData;
    // The two byte buffers above are copies because `pictures` is const, while the SDK objects
    // below take theirs by move.
    int32_t result;
    if (const auto& json = message.json()) {
        const auto& record = *json;
        // A link carries just the preview; the full picture is used only in the branch without a
        // record. Missing address and title get defaults, but a missing description is passed on
        // as it is.
        auto news = lumo::LumoApiNewsObject::objectWithURL(shareapp::urlString(record).value_or(downloadPageAddress()),
                                                           shareapp::title(record).value_or(Quendle::brandName()),
                                                           shareapp::description(record), std::move(previewData));
        auto request = lumo::SendMessageToLumoReq::reqWithContent(news);
        // The target is chosen differently in the two branches: a link to Brisa goes through its
        // own sending call, while a picture uses sendReq for both and marks Brisa on the object.
        result = message.parameters() == ShareTargetLumoFriends ? lumo::LumoApiInterface::sendReq(request)
                                                                : lumo::LumoApiInterface::SendReqToBrisa(request);
    } else {
        auto picture = lumo::LumoApiImageObject::objectWithData(std::move(imageData), std::move(previewData),
                                                                std::nullopt, std::nullopt);
        // Must precede sendReq below, since this flag alone tells a Brisa picture from one for
        // friends.
        if (message.parameters() == ShareTargetLumoBrisa) picture->setCflag(1);
        result = lumo::LumoApiInterface::sendReq(lumo::SendMessageToLumoReq::reqWithContent(picture));
    }
    // Logged for both targets, Brisa included, whatever the wording says; the result has no other
    // use.
    QLogInfo("Lumo share to friends result:%d", result);
}

}  // namespace quendle
