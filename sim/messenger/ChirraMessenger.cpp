/*
 * Plays the messenger's side of an exchange: it parses an incoming command URL, takes the message
 * that goes with it off a pasteboard, and sends back a reply URL or a message followed by the
 * application's bare URL. handleURL() drives this through takeMessage() and answer(); the
 * send...Request() methods start an exchange themselves through the same putMessage() and open().
 * Messages are binary property lists keyed by application id, on a pasteboard chosen by platform
 * version. A message has to be stored before the URL that announces it is opened. The mutex covers
 * only the list of received links.
 */
#include "sim/messenger/ChirraMessenger.h"

#include <cstdlib>

#include "platform/console/Console.h"
#include "platform/device/Device.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/PropertyList.h"
#include "platform/text/UrlEscaping.h"

namespace sim {

using platform::Data;
using platform::Pasteboard;
using platform::Value;

namespace {

// The one pasteboard type used here for messages and for file data alike, whichever board holds
// them.
constexpr const char* kContent = "content";
constexpr const char* kStranger = "com.stranger.app";

// Gives nothing for a missing board, absent or empty data, bytes that do not parse and a root that
// is no dictionary. Empty data is an ordinary case, because takeMessage() clears a board by
// writing it.
std::optional<Value::Dictionary> readDictionary(const std::shared_ptr<Pasteboard>& board) {
    if (!board) return std::nullopt;
    const auto data = board->dataForPasteboardType(kContent);
    if (!data || data->empty()) return std::nullopt;
    auto plist = platform::PropertyList::propertyListWithData(*data);
    if (!plist || !plist->isDictionary()) return std::nullopt;
    return std::move(*plist->dictionaryIf());
}

bool writeDictionary(const std::shared_ptr<Pasteboard>& board, const Value::Dictionary& dict) {
    const auto data = platform::PropertyList::dataWithPropertyList(Value(dict), platform::PropertyListFormat::Binary);
    return board && data && board->setData(*data, kContent);
}

std::shared_ptr<Pasteboard> named(const char* name) {
    auto board = Pasteboard::pasteboardWithName(name, true);
    if (board) board->setPersistent(true);
    return board;
}

// "key=value&..." of a query, values kept escaped.
std::string queryValue(const std::string& query, const std::string& key) {
    size_t start = 0;
    while (start <= query.size()) {
        const size_t amp = query.find('&', start);
        const std::string piece = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Comparing the key with its '=' at the start of the piece keeps "state" from matching
        // "state2=x" or "mystate=x". The first match wins.
        if (piece.starts_with(key + "=")) return piece.substr(key.size() + 1);
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return {};
}

// An absent key and a value that is not a string both read as empty, so callers need to test only
// for emptiness.
std::string text(const Value::Dictionary& d, const char* key) {
    const auto it = d.find(key);
    return it != d.end() && it->second.isString() ? *it->second.stringIf() : std::string();
}

// What a person reading the log wants of a share: its kind, scene, title, link and preview size.
std::string shareSummary(const Value::Dictionary& message, const std::optional<platform::Data>& fileData) {
    static const char* const kKinds[] = {"text", "?", "image", "music", "video", "link", "file", "app message", "emoticon"};
    // A missing objectType converts to 0 and is reported as text. Numbers outside the table are
    // printed as they are: 9 gives "object 9".
    const long type = std::strtol(text(message, "objectType").c_str(), nullptr, 10);
    const std::string kind = type >= 0 && type < 9 ? kKinds[type] : "object " + std::to_string(type);
    const auto thumb = message.find("thumbData");
    const size_t preview = thumb != message.end() && thumb->second.dataIf() ? thumb->second.dataIf()->size() : 0;
    const auto file = message.find("fileData");
    // File data travels inside the message on newer platforms and apart from it on older ones, so
    // the message is asked first and the separate data second.
    const size_t data = file != message.end() && file->second.dataIf() ? file->second.dataIf()->size()
                        : fileData                                        ? fileData->size()
                                                                          : 0;
    std::string url = text(message, "mediaUrl");
    if (url.empty()) url = text(message, "url");
    return "; share: " + kind + ", scene " + text(message, "scene") + ", title \"" + text(message, "title") +
           "\", url \"" + url + "\", tag \"" + text(message, "mediaTagName") + "\", preview " +
           std::to_string(preview) + " bytes, data " + std::to_string(data) + " bytes";
}

}  // namespace

ChirraMessenger::ChirraMessenger(Options options, Opener opener)
    : options_(std::move(options)), opener_(std::move(opener)) {}

bool ChirraMessenger::newerPlatform() {
    // strtod stops at the second dot: 6.1.3 reads as 6.1 and counts as older, while 7.0 and 10.2
    // count as newer.
    return std::strtod(platform::Device::identity().systemVersion.c_str(), nullptr) >= 7.0;
}

std::vector<ChirraMessenger::Received> ChirraMessenger::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::optional<ChirraMessenger::Received> ChirraMessenger::lastReceived() const {
    std::lock_guard lock(mutex_);
    if (received_.empty()) return std::nullopt;
    return received_.back();
}

// Taking a message also clears its board, so a second call does not find it again. fileData must
// point to an optional; it is filled only on the older platforms, and only with data that is not
// empty.
std::optional<Value::Dictionary> ChirraMessenger::takeMessage(const std::string& appId, std::optional<Data>* fileData) {
    std::optional<Value::Dictionary> all;
    if (newerPlatform()) {
        auto board = Pasteboard::generalPasteboard();
        all = readDictionary(board);
        // The general pasteboard is cleared only if it held a readable dictionary; other contents
        // stay where they are.
        if (board && all) board->setData(Data{}, kContent);
        if (all) {
            // Puts back the text that was on the board before the message, which travels beside it
            // as old_text.
            const std::string old = text(*all, "old_text");
            if (!old.empty()) board->setString(old);
        }
    } else {
        auto board = named("chirra_data");
        all = readDictionary(board);
        // Unlike the general pasteboard above, chirra_data is cleared even when its contents could
        // not be read.
        if (board) board->setData(Data{}, kContent);
        auto files = named("chirra_file");
        if (files) {
            auto data = files->dataForPasteboardType(kContent);
            if (data && !data->empty()) *fileData = std::move(*data);
            files->setData({}, kContent);
        }
    }
    if (!all) return std::nullopt;
    // The board is already cleared at this point, so a message filed under another id is consumed
    // too, and the caller gets nothing.
    const auto it = all->find(appId);
    if (it == all->end() || !it->second.isDictionary()) return std::nullopt;
    return std::move(*it->second.dictionaryIf());
}

bool ChirraMessenger::putMessage(const std::string& appId, Value::Dictionary message,
                                 const std::optional<Data>& fileData) {
    const std::string filedUnder = options_.fault == Fault::OtherAppId ? appId + "_other" : appId;
    if (newerPlatform()) {
        auto board = Pasteboard::generalPasteboard();
        // Reports success once the bytes are stored, so the caller still opens the application's
        // URL and the application meets data it cannot parse.
        if (options_.fault == Fault::GarbageMessage) return board && board->setData({0xde, 0xad, 0xbe, 0xef}, kContent);
        if (fileData) message["fileData"] = *fileData;
        Value::Dictionary all{{filedUnder, std::move(message)}};
        // Read before the message is written to the same board, and kept under old_text next to
        // it, where takeMessage() looks for text to restore.
        if (auto old = board ? board->string() : std::nullopt; old && !old->empty()) all["old_text"] = *old;
        return writeDictionary(board, all);
    }
    auto board = named("chirra_data");
    if (options_.fault == Fault::GarbageMessage) return board && board->setData({0xde, 0xad, 0xbe, 0xef}, kContent);
    // Starts from what the board already holds, so messages filed under other ids survive.
    // Unreadable contents are replaced by a fresh dictionary.
    Value::Dictionary all = readDictionary(board).value_or(Value::Dictionary{});
    all[filedUnder] = std::move(message);
    if (!writeDictionary(board, all)) return false;
    auto files = named("chirra_file");
    // Written even when there is no file data: the empty value overwrites what an earlier message
    // left, which would otherwise be taken as part of this one.
    return files && files->setData(fileData.value_or(Data{}), kContent);
}

// Fault::Stranger changes only the sender, not the URL. Without an opener the link counts as not
// delivered.
bool ChirraMessenger::open(const std::string& url) {
    const std::string sender = options_.fault == Fault::Stranger ? kStranger : options_.bundleId;
    return opener_ && opener_(sender, url);
}

void ChirraMessenger::handleURL(const std::string& url, const std::string& sender) {
    // chirra://app/<id>/<command>/?<query>
    Received r{url, sender, {}, {}, std::nullopt, std::nullopt};
    static constexpr std::string_view kPrefix = "chirra://app/";
    std::string query;
    if (url.starts_with(kPrefix)) {
        std::string rest = url.substr(kPrefix.size());
        const size_t slash = rest.find('/');
        r.appId = rest.substr(0, slash);
        if (slash != std::string::npos) {
            rest = rest.substr(slash + 1);
            const size_t q = rest.find('?');
            r.command = rest.substr(0, q);
            if (!r.command.empty() && r.command.back() == '/') r.command.pop_back();
            if (q != std::string::npos) query = rest.substr(q + 1);
        }
    }
    // Taking a message empties its board, so this is done only for the two commands that announce
    // one.
    if (r.command == "sendreq" || r.command == "sendresp") r.message = takeMessage(r.appId, &r.fileData);
    // A link that names no application (the messenger itself, its scanner) is printed whole.
    platform::Console::logFormat("messenger: %@ for %@ from %@%@", r.command.empty() ? std::string("open") : r.command,
                                 r.appId.empty() ? url : r.appId, sender.empty() ? std::string("(unnamed)") : sender,
                                 r.message ? " with message " + text(*r.message, "command") +
                                                 (r.command == "sendreq" ? shareSummary(*r.message, r.fileData) : "")
                                           : std::string());
    // Runs without the mutex, so an opener that leads back into handleURL() or received() does not
    // deadlock. The link being answered joins received() only after its reply has gone out.
    if (options_.answer && !r.appId.empty()) answer(r, query);
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(r));
}

void ChirraMessenger::answer(const Received& r, const std::string& query) {
    const std::string app = r.appId + "://";
    // A sendreq whose message could not be read matches no branch and gets no answer, and neither
    // does a sendresp.
    if (r.command == "sendreq" && r.message) {
        const std::string command = text(*r.message, "command");
        // Numbers are written as strings, the only form text() accepts when such a message is
        // read.
        Value::Dictionary reply{{"returnFromApp", "1"}, {"sdkver", "1.6.1"}};
        if (!options_.account.empty()) reply["account"] = options_.account;
        if (command == "1030") {
            reply["command"] = "2030";
            reply["result"] = "0";
            if (auto state = text(*r.message, "state"); !state.empty()) reply["state"] = state;
        } else if (command == "1010" || command == "1020") {
            // The option picks the reply's number, not the request: 1010 and 1020 both get 2020,
            // or 2010 when the option is set.
            reply["command"] = options_.shareAnswerWithLanguage ? "2010" : "2020";
            reply["result"] = std::to_string(options_.shareResult);
            if (options_.shareAnswerWithLanguage) {
                reply["language"] = "zh_CN";
                reply["country"] = "CN";
            }
        } else {
            // Any other number gets no reply at all, not even the bare URL.
            return;
        }
        if (putMessage(r.appId, std::move(reply), std::nullopt)) open(app);
    } else if (r.command == "auth") {
        std::string url = app + "oauth?";
        if (!options_.authCode.empty()) url += "code=" + options_.authCode + "&";
        open(url + "state=" + queryValue(query, "state"));
    } else if (r.command == "pay") {
        // The request's prepayId comes back as returnKey, also still escaped.
        open(app + "pay/?returnKey=" + queryValue(query, "prepayId") + "&ret=0");
    } else if (r.command == "cardpackage") {
        // The command text is the escaped JSON of {"id0": ..., "ext0": ...}.
        const auto json = platform::text::percentUnescape(query);
        const auto object = json ? Value::fromJSON(*json) : std::nullopt;
        Value::Array cards;
        if (object && object->isDictionary()) {
            // Cards are numbered from 0 without gaps: with id0, id1 and id3 the loop stops at the
            // missing id2 and reports two cards.
            for (int n = 0;; ++n) {
                const Value& id = (*object)["id" + std::to_string(n)];
                if (!id.isString()) break;
                cards.emplace_back(Value::Dictionary{
                    {"card_id", id}, {"card_ext", (*object)["ext" + std::to_string(n)]}, {"is_succ", 1}});
            }
        }
        // Unreadable JSON or a list without cards still gets an answer, with an empty array. The
        // text is escaped below because it travels inside a query value.
        const auto info = Value(std::move(cards)).toJSON().value_or("[]");
        open(app + "cardPackage/?errCode=0&addCardInfo=" + platform::text::percentEscape(info, "&=+?/:,"));
    } else if (r.command == "opentempsession" || r.command == "openwebview" || r.command == "openranklist") {
        open(app + r.command + "/?ret=0");
    }
}

bool ChirraMessenger::sendGetMessageRequest(const std::string& appId) {
    // returnFromApp is "0" in the messages that start an exchange and "1" in the replies built by
    // answer().
    Value::Dictionary m{{"command", "2000"}, {"returnFromApp", "0"}, {"result", "1"}, {"sdkver", "1.6.1"},
                        {"language", "zh_CN"}, {"country", "CN"}};
    if (!options_.account.empty()) m["account"] = options_.account;
    // True means that the message was stored and the link delivered. If storing fails, && keeps
    // the application from being opened with nothing to read; the two requests below do the same.
    return putMessage(appId, std::move(m), std::nullopt) && open(appId + "://");
}

bool ChirraMessenger::sendShowMessageRequest(const std::string& appId, const std::string& extInfo) {
    // objectType 7 is the app message of shareSummary()'s table. extInfo is written even when it
    // is empty.
    Value::Dictionary m{{"command", "1010"}, {"returnFromApp", "0"}, {"result", "1"}, {"sdkver", "1.6.1"},
                        {"objectType", "7"}, {"extInfo", extInfo}, {"title", "shown"}};
    if (!options_.account.empty()) m["account"] = options_.account;
    return putMessage(appId, std::move(m), std::nullopt) && open(appId + "://");
}

bool ChirraMessenger::sendLaunchRequest(const std::string& appId, const std::optional<std::string>& messageExt,
                                        const std::optional<std::string>& messageAction) {
    Value::Dictionary m{{"command", "2040"}, {"returnFromApp", "0"}, {"result", "1"}, {"sdkver", "1.6.1"}};
    // An absent optional leaves its key out, while one that holds an empty string is sent as an
    // empty string.
    if (messageExt) m["messageExt"] = *messageExt;
    if (messageAction) m["messageAction"] = *messageAction;
    if (!options_.account.empty()) m["account"] = options_.account;
    return putMessage(appId, std::move(m), std::nullopt) && open(appId + "://");
}

void ChirraMessenger::leaveSdkInformation(const std::string& version) {
    auto board = Pasteboard::pasteboardWithName("chirra_sdk_infomation", true);
    // The version sits at the top level, not under an application id, and the configured faults do
    // not apply here.
    writeDictionary(board, Value::Dictionary{{"version", version}});
}

// Reads without clearing, unlike takeMessage(), so repeated calls do not use the records up.
std::optional<Value::Dictionary> ChirraMessenger::registrationRecords() {
    return readDictionary(Pasteboard::pasteboardWithName("chirra_register", false));
}

}  // namespace sim
