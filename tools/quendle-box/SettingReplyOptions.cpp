/*
 * Turns each --setting-reply value into a scripted reply kept by request number, then hands the
 * collected replies to a box's control server. Whether a text goes out as JSON or raw is settled
 * once, while parsing.
 */
#include "tools/quendle-box/SettingReplyOptions.h"

#include <charconv>

namespace quendle_box {

namespace {

constexpr uint32_t kLastSettingRequest = 47;
constexpr size_t kMostReplyBytes = 64 * 1024;

}  // namespace

// True means the option was taken, even with a bad value; the caller tells the two apart by
// whether error is empty.
bool parseSettingReplyOption(const std::string& option, const std::function<std::string()>& value,
                             SettingReplyOptions& options, std::string& error) {
    if (option != "--setting-reply") return false;
    const std::string text = value();
    const auto equals = text.find('=');
    uint32_t number = 0;
    // Without a '=' the range is empty and from_chars fails. In 34={"ret":"E42"} only "34" is
    // read; 3x= stops short of end and is refused.
    const char* end = text.data() + (equals == std::string::npos ? 0 : equals);
    const auto [p, ec] = std::from_chars(text.data(), end, number);
    if (equals == std::string::npos || equals == 0 || ec != std::errc() || p != end || number > kLastSettingRequest) {
        error = "--setting-reply wants N=TEXT with a request number from 0 to 47, not \"" + text + "\"";
        return true;
    }
    const std::string data = text.substr(equals + 1);
    if (data.size() > kMostReplyBytes) {
        error = "--setting-reply " + std::to_string(number) + ": the reply is longer than 64 KiB";
        return true;
    }
    // A JSON array or bare number parses too but is no dictionary, so it is kept as raw text.
    auto json = platform::Value::fromJSON(data, 64);
    options.replies.insert_or_assign(number, json && json->isDictionary() ? sim::ScriptedReply::withJson(std::move(*json))
                                                                          : sim::ScriptedReply::notJson(data));
    return true;
}

void applySettingReplyOptions(const SettingReplyOptions& options, sim::ControlServer& control,
                              const std::function<void(const std::string&)>& log) {
    for (const auto& [number, reply] : options.replies) {
        control.setSettingReply(number, reply);
        const bool json = reply.kind == sim::ScriptedReply::Kind::Json;
        log("[control] request " + std::to_string(number) + " is answered with " + (json ? "the JSON " : "the text ") +
            (json ? reply.json.toJSON().value_or("?") : "\"" + reply.raw + "\""));
    }
}

}  // namespace quendle_box
