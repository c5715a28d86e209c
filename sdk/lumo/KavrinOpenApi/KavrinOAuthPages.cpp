// The session's SDK pages and social-space commands: a story, an application invitation, a
// challenge and a gift request either go through the SDK's own page ("local.html" in the SDK's
// resource bundle, shown in a web window with the credentials and the request in its query) or,
// for a social-space application of version 4 or later, as a command to it. The page ends by
// loading "kavrin<app id>://<iface>/success|cancel|fail?..." which the session turns into a reply
// for its delegate. The page address and the commands carry the token: nothing here logs them.
#include "platform/core/Clock.h"
#include "platform/net/UrlQuery.h"
#include "platform/storage/FileManager.h"
#include "platform/ui/controls/AlertView.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VQUiKit.h"

namespace lumo {

namespace {
constexpr const char* kPlatform = "iosbz";
constexpr const char* kStoryAction = "10784";

// An absent optional becomes an empty string, so a parameter that was not given still goes out
// under its key with an empty value.
std::string textOr(const std::optional<std::string>& text) { return text.value_or(std::string()); }

// Shows the condition the arguments failed to meet. It only informs the user; the caller still has
// to return false itself.
void refusal(const std::string& title, const std::string& condition) {
    platform::ui::AlertView::make(title, "参数错误: " + condition, {}, std::string("OK"))->show();
}
}  // namespace

// An empty bundle path and a path with no file behind it both give nullopt, so showPage has a
// single test to make before it builds an address.
std::optional<std::string> KavrinOAuth::localPagePath() {
    const std::string path = VQLocalPagePath();
    if (path.empty() || !platform::fileExistsAtPath(path)) return std::nullopt;
    return path;
}

// Gives the caller no result: without a page file or a buildable address it returns and no window
// opens. A true from the send methods therefore means that the arguments passed their checks, not
// that the page appeared.
void KavrinOAuth::showPage(const Value::Dictionary& params, const std::string& title) {
    const auto path = localPagePath();
    if (!path) return;
    const auto url = GetURLWithParam("file://localhost" + *path, params);
    if (!url) return;
    // The session makes itself the window's delegate, which is how the page's closing address
    // reaches webViewKitShouldStartLoad. shared_from_this requires the session to be owned by a
    // shared_ptr.
    windowKit().popWebViewWnd(*url, title, std::static_pointer_cast<VQWebViewKitDelegate>(shared_from_this()));
}

// Null as long as uiKit_ is not set; nothing is created here, so a caller has to test the result.
std::shared_ptr<VQWebViewKit> KavrinOAuth::pageKit() const { return uiKit_ ? uiKit_->webViewKit() : nullptr; }

// Unlike the other three requests, a story goes to the page whatever the version of the
// social-space application. False means that the session, the open id or the title was refused and
// no page was asked for.
bool KavrinOAuth::sendStory(const Value::Dictionary& params, const Value::Array& friendList) {
    if (!isSessionValid() || !isOpenIdValid()) return false;
    // The conditional yields a temporary Value, a copy when the key exists, and binding it to the
    // const reference keeps it alive to the end of the method.
    const Value& title = params.count("title") ? params.at("title") : Value();
    // A missing title, one that is not a string and one made only of blanks are refused alike.
    if (!title.isString() || trim(*title.stringIf()).empty()) {
        platform::ui::AlertView::make("分享失败", "标题不能为空", {}, std::string("我知道啦"))->show();
        return false;
    }
    if (!friendList.empty())
        VQDataReport::reportDataWithTime(0, std::string(kStoryAction), appId_,
                                         platform::Clock::now().secondsSince1970, std::nullopt);
    // The work is done on a copy, so the caller's dictionary stays as it was. The session's own
    // fields are assigned after the copy and replace entries of the same name, so params cannot
    // override the token, the open id or the receiver.
    Value::Dictionary page = params;
    page.erase("userData");
    page["source"] = "4";
    for (const char* key : {"title", "summary", "description"})
        if (auto it = page.find(key); it != page.end() && it->second.isString()) it->second = trim(*it->second.stringIf());
    std::string receiver;
    // Entries that are not strings are skipped, and the comma depends on what has been gathered so
    // far rather than on the index: "a", 5, "b" gives "a,b" with no gap. An empty list leaves an
    // empty receiver.
    for (const auto& entry : friendList)
        if (entry.isString()) receiver += (receiver.empty() ? "" : ",") + *entry.stringIf();
    // The page gives this name back as the host of its closing address, where
    // webViewKitShouldStartLoad compares it with "SendStory" to pick the story callback. The two
    // spellings must stay the same.
    page["iface"] = "SendStory";
    page["platform"] = kPlatform;
    page["access_token"] = textOr(accessToken_);
    page["keytype"] = "21";
    page["openid"] = textOr(openId_);
    page["oauth_consumer_key"] = textOr(appId_);
    page["receiver"] = receiver;
    showPage(page, "分享");
    VQDataReport::ztaReportApi("story");
    return true;
}

// Both branches carry the same request under different keys: openid becomes hopenid, access_token
// becomes keystr and source becomes app_custom. A new field has to be added to both, under the
// name each side uses. The encrytoken field goes to the page only.
bool KavrinOAuth::sendAppInvitationWithDescription(const Text& desc, const Text& imageURL, const Text& source) {
    if (!isSessionValid() || !isOpenIdValid()) return false;
    const std::string description = trim(textOr(desc));
    if (OpenApi::brisaVersion() < 4) {
        showPage({{"iface", "AppInvitation"},
                  {"platform", kPlatform},
                  {"oauth_consumer_key", textOr(appId_)},
                  {"openid", textOr(openId_)},
                  {"access_token", textOr(accessToken_)},
                  {"encrytoken", textOr(localEncrytedToken())},
                  {"desc", description},
                  {"picurl", textOr(imageURL)},
                  {"source", textOr(source)}},
                 "应用邀请");
    } else {
        OpenApi::sendCommandToBrisa("AppInvitation", {{"appid", textOr(appId_)},
                                                      {"hopenid", textOr(openId_)},
                                                      {"keytype", "0x80"},
                                                      {"keystr", textOr(accessToken_)},
                                                      {"platform", kPlatform},
                                                      {"desc", description},
                                                      {"picurl", textOr(imageURL)},
                                                      {"app_custom", textOr(source)}});
    }
    return true;
}

bool KavrinOAuth::sendChallenge(const Text& receiver, const Text& type, const Text& imageURL, const Text& message,
                                const Text& source) {
    if (!isSessionValid() || !isOpenIdValid()) return false;
    const std::string kind = textOr(type), to = textOr(receiver), msg = trim(textOr(message));
    // Both words are compared exactly, case included. The choices below test only for "pk" and
    // take anything else as "brag", so a third type needs changes there as well as here.
    if (to.empty() || (kind != "pk" && kind != "brag")) {
        refusal("挑战炫耀", "receiver.length > 0 && (type == \"pk\" || type == \"brag\")");
        return false;
    }
    if (OpenApi::brisaVersion() < 4) {
        showPage({{"iface", "AppChallenge"},
                  {"platform", kPlatform},
                  {"oauth_consumer_key", textOr(appId_)},
                  {"openid", textOr(openId_)},
                  {"access_token", textOr(accessToken_)},
                  {"encrytoken", textOr(localEncrytedToken())},
                  {"receiver", to},
                  {"type", kind},
                  {"img", textOr(imageURL)},
                  {"msg", msg},
                  {"source", textOr(source)}},
                 kind == "pk" ? "发送挑战" : "向TA炫耀");
    } else {
        // The command takes a number where the page takes the word: "pk" is sent as "53" and
        // "brag" as "52". No web window is opened on this branch.
        OpenApi::sendCommandToBrisa("AppChallenge", {{"appid", textOr(appId_)},
                                                     {"hopenid", textOr(openId_)},
                                                     {"keytype", "0x80"},
                                                     {"keystr", textOr(accessToken_)},
                                                     {"platform", kPlatform},
                                                     {"receiver", to},
                                                     {"typeid", kind == "pk" ? "53" : "52"},
                                                     {"picurl", textOr(imageURL)},
                                                     {"sendmsg", msg},
                                                     {"app_custom", textOr(source)}});
    }
    return true;
}

// Only the type is checked here: an empty receiver is passed on, where sendChallenge would refuse
// it. The exclude, specified and only values go out unchanged in meaning on both branches.
bool KavrinOAuth::sendGiftRequest(const Text& receiver, const Text& exclude, const Text& specified, bool only,
                                  const Text& type, const Text& title, const Text& message, const Text& imageURL,
                                  const Text& source) {
    if (!isSessionValid() || !isOpenIdValid()) return false;
    const std::string kind = textOr(type), msg = trim(textOr(message));
    // With the type limited to these two words, the later tests for "request" can treat every
    // other value as "freegift".
    if (kind != "request" && kind != "freegift") {
        refusal("请求/赠送礼物", "type == \"request\" || type == \"freegift\"");
        return false;
    }
    const std::string onlyText = std::to_string(only ? 1 : 0);
    if (OpenApi::brisaVersion() < 4) {
        showPage({{"iface", "AppGiftRequest"},
                  {"platform", kPlatform},
                  {"oauth_consumer_key", textOr(appId_)},
                  {"openid", textOr(openId_)},
                  {"access_token", textOr(accessToken_)},
                  {"encrytoken", textOr(localEncrytedToken())},
                  {"receiver", textOr(receiver)},
                  {"type", kind},
                  {"title", textOr(title)},
                  {"img", textOr(imageURL)},
                  {"msg", msg},
                  {"source", textOr(source)},
                  {"exclude", textOr(exclude)},
                  {"specified", textOr(specified)},
                  {"only", onlyText}},
                 kind == "request" ? "请求礼物" : "赠送礼物");
    } else {
        // Here "request" travels as typeid "50" and "freegift" as "1", while the page receives the
        // word itself.
        OpenApi::sendCommandToBrisa("AppGiftRequest", {{"appid", textOr(appId_)},
                                                       {"hopenid", textOr(openId_)},
                                                       {"keytype", "0x80"},
                                                       {"keystr", textOr(accessToken_)},
                                                       {"platform", kPlatform},
                                                       {"receiver", textOr(receiver)},
                                                       {"typeid", kind == "request" ? "50" : "1"},
                                                       {"title", textOr(title)},
                                                       {"picurl", textOr(imageURL)},
                                                       {"sendmsg", msg},
                                                       {"app_custom", textOr(source)},
                                                       {"exclude", textOr(exclude)},
                                                       {"specified", textOr(specified)},
                                                       {"only", onlyText}});
    }
    return true;
}

// True lets the window load the address; false stops it. Every address with the reply prefix ends
// in false, whether or not a delegate is told.
bool KavrinOAuth::webViewKitShouldStartLoad(VQWebViewKit& kit, const std::string& url, WebViewNavigationType) {
    // The scheme is compared on the text itself: an address of this scheme that does not parse is
    // still a reply (and never loads, which would open this application again).
    const std::string prefix = "kavrin" + textOr(appId_) + "://";
    if (url.compare(0, prefix.size(), prefix) != 0) return true;
    // Closing the window or calling the delegate may release other references to the session, so
    // this one keeps it alive until the method returns.
    auto keep = shared_from_this();
    // The window closes before the reply is examined, so it also goes away for a reply that is
    // malformed or has no listener.
    kit.doClose();
    const std::string rest = url.substr(prefix.size());
    // After the prefix, "SendStory/success?ret=0#x" splits into iface "SendStory", path "/success"
    // and query "ret=0". With no delimiter at all, the whole rest is the iface and the path stays
    // empty, which matches no outcome below.
    const size_t hostEnd = rest.find_first_of("/?#");
    const std::string iface = rest.substr(0, hostEnd);
    std::string path, query;
    if (hostEnd != std::string::npos) {
        const std::string tail = rest.substr(hostEnd);
        const size_t mark = tail.find_first_of("?#");
        path = tail.substr(0, mark);
        // A "?" counts only when it comes before any "#". Without a fragment the find gives npos,
        // the length becomes huge and substr cuts it at the end of the text.
        if (mark != std::string::npos && tail[mark] == '?') query = tail.substr(mark + 1, tail.find('#', mark) - mark - 1);
    }
    auto delegate = sessionDelegate();
    if (iface.empty() || !delegate || !delegate->handlesResponses()) return false;
    Reply reply;
    // The path must match exactly. Success sets both return codes to 0; cancel and fail set
    // retCode to 1 and leave detailRetCode as apiResponseFromErrorCode made it. Any other path
    // returns without calling the delegate.
    if (path == "/success") {
        reply = VQOpenSDKErrorUtil::apiResponseFromErrorCode(0);
        reply->retCode = 0;
        reply->detailRetCode = 0;
    } else if (path == "/cancel") {
        reply = VQOpenSDKErrorUtil::apiResponseFromErrorCode(2);
        reply->retCode = 1;
    } else if (path == "/fail") {
        reply = VQOpenSDKErrorUtil::apiResponseFromErrorCode(12);
        reply->retCode = 1;
    } else {
        return false;
    }
    // Keys stay escaped; values are unescaped; a piece with a second "=" is dropped.
    Value::Dictionary fields;
    // When a key repeats, the pair that comes later in the split result replaces the earlier one.
    for (auto& [key, value] : platform::splitQuery(
             query, {.unescapeValues = true, .extraEquals = platform::QuerySplitOptions::ExtraEquals::DropPair}))
        fields[key] = std::move(value);
    reply->jsonResponse = Value(std::move(fields));
    // A delegate that takes no story reply hears it as a general one.
    if (iface == "SendStory" && delegate->sendStoryResponse(reply)) return false;
    delegate->responseDidReceived(reply, iface);
    return false;
}

}  // namespace lumo
