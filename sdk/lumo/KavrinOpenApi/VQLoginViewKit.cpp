/*
 * Runs one log-in over two routes that share the kit's fields. The web route builds the
 * authorisation address, loads it in the window and judges each navigation in
 * webViewKitShouldStartLoad, where the redirect's tokens are read before the window closes. The
 * browser route stores a random key under the log-in's serial in loginDict_, opens a browser, and
 * later matches the answer to that record in handleOpenURL. webViewKitDidFinishedWithError then
 * decides what the delegate hears, from the stored token and expiry and the flags isUseSafari and
 * isUserCancel, so those must be set before the window is closed.
 */
#include "sdk/lumo/KavrinOpenApi/VQLoginViewKit.h"

#include <cctype>
#include <cstdlib>

#include "platform/core/Clock.h"
#include "platform/net/Url.h"
#include "platform/net/UrlQuery.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/ui/Application.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

namespace lumo {

using platform::Error;
using platform::Value;

namespace {
constexpr const char* kAuthScheme = "auth://";
constexpr const char* kNewBrowser = "radiridureva://";
constexpr const char* kOldBrowser = "qvtbrowser://";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The comma depends on whether the output is still empty: {"a", "b"} gives "a,b", and an empty
// list gives "".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

std::string lowered(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be where char is signed.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether `url` is the log-in's redirect "auth://" + `rest`: the scheme exactly "auth", and the
// host, port and path those of the redirect (an empty path is "/"). An address that merely holds
// the redirect's text (another scheme, a longer host, the text in a query) is not it.
bool isRedirect(const std::string& url, const std::string& rest) {
    if (!url.starts_with(kAuthScheme)) return false;
    const auto target = platform::Url::parse(url);
    const auto redirect = platform::Url::parse(kAuthScheme + rest);
    if (!target || !redirect || !target->hasAuthority() || !redirect->hasAuthority()) return false;
    const auto path = [](const platform::Url& u) { return u.path().empty() ? std::string("/") : u.path(); };
    // Hosts compare without regard to case and the user part must match too. Query and fragment
    // are left out, since the tokens arrive there. An empty host never matches, so a kit without a
    // redirect recognises none.
    return !target->host().empty() && lowered(target->host()) == lowered(redirect->host()) &&
           target->port() == redirect->port() && target->user() == redirect->user() && path(*target) == path(*redirect);
}

bool openURL(const std::string& url) { return platform::ui::Application::shared()->openURL(url); }
bool canOpenURL(const std::string& url) { return platform::ui::Application::shared()->canOpenURL(url); }
}  // namespace

std::shared_ptr<VQLoginViewKit> VQLoginViewKit::initWithAppId(Text appId, Text redirectURI,
                                                              std::optional<std::vector<std::string>> permissions,
                                                              std::weak_ptr<VQLoginViewDelegate> loginDelegate) {
    auto kit = init();
    kit->setAuthorData(std::move(appId), std::move(redirectURI), std::move(permissions));
    kit->loginDelegate = std::move(loginDelegate);
    return kit;
}

// The constructor is private, so the object is made with new instead of make_shared. The delegate
// can be set only once the shared_ptr exists, because self() relies on shared_from_this, which
// throws before that.
std::shared_ptr<VQLoginViewKit> VQLoginViewKit::init() {
    auto kit = std::shared_ptr<VQLoginViewKit>(new VQLoginViewKit());
    kit->setDelegate(kit->self());
    return kit;
}

VQLoginViewKit::~VQLoginViewKit() = default;

// Weak on purpose: the kit is its own window delegate, and a strong pointer to itself would keep
// it alive for good.
std::weak_ptr<VQWebViewKitDelegate> VQLoginViewKit::self() {
    return std::static_pointer_cast<VQLoginViewKit>(shared_from_this());
}

void VQLoginViewKit::setAuthorData(Text id, Text redirect, std::optional<std::vector<std::string>> scopes) {
    appId = std::move(id);
    redirectURI = std::move(redirect);
    permissions = std::move(scopes);
}

// Replaces all earlier log-in data, absent values included, then starts the web log-in; false
// means there was no app id.
bool VQLoginViewKit::openWithAppId(Text id, Text redirect, std::optional<std::vector<std::string>> scopes,
                                   std::weak_ptr<VQLoginViewDelegate> delegate) {
    setAuthorData(std::move(id), std::move(redirect), std::move(scopes));
    loginDelegate = std::move(delegate);
    return openLogin();
}

std::string VQLoginViewKit::authorizePageURL() { return LumoSettings::current().oauthBase + "m_authorize"; }

std::string VQLoginViewKit::callbackPrefix() const {
    return "kavrin" + appId.value_or("") + "://" + LumoSettings::current().callbackHost;
}

std::string VQLoginViewKit::getOwnBaseUrl() const {
    return "kavrin" + appId.value_or("") + "://" + redirectURI.value_or("");
}

void VQLoginViewKit::prepareRedirect() {
    if (!redirectURI) redirectURI = "http://" + LumoSettings::current().portalHost + "/";
    const size_t at = redirectURI->find("://");
    if (at != std::string::npos) redirectURI = redirectURI->substr(at + 3);
}

// Only values are escaped, so keys must already be fit for a URL. Values that are not strings are
// written by their description. Absent params return the base unchanged, while an empty dictionary
// still adds the "?".
std::string VQLoginViewKit::generateUrlString(const std::string& base, const std::optional<Value::Dictionary>& params) {
    if (!params) return base;
    std::string out = base + "?";
    bool first = true;
    for (const auto& [key, value] : *params) {
        const std::string* text = value.stringIf();
        out += (first ? "" : "&") + key + "=" + stringByEncodeUrl(text ? *text : value.description());
        first = false;
    }
    return out;
}

Value::Dictionary VQLoginViewKit::commonParams(const char* responseType) const {
    return {{"response_type", responseType},
            {"client_id", appId.value_or("")},
            {"redirect_uri", std::string(kAuthScheme) + redirectURI.value_or("")},
            {"display", "mobile"},
            {"state", "test"},
            {"switch", "1"}};
}

// ---------------------------------------------------------------- web log-in

bool VQLoginViewKit::openWithExtraParams(const std::optional<Value::Dictionary>& extra) {
    // Marks this as a web log-in; were the flag left set, webViewKitDidFinishedWithError would
    // leave the result to the browser's answer and report nothing.
    isUseSafari = false;
    if (!appId) {
        isBrowserError = false;
        return false;
    }
    // webLoginURL reads isBrowserError while building the address, so the flag may be cleared only
    // after this call. It thus marks a single attempt.
    loadLoginURL(webLoginURL(extra), std::string());
    isBrowserError = false;
    return true;
}

std::string VQLoginViewKit::webLoginURL(const std::optional<Value::Dictionary>& extra) {
    prepareRedirect();
    Value::Dictionary params = commonParams("token");
    // Later layers win: SDK information replaces common entries, and `extra` replaces both. The
    // scope and browser_error entries come last, so `extra` cannot override them when they are
    // set.
    for (auto& [k, v] : VqApiTool::SDKInfo()) params[k] = v;
    if (extra)
        for (auto& [k, v] : *extra) params[k] = v;
    if (permissions) params["scope"] = joined(*permissions);
    if (isBrowserError) params["browser_error"] = "1";
    return generateUrlString(authorizePageURL(), params);
}

// Reuses the window if there is one, otherwise opens it. The base class's openWithUrl is named
// explicitly because this class's own version clears the tokens first.
void VQLoginViewKit::loadLoginURL(std::string url, std::optional<std::string> title) {
    if (webViewController()) {
        VQWebViewKit::loadReqURL(std::move(url), std::move(title), self());
        return;
    }
    VQWebViewKit::openWithUrl(std::move(url), std::move(title), self());
}

void VQLoginViewKit::openWithUrl(std::string url, std::optional<std::string> title) {
    // Drops the previous log-in's token and expiry; otherwise closing the new window would be
    // reported as a success with the old token.
    cleanUp();
    VQWebViewKit::openWithUrl(std::move(url), std::move(title), self());
}

// Returning true lets the window load the address; false means the kit has dealt with it or
// refused it. Addresses other than the redirect are tested for an answer, then cancel, then the
// browser request, and whatever is left loads as an ordinary page. The redirect itself is never
// loaded.
bool VQLoginViewKit::webViewKitShouldStartLoad(VQWebViewKit& kit, const std::string& url, WebViewNavigationType) {
    if (url.empty()) return false;
    if (url == requestUrl()) return true;
    if (!isRedirect(url, redirectURI.value_or(""))) {
        // Such an address is treated like a browser's answer, without a sender name. The
        // navigation stops whatever handleOpenURL returns.
        if (contains(url, callbackPrefix() + "/")) {
            handleOpenURL(url);
            return false;
        }
        if (url == "kavrin" + appId.value_or("") + "://cancel") {
            // Both flags are set before closing: webViewKitDidFinishedWithError reports nothing
            // while isUseSafari is set, and isUserCancel makes it report the failure without an
            // error.
            isUseSafari = false;
            isUserCancel = true;
            kit.doClose();
            return false;
        }
        if (!contains(url, "auth://browser")) return true;
        // The page's word sends the user to another application: as often as the application lets
        // pages open one, and the address itself goes nowhere after.
        if (!platform::ui::Application::shared()->pageLinkGate().mayOpen(url)) return false;
        const auto pairs = dictionaryByParseUrlFromSeparator(url, "?");
        if (contains(url, "redir")) {
            errorUrl.reset();
            if (auto it = pairs.find("redir"); it != pairs.end()) errorUrl = it->second;
        }
        // The fallbacks run in order: a browser first, then the web log-in again if the page sent
        // "fall_to_wv=1", and last the error page from "redir".
        if (openWithSafariAndExtraParams(extraParams)) return false;
        if (auto it = pairs.find("fall_to_wv"); it != pairs.end() && it->second == "1") {
            // Makes the next address carry "browser_error=1", which tells the page that no browser
            // could be opened.
            isBrowserError = true;
            openWithExtraParams(extraParams);
            return false;
        }
        if (errorUrl) {
            // The error page is the page's word: it may not take the window where the page could
            // not go itself.
            if (kit.pageMayOpen(*errorUrl)) loadLoginURL(*errorUrl, std::string(kErrorTitle));
        }
        return false;
    }
    if (!contains(url, "access_token")) {
        kit.doClose();
        return false;
    }
    // Must come before the close, since the finish handler recognises success by the token and
    // expiry stored here.
    readRedirect(url);
    kit.doClose();
    return false;
}

void VQLoginViewKit::readRedirect(const std::string& url) {
    // The pairs are looked for after "#" first, and after "?" only if that yields none.
    auto pairs = dictionaryByParseUrlFromSeparator(url, "#");
    if (pairs.empty()) pairs = dictionaryByParseUrlFromSeparator(url, "?");
    // Removes each pair it returns, so what is left at the end is exactly what passData_ receives.
    auto take = [&](const char* key) -> Text {
        auto it = pairs.find(key);
        if (it == pairs.end()) return std::nullopt;
        std::string value = std::move(it->second);
        pairs.erase(it);
        return value;
    };
    accessToken_ = take("access_token");
    openId_ = take("openid");
    // expires_in counts seconds from now and is stored as a point in time: "7200" becomes the
    // current time plus two hours. Text that is not a number counts as 0, which means expired at
    // once.
    if (auto expires = take("expires_in"))
        expirationDate_ = platform::Date{platform::Clock::now().secondsSince1970 + std::atof(expires->c_str())};
    encryToken_ = take("encrytoken");
    // Looked up without being removed, unlike the other tokens, so pay_token also appears in
    // passData_.
    if (auto it = pairs.find("pay_token"); it != pairs.end()) payToken_ = it->second;
    // Taken only to be discarded, which keeps these three out of passData_.
    for (const char* key : {"page_type", "auth_time", "state"}) take(key);
    passData_.clear();
    for (auto& [k, v] : pairs) passData_[k] = v;
}

// ---------------------------------------------------------------- browser log-in

bool VQLoginViewKit::isNewLumoBrowserInstall() { return canOpenURL(kNewBrowser); }
bool VQLoginViewKit::isOldLumoBrowserInstall() { return canOpenURL(kOldBrowser); }

// Returns true only when a browser was opened, so a caller can fall back on false. An app id and a
// serial are both required.
bool VQLoginViewKit::openWithSafariAndExtraParams(const std::optional<Value::Dictionary>& extra) {
    if (!appId) return false;
    if (!redirectURI) prepareRedirect();
    if (!loginDict_) loginDict_.emplace();
    // A fresh key for each hand-off: it travels as "token_key" and stays in the record, where
    // handleOpenURL uses it to decode the returned token.
    const std::string key = VqApiTool::random16Str();
    // The serial is the record's key in loginDict_; without it an answer could not be matched to
    // its log-in.
    if (!serial) return false;
    // The scheme and multitasking are checked before a record is kept: a hand-off that cannot
    // happen leaves nothing waiting for an answer that will never come.
    if (!VqApiTool::isRegistSchemeInfoPlistFile("kavrin" + *appId)) return false;
    if (!LumoSettings::current().multitasking) return false;
    (*loginDict_)[*serial] = LoginRecord{key, newloginDelegate};
    prepareRedirect();
    Value::Dictionary params = commonParams(authMode == 1 ? "code" : "token");
    params["browser"] = "1";
    params["b_time"] = std::to_string(static_cast<unsigned long long>(platform::Clock::wallMillis()));
    params["token_key"] = key;
    params["serial"] = *serial;
    for (auto& [k, v] : VqApiTool::SDKInfo()) params[k] = v;
    if (extra)
        for (auto& [k, v] : *extra) params[k] = v;
    if (permissions) params["scope"] = joined(*permissions);
    params["redirect_uri"] = getOwnBaseUrl();
    const std::string address = KavrinRequest::serializeURL(authorizePageURL(), params, "GET");
    if (isNewLumoBrowserInstall()) isUseSafari = openURL(std::string(kNewBrowser) + "url=" + address);
    if (isOldLumoBrowserInstall() && VqApiTool::systemVersion() >= 6.0)
        isUseSafari = openURL(std::string(kOldBrowser) + "url=" + address);
    // The system browser is the last resort, tried with the plain address when no browser of the
    // maker has taken it.
    if (!isUseSafari) {
        isUseSafari = canOpenURL(address);
        if (isUseSafari) isUseSafari = openURL(address);
    }
    // No answer can come when nothing was opened, so the record is withdrawn.
    if (!isUseSafari) loginDict_->erase(*serial);
    return isUseSafari;
}

bool VQLoginViewKit::canHandleOpenURL(const std::string& url) const {
    // rfind with position 0 is a starts-with test. Either form of answer is accepted: the callback
    // host or the application's own redirect.
    return url.rfind(callbackPrefix(), 0) == 0 || url.rfind(getOwnBaseUrl(), 0) == 0;
}

// An absent query gives no map at all, which handleOpenURL treats as not handled. A second "="
// cuts the value: "a=1=2" gives "1" for "a".
std::optional<std::map<std::string, std::string>> VQLoginViewKit::parseURLParams(const Text& query) {
    if (!query) return std::nullopt;
    // Keys stay escaped; values are unescaped and stop at a second "=".
    return platform::queryDictionary(
        *query, {.unescapeValues = true, .extraEquals = platform::QuerySplitOptions::ExtraEquals::CutValue});
}

bool VQLoginViewKit::isScriptIdentifier(const std::string& text) {
    if (text.empty() || text.size() > 128) return false;
    // True at the start of each dotted segment, where neither a digit nor another dot may stand:
    // "a1.b" passes, while "1a", ".a" and "a..b" fail.
    bool atStart = true;
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (atStart) return false;
            atStart = true;
        } else if (letter || (digit && !atStart)) {
            atStart = false;
        } else {
            return false;
        }
    }
    // Still true after a final dot, so "a." is rejected.
    return !atStart;
}

void VQLoginViewKit::doJsFun(const std::string& script) {
    if (auto controller = webViewController())
        if (auto page = controller->webview()) page->stringByEvaluatingJavaScriptFromString(script);
    doClose();
}

bool VQLoginViewKit::handleOpenURL(const std::string& url, const std::string& sender) {
    if (!canHandleOpenURL(url)) return false;
    // Any application may open this scheme: a named sender must be one of the browsers.
    if (!LumoSettings::current().browserAllowed(sender)) return false;
    // Answers are taken only while at least one hand-off is waiting.
    if (!loginDict_ || loginDict_->empty()) return false;
    const auto parsed = platform::Url::parse(url);
    Text part;
    // The fragment wins over the query when both are present. With neither, or an address that
    // does not parse, `part` stays absent and the answer is refused below.
    if (parsed) part = parsed->fragment() ? parsed->fragment() : parsed->query();
    auto pairs = parseURLParams(part);
    if (!pairs) return false;

    if (auto cb = pairs->find("cb"); cb != pairs->end()) {
        // The page's callback receives every pair, but only a plain script name that browser
        // answers use is called: any other text or name would run script of the sender's choosing
        // (a name such as "localStorage.clear" or "location.assign" is script enough).
        if (isScriptIdentifier(cb->second) && LumoSettings::current().browserCallbackAllowed(cb->second)) {
            Value::Dictionary all;
            for (auto& [k, v] : *pairs) all[k] = v;
            // All pairs become one JSON object passed as the only argument, in the form
            // done({"serial":"7"}). The quoting keeps their values as data; if conversion fails,
            // an empty object is passed.
            const std::string script = cb->second + "(" + Value(all).toJSON(true).value_or("{}") + ")";
            // The queued block holds the kit weakly, so a kit released in the meantime is not
            // revived and the script is skipped.
            auto weak = std::weak_ptr<VQLoginViewKit>(std::static_pointer_cast<VQLoginViewKit>(shared_from_this()));
            platform::DispatchQueue::main()->async([weak, script] {
                if (auto kit = weak.lock()) kit->doJsFun(script);
            });
        } else {
            doClose();
        }
    } else {
        doClose();
    }

    const auto get = [&](const char* key) -> Text {
        auto it = pairs->find(key);
        return it == pairs->end() ? Text() : Text(it->second);
    };
    const Text answerSerial = get("serial");
    if (!answerSerial) return false;
    auto record = loginDict_->find(*answerSerial);
    if (record == loginDict_->end()) return false;
    // Copied out before the erase destroys the record. Erasing makes each record good for one
    // answer: a repeat with the same serial returns false above.
    const Text tokenKey = record->second.tokenKey;
    loginDict_->erase(record);
    const Text token = get("access_token");
    if (token && answerSerial && tokenKey) {
        accessToken_ = VqApiTool::decodeAccessToken(token, *tokenKey);
        if (auto id = get("openid")) openId_ = id;
        // A zero or non-numeric expires_in is ignored and leaves the stored date as it was.
        if (auto expires = get("expires_in"); expires && std::atoll(expires->c_str()) != 0)
            expirationDate_ =
                platform::Date{platform::Clock::now().secondsSince1970 + static_cast<double>(std::atoll(expires->c_str()))};
        if (accessToken_ && !accessToken_->empty() && expirationDate_) reportSuccess(answerSerial);
        return true;
    }
    const Text error = get("error");
    if (error == "service_disabled_use_browser") {
        // Starts a new hand-off with a new key under the kit's current serial; the old record is
        // already gone.
        openWithSafari();
        return true;
    }
    // True means reporting a blank Error, false reporting none, which the delegate reads as the
    // user's refusal. "access_denied" alone gives none; with an error_code, or for another error
    // text, the Error is sent.
    const bool emptyError = get("error_code") || (error && *error != "access_denied");
    reportFailure(emptyError ? std::optional<Error>(Error()) : std::nullopt, answerSerial);
    return true;
}

// ---------------------------------------------------------------- reports

void VQLoginViewKit::reportSuccess(const Text& s) {
    // Locking keeps the delegate alive during the call; if it is already gone, the result is
    // dropped silently.
    if (auto d = loginDelegate.lock()) d->loginViewKitDidSucceedLogin(*this, s);
}

void VQLoginViewKit::reportFailure(const std::optional<Error>& error, const Text& s) {
    if (auto d = loginDelegate.lock()) d->loginViewKitDidFailuredWithError(*this, error, s);
}

void VQLoginViewKit::webViewKitDidFinishedWithError(VQWebViewKit& kit, const std::optional<Error>& error) {
    // The delegate may release its last reference to the kit while being told the result, and the
    // kit is still used after that.
    auto keep = shared_from_this();
    if (accessToken_ && !accessToken_->empty() && expirationDate_) {
        // A browser log-in's success is reported by handleOpenURL, so only the flag is cleared
        // here and the delegate is not told twice.
        if (isUseSafari) {
            isUseSafari = false;
            return;
        }
        reportSuccess(serial);
        kit.doClose();
        return;
    }
    // The browser's answer is still to come, so the window closes without a report.
    if (isUseSafari) {
        kit.doClose();
        return;
    }
    std::optional<Error> reported = error;
    // A cancel hides whatever error came with the close. The flag is reset so that it covers this
    // one log-in only.
    if (isUserCancel) {
        reported.reset();
        isUserCancel = false;
    }
    reportFailure(reported, serial);
    kit.doClose();
}

void VQLoginViewKit::webViewKitDidLoadWithNetworkError(VQWebViewKit&, const Error& error) {
    // While a browser has the log-in, a network failure in the window does not decide its result.
    if (!isUseSafari) reportFailure(error, serial);
}

// This and the next two ask the log-in delegate; without one, every orientation is allowed.
bool VQLoginViewKit::webViewKitShouldAutorotateToInterfaceOrientation(VQWebViewKit&, int orientation) {
    auto d = loginDelegate.lock();
    return d ? d->loginViewKitShouldAutorotateToInterfaceOrientation(*this, orientation) : true;
}

uint32_t VQLoginViewKit::supportedInterfaceOrientationsWithWebkit(VQWebViewKit&) {
    auto d = loginDelegate.lock();
    return d ? d->supportedInterfaceOrientationsWithLoginWebkit(*this) : kVQAllOrientations;
}

bool VQLoginViewKit::shouldAutorotateWithWebkit(VQWebViewKit&) {
    auto d = loginDelegate.lock();
    return d ? d->shouldAutorotateWithLoginWebkit(*this) : true;
}

// Also forgets the redirect and permissions, so the next log-in needs them set again or uses the
// default redirect and no scope. The app id and the waiting records in loginDict_ stay.
void VQLoginViewKit::clearData() {
    accessToken_.reset();
    openId_.reset();
    errorUrl.reset();
    expirationDate_.reset();
    newloginDelegate.reset();
    permissions.reset();
    redirectURI.reset();
}

// Clears just the previous result and keeps the redirect and permissions, so a new log-in can
// start straight away.
void VQLoginViewKit::cleanUp() {
    accessToken_.reset();
    openId_.reset();
    expirationDate_.reset();
}

}  // namespace lumo
