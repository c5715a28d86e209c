// ChirraApiUtil: URLs to and from the messenger, installation checks, property-list coding, the
// platform facts the message format depends on, and Base64 text. The URL escapers of the messenger's
// commands are free functions (names as the format's documentation spells them).
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace chirra {

class ChirraApiUtil {
public:
    // Platform version 7 or later (the leading number of the system version); read once.
    static bool isiOS7plus();
    // The main screen's scale is exactly 2; read once.
    static bool is2xScreen();
    // Forgets the two cached platform facts (tests).
    static void resetCachedPlatformFacts();

    static std::optional<platform::Value> propertyListFromData(const platform::Data* data);
    // Pasteboard items are written by other applications: one larger than the largest message the
    // format allows (10 MiB of data and its dictionary) is refused before it is parsed.
    static constexpr size_t kMaxPasteboardItemBytes = 11u << 20;
    // The dictionary a pasteboard item holds as a property list; nothing for an absent, oversized,
    // unreadable or non-dictionary item.
    static std::optional<platform::Value::Dictionary> dictionaryFromPasteboardItem(const std::optional<platform::Data>& data);
    static std::optional<platform::Data> dataFromPropertyList(const platform::Value* plist);

    // "chirra://app/<id>/" (+ extra text); nullopt for a missing id or text a URL cannot hold.
    static std::optional<std::string> getChirraUrl(const std::optional<std::string>& appId);
    static std::optional<std::string> getChirraUrl(const std::optional<std::string>& appId, const std::string& extraUrl);
    // "<id>://".
    static std::optional<std::string> getAppUrl(const std::optional<std::string>& appId);
    static bool isAppOpenUrl(const std::string& url, const std::optional<std::string>& appId);
    static bool isAppInstalledWithCatchException(const std::optional<std::string>& appId);
    static bool isAppInstalledWithoutCatchException(const std::optional<std::string>& appId);
    static bool launchApp(const std::string& appId);
    // "<id>://platformId=chirra" (+ "/" and the arguments).
    static std::optional<std::string> getAppUrlWithPlatformId(const std::optional<std::string>& appId,
                                                              const std::string& otherArgs = {});
    static bool isZQAppSupportApi();
    // The messenger SDK's "version" from "chirra_sdk_infomation"; else "1.0" when the messenger is
    // there, else "".
    static std::optional<std::string> internalGetSDKVersion();
    static std::string getSDKVersion();

    // Base64 (RFC 4648 alphabet, "=" fill) of UTF-8 text or bytes; nullopt for empty input.
    static std::optional<std::string> EncodeBase64(const std::string& text);
    static std::optional<std::string> NsDataEncodeBase64(const platform::Data& data);
    // The lenient decoder of the format: groups of four, unknown characters count as 0, a short
    // last group is ignored, one byte less per trailing "=".
    static std::optional<platform::Data> DecodeWithBase64(const std::string& text);
    static std::optional<std::string> DecodeBase64(const std::string& text);
};

std::string zqApi_stringByEscapingForURLArgument(const std::string& text);
std::string zqApi_stringByEscapingForURLArgumentOnly(const std::string& text);
std::string zqApi_stringByEncodeUrl(const std::string& text);
std::optional<std::string> zqApi_stringByUnescapingFromURLArgument(const std::string& text);
std::optional<std::string> zqApi_stringByEncodeByJsonAndUrlEncode(const std::string& text);

// Lengths as the format counts them (UTF-16 code units).
size_t zqLength(const std::string& text);

}  // namespace chirra
