#include "sim/messenger/LumoMessenger.h"

#include <strings.h>

#include <map>

#include "platform/console/Console.h"
#include "platform/storage/Cipher.h"
#include "platform/storage/Pasteboard.h"
#include "platform/text/UrlEscaping.h"
#include "sim/messenger/LumoArchive.h"

namespace sim {

using platform::Value;

namespace {

constexpr const char* kNamedType = "bzappDataType";

// The archive of a request: on the general pasteboard under `pasteboard`, or on the named one.
std::optional<platform::Data> recordBytes(const std::string& pasteboard, bool general) {
    if (general) return platform::Pasteboard::generalPasteboard()->dataForPasteboardType(pasteboard);
    if (auto board = platform::Pasteboard::pasteboardWithName(pasteboard, false))
        return board->dataForPasteboardType(kNamedType);
    return std::nullopt;
}
constexpr const char* kProtocolHost = "kKavinReqContent";

// (scheme, version) of the probes, lowest first.
const std::vector<std::pair<std::string, int>>& lumoProbes() {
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

struct Link {
    std::string scheme, host;
    std::vector<std::string> segments;
    std::map<std::string, std::string> query;
};

std::optional<Link> parseLink(const std::string& url) {
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return std::nullopt;
    Link link;
    link.scheme = url.substr(0, colon);
    std::string rest = url.substr(colon + 3);
    if (const size_t q = rest.find('?'); q != std::string::npos) {
        for (const auto& piece : split(rest.substr(q + 1), '&')) {
            const size_t eq = piece.find('=');
            if (eq == std::string::npos) continue;
            link.query[piece.substr(0, eq)] =
                platform::text::percentUnescape(piece.substr(eq + 1)).value_or(piece.substr(eq + 1));
        }
        rest = rest.substr(0, q);
    }
    auto parts = split(rest, '/');
    link.host = parts.front();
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
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad || (v[k] = value(c)) < 0) return std::nullopt;
        }
        const uint32_t group = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out += static_cast<char>(group >> 16);
        if (pad < 2) out += static_cast<char>((group >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(group & 0xFF);
    }
    return out;
}

constexpr const char* kLargeDataBoard = "com.kavrin.mlumo.api.apiLargeData";
constexpr const char* kRegistryBoard = "com.kavrin.mlumo.api.registerAppPlugin";

std::string shown(const std::optional<std::string>& s) { return s ? *s : "-"; }

}  // namespace

std::optional<LumoMessenger::Share> LumoMessenger::readShare(const std::string& url) {
    auto link = parseLink(url);
    if (!link || strcasecmp(link->scheme.c_str(), "mlumoapi") != 0 || link->host != "share" ||
        link->segments != std::vector<std::string>{"to_fri"})
        return std::nullopt;
    Share share;
    share.query = link->query;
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
    if (link->query["objectlocation"] == "pasteboard") {
        std::optional<platform::Data> bytes;
        if (share.generalPasteboard) {
            bytes = platform::Pasteboard::generalPasteboard()->dataForPasteboardType(kLargeDataBoard);
        } else if (auto board = platform::Pasteboard::pasteboardWithName(kLargeDataBoard, false)) {
            bytes = board->dataForPasteboardType(kLargeDataBoard);
        }
        if (bytes)
            if (auto large = lumoarchive::read(*bytes, "root"); large && large->isDictionary()) {
                share.largeData = true;
                if (const auto* d = (*large)["previewimagedata"].dataIf()) share.previewBytes = d->size();
                if (const auto* d = (*large)["file_data"].dataIf()) share.dataBytes = d->size();
                if (const auto* a = (*large)["image_data_list"].arrayIf()) share.listCount = a->size();
            }
    }
    return share;
}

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
        if (const auto* icons = (*record)["iconFiles"].dictionaryIf())
            for (const auto& [name, data] : *icons) p.icons[name] = data.dataIf() ? data.dataIf()->size() : 0;
        out.push_back(std::move(p));
    }
    return out;
}

LumoMessenger::LumoMessenger(Options options, Opener opener) : options_(std::move(options)), opener_(std::move(opener)) {
    bundleId_ = !options_.bundleId.empty()          ? options_.bundleId
                : options_.kind == Kind::Lumo ? "com.lumo.messenger"
                                                    : "com.lumo.brisa";
}

std::vector<std::string> LumoMessenger::schemes() const {
    std::vector<std::string> out;
    for (const auto& [scheme, version] : options_.kind == Kind::Lumo ? lumoProbes() : brisaProbes())
        if (options_.version >= version) out.push_back(scheme);
    if (options_.kind == Kind::Lumo && options_.version > 0)
        out.insert(out.end(), options_.capabilities.begin(), options_.capabilities.end());
    return out;
}

std::vector<LumoMessenger::Received> LumoMessenger::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

bool LumoMessenger::open(const std::string& url) { return opener_ && opener_(bundleId_, url); }

void LumoMessenger::handleURL(const std::string& url, const std::string& sender) {
    auto link = parseLink(url);
    if (!link) return;
    Received r{url, sender, {}, {}, {}};
    const std::string scheme = link->scheme;
    auto equalsNoCase = [](const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; };
    if (options_.kind == Kind::Lumo && equalsNoCase(scheme, "mlumoOpensdkSSoLogin") && link->segments.size() >= 2) {
        r.scheme = link->segments[0];
        r.pasteboard = link->segments[1];
        const bool general = link->query["generalpastboard"] == "1";
        if (auto bytes = recordBytes(r.pasteboard, general)) r.record = lumoarchive::read(*bytes, "root");
        platform::Console::log("lumo messenger: log-in request for " + r.scheme + (r.record ? "" : " (no record)"));
        {
            std::lock_guard lock(mutex_);
            received_.push_back(r);
        }
        answerLogin(r, general);
        return;
    }
    if (options_.kind == Kind::Lumo && (r.share = readShare(url))) {
        const auto& sh = *r.share;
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
        if (auto bytes = recordBytes(r.pasteboard, link->query["generalpastboard"] == "1"))
            r.record = lumoarchive::read(*bytes, "root");
        platform::Console::log("brisa: command " + link->segments[2] + (r.record ? "" : " (no record)"));
    } else if (options_.kind == Kind::Brisa && equalsNoCase(scheme, "kavrinapi.brisa.reqContent") && link->host == kProtocolHost) {
        r.pasteboard = link->query["kPastboardType"];
        auto general = platform::Pasteboard::generalPasteboard();
        if (auto bytes = general->dataForPasteboardType(r.pasteboard)) r.record = lumoarchive::read(*bytes, "object");
        platform::Console::log(std::string("brisa: response ") + (r.record ? "read" : "unreadable"));
    } else {
        // Any other link (the messenger opened by name, a share page) is printed whole.
        platform::Console::log(std::string(options_.kind == Kind::Brisa ? "brisa" : "lumo messenger") + ": open " +
                               url + " from " + (sender.empty() ? std::string("(unnamed)") : sender));
    }
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(r));
}

void LumoMessenger::answerLogin(const Received& r, bool general) {
    if (options_.answer == Answer::None || r.scheme.empty()) return;
    std::optional<platform::Data> bytes;
    if (options_.answer == Answer::Garbage) {
        bytes = platform::Data{'n', 'o', 't', 0x00, 0xFF};
    } else {
        Value::Dictionary reply;
        if (options_.answer == Answer::Cancel) {
            reply["user_cancelled"] = "YES";
        } else {
            reply["openid"] = options_.openId;
            reply["access_token"] = options_.accessToken;
            if (options_.lifetime) reply["expires_in"] = *options_.lifetime;
        }
        bytes = lumoarchive::write(Value(reply), "root");
    }
    if (!bytes) return;
    if (general) {
        platform::Pasteboard::generalPasteboard()->setData(*bytes, r.pasteboard);
    } else if (auto board = platform::Pasteboard::pasteboardWithName(r.pasteboard, true)) {
        board->setData(*bytes, kNamedType);
    }
    open(r.scheme + "://bzapp/lumo/0?generalpastboard=" + (general ? "1" : "0"));
}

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
    auto bytes = lumoarchive::write(request, "object");
    if (!bytes) return false;
    const std::string type = platform::md5Hex(bundleId_, false);
    auto general = platform::Pasteboard::generalPasteboard();
    general->setData(*bytes, type);
    return open(appProtocolScheme + "://" + kProtocolHost + "/kKavrinReqContent?kPastboardName=" + general->name() +
                "&kPastboardType=" + type);
}

bool LumoMessenger::sendCommandReply(const std::string& appScheme, const std::string& command,
                                     const std::string& errorMsg) {
    Value response = Value::Dictionary{{"$classname", "APIResponse"}, {"detailRetCode", 0}, {"retCode", 0},
                                       {"seq", 1},                     {"errorMsg", errorMsg}};
    auto inner = lumoarchive::write(response, "root");
    if (!inner) return false;
    auto bytes = lumoarchive::write(Value(Value::Dictionary{{"response_data", *inner}}), "root");
    if (!bytes) return false;
    platform::Pasteboard::generalPasteboard()->setData(*bytes, "com.kavrin." + appScheme);
    return open(appScheme + "://bzapp/brisa/" + command + "?generalpastboard=1");
}

}  // namespace sim
