// The session's log-in interface: the central entry (messenger first, else the web log-in), the
// session as its own log-in delegate, incremental and repeated authorisation, log-out, the token
// digest and the open-id fetch.
#include "platform/console/Console.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/controls/AlertView.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewLoadJs.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {
// The log-in code is reported at the moment the messenger opens; the incremental code is stored on
// the logic object and reported only after a successful answer.
constexpr const char* kLoginAction = "10786";
constexpr const char* kIncrAuthAction = "10788";

// A missing text and an empty one count the same, so an open id or token that arrived as "" is
// handled like none.
bool empty(const std::optional<std::string>& text) { return !text || text->empty(); }

void showAlert(const std::string& title, const std::string& message) {
    platform::ui::AlertView::make(title, message, {}, std::string("我知道啦"))->show();
}
}  // namespace

// ---------------------------------------------------------------- entries

bool KavrinOAuth::authorize(const std::vector<std::string>& permissions, bool inSafari) {
    // Passing no local app id also clears one that an earlier call had stored.
    return authorize(permissions, std::nullopt, inSafari);
}

// Starts a full log-in with the session as its own delegate, so results return through the
// kavrinDid... methods below and go on to the session delegate. The nickname is dropped because
// another user may log in. shared_from_this() requires that a shared_ptr already owns the session.
bool KavrinOAuth::authorize(const std::vector<std::string>& permissions, const Text& localAppId, bool) {
    localAppId_ = localAppId;
    permissions_ = permissions;
    userNick_.reset();
    // The caller's flag is not passed on: the log-in page opens in the SDK's own window.
    return authorizeWithPermissions(permissions_, {}, shared_from_this(), false);
}

// Tries the messenger first and the web window only when that returns false. The result is true on
// either path, so it doesn't tell whether a log-in opened; the outcome comes later through the
// delegate. The authorize state becomes 1 for the messenger or 2 for the web window, and the
// session's callbacks set it back to 0.
bool KavrinOAuth::authorizeWithPermissions(const std::vector<std::string>& permissions,
                                           const Value::Dictionary& extra,
                                           const std::shared_ptr<KavrinLoginDelegate>& delegate, bool inSafari) {
    std::vector<std::string> asked = permissions;
    if (delegate)
        if (auto replaced = delegate->getAuthorizedPermissions(permissions, extra)) asked = *replaced;
    // Added after the delegate had its chance to replace the list, so in mode 1 the entry is
    // present whatever the delegate returned.
    if (authMode_ == 1) asked.push_back("server_side");
    if (OpenApi::authorizeWithPermission(asked, delegate, 1)) {
        VQDataReport::reportData(0, std::string(kLoginAction), appId_, std::nullopt);
        VQDataReport::cgiLoginReport(0, 0);
        OpenApi::setKavrinAuthorizeState(1);
    } else {
        // Without an action, KavrinIncrAuthLogic::kavrinDidLogin skips its report, so the
        // incremental code is sent only for a messenger log-in.
        if (delegate) delegate->setReportAction(std::nullopt);
        if (authorizeWithKavrinAppAuthInSafari(inSafari, asked, extra, delegate)) {
            VQDataReport::cgiLoginReport(0, 1);
            OpenApi::setKavrinAuthorizeState(2);
        }
    }
    VQDataReport::reportCheck("LOGIN_CHECK_SDK", 0, 0, std::nullopt);
    return true;
}

// Opens the web log-in after two checks, the URL scheme and then the network, so neither failure
// touches the window kit or loginDict_. A missing scheme is shown as an alert, a missing network
// is told to the delegate.
bool KavrinOAuth::authorizeWithKavrinAppAuthInSafari(bool, const std::vector<std::string>& permissions,
                                                     const Value::Dictionary& extra,
                                                     const std::shared_ptr<KavrinLoginDelegate>& delegate) {
    // The app id "123" gives the scheme "kavrin123", which has to be registered in the
    // application's property list.
    const std::string scheme = "kavrin" + appId_.value_or("");
    if (!VqApiTool::isRegistSchemeInfoPlistFile(scheme)) {
        showAlert("配置错误", "应用工程配置错误，scheme(" + scheme + ")没有配置，请检查appid并参考SDK使用文档");
        return false;
    }
    // The watch keeps running while the window is open; both loginViewKitDid... callbacks stop it.
    if (!startNetworkWatch()) {
        if (delegate) delegate->kavrinDidNotNetWork();
        return false;
    }
    // One kit serves repeated attempts. It is cleared and given the current app id, redirect
    // address and permissions, which may have changed since it was built.
    if (loginViewKit_) {
        loginViewKit_->clearData();
        loginViewKit_->setAuthorData(appId_, redirectURI_, permissions);
    } else {
        loginViewKit_ = VQLoginViewKit::initWithAppId(appId_, redirectURI_, permissions,
                                                      std::static_pointer_cast<VQLoginViewDelegate>(shared_from_this()));
    }
    // This number ties the window's answer to its delegate. When the open id has to be fetched
    // separately, getOpenId uses it again as the call's sequence number, so that reply finds the
    // same entry.
    const std::string serial = std::to_string(APIBase::getApiBaseSeq());
    loginViewKit_->serial = serial;
    loginViewKit_->newloginDelegate = delegate;
    loginViewKit_->extraParams = extra;
    loginViewKit_->authMode = authMode_;
    const bool opened = loginViewKit_->openWithExtraParams(extra);
    // Only an opened window gets an entry. The dictionary holds the delegate weakly, so someone
    // else must keep it alive until the answer; for updates the session does this with incrLogic_.
    if (opened && delegate) loginDict_[serial] = delegate;
    return opened;
}

// ---------------------------------------------------------------- the web log-in window

void KavrinOAuth::loginViewKitDidSucceedLogin(VQLoginViewKit& kit, const std::optional<std::string>& serial) {
    stopNetworkWatch();
    // An answer from a kit that is no longer the current one must not overwrite the session's
    // tokens. The network watch has been stopped by then in any case.
    if (!serial || &kit != loginViewKit_.get()) return;
    auto entry = loginDict_.find(*serial);
    if (entry == loginDict_.end()) return;
    auto delegate = entry->second.lock();
    setAccessToken(kit.accessToken());
    setExpirationDate(kit.expirationDate());
    setEncryToken(kit.encryToken());
    setPassData(kit.passData());
    // The log-in isn't complete without an open id, so the delegate is not told yet. The
    // loginDict_ entry has to stay, because getOpenIdResponse looks the delegate up there. In mode
    // 1 an empty open id is accepted and the log-in finishes here.
    if (empty(kit.openId()) && authMode_ != 1) {
        getOpenId(*serial);
        return;
    }
    setOpenId(kit.openId());
    // Must follow setOpenId and setEncryToken, since it reads both values from the session.
    injectEncryToken();
    if (delegate) delegate->kavrinDidLogin();
}

// Turns the window's failure into one of three delegate calls: no error means the user cancelled,
// -1009 is handled as no network, and other codes are a failed log-in. The entry is erased before
// the kit and delegate checks, so an answer that is then ignored leaves nothing behind.
void KavrinOAuth::loginViewKitDidFailuredWithError(VQLoginViewKit& kit, const std::optional<platform::Error>& error,
                                                   const std::optional<std::string>& serial) {
    stopNetworkWatch();
    if (!serial) return;
    auto entry = loginDict_.find(*serial);
    if (entry == loginDict_.end()) return;
    auto delegate = entry->second.lock();
    loginDict_.erase(entry);
    if (&kit != loginViewKit_.get() || !delegate) return;
    if (!error) {
        delegate->kavrinDidNotLogin(true);
    } else if (error->code() == -1009) {
        // The callback and the alert go together: a delegate that doesn't handle the missing
        // network gets neither.
        if (delegate->handlesNoNetwork()) {
            delegate->kavrinDidNotNetWork();
            showNetworkAlert();
        }
    } else {
        delegate->kavrinDidNotLogin(false);
    }
}

// Does nothing until token, app id and open id are all present, so it can be called as soon as one
// of them has been set.
void KavrinOAuth::injectEncryToken() {
    if (encryToken_ && appId_ && openId_) VQWebViewLoadJs::getInstance()->loadJS(appId_, openId_, encryToken_);
}

// ---------------------------------------------------------------- network watch

bool KavrinOAuth::startNetworkWatch() {
    // Ends an earlier watch first; otherwise its timer and observer would go on beside the new
    // ones.
    stopNetworkWatch();
    reachHost_ = VQOSDKReachability::reachabilityWithHostName(LumoSettings::current().portalHost);
    // When the phone is already offline, this returns before a timer or observer exists, and the
    // caller reports the missing network itself.
    if (reachHost_->currentReachabilityStatus() == VQNetworkStatus::NotReachable) return false;
    // The session owns the timer, so a strong reference in its callback would keep the session
    // alive for as long as the timer repeats.
    std::weak_ptr<KavrinOAuth> weak = weak_from_this();
    networkTimer_ = platform::Timer::scheduled(1.0, true, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->networkCheck(false);
    });
    // Two signals feed networkCheck: the one-second timer passes false, the change notification
    // passes true.
    reachObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        VQOSDKReachability::kChangedNotification, reachHost_, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->networkCheck(true);
        });
    return reachHost_->startNotifier();
}

// Clears the timer and the observer, and may be called when neither is set, as startNetworkWatch
// does on its first run.
void KavrinOAuth::stopNetworkWatch() {
    if (networkTimer_) networkTimer_->invalidate();
    networkTimer_.reset();
    if (reachObserver_) platform::NotificationCenter::defaultCenter().removeObserver(reachObserver_);
    reachObserver_.reset();
}

// Acts only while the host can't be reached. A reported change ends the watch before the alert; a
// timer tick leaves it running, so later ticks can show the alert again once it was closed.
void KavrinOAuth::networkCheck(bool changed) {
    if (!reachHost_ || reachHost_->currentReachabilityStatus() != VQNetworkStatus::NotReachable) return;
    if (changed) stopNetworkWatch();
    showNetworkAlert();
}

void KavrinOAuth::showNetworkAlert() {
    // One alert at a time: while the phone stays offline the watch would otherwise stack a new
    // alert every second.
    if (auto up = networkAlert_.lock(); up && up->isVisible()) return;
    auto alert = platform::ui::AlertView::make("网络错误", "网络连接不可用。", {}, std::string("我知道啦"));
    networkAlert_ = alert;
    alert->show();
}

// ---------------------------------------------------------------- the session as log-in delegate

void KavrinOAuth::kavrinDidLogin() {
    OpenApi::setKavrinAuthorizeState(0);
    // The account is read from the session, so the open id must be stored before this callback
    // runs; both web log-in paths do that.
    if (!empty(openId_)) VQDataReport::ztaSetAccount(*openId_);
    if (auto d = sessionDelegate()) d->kavrinDidLogin();
}

void KavrinOAuth::kavrinDidNotLogin(bool cancelled) {
    OpenApi::setKavrinAuthorizeState(0);
    if (auto d = sessionDelegate()) d->kavrinDidNotLogin(cancelled);
}

void KavrinOAuth::kavrinDidNotNetWork() {
    OpenApi::setKavrinAuthorizeState(0);
    if (auto d = sessionDelegate()) d->kavrinDidNotNetWork();
}

void KavrinOAuth::kavrinDidUpdate() {
    OpenApi::setKavrinAuthorizeState(0);
    if (auto d = sessionDelegate()) d->kavrinDidUpdate(*this);
}

void KavrinOAuth::kavrinFailedUpdate(int32_t reason) {
    if (auto d = sessionDelegate()) d->kavrinFailedUpdate(reason);
}

// The answer is true unless the session delegate handles updates and says otherwise. An empty
// permission list isn't passed on to it.
bool KavrinOAuth::kavrinNeedPerformIncrAuth(const std::vector<std::string>& permissions) {
    auto d = sessionDelegate();
    if (permissions.empty() || !d || !d->handlesUpdates()) return true;
    return d->kavrinNeedPerformIncrAuth(*this, permissions).value_or(true);
}

// Follows the same default as the incremental question; the optional returned here always holds a
// value.
std::optional<bool> KavrinOAuth::kavrinNeedPerformReAuth() {
    auto d = sessionDelegate();
    if (!d || !d->handlesUpdates()) return true;
    return d->kavrinNeedPerformReAuth(*this).value_or(true);
}

// ---------------------------------------------------------------- updates

void KavrinIncrAuthLogic::kavrinDidLogin() {
    // An update is a log-in whose delegate is this logic object, so a successful log-in becomes
    // kavrinDidUpdate on the session instead of kavrinDidLogin.
    auto session = kavrinOAuth();
    if (!session) return;
    if (reportAction_) VQDataReport::reportData(0, reportAction_, session->appId(), std::nullopt);
    session->kavrinDidUpdate();
}

// The session delegate receives a reason number: 1 for a failed log-in, 2 for a cancelled one and
// 3, from the method below, for no network.
void KavrinIncrAuthLogic::kavrinDidNotLogin(bool cancelled) {
    if (auto session = kavrinOAuth()) session->kavrinFailedUpdate(cancelled ? 2 : 1);
}

void KavrinIncrAuthLogic::kavrinDidNotNetWork() {
    if (auto session = kavrinOAuth()) session->kavrinFailedUpdate(3);
}

// Asks for more permissions for the user already logged in, hence the need for an access token.
// Unlike reauthorizeWithPermissions, it leaves permissions_ and the nickname as they are.
bool KavrinOAuth::incrAuthWithPermissions(const std::vector<std::string>& permissions) {
    if (permissions.empty() || empty(accessToken_)) return false;
    // The session has to hold the logic object, because loginDict_ keeps only a weak reference to
    // it.
    incrLogic_ = std::make_shared<KavrinIncrAuthLogic>(shared_from_this());
    incrLogic_->setReportAction(std::string(kIncrAuthAction));
    // These extras go to the delegate's permission hook and to the web window; the messenger call
    // gets the permission list alone.
    const Value::Dictionary extra{{"isadd", "1"}, {"access_token", *accessToken_}};
    return authorizeWithPermissions(permissions, extra, incrLogic_, false);
}

// Replaces the stored permissions and forgets the nickname, since the repeated log-in may bring a
// different user. No report action is set, so success is not reported by the logic object.
bool KavrinOAuth::reauthorizeWithPermissions(const std::vector<std::string>& permissions) {
    permissions_ = permissions;
    userNick_.reset();
    incrLogic_ = std::make_shared<KavrinIncrAuthLogic>(shared_from_this());
    return authorizeWithPermissions(permissions, {}, incrLogic_, false);
}

// The session's own delegate is told first. If its kavrinDidLogout returns true, the one passed in
// hears nothing; otherwise that one is told as well.
void KavrinOAuth::logout(const std::shared_ptr<KavrinSessionDelegate>& delegate) {
    setAccessToken(std::nullopt);
    setOpenId(std::nullopt);
    expirationDate_.reset();
    permissions_.clear();
    // The registry forgets the session and its delegates: a messenger log-in needs a delegate again.
    OpenApi::clearParam();
    auto own = sessionDelegate();
    if (own && own->kavrinDidLogout()) return;
    if (delegate) delegate->kavrinDidLogout();
}

// Gives the MD5 of head, access token, app id, open id and tail in exactly that order. A missing
// app id or open id adds nothing to the text, while a missing token gives no digest at all.
KavrinOAuth::Text KavrinOAuth::localEncrytedToken() const {
    if (!accessToken_) return std::nullopt;
    const auto settings = LumoSettings::current();
    return VqApiTool::md5(settings.digestHead + *accessToken_ + appId_.value_or("") + openId_.value_or("") +
                          settings.digestTail);
}

// ---------------------------------------------------------------- open id

Value KavrinOAuth::parseOpenIdBody(const std::string& raw) {
    std::string text = raw;
    // Removes a script wrapper by fixed widths, ten characters in front and three behind.
    // callback( {"openid":"A1"} ); has 28 characters, so 28 - 13 = 15 are kept from position 10:
    // {"openid":"A1"}. The length check keeps size() - 13 from wrapping below zero.
    if (text.size() >= 13 && text.compare(0, 8, "callback") == 0) text = text.substr(10, text.size() - 13);
    auto parsed = Value::fromJSON(text);
    // Text that isn't a JSON object becomes an empty dictionary, so callers can test count() and
    // need no separate error path.
    if (!parsed || !parsed->isDictionary()) return Value(Value::Dictionary{});
    return *parsed;
}

// Fetches the open id for the web log-in registered under this serial. atoi gives 0 for text
// without a number, so 0 is refused as a serial.
bool KavrinOAuth::getOpenId(const std::string& serial) {
    const int32_t number = static_cast<int32_t>(std::atoi(serial.c_str()));
    if (!isSessionValid() || number == 0) return false;
    Value::Dictionary params{{"format", "json"}, {"oauth_consumer_key", appId_.value_or("")}};
    if (accessToken_) params["access_token"] = *accessToken_;
    if (isOpenIdValid() && openId_) params["openid"] = *openId_;
    if (!userGetUserInfo_) return true;
    std::weak_ptr<KavrinOAuth> weak = weak_from_this();
    auto call = APIBase::create(
        weak, [weak](const Reply& reply) {
            if (auto self = weak.lock()) self->getOpenIdResponse(reply);
        },
        "GET");
    // The reply carries this number back as seq, and getOpenIdResponse turns it into the
    // loginDict_ key again.
    call->setSeq(number);
    openIdCall_ = call;
    call->openUrl(LumoSettings::current().openApiBase + "oauth2.0/m_me", accessToken_, std::nullopt, appId_,
                  std::move(params));
    return true;
}

void KavrinOAuth::getOpenIdResponse(const Reply& reply) {
    if (!reply) return;
    const auto* dict = reply->jsonResponse.dictionaryIf();
    // A wrapped answer doesn't arrive as a parsed dictionary, so the raw message is unwrapped and
    // parsed here.
    if (!dict || dict->empty()) reply->jsonResponse = parseOpenIdBody(reply->message.value_or(""));
    auto entry = loginDict_.find(std::to_string(reply->seq));
    if (entry == loginDict_.end()) return;
    auto delegate = entry->second.lock();
    // The entry is used up before the delegate is called, so a second reply with the same number
    // finds nothing and can't finish the log-in twice.
    loginDict_.erase(entry);
    if (reply->jsonResponse.count() == 0) return;
    const Value& openId = reply->jsonResponse["openid"];
    if (openId.isString() && !openId.stringIf()->empty()) {
        setOpenIdQuietly(*openId.stringIf());
        injectEncryToken();
        if (delegate) delegate->kavrinDidLogin();
    } else if (delegate) {
        delegate->kavrinDidNotLogin(false);
    }
}

namespace {
// The dialog log-in's raw "m_me" reply.
class DialogLoginReader : public KavrinRequestDelegate {
public:
    // The session owns this reader through dialogReader_, so the reader refers back weakly to
    // avoid a cycle.
    explicit DialogLoginReader(std::weak_ptr<KavrinOAuth> session) : session_(std::move(session)) {}
    void didLoad(KavrinRequest&, const Value&, const Data& raw) override {
        auto session = session_.lock();
        if (!session) return;
        const Value json = KavrinOAuth::parseOpenIdBody(KavrinRequest::textOfBody(raw));
        // A dialog log-in has no loginDict_ entry; its result goes straight to the session
        // delegate.
        auto delegate = session->sessionDelegate();
        if (json.count() != 0) {
            session->setOpenIdQuietly(json["openid"].isString() ? KavrinOAuth::Text(*json["openid"].stringIf())
                                                               : std::nullopt);
            if (delegate) delegate->kavrinDidLogin();
        } else if (delegate) {
            delegate->kavrinDidNotLogin(false);
        }
    }

private:
    std::weak_ptr<KavrinOAuth> session_;
};
}  // namespace

// Takes a token obtained by the dialog and asks "m_me" for the matching open id; DialogLoginReader
// finishes the log-in. The token is also passed as a parameter because openUrl adds the session's
// own only while the session is valid.
void KavrinOAuth::kavrinDialogLogin(const Text& token, std::optional<platform::Date> expirationDate) {
    setAccessToken(token);
    expirationDate_ = expirationDate;
    // Kept in a member because the request takes its delegate as a weak pointer; a local reader
    // would be gone before the reply.
    dialogReader_ = std::make_shared<DialogLoginReader>(weak_from_this());
    requestWithGraphPath("m_me", Value::Dictionary{{"access_token", token.value_or("")}}, dialogReader_);
}

}  // namespace lumo
