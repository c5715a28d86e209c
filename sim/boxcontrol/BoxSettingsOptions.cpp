/*
 * Turns command-line text into optional settings and copies those that were given into a box's
 * state. The caller parses option by option, then checks the combination, then applies it. An
 * option that was not given stays empty and leaves the state's own value alone. Errors travel as
 * text, apart from the return value that tells whether the option was recognised.
 */
#include "sim/boxcontrol/BoxSettingsOptions.h"

#include <charconv>

namespace sim {

const char* const kBoxSettingsUsage = R"(Box settings (every box's control channel):
  --system-version TEXT    the box's system version (default 10151200; below 10151119 the phone
                           upgrades it without asking)
  --new-version TEXT|none  the new system the box offers (default 10160101)
  --download-step N        percent a download moves per progress reply, 1 to 100 (default 10)
  --download-hold P        a download waits at P percent (1 to 99): its progress replies report P
                           until the phone stops asking for them, then it moves on
  --4k                     the television takes 4K (HDMI mode 4)
  --hdmi-mode N            output resolution: 0 1080p60, 1 1080p50, 2 720p60, 3 720p50, 4 4K
  --volume V/MAX           current and maximum volume (default 8/15)
  --username TEXT          the user name the box gives a phone that has not set its own
                           (default Player)
)";

namespace {

// Accepts a number only when it fills the whole text and lies within min and max, both included.
// "10x" stops from_chars before the end, " 10" and "+10" do not start a number, and a value too
// big for int64_t sets ec; each gives nullopt.
std::optional<int64_t> wholeNumber(const std::string& text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || p != end || value < min || value > max) return std::nullopt;
    return value;
}

}  // namespace

// True means the option was recognised, even when its value was bad, so the caller has to look at
// `error` as well. `value` is called once, and just in the branches that need one; the text is
// kept to quote it in the message.
bool parseBoxSettingsOption(const std::string& option, const std::function<std::string()>& value,
                            BoxSettingsOptions& o, std::string& error) {
    if (option == "--system-version") {
        o.systemVersion = value();
    } else if (option == "--new-version") {
        const std::string text = value();
        o.newVersion = text == "none" ? std::string() : text;
    } else if (option == "--download-step") {
        const std::string text = value();
        o.downloadStep = wholeNumber(text, 1, 100);
        if (!o.downloadStep) error = "--download-step wants a whole number from 1 to 100, not \"" + text + "\"";
    } else if (option == "--download-hold") {
        const std::string text = value();
        o.downloadHold = wholeNumber(text, 1, 99);
        if (!o.downloadHold) error = "--download-hold wants a whole number from 1 to 99, not \"" + text + "\"";
    } else if (option == "--4k") {
        o.fourK = true;
    } else if (option == "--hdmi-mode") {
        const std::string text = value();
        o.hdmiMode = wholeNumber(text, 0, 4);
        if (!o.hdmiMode) error = "--hdmi-mode wants 0 to 4, not \"" + text + "\"";
    } else if (option == "--volume") {
        const std::string text = value();
        const auto slash = text.find('/');
        std::optional<int64_t> volume, maximum;
        if (slash != std::string::npos) {
            // The maximum is read first because it bounds the volume: "8/15" passes, "16/15" fails
            // on the volume, and "8/15/2" fails because "15/2" is no number.
            maximum = wholeNumber(text.substr(slash + 1), 1, INT64_MAX);
            if (maximum) volume = wholeNumber(text.substr(0, slash), 0, *maximum);
        }
        if (!volume || !maximum) {
            error = "--volume wants V/MAX with 0 <= V <= MAX and MAX >= 1, not \"" + text + "\"";
        } else {
            // Both are set together or not at all, so a volume never arrives without its maximum.
            o.volume = volume;
            o.maxVolume = maximum;
        }
    } else if (option == "--username") {
        const std::string text = value();
        if (text.empty()) error = "--username wants a name, not an empty text";
        else o.username = text;
    } else {
        return false;
    }
    return true;
}

std::string checkBoxSettingsOptions(const BoxSettingsOptions& o) {
    // Has to wait until parsing is over, since --4k may follow --hdmi-mode on the command line.
    if (o.hdmiMode == 4 && !o.fourK) return "--hdmi-mode 4 needs --4k";
    return {};
}

void applyBoxSettingsOptions(const BoxSettingsOptions& o, BoxState& s) {
    if (o.systemVersion) s.systemVersion = *o.systemVersion;
    if (o.newVersion) s.newVersion = *o.newVersion;
    if (o.downloadStep) s.progressStep = *o.downloadStep;
    if (o.downloadHold) s.downloadHold = *o.downloadHold;
    // The flag can switch 4K on but not off; without it the state keeps what it had.
    if (o.fourK) s.fourKSupported = true;
    if (o.hdmiMode) s.hdmiMode = *o.hdmiMode;
    if (o.volume) s.volume = *o.volume;
    if (o.maxVolume) s.maxVolume = *o.maxVolume;
    if (o.username) s.defaultUsername = *o.username;
}

}  // namespace sim
