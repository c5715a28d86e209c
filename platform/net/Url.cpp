/*
 * Checks a text against the URL alphabet, then splits it by cutting views from it, leaving escapes
 * undecoded. parse() runs validText() over the whole text first, so the later cuts need only look
 * for delimiters. The scheme comes off the front, then the fragment and query off the back, and
 * the remainder divides into authority and path. The full text is kept beside the parts.
 */
#include "platform/net/Url.h"

#include <cctype>

namespace platform {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Letters, digits, the unreserved marks, the reserved characters and the delimiters "#[]" that
// a URL may carry; "%" is checked apart (it must start an escape).
bool isUrlCharacter(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || b <= 0x20) return false;
    if (std::isalnum(b)) return true;
    static constexpr std::string_view kOthers = "-_.!~*'();/?:@&=+$,#[]";
    return kOthers.find(c) != std::string_view::npos;
}

// An escape is taken as a unit: in "%4" the index i + 2 reaches the size and the text fails, while
// "%41" passes and both digits are skipped. Empty text is accepted.
bool validText(std::string_view text) {
    bool fragmentSeen = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (!isUrlCharacter(c)) return false;
        if (c == '#') {
            if (fragmentSeen) return false;
            fragmentSeen = true;
        }
    }
    return true;
}

// A scheme is a letter followed by letters, digits, "+", "-" or "."; it ends at the first ':'.
size_t schemeLength(std::string_view text) {
    // 0 means no scheme. A character outside the scheme set before the first colon ends the
    // search, so "a/b:c" is a relative path, whereas "host:80" reads as scheme "host".
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
    for (size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
    }
    return 0;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    if (!validText(text)) return std::nullopt;
    Url url;
    url.text_ = std::string(text);
    std::string_view rest = text;

    if (const size_t n = schemeLength(rest); n > 0) {
        url.scheme_.reserve(n);
        for (char c : rest.substr(0, n)) url.scheme_.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        rest.remove_prefix(n + 1);
    }
    // The fragment is cut before the query because a "?" after "#" belongs to the fragment:
    // "p#a?b" has fragment "a?b" and no query.
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const size_t q = rest.find('?'); q != std::string_view::npos) {
        url.query_ = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        url.hasAuthority_ = true;
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
            url.user_ = std::string(authority.substr(0, at));
            authority.remove_prefix(at + 1);
        }
        // "[v6]:port", "host:port" or "host"; a port must be all digits and at most 65535.
        size_t colon = std::string_view::npos;
        // An IPv6 literal has colons of its own, so only one straight after "]" can start a port.
        // The brackets stay in the host: "[::1]:80" gives host "[::1]" and port 80.
        if (authority.starts_with('[')) {
            const size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            if (close + 1 < authority.size()) {
                if (authority[close + 1] != ':') return std::nullopt;
                colon = close + 1;
            }
        } else {
            colon = authority.rfind(':');
        }
        if (colon != std::string_view::npos) {
            const std::string_view digits = authority.substr(colon + 1);
            // A bare colon, as in "host:", leaves the port unset and is still cut from the host.
            if (!digits.empty()) {
                long port = 0;
                for (char c : digits) {
                    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
                    port = port * 10 + (c - '0');
                    // Checked after each digit, so a long run of digits cannot overflow the
                    // number.
                    if (port > 65535) return std::nullopt;
                }
                url.port_ = static_cast<int>(port);
            }
            authority = authority.substr(0, colon);
        }
        url.host_ = std::string(authority);
    }
    url.path_ = std::string(rest);
    return url;
}

std::vector<std::string> Url::pathComponents() const {
    std::vector<std::string> out;
    std::string_view p = path_;
    if (p.starts_with('/')) {
        out.emplace_back("/");
        p.remove_prefix(1);
    }
    while (!p.empty()) {
        const size_t slash = p.find('/');
        // Empty components are dropped: "/a//b/" gives "/", "a" and "b".
        if (slash != 0) out.emplace_back(p.substr(0, slash));
        if (slash == std::string_view::npos) break;
        p.remove_prefix(slash + 1);
    }
    return out;
}

std::string Url::resourceSpecifier() const {
    if (scheme_.empty()) return text_;
    // Lower-casing kept the scheme's length, so its size still measures the original text; the 1
    // is the colon.
    return text_.substr(scheme_.size() + 1);
}

}  // namespace platform
