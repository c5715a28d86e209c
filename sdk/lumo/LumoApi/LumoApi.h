// LumoApi: the core of the share half. It keeps the identifiers the log-in side registers,
// registers this application as the messenger's plug-in, probes what the installed messenger
// offers, and decides for each message whether it goes to the messenger by URL, to an error page
// the SDK's web share page, a browser or nowhere, with which result code (LumoApiSendResultCode). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/lumo/LumoApi/LumoApiMessage.h"

namespace lumo {

class LumoApiInterfaceDelegate;
class LumoApiAdItem;
class VQWebViewKit;

enum LumoApiSendResultCode : int32_t {
    LumoApiSendResultCodeSuccess = 0,
    LumoApiSendResultCodeFailed = -1,
    LumoApiSendResultCodeUninstall = 1,
    LumoApiSendResultCodeUnsupported = 2,
    LumoApiSendResultCodeMessageTypeInvalid = 3,
    LumoApiSendResultCodeMessageContentNull = 4,
    LumoApiSendResultCodeMessageContentInvalid = 5,
    LumoApiSendResultCodeAppNotRegisted = 6,
    LumoApiSendResultCodeSendLater = 7,
    LumoApiSendResultCodeDataLineUnsupported = 8,
    LumoApiSendResultCodeBrisaTextUnsupported = 10000,
    LumoApiSendResultCodeBrisaImageUnsupported = 10001,
};

class LumoApi {
public:
    static void registerLumoConnectAppId(const std::optional<std::string>& id);
    static void registerLumoConnectOpenId(const std::optional<std::string>& id);
    static void registerLumoUin(const std::optional<std::string>& uin);
    static void registerAccessToken(const std::optional<std::string>& token);
    // Builds this application's plug-in record, registers it (replace or append) and keeps the
    // scheme and display name in the datastore.
    static void registerPluginWithId(const std::string& pluginId);
    // Installs the registrations above as the session's hand-overs (the launch calls this before
    // it makes the session, so the plug-in is registered at launch).
    static void installHandover();

    static int32_t sendMessage(const std::shared_ptr<LumoApiMessage>& message);
    static bool checkLumoApiURLMessage(const std::shared_ptr<LumoApiMessage>& message);
    // Opens the share (or favourites) error page in the SDK's web window.
    static void showErrorWithWebView(const std::shared_ptr<LumoApiMessage>& message);
    // The web window of the last error page.
    static std::shared_ptr<VQWebViewKit> errorPageKitForTesting();
    static void cgiShareReportWithMessage(const std::shared_ptr<LumoApiMessage>& message, int32_t actType,
                                          int32_t reportType, int32_t callSource);
    static std::shared_ptr<LumoApiMessage> handleOpenURL(const std::string& url);
    static void getLumoUinOnlineStatues(const std::vector<std::string>& uins,
                                        const std::shared_ptr<LumoApiInterfaceDelegate>& delegate);
    static std::string getLumoInstallURL();
    // The advertisement entries the messenger left on its ad-items pasteboard; nullopt when none.
    static std::optional<std::vector<std::shared_ptr<LumoApiAdItem>>> getAdItemArray();
    static bool openLumoApp();
    static bool joinGroup(const std::optional<std::string>& group, const std::string& key);

    static bool isLumoInstalled();
    static bool isLumoSupportApi();
    static bool isLumoSupportBrisaShare();
    static bool isLumoSupportApiForWallet();
    static bool isLumoSupportAddFriend();
    static bool isLumoSupportApiForWPA();
    static bool isLumoSupportApiForGameConsortiumBindingGroup();
    static bool isLumoSupportApiForDataLine();
    static bool isLumoSupportLumoGroupTribeShare();

private:
    static int32_t sendMessageUnchecked(const std::shared_ptr<LumoApiMessage>& message);
};

}  // namespace lumo
