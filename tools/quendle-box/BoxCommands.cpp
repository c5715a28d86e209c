/*
 * Plays a line-based script against the simulated box and its control server. The run loop reads a
 * line, has the parser turn it into a command without touching the box, and carries it out before
 * reading the next, so a wait holds back everything after it. A line that cannot be parsed is
 * logged and skipped. Waits poll counts kept by the box, the control server or the display
 * listener, and the shared stopping flag ends both the waits and the loop.
 */
#include "tools/quendle-box/BoxCommands.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "sim/box/LogText.h"
#include "sim/box/RemoteDisplayListener.h"
#include "sim/box/SimulatedBox.h"
#include "sim/boxcontrol/ControlServer.h"

namespace quendle_box {

namespace {

// The carriage return is in the set so that lines with CRLF endings parse too. A blank string
// returns early, because the arithmetic below needs at least one character to keep.
std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Waits up to `seconds`, in slices, giving up when stopping.
void pause(double seconds, const std::atomic<bool>& stopping) {
    // The steady clock keeps the wait right when the system time is changed. The short sleeps let
    // even a day-long pause notice a stop within about 20 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Joystick key packets (presses and releases) the box's remote-control port has heard.
size_t joystickKeys(sim::SimulatedBox& box) {
    // Counts the recorder's datagrams afresh on every call. Those without a remote packet are
    // ruled out before the type is read and add 0.
    size_t n = 0;
    for (const auto& d : box.recorder().received(sim::BoxChannel::RemoteControl))
        n += d.remote && d.remote->type == static_cast<uint16_t>(sim::RemotePacketType::JoystickKey);
    return n;
}

// Multi-touch packets among the datagrams the box's record still holds (its last 1,000).
size_t touchPackets(sim::SimulatedBox& box) {
    size_t n = 0;
    for (const auto& d : box.recorder().received(sim::BoxChannel::RemoteControl))
        n += d.remote && d.remote->type == static_cast<uint16_t>(sim::RemotePacketType::MultiTouch);
    return n;
}

// Sends a push with fixed sample contents, for scripts that name only the identifier;
// parseMessengerPush serves those that spell the contents out. An identifier without a case here
// sends nothing.
void push(sim::ControlServer& control, uint32_t identifier) {
    using namespace sim::control;
    switch (identifier) {
        case kConnectionResponse: control.pushConnectionResponse(true); break;
        case kMotion: control.pushMotion(1); break;
        case kOpenChirraScanner:
        case kOpenLumo: control.pushByteMessage(sim::kLoginAndPayModule, qrCodeMessage(identifier, 0)); break;
        case kGiftNoticeQRCode:
            control.pushByteMessage(sim::kLoginAndPayModule, qrCodeMessage(identifier, 1));
            break;
        case kGiftNotice:
            control.pushByteMessage(
                sim::kLoginAndPayModule,
                giftNotice(platform::Value(platform::Value::Dictionary{{"mod", int64_t{1}}})));
            break;
        case kShare:
            control.pushByteMessage(
                sim::kLoginAndPayModule,
                share(1, "http://127.0.0.1/share?a=1&cflag=MQ&b=2", {},
                      platform::Value(platform::Value::Dictionary{{"title", "Quendle"}})));
            break;
        default: break;
    }
}

// A whole decimal integer within [low, high].
std::optional<int64_t> integerWord(const std::string& word, int64_t low, int64_t high) {
    // Needed because strtoll turns empty text into 0 and leaves `end` at the terminator, which
    // would pass as a valid number.
    if (word.empty()) return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number. The ERANGE test matters when the limits are those of int64_t, since
    // the clamped result would then be within range.
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(word.c_str(), &end, 10);
    if (*end != '\0' || errno == ERANGE || n < low || n > high) return std::nullopt;
    return n;
}

// Reads "7 Chess 2 none" as id 7, name Chess, mode 2 and no type. Words are split at blanks, so a
// name cannot contain any. `why` must not be null, as it is written on failure.
std::optional<BoxCommand> parseApp(const std::string& rest, std::string* why) {
    BoxCommand c;
    c.kind = BoxCommand::Kind::App;
    // The command goes back with its app field untouched, which is how "no app" reaches setBoxApp.
    if (rest == "none") return c;
    std::istringstream words(rest);
    std::string id, name, mode, type, extra;
    words >> id >> name >> mode >> type;
    const auto idValue = integerWord(id, INT32_MIN, INT32_MAX);
    const auto modeValue = integerWord(mode, INT64_MIN, INT64_MAX);
    // The 0 for "none" only gets the word past the validity check below; the app's type then stays
    // empty instead of becoming 0.
    const auto typeValue = type == "none" ? std::optional<int64_t>(0) : integerWord(type, INT64_MIN, INT64_MAX);
    // Missing words are left as empty strings and fail here, and a fifth word fails through
    // `extra`.
    if (!idValue || name.empty() || !modeValue || !typeValue || (words >> extra)) {
        *why = "app wants ID NAME MODE TYPE|none, or none";
        return std::nullopt;
    }
    sim::BoxApp app{*idValue, name, *modeValue, std::nullopt};
    if (type != "none") app.type = *typeValue;
    c.app = std::move(app);
    return c;
}


// The messenger pushes with their contents spelt out:
//   push qr ID PARAM                     10114, 10123 or 10125 with a decimal parameter
//   push gift JSON                       10129 with the JSON object
//   push share TARGET URL FILE|none JSON|none   10131: target, URL ("-" for none), picture file
//   push share-malformed                 10131 whose URL length runs past the message
std::optional<sim::control::Bytes> parseMessengerPush(const std::string& rest, std::string* why) {
    using namespace sim::control;
    // The first word picks the message, and the rest is read in that kind's own format. The whole
    // message is built here, so bad contents are reported before anything is sent.
    std::istringstream words(rest);
    std::string kind;
    words >> kind;
    if (kind == "qr") {
        std::string id, param, extra;
        words >> id >> param;
        // The upper limit makes the later cast to uint32_t lossless.
        const auto idValue = integerWord(id, 0, UINT32_MAX);
        const auto paramValue = integerWord(param, INT32_MIN, INT32_MAX);
        if (!idValue || (*idValue != kOpenChirraScanner && *idValue != kOpenLumo && *idValue != kGiftNoticeQRCode) ||
            !paramValue || (words >> extra)) {
            *why = "push qr wants 10114, 10123 or 10125 and a parameter";
            return std::nullopt;
        }
        return qrCodeMessage(static_cast<uint32_t>(*idValue), static_cast<int32_t>(*paramValue));
    }
    if (kind == "gift") {
        std::string json;
        // Takes the rest of the line instead of one word, because JSON may contain blanks.
        std::getline(words, json);
        auto value = platform::Value::fromJSON(trim(json), 16);
        if (!value || !value->isDictionary()) {
            *why = "push gift wants a JSON object";
            return std::nullopt;
        }
        return giftNotice(*value);
    }
    if (kind == "share") {
        std::string target, url, file, json;
        // These three are single words, so the picture's path cannot contain blanks; everything
        // after them is the JSON.
        words >> target >> url >> file;
        std::getline(words, json);
        json = trim(json);
        const auto targetValue = integerWord(target, INT32_MIN, INT32_MAX);
        // Starts out holding a default value, so that "none" passes the !record test below.
        // Parsing replaces it, and a failed parse leaves it empty, which that test catches before
        // isDictionary is called.
        std::optional<platform::Value> record = platform::Value();
        if (json != "none") record = platform::Value::fromJSON(json, 16);
        if (!targetValue || url.empty() || file.empty() || !record || (json != "none" && !record->isDictionary())) {
            *why = "push share wants TARGET URL|- FILE|none JSON|none";
            return std::nullopt;
        }
        Bytes picture;
        if (file != "none") {
            constexpr std::streamoff kMaxPicture = 16 << 20;
            // Opened at the end so that tellg gives the size, which is checked against 16 << 20 =
            // 16777216 bytes before any memory is set aside. A file that does not open counts as
            // size -1.
            std::ifstream in(file, std::ios::binary | std::ios::ate);
            const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
            if (size < 0 || size > kMaxPicture) {
                *why = "push share: cannot read a picture of at most 16 MiB from " + sim::logText(file);
                return std::nullopt;
            }
            // Back to the start, or the read would begin at the end of the file and fail.
            in.seekg(0);
            picture.resize(static_cast<size_t>(size));
            in.read(reinterpret_cast<char*>(picture.data()), static_cast<std::streamsize>(size));
            // A short read sets the failure state, so a partly read picture is not sent. An empty
            // file passes and gives the same empty picture as "none".
            if (!in) {
                *why = "push share: cannot read " + sim::logText(file);
                return std::nullopt;
            }
        }
        // The dash stands for an empty URL, which words split at blanks could not express.
        return share(static_cast<int32_t>(*targetValue), url == "-" ? std::string() : url, picture, *record);
    }
    std::string extra;
    if (kind == "share-malformed" && !(words >> extra)) {
        // A well-formed message is built first, so only the one byte changed below differs from
        // what share() produced.
        Bytes bytes = share(0, "http://127.0.0.1/", {}, platform::Value());
        bytes[kByteMessageHeadSize + 4] = 0x7F;  // the URL's length, far past the message
        return bytes;
    }
    *why = "push wants an identifier, or qr, gift, share or share-malformed";
    return std::nullopt;
}

}  // namespace

// There are three outcomes: a command; nothing with `error` set, for a bad line; and nothing with
// `error` untouched, for a blank line or a comment. To tell the last two apart, the caller must
// pass in an empty string.
std::optional<BoxCommand> parseBoxCommand(const std::string& raw, std::string* error) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') return std::nullopt;
    const auto space = line.find_first_of(" \t");
    // For "sleep 2.5" the blank is at 5, which gives the word "sleep" and the rest "2.5". Without
    // a blank, substr takes the whole line.
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
    auto fail = [&](std::string why) -> std::optional<BoxCommand> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    BoxCommand c;
    // The test for an empty rest is part of the condition, so "wait-link now" matches no branch
    // and ends as an unknown command.
    if (word == "wait-link" && rest.empty()) {
        c.kind = BoxCommand::Kind::WaitLink;
    } else if (word == "text-end" && rest.empty()) {
        c.kind = BoxCommand::Kind::TextEnd;
    } else if (word == "sleep") {
        char* end = nullptr;
        const double s = std::strtod(rest.c_str(), &end);
        // strtod also accepts "inf" and "nan". The isfinite test is needed for the latter, because
        // a NaN passes both range comparisons.
        if (rest.empty() || *end != '\0' || !std::isfinite(s) || s < 0 || s > 86400)
            return fail("sleep wants seconds from 0 to 86400");
        c.kind = BoxCommand::Kind::Sleep;
        c.seconds = s;
    } else if (word == "text-entry" || word == "text-update") {
        auto json = platform::Value::fromJSON(rest, 16);
        if (!json || !json->isDictionary()) return fail(word + " wants a JSON object");
        c.kind = word == "text-entry" ? BoxCommand::Kind::TextEntry : BoxCommand::Kind::TextUpdate;
        c.json = std::move(*json);
    } else if (word == "motion" && (rest == "show" || rest == "hide")) {
        c.kind = BoxCommand::Kind::Motion;
        c.show = rest == "show";
    } else if (word == "push" && !rest.empty() && !std::isdigit(static_cast<unsigned char>(rest[0]))) {
        // Reached when the text after push does not start with a digit. A bare "push" goes to the
        // numeric branch below and gets its error message.
        std::string why;
        auto bytes = parseMessengerPush(rest, &why);
        if (!bytes) return fail(why);
        c.kind = BoxCommand::Kind::PushBytes;
        c.bytes = std::move(*bytes);
    } else if (word == "push") {
        // A new identifier needs an entry here and in the message below, as well as a case in
        // push(), or it would be accepted and send nothing.
        static const uint32_t kKnown[] = {10111, 10114, 10119, 10123, 10125, 10129, 10131};
        char* end = nullptr;
        const unsigned long id = std::strtoul(rest.c_str(), &end, 10);
        bool known = false;
        // Compared before the cast to uint32_t, so a larger number cannot be cut down to a known
        // one.
        for (uint32_t k : kKnown) known = known || k == id;
        if (rest.empty() || *end != '\0' || !known)
            return fail("push wants one of 10111, 10114, 10119, 10123, 10125, 10129, 10131");
        c.kind = BoxCommand::Kind::Push;
        c.identifier = static_cast<uint32_t>(id);
    } else if (word == "wait-unlink" && rest.empty()) {
        c.kind = BoxCommand::Kind::WaitUnlink;
    } else if (word == "wait-connect" && rest.empty()) {
        c.kind = BoxCommand::Kind::WaitConnect;
    } else if (word == "wait-stream") {
        if (!rest.empty()) return fail("wait-stream takes nothing more");
        c.kind = BoxCommand::Kind::WaitStream;
    } else if (word == "wait-keys" || word == "wait-touches") {
        // The lower limit is 1 because a count of 0 would be met at once and wait for nothing.
        const auto n = integerWord(rest, 1, word == "wait-keys" ? 1000000 : 1000);
        if (!n) return fail(word + (word == "wait-keys" ? " wants a count from 1 to 1000000" : " wants a count from 1 to 1000"));
        c.kind = word == "wait-keys" ? BoxCommand::Kind::WaitKeys : BoxCommand::Kind::WaitTouches;
        c.count = *n;
    } else if (word == "app") {
        std::string why;
        auto app = parseApp(rest, &why);
        if (!app) return fail(why);
        // Replaces the whole command, including the kind, which parseApp has already set.
        c = std::move(*app);
    } else if (word == "mirror" || word == "silent" || word == "auth") {
        // auth is answered with yes or no, the other two with on or off. "auth yes" gives on =
        // true, while "auth on" is refused.
        const char* yes = word == "auth" ? "yes" : "on";
        const char* no = word == "auth" ? "no" : "off";
        if (rest != yes && rest != no) return fail(word + " wants " + yes + " or " + no);
        c.kind = word == "mirror" ? BoxCommand::Kind::Mirror
                 : word == "silent" ? BoxCommand::Kind::Silent
                                    : BoxCommand::Kind::Auth;
        c.on = rest == yes;
    } else if (word == "seats") {
        const auto n = integerWord(rest, 0, 255);
        if (!n) return fail("seats wants a count from 0 to 255");
        c.kind = BoxCommand::Kind::Seats;
        c.count = *n;
    } else if (word == "network") {
        if (rest != "none" && rest != "wifi" && rest != "ethernet") return fail("network wants none, wifi or ethernet");
        c.kind = BoxCommand::Kind::Network;
        // The check above lets only three words through, so the last arm stands for "none".
        c.network = rest == "wifi" ? sim::BoxNetwork::Wifi
                    : rest == "ethernet" ? sim::BoxNetwork::Ethernet
                                         : sim::BoxNetwork::None;
    } else {
        return fail("unknown command");
    }
    return c;
}

// Runs on the caller's thread and returns when the input ends or `stopping` is set. `display` may
// be null; only wait-stream uses it.
void runBoxCommands(std::istream& in, sim::SimulatedBox& box, sim::ControlServer& control,
                    const std::function<void(const std::string&)>& log, const std::atomic<bool>& stopping,
                    const sim::RemoteDisplayListener* display) {
    std::string line;
    while (!stopping && std::getline(in, line)) {
        // Fresh for each line; a message left from an earlier one would make a comment or blank
        // line look like an error.
        std::string error;
        const auto command = parseBoxCommand(line, &error);
        if (!command) {
            if (!error.empty()) log("[commands] " + error + ": " + sim::logText(line));
            continue;
        }
        // Logged before it runs, so a wait that is not met shows as the last command in the log.
        log("[commands] " + sim::logText(trim(line)));
        switch (command->kind) {
            // Like the other waits, it tests first and pauses after, so a condition that already
            // holds costs no time.
            case BoxCommand::Kind::WaitLink:
                while (!stopping && control.openConnectionCount() == 0) pause(0.05, stopping);
                break;
            case BoxCommand::Kind::WaitConnect:
                while (!stopping && control.loginConnectionRequestCount() == 0) pause(0.05, stopping);
                break;
            // Counts everything in the recorder, not just what arrives after this command: once
            // wait-keys 2 is met, wait-keys 4 needs two more packets, not four.
            case BoxCommand::Kind::WaitKeys:
                while (!stopping && joystickKeys(box) < static_cast<size_t>(command->count)) pause(0.05, stopping);
                break;
            case BoxCommand::Kind::WaitTouches:
                while (!stopping && touchPackets(box) < static_cast<size_t>(command->count)) pause(0.02, stopping);
                break;
            case BoxCommand::Kind::WaitStream:
                // Without a listener the count could never rise, so the command is logged and
                // passed over instead of holding up the script.
                if (!display) {
                    log("[commands] wait-stream: the box has no remote display");
                    break;
                }
                while (!stopping && display->streamsStarted() == 0) pause(0.05, stopping);
                break;
            case BoxCommand::Kind::Sleep: pause(command->seconds, stopping); break;
            case BoxCommand::Kind::TextEntry: control.beginTextEntry(command->json); break;
            case BoxCommand::Kind::TextUpdate: control.updateTextEntry(command->json); break;
            case BoxCommand::Kind::TextEnd: control.endTextEntry(); break;
            case BoxCommand::Kind::Motion: control.pushMotion(command->show ? 1 : 0); break;
            case BoxCommand::Kind::Push: push(control, command->identifier); break;
            // These bytes were completed during parsing, whereas Push above builds its sample
            // message only now.
            case BoxCommand::Kind::PushBytes: control.pushByteMessage(sim::kLoginAndPayModule, command->bytes); break;
            case BoxCommand::Kind::App: sim::setBoxApp(box, command->app); break;
            case BoxCommand::Kind::Mirror: sim::setBoxMirror(box, command->on); break;
            case BoxCommand::Kind::Silent: sim::setBoxSilent(box, command->on); break;
            case BoxCommand::Kind::Seats: sim::setBoxSeated(box, command->count); break;
            case BoxCommand::Kind::Auth: sim::setBoxAuth(box, command->on); break;
            case BoxCommand::Kind::Network: sim::setBoxNetwork(control, command->network); break;
            // Looks at the heartbeat's linked phones, while wait-link looks at the control
            // server's connections. With no phone linked yet it is met at once, so a script has to
            // make sure of the link first.
            case BoxCommand::Kind::WaitUnlink:
                while (!stopping && !box.heartbeat().linkedPhones().empty())
                    pause(0.05, stopping);
                break;
        }
    }
    // Tells a script that ran to its end from one that was stopped.
    if (!stopping) log("[commands] done");
}

}  // namespace quendle_box
