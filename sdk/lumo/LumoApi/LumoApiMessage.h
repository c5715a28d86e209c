// The envelope of a share (`LumoApiMessage`: a share object and its message type), its keyed-archive
// form and the archive coder of share objects, the two-way entry to the URL converter, and the thin
// layer over the platform's URL opening with the two presence helpers.
//
// Message types: 1 show request from the messenger, 2 answer to it, 3 get request from the
// messenger, 4 answer to it, 5 share to a friend, 6 the messenger's answer to a share, 7 share to
// the Brisa space, 8 share to a group tribe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/KeyedArchive.h"
#include "sdk/lumo/LumoApi/LumoApiObject.h"

namespace lumo {

class LumoApiTask;

// A URL as the platform archives it: an "NSURL" record of "NS.base" (null) and "NS.relative".
class LumoURLRecord : public platform::Coding {
public:
    static constexpr const char* kClassName = "NSURL";
    explicit LumoURLRecord(std::string text = {}) : text(std::move(text)) {}
    std::string text;
    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<LumoURLRecord> initWithCoder(platform::KeyedUnarchiver& coder);
};

// Archives a share object by kind (text, image, extend, the four URL kinds, result, base); fields
// outside those kinds are not archived.
class LumoApiObjectCoderImpl : public platform::Coding {
public:
    static constexpr const char* kClassName = "LumoApiObjectCoderImpl";
    explicit LumoApiObjectCoderImpl(std::shared_ptr<LumoApiObject> object = nullptr) : obj(std::move(object)) {}
    std::shared_ptr<LumoApiObject> obj;
    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<LumoApiObjectCoderImpl> initWithCoder(platform::KeyedUnarchiver& coder);
    // The classes an object archive may hold besides the coder.
    static std::vector<std::string> knownClasses();
};

class LumoApiMessage : public platform::Coding {
public:
    static constexpr const char* kClassName = "LumoApiMessage";
    LumoApiMessage() = default;
    LumoApiMessage(std::shared_ptr<LumoApiObject> object, uint64_t type) : object(std::move(object)), type(type) {}
    static std::shared_ptr<LumoApiMessage> messageWithObject(std::shared_ptr<LumoApiObject> object) {
        return messageWithObject(std::move(object), 5);
    }
    static std::shared_ptr<LumoApiMessage> messageWithObject(std::shared_ptr<LumoApiObject> object, uint64_t type) {
        return std::make_shared<LumoApiMessage>(std::move(object), type);
    }

    std::shared_ptr<LumoApiObject> object;
    uint64_t type = 0;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<LumoApiMessage> initWithCoder(platform::KeyedUnarchiver& coder);

    // The preview task that already handled this message (only its presence is tested).
    void setAssociatedTask(const LumoApiTask* task) { associatedTask_ = task; }
    bool isAssociatedWithTask() const { return associatedTask_ != nullptr; }

private:
    const void* associatedTask_ = nullptr;
};

class LumoApiMessageUtil {
public:
    static std::shared_ptr<LumoApiMessage> messageWithURL(const std::string& url);
    // The URL that carries the message (writing its large data); nothing when it does not convert.
    static std::optional<std::string> URLWithMessage(const std::shared_ptr<LumoApiMessage>& message);
};

class LumoOpenApiUtility {
public:
    static bool canOpenURL(const std::optional<std::string>& url);
    // 0 when opened, -1 otherwise (logged when nobody answers the URL).
    static int32_t openURL(const std::optional<std::string>& url);
    // The presence query: "<presence base>/getonline?Type=1&" then "<uin>:" for each.
    static std::string urlStringWithLumoUinsArray(const std::vector<std::string>& uins);
    // Account number to "YES" or "NO" from the presence reply.
    static std::map<std::string, std::string> dictionaryWithReturnString(const std::string& reply,
                                                                         const std::vector<std::string>& uins);

    static std::optional<std::string> base64EncodedStringWithData(const platform::Data& data);
    static std::optional<std::string> base64EncodedStringWithUTF8String(const std::optional<std::string>& text);
    static std::optional<platform::Data> dataWithBase64EncodedString(const std::string& text);
    static std::optional<std::string> UTF8StringWithBase64String(const std::string& text);
};

// The base64 coding of every text value in the messenger's URLs (RFC 4648 alphabet, "=" padding,
// no line breaks). Decoding skips bytes outside the alphabet and refuses a text whose alphabet
// characters are not a multiple of four (or none).
std::string LumoApiBase64Encode(const uint8_t* bytes, size_t length);
std::optional<platform::Data> LumoApiBase64Decode(const char* text, size_t length);

}  // namespace lumo
