/*
 * Runs a share through the messenger's web pages, either in the SDK's own window or in a browser.
 * Both entries check the message, turn it into page parameters and build the page address. In the
 * window, the page sends commands back as "openjsbridge" addresses, through which a picture is
 * uploaded and the share's outcome recorded. The share ends with a callback address opened through
 * the application, built from `isComplete_` and `ret_` if the page gave none; `isClosed_` keeps
 * that answer from being given twice. The last part reads such an address back into a result
 * message.
 */
#include "sdk/lumo/LumoApi/LumoWebViewKit.h"

#include <algorithm>
#include <cstdlib>

#include "platform/console/Console.h"
#include "platform/net/Url.h"
#include "platform/net/UrlConnection.h"
#include "platform/net/UrlQuery.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "platform/storage/Bundle.h"
#include "platform/text/Unicode.h"
#include "platform/text/UrlEscaping.h"
#include "platform/ui/Application.h"
#include "sdk/lumo/KavrinOpenApi/ConfigManager.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoApiMessage.h"
#include "sdk/lumo/LumoApi/LumoApiObject.h"
#include "sdk/lumo/LumoApi/LumoShareSettings.h"

namespace lumo {

namespace {

using platform::Data;
using platform::Value;

// Returns the slot itself by reference, so that `instance` can fill it and `resetForTesting` can
// empty it.
std::shared_ptr<LumoWebViewKit>& shared() {
    static std::shared_ptr<LumoWebViewKit> kit;
    return kit;
}

std::string appIdText() { return LumoApiDatastore::instance().appId().value_or(""); }

// A title or summary of `limit` UTF-16 units or more keeps its first `limit` - 2 units (a
// character of two units is not split: its first half goes too).
std::string cut(const std::string& text, size_t limit) {
    if (platform::utf16Length(text) < limit) return text;
    std::u16string units = platform::utf8ToUTF16(text);
    // With a limit of 41, a text of 40 units was returned whole above, while one of 41 keeps 39.
    // If the 39th unit is the first half of a pair, 38 are kept, since a lone half is not valid
    // UTF-16 to convert back.
    size_t keep = limit - 2;
    if (keep > 0 && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
    units.resize(keep);
    return platform::utf16ToUTF8(units);
}

bool nonEmpty(const std::optional<Data>& d) { return d && !d->empty(); }
bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// Query pairs split at "&" and "=", both sides unescaped; the first two parts of a piece count.
std::map<std::string, std::string> queryPairs(const std::string& query) {
    return platform::queryDictionary(query, {.unescapeKeys = true,
                                             .unescapeValues = true,
                                             .extraEquals = platform::QuerySplitOptions::ExtraEquals::CutValue});
}

// The JSON "ret" of a callback's "response" value (0 when it has none).
std::optional<Value> responseJSON(const std::map<std::string, std::string>& pairs) {
    // The whole parsed value is returned, not "ret" alone: the callers look up "ret" and "msg" in
    // it and decide themselves what a missing response means.
    auto it = pairs.find("response");
    if (it == pairs.end()) return std::nullopt;
    return LumoWebViewKit::JSONValue(it->second);
}

// Accepts a number or its text, so 5 and "5" both give 5. Other kinds of value, a missing one
// included, give 0.
int32_t intOf(const Value& v) {
    if (auto n = v.asInt64()) return static_cast<int32_t>(*n);
    if (const auto* s = v.stringIf()) return std::atoi(s->c_str());
    return 0;
}

// The fetch of a picture the page's upload names by address. Its transfer stops at the picture's
// bound: a longer picture is not sent.
struct PictureFetch : platform::UrlConnectionDelegate {
    std::function<void(std::optional<Data>)> done;
    Data body;
    void didReceiveData(platform::UrlConnection&, std::span<const uint8_t> data) override {
        body.insert(body.end(), data.begin(), data.end());
    }
    void didFinishLoading(platform::UrlConnection&) override { done(std::move(body)); }
    // The part already received is dropped, and `done` is told there is no picture. `done`
    // therefore runs after a failure as well as after success, and the upload step that waits on
    // it is not left hanging.
    void didFailWithError(platform::UrlConnection&, const platform::Error& error) override {
        body = Data();
        if (error.code() == platform::UrlConnection::kErrorDataLengthExceedsMaximum)
            platform::Console::log("Lumo web share: the page's picture is longer than " +
                                   std::to_string(LumoWebViewKit::kMaxPictureBytes) + " bytes; it is not sent");
        done(std::nullopt);
    }
};

}  // namespace

// ============================================================================ instance

LumoWebViewKit::LumoWebViewKit() : webViewKit_(VQWebViewKit::init()) {}

// The upload service is a shared instance that does not belong to this object, so the delegate set
// by `doUploadImage` is taken back here.
LumoWebViewKit::~LumoWebViewKit() {
    webViewKit_.reset();
    LumoOpenUpload::instance().setUploadDelegate({});
}

// The kit has to be owned by a shared_ptr: the window and the upload service are given
// `weak_from_this`, and `closeAndOpen` calls `shared_from_this`.
std::shared_ptr<LumoWebViewKit> LumoWebViewKit::instance() {
    auto& kit = shared();
    if (!kit) kit = std::shared_ptr<LumoWebViewKit>(new LumoWebViewKit());
    return kit;
}

void LumoWebViewKit::resetForTesting() {
    shared().reset();
    LumoOpenUpload::resetForTesting();
}

// Both entries call this before a share starts. Until the page reports otherwise, the share counts
// as not complete, so closing the window answers with a cancel.
void LumoWebViewKit::reset() {
    isComplete_ = false;
    ret_ = 0;
    isClosed_ = 0;
}

bool LumoWebViewKit::isNewLumoBrowserInstall() { return LumoOpenApiUtility::canOpenURL(std::string("radiridureva://")); }
bool LumoWebViewKit::isOldLumoBrowserInstall() { return LumoOpenApiUtility::canOpenURL(std::string("qvtbrowser://")); }

// ============================================================================ page parameters

int32_t LumoWebViewKit::setSDKWebShareParam(const std::shared_ptr<LumoApiMessage>& message, Value::Dictionary& param) {
    const auto object = message ? message->object : nullptr;
    if (!(isKind<LumoApiTextObject>(object) || isKind<LumoApiNewsObject>(object) || isKind<LumoApiImageObject>(object) ||
          isKind<LumoApiAudioObject>(object) || isKind<LumoApiVideoObject>(object) ||
          isKind<LumoApiWebImageObject>(object)))
        return 1;
    // Parameters gather in a local dictionary and reach `param` at the very end, so a failing call
    // leaves the caller's dictionary as it was. The codes are 1 for a message or object of the
    // wrong kind, 5 for a link without a target and -1 when no app id is registered.
    Value::Dictionary p;
    if (object->title) p["title"] = cut(*object->title, 41);
    if (object->description) p["summary"] = cut(*object->description, 201);
    auto uploadId = [] { return std::to_string(LumoOpenUpload::getUploadID()); };
    if (auto* link = dynamic_cast<LumoApiURLObject*>(object.get())) {
        const std::string target = link->url.value_or("");
        if (target.empty()) return 5;
        p["targeturl"] = target;
        const bool previewData = nonEmpty(link->previewImageData);
        // For news, a preview address wins over preview bytes: with both, the type is "3" and no
        // upload id is drawn. An address that is present but empty also leads to "3", though line
        // by line below it is then not sent as "imageUrl".
        if (isKind<LumoApiNewsObject>(object)) {
            if (!link->previewImageURL && previewData) {
                p["shareType"] = "2";
                p["uploadid"] = uploadId();
            } else {
                p["shareType"] = "3";
            }
        } else if (isKind<LumoApiAudioObject>(object)) {
            // Here the bytes alone decide. Audio with both bytes and an address gets type "7", an
            // upload id and, further down, "imageUrl" as well.
            p["shareType"] = previewData ? "7" : "4";
            if (previewData) p["uploadid"] = uploadId();
        } else {
            p["shareType"] = previewData ? "8" : "5";
            if (previewData) p["uploadid"] = uploadId();
        }
        if (nonEmpty(link->previewImageURL)) p["imageUrl"] = *link->previewImageURL;
    } else if (isKind<LumoApiImageObject>(object) || isKind<LumoApiWebImageObject>(object)) {
        p["shareType"] = "1";
        p["uploadid"] = uploadId();
    } else if (auto* text = dynamic_cast<LumoApiTextObject*>(object.get())) {
        p["shareType"] = "6";
        p["textData"] = text->text.value_or("");
    }
    // SDK values are merged after the share's own and replace those under the same key. The keys
    // set below come later still and replace the SDK's in turn.
    for (auto& [k, v] : VqApiTool::SDKInfo()) p[k] = v;
    const std::string appId = appIdText();
    if (appId.empty()) return -1;
    p["appId"] = appId;
    p["nobar"] = "1";
    p["wifi"] = VQOSDKReachability::networkStatus() == VQNetworkStatus::ReachableViaWiFi ? "1" : "0";
    if (auto bundle = platform::Bundle::mainBundle(); bundle && !bundle->bundleIdentifier().empty())
        p["bundleid"] = bundle->bundleIdentifier();
    for (auto& [k, v] : p) param[k] = v;
    return 0;
}

// The browser counterpart of `setSDKWebShareParam`, with stricter rules: the object must be a
// link, and its title must not be empty. Preview bytes are ignored and no upload id is drawn, so a
// picture can go along only by its address. The codes have the same meaning, with 5 also covering
// the missing title, and `param` is again filled only on success.
int32_t LumoWebViewKit::setShareParam(const std::shared_ptr<LumoApiMessage>& message, Value::Dictionary& param) {
    const auto object = message ? message->object : nullptr;
    auto* link = dynamic_cast<LumoApiURLObject*>(object.get());
    if (!link) return 1;
    Value::Dictionary p;
    if (!nonEmpty(object->title)) return 5;
    p["title"] = cut(*object->title, 41);
    if (object->description) p["summary"] = cut(*object->description, 201);
    if (!nonEmpty(link->url)) return 5;
    p["targeturl"] = *link->url;
    if (nonEmpty(link->previewImageURL)) p["imageUrl"] = *link->previewImageURL;
    for (auto& [k, v] : VqApiTool::SDKInfo()) p[k] = v;
    const std::string appId = appIdText();
    if (appId.empty()) return -1;
    p["appId"] = appId;
    if (auto bundle = platform::Bundle::mainBundle(); bundle && !bundle->bundleIdentifier().empty())
        p["bundleid"] = bundle->bundleIdentifier();
    for (auto& [k, v] : p) param[k] = v;
    return 0;
}

// If the builder gives no address, the bare page address is returned without parameters, so
// callers always have a string to open.
std::string LumoWebViewKit::pageURL(const std::string& base, const char* path, Value::Dictionary param) {
    return VqApiTool::GetURLWithParam(base + path, param).value_or(base + path);
}

// For the SDK's own window: the address carries the user's openid and access token, each sent as
// empty text when the datastore has none. The site name is left out altogether when it is unknown.
std::string LumoWebViewKit::webShareToFriend(const std::shared_ptr<LumoApiMessage>&, Value::Dictionary param) {
    auto& store = LumoApiDatastore::instance();
    param["openid"] = store.openId().value_or("");
    param["access_token"] = store.webviewToken().value_or("");
    param["page"] = "shareindex.html";
    param["style"] = "9";
    if (auto site = store.appName()) param["site"] = *site;
    return pageURL(LumoShareSettings::current().webShareBase, kFriendPagePath, std::move(param));
}

std::string LumoWebViewKit::webShareToBrisa(const std::shared_ptr<LumoApiMessage>&, Value::Dictionary param) {
    auto& store = LumoApiDatastore::instance();
    param["openid"] = store.openId().value_or("");
    param["access_token"] = store.webviewToken().value_or("");
    param["page"] = "bzshare.html";
    param["loginpage"] = "loginindex.html";
    param["logintype"] = "brisa";
    if (auto site = store.appName()) param["site"] = *site;
    return pageURL(LumoShareSettings::current().webShareBase, kBrisaPagePath, std::move(param));
}

// Built for a browser, which is a different application. Unlike `webShareToFriend`, it puts
// neither the openid nor the access token in the address.
std::string LumoWebViewKit::shareToFriend(const std::shared_ptr<LumoApiMessage>&, Value::Dictionary param) {
    param["page"] = "shareindex.html";
    param["style"] = "9";
    if (auto site = LumoApiDatastore::instance().appName()) param["site"] = *site;
    return pageURL(LumoShareSettings::current().checkPageBase, kFriendCheckPath, std::move(param));
}

std::string LumoWebViewKit::shareToBrisa(const std::shared_ptr<LumoApiMessage>&, Value::Dictionary param) {
    param["page"] = "bzshare.html";
    param["loginpage"] = "loginindex.html";
    param["logintype"] = "brisa";
    if (auto site = LumoApiDatastore::instance().appName()) param["site"] = *site;
    return pageURL(LumoShareSettings::current().checkPageBase, kBrisaCheckPath, std::move(param));
}

// Leaves the picture with the upload service ahead of time; the page asks for it later with its
// uploadImage command. A link's preview bytes are handed over only when the link has no preview
// address. The two picture kinds are matched by exact type, which is also what the static_casts
// rely on. An image gives its bytes, a web image only an address that `doUploadImage` fetches.
void LumoWebViewKit::setUploadImageData(const std::shared_ptr<LumoApiMessage>& message) {
    auto& upload = LumoOpenUpload::instance();
    const auto object = message ? message->object : nullptr;
    if (auto* link = dynamic_cast<LumoApiURLObject*>(object.get()); link && !link->previewImageURL &&
                                                                   nonEmpty(link->previewImageData))
        upload.setUploadImageData(link->previewImageData);
    else if (isExactly<LumoApiImageObject>(object))
        upload.setUploadImageData(static_cast<LumoApiImageObject&>(*object).data);
    else if (isExactly<LumoApiWebImageObject>(object))
        upload.setUploadImageUrl(static_cast<LumoApiWebImageObject&>(*object).previewImageURL);
    upload.setAppId(LumoApiDatastore::instance().appId());
}

// ============================================================================ the two entries

int32_t LumoWebViewKit::openSDKWebLumoShare(const std::shared_ptr<LumoApiMessage>& message) {
    // A page still open belongs to the share before: it ends now with that share's answer, not
    // with this one's state.
    if (webViewKit_->window()) webViewKit_->doCloseWithNotAnimation();
    reset();
    Value::Dictionary param;
    if (int32_t code = setSDKWebShareParam(message, param); code != 0) return code;
    // `message` can be dereferenced here because a null one was already turned away with code 1 by
    // the parameter step. Type 7 selects the Brisa page, and other types the friend page.
    const std::string url = message->type == 7 ? webShareToBrisa(message, param) : webShareToFriend(message, param);
    // The answer comes back on the "kavrin" scheme followed by the app id. If the application does
    // not declare that scheme, no window is opened, as its result could not return.
    if (!VqApiTool::isRegistSchemeInfoPlistFile("kavrin" + appIdText())) return 1;
    // Must come before the window opens: once loaded, the page may ask for the upload at once, and
    // `doUploadImage` looks for the picture in the upload service.
    setUploadImageData(message);
    webViewKit_->openWithUrl(url, std::string(kWindowTitle), weak_from_this());
    return 0;
}

// Hands the share to a browser and returns. A result of 0 means only that the address was opened;
// the outcome arrives later as a callback address, which `canHanleOpenUrlFromSafari` recognises
// and `messageWithSafariUrl` decodes.
int32_t LumoWebViewKit::openWebLumoShare(const std::shared_ptr<LumoApiMessage>& message) {
    reset();
    Value::Dictionary param;
    if (int32_t code = setShareParam(message, param); code != 0) return code;
    const std::string url = message->type == 7 ? shareToBrisa(message, param) : shareToFriend(message, param);
    if (!VqApiTool::isRegistSchemeInfoPlistFile("kavrin" + appIdText()) || !LumoShareSettings::current().multitasking)
        return 1;
    // Tried in order: the newer browser, the older one from system version 6.0 on, then whatever
    // opens the page address itself. The two browsers take the address after "url=" behind their
    // own scheme. If none applies, the result is 1.
    std::string target;
    if (isNewLumoBrowserInstall())
        target = std::string("radiridureva://") + "url=" + url;
    else if (isOldLumoBrowserInstall() && VqApiTool::systemVersion() >= 6.0)
        target = std::string("qvtbrowser://") + "url=" + url;
    else if (LumoOpenApiUtility::canOpenURL(url))
        target = url;
    else
        return 1;
    return platform::ui::Application::shared()->openURL(target) ? 0 : 1;
}

// ============================================================================ window

bool LumoWebViewKit::isCallbackURL(const std::string& url, bool pluginSchemeToo) {
    const std::string appId = appIdText();
    // Without an app id, the scheme to match would shrink to the bare prefix "kavrin", so nothing
    // is accepted.
    if (appId.empty()) return false;
    auto parsed = platform::Url::parse(url);
    if (!parsed || parsed->host() != LumoSettings::current().callbackHost) return false;
    // The app id may hold capitals, so the expected scheme is lowered before it is compared: an id
    // of "12AB" is matched as "kavrin12ab". The plug-in scheme below is treated the same way.
    std::string own = "kavrin" + appId;
    for (char& c : own) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (parsed->scheme() == own) return true;
    if (!pluginSchemeToo) return false;
    std::string plugin = LumoApiDatastore::instance().scheme().value_or("");
    for (char& c : plugin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !plugin.empty() && parsed->scheme() == plugin;
}

// Decides each navigation of the window: true lets it load, false keeps it from loading. A
// callback address ends the share, a bridge address runs a command, and everything else loads as
// an ordinary page.
bool LumoWebViewKit::webViewKitShouldStartLoad(VQWebViewKit& kit, const std::string& url, WebViewNavigationType) {
    if (isCallbackURL(url, true)) {
        auto pairs = dictionaryByParseUrlFromSeparator(url, "?#");
        const std::string action = pairs.count("action") ? pairs["action"] : "";
        // A callback address with another action is not a share's answer. It is left to load, and
        // the share stays open.
        if (action != "shareToLumo" && action != "share") return true;
        const std::string result = pairs.count("result") ? pairs["result"] : "";
        if (result == "cancel") {
            LumoOpenUpload::instance().cancelUpload();
        } else if (result == "complete") {
            isComplete_ = true;
            auto json = responseJSON(pairs);
            // A completed share with no readable response counts as ret 0.
            ret_ = json ? intOf((*json)["ret"]) : 0;
        }
        // Set before closing: should the close report back through
        // `webViewKitDidFinishedWithError`, that method sees the flag and does not open a second
        // callback.
        isClosed_ = 1;
        closeAndOpen(url);
        return false;
    }
    auto parsed = platform::Url::parse(url);
    if (parsed && parsed->scheme() == "openjsbridge") {
        // A bridge command starts work (an upload, a switch change): as often as the window lets the
        // page's commands run.
        if (kit.admitPageCommand(url, "bridge command")) handleOpenJSBridge(url);
        // Returned for refused and unknown commands too, since a bridge address names no page to
        // load.
        return false;
    }
    return true;
}

void LumoWebViewKit::closeAndOpen(const std::string& url) {
    // Holds a reference for the length of the call, so the kit outlives anything that closing the
    // window or opening the address may release.
    auto self = shared_from_this();
    webViewKit_->doClose();
    platform::ui::Application::shared()->openURL(url);
}

// Handles a window that ends, whether or not the page has answered. A running upload is stopped in
// both cases. If no answer was given, one is built from what the page reported: after an
// updateShareResult with ret=0, closing the window still answers "complete" with ret 0, and
// without such a report it answers "cancel".
void LumoWebViewKit::webViewKitDidFinishedWithError(VQWebViewKit&, const std::optional<platform::Error>&) {
    LumoOpenUpload::instance().cancelUpload();
    if (isClosed_) return;
    isClosed_ = 1;
    closeAndOpen(callbackURL(isComplete_, ret_));
}

// Writes the form that `messageWithSafariUrl` reads. For an incomplete share, `ret` is dropped.
// Otherwise it travels as JSON such as {"ret":0}, whose quotes and colon are percent-escaped so
// that the text stays one value among the pairs.
std::string LumoWebViewKit::callbackURL(bool complete, int32_t ret) {
    const std::string prefix = "kavrin" + appIdText() + "://" + LumoSettings::current().callbackHost;
    if (!complete) return prefix + "/?#action=shareToLumo&result=cancel";
    const std::string json = "{\"ret\":" + std::to_string(ret) + "}";
    return prefix + "/?#action=shareToLumo&result=complete&response=" +
           platform::text::percentEscape(json, "!*'();:@&=+$,/?%#[]\"");
}

// ============================================================================ bridge

std::map<std::string, std::string> LumoWebViewKit::parseJSURLParamter(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    if (!parsed || !parsed->query()) return {};
    return queryPairs(*parsed->query());
}

void LumoWebViewKit::handleOpenJSBridge(const std::string& url) {
    auto parsed = platform::Url::parse(url);
    if (!parsed) return;
    const std::string& host = parsed->host();
    // The URL parser keeps the host in its written case; commands are named exactly.
    if (host == "uploadImage" || host == "uploadimage")
        doUploadImage(url);
    else if (host == "updateSDKWebShare" || host == "updatesdkwebshare")
        doUpdateSDKsWebShareEnableConfig(url);
    else if (host == "updateShareResult" || host == "updateshareresult")
        doUpdateShareResult(url);
}

void LumoWebViewKit::doUploadImage(const std::string& url) {
    auto params = parseJSURLParamter(url);
    auto& upload = LumoOpenUpload::instance();
    auto take = [&](const char* key) -> std::optional<std::string> {
        auto it = params.find(key);
        return it == params.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    // The identity comes from the page's command, not from the datastore. A key the page leaves
    // out sets the value to nothing, so one from an earlier command does not linger.
    upload.setOpenId(take("openid"));
    upload.setAccessToken(take("access_token"));
    upload.setUploadDelegate(weak_from_this());
    Value::Dictionary dict;
    for (auto& [k, v] : params) dict[k] = v;
    // The page's whole set of arguments goes along, including the openid and token already taken
    // out above.
    upload.setUploadDict(std::move(dict));
    if (nonEmpty(upload.uploadImageData())) {
        upload.postUploadImage();
        return;
    }
    if (!upload.uploadImageData() && nonEmpty(upload.uploadImageUrl())) {
        auto fetch = std::make_shared<PictureFetch>();
        // Numbers this fetch. If the page asks again before the picture arrives, the counter moves
        // on, and the older fetch finds its number out of date and posts nothing; only the newest
        // one goes on to upload.
        const uint64_t generation = ++fetchGeneration_;
        std::weak_ptr<LumoWebViewKit> weak = weak_from_this();
        fetch->done = [weak, generation](std::optional<Data> bytes) {
            auto self = weak.lock();
            if (!self || generation != self->fetchGeneration_) return;
            auto& u = LumoOpenUpload::instance();
            // A failed fetch sets no bytes, but the upload step below is still called.
            if (bytes) u.setUploadImageData(std::move(*bytes));
            u.postUploadImage();
        };
        platform::UrlRequest request;
        request.url = *upload.uploadImageUrl();
        request.method = "GET";
        // The connection enforces this bound and fails the transfer beyond it; `PictureFetch` then
        // logs the reason and reports no picture.
        request.maxBodyBytes = kMaxPictureBytes;
        KavrinRequest::limitStalls(request);
        // The completion changes the kit and the upload service without a lock, so the connection
        // is tied to the main run loop.
        auto connection = platform::UrlConnection::create(std::move(request), fetch, platform::RunLoop::main());
        connection->start();
    }
}

void LumoWebViewKit::doUpdateSDKsWebShareEnableConfig(const std::string& url) {
    auto params = parseJSURLParamter(url);
    auto value = params.find("sdkWebShare");
    if (value == params.end() || value->second.empty()) return;
    auto appid = params.find("appid");
    const std::string registered = appIdText();
    // The page must name the app id registered here, so a command meant for another application
    // does not change this one's switch.
    if (appid == params.end() || registered.empty() || appid->second != registered) return;
    // The page's "0" is stored as 2 and its "1" as 1. Other values leave the stored switch alone.
    if (value->second == "0")
        ConfigManager::GetInstance()->updateServerSDKWebLumoShare(2);
    else if (value->second == "1")
        ConfigManager::GetInstance()->updateServerSDKWebLumoShare(1);
}

// Only records the outcome; the window stays open, and the values are used when it closes without
// a callback. A nonzero ret does not mark the share complete, so ret=5 alone still ends as
// "cancel". It does not undo an earlier ret=0 either: 0 followed by 5 ends as "complete" with ret
// 5.
void LumoWebViewKit::doUpdateShareResult(const std::string& url) {
    auto params = parseJSURLParamter(url);
    auto it = params.find("ret");
    if (it == params.end()) return;
    ret_ = std::atoi(it->second.c_str());
    if (ret_ == 0) isComplete_ = true;
}

void LumoWebViewKit::returnResultToJs(const Value& result) {
    if (result.isNull()) return;
    auto json = result.toJSON();
    if (!json) return;
    // The JSON is placed in the script as the argument itself, without quotes, so the page's
    // function receives a value and not text it would have to parse.
    executeJsScript("uploadImageCallback(" + *json + ")");
}

void LumoWebViewKit::executeJsScript(const std::string& script) {
    std::weak_ptr<VQWebViewKit> weak = webViewKit_;
    // The script runs later on the main queue, and the window may have closed by then. Only a weak
    // reference is captured, and each step down to the web view is checked first.
    platform::DispatchQueue::main()->async([weak, script] {
        auto kit = weak.lock();
        if (!kit || !kit->webViewController() || !kit->webViewController()->webview()) return;
        kit->webViewController()->webview()->stringByEvaluatingJavaScriptFromString(script);
    });
}

void LumoWebViewKit::onLumoOpenUploadResult(const Value& result) { returnResultToJs(result); }

// ============================================================================ the callback in the application

std::optional<Value> LumoWebViewKit::JSONValue(const std::string& text) { return Value::fromJSON(text); }

bool LumoWebViewKit::canHanleOpenUrlFromSafari(const std::optional<std::string>& url) {
    // Outside the window, only the application's own "kavrin" scheme counts; an address on the
    // plug-in scheme is not taken as a share callback here.
    return url && isCallbackURL(*url, false);
}

// Gives null for an address that is not a share's answer. Otherwise the outcome becomes an error
// text: a cancel gives "-4", a completed share gives the page's own ret, and an unknown or missing
// outcome gives "-5".
std::shared_ptr<LumoApiMessage> LumoWebViewKit::messageWithSafariUrl(const std::optional<std::string>& url) {
    if (!canHanleOpenUrlFromSafari(url)) return nullptr;
    auto pairs = dictionaryByParseUrlFromSeparator(*url, "?#");
    const std::string action = pairs.count("action") ? pairs["action"] : "";
    if (action != "shareToLumo" && action != "share") return nullptr;
    auto result = std::make_shared<LumoApiResultObject>();
    const std::string outcome = pairs.count("result") ? pairs["result"] : "";
    if (outcome == "cancel") {
        result->error = "-4";
        result->errorDescription = "the user give up the current operation";
    } else if (outcome == "complete") {
        auto json = responseJSON(pairs);
        const Value& ret = json ? (*json)["ret"] : Value();
        // A ret of 0 becomes "0", and a text is taken as it stands. With no response, or a ret of
        // another kind, `error` is not set here.
        if (auto n = ret.asInt64()) result->error = std::to_string(*n);
        else if (const auto* s = ret.stringIf()) result->error = *s;
        if (json) {
            if (const auto* msg = (*json)["msg"].stringIf()) result->errorDescription = *msg;
        }
    } else {
        result->error = "-5";
        result->errorDescription = "unknown error";
    }
    return LumoApiMessage::messageWithObject(result, 6);
}

}  // namespace lumo
