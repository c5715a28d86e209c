// Registration with the messenger: the application's record on the shared pasteboard
// "chirra_register" (icon, identifier, name, launch times, id, description), where the messenger
// looks for it, and the start of the SDK's usage analytics with a report of every move to the
// background. Also the two archivable records of the messenger's format.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/storage/KeyedArchive.h"
#include "sdk/chirra/Api/ZQApiObject.h"

namespace platform {
class NotificationObserver;
class Pasteboard;
}

namespace chirra {

class ZMApiRegister {
public:
    static std::shared_ptr<ZMApiRegister> shareInstance();

    static bool registerApp(const Text& appId, const Text& description);
    static bool registerApp(const Text& appId) { return registerApp(appId, std::nullopt); }
    static std::string getRegisterPasteboardName() { return "chirra_register"; }
    static std::optional<platform::Value::Dictionary> getRegisterDictionary(
        const std::shared_ptr<platform::Pasteboard>& pasteboard);
    static std::optional<std::string> getIconString();
    static platform::Value::Dictionary buildAppDictionary(const std::string& appId,
                                                          const platform::Value::Dictionary* oldAppDictionary);

    // Starts the analytics bridge and observes the moves to the background - once per process,
    // however often the application registers.
    void startZTA(const Text& appId);
    void DidEnterBackground();

    // Stops observing (test fixture).
    static void resetForTesting();

private:
    std::mutex mutex_;
    std::shared_ptr<platform::NotificationObserver> observer_;
};

class ZTAZQ {
public:
    static std::shared_ptr<ZTAZQ> getInstance();
    static Text ConvertZQappkey(const Text& appId);
    static void startWithAppkey(const Text& appId);
    static void onBackground();

    Text appkey() const;

private:
    mutable std::mutex mutex_;
    Text appkey_;
};

struct AppSettingItem : platform::Coding {
    static constexpr const char* kClassName = "AppSettingItem";
    Text appID, openID;
    uint32_t flag = 0;
    bool appAddedByUser = false;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<AppSettingItem> initWithCoder(platform::KeyedUnarchiver& coder);
};

struct AppRegisterInfo : platform::Coding {
    static constexpr const char* kClassName = "AppRegisterInfo";
    bool appAddedByUser = false;
    Text appID, appIdentifier, appName, appName4ZhTw, appName4EnUs;
    Text appDescription, appDescription4EnUs, appDescription4ZhTw, appInstallUrl;
    bool needUpdateInfo = false, needUpdateIcon = false, needUpdateWatermark = false;
    uint64_t appInfoVer = 0;
    Text appIconUrl, appWatermarkUrl;
    uint32_t lastUpdateInfoTime = 0, lastUpdateWatermarkTime = 0, lastUpdateIconTime = 0;
    Text appTypeList, appDevInfo;
    uint32_t appInfoFlag = 0, appUpdateVersion = 0;
    bool appCanShowNew = false, isNewApp = false;
    Text appDownloadUrl, appDownloadUrlMD5;
    uint32_t nextUpdateInfoTime = 0;
    uint32_t rankWeight = 0;  // not archived

    std::string description() const;
    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<AppRegisterInfo> initWithCoder(platform::KeyedUnarchiver& coder);
};

}  // namespace chirra
