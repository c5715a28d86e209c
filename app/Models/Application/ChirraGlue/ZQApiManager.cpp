/*
 * Builds messages, cards and sign-in requests for the ZQ SDK and hands what comes back to one
 * delegate. On the way out, a request or answer method wraps its payload in a media object,
 * messageConstruct puts that into a message, and a constructor puts the message into a request or
 * a response for ZQApi. On the way in, the shared manager's onResp and onReq sort objects by kind
 * and call the matching delegate method. The two directions meet in the sign-in request, which
 * passes the shared manager to the SDK. The delegate is the only state kept here, so it has to be
 * set before replies arrive or they are dropped.
 */
#include "app/Models/Application/ChirraGlue/ZQApiManager.h"

#include "sdk/chirra/Api/ZQApi.h"

namespace quendle {

using namespace chirra;

// ---- ZQApiManager

std::shared_ptr<ZQApiManager> ZQApiManager::sharedManager() {
    // A function-local static is initialized once even when several threads make the first call,
    // and its shared_ptr keeps the manager alive until the program exits.
    static const auto instance = std::make_shared<ZQApiManager>();
    return instance;
}

// Holding the delegate here does not keep it alive: delegate() has to lock it on each read, so the
// caller must own it for as long as it wants callbacks.
void ZQApiManager::setDelegate(const std::shared_ptr<ZQApiManagerDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

// Returns a strong pointer, or null when no delegate was set or it has been destroyed. The
// caller's copy keeps the delegate alive while it is in use, even if another thread replaces it
// meanwhile.
std::shared_ptr<ZQApiManagerDelegate> ZQApiManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

// Passes an SDK response to the delegate method for its kind, on the calling thread; there is no
// hop to another queue.
void ZQApiManager::onResp(const std::shared_ptr<BaseResp>& resp) {
    // The mutex is held only inside delegate(), not during the callback below, so a delegate may
    // call setDelegate from its handler without deadlocking.
    const auto target = delegate();
    if (!target || !resp) return;
    // The static casts below are unchecked, so kind() must agree with the object's real class. A
    // new case needs the kind and the cast type changed together.
    switch (resp->kind()) {
        case RespKind::SendMessageToZQ:
            target->managerDidRecvMessageResponse(std::static_pointer_cast<SendMessageToZQResp>(resp));
            break;
        case RespKind::SendAuth: target->managerDidRecvAuthResponse(std::static_pointer_cast<SendAuthResp>(resp)); break;
        case RespKind::AddCardToZQCardPackage:
            target->managerDidRecvAddCardResponse(std::static_pointer_cast<AddCardToZQCardPackageResp>(resp));
            break;
        // Kinds without a case, such as a reply to the web view jump request if one comes, end
        // here without reaching the delegate.
        default: break;
    }
}

// The counterpart of onResp for requests that ZQ starts. A GetMessageFromZQ request is the one the
// resp methods of ZQApiResponseHandler have a response type for; the delegate decides whether to
// send it.
void ZQApiManager::onReq(const std::shared_ptr<BaseReq>& req) {
    const auto target = delegate();
    if (!target || !req) return;
    switch (req->kind()) {
        case ReqKind::GetMessageFromZQ:
            target->managerDidRecvGetMessageReq(std::static_pointer_cast<GetMessageFromZQReq>(req));
            break;
        case ReqKind::ShowMessageFromZQ:
            target->managerDidRecvShowMessageReq(std::static_pointer_cast<ShowMessageFromZQReq>(req));
            break;
        case ReqKind::LaunchFromZQ:
            target->managerDidRecvLaunchFromZQReq(std::static_pointer_cast<LaunchFromZQReq>(req));
            break;
        default: break;
    }
}

// ---- constructors

std::shared_ptr<SendMessageToZQReq> requestWithTextOrMediaMessage(const Text& text,
                                                                  const std::shared_ptr<ZQMediaMessage>& message,
                                                                  bool bText, int32_t scene) {
    // bText selects which payload is stored, and the other argument is ignored. With bText true
    // and a null message, only text is set; with bText false, text stays at its default and
    // message is set.
    auto req = std::make_shared<SendMessageToZQReq>();
    req->bText = bText;
    req->scene = scene;
    if (bText) {
        req->text = text;
    } else {
        req->message = message;
    }
    return req;
}

std::shared_ptr<GetMessageFromZQResp> responseWithTextOrMediaMessage(const Text& text,
                                                                     const std::shared_ptr<ZQMediaMessage>& message,
                                                                     bool bText) {
    // Same choice between text and message as for a request, but a response carries no scene.
    auto resp = std::make_shared<GetMessageFromZQResp>();
    resp->bText = bText;
    if (bText) {
        resp->text = text;
    } else {
        resp->message = message;
    }
    return resp;
}

std::shared_ptr<ZQMediaMessage> messageConstruct(const Text& title, const Text& description,
                                                 const std::shared_ptr<ZQMediaObject>& object, const Text& messageExt,
                                                 const Text& messageAction,
                                                 const platform::graphics::Image& thumbImage, const Text& mediaTag) {
    // Arguments passed as nullopt go into the message as absent values. Title, description,
    // messageExt, messageAction and mediaTag share one type, so swapping two of them still
    // compiles; check the order at every call.
    auto message = ZQMediaMessage::message();
    message->title = title;
    message->description = description;
    message->mediaObject = object;
    message->messageExt = messageExt;
    message->messageAction = messageAction;
    message->mediaTagName = mediaTag;
    message->setThumbImage(thumbImage);
    return message;
}

// ---- requests

namespace {

// A media request of the message, in the scene.
bool sendMedia(const std::shared_ptr<ZQMediaMessage>& message, int32_t scene) {
    // The false picks the media branch, so the nullopt text is never read.
    return ZQApi::sendReq(requestWithTextOrMediaMessage(std::nullopt, message, false, scene));
}

bool respondMedia(const std::shared_ptr<ZQMediaMessage>& message) {
    return ZQApi::sendResp(responseWithTextOrMediaMessage(std::nullopt, message, false));
}

std::shared_ptr<ZQImageObject> imageObject(const Bytes& imageData) {
    auto object = ZQImageObject::object();
    object->imageData = imageData;
    return object;
}

std::shared_ptr<ZQWebpageObject> webpageObject(const Text& url) {
    auto object = ZQWebpageObject::object();
    object->webpageUrl = url;
    return object;
}

std::shared_ptr<ZQMusicObject> musicObject(const Text& musicURL, const Text& dataURL) {
    auto object = ZQMusicObject::object();
    object->musicUrl = musicURL;
    object->musicDataUrl = dataURL;
    return object;
}

std::shared_ptr<ZQVideoObject> videoObject(const Text& videoURL) {
    auto object = ZQVideoObject::object();
    object->videoUrl = videoURL;
    return object;
}

std::shared_ptr<ZQEmoticonObject> emoticonObject(const Bytes& data) {
    auto object = ZQEmoticonObject::object();
    object->emoticonData = data;
    return object;
}

std::shared_ptr<ZQFileObject> fileObject(const Bytes& data, const Text& extension) {
    auto object = ZQFileObject::object();
    object->fileExtension = extension;
    object->fileData = data;
    return object;
}

// Takes data first, then extInfo, then url; the last two have the same type, so the compiler will
// not catch a swap.
std::shared_ptr<ZQAppExtendObject> appExtendObject(const Bytes& data, const Text& extInfo, const Text& url) {
    auto object = ZQAppExtendObject::object();
    object->extInfo = extInfo;
    object->url = url;
    object->fileData = data;
    return object;
}

}  // namespace

// Text skips messageConstruct: the string goes straight into the request, with no title, thumbnail
// or tag.
bool ZQApiRequestHandler::sendText(const Text& text, int32_t scene) {
    return ZQApi::sendReq(requestWithTextOrMediaMessage(text, nullptr, true, scene));
}

// The image message has no title or description. tagName comes second here but last in
// messageConstruct, so the arguments are reordered on the way.
bool ZQApiRequestHandler::sendImageData(const Bytes& imageData, const Text& tagName, const Text& messageExt,
                                        const Text& action, const Image& thumbImage, int32_t scene) {
    return sendMedia(messageConstruct(std::nullopt, std::nullopt, imageObject(imageData), messageExt, action,
                                      thumbImage, tagName),
                     scene);
}

// The page address goes into the media object while title, description and thumbnail go on the
// message around it. Of the send methods, only this one and sendImageData pass a media tag.
bool ZQApiRequestHandler::sendLinkURL(const Text& url, const Text& tagName, const Text& title,
                                      const Text& description, const Image& thumbImage, int32_t scene) {
    return sendMedia(
        messageConstruct(title, description, webpageObject(url), std::nullopt, std::nullopt, thumbImage, tagName),
        scene);
}

// Both addresses end up in the same music object: musicURL as musicUrl and dataURL as
// musicDataUrl.
bool ZQApiRequestHandler::sendMusicURL(const Text& musicURL, const Text& dataURL, const Text& title,
                                       const Text& description, const Image& thumbImage, int32_t scene) {
    return sendMedia(messageConstruct(title, description, musicObject(musicURL, dataURL), std::nullopt,
                                      std::nullopt, thumbImage, std::nullopt),
                     scene);
}

bool ZQApiRequestHandler::sendVideoURL(const Text& videoURL, const Text& title, const Text& description,
                                       const Image& thumbImage, int32_t scene) {
    return sendMedia(messageConstruct(title, description, videoObject(videoURL), std::nullopt, std::nullopt,
                                      thumbImage, std::nullopt),
                     scene);
}

bool ZQApiRequestHandler::sendEmotionData(const Bytes& emotionData, const Image& thumbImage, int32_t scene) {
    return sendMedia(messageConstruct(std::nullopt, std::nullopt, emoticonObject(emotionData), std::nullopt,
                                      std::nullopt, thumbImage, std::nullopt),
                     scene);
}

// The extension travels in the file object beside the bytes; it is not derived from the title or
// checked against the content.
bool ZQApiRequestHandler::sendFileData(const Bytes& fileData, const Text& fileExtension, const Text& title,
                                       const Text& description, const Image& thumbImage, int32_t scene) {
    return sendMedia(messageConstruct(title, description, fileObject(fileData, fileExtension), std::nullopt,
                                      std::nullopt, thumbImage, std::nullopt),
                     scene);
}

// extInfo and extURL belong to the media object, whereas messageExt and messageAction belong to
// the message itself.
bool ZQApiRequestHandler::sendAppContentData(const Bytes& data, const Text& extInfo, const Text& extURL,
                                             const Text& title, const Text& description, const Text& messageExt,
                                             const Text& messageAction, const Image& thumbImage, int32_t scene) {
    return sendMedia(messageConstruct(title, description, appExtendObject(data, extInfo, extURL), messageExt,
                                      messageAction, thumbImage, std::nullopt),
                     scene);
}

// Cards use their own request type, with no message or scene. The list is copied, but the items
// are shared pointers, so the caller and the request refer to the same cards.
bool ZQApiRequestHandler::addCardsToCardPackage(const std::vector<std::shared_ptr<ZQCardItem>>& cards) {
    auto req = std::make_shared<AddCardToZQCardPackageReq>();
    req->cardAry = cards;
    return ZQApi::sendReq(req);
}

bool ZQApiRequestHandler::sendAuthRequestScope(const Text& scope, const Text& state, const Text& openID,
                                               const std::shared_ptr<platform::ui::ViewController>& viewController) {
    auto req = std::make_shared<SendAuthReq>();
    req->scope = scope;
    req->state = state;
    req->openID = openID;
    // The view controller and the shared manager go along with the request. A response of kind
    // SendAuth that reaches the manager's onResp goes on to the delegate's
    // managerDidRecvAuthResponse.
    return ZQApi::sendAuthReq(req, viewController, ZQApiManager::sharedManager());
}

bool ZQApiRequestHandler::jumpToBizWebviewWithAppID(const Text& appID, const Text& description,
                                                    const Text& tousrname, const Text& extMsg) {
    // Registration with the given application ID comes before the request is built and sent. The
    // returned bool reflects sendReq alone.
    ZQApi::registerApp(appID, description);
    auto req = std::make_shared<JumpToBizWebviewReq>();
    req->tousrname = tousrname;
    req->extMsg = extMsg;
    req->webType = 0;
    return ZQApi::sendReq(req);
}

// ---- answers

bool ZQApiResponseHandler::respText(const Text& text) {
    return ZQApi::sendResp(responseWithTextOrMediaMessage(text, nullptr, true));
}

// Unlike sendImageData, this takes no tag, so mediaTagName is set to nullopt.
bool ZQApiResponseHandler::respImageData(const Bytes& imageData, const Text& messageExt, const Text& action,
                                         const Image& thumbImage) {
    return respondMedia(
        messageConstruct(std::nullopt, std::nullopt, imageObject(imageData), messageExt, action, thumbImage, std::nullopt));
}

bool ZQApiResponseHandler::respLinkURL(const Text& url, const Text& title, const Text& description,
                                       const Image& thumbImage) {
    return respondMedia(
        messageConstruct(title, description, webpageObject(url), std::nullopt, std::nullopt, thumbImage, std::nullopt));
}

bool ZQApiResponseHandler::respMusicURL(const Text& musicURL, const Text& dataURL, const Text& title,
                                        const Text& description, const Image& thumbImage) {
    return respondMedia(messageConstruct(title, description, musicObject(musicURL, dataURL), std::nullopt,
                                         std::nullopt, thumbImage, std::nullopt));
}

bool ZQApiResponseHandler::respVideoURL(const Text& videoURL, const Text& title, const Text& description,
                                        const Image& thumbImage) {
    return respondMedia(messageConstruct(title, description, videoObject(videoURL), std::nullopt, std::nullopt,
                                         thumbImage, std::nullopt));
}

bool ZQApiResponseHandler::respEmotionData(const Bytes& emotionData, const Image& thumbImage) {
    return respondMedia(messageConstruct(std::nullopt, std::nullopt, emoticonObject(emotionData), std::nullopt,
                                         std::nullopt, thumbImage, std::nullopt));
}

bool ZQApiResponseHandler::respFileData(const Bytes& fileData, const Text& fileExtension, const Text& title,
                                        const Text& description, const Image& thumbImage) {
    return respondMedia(messageConstruct(title, description, fileObject(fileData, fileExtension), std::nullopt,
                                         std::nullopt, thumbImage, std::nullopt));
}

// Builds the same message as sendAppContentData, so a change to how application content is packed
// in appExtendObject or messageConstruct affects both directions.
bool ZQApiResponseHandler::respAppContentData(const Bytes& data, const Text& extInfo, const Text& extURL,
                                              const Text& title, const Text& description, const Text& messageExt,
                                              const Text& messageAction, const Image& thumbImage) {
    return respondMedia(messageConstruct(title, description, appExtendObject(data, extInfo, extURL), messageExt,
                                         messageAction, thumbImage, std::nullopt));
}

}  // namespace quendle
