/*
 * Builds the requests of the network-configuration module and reads its replies. The builders
 * start from moduleMessage for the address, module name and command, and those with a body pass
 * through withJSON, which attaches it or gives up with no message. On the way back a caller can
 * check replyCommand, get the dictionary from replyDictionary and hand that to the small
 * accessors, which hold no state of their own.
 */
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"

#include "app/Libraries/Wire/WireJSON.h"

namespace quendle::WifiConfigure {
namespace {

DefaultTCPMessage moduleMessage(const std::string& host, Command command) {
    DefaultTCPMessage m(host);
    m.setModuleName(wifiConfigureModuleName());
    m.setArgument1(0);
    // CommandConnectToSSID, 0x00010002, is stored as 0x02000100, which the big-endian writer sends
    // as 02 00 01 00.
    m.setArgument2(wire::byteSwap32(command));
    return m;
}

std::optional<DefaultTCPMessage> withJSON(DefaultTCPMessage m, const platform::Value& body) {
    const auto json = body.toJSON(false);
    // A body that cannot be serialised yields no message rather than a frame without its data
    // record.
    if (!json) return std::nullopt;
    m.putByteArrayValue(wire::asBytes(*json), std::string(kDefaultTCPDataKey));
    return m;
}

}  // namespace

std::string wifiConfigureModuleName() { return "com.kavrin.connmgr"; }

DefaultTCPMessage messageForScanningWifiList(const std::string& host) {
    return moduleMessage(host, CommandScanWifiList);
}

std::optional<DefaultTCPMessage> messageForConnectingToRouter(const std::string& host,
                                                              const platform::Value& router,
                                                              const std::optional<std::string>& password) {
    // A missing SSID or MAC becomes an empty string here, which the called function then refuses.
    return messageForConnectingToSSID(host, Router::ssid(router).value_or(""),
                                      Router::macAddress(router).value_or(""), Router::security(router),
                                      password);
}

std::optional<DefaultTCPMessage> messageForConnectingToSSID(const std::string& host, const std::string& ssid,
                                                            const std::string& macAddress,
                                                            const platform::Value& security,
                                                            const std::optional<std::string>& password) {
    if (ssid.empty() || macAddress.empty()) return std::nullopt;
    platform::Value body;
    body.set("ssid", ssid);
    body.set("mac", macAddress);
    body.set("security", security);
    body.set("pwd", password.value_or(""));
    return withJSON(moduleMessage(host, CommandConnectToSSID), body);
}

std::optional<DefaultTCPMessage> messageForClientDeviceInfo(const std::string& host,
                                                            const std::string& hardwareString,
                                                            const std::string& deviceName) {
    platform::Value body;
    body.set("mode", hardwareString);
    body.set("name", deviceName);
    return withJSON(moduleMessage(host, CommandClientDeviceInfo), body);
}

DefaultTCPMessage messageForGetNetworkState(const std::string& host) {
    return moduleMessage(host, CommandGetNetworkState);
}

// Swapping twice gives back the first value, so the function that encodes the command also decodes
// it.
uint32_t replyCommand(const DefaultTCPMessage& message) { return wire::byteSwap32(message.argument2()); }

std::optional<platform::Value> replyDictionary(const DefaultTCPMessage& message) {
    const auto* data = message.appendedData(kDefaultTCPDataKey);
    if (!data) return std::nullopt;
    auto reply = wire::parseJSON(data->data());
    // Arrays and bare scalars can be valid JSON too, so the type is checked before the accessors
    // index by key.
    if (!reply || !reply->isDictionary()) return std::nullopt;
    return reply;
}

int64_t wifiState(const platform::Value& reply) { return wire::integerValue(reply["wifistate"]).value_or(0); }

int64_t ethernetState(const platform::Value& reply) {
    return wire::integerValue(reply["ethstate"]).value_or(0);
}

int64_t state(const platform::Value& reply) {
    // With wifistate 1 and ethstate 1 the result is 3. The fallback value is returned as it
    // stands, so it is not limited to the two bits.
    int64_t s = 0;
    if (wifiState(reply) != 0) s |= 1;
    if (ethernetState(reply) != 0) s |= 2;
    if (s == 0) s = wire::integerValue(reply["state"]).value_or(0);
    return s;
}

// Returns a reference, so use it only while the reply is alive; copy the value to keep it longer.
const platform::Value& routerArray(const platform::Value& reply) { return reply["deviceList"]; }

const platform::Value& currentRouter(const platform::Value& reply) { return reply["device"]; }

std::optional<std::string> errorMessage(const platform::Value& reply) {
    return wire::textValue(reply["message"]);
}

}  // namespace quendle::WifiConfigure

namespace quendle::Router {

std::optional<std::string> ssid(const platform::Value& router) { return wire::textValue(router["ssid"]); }

std::optional<std::string> macAddress(const platform::Value& router) {
    return wire::textValue(router["mac"]);
}

const platform::Value& security(const platform::Value& router) { return router["security"]; }

}  // namespace quendle::Router
