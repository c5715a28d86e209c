// The older application-to-application protocol's records and transport: the message objects a
// request carries (KavrinBaseMessageObj and its five V1 kinds), the request and response records
// (KavrinApiReq, KavrinApiResp), their packing onto the general pasteboard (a keyed archive whose
// root key is "object", under the type that is the MD5 of the sender's bundle id), the reading of
// a record named by a URL, the URL reader and the protocol's utilities.
//
// Records arrive from other applications: the pasteboard type named by a URL must be a digest or
// the fallback type (anything else touches nothing), an entry is bounded in size before decoding,
// and decoding accepts only the protocol's classes and plain values (a recorded class unknown here
// is read as the first known class of its recorded chain).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/storage/KeyedArchive.h"

namespace platform {
class Pasteboard;
}

namespace lumo {

using platform::Data;
using platform::Value;
using Text = std::optional<std::string>;

class KavrinBaseMessageObj : public platform::Coding {
public:
    static constexpr const char* kClassName = "KavrinBaseMessageObj";
    static constexpr bool kDecodesSubclasses = true;
    static constexpr size_t kMaxLength = 0x100000;

    explicit KavrinBaseMessageObj(int64_t version = 0) : nVersion(version) {}
    int64_t nVersion = 0;
    Text sName;
    Value dictExpandInfo;

    virtual bool isVaild() const;
    std::string classNameForArchiver() const override { return kClassName; }
    std::vector<std::string> classHierarchyForArchiver() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Reads any kind of message object (by its recorded class).
    static std::shared_ptr<KavrinBaseMessageObj> initWithCoder(platform::KeyedUnarchiver& coder);
    // Every class name of the protocol's message objects.
    static const std::vector<std::string>& classNames();

protected:
    virtual void encodeOwn(platform::KeyedArchiver&) const {}
    virtual void decodeOwn(platform::KeyedUnarchiver&) {}
};

class KavrinTextMessageObjV1 : public KavrinBaseMessageObj {
public:
    KavrinTextMessageObjV1() : KavrinBaseMessageObj(0) {}
    explicit KavrinTextMessageObjV1(Text text) : KavrinBaseMessageObj(0), sText(std::move(text)) {}
    Text sText;
    bool isVaild() const override;
    std::string classNameForArchiver() const override { return "KavrinTextMessageObjV1"; }

protected:
    void encodeOwn(platform::KeyedArchiver&) const override;
    void decodeOwn(platform::KeyedUnarchiver&) override;
};

class KavrinImageMessageObjV1 : public KavrinBaseMessageObj {
public:
    static constexpr size_t kMaxImageBytes = 0xA00000;
    explicit KavrinImageMessageObjV1(int64_t type = 0) : KavrinBaseMessageObj(1), nType(type) {}
    std::optional<Data> dataImage;
    Text sUrl;
    std::optional<Data> dataThumbImage;
    Text sDescription;
    int64_t nType = 0;
    double width = 0, height = 0;
    bool isVaild() const override;
    std::string classNameForArchiver() const override { return "KavrinImageMessageObjV1"; }

protected:
    void encodeOwn(platform::KeyedArchiver&) const override;
    void decodeOwn(platform::KeyedUnarchiver&) override;
};

class KavrinAudioMessageObjV1 : public KavrinBaseMessageObj {
public:
    KavrinAudioMessageObjV1() : KavrinBaseMessageObj(2) {}
    Text sUrl, sImagePreviewUrl;
    std::optional<Data> dataImagePreview;
    Text sDescription;
    bool isVaild() const override;
    std::string classNameForArchiver() const override { return "KavrinAudioMessageObjV1"; }

protected:
    void encodeOwn(platform::KeyedArchiver&) const override;
    void decodeOwn(platform::KeyedUnarchiver&) override;
};

class KavrinVideoMessageV1 : public KavrinBaseMessageObj {
public:
    explicit KavrinVideoMessageV1(int64_t type = 0) : KavrinBaseMessageObj(3), nType(type) {}
    Text sUrl;
    int64_t nType = 0;
    Text sImagePreviewUrl;
    std::optional<Data> dataImagePreview;
    Text sDescription;
    bool isVaild() const override;
    std::string classNameForArchiver() const override { return "KavrinVideoMessageV1"; }

protected:
    void encodeOwn(platform::KeyedArchiver&) const override;
    void decodeOwn(platform::KeyedUnarchiver&) override;
};

class KavrinImageAndVideoMessageObjV1 : public KavrinBaseMessageObj {
public:
    KavrinImageAndVideoMessageObjV1() : KavrinBaseMessageObj(4) {}
    // The picture when the bytes are one, else the video URL.
    KavrinImageAndVideoMessageObjV1(const Data& bytes, Text videoUrl);
    std::shared_ptr<KavrinImageMessageObjV1> objImageMessage;
    std::shared_ptr<KavrinVideoMessageV1> objVideoMessage;
    void setObjImageMessage(std::shared_ptr<KavrinImageMessageObjV1> part);
    void setObjVideoMessage(std::shared_ptr<KavrinVideoMessageV1> part);
    void setDataImage(Data data);
    void setVideoUrl(Text url);
    bool isVaild() const override;
    std::string classNameForArchiver() const override { return "KavrinImageAndVideoMessageObjV1"; }

protected:
    void encodeOwn(platform::KeyedArchiver&) const override;
    void decodeOwn(platform::KeyedUnarchiver&) override;
};

// Removes one type's value from the pasteboard's first item, leaving the rest.
void removePasteboardType(platform::Pasteboard& board, const std::string& type);

// Whether bytes decode as a picture (PNG, JPEG or GIF) within the share picture limits; a larger
// one is refused from its header with a console line. Decodes on the calling thread: the older
// protocol's objects answer this synchronously.
bool isImageData(const Data& data);

class KavrinApiReq : public platform::Coding {
public:
    static constexpr const char* kClassName = "KavrinApiReq";
    int64_t nMessageType = 0;
    int64_t nPlatform = 0;  // 0 the messenger, 1 the space application
    int64_t nSdkVersion = 0;
    int64_t nSeq = 0;
    std::vector<std::shared_ptr<KavrinBaseMessageObj>> arrMessage;
    Text sAppID;
    Text sDescription;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<KavrinApiReq> initWithCoder(platform::KeyedUnarchiver& coder);
};

class KavrinApiResp : public platform::Coding {
public:
    static constexpr const char* kClassName = "KavrinApiResp";
    int64_t nRetCode = 0;
    Text sRetMsg;
    std::shared_ptr<KavrinApiReq> objReq;

    static std::shared_ptr<KavrinApiResp> respFromReq(std::shared_ptr<KavrinApiReq> req);
    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<KavrinApiResp> initWithCoder(platform::KeyedUnarchiver& coder);
};

// One transferred record: a request or a response.
struct KavrinRecord {
    std::shared_ptr<KavrinApiReq> req;
    std::shared_ptr<KavrinApiResp> resp;
};

class KavrinUrlDecoder {
public:
    static std::optional<KavrinUrlDecoder> decoderWithUrl(const std::optional<std::string>& url);
    Text scheme, host, path;
    std::map<std::string, std::string> queryItem;
};

class KavrinApiUtil {
public:
    static Text md5(const Text& text);
    static std::optional<std::vector<std::string>> scheme(const std::string& urlTypeName);
    static Text GetURLWithParam(const Text& base, const Value::Dictionary& params);
};

class KavrinMessagePack {
public:
    static constexpr const char* kRootKey = "object";
    static constexpr size_t kMaxTransferBytes = 0xA00000;
    static constexpr const char* kFallbackType = "kKavrinApiPastBoard";

    static std::optional<Data> dataWithKavrinReqMessage(const std::shared_ptr<platform::Coding>& record);
    static void packKavrinReqMessage(const Data& bytes, const Text& appId);
    static Text packKavrinRespMessage(const Data& bytes, uint64_t platform);
    static bool messageVaild(const std::shared_ptr<platform::Coding>& record);
    // The pasteboard type of this application's transfers.
    static std::string pasteboardType(bool response);
};

class KavrinMessageParse {
public:
    static std::optional<KavrinRecord> parseKavrinMessage(const std::string& url);
    static std::optional<KavrinRecord> getReqFromUrl(const KavrinUrlDecoder& decoder);
    static std::optional<KavrinRecord> getRespFromUrl(const KavrinUrlDecoder& decoder);
    // An archive's record (a request, else a response); nothing for anything else.
    static std::optional<KavrinRecord> recordFromData(const Data& bytes);
    // Only a digest (32 lower-case hexadecimal digits) or the fallback type names an entry.
    static bool isTransferType(const std::string& type);
};

}  // namespace lumo
