/*
 * Plays one of three applications, chosen by options_.kind, for the application on the other end
 * of the links. A link enters through handleURL, which splits it, reads the archived record it
 * points to from a pasteboard and passes it to the answer method for that kind of request. Log-in
 * and command answers put their reply record on the pasteboard before opening the link that
 * announces it, while a browser answer travels inside the link itself. sendRequest,
 * sendCommandReply and repeatLastAnswer open links without an incoming one. mutex_ guards
 * received_, lastAnswer_ and answeredHandOffs_, and is released before the opener runs.
 */
#include "sim/messenger/LumoMessenger.h"

#include <strings.h>

#include <map>

#include "platform/console/Console.h"
#include "platform/storage/Cipher.h"
#include "platform/storage/Pasteboard.h"
#include "platform/text/Unicode.h"
#include "platform/text/UrlEscaping.h"
#include "sim/messenger/LumoArchive.h"

namespace sim {

using platform::Value;

namespace {

// Data type of a record on a named pasteboard. There the board's name tells requests apart, while
// on the general pasteboard the request's own name serves as the type.
constexpr const char* kNamedType = "bzappDataType";

// The archive of a request: on the general pasteboard under `pasteboard`, or on the named one.
std::optional<platform::Data> recordBytes(const std::string& pasteboard, bool general) {
    // The same name plays two parts: a data type on the general pasteboard, a board name
    // otherwise. The reply writers follow the same rule, so a reply lands where its request was
    // read.
    if (general) return platform::Pasteboard::generalPasteboard()->dataForPasteboardType(pasteboard);
    if (auto board = platform::Pasteboard::pasteboardWithName(pasteboard, false))
        return board->dataForPasteboardType(kNamedType);
    return std::nullopt;
}
// Host part of the older-protocol links: sendRequest writes it, and handleURL requires it exactly,
// case included, before it treats a link as a response.
constexpr const char* kProtocolHost = "kKavinReqContent";

// (scheme, version) of the probes, lowest first.
const std::vector<std::pair<std::string, int>>& lumoProbes() {
    // Built once and handed out by reference. The last entry carries version 1 out of order, which
    // does no harm because schemes() tests each entry separately: version 3 yields the first three
    // schemes and "kavrinapi.lumo.reqContent".
    static const std::vector<std::pair<std::string, int>> p = {
        {"mlumo", 1}, {"mlumoOpensdkSSoLogin", 2}, {"mlumoopensdkapiV2", 3}, {"mlumowpa", 4},
        {"mlumoopensdkapiV3", 5}, {"keloginmlumo2", 6}, {"kavrinapi.lumo.reqContent", 1}};
    return p;
}
const std::vector<std::pair<std::string, int>>& brisaProbes() {
    static const std::vector<std::pair<std::string, int>> p = {
        {"mbrisa", 1}, {"mbrisaopensdk", 2}, {"mbrisaopensdkapi", 3}, {"mbrisaopensdkapi19", 4},
        {"mbrisaopensdkapiV2", 5}, {"kavrinapi.brisa.reqContent", 1}};
    return p;
}

// Keeps empty pieces, so "a//b" gives "a", "", "b" and an empty text gives one empty piece. The
// result therefore has at least one element, which parseLink relies on when it takes
// parts.front().
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// The pairs of a query text, values unescaped where they unescape.
std::map<std::string, std::string> queryPairs(const std::string& text) {
    // Pieces without "=" or with an empty key are dropped, "a=" is kept with an empty value, and a
    // repeated key keeps its last value. Keys are stored as written, without unescaping.
    std::map<std::string, std::string> out;
    for (const auto& piece : split(text, '&')) {
        // Cutting at the first "=" leaves later ones in the value, so "title=TQ==" gives "TQ=="
        // with its base64 padding intact.
        const size_t eq = piece.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string value = piece.substr(eq + 1);
        out[piece.substr(0, eq)] = platform::text::percentUnescape(value).value_or(value);
    }
    return out;
}

// The pieces of a link as parseLink cuts them. The scheme keeps its letter case, so callers
// compare it without regard to case; segments holds the non-empty path parts after the host.
struct Link {
    std::string scheme, host;
    std::vector<std::string> segments;
    std::map<std::string, std::string> query;
};

std::optional<Link> parseLink(const std::string& url) {
    // The first "://" ends the scheme, so an address nested further along the link does not
    // disturb it. Text without one is no link.
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return std::nullopt;
    Link link;
    link.scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 3);
    // The query is cut off before the path is split, so a "/" inside a query value does not become
    // a path segment.
    if (const size_t q = rest.find('?'); q != std::string::npos) {
        link.query = queryPairs(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    auto parts = split(rest, '/');
    link.host = parts.front();
    // Segments are unescaped only after the split, so an escaped slash stays inside its segment. A
    // part that does not unescape is kept as it stands, and doubled or trailing slashes add
    // nothing.
    for (size_t i = 1; i < parts.size(); ++i)
        if (!parts[i].empty()) link.segments.push_back(platform::text::percentUnescape(parts[i]).value_or(parts[i]));
    return link;
}

// The messenger's own base64 reader: alphabet characters only, in groups of four.
std::optional<std::string> fromBase64(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // A length that is not a multiple of four is refused, so unpadded text does not decode. Empty
    // text passes and decodes to an empty string, which callers can tell from a failure.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the final group; elsewhere "=" falls
            // through to value() and is refused.
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            // Once a pad has been seen, a further alphabet character in the group is refused, so
            // "TQ=A" fails.
            if (pad || (v[k] = value(c)) < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits, and each pad drops one output byte. "TQ==" gives 19, 16,
        // 0, 0, so the group is 0x4D0000 and only 0x4D, "M", is written.
        const uint32_t group = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += static_cast<char>(group >> 16);
        if (pad < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

// Data type of the large share data on the general pasteboard, and both board name and type on the
// named one.
constexpr const char* kLargeDataBoard = "com.kavrin.mlumo.api.apiLargeData";
// Both the board name and the data type of the plug-in registry.
constexpr const char* kRegistryBoard = "com.kavrin.mlumo.api.registerAppPlugin";

// "-" stands for an absent value, so in the log it differs from a present but empty one, which
// prints nothing.
std::string shown(const std::optional<std::string>& s) { return s ? *s : "-"; }

// A query value escaped so that it stays one pair.
std::string escapedValue(const std::string& text) { return platform::text::percentEscape(text, "&=+#?/:;@$,"); }

// The response inside a command reply, as the social-space application writes it.
Value commandResponse(int32_t retCode, int32_t detailRetCode, const std::string& errorMsg) {
    // This becomes the inner of two archives: callers archive it alone, and placeCommandReply
    // wraps the bytes. Success passes 0 for both codes; cancel passes 1 and 2, failure 1 and 12.
    return Value::Dictionary{{"$classname", "APIResponse"}, {"detailRetCode", detailRetCode}, {"retCode", retCode},
                             {"seq", 0},                    {"errorMsg", errorMsg}};
}

const char* kindName(LumoMessenger::Kind kind) {
    switch (kind) {
        case LumoMessenger::Kind::Lumo: return "lumo messenger";
        case LumoMessenger::Kind::Brisa: return "brisa";
        case LumoMessenger::Kind::Browser: return "browser";
    }
    return "?";
}

}  // namespace

// Works on UTF-16 units rather than bytes, so a unit can need up to four digits. Token "TOKEN1"
// under key "K" (0x4B) gives "1f04000e057a": 0x54 ^ 0x4B is 0x1f, and the token's own "K" becomes
// "00".
std::string LumoMessenger::codeToken(const std::string& token, const std::string& key) {
    const std::u16string units = platform::utf8ToUTF16(token);
    const std::u16string keyUnits = platform::utf8ToUTF16(key);
    // An empty key would make the modulo below divide by zero, so it yields an empty result.
    if (keyUnits.empty()) return {};
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        unsigned x = static_cast<unsigned>(units[i] ^ keyUnits[i % keyUnits.size()]);
        std::string hex;
        // The body runs at least once, so a zero result still writes a "0", which the padding
        // below turns into "00".
        do {
            hex.insert(hex.begin(), digits[x & 15]);
            x >>= 4;
        } while (x);
        if (hex.size() < 2) hex.insert(hex.begin(), '0');
        out += hex;
    }
    return out;
}

// Masks every whole-key occurrence and leaves the rest of the link readable:
// "#access_token=1f04&openid=X" becomes "#access_token=***&openid=X". The delimiter test keeps
// "error_code=" visible although it ends in "code=".
std::string LumoMessenger::masked(const std::string& url) {
    static const char* secrets[] = {"access_token", "token_key", "encrytoken", "keystr", "pay_token", "code"};
    std::string out = url;
    for (const char* key : secrets) {
        const std::string pattern = std::string(key) + "=";
        for (size_t at = out.find(pattern); at != std::string::npos; at = out.find(pattern, at + 1)) {
            // Only a whole key: at the start of the text or after a delimiter of a link.
            if (at != 0 && std::string("?&#/").find(out[at - 1]) == std::string::npos) continue;
            // A value runs to the next "&" or "#", or to the end of the text. The replacement
            // starts after the key, so the position held by the loop stays valid although the text
            // changes length.
            const size_t start = at + pattern.size();
            const size_t end = out.find_first_of("&#", start);
            out.replace(start, (end == std::string::npos ? out.size() : end) - start, "***");
        }
    }
    return out;
}

// Also reads the pasteboard when the link says its large data lies there, so the result depends on
// what the pasteboard holds at the time of the call.
std::optional<LumoMessenger::Share> LumoMessenger::readShare(const std::string& url) {
    auto link = parseLink(url);
    // The scheme matches in any letter case, but host and path must match exactly. A trailing
    // slash is harmless because parseLink drops empty segments.
    if (!link || strcasecmp(link->scheme.c_str(), "mlumoapi") != 0 || link->host != "share" ||
        link->segments != std::vector<std::string>{"to_fri"})
        return std::nullopt;
    Share share;
    // Copied before the lookups below, because operator[] on a map adds an empty entry for a
    // missing key and share.query should hold only the pairs that were sent.
    share.query = link->query;
    // An absent pair and one whose base64 does not decode both come back as nothing; share.query
    // still holds the raw value to tell them apart.
    auto decoded = [&](const char* key) -> std::optional<std::string> {
        auto it = link->query.find(key);
        if (it == link->query.end()) return std::nullopt;
        return fromBase64(it->second);
    };
    share.kind = link->query["file_type"];
    share.title = decoded("title");
    share.description = decoded("description");
    share.url = decoded("url");
    share.text = decoded("file_data");
    if (auto it = link->query.find("shareType"); it != link->query.end()) share.shareType = std::atoi(it->second.c_str());
    if (auto it = link->query.find("cflag"); it != link->query.end()) share.cflag = it->second;
    share.generalPasteboard = link->query["generalpastboard"] == "1";
    // The pairs in the link are complete without this step: when the pasteboard data is missing or
    // does not read as a dictionary, the share is still returned, with largeData false and its
    // counts at zero.
    if (link->query["objectlocation"] == "pasteboard") {
        std::optional<platform::Data> bytes;
        if (share.generalPasteboard) {
            bytes = platform::Pasteboard::generalPasteboard()->dataForPasteboardType(kLargeDataBoard);
        } else if (auto board = platform::Pasteboard::pasteboardWithName(kLargeDataBoard, false)) {
            bytes = board->dataForPasteboardType(kLargeDataBoard);
        }
        if (bytes)
            if (auto large = lumoarchive::read(*bytes, "root"); large && large->isDictionary()) {
                // Set as soon as the archive reads, even if none of the three entries below is in
                // it. Only sizes and a count are kept, not the data itself.
                share.largeData = true;
                if (const auto* d = (*large)["previewimagedata"].dataIf()) share.previewBytes = d->size();
                if (const auto* d = (*large)["file_data"].dataIf()) share.dataBytes = d->size();
                if (const auto* a = (*large)["image_data_list"].arrayIf()) share.listCount = a->size();
            }
    }
    return share;
}

// The registry is nested: an outer archive holds "array", and each item of that array is the bytes
// of a further archive with its own "root". A missing board, missing data or unreadable outer
// archive gives an empty list.
std::vector<std::optional<LumoMessenger::Plugin>> LumoMessenger::plugins() {
    std::vector<std::optional<Plugin>> out;
    auto board = platform::Pasteboard::pasteboardWithName(kRegistryBoard, false);
    if (!board) return out;
    auto bytes = board->dataForPasteboardType(kRegistryBoard);
    if (!bytes) return out;
    auto list = lumoarchive::read(*bytes, "root");
    if (!list) return out;
    const auto* items = (*list)["array"].arrayIf();
    if (!items) return out;
    for (const auto& item : *items) {
        const auto* archive = item.dataIf();
        auto record = archive ? lumoarchive::read(*archive, "root") : std::nullopt;
        // An unreadable record, or one of another class, still takes its place as an empty entry,
        // so positions in the result match positions in the registry.
        if (!record || (*record)["$classname"] != Value("LumoPluginMetadata")) {
            out.push_back(std::nullopt);
            continue;
        }
        Plugin p;
        p.apiVersion = (*record)["ApiVersion"].asInt64().value_or(0);
        p.scheme = (*record)["scheme"].stringOr("");
        p.displayName = (*record)["displayName"].stringOr("");
        p.bundleIdentifier = (*record)["bundleIdentifier"].stringOr("");
        p.version = (*record)["version"].stringOr("");
        // Icons are reduced to byte counts; an entry that is not data is listed with 0 instead of
        // being dropped.
        if (const auto* icons = (*record)["iconFiles"].dictionaryIf())
            for (const auto& [name, data] : *icons) p.icons[name] = data.dataIf() ? data.dataIf()->size() : 0;
        out.push_back(std::move(p));
    }
    return out;
}

// The body reads options_, not the parameter, which has been moved from by then. The resulting
// bundle id names the sender on each opened link, and its MD5 is the pasteboard type of
// sendRequest.
LumoMessenger::LumoMessenger(Options options, Opener opener) : options_(std::move(options)), opener_(std::move(opener)) {
    bundleId_ = !options_.bundleId.empty()           ? options_.bundleId
                : options_.kind == Kind::Lumo  ? "com.lumo.messenger"
                : options_.kind == Kind::Brisa ? "com.lumo.brisa"
                                               : "com.lumo.browser";
}

// Version and capabilities matter only here; handleURL does not consult them. For the browser the
// version is merely on or off, with 0 meaning no schemes.
std::vector<std::string> LumoMessenger::schemes() const {
    if (options_.kind == Kind::Browser)
        return options_.version > 0 ? options_.browserSchemes : std::vector<std::string>{};
    std::vector<std::string> out;
    for (const auto& [scheme, version] : options_.kind == Kind::Lumo ? lumoProbes() : brisaProbes())
        if (options_.version >= version) out.push_back(scheme);
    // The probes drop out at version 0 by themselves, as the lowest needs 1, but the capabilities
    // carry no version and need this test.
    if (options_.kind == Kind::Lumo && options_.version > 0)
        out.insert(out.end(), options_.capabilities.begin(), options_.capabilities.end());
    return out;
}

// Returns a copy made under the lock, so a caller can walk it while handleURL adds further
// entries.
std::vector<LumoMessenger::Received> LumoMessenger::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// False when no opener was given or when it refuses the link. Callers must not hold mutex_ here:
// an opener may lead back into handleURL or received(), and the mutex is not recursive.
bool LumoMessenger::open(const std::string& url) { return opener_ && opener_(bundleId_, url); }

// The branches are tried in order and the first match handles the link. One without "://" is
// dropped unrecorded; any other is recorded once, whether or not it was understood or answered.
void LumoMessenger::handleURL(const std::string& url, const std::string& sender) {
    auto link = parseLink(url);
    if (!link) return;
    Received r{url, sender, {}, {}, {}, {}, {}, {}, {}};
    const std::string scheme = link->scheme;
    auto equalsNoCase = [](const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; };
    // The host is not compared, only the scheme and the presence of two path segments: the
    // application's scheme, then the pasteboard name. With fewer segments the link falls through
    // to the general log line.
    if (options_.kind == Kind::Lumo && equalsNoCase(scheme, "mlumoOpensdkSSoLogin") && link->segments.size() >= 2) {
        r.scheme = link->segments[0];
        r.pasteboard = link->segments[1];
        const bool general = link->query["generalpastboard"] == "1";
        if (auto bytes = recordBytes(r.pasteboard, general)) r.record = lumoarchive::read(*bytes, "root");
        platform::Console::log("lumo messenger: log-in request for " + r.scheme + (r.record ? "" : " (no record)"));
        {
            // Recorded before answering, unlike the other kinds: answerLogin does not change r, so
            // an opener that asks for received() already finds this request. The return below
            // keeps it from being recorded twice.
            std::lock_guard lock(mutex_);
            received_.push_back(r);
        }
        answerLogin(r, general);
        return;
    }
    // The assignment is part of the test: readShare runs only for the messenger and leaves r.share
    // empty when the link is no share, so the later branches can still take it.
    if (options_.kind == Kind::Lumo && (r.share = readShare(url))) {
        const auto& sh = *r.share;
        // An absent share type prints "-"; values other than 0 and 1 print "group tribe".
        const char* target = !sh.shareType ? "-" : *sh.shareType == 0 ? "friend" : *sh.shareType == 1 ? "brisa" : "group tribe";
        platform::Console::log("lumo messenger: share kind=" + sh.kind + " to=" + target + " title=" + shown(sh.title) +
                               " url=" + shown(sh.url) + " preview=" + std::to_string(sh.previewBytes) +
                               " data=" + std::to_string(sh.dataBytes) + " cflag=" + shown(sh.cflag) +
                               " pasteboard=" + (sh.generalPasteboard ? "general" : "named") + " from " +
                               (sender.empty() ? std::string("(unnamed)") : sender));
    } else if (options_.kind == Kind::Brisa && equalsNoCase(scheme, "mbrisaopensdkapi") && link->segments.size() >= 3) {
        // A command of the SDK (an invitation, a challenge, a gift request): its parameters lie on
        // the pasteboard the link names.
        r.scheme = link->segments[0];
        r.pasteboard = link->segments[1];
        r.command = link->segments[2];
        const bool general = link->query["generalpastboard"] == "1";
        if (auto bytes = recordBytes(r.pasteboard, general)) r.record = lumoarchive::read(*bytes, "root");
        platform::Console::log("brisa: command " + r.command + (r.record ? "" : " (no record)"));
        // Called even when no record was read, so a command can be answered without its
        // parameters. It fills in r.answer, which is why r is stored only at the end.
        answerCommand(r, general);
    } else if (options_.kind == Kind::Browser) {
        // The browser takes every link that reaches this point; answerHandOff itself sorts out and
        // logs those that are not log-in hand-offs.
        answerHandOff(r);
    } else if (options_.kind == Kind::Brisa && equalsNoCase(scheme, "kavrinapi.brisa.reqContent") && link->host == kProtocolHost) {
        // Responses of the older protocol lie on the general pasteboard under a type given in the
        // link, and their root key is "object" instead of "root".
        r.pasteboard = link->query["kPastboardType"];
        auto general = platform::Pasteboard::generalPasteboard();
        if (auto bytes = general->dataForPasteboardType(r.pasteboard)) r.record = lumoarchive::read(*bytes, "object");
        platform::Console::log(std::string("brisa: response ") + (r.record ? "read" : "unreadable"));
    } else {
        // Any other link (the messenger opened by name, a share page) is printed whole.
        platform::Console::log(std::string(kindName(options_.kind)) + ": open " + masked(url) + " from " +
                               (sender.empty() ? std::string("(unnamed)") : sender));
    }
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(r));
}

// The request's record plays no part in the answer, so a log-in whose record could not be read is
// answered too.
void LumoMessenger::answerLogin(const Received& r, bool general) {
    if (options_.answer == Answer::None || r.scheme.empty()) return;
    std::optional<platform::Data> bytes;
    if (options_.answer == Answer::Garbage) {
        // Raw bytes take the place of the whole archive, whereas a garbage command answer spoils
        // only the inner one.
        bytes = platform::Data{'n', 'o', 't', 0x00, 0xFF};
    } else {
        Value::Dictionary reply;
        if (options_.answer == Answer::Cancel) {
            reply["user_cancelled"] = "YES";
        } else {
            // Without a lifetime the "expires_in" entry is left out entirely, not written empty.
            reply["openid"] = options_.openId;
            reply["access_token"] = options_.accessToken;
            if (options_.lifetime) reply["expires_in"] = *options_.lifetime;
        }
        bytes = lumoarchive::write(Value(reply), "root");
    }
    // When the reply could not be archived no link is opened either.
    if (!bytes) return;
    if (general) {
        platform::Pasteboard::generalPasteboard()->setData(*bytes, r.pasteboard);
    } else if (auto board = platform::Pasteboard::pasteboardWithName(r.pasteboard, true)) {
        board->setData(*bytes, kNamedType);
    }
    // Opened last, since the link tells the application that the record is ready to be read.
    open(r.scheme + "://bzapp/lumo/0?generalpastboard=" + (general ? "1" : "0"));
}

// Puts the request on the general pasteboard and then opens a link naming that pasteboard and
// type. False means that archiving failed or the link was not opened; the response arrives later,
// as a separate link through handleURL.
bool LumoMessenger::sendRequest(const std::string& appProtocolScheme, int64_t seq, const std::string& text) {
    Value message = Value::Dictionary{
        {"$classname", "KavrinTextMessageObjV1"},
        {"$classes", Value::Array{"KavrinTextMessageObjV1", "KavrinBaseMessageObj", "NSObject"}},
        {"nVersion", 0},
        {"sText", text}};
    Value request = Value::Dictionary{{"$classname", "KavrinApiReq"},
                                      {"nMessageType", 0},
                                      {"nPlatform", 1},
                                      {"nSdkVersion", 1},
                                      {"nSeq", seq},
                                      {"arrMessage", Value::Array{message}}};
    // The root key must be "object" here, the same one handleURL uses for the response.
    auto bytes = lumoarchive::write(request, "object");
    if (!bytes) return false;
    const std::string type = platform::md5Hex(bundleId_, false);
    auto general = platform::Pasteboard::generalPasteboard();
    general->setData(*bytes, type);
    return open(appProtocolScheme + "://" + kProtocolHost + "/kKavrinReqContent?kPastboardName=" + general->name() +
                "&kPastboardType=" + type);
}

namespace {
// Leaves a command's reply record where its request lay (the general pasteboard under the
// request's type, or the named pasteboard) and answers the link that tells the application so.
std::optional<std::string> placeCommandReply(const std::string& appScheme, const std::string& pasteboard, bool general,
                                             const std::string& command, const platform::Data& responseData) {
    // The reply is an archive inside an archive: responseData is already encoded and is stored as
    // plain data. The outer record therefore reads normally even when the inner bytes are garbage.
    auto bytes = lumoarchive::write(Value(Value::Dictionary{{"response_data", responseData}}), "root");
    if (!bytes) return std::nullopt;
    if (general) {
        platform::Pasteboard::generalPasteboard()->setData(*bytes, pasteboard);
    } else if (auto board = platform::Pasteboard::pasteboardWithName(pasteboard, true)) {
        board->setData(*bytes, kNamedType);
    } else {
        // Without a pasteboard there is no link, so the application is not told of a reply that
        // was never placed.
        return std::nullopt;
    }
    return appScheme + "://bzapp/brisa/" + command + "?generalpastboard=" + (general ? "1" : "0");
}
}  // namespace

// Sends a success reply without a received command: it goes to the general pasteboard under a type
// made from the scheme ("com.kavrin.app1" for "app1"), and nothing is added to received_.
bool LumoMessenger::sendCommandReply(const std::string& appScheme, const std::string& command,
                                     const std::string& errorMsg) {
    auto inner = lumoarchive::write(commandResponse(0, 0, errorMsg), "root");
    if (!inner) return false;
    auto link = placeCommandReply(appScheme, "com.kavrin." + appScheme, true, command, *inner);
    return link && open(*link);
}

// Chooses the inner response, has placeCommandReply store it and build the link, then opens that
// link. If either step fails, r.answer stays empty and nothing is opened.
void LumoMessenger::answerCommand(Received& r, bool general) {
    if (options_.commandAnswer == CommandAnswer::None || r.scheme.empty() || r.command.empty()) return;
    std::optional<platform::Data> inner;
    const char* outcome = "success";
    switch (options_.commandAnswer) {
        case CommandAnswer::Success: inner = lumoarchive::write(commandResponse(0, 0, "操作成功"), "root"); break;
        case CommandAnswer::Cancel:
            inner = lumoarchive::write(commandResponse(1, 2, "用户取消"), "root");
            outcome = "cancel";
            break;
        case CommandAnswer::Fail:
            inner = lumoarchive::write(commandResponse(1, 12, "服务器端错误"), "root");
            outcome = "fail";
            break;
        case CommandAnswer::Garbage:
            inner = platform::Data{'n', 'o', 't', 0x00, 0xFF};
            outcome = "garbage";
            break;
        case CommandAnswer::None: return;
    }
    if (!inner) return;
    auto link = placeCommandReply(r.scheme, r.pasteboard, general, r.command, *inner);
    if (!link) return;
    // Set before the opener runs and whatever it returns, so r.answer tells which link was
    // attempted, not that it was accepted.
    r.answer = *link;
    platform::Console::log("brisa: answered " + r.command + " " + outcome);
    open(*link);
}

// Starts again from the raw r.url, because parseLink would have cut the nested address at its
// slashes. The pairs wanted are those after the "?" of that address.
void LumoMessenger::answerHandOff(Received& r) {
    // "<browser scheme>://url=<the authorisation page's address with its pairs>"
    const size_t colon = r.url.find("://");
    const std::string rest = colon == std::string::npos ? std::string() : r.url.substr(colon + 3);
    const size_t query = rest.find('?');
    // rfind with position 0 tests only the start of the text, so "url=" must come directly after
    // "://".
    if (rest.rfind("url=", 0) != 0 || query == std::string::npos) {
        platform::Console::log("browser: open " + masked(r.url) + " (not a log-in hand-off)");
        return;
    }
    r.handOff = queryPairs(rest.substr(query + 1));
    // Looks up with find instead of operator[], so missing keys add no empty entries to r.handOff,
    // which is recorded as received.
    auto get = [&](const char* key) {
        auto it = r.handOff.find(key);
        return it == r.handOff.end() ? std::string() : it->second;
    };
    const std::string client = get("client_id"), serial = get("serial"), key = get("token_key");
    if (client.empty() || client.find_first_not_of("0123456789") != std::string::npos || serial.empty() ||
        key.empty()) {
        platform::Console::log("browser: a log-in hand-off without an application id, serial or key");
        return;
    }
    // The service's "use the browser" answer sends the log-in back once; the hand-off that follows
    // for the same log-in is answered as the user logging in.
    bool seenSerial = false;
    {
        // Check and entry happen under one lock, so the same hand-off arriving on two schemes at
        // once is answered by only one of them. After (42, K1), another (42, K1) stops here, while
        // (42, K2) goes on with seenSerial true.
        std::lock_guard lock(mutex_);
        const std::pair<std::string, std::string> id{serial, key};
        for (const auto& done : answeredHandOffs_) {
            if (done == id) {
                platform::Console::log("browser: log-in " + serial + " already answered");
                return;
            }
            seenSerial = seenSerial || done.first == serial;
        }
        // Entered before the answer is chosen, so a hand-off met with BrowserAnswer::None also
        // counts as dealt with.
        answeredHandOffs_.push_back(id);
    }
    platform::Console::log("browser: log-in hand-off for kavrin" + client + " serial " + serial);
    std::string pairs;
    BrowserAnswer answer = options_.browserAnswer;
    // With UseBrowser set, serial 42 under key K1 gets the error and the same serial under a new
    // key K2 gets the token.
    if (answer == BrowserAnswer::UseBrowser && seenSerial) answer = BrowserAnswer::Token;
    switch (answer) {
        case BrowserAnswer::None: return;
        case BrowserAnswer::Token:
            // The coded token is plain hexadecimal and needs no escaping; the open id and the
            // other configured values could contain delimiters and do.
            pairs = "access_token=" + codeToken(options_.accessToken, key) + "&openid=" + escapedValue(options_.openId);
            if (options_.lifetime) pairs += "&expires_in=" + escapedValue(*options_.lifetime);
            break;
        case BrowserAnswer::AccessDenied: pairs = "error=access_denied"; break;
        case BrowserAnswer::UseBrowser: pairs = "error=service_disabled_use_browser"; break;
        case BrowserAnswer::ErrorCode: pairs = "error=access_denied&error_code=100016"; break;
    }
    pairs += "&serial=" + escapedValue(serial);
    if (options_.pageCallback) pairs += "&cb=" + escapedValue(*options_.pageCallback);
    // The pairs follow "#", so they form the link's fragment. With client 100, serial 42 and
    // default options the answer ends in "&openid=OPENID1&expires_in=3600&serial=42".
    r.answer = "kavrin" + client + "://" + options_.callbackHost + "/#" + pairs;
    {
        // Stored before the link is opened, so repeatLastAnswer can already send it again while
        // the opener is still running.
        std::lock_guard lock(mutex_);
        lastAnswer_ = r.answer;
    }
    platform::Console::log("browser: answered " + masked(r.answer));
    open(r.answer);
}

// Sends the stored link unchanged, bypassing the check for answered hand-offs and leaving
// received_ alone. The text is copied under the lock so that the opener runs without it.
bool LumoMessenger::repeatLastAnswer() {
    std::string answer;
    {
        std::lock_guard lock(mutex_);
        answer = lastAnswer_;
    }
    if (answer.empty()) return false;
    platform::Console::log("browser: answered again " + masked(answer));
    return open(answer);
}

}  // namespace sim
