// The Lumo messenger's URLs: the generic builder and parser, and the converter that turns a share
// message into the URL the messenger is opened with (putting the bytes that do not fit into a URL
// on the large-data pasteboard) and reads the URLs the messenger sends back.
//
// Text values travel as base64 of their UTF-8 bytes unless noted; the whole URL text is
// percent-escaped once at the end. The converter checks each object before converting it; a
// failed check gives no URL and writes its reason to the SDK log.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "sdk/lumo/LumoApi/LumoApiMessage.h"

namespace lumo {

// Key to value; a number is written as its decimal text.
using QueryItem = platform::Value::Dictionary;

class LumoApiURLEncoder {
public:
    static std::optional<std::string> urlWithScheme(const std::optional<std::string>& scheme, const Str& host,
                                                    const Str& path, const QueryItem& query);
};

class LumoApiURLDecoder {
public:
    static std::optional<LumoApiURLDecoder> decoderWithUrl(const std::optional<std::string>& url);
    std::string scheme, host, path;
    // Values as they stand in the URL (not unescaped).
    std::map<std::string, std::string> queryItem;
};

class LumoApiMessageAndUrlConverter {
public:
    static std::optional<std::string> urlWithMessage(const std::shared_ptr<LumoApiMessage>& message);
    static std::shared_ptr<LumoApiMessage> messageWithUrl(const std::string& url);
    static std::shared_ptr<LumoApiMessage> messageWithUrlNoClipboard(const std::string& url) {
        return messageWithUrl(url);
    }
    static std::shared_ptr<LumoApiMessage> messageWithUrlUsedClipboard(const std::string& url);
    static std::shared_ptr<LumoApiObject> getObjectByUrl(const LumoApiURLDecoder& decoder);

    // The object being sent on this thread, whose control word the main form carries as "cflag".
    static void setCurrentShareObject(std::shared_ptr<LumoApiObject> object);
    static std::shared_ptr<LumoApiObject> currentShareObject();

    // Writes the large-data dictionary (each entry only when present). With an owner, which holds
    // the bytes given, the entries refer to those bytes instead of copying them.
    static void setPasteBoardPrevImageData(const Bytes& preview, const Bytes& fileData,
                                           const std::optional<std::vector<platform::Data>>& list,
                                           const std::shared_ptr<const void>& owner = nullptr);
    // The title and description checks for a message type (group tribes: 8).
    static bool checkTitleAndDescription(const LumoApiObject& object, uint64_t type);
    // The checks of a URL object (preview size, title unless cflag 8, URL present and short).
    static bool checkURLObject(const LumoApiURLObject& object);
    static std::optional<std::string> urlWithQueryItem(QueryItem query, uint64_t type);
};

}  // namespace lumo
