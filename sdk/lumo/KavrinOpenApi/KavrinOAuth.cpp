/*
 * Sets up and tears down the SDK session, holds its credentials and routes incoming URLs.
 * initWithAppId converts the id, registers it with the messaging half, starts the configuration
 * requests and reporting, and watches for the application becoming active; the destructor undoes
 * the session's registrations and stops its calls and timers. The credential setters store a value
 * and pass it on through the installed LumoApiHandover. The session must be owned by a shared_ptr,
 * since registering a delegate uses shared_from_this.
 */
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"

#include <mutex>

#include "platform/core/Clock.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/Timer.h"
#include "platform/ui/Application.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/KXAppidConvert.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewLoadJs.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

namespace {
std::mutex gHandoverMutex;
LumoApiHandover gHandover;
}  // namespace

// Returns a copy, so the callbacks run after the mutex is released and may themselves call install
// or current without deadlock.
LumoApiHandover LumoApiHandover::current() {
    std::lock_guard lock(gHandoverMutex);
    return gHandover;
}

void LumoApiHandover::install(LumoApiHandover handover) {
    std::lock_guard lock(gHandoverMutex);
    gHandover = std::move(handover);
}

std::shared_ptr<KavrinOAuth> KavrinOAuth::initWithAppId(const Text& appId,
                                                        const std::shared_ptr<KavrinSessionDelegate>& delegate) {
    auto session = std::shared_ptr<KavrinOAuth>(new KavrinOAuth());
    KXAppidConvert convert;
    // A refused id returns before anything is registered; appId_ stays empty, and the destructor
    // then skips unregistering the application.
    if (!convert.InitWithAppId(appId)) return session;
    session->authMode_ = 0;
    session->appId_ = convert.GetConnectionAppId();
    // Must follow the assignment of appId_, which setSessionDelegate passes to registerApp.
    session->setSessionDelegate(delegate);
    session->redirectURI_ = LumoSettings::current().portalHost;
    session->userGetUserInfo_ = true;
    const auto handover = LumoApiHandover::current();
    if (handover.registerLumoConnectAppId) handover.registerLumoConnectAppId(*session->appId_);
    if (handover.registerPluginWithId) handover.registerPluginWithId(convert.GetMLumoAppId().value_or(""));
    auto config = ConfigManager::GetInstance();
    // Set before the two requests, which send this id. They are called directly and not through
    // updateConfig, so the age of the stored configuration does not hold them back.
    config->setAppid(*appId);
    config->requestConfig();
    config->requestSDKWebViewConfig();
    VQDataReport::ztaStart(*appId);
    OpenApi::setKavrinAuthorizeState(0);
    // A strong pointer in the observer's callback would keep the session alive, and the destructor
    // that removes the observer would not run.
    std::weak_ptr<KavrinOAuth> weak = session;
    session->activeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ui::kApplicationDidBecomeActiveNotification, nullptr, nullptr,
        [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->appBecomeActive();
        });
    return session;
}

KavrinOAuth::~KavrinOAuth() {
    // Passes the raw pointer because shared_from_this can no longer be used during destruction.
    if (appId_) OpenApi::unRegisterApp(*appId_, registeredDelegate_, this);
    for (auto& [seq, call] : apiRequests_) call->cancel();
    apiRequests_.clear();
    if (activeObserver_) platform::NotificationCenter::defaultCenter().removeObserver(activeObserver_);
    stopNetworkWatch();
    if (timer_) timer_->invalidate();
    VQWebViewLoadJs::clear();
}

void KavrinOAuth::appBecomeActive() {
    // Only state 1 is reset when the application comes to the front; other values are left alone.
    if (OpenApi::kavrinAuhorizeState() == 1) OpenApi::setKavrinAuthorizeState(0);
}

void KavrinOAuth::setSessionDelegate(const std::shared_ptr<KavrinSessionDelegate>& delegate) {
    if (!delegate) {
        OpenApi::unRegisterAppSessionDelegate(registeredDelegate_);
        sessionDelegate_.reset();
        registeredDelegate_ = nullptr;
        return;
    }
    sessionDelegate_ = delegate;
    // The session holds its delegate weakly, so the caller must keep it alive. The raw pointer
    // still identifies the registration once the weak one has expired.
    registeredDelegate_ = delegate.get();
    OpenApi::registerApp(appId_.value_or(""), delegate, shared_from_this());
}

void KavrinOAuth::setOpenId(const Text& openId) {
    if (openId != openId_) openId_ = openId;
    // The hand-over takes place even when the id is unchanged, and an empty value is passed on
    // too, so the other side also learns of a cleared id.
    if (auto h = LumoApiHandover::current().registerLumoConnectOpenId) h(openId_);
}

void KavrinOAuth::setAccessToken(const Text& token) {
    if (token != accessToken_) accessToken_ = token;
    if (auto h = LumoApiHandover::current().registerAccessToken) h(token);
}

void KavrinOAuth::setUin(const Text& uin) {
    uin_ = uin;
    // Clearing the uin is not handed over, because this slot takes a plain string and has no form
    // for a missing value.
    if (uin)
        if (auto h = LumoApiHandover::current().registerLumoUin) h(*uin);
}

// An skey together with a uin is enough, with no expiry check. Otherwise the token needs an
// expiration date later than now; a token without a date counts as invalid.
bool KavrinOAuth::isSessionValid() const {
    if (skey_ && uin_) return true;
    return accessToken_ && expirationDate_ &&
           expirationDate_->secondsSince1970 > platform::Clock::now().secondsSince1970;
}

bool KavrinOAuth::isOpenIdValid() const {
    if (skey_ && uin_) return true;
    return openId_.has_value();
}

bool KavrinOAuth::HandleOpenURL(const std::string& url, const std::string& sourceApplication) {
    // A browser's log-in answer goes to the web log-in window first.
    if (auto session = OpenApi::registeredSession())
        if (auto kit = session->loginViewKit_; kit && kit->handleOpenURL(url, sourceApplication)) return true;
    // Reached when there is no registered session, no log-in window, or the window did not take
    // the URL.
    return OpenApi::handleOpenURL(url, sourceApplication);
}

bool KavrinOAuth::CanHandleOpenURL(const std::string& url) {
    return OpenApi::canHandleOpenURL(url) || KavrinApiInterface::canOpenURL(url);
}

bool KavrinOAuth::handleOpenURL(const std::string& url) {
    return KavrinApiInterface::handleOpenURL(url, sessionDelegate());
}

// Below system version 7.0 version 2 is enough; from 7.0 on it has to be 3.
bool KavrinOAuth::iphoneLumoSupportSSOLogin() {
    return VqApiTool::systemVersion() < 7.0 ? OpenApi::lumoVersion() > 1 : OpenApi::lumoVersion() > 2;
}

// The same split with other limits: at least 3 below system version 7.0, at least 5 from there on.
bool KavrinOAuth::iphoneBrisaSupportSSOLogin() {
    return VqApiTool::systemVersion() < 7.0 ? OpenApi::brisaVersion() > 2 : OpenApi::brisaVersion() > 4;
}

std::string KavrinOAuth::getOwnBaseUrl() const {
    return "kavrin" + appId_.value_or("") + "://" + redirectURI_.value_or("");
}

// Changes the in-memory field of the shared ConfigManager from its initial 2 to 1. It is not part
// of the saved dictionary, so it has to be called again in each process.
void KavrinOAuth::openSDKWebViewLumoShareEnable() { ConfigManager::GetInstance()->setSdkWebViewConfigEnable(1); }

}  // namespace lumo
