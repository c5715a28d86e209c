// UIDevice(Quendle): the machine's hardware string, its Wi-Fi address and an interface table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quendle {

// The machine's hardware model string (the system value hw.machine, such as "iPhone7,2"). The box
// receives it as the phone's model.
std::string hardwareString();
// A readable model name for hardwareString(): "Simulator" for i386 and x86_64, a fixed name for
// the known model strings ("iPhone7,2" -> "iPhone 6"), else "iPhone", "iPod" or "iPad" by the
// string's first word; nullopt for anything else.
std::optional<std::string> hardwareDescription();
std::optional<std::string> hardwareDescriptionForString(const std::string& hardware);

// The dotted IPv4 address of the Wi-Fi interface (the last such entry when it has several);
// nullopt when there is none or the interface list cannot be read.
std::optional<std::string> wifiIPAddress();
std::optional<std::string> IPAddress();

// The process-wide interface table: up to 32 interfaces that are up, each with its name, IPv4
// address text, address value (network byte order) and hardware address text.
struct InterfaceAddress {
    std::string name;
    std::string address;
    uint32_t ip = 0;
    std::string hardwareAddress;  // "%02X:%02X:%02X:%02X:%02X:%02X", empty until found
};
inline constexpr size_t kMaxInterfaceAddresses = 32;

void initAddresses();    // empties the table
void getIPAddresses();   // fills names and IPv4 addresses of the interfaces that are up
void getHWAddresses();   // fills the hardware addresses of entries already listed
void freeAddresses();    // empties the table
std::vector<InterfaceAddress> addressTable();

}  // namespace quendle
