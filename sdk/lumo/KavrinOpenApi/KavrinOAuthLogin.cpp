// The session's log-in interface: the central entry (messenger first, else the web log-in), the
// session as its own log-in delegate, incremental and repeated authorisation, log-out, the token
// digest and the open-id fetch.
#include "platform/console/Console.h"
#include "platform/ui/controls/AlertView.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {
constexpr const char* kLoginAction = "10786";
constexpr const char* kIncrAuthAction = "10788";

bool empty(const std::optional<std::string>& text) { return !text || text->empty(); }

void showAlert(const std::string& title, const std::string& message) {
    platform::ui::AlertView::make(title, message, {}, std::string("我知道啦"))->show();
}
}  // namespace

// ---------------------------------------------------------------- entries

bool KavrinOAuth::authorize(const std::vector<std::string>& permissions, bool inSafari) {
    return authorize(permissions, std::nullopt, inSafari);
}

bool KavrinOAuth::authorize(const std::vector<std::string>& permissions, const Text& localAppId, bool) {
    localAppId_ = localAppId;
    permissions_ = permissions;
    userNick_.reset();
    // The caller's flag is not passed on: the log-in page opens in the SDK's own window.
    return authorizeWithPermissions(permissions_, {}, shared_from_this(), false);
}

bool KavrinOAuth::authorizeWithPermissions(const std::vector<std::string>& permissions,
                                           const Value::Dictionary& extra,
                                           const std::shared_ptr<KavrinLoginDelegate>& delegate, bool inSafari) {
    std::vector<std::string> asked = permissions;
    if (delegate)
        if (auto replaced = delegate->getAuthorizedPermissions(permissions, extra)) asked = *replaced;
    if (authMode_ == 1) asked.push_back("server_side");
    if (OpenApi::authorizeWithPermission(asked, delegate, 1)) {
        VQDataReport::reportData(0, std::string(kLoginAction), appId_, std::nullopt);
        VQDataReport::cgiLoginReport(0, 0);
        OpenApi::setKavrinAuthorizeState(1);
    } else {
        if (delegate) delegate->setReportAction(std::nullopt);
        if (authorizeWithKavrinAppAuthInSafari(inSafari, asked, extra, delegate)) {
            VQDataReport::cgiLoginReport(0, 1);
            OpenApi::setKavrinAuthorizeState(2);
        }
    }
    VQDataReport::reportCheck("LOGIN_CHECK_SDK", 0, 0, std::nullopt);
    return true;
}

bool KavrinOAuth::authorizeWithKavrinAppAuthInSafari(bool, const std::vector<std::string>&, const Value::Dictionary&,
                                                     const std::shared_ptr<KavrinLoginDelegate>&) {
    const std::string scheme = "kavrin" + appId_.value_or("");
    if (!VqApiTool::isRegistSchemeInfoPlistFile(scheme)) {
        showAlert("配置错误", "应用工程配置错误，scheme(" + scheme + ")没有配置，请检查appid并参考SDK使用文档");
        return false;
    }
    // The log-in page needs the SDK's web window, which this build does not have.
    platform::Console::log("Lumo SDK: the web log-in is not available in this build");
    return false;
}

// ---------------------------------------------------------------- the session as log-in delegate

void KavrinOAuth::kavrinDidLogin() {
    OpenApi::setKavrinAuthorizeState(0);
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

bool KavrinOAuth::kavrinNeedPerformIncrAuth(const std::vector<std::string>& permissions) {
    auto d = sessionDelegate();
    if (permissions.empty() || !d || !d->handlesUpdates()) return true;
    return d->kavrinNeedPerformIncrAuth(*this, permissions).value_or(true);
}

std::optional<bool> KavrinOAuth::kavrinNeedPerformReAuth() {
    auto d = sessionDelegate();
    if (!d || !d->handlesUpdates()) return true;
    return d->kavrinNeedPerformReAuth(*this).value_or(true);
}

// ---------------------------------------------------------------- updates

void KavrinIncrAuthLogic::kavrinDidLogin() {
    auto session = kavrinOAuth();
    if (!session) return;
    if (reportAction_) VQDataReport::reportData(0, reportAction_, session->appId(), std::nullopt);
    session->kavrinDidUpdate();
}

void KavrinIncrAuthLogic::kavrinDidNotLogin(bool cancelled) {
    if (auto session = kavrinOAuth()) session->kavrinFailedUpdate(cancelled ? 2 : 1);
}

void KavrinIncrAuthLogic::kavrinDidNotNetWork() {
    if (auto session = kavrinOAuth()) session->kavrinFailedUpdate(3);
}

bool KavrinOAuth::incrAuthWithPermissions(const std::vector<std::string>& permissions) {
    if (permissions.empty() || empty(accessToken_)) return false;
    incrLogic_ = std::make_shared<KavrinIncrAuthLogic>(shared_from_this());
    incrLogic_->setReportAction(std::string(kIncrAuthAction));
    const Value::Dictionary extra{{"isadd", "1"}, {"access_token", *accessToken_}};
    return authorizeWithPermissions(permissions, extra, incrLogic_, false);
}

bool KavrinOAuth::reauthorizeWithPermissions(const std::vector<std::string>& permissions) {
    permissions_ = permissions;
    userNick_.reset();
    incrLogic_ = std::make_shared<KavrinIncrAuthLogic>(shared_from_this());
    return authorizeWithPermissions(permissions, {}, incrLogic_, false);
}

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

KavrinOAuth::Text KavrinOAuth::localEncrytedToken() const {
    if (!accessToken_) return std::nullopt;
    const auto settings = LumoSettings::current();
    return VqApiTool::md5(settings.digestHead + *accessToken_ + appId_.value_or("") + openId_.value_or("") +
                          settings.digestTail);
}

// ---------------------------------------------------------------- open id

Value KavrinOAuth::parseOpenIdBody(const std::string& raw) {
    std::string text = raw;
    if (text.size() >= 13 && text.compare(0, 8, "callback") == 0) text = text.substr(10, text.size() - 13);
    auto parsed = Value::fromJSON(text);
    if (!parsed || !parsed->isDictionary()) return Value(Value::Dictionary{});
    return *parsed;
}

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
    call->setSeq(number);
    openIdCall_ = call;
    call->openUrl(LumoSettings::current().openApiBase + "oauth2.0/m_me", accessToken_, std::nullopt, appId_,
                  std::move(params));
    return true;
}

void KavrinOAuth::getOpenIdResponse(const Reply& reply) {
    if (!reply) return;
    const auto* dict = reply->jsonResponse.dictionaryIf();
    if (!dict || dict->empty()) reply->jsonResponse = parseOpenIdBody(reply->message.value_or(""));
    auto entry = loginDict_.find(std::to_string(reply->seq));
    if (entry == loginDict_.end()) return;
    auto delegate = entry->second.lock();
    loginDict_.erase(entry);
    if (reply->jsonResponse.count() == 0) return;
    const Value& openId = reply->jsonResponse["openid"];
    if (openId.isString() && !openId.stringIf()->empty()) {
        setOpenIdQuietly(*openId.stringIf());
        if (delegate) delegate->kavrinDidLogin();
    } else if (delegate) {
        delegate->kavrinDidNotLogin(false);
    }
}

namespace {
// The dialog log-in's raw "m_me" reply.
class DialogLoginReader : public KavrinRequestDelegate {
public:
    explicit DialogLoginReader(std::weak_ptr<KavrinOAuth> session) : session_(std::move(session)) {}
    void didLoad(KavrinRequest&, const Value&, const Data& raw) override {
        auto session = session_.lock();
        if (!session) return;
        const Value json = KavrinOAuth::parseOpenIdBody(KavrinRequest::textOfBody(raw));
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

void KavrinOAuth::kavrinDialogLogin(const Text& token, std::optional<platform::Date> expirationDate) {
    setAccessToken(token);
    expirationDate_ = expirationDate;
    dialogReader_ = std::make_shared<DialogLoginReader>(weak_from_this());
    requestWithGraphPath("m_me", Value::Dictionary{{"access_token", token.value_or("")}}, dialogReader_);
}

}  // namespace lumo
