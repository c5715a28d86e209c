// The box program's options for the box's Bluetooth adapter and its wired network:
//
//   --bluetooth on|off   the box's adapter on or off at start (default on)
//   --ethernet           the box is on a wired network (the phone shows its wired notice)
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sim/boxcontrol/BoxState.h"

namespace quendle_box {

struct BluetoothNetworkOptions {
    std::optional<bool> bluetooth;
    bool ethernet = false;
};

inline constexpr const char* kBluetoothNetworkUsage =
    "  --bluetooth on|off       the box's Bluetooth adapter at start (default on)\n"
    "  --ethernet               the box is on a wired network\n";

// Reads `option` when it is one of these; false for other options. A bad value leaves a message in
// `error`.
bool parseBluetoothNetworkOption(const std::string& option, const std::function<std::string()>& value,
                                 BluetoothNetworkOptions& options, std::string& error);

void applyBluetoothNetworkOptions(const BluetoothNetworkOptions& options, sim::BoxState& state);

}  // namespace quendle_box
