/*
 * Takes addresses apart and puts them together as text, without any network access. schemeOf is
 * the base of the rest: resolveURL, decodeDataURL and originOf each look at the scheme first and
 * decide by it. The origin from originOf has the form that storageFileName turns into a file name,
 * so two spellings of one origin must come out the same.
 */
#include "platform/ui/web/PageLinks.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/net/Url.h"
#include "platform/text/UrlEscaping.h"

namespace platform::ui::web {

namespace {

bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Gathers six bits per character and writes a byte whenever eight are there. "TWE=" brings 18
// bits, giving the bytes "Ma" and two left-over bits that are dropped. Spaces are skipped, both
// the standard and the URL alphabet are read, and missing padding is accepted.
std::optional<std::string> base64Decode(std::string_view s) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else if (isHtmlSpace(c)) continue;
        else return std::nullopt;
        if (padding) return std::nullopt;  // data after the padding
        // Bits already written are shifted out at the top, which is harmless for an unsigned
        // value; the mask below keeps only the byte wanted.
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

}  // namespace

// Gives the scheme in lower case, or an empty string when there is none. A character that is not
// allowed before the colon means no scheme, so "a/b:c" counts as a relative reference.
std::string schemeOf(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return {};
    std::string scheme;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
                  (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
        if (!ok) return {};
        scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return scheme;
}

namespace {

// RFC 3986 section 5.2.4: "." and ".." segments of a path taken out.
std::string removeDotSegments(std::string_view path) {
    std::vector<std::string_view> out;
    // Remembers whether the last segment was a dot segment, because the result then names a
    // directory: "/a/b/.." becomes "/a/" and not "/a".
    bool directory = false;
    size_t i = 0;
    const bool absolute = !path.empty() && path.front() == '/';
    if (absolute) i = 1;
    // The end itself is included, so a path ending in a slash yields a last empty segment and
    // keeps that slash.
    while (i <= path.size()) {
        size_t slash = path.find('/', i);
        std::string_view segment = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
        directory = segment == "." || segment == "..";
        if (segment == "..") {
            // A ".." above the top is ignored: "/../a" gives "/a".
            if (!out.empty()) out.pop_back();
        } else if (segment != ".") {
            out.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        i = slash + 1;
    }
    std::string result = absolute ? "/" : "";
    for (size_t k = 0; k < out.size(); ++k) {
        if (k) result += '/';
        result += out[k];
    }
    if (directory && !result.empty() && result.back() != '/') result += '/';
    return result;
}

}  // namespace

// A reference with its own scheme is returned as it stands, and so is any reference when the base
// has no scheme. Otherwise the reference replaces the base from the first part it names:
// authority, path, query or fragment.
std::string resolveURL(std::string_view base, std::string_view reference) {
    if (!schemeOf(reference).empty()) return std::string(reference);
    const std::string scheme = schemeOf(base);
    if (scheme.empty()) return std::string(reference);
    std::string_view rest = base.substr(scheme.size() + 1);
    // base = scheme ":" [ "//" authority ] path [ "?" query ] [ "#" fragment ]
    std::string_view authority;
    if (rest.substr(0, 2) == "//") {
        // The search starts behind the two slashes, which stay part of the authority, so joining
        // the pieces again needs no special case.
        size_t end = rest.find_first_of("/?#", 2);
        authority = rest.substr(0, end == std::string_view::npos ? rest.size() : end);
        rest.remove_prefix(authority.size());
    }
    std::string_view withoutFragment = rest.substr(0, std::min(rest.find('#'), rest.size()));
    std::string_view path = withoutFragment.substr(0, std::min(withoutFragment.find('?'), withoutFragment.size()));
    const std::string prefix = scheme + ":";
    if (reference.empty()) return prefix + std::string(authority) + std::string(withoutFragment);
    if (reference.substr(0, 2) == "//") return prefix + std::string(reference);
    if (reference.front() == '#') return prefix + std::string(authority) + std::string(withoutFragment) + std::string(reference);
    if (reference.front() == '?') return prefix + std::string(authority) + std::string(path) + std::string(reference);
    size_t tail = std::min(reference.find_first_of("?#"), reference.size());
    std::string_view refPath = reference.substr(0, tail), refRest = reference.substr(tail);
    std::string merged;
    // front() is valid here: an empty reference and one starting with "?" or "#" have already
    // returned, so the path part has at least one character.
    if (refPath.front() == '/') {
        merged = std::string(refPath);
    } else {
        size_t lastSlash = path.rfind('/');
        if (lastSlash == std::string_view::npos) merged = (authority.empty() ? "" : "/") + std::string(refPath);
        else merged = std::string(path.substr(0, lastSlash + 1)) + std::string(refPath);
    }
    // The query and fragment are added after the dot segments are removed, so dots and slashes
    // inside them stay untouched.
    return prefix + std::string(authority) + removeDotSegments(merged) + std::string(refRest);
}

std::optional<DataURL> decodeDataURL(std::string_view url) {
    if (schemeOf(url) != "data") return std::nullopt;
    // Tested on the encoded text, before any decoding work or copy is made.
    if (url.size() > kMaxPageBytes) return std::nullopt;
    std::string_view rest = url.substr(5);
    auto comma = rest.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::string_view meta = rest.substr(0, comma), payload = rest.substr(comma + 1);
    bool base64 = false;
    constexpr std::string_view kBase64 = ";base64";
    if (meta.size() >= kBase64.size()) {
        std::string tail(meta.substr(meta.size() - kBase64.size()));
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
        if (tail == kBase64) {
            base64 = true;
            meta.remove_suffix(kBase64.size());
        }
    }
    DataURL result;
    result.mimeType = meta.empty() ? "text/plain;charset=US-ASCII" : std::string(meta);
    // Unescaped before the base64 step, so padding written as "%3D" is read as "=".
    auto unescaped = text::percentUnescapeBytes(payload);
    if (!unescaped) return std::nullopt;
    if (base64) {
        auto bytes = base64Decode(*unescaped);
        if (!bytes) return std::nullopt;
        result.data = std::move(*bytes);
    } else {
        result.data = std::move(*unescaped);
    }
    return result;
}

namespace {

constexpr size_t kMaxFileNameBytes = 180;

std::string hex64(uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = digits[value & 15];
    return out;
}

}  // namespace

std::optional<std::string> originOf(std::string_view url) {
    const std::string scheme = schemeOf(url);
    // File addresses share one origin, whatever their path.
    if (scheme == "file") return std::string("file://");
    if (scheme != "http" && scheme != "https") return std::nullopt;
    auto parsed = Url::parse(url);
    if (!parsed || parsed->host().empty()) return std::nullopt;
    std::string host = parsed->host();
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string origin = scheme + "://" + host;
    if (auto port = parsed->port(); port && *port != (scheme == "https" ? 443 : 80))
        origin += ":" + std::to_string(*port);
    return origin;
}

std::string storageFileName(std::string_view origin) {
    static const char digits[] = "0123456789ABCDEF";
    std::string name;
    for (unsigned char c : origin) {
        if (std::isalnum(c) || c == '.' || c == '-') {
            name.push_back(static_cast<char>(c));
        } else {
            name.push_back('%');
            name.push_back(digits[c >> 4]);
            name.push_back(digits[c & 15]);
        }
    }
    if (name.size() > kMaxFileNameBytes) {
        // FNV-1a: stable from run to run, unlike std::hash.
        uint64_t hash = 14695981039346656037ull;
        for (unsigned char c : origin) hash = (hash ^ c) * 1099511628211ull;
        // 163 bytes of the name, "~" and 16 hex digits make exactly 180. The hash covers the whole
        // origin, so long names with the same beginning still differ, and a "~" in an origin is
        // escaped, so a shortened name cannot equal a full one.
        name = name.substr(0, kMaxFileNameBytes - 17) + "~" + hex64(hash);
    }
    // Every name holds an escaped ":" or a hash, so it is never "." or "..".
    return name + ".json";
}

}  // namespace platform::ui::web
