/*
 * Exchanges records with two peer applications through URLs and the pasteboard. An outgoing call
 * archives a dictionary onto a pasteboard, remembers where, and opens a peer URL that names the
 * place and the kind of board. The peer's answer comes back as a URL on the registered scheme; its
 * record is taken off the pasteboard and ends up in the session and the login delegate, or as a
 * decoded response at the session delegate. Both directions share one registry, so an application
 * id must be registered before anything is sent or an answer is recognised.
 */
#include "sdk/lumo/KavrinOpenApi/OpenApi.h"

#include <climits>
#include <cstdlib>

#include "platform/core/Clock.h"
#include "platform/net/Url.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/KeyedArchive.h"
#include "platform/storage/Pasteboard.h"
#include "platform/text/UrlEscaping.h"
#include "platform/ui/Application.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {

// What requests and replies share between calls. The session and both delegates are weak:
// registering them does not keep them alive, and each reader must expect null once the owner has
// let go.
struct Registry {
    std::string scheme;
    int32_t state = 0;
    std::string lastPasteboard;
    std::weak_ptr<KavrinOAuth> session;
    std::weak_ptr<KavrinSessionDelegate> sessionDelegate;
    std::weak_ptr<KavrinLoginDelegate> loginDelegate;
};
Registry& registry() {
    // Allocated once and never destroyed, so code that runs during static destruction can still
    // reach it. `resetForTesting` assigns into the same object, which keeps references to it
    // valid.
    static auto* r = new Registry();
    return *r;
}

struct LastError {
    // Tells "no error recorded" from a recorded error whose message is empty.
    bool set = false;
    int64_t code = 0;
    std::string msg;
};
LastError gOAuthError, gLumoApiError;

bool canOpen(const std::string& url) { return platform::ui::Application::shared()->canOpenURL(url); }

// The integer reading of a text, as the platform's intValue: leading blanks, a sign, digits.
int32_t intValue(const std::string& text) {
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    // Clamped rather than cut off, so "3000000000" gives 2147483647. `processMessage` relies on
    // such a text no longer printing back as itself.
    return static_cast<int32_t>(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
}

// Reads a number sent either as text or as a number: "7200" and 7200 both give 7200. Text without
// leading digits gives 0, which the log-in reply treats as "does not expire".
int64_t integerOf(const Value& v) {
    if (const auto* s = v.stringIf()) return std::strtoll(s->c_str(), nullptr, 10);
    return v.asInt64().value_or(0);
}

// The key leaves the record even when its value is not a string, so what remains can be handed on
// without it. The caller cannot tell an absent key from one of another type: both give no value.
std::optional<std::string> takeString(Value::Dictionary& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    std::optional<std::string> out;
    if (const auto* s = it->second.stringIf()) out = *s;
    record.erase(it);
    return out;
}

std::string bundleIdentifier() {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->bundleIdentifier() : std::string();
}

}  // namespace

// ---------------------------------------------------------------- delegates and errors

std::optional<KavrinSessionDelegate::Operation> KavrinSessionDelegate::operationNamed(const std::string& selector) {
    static const std::map<std::string, Operation> table = {
        {"getUserInfoResponse:", &KavrinSessionDelegate::getUserInfoResponse},
        {"getListAlbumResponse:", &KavrinSessionDelegate::getListAlbumResponse},
        {"getListPhotoResponse:", &KavrinSessionDelegate::getListPhotoResponse},
        {"checkPageFansResponse:", &KavrinSessionDelegate::checkPageFansResponse},
        {"addShareResponse:", &KavrinSessionDelegate::addShareResponse},
        {"addAlbumResponse:", &KavrinSessionDelegate::addAlbumResponse},
        {"uploadPicResponse:", &KavrinSessionDelegate::uploadPicResponse},
        {"addOneBlogResponse:", &KavrinSessionDelegate::addOneBlogResponse},
        {"addTopicResponse:", &KavrinSessionDelegate::addTopicResponse},
        {"setUserHeadpicResponse:", &KavrinSessionDelegate::setUserHeadpicResponse},
        {"getVipInfoResponse:", &KavrinSessionDelegate::getVipInfoResponse},
        {"getVipRichInfoResponse:", &KavrinSessionDelegate::getVipRichInfoResponse},
        {"matchNickTipsResponse:", &KavrinSessionDelegate::matchNickTipsResponse},
        {"getIntimateFriendsResponse:", &KavrinSessionDelegate::getIntimateFriendsResponse},
        {"sendStoryResponse:", &KavrinSessionDelegate::sendStoryResponse},
        {"appInvitationResponse:", &KavrinSessionDelegate::appInvitationResponse},
    };
    // The match is exact, including the trailing colon, so callers must build the whole selector
    // first, as `processMessage` does.
    auto it = table.find(selector);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Keeps the latest error only; an earlier one is overwritten, and success does not clear it.
void VQOError::setLastOAuthError(int32_t code, const std::string& msg) { gOAuthError = {true, code, msg}; }
std::optional<std::string> VQOError::getLastOAuthError() {
    return gOAuthError.set ? std::optional<std::string>(gOAuthError.msg) : std::nullopt;
}
void VQOError::setLastLumoApiError(int32_t code, const std::string& msg) { gLumoApiError = {true, code, msg}; }
std::optional<std::string> VQOError::getLastLumoApiError() {
    return gLumoApiError.set ? std::optional<std::string>(gLumoApiError.msg) : std::nullopt;
}
void VQOError::resetForTesting() { gOAuthError = gLumoApiError = {}; }

// ---------------------------------------------------------------- registry

bool OpenApi::registerApp(const std::string& appId) {
    // App id "1234" gives the scheme "kavrin1234". It goes into outgoing URLs as the return
    // address and decides which incoming URLs count as answers.
    registry().scheme = "kavrin" + appId;
    return true;
}

bool OpenApi::registerApp(const std::string& appId, const std::shared_ptr<KavrinSessionDelegate>& delegate,
                          const std::shared_ptr<KavrinOAuth>& session) {
    registry().sessionDelegate = delegate;
    // The same object starts out in both roles; `authorizeWithPermission` may later put another
    // one in the log-in role without touching the session role.
    registry().loginDelegate = delegate;
    registry().session = session;
    return registerApp(appId);
}

// Each entry is cleared only if it still holds the object passed in, so an owner that leaves late
// cannot remove its successor's registration. The scheme stays registered.
void OpenApi::unRegisterApp(const std::string&, const KavrinSessionDelegate* delegate, const KavrinOAuth* session) {
    auto& r = registry();
    if (delegate && r.sessionDelegate.lock().get() == delegate) r.sessionDelegate.reset();
    // The stored pointer is of the base type, so the argument is converted to that type before the
    // addresses are compared.
    if (delegate && r.loginDelegate.lock().get() == static_cast<const KavrinLoginDelegate*>(delegate))
        r.loginDelegate.reset();
    if (session && r.session.lock().get() == session) r.session.reset();
}

void OpenApi::unRegisterAppSessionDelegate(const KavrinSessionDelegate* delegate) {
    if (delegate && registry().sessionDelegate.lock().get() == delegate) registry().sessionDelegate.reset();
}

// Drops the objects but keeps the scheme, the authorisation state and the last pasteboard name, so
// answers are still recognised by their scheme.
void OpenApi::clearParam() {
    registry().session.reset();
    registry().sessionDelegate.reset();
    registry().loginDelegate.reset();
}

void OpenApi::setKavrinAuthorizeState(int32_t state) { registry().state = state; }
int32_t OpenApi::kavrinAuhorizeState() { return registry().state; }
bool OpenApi::canParseURL(const std::string& url) { return canOpen(url); }
const std::string& OpenApi::registeredScheme() { return registry().scheme; }
std::string OpenApi::lastPasteboardName() { return registry().lastPasteboard; }
std::shared_ptr<KavrinOAuth> OpenApi::registeredSession() { return registry().session.lock(); }
std::shared_ptr<KavrinSessionDelegate> OpenApi::sessionDelegate() { return registry().sessionDelegate.lock(); }
std::shared_ptr<KavrinLoginDelegate> OpenApi::loginDelegate() { return registry().loginDelegate.lock(); }
void OpenApi::resetForTesting() { registry() = Registry{}; }

// ---------------------------------------------------------------- probes

int32_t OpenApi::lumoVersion() {
    // Ordered from newest to oldest, because the first URL that can be opened decides. A device
    // that opens both the version 4 and the version 1 URL reports 4; one that opens none reports
    // 0. A new entry belongs at the top.
    static const std::pair<int32_t, const char*> probes[] = {{6, "keloginmlumo2://bzapp"},
                                                             {5, "mlumoopensdkapiV3://bzapp"},
                                                             {4, "mlumowpa://bzapp"},
                                                             {3, "mlumoopensdkapiV2://bzapp"},
                                                             {2, "mlumoOpensdkSSoLogin://lumoapp"},
                                                             {1, "mlumo://lumoapp"}};
    for (const auto& [version, url] : probes)
        if (canOpen(url)) return version;
    return 0;
}

int32_t OpenApi::brisaVersion() {
    // Newest first for the same reason as in `lumoVersion`; the numbers are a separate scale and
    // cannot be compared with the messenger's.
    static const std::pair<int32_t, const char*> probes[] = {{5, "mbrisaopensdkapiV2://bzapp"},
                                                             {4, "mbrisaopensdkapi19://bzapp"},
                                                             {3, "mbrisaopensdkapi://bzapp"},
                                                             {2, "mbrisaopensdk://bzapp"},
                                                             {1, "mbrisa://bzapp"}};
    for (const auto& [version, url] : probes)
        if (canOpen(url)) return version;
    return 0;
}

bool OpenApi::isBrisaInstalled() { return canOpen("mbrisaopensdk://bzapp") || canOpen("mbrisaopensdkapi://bzapp"); }
bool OpenApi::isSupportGeneralPastboard() { return canOpen("mlumoopensdkapiV2://"); }
bool OpenApi::isBrisaSupportGeneralPastboard() { return canOpen("mbrisaopensdkapiV2://"); }

// ---------------------------------------------------------------- requests

bool OpenApi::authorizeWithPermission(const std::vector<std::string>& permissions,
                                      const std::shared_ptr<KavrinLoginDelegate>& delegate, int32_t firstCall) {
    if (lumoVersion() <= 1) {
        VQOError::setLastOAuthError(0, "lumoversion < kLumoVersion4_0");
        return false;
    }
    // From system version 7.0 on, the log-in goes ahead only if the peer can read the general
    // pasteboard; below that, `openLumoWithCommand` may fall back to a named board.
    if (VqApiTool::systemVersion() >= 7.0 && !isSupportGeneralPastboard()) {
        VQOError::setLastOAuthError(0, "lumoversion not suport opensdkapiV2");
        return false;
    }
    std::string scope;
    // The comma goes in only once there is text before it: "a" and "b" give "a,b", and an empty
    // list gives an empty scope.
    for (const auto& p : permissions) scope += (scope.empty() ? "" : ",") + p;
    const std::string appName = VqApiTool::getAppDisplayName();
    const std::string bundleId = bundleIdentifier();
    // Holding the locked pointer keeps the session alive until the record has been built from it.
    auto session = registeredSession();
    if (!session) {
        VQOError::setLastOAuthError(0, "SDK KavrinOAuth实例需要重新初始化");
        VQOError::setLastOAuthError(0, "authorizeWithPermission failed");
        return false;
    }
    if (!session->appId() || session->appId()->empty() || appName.empty() || bundleId.empty()) {
        VQOError::setLastOAuthError(0, "SDK错误 拉起Lumo登录错误, 请检查appid和appname");
        VQOError::setLastOAuthError(0, "authorizeWithPermission failed");
        return false;
    }
    Value::Dictionary record{{"scope", scope},          {"app_id", *session->appId()},
                             {"client_id", *session->appId()}, {"app_name", appName},
                             {"response_type", "token"}, {"bundleid", bundleId}};
    // Runs after the fixed entries, so an entry of the same name from `SDKInfo` wins.
    for (auto& [key, value] : VqApiTool::SDKInfo()) record[key] = value;
    if (firstCall == 1 && openLumoWithCommand(0, record)) {
        // Replaced only after the peer was opened, so a failed attempt leaves the earlier log-in
        // delegate in place. The answer arrives later through `processMessage`, which reads the
        // delegate from here.
        registry().loginDelegate = delegate;
        return true;
    }
    VQOError::setLastOAuthError(0, "openLumoWithCommand failed");
    return false;
}

namespace {
// Puts the record where the peer reads it; the pasteboard name and the URL flag.
std::optional<std::pair<std::string, bool>> placeRecord(const Value::Dictionary& record, bool general) {
    // The general board always yields a name, a type on that board; a named board can fail to be
    // created, and then there is nothing to send. The flag travels in the URL so that the peer
    // knows which kind of name it was given.
    if (general) return std::make_pair(OpenApi::saveDictionaryByGeneralPastboard(record), true);
    auto name = OpenApi::saveDictionaryToPasteBoard(record);
    if (!name) return std::nullopt;
    return std::make_pair(*name, false);
}
}  // namespace

bool OpenApi::openLumoWithCommand(int32_t command, const Value::Dictionary& data) {
    // This check and the scheme check come before the record is placed, so a call refused by them
    // leaves nothing on a pasteboard. 0 is the one command accepted.
    if (lumoVersion() < 2 || command != 0) return false;
    const std::string scheme = registeredScheme();
    if (!VqApiTool::isRegistSchemeInfoPlistFile(scheme)) return false;
    auto placed = placeRecord(data, isSupportGeneralPastboard());
    if (!placed) return false;
    const std::string url = platform::text::percentEscape("mlumoOpensdkSSoLogin://SSoLogin/" + scheme + "/" +
                                                          placed->first + "?generalpastboard=" +
                                                          (placed->second ? "1" : "0"));
    return canOpen(url) && platform::ui::Application::shared()->openURL(url);
}

// Follows the same steps as `openLumoWithCommand`, with its own version floor and pasteboard
// probe. The command may be any text here and travels as the last part of the path, after the
// record's name.
bool OpenApi::openBrisaWithCommandStr(const std::string& command, const Value::Dictionary& data) {
    if (brisaVersion() < 3) return false;
    const std::string scheme = registeredScheme();
    if (!VqApiTool::isRegistSchemeInfoPlistFile(scheme)) return false;
    auto placed = placeRecord(data, isBrisaSupportGeneralPastboard());
    if (!placed) return false;
    const std::string url = platform::text::percentEscape("mbrisaopensdkapi://bzapp/" + scheme + "/" + placed->first +
                                                          "/" + command + "?generalpastboard=" +
                                                          (placed->second ? "1" : "0"));
    return canOpen(url) && platform::ui::Application::shared()->openURL(url);
}

bool OpenApi::openBrisaWithCommand(uint32_t command, const Value::Dictionary& data) {
    return openBrisaWithCommandStr(std::to_string(command), data);
}

bool OpenApi::sendCommandToBrisa(const std::string& command, const Value::Dictionary& params) {
    return openBrisaWithCommandStr(command, params);
}

// Only brings the other application to the front: no record is placed, so neither a pasteboard nor
// the minimum version of the command calls matters.
bool OpenApi::openBrisa() {
    if (!isBrisaInstalled()) return false;
    const std::string url = "mbrisaopensdk://bzapp/" + registeredScheme() + "/";
    return canOpen(url) && platform::ui::Application::shared()->openURL(url);
}

// ---------------------------------------------------------------- transport

std::string OpenApi::getGeneralPastboardNameKey() { return "com.kavrin." + registeredScheme(); }

std::string OpenApi::saveDictionaryByGeneralPastboard(const Value::Dictionary& dict) {
    // This is a type on the shared general board, not a board of its own; building it from the
    // scheme keeps applications with different ids apart.
    const std::string type = getGeneralPastboardNameKey();
    if (auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(Value(dict)))
        platform::Pasteboard::generalPasteboard()->setData(std::move(*bytes), type);
    registry().lastPasteboard = type;
    return type;
}

std::optional<std::string> OpenApi::saveDictionaryToPasteBoard(const Value::Dictionary& dict) {
    auto board = platform::Pasteboard::pasteboardWithUniqueName();
    if (!board) return std::nullopt;
    if (auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(Value(dict)))
        board->setData(std::move(*bytes), kNamedPasteboardType);
    // Each call gets a fresh, uniquely named board, so the name has to be remembered:
    // `processMessage` looks for the answer under it.
    registry().lastPasteboard = board->name();
    return board->name();
}

std::optional<Value::Dictionary> OpenApi::dictionaryFromArchive(const Data& bytes) {
    // The size is checked before any decoding, so an oversized record costs no unarchiving work.
    // Empty data gives no record either.
    if (bytes.empty() || bytes.size() > kMaxRecordBytes) return std::nullopt;
    // The content comes from another process, so only property-list types and null may be decoded,
    // and the root must then turn out to be a dictionary.
    auto value = platform::KeyedUnarchiver::unarchivedObjectOfClasses(
        bytes, platform::ArchiveClasses::PropertyList | platform::ArchiveClasses::Null);
    if (!value || !value->isDictionary()) return std::nullopt;
    return *value->dictionaryIf();
}

std::optional<Value::Dictionary> OpenApi::getDictionaryFromPasteBoard(const std::string& name) {
    auto board = platform::Pasteboard::pasteboardWithName(name, false);
    if (!board) return std::nullopt;
    // The data is read before the board is removed and tested only afterwards, so the board goes
    // away even when it held nothing of the expected type.
    auto bytes = board->dataForPasteboardType(kNamedPasteboardType);
    // The record carries the token: it does not stay behind for others to read.
    platform::Pasteboard::removePasteboardWithName(name);
    if (!bytes) return std::nullopt;
    return dictionaryFromArchive(*bytes);
}

std::optional<Value::Dictionary> OpenApi::getDictionaryFromGeneralPasteBoard(const std::string& type) {
    auto general = platform::Pasteboard::generalPasteboard();
    auto bytes = general->dataForPasteboardType(type);
    // Removal is limited to this one type, because the general board also holds what the user and
    // other applications have copied.
    removePasteboardType(*general, type);
    if (!bytes) return std::nullopt;
    return dictionaryFromArchive(*bytes);
}

std::map<std::string, std::string> OpenApi::dictionaryByParseUrlFromSeparator(const std::string& text,
                                                                              const std::string& separator) {
    return lumo::dictionaryByParseUrlFromSeparator(text, separator);
}

// A response is an archive inside the record, so it is decoded in a second step and has its own
// size check. Null stands for an absent entry, one that is not data, one that is too large and one
// that does not decode.
std::shared_ptr<APIResponse> OpenApi::responseFromRecord(const Value::Dictionary& record) {
    auto it = record.find("response_data");
    if (it == record.end() || !it->second.isData()) return nullptr;
    const Data& bytes = *it->second.dataIf();
    if (bytes.size() > kMaxRecordBytes) return nullptr;
    return platform::KeyedUnarchiver::unarchivedObjectOfClass<APIResponse>(bytes);
}

// ---------------------------------------------------------------- URL entry

bool OpenApi::canHandleOpenURL(const std::string& text) {
    auto url = platform::Url::parse(text);
    // The empty-scheme test keeps a URL from matching before an app has been registered. A URL
    // that fails here may still be one the session recognises.
    if (url && !registeredScheme().empty() && url->scheme() == registeredScheme() && url->host() == kReplyHost)
        return true;
    if (auto session = registeredSession()) return session->oldCanhandleOpenURL(text);
    return false;
}

bool OpenApi::handleOpenURL(const std::string& url, const std::string& sourceApplication) {
    // Replies and requests speak for the messenger family; a sender the platform names must be one.
    if (!LumoSettings::current().senderAllowed(sourceApplication)) return false;
    auto delegate = sessionDelegate();
    // The order decides who gets the URL: the API interface first, then replies on the registered
    // scheme and host, then the session. The first that qualifies takes it, and its answer is
    // returned without trying the next.
    if (KavrinApiInterface::canOpenURL(url, delegate)) return KavrinApiInterface::handleOpenURL(url, delegate);
    auto parsed = platform::Url::parse(url);
    if (parsed && !registeredScheme().empty() && parsed->scheme() == registeredScheme() &&
        parsed->host() == kReplyHost)
        return processMessage(url);
    if (auto session = registeredSession()) return session->handleOpenURL(url);
    return false;
}

bool OpenApi::processMessage(const std::string& text) {
    auto url = platform::Url::parse(text);
    if (!url || registeredScheme().empty() || url->scheme() != registeredScheme()) return false;
    std::vector<std::string> segments;
    for (const auto& c : url->pathComponents())
        if (c != "/") segments.push_back(c);
    auto session = registeredSession();
    // With the "/" entries dropped, a path "/x/0" leaves "x" and "0", and the second is the
    // command. Any other shape is left to the session's own URL handling.
    if (segments.size() != 2) return session ? session->handleOpenURL(text) : false;
    // A segment that cannot be unescaped is used as it stands.
    const std::string command = platform::text::percentUnescape(segments[1]).value_or(segments[1]);
    const auto query = dictionaryByParseUrlFromSeparator(text, "?");
    // The place to read is the one this side last wrote to, not one named by the URL. If nothing
    // has been saved since the process started, the type built from the scheme is used.
    std::string name = registry().lastPasteboard;
    if (name.empty()) name = getGeneralPastboardNameKey();
    std::optional<Value::Dictionary> record;
    auto general = query.find("generalpastboard");
    if (general != query.end() && general->second == "1") {
        record = getDictionaryFromGeneralPasteBoard(name);
    } else {
        record = getDictionaryFromPasteBoard(name);
        // A missing or unreadable record on a named board counts as the user having cancelled. On
        // the general board it stays absent, and a log-in reply then ends without a call to the
        // delegate.
        if (!record) record = Value::Dictionary{{"user_cancelled", "YES"}};
    }
    auto delegate = sessionDelegate();
    // Printing the number back separates numeric commands from words: "1" survives the round trip,
    // while "01", "AddShare" and "3000000000" do not and go to the named responses below.
    if (std::to_string(intValue(command)) == command) {
        const int32_t number = intValue(command);
        if (number == 1) {
            auto response = record ? responseFromRecord(*record) : nullptr;
            // The specific method is offered the response first; when it returns false, the
            // general one gets it. The URL counts as handled even if no response could be decoded.
            if (response && delegate && !delegate->sendStoryResponse(response))
                delegate->responseDidReceived(response, "SendStory");
            return true;
        }
        if (number != 0) return true;
        // Cleared before the record is looked at, so a cancelled or empty log-in reply also ends
        // the pending state.
        setKavrinAuthorizeState(0);
        if (!record || !session) return true;
        auto login = loginDelegate();
        auto cancelled = record->find("user_cancelled");
        // Only the text "YES" counts as cancelled; with any other value the reply is processed as
        // a log-in.
        if (cancelled != record->end() && cancelled->second == Value("YES")) {
            if (login) login->kavrinDidNotLogin(true);
            return true;
        }
        // Has to be noted before the next line, which takes the key out of the record.
        const bool hadOpenId = record->count("openid") != 0;
        session->setOpenId(takeString(*record, "openid"));
        session->setAccessToken(takeString(*record, "access_token"));
        const double now = platform::Clock::now().secondsSince1970;
        if (auto it = record->find("expires_in"); it == record->end()) {
            // A reply without a lifetime is given 2592000 seconds, which is 30 days.
            session->setExpirationDate(platform::Date{now + 2592000});
        } else {
            const int64_t seconds = integerOf(it->second);
            // A lifetime of 7200 ends two hours from now; 0 gives the distant future.
            session->setExpirationDate(platform::Date{seconds == 0 ? platform::Clock::kDistantFuture.secondsSince1970 : now + static_cast<double>(seconds)});
            record->erase(it);
        }
        session->setEncryToken(takeString(*record, "encrytoken"));
        // By now the open id, the access token, the lifetime and the encrypted token have been
        // taken out, so the pass data holds only what is left. Moving this line up would put them
        // back into it.
        session->setPassData(*record);
        session->injectEncryToken();
        if (login) {
            // The session has already been updated at this point, whichever call follows. Success
            // needs a token and either an "openid" entry in the reply or authorisation mode 1,
            // which does without it.
            if ((hadOpenId || session->authMode() == 1) && session->accessToken() && session->expirationDate())
                login->kavrinDidLogin();
            else
                login->kavrinDidNotLogin(false);
        }
        return true;
    }
    // Also protects the access to the first character further down.
    if (command.empty()) return true;
    auto response = record ? responseFromRecord(*record) : nullptr;
    if (!response || !delegate) return true;
    std::string selector = command;
    // "AddShare" becomes "addShare" here and "addShareResponse:" on the next line, the form the
    // operation table uses. The cast is needed because `std::tolower` is undefined for negative
    // character values.
    selector[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(selector[0])));
    selector += "Response:";
    auto operation = KavrinSessionDelegate::operationNamed(selector);
    // An unknown command and a method that returns false end the same way: the general method
    // receives the response with the command as it was sent, not the selector built from it.
    if (!operation || !((*delegate).*(*operation))(response)) delegate->responseDidReceived(response, command);
    return true;
}

}  // namespace lumo
