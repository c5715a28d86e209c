/*
 * Command-line words are first gathered in an options record and copied to the box's state later,
 * where an option that was not given leaves the state's own value alone.
 */
#include "tools/quendle-box/BluetoothNetworkOptions.h"

namespace quendle_box {

bool parseBluetoothNetworkOption(const std::string& option, const std::function<std::string()>& value,
                                 BluetoothNetworkOptions& options, std::string& error) {
    if (option == "--bluetooth") {
        const std::string v = value();
        if (v == "on" || v == "off") {
            options.bluetooth = v == "on";
        } else {
            error = "--bluetooth wants on or off, not \"" + v + "\"";
        }
        // Also true after a bad value, so the caller has to check `error` too.
        return true;
    }
    if (option == "--ethernet") {
        options.ethernet = true;
        return true;
    }
    return false;
}

void applyBluetoothNetworkOptions(const BluetoothNetworkOptions& options, sim::BoxState& state) {
    if (options.bluetooth) state.bluetoothOn = *options.bluetooth;
    if (options.ethernet) state.ethernet = true;
}

}  // namespace quendle_box
