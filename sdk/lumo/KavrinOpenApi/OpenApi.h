// OpenApi: the session half's process-wide registry (registered scheme, session, delegate slots,
// authorize state), the probes of the installed messenger-family applications, the log-in request
// to the messenger and commands to the space application through URL schemes and pasteboards,
// and the reading of their replies. VQOError keeps the last error of each side.
//
// Replies come from other applications: a named sender outside the messenger family is refused;
// a reply record on a named pasteboard (it holds the token) is cleared after reading and the
// request's own pasteboard removed; records are bounded in size before decoding and decoded as
// plain values only. Main thread only. No log line holds a pasteboard record or a URL's query.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "sdk/lumo/KavrinOpenApi/APIBase.h"
#include "sdk/lumo/LumoApi/KavrinApiInterface.h"

namespace platform::ui {
class ViewController;
}

namespace lumo {

class KavrinOAuth;

class KavrinLoginDelegate {
public:
    virtual ~KavrinLoginDelegate() = default;
    virtual void kavrinDidLogin() {}
    virtual void kavrinDidNotLogin(bool /*cancelled*/) {}
    virtual void kavrinDidNotNetWork() {}
    // True for a delegate that overrides kavrinDidNotNetWork: a lost network during a web log-in
    // is then told to it with the "网络错误" alert; otherwise neither.
    virtual bool handlesNoNetwork() const { return false; }
    // The permissions to ask for instead of `permissions`; nothing keeps them.
    virtual std::optional<std::vector<std::string>> getAuthorizedPermissions(
        const std::vector<std::string>& /*permissions*/, const Value::Dictionary& /*extra*/) {
        return std::nullopt;
    }
    // False when the delegate keeps no report action.
    virtual bool setReportAction(const std::optional<std::string>&) { return false; }
};

// Optional callbacks answer false when the delegate does not implement them.
class KavrinSessionDelegate : public KavrinLoginDelegate, public KavrinApiInterfaceDelegate {
public:
    using Reply = std::shared_ptr<APIResponse>;
    virtual bool kavrinDidLogout() { return false; }
    virtual bool getUserInfoResponse(const Reply&) { return false; }
    virtual bool getListAlbumResponse(const Reply&) { return false; }
    virtual bool getListPhotoResponse(const Reply&) { return false; }
    virtual bool checkPageFansResponse(const Reply&) { return false; }
    virtual bool addShareResponse(const Reply&) { return false; }
    virtual bool addAlbumResponse(const Reply&) { return false; }
    virtual bool uploadPicResponse(const Reply&) { return false; }
    virtual bool addOneBlogResponse(const Reply&) { return false; }
    virtual bool addTopicResponse(const Reply&) { return false; }
    virtual bool setUserHeadpicResponse(const Reply&) { return false; }
    virtual bool getVipInfoResponse(const Reply&) { return false; }
    virtual bool getVipRichInfoResponse(const Reply&) { return false; }
    virtual bool matchNickTipsResponse(const Reply&) { return false; }
    virtual bool getIntimateFriendsResponse(const Reply&) { return false; }
    virtual bool sendStoryResponse(const Reply&) { return false; }
    virtual bool appInvitationResponse(const Reply&) { return false; }
    virtual bool responseDidReceived(const Reply&, const std::string& /*message*/) { return false; }
    // A delegate that overrides responseDidReceived also answers true here: the SDK's pages give
    // their replies (the story's too) only to a delegate that takes general replies.
    virtual bool handlesResponses() const { return false; }
    // The head-picture editor is done: a controller the delegate presented itself is to go now
    // (null when the editor showed in the SDK's window).
    virtual bool doCloseViewController(KavrinOAuth&, const std::shared_ptr<platform::ui::ViewController>&) {
        return false;
    }

    // Updates of an existing log-in (incremental or repeated authorisation). A delegate that
    // overrides kavrinDidUpdate also answers true from handlesUpdates: the session lets replies
    // that lack a permission through, without asking, to a delegate that cannot be told of an update.
    virtual bool handlesUpdates() const { return false; }
    virtual bool kavrinDidUpdate(KavrinOAuth&) { return false; }
    // reason: 1 failed, 2 cancelled by the user, 3 no network.
    virtual bool kavrinFailedUpdate(int32_t /*reason*/) { return false; }
    // Nothing when not implemented; else true lets the reply through.
    virtual std::optional<bool> kavrinNeedPerformIncrAuth(KavrinOAuth&, const std::vector<std::string>&) {
        return std::nullopt;
    }
    virtual std::optional<bool> kavrinNeedPerformReAuth(KavrinOAuth&) { return std::nullopt; }
    // Upload progress of a call, with the call's user data.
    virtual bool didSendBodyData(KavrinOAuth&, int64_t /*written*/, int64_t /*total*/, int64_t /*expected*/,
                                 const Value& /*userData*/) {
        return false;
    }

    // The operation named "<command with a lower-case first letter>Response:", when there is one.
    using Operation = bool (KavrinSessionDelegate::*)(const Reply&);
    static std::optional<Operation> operationNamed(const std::string& selector);
};

class VQOError {
public:
    static void setLastOAuthError(int32_t code, const std::string& msg);
    static std::optional<std::string> getLastOAuthError();
    static void setLastLumoApiError(int32_t code, const std::string& msg);
    static std::optional<std::string> getLastLumoApiError();
    static void resetForTesting();
};

class OpenApi {
public:
    static constexpr const char* kNamedPasteboardType = "bzappDataType";
    static constexpr const char* kReplyHost = "bzapp";
    static constexpr size_t kMaxRecordBytes = 4u << 20;

    // Registry.
    static bool registerApp(const std::string& appId);
    static bool registerApp(const std::string& appId, const std::shared_ptr<KavrinSessionDelegate>& delegate,
                            const std::shared_ptr<KavrinOAuth>& session);
    static void unRegisterApp(const std::string& appId, const KavrinSessionDelegate* delegate,
                              const KavrinOAuth* session);
    static void unRegisterAppSessionDelegate(const KavrinSessionDelegate* delegate);
    static void clearParam();
    static void setKavrinAuthorizeState(int32_t state);
    static int32_t kavrinAuhorizeState();
    static bool canParseURL(const std::string& url);
    static const std::string& registeredScheme();
    static std::string lastPasteboardName();
    static std::shared_ptr<KavrinOAuth> registeredSession();
    static std::shared_ptr<KavrinSessionDelegate> sessionDelegate();
    static std::shared_ptr<KavrinLoginDelegate> loginDelegate();
    // Forgets the registry (test fixture).
    static void resetForTesting();

    // Probes.
    static int32_t lumoVersion();
    static int32_t brisaVersion();
    static bool isBrisaInstalled();
    static std::string getBrisaInstallUrl() { return {}; }
    static std::string getSupportingMaxApiVersion() { return "10.0"; }
    static std::string getApiVersion() { return "1.1"; }

    // Requests.
    static bool authorizeWithPermission(const std::vector<std::string>& permissions,
                                        const std::shared_ptr<KavrinLoginDelegate>& delegate, int32_t firstCall);
    static bool openLumoWithCommand(int32_t command, const Value::Dictionary& data);
    static bool openBrisaWithCommandStr(const std::string& command, const Value::Dictionary& data);
    static bool openBrisaWithCommand(uint32_t command, const Value::Dictionary& data);
    static bool sendCommandToBrisa(const std::string& command, const Value::Dictionary& params);
    static bool shareWithBrisaWithData(const Value::Dictionary& data) { return openBrisaWithCommand(1, data); }
    static bool openBrisa();

    // URL entry; `sourceApplication` is the opener's bundle id when the platform names it.
    static bool handleOpenURL(const std::string& url, const std::string& sourceApplication = {});
    static bool canHandleOpenURL(const std::string& url);

    // Transport.
    static std::optional<std::string> saveDictionaryToPasteBoard(const Value::Dictionary& dict);
    static std::string saveDictionaryByGeneralPastboard(const Value::Dictionary& dict);
    static std::string getGeneralPastboardNameKey();
    static std::optional<Value::Dictionary> getDictionaryFromPasteBoard(const std::string& name);
    static std::optional<Value::Dictionary> getDictionaryFromGeneralPasteBoard(const std::string& type);
    // A record's bytes to a dictionary of plain values; nothing when too large or not one.
    static std::optional<Value::Dictionary> dictionaryFromArchive(const Data& bytes);
    static bool isSupportGeneralPastboard();
    static bool isBrisaSupportGeneralPastboard();
    static std::map<std::string, std::string> dictionaryByParseUrlFromSeparator(const std::string& text,
                                                                                const std::string& separator);
    static bool processMessage(const std::string& url);
    // An APIResponse carried in a reply record; nothing when absent or unreadable.
    static std::shared_ptr<APIResponse> responseFromRecord(const Value::Dictionary& record);
};

}  // namespace lumo
