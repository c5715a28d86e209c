// Command-line options of the simulated box program for the settings the box's state keeps: its
// system version and the new version it offers, how far each progress reply moves a download and
// where it waits, 4K output, the HDMI mode, the volume and the user name it gives a phone. Parsed
// here, applied to the box's state before it starts.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/boxcontrol/BoxState.h"

namespace sim {

struct BoxSettingsOptions {
    std::optional<std::string> systemVersion;  // --system-version TEXT
    std::optional<std::string> newVersion;     // --new-version TEXT|none ("" for none)
    std::optional<int64_t> downloadStep;       // --download-step N (percent per progress reply, 1-100)
    std::optional<int64_t> downloadHold;       // --download-hold P (percent where a download waits, 1-99)
    bool fourK = false;                        // --4k
    std::optional<int64_t> hdmiMode;           // --hdmi-mode 0-4
    std::optional<int64_t> volume, maxVolume;  // --volume V/MAX
    std::optional<std::string> username;       // --username TEXT (not empty)
};

// The lines of the program's usage text for these options.
extern const char* const kBoxSettingsUsage;

// Reads `option` when it is one of these, taking its value from `value` when it has one. Returns
// false for other options; a bad value leaves a message in `error`.
bool parseBoxSettingsOption(const std::string& option, const std::function<std::string()>& value,
                            BoxSettingsOptions& options, std::string& error);

// Checks what only the options together can tell (the HDMI mode 4 needs --4k); "" when fine.
std::string checkBoxSettingsOptions(const BoxSettingsOptions& options);

void applyBoxSettingsOptions(const BoxSettingsOptions& options, BoxState& state);

}  // namespace sim
