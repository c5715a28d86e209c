// The box's network-configuration module ("com.kavrin.connmgr"): Wi-Fi scan, join, home-network
// state and the phone's introduction, and the keys of its replies.
//
// The module's command travels in argument2 and reads as little-endian on the wire, unlike every
// other frame word: the scan command 0x00010001 goes out as the bytes 01 00 01 00. The builders
// below set argument2 so that the big-endian frame writer produces those bytes, and replyCommand()
// swaps a received argument2 back.
//
// The connect request carries the network password in clear (the box's protocol): never log the
// frame or its "data" record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Models/DefaultTCP/DefaultTCPMessage.h"
#include "platform/core/Value.h"

namespace quendle::WifiConfigure {

enum Command : uint32_t {
    CommandScanWifiList = 0x00010001,
    CommandConnectToSSID = 0x00010002,
    CommandClientDeviceInfo = 0x00010003,
    CommandGetNetworkState = 0x00010004,
    CommandRouterListReply = 0x00020001,
    CommandConnectReply = 0x00020002,
    CommandNetworkStateReply = 0x00020004,
    CommandNetworkStatePush = 0x00030001,
};

// "com.kavrin.connmgr".
std::string wifiConfigureModuleName();

// Requests (phone to box), addressed to `host`, module set, argument1 0; not yet sent.
DefaultTCPMessage messageForScanningWifiList(const std::string& host);
// With the router dictionary's "ssid", "mac" and "security".
std::optional<DefaultTCPMessage> messageForConnectingToRouter(const std::string& host,
                                                              const platform::Value& router,
                                                              const std::optional<std::string>& password);
// None when the SSID or the MAC text is empty. "data" is the compact JSON {"mac", "pwd",
// "security", "ssid"}; "pwd" is "" without a password.
std::optional<DefaultTCPMessage> messageForConnectingToSSID(const std::string& host, const std::string& ssid,
                                                            const std::string& macAddress,
                                                            const platform::Value& security,
                                                            const std::optional<std::string>& password);
// "data" is the compact JSON {"mode": hardware model, "name": device name}.
std::optional<DefaultTCPMessage> messageForClientDeviceInfo(const std::string& host,
                                                            const std::string& hardwareString,
                                                            const std::string& deviceName);
DefaultTCPMessage messageForGetNetworkState(const std::string& host);

// Replies (box to phone).
// The command of a frame of this module: argument2 with its bytes swapped.
uint32_t replyCommand(const DefaultTCPMessage& message);
// The reply dictionary: the "data" record parsed as a JSON object; none when it is absent or not
// a JSON object.
std::optional<platform::Value> replyDictionary(const DefaultTCPMessage& message);

// Reply dictionary keys.
int64_t wifiState(const platform::Value& reply);      // "wifistate", 0 when absent
int64_t ethernetState(const platform::Value& reply);  // "ethstate", 0 when absent
// Bit 0 Wi-Fi, bit 1 Ethernet; when both are 0, the integer value of "state".
int64_t state(const platform::Value& reply);
const platform::Value& routerArray(const platform::Value& reply);       // "deviceList"
const platform::Value& currentRouter(const platform::Value& reply);     // "device"
std::optional<std::string> errorMessage(const platform::Value& reply);  // "message"

}  // namespace quendle::WifiConfigure

namespace quendle::Router {

// Router dictionary keys.
std::optional<std::string> ssid(const platform::Value& router);        // "ssid"
std::optional<std::string> macAddress(const platform::Value& router);  // "mac"
const platform::Value& security(const platform::Value& router);        // "security"; 0 is an open network

}  // namespace quendle::Router
