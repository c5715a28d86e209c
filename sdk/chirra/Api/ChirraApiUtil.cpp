/*
 * Gathers the stateless helpers around the messenger exchange: building and matching URLs, asking
 * the platform which applications answer them, reading property lists from pasteboards, and coding
 * Base64 and URL text. Missing or unusable input mostly comes back as nullopt instead of an error,
 * so callers can pass optional ids and data straight through. The only state shared between calls
 * is the pair of cached platform facts, each filled on first use and kept until it is reset.
 */
#include "sdk/chirra/Api/ChirraApiUtil.h"

#include <atomic>
#include <cstdlib>

#include "platform/device/Device.h"
#include "platform/net/Url.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/PropertyList.h"
#include "platform/text/Unicode.h"
#include "platform/text/UrlEscaping.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"

namespace chirra {

namespace {

// Cached platform facts: the version (below 0.1: not read yet) and the screen kind (-1 not read,
// 1 normal, 2 double density).
std::atomic<double> gPlatformVersion{0.0};
// Two threads may both find a fact unread and both work it out; each then stores its own result,
// so no lock is taken.
std::atomic<int> gScreenKind{-1};

// The installation checks all come down to this question, so "installed" means that the platform
// reports it can open the scheme.
bool canOpen(const std::string& url) { return platform::ui::Application::shared()->canOpenURL(url); }

}  // namespace

// A character outside the basic plane counts as 2: an emoji of four UTF-8 bytes has length 2,
// while "é" has length 1.
size_t zqLength(const std::string& text) { return platform::utf16Length(text); }

bool ChirraApiUtil::isiOS7plus() {
    double version = gPlatformVersion.load();
    if (version < 0.1) {
        // strtod stops at the second dot, so "7.1.2" reads as 7.1 and "10.3.3" as 10.3.
        version = std::strtod(platform::Device::identity().systemVersion.c_str(), nullptr);
        // An unreadable version counts as a current platform, never as "not read".
        if (version < 0.1) version = 99.0;
        gPlatformVersion.store(version);
    }
    return version >= 7.0;
}

bool ChirraApiUtil::is2xScreen() {
    int kind = gScreenKind.load();
    if (kind < 0) {
        const auto screen = platform::ui::Screen::mainScreen();
        // With no main screen the kind becomes 1, and that answer stays cached until the reset.
        kind = screen && screen->scale() == 2.0 ? 2 : 1;
        gScreenKind.store(kind);
    }
    return kind == 2;
}

void ChirraApiUtil::resetCachedPlatformFacts() {
    gPlatformVersion.store(0.0);
    gScreenKind.store(-1);
}

std::optional<platform::Value> ChirraApiUtil::propertyListFromData(const platform::Data* data) {
    if (!data) return std::nullopt;
    return platform::PropertyList::propertyListWithData(*data);
}

std::optional<platform::Value::Dictionary> ChirraApiUtil::dictionaryFromPasteboardItem(
    const std::optional<platform::Data>& data) {
    if (!data || data->size() > kMaxPasteboardItemBytes) return std::nullopt;
    auto plist = propertyListFromData(&*data);
    if (!plist || !plist->isDictionary()) return std::nullopt;
    // The parsed list is local, so its dictionary is moved out instead of copied.
    return std::move(*plist->dictionaryIf());
}

std::optional<platform::Data> ChirraApiUtil::dataFromPropertyList(const platform::Value* plist) {
    if (!plist) return std::nullopt;
    return platform::PropertyList::dataWithPropertyList(*plist, platform::PropertyListFormat::Binary);
}

std::optional<std::string> ChirraApiUtil::getChirraUrl(const std::optional<std::string>& appId) {
    return getChirraUrl(appId, {});
}

std::optional<std::string> ChirraApiUtil::getChirraUrl(const std::optional<std::string>& appId,
                                                       const std::string& extraUrl) {
    if (!appId) return std::nullopt;
    std::string url = "chirra://app/" + *appId + "/" + extraUrl;
    if (!platform::Url::parse(url)) return std::nullopt;
    return url;
}

std::optional<std::string> ChirraApiUtil::getAppUrl(const std::optional<std::string>& appId) {
    if (!appId) return std::nullopt;
    return *appId + "://";
}

bool ChirraApiUtil::isAppOpenUrl(const std::string& url, const std::optional<std::string>& appId) {
    // Including "://" in the comparison keeps id "zq1" from matching a URL of "zq12". The bytes
    // must match exactly, case included.
    return appId && url.starts_with(*appId + "://");
}

bool ChirraApiUtil::isAppInstalledWithCatchException(const std::optional<std::string>& appId) {
    // The platform's check raises nothing here; both forms ask the same question.
    return isAppInstalledWithoutCatchException(appId);
}

bool ChirraApiUtil::isAppInstalledWithoutCatchException(const std::optional<std::string>& appId) {
    return appId && canOpen(*appId + "://");
}

bool ChirraApiUtil::launchApp(const std::string& appId) {
    return platform::ui::Application::shared()->openURL(appId + "://");
}

std::optional<std::string> ChirraApiUtil::getAppUrlWithPlatformId(const std::optional<std::string>& appId,
                                                                  const std::string& otherArgs) {
    if (!appId) return std::nullopt;
    std::string url = *appId + "://platformId=chirra";
    if (!otherArgs.empty()) url += "/" + otherArgs;
    return url;
}

bool ChirraApiUtil::isZQAppSupportApi() { return canOpen("chirra://"); }

std::optional<std::string> ChirraApiUtil::internalGetSDKVersion() {
    // Each later step can fail on its own: no board, no readable dictionary, no "version" entry,
    // or one that is not text. All of them give nullopt, which lets getSDKVersion fall back.
    const auto board = platform::Pasteboard::pasteboardWithName("chirra_sdk_infomation", false);
    if (!board) return std::nullopt;
    const auto info = dictionaryFromPasteboardItem(board->dataForPasteboardType("content"));
    if (!info) return std::nullopt;
    const auto version = info->find("version");
    if (version == info->end() || !version->second.isString()) return std::nullopt;
    return *version->second.stringIf();
}

std::string ChirraApiUtil::getSDKVersion() {
    if (auto v = internalGetSDKVersion()) return *v;
    return isZQAppSupportApi() ? "1.0" : "";
}

namespace {

// A character's position is its 6-bit value; sextet must stay the exact inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four characters, with absent bytes counted as 0 and
// shown as "=". "Ma" is 4D 61, packed as 4D6100, whose groups 19, 22, 4 and 0 give "TWE=".
std::string encode(const uint8_t* p, size_t n) {
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b = (uint32_t{p[i]} << 16) | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out.push_back(kAlphabet[(b >> 18) & 63]);
        out.push_back(kAlphabet[(b >> 12) & 63]);
        out.push_back(i + 1 < n ? kAlphabet[(b >> 6) & 63] : '=');
        out.push_back(i + 2 < n ? kAlphabet[b & 63] : '=');
    }
    return out;
}

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    // The fill character "=" also lands here; the decoder removes the bytes it produced
    // afterwards.
    return 0;
}

}  // namespace

std::optional<std::string> ChirraApiUtil::EncodeBase64(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::optional<std::string> ChirraApiUtil::NsDataEncodeBase64(const platform::Data& data) {
    if (data.empty()) return std::nullopt;
    return encode(data.data(), data.size());
}

// Decodes whole groups first and trims afterwards. "TWE=" yields 4D 61 00, and its one "=" removes
// the last byte, leaving "Ma".
std::optional<platform::Data> ChirraApiUtil::DecodeWithBase64(const std::string& text) {
    if (text.empty()) return std::nullopt;
    platform::Data out;
    out.reserve(text.size() / 4 * 3);
    // Testing i + 4 keeps all four reads inside the text, so up to three leftover characters are
    // never decoded.
    for (size_t i = 0; i + 4 <= text.size(); i += 4) {
        const uint32_t b = (uint32_t(sextet(text[i])) << 18) | (uint32_t(sextet(text[i + 1])) << 12) |
                           (uint32_t(sextet(text[i + 2])) << 6) | uint32_t(sextet(text[i + 3]));
        out.push_back(static_cast<uint8_t>(b >> 16));
        out.push_back(static_cast<uint8_t>(b >> 8));
        out.push_back(static_cast<uint8_t>(b));
    }
    for (size_t i = text.size(); i > 0 && text[i - 1] == '=' && !out.empty(); --i) out.pop_back();
    // Text shorter than one group, or nothing but fill such as "====", ends up empty and is
    // reported as nullopt.
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<std::string> ChirraApiUtil::DecodeBase64(const std::string& text) {
    auto data = DecodeWithBase64(text);
    if (!data) return std::nullopt;
    // The bytes are taken as they come: the result may hold NULs or text that is not UTF-8.
    return std::string(data->begin(), data->end());
}

std::string zqApi_stringByEscapingForURLArgument(const std::string& text) {
    return platform::text::percentEscape(text, "!*'();:@&=+$,/?%#[]");
}

std::string zqApi_stringByEscapingForURLArgumentOnly(const std::string& text) {
    // The character list is the third argument here, while the other two escapers pass theirs as
    // the second. The two positions have different roles, so a list cannot simply be moved between
    // these functions.
    return platform::text::percentEscape(text, {}, ";/?:@=&$-_.+!*'(),%");
}

std::string zqApi_stringByEncodeUrl(const std::string& text) {
    return platform::text::percentEscape(text, ":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`");
}

std::optional<std::string> zqApi_stringByUnescapingFromURLArgument(const std::string& text) {
    std::string plus = text;
    for (char& c : plus) {
        // Plus signs must become spaces before unescaping, otherwise a "+" that arrived as "%2B"
        // would be lost too. "a+b%2Bc" becomes "a b+c".
        if (c == '+') c = ' ';
    }
    return platform::text::percentUnescape(plus);
}

// Rewrites each "\x" or "\X" as "%", so that percent-unescaping can decode the two hex digits
// after it, and turns "+" into a space. "a\x2Bb+c" becomes "a%2Bb c" and then "a+b c". Any other
// backslash, including one at the very end, is copied unchanged.
std::optional<std::string> zqApi_stringByEncodeByJsonAndUrlEncode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'X' || text[i + 1] == 'x')) {
            out.push_back('%');
            // Skips the x as well, so the digits directly follow the percent sign.
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return platform::text::percentUnescape(out);
}

}  // namespace chirra
