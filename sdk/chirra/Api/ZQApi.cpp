/*
 * Turns requests and replies into links that open the messenger, and incoming links into objects
 * for the delegate. Small commands travel entirely in the link, while the other messages are put
 * into shared data first and the link only announces them. The registered id and the current
 * conversation account are the shared state, guarded by one mutex. registerApp has to come first,
 * because the reply parsers here accept only links that begin with the stored id. An incoming
 * message sets the account, and the next packed message takes it along and clears it.
 */
#include "sdk/chirra/Api/ZQApi.h"

#include <algorithm>
#include <mutex>

#include "platform/console/Console.h"
#include "platform/net/UrlQuery.h"
#include "platform/storage/Bundle.h"
#include "platform/text/Format.h"
#include "platform/text/UrlEscaping.h"
#include "platform/ui/Application.h"
#include "sdk/chirra/Api/AppCommunicate.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"
#include "sdk/chirra/Api/ChirraSettings.h"
#include "sdk/chirra/Api/WapAuthHandler.h"
#include "sdk/chirra/Api/ZMApiRegister.h"

namespace chirra {

namespace {

// Guards both texts below and is not recursive: code that holds it must not call appId() or
// setAccount(). The accessors return copies, so no caller keeps a reference into the guarded
// state.
std::mutex gMutex;
Text gAppId;
Text gAccount;

Text appId() {
    std::lock_guard lock(gMutex);
    return gAppId;
}

void setAccount(Text account) {
    std::lock_guard lock(gMutex);
    gAccount = std::move(account);
}

// A link that could not be made counts as a failed opening, so callers can pass on an empty result
// unchecked.
bool openUrl(const std::optional<std::string>& url) {
    return url && platform::ui::Application::shared()->openURL(*url);
}

// The messenger URL of the registered id with a command text; opened when it can be made.
bool openCommand(const std::string& command) { return openUrl(ChirraApiUtil::getChirraUrl(appId(), command)); }

// How the platform formats an object that may be nil.
std::string orNull(const Text& text) { return text ? *text : "(null)"; }

bool presentNotEmpty(const Text& text) { return text && !text->empty(); }
// Absent text passes this limit, and lengthOf counts it as 0. A required field therefore needs a
// further test besides atMost.
bool atMost(const Text& text, size_t max) { return !text || zqLength(*text) <= max; }
size_t lengthOf(const Text& text) { return text ? zqLength(*text) : 0; }

std::string queryOf(const std::string& url) {
    const size_t q = url.find('?');
    return q == std::string::npos ? std::string{} : url.substr(q + 1);
}

// Keeps a missing key (no value) apart from a key with an empty value.
Text param(const std::map<std::string, std::string>& params, const char* key) {
    const auto it = params.find(key);
    if (it == params.end()) return std::nullopt;
    return it->second;
}

// A missing key reads as 0, so a reply without its "ret" parameter is delivered with errCode 0.
int32_t intParam(const std::map<std::string, std::string>& params, const char* key) {
    const auto it = params.find(key);
    if (it == params.end()) return 0;
    return static_cast<int32_t>(zqLeadingInteger(platform::Value(it->second)));
}

// "<id>://<form>" followed by more text.
bool beginsWithAndMore(const std::string& url, const std::string& prefix) {
    return url.size() > prefix.size() && url.starts_with(prefix);
}

// A reply must name the application that opened it: a link with no sender could come from anyone
// (its pasteboard data included), so it is not taken as the messenger's.
bool senderAllowed(const std::string& sender) {
    if (sender.empty()) return false;
    const auto ids = ChirraSettings::current().messengerBundleIds;
    if (std::find(ids.begin(), ids.end(), sender) != ids.end()) return true;
    const auto bundle = platform::Bundle::mainBundle();
    // The application's own identifier is accepted too, which lets in links that it opens itself.
    // The comparison is exact, including case.
    return bundle && sender == bundle->bundleIdentifier();
}

// Shared by the replies that carry nothing but a result and a text. A matching link counts as
// handled even when there is no delegate to tell.
template <class Resp>
bool deliverSimpleReply(const std::string& url, const char* form, const std::shared_ptr<ZQApiDelegate>& delegate) {
    const auto id = appId();
    if (!id || !beginsWithAndMore(url, *id + "://" + form)) return false;
    const auto params = ZQApi::parseURLParams(queryOf(url));
    auto resp = std::make_shared<Resp>();
    resp->errCode = intParam(params, "ret");
    resp->errStr = param(params, "notifyStr");
    if (delegate) delegate->onResp(resp);
    return true;
}

}  // namespace

Text ZQApi::registeredAppId() { return appId(); }

Text ZQApi::conversationAccount() {
    std::lock_guard lock(gMutex);
    return gAccount;
}

void ZQApi::resetForTesting() {
    std::lock_guard lock(gMutex);
    gAppId.reset();
    gAccount.reset();
}

// ------------------------------------------------------------------------------------ entry points

bool ZQApi::registerApp(const Text& id) { return registerApp(id, std::nullopt); }

// The id is stored before the pasteboard record is written. It therefore stays in force when the
// record fails and the call returns false.
bool ZQApi::registerApp(const Text& id, const Text& description) {
    if (!id) return false;
    {
        std::lock_guard lock(gMutex);
        gAppId = id;
    }
    return ZMApiRegister::registerApp(id, description);
}

// The test asks whether the system can open the link made for the registered id, so its answer
// depends on that id as well as on the messenger.
bool ZQApi::isZQAppInstalled() {
    const auto url = ChirraApiUtil::getChirraUrl(appId());
    return url && platform::ui::Application::shared()->canOpenURL(*url);
}

bool ZQApi::isZQAppSupportApi() { return ChirraApiUtil::isZQAppSupportApi(); }

std::string ZQApi::getZQAppInstallUrl() { return ChirraSettings::current().storePageUrl; }

std::string ZQApi::getApiVersion() { return kZQSdkVersion; }

bool ZQApi::openZQApp() {
    const auto url = ChirraApiUtil::getChirraUrl(appId());
    if (!url) return false;
    // The account is dropped only once a link exists, but before it is opened, so a failed opening
    // loses it too.
    setAccount(std::nullopt);
    return openUrl(url);
}

// The casts are static and rely on kind() naming the real class; a class that reports another's
// kind would lead to undefined behaviour.
bool ZQApi::sendReq(const std::shared_ptr<BaseReq>& req) {
    if (!req) return false;
    switch (req->kind()) {
        case ReqKind::SendAuth: return auth(std::static_pointer_cast<SendAuthReq>(req));
        case ReqKind::Pay: return pay(std::static_pointer_cast<PayReq>(req));
        case ReqKind::JumpToBizProfile: return openProfile(std::static_pointer_cast<JumpToBizProfileReq>(req));
        case ReqKind::JumpToBizWebview: return jumpToBizWebview(std::static_pointer_cast<JumpToBizWebviewReq>(req));
        case ReqKind::AddCardToZQCardPackage:
            return addCardToZQCardPackageReq(std::static_pointer_cast<AddCardToZQCardPackageReq>(req));
        case ReqKind::OpenTempSession: return openTempSession(std::static_pointer_cast<OpenTempSessionReq>(req));
        case ReqKind::OpenWebview: return openWebview(std::static_pointer_cast<OpenWebviewReq>(req));
        case ReqKind::OpenRankList: return openRankList(std::static_pointer_cast<OpenRankListReq>(req));
        // Requests without a command of their own go through the shared data.
        default: return openUrl(packReq(req));
    }
}

bool ZQApi::sendResp(const std::shared_ptr<BaseResp>& resp) {
    if (!resp) return false;
    return openUrl(packResp(resp));
}

// With the messenger installed, the view controller and the delegate are not used here, and the
// answer comes later through handleOpenURL. Both matter only to the in-app page.
bool ZQApi::sendAuthReq(const std::shared_ptr<SendAuthReq>& req,
                        const std::shared_ptr<platform::ui::ViewController>& viewController,
                        const std::shared_ptr<ZQApiDelegate>& delegate) {
    if (!req) return false;
    if (isZQAppInstalled()) return sendReq(req);
    return WapAuthHandler::shareWapAuthHandlerInstance()->beginWapAuth(req, viewController, appId(), delegate);
}

// ------------------------------------------------------------------------------------ sending

namespace {

// The callers copy the account into the data beforehand, so clearing it here does not affect this
// message. It is cleared only after the data was stored; an earlier failure leaves it for the next
// attempt.
std::optional<std::string> pack(AppCommunicateData& data, const char* command) {
    const auto id = appId();
    // A message nobody will read must not take the place of what the user copied.
    if (!ZQApi::isZQAppInstalled()) return std::nullopt;
    if (!AppCommunicate::setAppCommunicateData(&data, id)) return std::nullopt;
    setAccount(std::nullopt);
    return ChirraApiUtil::getChirraUrl(id, command);
}

}  // namespace

std::optional<std::string> ZQApi::packReq(const std::shared_ptr<BaseReq>& req) {
    if (!req) return std::nullopt;
    AppCommunicateData data;
    // After an incoming message with account "a", the first packed message carries "a" and the
    // next one carries none, unless another message arrives in between.
    data.conversationAccount = conversationAccount();
    if (!data.ReqToData(req)) return std::nullopt;
    return pack(data, "sendreq/?");
}

std::optional<std::string> ZQApi::packResp(const std::shared_ptr<BaseResp>& resp) {
    if (!resp) return std::nullopt;
    AppCommunicateData data;
    data.conversationAccount = conversationAccount();
    data.returnFromApp = true;
    data.result = resp->errCode;
    if (!data.RespToData(resp)) return std::nullopt;
    return pack(data, "sendresp/?");
}

// Before iOS 7 the request takes the shared data route, and the scope is not checked here. From
// iOS 7 on it must be present, since it is part of the link; scope "s" without a state gives
// "auth/?scope=s&state=".
bool ZQApi::auth(const std::shared_ptr<SendAuthReq>& req) {
    if (!req) return false;
    if (!ChirraApiUtil::isiOS7plus()) return openUrl(packReq(req));
    if (!presentNotEmpty(req->scope)) return false;
    setAccount(std::nullopt);
    return openCommand("auth/?scope=" + zqApi_stringByEscapingForURLArgument(*req->scope) +
                       "&state=" + zqApi_stringByEscapingForURLArgument(req->state.value_or("")));
}

bool ZQApi::pay(const std::shared_ptr<PayReq>& req) {
    if (!req) return false;
    // All five texts are dereferenced below, so this loop must stay ahead of the link. The time
    // stamp is not checked and is sent even when it is 0.
    for (const Text* field : {&req->package, &req->partnerId, &req->prepayId, &req->sign, &req->nonceStr}) {
        if (!presentNotEmpty(*field)) return false;
    }
    setAccount(std::nullopt);
    const auto e = zqApi_stringByEscapingForURLArgument;
    return openCommand("pay/?nonceStr=" + e(*req->nonceStr) + "&package=" + e(*req->package) +
                       "&partnerId=" + e(*req->partnerId) + "&prepayId=" + e(*req->prepayId) +
                       "&timeStamp=" + std::to_string(req->timeStamp) + "&sign=" + e(*req->sign) + "&signType=SHA1");
}

// A missing user name is allowed and written the way the platform prints nil. With neither field
// set, the command is "opentempsession/?username=(null)&sessionFrom=(null)".
bool ZQApi::openTempSession(const std::shared_ptr<OpenTempSessionReq>& req) {
    if (!req || !atMost(req->username, 1024)) return false;
    const std::string from = req->sessionFrom ? zqApi_stringByEscapingForURLArgumentOnly(*req->sessionFrom) : "(null)";
    return openCommand("opentempsession/?username=" + orNull(req->username) + "&sessionFrom=" + from);
}

bool ZQApi::openWebview(const std::shared_ptr<OpenWebviewReq>& req) {
    // The limit applies to the address before encoding; the encoded text in the link may be
    // longer.
    if (!req || !atMost(req->url, 10240)) return false;
    return openCommand("openwebview/?url=" + (req->url ? zqApi_stringByEncodeUrl(*req->url) : "(null)"));
}

bool ZQApi::openRankList(const std::shared_ptr<OpenRankListReq>& req) {
    if (!req) return false;
    return openCommand("openranklist/");
}

bool ZQApi::openProfile(const std::shared_ptr<JumpToBizProfileReq>& req) {
    // The name must have a length from 1 to 1024, which also makes its dereference below valid.
    // The extra message is optional, up to 2048, and is left out of the link when empty.
    if (!req || !atMost(req->username, 1024) || !atMost(req->extMsg, 2048) || lengthOf(req->username) == 0) return false;
    std::string command = "openprofile/?username=" + *req->username + "&profiletype=" + std::to_string(req->profileType);
    if (lengthOf(req->extMsg) > 0) command += "&extmsg=" + *req->extMsg;
    return openCommand(command);
}

bool ZQApi::jumpToBizWebview(const std::shared_ptr<JumpToBizWebviewReq>& req) {
    // Only web type 0 gets through, so the link always says "webtype=0".
    if (!req || req->webType != 0 || !atMost(req->tousrname, 1024) || !atMost(req->extMsg, 2048) ||
        lengthOf(req->tousrname) == 0)
        return false;
    std::string command =
        "jumptobizwebview/?webtype=" + std::to_string(req->webType) + "&tousername=" + *req->tousrname;
    if (lengthOf(req->extMsg) > 0) command += "&extmsg=" + *req->extMsg;
    return openCommand(command);
}

bool ZQApi::addCardToZQCardPackageReq(const std::shared_ptr<AddCardToZQCardPackageReq>& req) {
    // Accepts 1 to 40 cards. One invalid card refuses the whole request, and nothing is opened.
    if (!req || req->cardAry.empty() || req->cardAry.size() > 40) return false;
    platform::Value::Dictionary json;
    for (size_t n = 0; n < req->cardAry.size(); ++n) {
        const auto& card = req->cardAry[n];
        if (!card) return false;
        const size_t idLength = lengthOf(card->cardId);
        if (idLength < 1 || idLength > 1024 || !atMost(card->extMsg, 2048)) return false;
        // Changes the caller's card: an absent message becomes empty text, so that the dereference
        // below is valid and each card gets its "ext" entry.
        if (!card->extMsg || card->extMsg->empty()) card->extMsg = std::string();
        // The position ties the two entries together: two cards give "id0", "ext0", "id1" and
        // "ext1".
        json["id" + std::to_string(n)] = *card->cardId;
        json["ext" + std::to_string(n)] = *card->extMsg;
    }
    const auto text = platform::Value(std::move(json)).toJSON(true);
    if (!text) return false;
    // JSON contains quotes and braces, which a URL may not hold as they are, so the command is
    // escaped after it has been put together.
    return openCommand(platform::text::percentEscape("cardpackage/?" + *text));
}

// ------------------------------------------------------------------------------------ replies

std::map<std::string, std::string> ZQApi::parseURLParams(const std::string& query) {
    // Values stay escaped; a piece without "=" has no value and is skipped; parts after a second
    // "=" are dropped.
    return platform::queryDictionary(query, {.extraEquals = platform::QuerySplitOptions::ExtraEquals::CutValue});
}

bool ZQApi::handleAuthOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate) {
    const auto id = appId();
    if (!id || !url.starts_with(*id + "://oauth")) return false;
    const auto params = parseURLParams(queryOf(url));
    auto resp = std::make_shared<SendAuthResp>();
    const auto code = param(params, "code");
    if (!code) {
        resp->errCode = kZQErrCodeNoCode;
    } else if (*code == "authdeny") {
        resp->errCode = kZQErrCodeAuthDeny;
    } else {
        resp->errCode = kZQSuccess;
        // The code is passed on only on success. After "authdeny" the member stays unset, so the
        // word cannot be mistaken for a code.
        resp->code = code;
    }
    resp->errStr = param(params, "reason");
    resp->state = param(params, "state");
    resp->lang = param(params, "lang");
    resp->country = param(params, "country");
    // The in-app authorisation is ended before the delegate hears of the result, so a callback
    // that starts a new one is not cut short by this call. It runs for every authorisation reply,
    // whichever way it came.
    WapAuthHandler::shareWapAuthHandlerInstance()->endWapAuth();
    if (delegate) delegate->onResp(resp);
    return true;
}

bool ZQApi::handlePayOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate) {
    const auto id = appId();
    if (!id || !beginsWithAndMore(url, *id + "://pay/")) return false;
    const auto params = parseURLParams(queryOf(url));
    auto resp = std::make_shared<PayResp>();
    resp->returnKey = param(params, "returnKey");
    resp->errCode = intParam(params, "ret");
    resp->errStr = param(params, "notifyStr");
    if (delegate) delegate->onResp(resp);
    return true;
}

// The reply is delivered even when the card list is missing or cannot be read; cardAry is then
// empty and errCode alone tells the result.
bool ZQApi::handleAddCardOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate) {
    const auto id = appId();
    if (!id || !beginsWithAndMore(url, *id + "://cardPackage/")) return false;
    const auto params = parseURLParams(queryOf(url));
    auto resp = std::make_shared<AddCardToZQCardPackageResp>();
    resp->errCode = intParam(params, "errCode");
    if (const auto info = param(params, "addCardInfo"); info && !info->empty()) {
        // The parameter is still escaped at this point and must be unescaped before it can be
        // parsed as JSON. A failure in either step leaves the list empty.
        const auto decoded = platform::text::percentUnescape(*info);
        const auto json = decoded ? platform::Value::fromJSON(*decoded) : std::nullopt;
        if (json && json->isArray()) {
            for (const auto& element : *json->arrayIf()) {
                if (!element.isDictionary()) continue;
                // A card id that is not text cannot name a card: the element is skipped.
                const auto* cardId = element["card_id"].stringIf();
                if (!cardId || cardId->empty()) continue;
                auto item = std::make_shared<ZQCardItem>();
                item->cardId = *cardId;
                if (const auto* ext = element["card_ext"].stringIf()) item->extMsg = *ext;
                item->cardState = static_cast<uint32_t>(zqLeadingInteger(element["is_succ"]));
                resp->cardAry.push_back(std::move(item));
            }
        }
    }
    if (delegate) delegate->onResp(resp);
    return true;
}

bool ZQApi::handleOpenTempSessionOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate) {
    return deliverSimpleReply<OpenTempSessionResp>(url, "opentempsession/", delegate);
}

bool ZQApi::handleOpenWebviewOpenUrl(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate) {
    return deliverSimpleReply<OpenWebviewResp>(url, "openwebview/", delegate);
}

bool ZQApi::handleOpenRankList(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate) {
    return deliverSimpleReply<OpenRankListResp>(url, "openranklist/", delegate);
}

bool ZQApi::handleOpenURL(const std::string& url, const std::shared_ptr<ZQApiDelegate>& delegate,
                          const std::string& sourceApplication) {
    // Without a delegate the link is not examined at all, and the sender is checked before any
    // parser sees it, because the parsers do not check it themselves.
    if (!delegate) return false;
    if (!senderAllowed(sourceApplication)) {
        platform::Console::logFormat("Chirra: a link from %@ is not the messenger's; ignored", sourceApplication);
        return false;
    }
    // The parsers run in turn and stop at the first that takes the link, so a single link is not
    // reported twice. The in-app handler gets no delegate here, as it received one in
    // beginWapAuth.
    if (handleAuthOpenUrl(url, delegate) || handlePayOpenUrl(url, delegate) ||
        WapAuthHandler::shareWapAuthHandlerInstance()->handleWapOAuthOpenUrl(url) ||
        handleAddCardOpenUrl(url, delegate) || handleOpenTempSessionOpenUrl(url, delegate) ||
        handleOpenWebviewOpenUrl(url, delegate) || handleOpenRankList(url, delegate))
        return true;

    const auto id = appId();
    if (!ChirraApiUtil::isAppOpenUrl(url, id)) return false;
    const auto data = AppCommunicate::appCommunicateDataForAppID(id);
    if (!data) return false;
    // Set before the delegate is called, so that a reply sent from within onReq already carries
    // this account. It also stays set when the message is refused below.
    setAccount(data->conversationAccount);

    switch (data->command()) {
        case kCommandMediaMessage:
        case kCommandGetMessage:
        case kCommandLaunch: {
            const auto req = data->DataToReq();
            const ReqKind expected = data->command() == kCommandMediaMessage ? ReqKind::ShowMessageFromZQ
                                     : data->command() == kCommandGetMessage ? ReqKind::GetMessageFromZQ
                                                                             : ReqKind::LaunchFromZQ;
            // The command and the decoded object must agree. If a kCommandGetMessage decodes to a
            // ShowMessageFromZQ request, the link is refused and the delegate is not called.
            if (!req || req->kind() != expected) return false;
            delegate->onReq(req);
            return true;
        }
        case kCommandShareAnswerWithLanguage:
        case kCommandShareAnswer:
        case kCommandAuthAnswer: {
            const auto resp = data->DataToResp();
            // Both share answers must decode to a SendMessageToZQ reply; only the authorisation
            // answer expects SendAuth.
            const RespKind expected =
                data->command() == kCommandAuthAnswer ? RespKind::SendAuth : RespKind::SendMessageToZQ;
            if (!resp || resp->kind() != expected) return false;
            delegate->onResp(resp);
            return true;
        }
        default:
            // A command not listed above counts as handled, though the delegate hears nothing of
            // it.
            return true;
    }
}

}  // namespace chirra
