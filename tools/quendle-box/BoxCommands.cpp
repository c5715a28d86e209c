#include "tools/quendle-box/BoxCommands.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "sim/box/LogText.h"
#include "sim/boxcontrol/ControlServer.h"

namespace quendle_box {

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Waits up to `seconds`, in slices, giving up when stopping.
void pause(double seconds, const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!stopping && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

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

}  // namespace

std::optional<BoxCommand> parseBoxCommand(const std::string& raw, std::string* error) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#') return std::nullopt;
    const auto space = line.find_first_of(" \t");
    const std::string word = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : trim(line.substr(space));
    auto fail = [&](std::string why) -> std::optional<BoxCommand> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    BoxCommand c;
    if (word == "wait-link" && rest.empty()) {
        c.kind = BoxCommand::Kind::WaitLink;
    } else if (word == "text-end" && rest.empty()) {
        c.kind = BoxCommand::Kind::TextEnd;
    } else if (word == "sleep") {
        char* end = nullptr;
        const double s = std::strtod(rest.c_str(), &end);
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
    } else if (word == "push") {
        static const uint32_t kKnown[] = {10111, 10114, 10119, 10123, 10125, 10129, 10131};
        char* end = nullptr;
        const unsigned long id = std::strtoul(rest.c_str(), &end, 10);
        bool known = false;
        for (uint32_t k : kKnown) known = known || k == id;
        if (rest.empty() || *end != '\0' || !known)
            return fail("push wants one of 10111, 10114, 10119, 10123, 10125, 10129, 10131");
        c.kind = BoxCommand::Kind::Push;
        c.identifier = static_cast<uint32_t>(id);
    } else {
        return fail("unknown command");
    }
    return c;
}

void runBoxCommands(std::istream& in, sim::ControlServer& control,
                    const std::function<void(const std::string&)>& log, const std::atomic<bool>& stopping) {
    std::string line;
    while (!stopping && std::getline(in, line)) {
        std::string error;
        const auto command = parseBoxCommand(line, &error);
        if (!command) {
            if (!error.empty()) log("[commands] " + error + ": " + sim::logText(line));
            continue;
        }
        log("[commands] " + sim::logText(trim(line)));
        switch (command->kind) {
            case BoxCommand::Kind::WaitLink:
                while (!stopping && control.openConnectionCount() == 0) pause(0.05, stopping);
                break;
            case BoxCommand::Kind::Sleep: pause(command->seconds, stopping); break;
            case BoxCommand::Kind::TextEntry: control.beginTextEntry(command->json); break;
            case BoxCommand::Kind::TextUpdate: control.updateTextEntry(command->json); break;
            case BoxCommand::Kind::TextEnd: control.endTextEntry(); break;
            case BoxCommand::Kind::Motion: control.pushMotion(command->show ? 1 : 0); break;
            case BoxCommand::Kind::Push: push(control, command->identifier); break;
        }
    }
    if (!stopping) log("[commands] done");
}

}  // namespace quendle_box
