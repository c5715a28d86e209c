// The simulated box's handling of the phone's requests once they are read: settings requests
// (SettingRequest::parse, then answerSetting) and Wi-Fi module requests (the "data" JSON, then
// answerWifi), applied one after another to one box state, as the control server applies them.
//
// Input: records of [kind] [selector] [length, 16-bit little-endian] [text]. kind even: a settings
// request, number = selector % 48 (the raw selector from 0xF0 up, beyond the table); kind odd: a
// Wi-Fi module request, command picked from the module's codes by selector % 8 (the raw selector
// word from 0xF0 up). Every run starts from the default box state.
//
// Checks beyond not crashing: every settings reply is a dictionary with an integer "ret", and every
// reply has a JSON form (the server sends them as JSON).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "sim/box/BoxProfile.h"
#include "sim/boxcontrol/BoxState.h"
#include "sim/boxcontrol/SettingRequest.h"

namespace {

using platform::Value;

void check(bool condition) {
    if (!condition) std::abort();
}

constexpr uint32_t kWifiCodes[] = {
    sim::kWifiScan,       sim::kWifiConnect, sim::kWifiClientInfo, sim::kWifiGetState,
    sim::kWifiRouterList, sim::kWifiConnectResult, sim::kWifiState, sim::kWifiStatePush,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const sim::BoxProfile profile;
    sim::BoxState state = sim::BoxState::defaults();
    size_t at = 0;
    const auto byte = [&] { return at < size ? data[at++] : uint8_t{0}; };
    while (at < size) {
        const uint8_t kind = byte();
        const uint8_t selector = byte();
        size_t length = byte();
        length |= size_t(byte()) << 8;
        length = std::min(length, size - at);
        std::string text(reinterpret_cast<const char*>(data + at), length);
        at += length;

        if (kind % 2 == 0) {
            const uint32_t number = selector >= 0xF0 ? selector : selector % sim::control::kSettingRequestCount;
            const auto request = sim::control::SettingRequest::parse(number, std::move(text));
            (void)request.summary();
            const sim::SettingOutcome outcome = sim::answerSetting(state, profile, request);
            check(outcome.reply.dictionaryIf() != nullptr);
            check(outcome.reply["ret"].asInt64().has_value());
            check(outcome.reply.toJSON().has_value());
        } else {
            const uint32_t command = selector >= 0xF0 ? 0x00010000u * selector : kWifiCodes[selector % 8];
            const std::optional<Value> json = Value::fromJSON(text);
            const sim::WifiOutcome outcome = sim::answerWifi(state, command, json);
            if (outcome.replyCode) check(outcome.reply.toJSON().has_value());
        }
        check(sim::networkState(state).toJSON().has_value());
    }
    (void)sim::connectionResponseFor(state, profile, "phone");
    return 0;
}
