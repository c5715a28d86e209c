// AppCommunicateData: one message between the application and the messenger - a flat dictionary of
// named values (text, except "thumbData" and "fileData", which are bytes) that travels on a
// pasteboard while a short command URL wakes the other side. Writers turn requests and responses
// into the dictionary, applying the format's limits; readers turn a dictionary the messenger left
// into request and response objects, applying none.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/core/Value.h"
#include "sdk/chirra/Api/AppCommunicatePlist.h"
#include "sdk/chirra/Api/ZQApiObject.h"

namespace chirra {

inline constexpr const char* kZQSdkVersion = "1.6.1";

enum ZQCommand : uint64_t {
    kCommandMediaMessage = 1010,
    kCommandTextMessage = 1020,
    kCommandAuthRequest = 1030,
    kCommandShowMessageAnswer = 1070,
    kCommandGetMessage = 2000,
    kCommandShareAnswerWithLanguage = 2010,
    kCommandShareAnswer = 2020,
    kCommandAuthAnswer = 2030,
    kCommandLaunch = 2040,
};

// The flat holders of the readers nothing in the application calls.
struct ZQMediaInternalMessage {
    Text title, description;
    Bytes thumbData;
    Text mediaTagName;
    uint64_t objectType = 0;
    Text extInfo, fileExt;
    Bytes fileData;
    Text mediaUrl, mediaLowBandUrl, mediaDataUrl, mediaLowBandDataUrl, messageExt, messageAction;
    static std::shared_ptr<ZQMediaInternalMessage> message() { return std::make_shared<ZQMediaInternalMessage>(); }
};

struct ZQAuthInternal {
    Text scope, state;
};

class AppCommunicateData {
public:
    AppCommunicateData() = default;
    // A message read from a dictionary (a missing "command" leaves it empty).
    explicit AppCommunicateData(const platform::Value::Dictionary& propertList);

    // ------------------------------------------------------------------ writers (false: do not send)
    bool initCommonField(uint64_t command);
    bool MakeCommand(uint64_t command) { return initCommonField(command); }
    bool ReqToData(const std::shared_ptr<BaseReq>& req);
    bool ReqToData(const std::shared_ptr<BaseReq>& req, const std::shared_ptr<ZQMediaInternalMessage>& internal);
    bool RespToData(const std::shared_ptr<BaseResp>& resp);
    bool MakeAuthRequest(const std::shared_ptr<SendAuthReq>& req);
    bool MakeAuthResp(const std::shared_ptr<SendAuthResp>& resp);
    bool MakeTextMessage(const Text& text);
    bool MakeMediaMessage(const std::shared_ptr<ZQMediaMessage>& message);
    bool MakeLinkObject(const std::shared_ptr<ZQMediaObject>& object);
    bool MakeMediaInternalMessage(const std::shared_ptr<ZQMediaInternalMessage>& internal);

    // ------------------------------------------------------------------ readers
    std::shared_ptr<BaseReq> DataToReq() const;
    std::shared_ptr<BaseResp> DataToResp() const;
    std::shared_ptr<ZQMediaMessage> mediaMessage() const;
    Text textMessage() const;
    std::shared_ptr<ZQAuthInternal> authRequest() const;
    std::shared_ptr<SendAuthResp> authResp() const;
    std::shared_ptr<ZQMediaInternalMessage> mediaInternalMessage() const;

    // ------------------------------------------------------------------ fields
    uint64_t command() const { return command_; }
    // The message itself; nullptr before a writer ran (or when read without a command).
    // A media object's data is not copied into it: see messageEntries.
    const platform::Value::Dictionary* propertList() const { return hasDictionary_ ? &dictionary_ : nullptr; }
    // The message's entries in key order for writing, with "fileData" lent by the request's media
    // object among them; empty before a writer ran.
    PlistEntries messageEntries() const;
    const Text& openID() const { return openID_; }
    const Text& sdkVer() const { return sdkVer_; }
    const Text& lang() const { return lang_; }
    const Text& country() const { return country_; }

    Bytes fileData;
    Text conversationAccount;
    bool returnFromApp = false;
    int32_t result = 1;
    int32_t scene = 0;

private:
    void put(const char* key, const Text& value);
    void put(const char* key, const Bytes& value);
    void put(const char* key, Bytes&& value);
    // Taken by value: a caller's own copy is moved on, not copied again.
    void writeData(Bytes data);
    Text text(const char* key) const;
    Bytes bytes(const char* key) const;

    uint64_t command_ = 0;
    bool hasDictionary_ = false;
    platform::Value::Dictionary dictionary_;
    // "fileData" lent by the media object being sent (kept alive here), on the pasteboards that
    // carry it in the message: a large picture is copied once, into the pasteboard's bytes.
    std::shared_ptr<const ZQMediaObject> lender_;
    const platform::Data* lentFileData_ = nullptr;
    Text openID_, sdkVer_, lang_, country_;
};

// The leading decimal integer of a value (text or number); 0 when there is none.
int64_t zqLeadingInteger(const platform::Value& value);

}  // namespace chirra
