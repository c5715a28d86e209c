// The requests, responses and media objects the application and the Chirra messenger exchange.
//
// Plain values with public fields: a string or data field that the messenger's format can leave out
// is optional (nullopt is "nil", distinct from an empty value). Lengths count UTF-16 code units and
// data bytes. The limits are enforced where an object is written into a message or a command URL,
// not here. Each class answers its kind, so "exactly this class" is a comparison of tags; the base
// classes answer Base (a request of no known class).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace platform::graphics {
class Image;
}

namespace chirra {

using Text = std::optional<std::string>;
using Bytes = std::optional<platform::Data>;

// ---------------------------------------------------------------------------- media objects

class ZQMediaObject {
public:
    virtual ~ZQMediaObject() = default;
    // The type number a message carries under "objectType"; 0 for an object of no media class.
    virtual int objectType() const { return 0; }
};

struct ZQImageObject : ZQMediaObject {
    static constexpr int kType = 2;
    Bytes imageData;
    Text imageUrl;
    int objectType() const override { return kType; }
    static std::shared_ptr<ZQImageObject> object() { return std::make_shared<ZQImageObject>(); }
};

struct ZQMusicObject : ZQMediaObject {
    static constexpr int kType = 3;
    Text musicUrl, musicLowBandUrl, musicDataUrl, musicLowBandDataUrl;
    int objectType() const override { return kType; }
    static std::shared_ptr<ZQMusicObject> object() { return std::make_shared<ZQMusicObject>(); }
};

struct ZQVideoObject : ZQMediaObject {
    static constexpr int kType = 4;
    Text videoUrl, videoLowBandUrl;
    int objectType() const override { return kType; }
    static std::shared_ptr<ZQVideoObject> object() { return std::make_shared<ZQVideoObject>(); }
};

struct ZQWebpageObject : ZQMediaObject {
    static constexpr int kType = 5;
    Text webpageUrl;
    int objectType() const override { return kType; }
    static std::shared_ptr<ZQWebpageObject> object() { return std::make_shared<ZQWebpageObject>(); }
};

struct ZQFileObject : ZQMediaObject {
    static constexpr int kType = 6;
    Text fileExtension;
    Bytes fileData;
    int objectType() const override { return kType; }
    static std::shared_ptr<ZQFileObject> object() { return std::make_shared<ZQFileObject>(); }
};

struct ZQAppExtendObject : ZQMediaObject {
    static constexpr int kType = 7;
    Text url, extInfo;
    Bytes fileData;
    int objectType() const override { return kType; }
    static std::shared_ptr<ZQAppExtendObject> object() { return std::make_shared<ZQAppExtendObject>(); }
};

struct ZQEmoticonObject : ZQMediaObject {
    static constexpr int kType = 8;
    Bytes emoticonData;
    int objectType() const override { return kType; }
    static std::shared_ptr<ZQEmoticonObject> object() { return std::make_shared<ZQEmoticonObject>(); }
};

struct ZQMediaMessage {
    Text title, description;
    Bytes thumbData;
    Text mediaTagName;
    std::shared_ptr<ZQMediaObject> mediaObject;
    Text messageExt, messageAction;

    static std::shared_ptr<ZQMediaMessage> message() { return std::make_shared<ZQMediaMessage>(); }
    // The image as JPEG at quality 0.6; a null image keeps the earlier thumbnail.
    void setThumbImage(const platform::graphics::Image& image);
};

struct ZQCardItem {
    Text cardId, extMsg;
    uint32_t cardState = 0;
};

// ---------------------------------------------------------------------------- requests

enum class ReqKind {
    Base,
    SendMessageToZQ,
    SendAuth,
    Pay,
    OpenTempSession,
    OpenWebview,
    OpenRankList,
    JumpToBizProfile,
    JumpToBizWebview,
    AddCardToZQCardPackage,
    GetMessageFromZQ,
    ShowMessageFromZQ,
    LaunchFromZQ,
};

struct BaseReq {
    virtual ~BaseReq() = default;
    virtual ReqKind kind() const { return ReqKind::Base; }
    int32_t type = 0;
    Text openID;
};

struct SendMessageToZQReq : BaseReq {
    ReqKind kind() const override { return ReqKind::SendMessageToZQ; }
    Text text;
    std::shared_ptr<ZQMediaMessage> message;
    bool bText = false;
    int32_t scene = 0;
};

struct SendAuthReq : BaseReq {
    ReqKind kind() const override { return ReqKind::SendAuth; }
    Text scope, state;
};

struct PayReq : BaseReq {
    ReqKind kind() const override { return ReqKind::Pay; }
    Text partnerId, prepayId, nonceStr;
    uint32_t timeStamp = 0;
    Text package, sign;
};

struct OpenTempSessionReq : BaseReq {
    ReqKind kind() const override { return ReqKind::OpenTempSession; }
    Text username, sessionFrom;
};

struct OpenWebviewReq : BaseReq {
    ReqKind kind() const override { return ReqKind::OpenWebview; }
    Text url;
};

struct OpenRankListReq : BaseReq {
    ReqKind kind() const override { return ReqKind::OpenRankList; }
};

struct JumpToBizProfileReq : BaseReq {
    ReqKind kind() const override { return ReqKind::JumpToBizProfile; }
    Text username, extMsg;
    int32_t profileType = 0;
};

struct JumpToBizWebviewReq : BaseReq {
    ReqKind kind() const override { return ReqKind::JumpToBizWebview; }
    int32_t webType = 0;
    Text tousrname, extMsg;
};

struct AddCardToZQCardPackageReq : BaseReq {
    ReqKind kind() const override { return ReqKind::AddCardToZQCardPackage; }
    std::vector<std::shared_ptr<ZQCardItem>> cardAry;
};

struct GetMessageFromZQReq : BaseReq {
    ReqKind kind() const override { return ReqKind::GetMessageFromZQ; }
    Text lang, country;
};

struct ShowMessageFromZQReq : BaseReq {
    ReqKind kind() const override { return ReqKind::ShowMessageFromZQ; }
    std::shared_ptr<ZQMediaMessage> message;
    Text lang, country;
};

struct LaunchFromZQReq : BaseReq {
    ReqKind kind() const override { return ReqKind::LaunchFromZQ; }
    std::shared_ptr<ZQMediaMessage> message;
    Text lang, country;
};

// ---------------------------------------------------------------------------- responses

enum class RespKind {
    Base,
    SendMessageToZQ,
    SendAuth,
    Pay,
    GetMessageFromZQ,
    ShowMessageFromZQ,
    OpenTempSession,
    OpenWebview,
    OpenRankList,
    AddCardToZQCardPackage,
};

// Result codes besides the messenger's own.
inline constexpr int32_t kZQSuccess = 0;
inline constexpr int32_t kZQErrCodeNoCode = -1;
inline constexpr int32_t kZQErrCodeUserCancel = -2;
inline constexpr int32_t kZQErrCodeAuthDeny = -4;

struct BaseResp {
    virtual ~BaseResp() = default;
    virtual RespKind kind() const { return RespKind::Base; }
    int32_t errCode = 0;
    Text errStr;
    int32_t type = 0;
};

struct SendMessageToZQResp : BaseResp {
    RespKind kind() const override { return RespKind::SendMessageToZQ; }
    Text lang, country;
};

struct SendAuthResp : BaseResp {
    RespKind kind() const override { return RespKind::SendAuth; }
    Text code, state, lang, country;
};

struct PayResp : BaseResp {
    RespKind kind() const override { return RespKind::Pay; }
    Text returnKey;
};

struct GetMessageFromZQResp : BaseResp {
    RespKind kind() const override { return RespKind::GetMessageFromZQ; }
    Text text;
    std::shared_ptr<ZQMediaMessage> message;
    bool bText = false;
};

struct ShowMessageFromZQResp : BaseResp {
    RespKind kind() const override { return RespKind::ShowMessageFromZQ; }
};

struct OpenTempSessionResp : BaseResp {
    RespKind kind() const override { return RespKind::OpenTempSession; }
};

struct OpenWebviewResp : BaseResp {
    RespKind kind() const override { return RespKind::OpenWebview; }
};

struct OpenRankListResp : BaseResp {
    RespKind kind() const override { return RespKind::OpenRankList; }
};

struct AddCardToZQCardPackageResp : BaseResp {
    RespKind kind() const override { return RespKind::AddCardToZQCardPackage; }
    std::vector<std::shared_ptr<ZQCardItem>> cardAry;
};

// ---------------------------------------------------------------------------- the application's delegate

// Both calls are optional: the defaults do nothing, as a delegate that does not implement them.
class ZQApiDelegate {
public:
    virtual ~ZQApiDelegate() = default;
    virtual void onReq(const std::shared_ptr<BaseReq>& /*req*/) {}
    virtual void onResp(const std::shared_ptr<BaseResp>& /*resp*/) {}
};

}  // namespace chirra
