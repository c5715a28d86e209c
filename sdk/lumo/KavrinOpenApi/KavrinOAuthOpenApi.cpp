// The session's Open API: the fourteen fixed operations, free-form requests, request objects and
// the bookkeeping of calls in flight (`apiRequests`).

#include <algorithm>

#include "platform/graphics/Codecs.h"
#include "platform/graphics/ImageOps.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/LumoSettings.h"
#include "sdk/lumo/KavrinOpenApi/VQDataReport.h"
#include "sdk/lumo/KavrinOpenApi/VQUiKit.h"
#include "platform/runtime/Timer.h"

namespace lumo {

// How a reply reaches the caller.
enum class ReplyRoute {
    Plain,       // the delegate's callback, unchanged
    Converted,   // ret 0: the detail code and message filled from "ret" first
    UserInfo,    // the nickname kept, then the delegate
    UserInfoForEditor,  // the nickname kept and handed to the editor; no delegate callback
    HeadPicture,  // the editor sees the reply first
};

// One row describes a fixed operation completely, so sendOperation and operationReply need no code
// for each operation. Rows must have static lifetime, because the reply handler keeps a pointer to
// its row.
struct KavrinOAuth::Operation {
    const char* path;
    const char* method;
    // May be null, as in the editor's row; the session delegate then gets no callback.
    KavrinSessionDelegate::Operation callback;
    ReplyRoute route;
    // When true, the session is handed to the call as its progress receiver, which leads to
    // apiBaseDidSendBodyData.
    bool progress;
    // When true, the path is reported after the call has been opened.
    bool report;
};

namespace {
using D = KavrinSessionDelegate;
}  // namespace

// The name serves twice, for the row and for the delegate method with "Response" appended:
// getVipInfo is tied to getVipInfoResponse. A new row therefore needs a delegate method of that
// name.
#define LUMO_OPERATION(name, path, method, route, progress, report) \
    static const KavrinOAuth::Operation name{path, method, &D::name##Response, ReplyRoute::route, progress, report}

namespace ops {
// clang-format off
LUMO_OPERATION(getUserInfo,        "user/get_simple_userinfo",           "GET",  UserInfo,  false, false);
LUMO_OPERATION(getListAlbum,       "photo/list_album",                   "GET",  Plain,     false, false);
LUMO_OPERATION(getListPhoto,       "photo/list_photo",                   "GET",  Plain,     false, false);
LUMO_OPERATION(addShare,           "share/add_share",                    "POST", Plain,     false, true);
LUMO_OPERATION(uploadPic,          "photo/upload_pic",                   "POST", Plain,     true,  true);
LUMO_OPERATION(addAlbum,           "photo/add_album",                    "POST", Plain,     false, false);
LUMO_OPERATION(addOneBlog,         "blog/add_one_blog",                  "POST", Plain,     false, false);
LUMO_OPERATION(checkPageFans,      "user/check_page_fans",               "GET",  Plain,     false, false);
LUMO_OPERATION(addTopic,           "vellovel/add_topic",                 "POST", Plain,     false, true);
// The single row with the HeadPicture route; it also wants upload progress, like uploadPic.
LUMO_OPERATION(setUserHeadpic,     "user/set_user_face",                 "POST", HeadPicture, true, true);
LUMO_OPERATION(getVipInfo,         "user/get_vip_info",                  "GET",  Converted, false, false);
LUMO_OPERATION(getVipRichInfo,     "user/get_vip_rich_info",             "GET",  Converted, false, false);
LUMO_OPERATION(matchNickTips,      "friends/match_nick_tips_murmo",      "GET",  Converted, false, false);
LUMO_OPERATION(getIntimateFriends, "friends/get_intimate_friends_murmo", "GET",  Converted, false, false);
// Written out by hand because the macro would require a delegate callback. It asks the same path
// as getUserInfo and differs in where the reply goes.
static const KavrinOAuth::Operation getUserInfoForEditor{"user/get_simple_userinfo", "GET", nullptr,
                                                         ReplyRoute::UserInfoForEditor, false, false};
// clang-format on
}  // namespace ops
#undef LUMO_OPERATION

// ---------------------------------------------------------------- fixed operations

std::shared_ptr<APIBase> KavrinOAuth::sendOperation(const Operation& operation, Value::Dictionary params) {
    // Null means that nothing was sent, for lack of a valid session or open id; the public methods
    // turn this into false and didFinishedSetUserLocalPic into -1.
    if (!isSessionValid() || !isOpenIdValid()) return nullptr;
    std::weak_ptr<KavrinOAuth> weak = weak_from_this();
    // Capturing the address is enough because the rows are static. The session is captured weakly,
    // so a reply that comes after its end is dropped.
    const Operation* op = &operation;
    auto call = APIBase::create(
        weak,
        [weak, op](const Reply& reply) {
            if (auto self = weak.lock()) self->operationReply(*op, reply);
        },
        operation.method, {}, operation.progress ? weak : std::weak_ptr<KavrinOAuth>{});
    const auto settings = LumoSettings::current();
    // Both uin_ and skey_ must be non-empty to use that form of identification, which goes to the
    // plain base address. With only one of them the call falls back to access token and open id.
    if (uin_ && skey_ && !uin_->empty() && !skey_->empty())
        call->openUrlBySkey(settings.openApiPlainBase + operation.path, skey_, uin_, appId_, std::move(params));
    else
        call->openUrl(settings.openApiBase + operation.path, accessToken_, openId_, appId_, std::move(params));
    // The table holds the call until its reply or its cancellation. Keys are the sequence number
    // as text, so call 41 is found under "41", which is also the form used for request keys.
    apiRequests_[std::to_string(call->seq())] = call;
    if (operation.report) VQDataReport::ztaReportApi(operation.path);
    return call;
}

// Common end of the fixed operations: takes the call out of the table, does the work of the row's
// route, then calls the delegate method named in the row.
void KavrinOAuth::operationReply(const Operation& operation, const Reply& reply) {
    if (!reply) return;
    auto self = shared_from_this();  // a callback may drop the caller's reference
    // Done before any callback, so a delegate that cancels or starts calls from inside its
    // callback no longer finds this one in the table.
    deleteAPIRequestBySeq(std::to_string(reply->seq));
    auto delegate = sessionDelegate();
    // Stores the nickname only from a successful reply that has one as a string; otherwise the
    // earlier value stays and false is returned.
    auto takeNick = [&] {
        const Value& nick = reply->jsonResponse["nickname"];
        if (reply->retCode != 0 || !nick.isString()) return false;
        userNick_ = unescapeNick(*nick.stringIf());
        return true;
    };
    switch (operation.route) {
        case ReplyRoute::UserInfo:
            takeNick();
            break;
        case ReplyRoute::UserInfoForEditor:
            // The editor is updated only when a new nickname was really taken, so a failed reply
            // doesn't change what it shows.
            if (takeNick()) {
                const Value::Dictionary data{{"nick", *userNick_}};
                if (uiKit_) uiKit_->setViewControllerData(data);
                if (viewControllerData) viewControllerData(data);
            }
            return;
        case ReplyRoute::HeadPicture:
            // Must come before the conversion below, so the editor is handed the reply first; the
            // delegate gets the same object after the conversion.
            if (uiKit_) uiKit_->setViewControllerResponse(reply);
            if (viewControllerResponse) viewControllerResponse(reply);
            [[fallthrough]];
        case ReplyRoute::Converted:
            // Runs only for retCode 0, where the call itself worked but the body can carry its own
            // "ret". Other replies keep their code and message.
            if (reply->retCode == 0) VQOpenSDKErrorUtil::apiResponseConvert(*reply);
            break;
        case ReplyRoute::Plain:
            break;
    }
    if (delegate && operation.callback) ((*delegate).*(operation.callback))(reply);
}

// Sends the same query for two receivers. userGetUserInfo_ is normally true and leads to the
// delegate; checkHeadPicture clears it just before calling, which sends this one reply to the
// editor.
bool KavrinOAuth::getUserInfo() {
    if (userGetUserInfo_) return sendOperation(ops::getUserInfo, {}) != nullptr;
    // The editor's nickname: this one reply goes to the editor, later ones to the caller again.
    if (!sendOperation(ops::getUserInfoForEditor, {})) return false;
    userGetUserInfo_ = true;
    return true;
}
// For this method and the wrappers that follow, true says only that the call was sent. Whether the
// server accepted it is seen in the reply passed to the delegate.
bool KavrinOAuth::getListAlbum() { return sendOperation(ops::getListAlbum, {}) != nullptr; }
bool KavrinOAuth::getListPhotoWithParams(const Value::Dictionary& p) { return sendOperation(ops::getListPhoto, p) != nullptr; }
bool KavrinOAuth::addShareWithParams(const Value::Dictionary& p) { return sendOperation(ops::addShare, p) != nullptr; }
bool KavrinOAuth::uploadPicWithParams(const Value::Dictionary& p) { return sendOperation(ops::uploadPic, p) != nullptr; }
bool KavrinOAuth::addAlbumWithParams(const Value::Dictionary& p) { return sendOperation(ops::addAlbum, p) != nullptr; }
bool KavrinOAuth::addOneBlogWithParams(const Value::Dictionary& p) { return sendOperation(ops::addOneBlog, p) != nullptr; }
bool KavrinOAuth::checkPageFansWithParams(const Value::Dictionary& p) {
    return sendOperation(ops::checkPageFans, p) != nullptr;
}
bool KavrinOAuth::addTopicWithParams(const Value::Dictionary& p) { return sendOperation(ops::addTopic, p) != nullptr; }
bool KavrinOAuth::getVipInfo() { return sendOperation(ops::getVipInfo, {}) != nullptr; }
bool KavrinOAuth::getVipRichInfo() { return sendOperation(ops::getVipRichInfo, {}) != nullptr; }
bool KavrinOAuth::matchNickTips(const Value::Dictionary& p) { return sendOperation(ops::matchNickTips, p) != nullptr; }
bool KavrinOAuth::getIntimateFriends(const Value::Dictionary& p) {
    return sendOperation(ops::getIntimateFriends, p) != nullptr;
}

// Replaces the escapes one kind at a time, in table order. The order matters: in "&#92;n" the
// line-break pass finds nothing, then the second pass makes a backslash followed by n, which stays
// as two characters. With the order reversed, it would end as a line break.
std::string KavrinOAuth::unescapeNick(std::string nick) {
    static const std::pair<const char*, const char*> escapes[] = {
        {"\\n", "\n"}, {"&#92;", "\\"}, {"&#39;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}};
    for (const auto& [from, to] : escapes) {
        const std::string f = from, t = to;
        // The search goes on behind the inserted text, so a replacement is not scanned again for
        // the same escape and the loop always ends.
        for (size_t at = nick.find(f); at != std::string::npos; at = nick.find(f, at + t.size()))
            nick.replace(at, f.size(), t);
    }
    return nick;
}

// ---------------------------------------------------------------- head picture

VQUiKit& KavrinOAuth::windowKit() {
    // Built on first use with the app id of that moment and then reused, so the editor's callbacks
    // and later nickname replies meet the same kit.
    if (!uiKit_) uiKit_ = VQUiKit::initWithAppId(appId_);
    return *uiKit_;
}

// False means only that the session or open id isn't valid. A refused picture still gives true,
// since checkHeadPicture has already told the delegate about it.
bool KavrinOAuth::setUserHeadpic(const HeadPicture& picture) {
    if (!isSessionValid() || !isOpenIdValid()) return false;
    if (checkHeadPicture(picture))
        windowKit().popSetHeadImageViewWnd(weak_from_this(), picture.pic, picture.filename, userNick_);
    return true;
}

// Returns the editor for the caller to present instead of opening it in a window. When the picture
// is refused, the result is true but controller is left untouched, so callers should check it
// before use.
bool KavrinOAuth::setUserHeadpic(const HeadPicture& picture,
                                 std::shared_ptr<platform::ui::ViewController>& controller) {
    if (!isSessionValid() || !isOpenIdValid()) return false;
    if (checkHeadPicture(picture))
        controller = windowKit().getHeadImageViewController(weak_from_this(), picture.pic, picture.filename, userNick_);
    return true;
}

// Called with the editor's finished picture; the result is the upload's sequence number or -1.
std::optional<int32_t> KavrinOAuth::didFinishedSetUserLocalPic(SetHeadImageViewController&,
                                                               const platform::graphics::Image& image,
                                                               const std::string& fileName) {
    return didFinishedSetUserLocalPic(HeadPicture{image, fileName});
}

// Closes the editor a moment later from a timer, not from inside its own callback. A second
// cancellation restarts the delay.
std::optional<bool> KavrinOAuth::didCancelled(int32_t) {
    if (timer_) timer_->invalidate();
    std::weak_ptr<KavrinOAuth> weak = weak_from_this();
    timer_ = platform::Timer::scheduled(0.1, false, [weak](platform::Timer& fired) {
        auto self = weak.lock();
        // A timer that has been replaced in the meantime must not close anything, so only the one
        // still stored may go on.
        if (!self || self->timer_.get() != &fired) return;
        self->timer_.reset();
        std::shared_ptr<platform::ui::ViewController> editor;
        if (self->uiKit_) editor = self->uiKit_->headImageViewController();
        // The delegate gets the controller before the kit closes it. The pointer is null when no
        // kit was ever made.
        if (auto d = self->sessionDelegate()) d->doCloseViewController(*self, editor);
        if (self->uiKit_) self->uiKit_->doClose();
    });
    return true;
}

// Accepts a picture up to and including kMaxHeadPicturePoints, measured as width times height, so
// the shape plays no part. On success it also prepares the kit and, if needed, asks for the
// nickname.
bool KavrinOAuth::checkHeadPicture(const HeadPicture& picture) {
    if (picture.pic && !picture.pic->isNull()) {
        const auto size = picture.pic->size();
        if (size.width * size.height <= kMaxHeadPicturePoints) {
            // The kit must exist before the nickname is asked for, because operationReply passes
            // the name on only to a kit that is already there.
            windowKit();
            if (!userNick_ || userNick_->empty()) {
                // Sends the next getUserInfo reply to the editor; the flag is set back once that
                // call has been sent.
                userGetUserInfo_ = false;
                getUserInfo();
            }
            return true;
        }
    }
    // A refusal is delivered as a reply built here, with retCode 1 and the detail code, so the
    // caller handles it in the same callback as a server's answer.
    auto response = std::make_shared<APIResponse>();
    response->retCode = 1;
    response->detailRetCode = kHeadPictureTooLargeCode;
    response->errorMsg = kHeadPictureTooLarge;
    if (auto d = sessionDelegate()) d->setUserHeadpicResponse(response);
    return false;
}


// Encodes the picture for upload, as PNG when that fits within kMaxHeadPicturePng and else as JPEG
// at quality 0.5. An empty result means that encoding failed. The limit is not applied again to
// the JPEG.
std::vector<uint8_t> KavrinOAuth::headPictureBytes(const platform::graphics::Image& picture) {
    if (picture.isNull()) return {};
    // Rotation is applied to the pixels first, since the encoders are given the bare bitmap and
    // would lose an orientation kept beside it.
    const auto upright = platform::graphics::uprightImage(picture);
    const auto& bitmap = *upright.bitmap();
    if (bitmap.format() == platform::graphics::PixelFormat::Rgba) {
        // Tells the two reasons for a missing PNG apart: too large leads to JPEG, while a real
        // encoding failure gives an empty result.
        bool over = false;
        if (auto png = platform::graphics::encodePngWithin(bitmap, kMaxHeadPicturePng, &over)) return std::move(*png);
        return over ? platform::graphics::encodeJpeg(bitmap, 0.5) : std::vector<uint8_t>{};
    }
    // Other pixel formats are encoded completely and measured afterwards. Exactly the limit is
    // still sent as PNG.
    std::vector<uint8_t> bytes = platform::graphics::encodePng(bitmap);
    if (bytes.empty()) return {};
    if (bytes.size() > kMaxHeadPicturePng) bytes = platform::graphics::encodeJpeg(bitmap, 0.5);
    return bytes;
}

// Uploads the edited picture and returns the call's sequence number, by which it is listed in
// apiRequests_. A missing picture, failed encoding or an invalid session gives -1. An empty file
// name is replaced like a missing one.
int32_t KavrinOAuth::didFinishedSetUserLocalPic(const HeadPicture& picture) {
    if (!picture.pic) return -1;
    const std::vector<uint8_t> bytes = headPictureBytes(*picture.pic);
    if (bytes.empty()) return -1;
    const std::string name = picture.filename && !picture.filename->empty() ? *picture.filename : "lumoPic";
    auto call = sendOperation(ops::setUserHeadpic,
                              Value::Dictionary{{"picture", platform::Data(bytes.begin(), bytes.end())},
                                                {"filename", name}});
    return call ? call->seq() : -1;
}

void KavrinOAuth::apiBaseDidSendBodyData(APIBase& call, int64_t written, int64_t total, int64_t expected) {
    // Progress of a call that has left the table, through its reply or cancel(), is no longer
    // passed on.
    if (apiRequests_.count(std::to_string(call.seq())) == 0) return;
    if (auto d = sessionDelegate()) d->didSendBodyData(*this, written, total, expected, call.userData());
}

// ---------------------------------------------------------------- free-form requests

std::shared_ptr<KavrinRequest> KavrinOAuth::requestWithParams(const Value::Dictionary& params,
                                                              std::weak_ptr<KavrinRequestDelegate> delegate) {
    // Works on a copy, so the caller's dictionary keeps its "method" entry.
    Value::Dictionary copy = params;
    auto method = copy.find("method");
    if (method == copy.end() || !method->second.isString()) return nullptr;
    // Here "method" names the API path and not the HTTP verb: {"method": "user/get_vip_info", "a":
    // "1"} becomes a GET of that path with only "a" as parameter. The text must be copied out
    // before erase() destroys the entry it lives in.
    const std::string name = *method->second.stringIf();
    copy.erase(method);
    return requestWithMethodName(name, copy, "GET", std::move(delegate));
}

// The name is appended to the base address without a separator, so the base has to end in a slash,
// as the fixed operations also assume.
std::shared_ptr<KavrinRequest> KavrinOAuth::requestWithMethodName(const std::string& name,
                                                                  const Value::Dictionary& params,
                                                                  const std::string& httpMethod,
                                                                  std::weak_ptr<KavrinRequestDelegate> delegate) {
    return openUrl(LumoSettings::current().openApiBase + name, params, httpMethod, std::move(delegate));
}

// The shorter forms fill in GET and empty parameters and end in the four-argument one.
std::shared_ptr<KavrinRequest> KavrinOAuth::requestWithGraphPath(const std::string& path,
                                                                 std::weak_ptr<KavrinRequestDelegate> delegate) {
    return requestWithGraphPath(path, {}, "GET", std::move(delegate));
}

std::shared_ptr<KavrinRequest> KavrinOAuth::requestWithGraphPath(const std::string& path,
                                                                 const Value::Dictionary& params,
                                                                 std::weak_ptr<KavrinRequestDelegate> delegate) {
    return requestWithGraphPath(path, params, "GET", std::move(delegate));
}

std::shared_ptr<KavrinRequest> KavrinOAuth::requestWithGraphPath(const std::string& path,
                                                                 const Value::Dictionary& params,
                                                                 const std::string& httpMethod,
                                                                 std::weak_ptr<KavrinRequestDelegate> delegate) {
    // The path "m_me" becomes "oauth2.0/m_me" behind the base address, the same address that
    // getOpenId uses.
    return openUrl(LumoSettings::current().openApiBase + "oauth2.0/" + path, params, httpMethod, std::move(delegate));
}

// Sends a free-form request with the session's identity added. These requests live in request_ and
// not in apiRequests_, so the cancel methods don't reach them.
std::shared_ptr<KavrinRequest> KavrinOAuth::openUrl(const std::string& url, const Value::Dictionary& params,
                                                    const std::string& httpMethod,
                                                    std::weak_ptr<KavrinRequestDelegate> delegate) {
    Value::Dictionary copy = params;
    // The session's values overwrite the caller's under the same key. A caller's own access token
    // or open id survives only while the session has no valid one, which the dialog log-in relies
    // on.
    copy["format"] = "json";
    copy["oauth_consumer_key"] = appId_.value_or("");
    if (isSessionValid() && accessToken_) copy["access_token"] = *accessToken_;
    if (isOpenIdValid() && openId_) copy["openid"] = *openId_;
    // There is room for one request at a time. The previous one loses its delegate before it is
    // replaced, so a late answer can't reach a receiver that no longer expects it.
    if (request_) request_->setDelegate({});
    request_ = KavrinRequest::getRequestWithParams(copy, httpMethod, std::move(delegate), url);
    request_->connect();
    return request_;
}

// ---------------------------------------------------------------- request objects

std::shared_ptr<VQAPIRequest> KavrinOAuth::cgiRequestWithURL(const std::string& url, const std::string& method,
                                                             const Value::Dictionary& params,
                                                             std::weak_ptr<VQAPIRequestDelegate> callback) {
    // Builds a request object, merges the parameters into it and sends it. Null means that
    // sendAPIRequest refused it, so a returned object is already loading.
    auto request = std::make_shared<VQAPIRequest>(url, method);
    for (const auto& [key, value] : params) request->params()[key] = value;
    return sendAPIRequest(request, std::move(callback)) ? request : nullptr;
}

// Sends a caller's request object through the same table as the fixed operations and links the
// two, so the object can be cancelled by its key and receives its own reply. False leaves the
// object unlinked.
bool KavrinOAuth::sendAPIRequest(const std::shared_ptr<VQAPIRequest>& request,
                                 std::weak_ptr<VQAPIRequestDelegate> callback) {
    if (!request || !isSessionValid() || !isOpenIdValid()) return false;
    std::string method = request->method();
    // "post" is accepted as "POST"; the request object keeps its own spelling. The cast is needed
    // because toupper is undefined for negative char values.
    for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The state moves to loading only once the request can be sent.
    if (request->apiURL().empty() || (method != "GET" && method != "POST") || !request->tryLoad()) return false;
    std::weak_ptr<KavrinOAuth> weak = weak_from_this();
    auto call = APIBase::create(
        weak,
        [weak](const Reply& reply) {
            if (auto self = weak.lock()) self->onCGIRequestDidResponse(reply);
        },
        method, request->paramUserData());
    call->openUrl(request->apiURL(), accessToken_, openId_, appId_, request->params());
    // Lets onCGIRequestDidResponse get from the call in the table back to the request object.
    call->setCgiRequest(request);
    const std::string key = std::to_string(call->seq());
    apiRequests_[key] = call;
    // Key and sender mark the request as in flight; deleteAPIRequestBySeq takes both away again.
    request->setRequestKey(key);
    request->setSender(weak);
    request->setCallback(std::move(callback));
    return true;
}

// Hands the reply to the request object that started the call, not to the session delegate.
// Holding self keeps the session alive if that callback drops the last outside reference.
void KavrinOAuth::onCGIRequestDidResponse(const Reply& reply) {
    if (!reply) return;
    auto self = shared_from_this();
    if (reply->retCode == 0) VQOpenSDKErrorUtil::apiResponseConvert(*reply);
    const std::string key = std::to_string(reply->seq);
    if (auto it = apiRequests_.find(key); it != apiRequests_.end()) {
        // A copy of the pointer, since the callback may cancel this very call and erase its entry.
        auto call = it->second;
        if (auto request = call->cgiRequest()) request->apiBaseDidResponse(reply);
    }
    // Comes after the callback, so the request still has its key and sender while it handles the
    // reply. If the entry is already gone, this does nothing.
    deleteAPIRequestBySeq(key);
}

// ---------------------------------------------------------------- bookkeeping

namespace {
// Objects are compared by what objectIf() returns and other values by content. An object never
// matches a value that isn't one.
bool sameUserData(const Value& a, const Value& b) {
    if (a.isObject() || b.isObject()) return a.isObject() && b.isObject() && a.objectIf() == b.objectIf();
    return a == b;
}
}  // namespace

// Cancels the first call found with matching user data and stops there; when several calls share
// the same data, each needs its own cancel().
bool KavrinOAuth::cancel(const Value& userData) {
    for (auto it = apiRequests_.begin(); it != apiRequests_.end(); ++it) {
        if (!sameUserData(it->second->userData(), userData)) continue;
        // Keeps the call alive after its entry is erased.
        auto call = it->second;
        call->cancel();
        apiRequests_.erase(it);
        return true;
    }
    return false;
}

void KavrinOAuth::cancelAllAPIRequest() {
    for (auto& [key, call] : apiRequests_) call->cancel();
}

// Takes the key that sendAPIRequest gave the request. An unknown or finished key is ignored.
// Removal goes through deleteAPIRequestBySeq so that the request object is unlinked too.
void KavrinOAuth::cancelWithRequestKey(const std::string& key) {
    auto it = apiRequests_.find(key);
    if (it == apiRequests_.end()) return;
    auto call = it->second;
    call->cancel();
    deleteAPIRequestBySeq(key);
}

// Removes a call and clears the key and sender of its request object, if it has one, so the object
// no longer points to a finished call. Calling it twice for one number is harmless, because the
// second call finds no entry.
void KavrinOAuth::deleteAPIRequestBySeq(const std::string& seq) {
    auto it = apiRequests_.find(seq);
    if (it == apiRequests_.end()) return;
    auto call = it->second;
    if (auto request = call->cgiRequest()) {
        request->setRequestKey(std::nullopt);
        request->setSender({});
    }
    apiRequests_.erase(it);
}

}  // namespace lumo
