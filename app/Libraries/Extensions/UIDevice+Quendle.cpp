/*
 * Describes the machine and its network interfaces. Hardware strings go through a fixed name table
 * with a fallback by family, and addresses come from the system's interface list, read afresh on
 * each query. The interface table is process-wide state behind one mutex and is filled in two
 * steps: getIPAddresses lists the interfaces, then getHWAddresses completes those entries, so
 * calling the second on an empty table adds nothing. Callers read the result as a copy.
 */
#include "app/Libraries/Extensions/UIDevice+Quendle.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/device/Device.h"

namespace quendle {

std::string hardwareString() { return platform::Device::identity().hardwareString; }

std::optional<std::string> hardwareDescriptionForString(const std::string& hardware) {
    // Built once, on the first call, and only read afterwards. Keys must match exactly, including
    // case.
    static const std::map<std::string, std::string, std::less<>> kNames = {
        {"i386", "Simulator"},
        {"x86_64", "Simulator"},
        {"iPhone1,1", "iPhone 1G"},
        {"iPhone1,2", "iPhone 3G"},
        {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4"},
        {"iPhone3,2", "iPhone 4 (GSM Rev A)"},
        {"iPhone3,3", "iPhone 4 (CDMA)"},
        {"iPhone4,1", "iPhone 4S"},
        {"iPhone5,1", "iPhone 5 (GSM)"},
        {"iPhone5,2", "iPhone 5 (GSM+CDMA)"},
        {"iPhone5,3", "iPhone 5c (GSM)"},
        {"iPhone5,4", "iPhone 5c (GSM+CDMA)"},
        {"iPhone6,1", "iPhone 5s (GSM)"},
        {"iPhone6,2", "iPhone 5s (GSM+CDMA)"},
        {"iPhone7,1", "iPhone 6 Plus"},
        {"iPhone7,2", "iPhone 6"},
        {"iPod1,1", "iPod Touch (1 Gen)"},
        {"iPod2,1", "iPod Touch (2 Gen)"},
        {"iPod3,1", "iPod Touch (3 Gen)"},
        {"iPod4,1", "iPod Touch (4 Gen)"},
        {"iPod5,1", "iPod Touch (5 Gen)"},
        {"iPad1,1", "iPad"},
        {"iPad1,2", "iPad 3G"},
        {"iPad2,1", "iPad 2 (Wi-Fi)"},
        {"iPad2,2", "iPad 2 (GSM)"},
        {"iPad2,3", "iPad 2 (CDMA)"},
        {"iPad2,4", "iPad 2 (Wi-Fi)"},
        {"iPad2,5", "iPad Mini (Wi-Fi)"},
        {"iPad2,6", "iPad Mini (GSM)"},
        {"iPad2,7", "iPad Mini (GSM+CDMA)"},
        {"iPad3,1", "iPad 3 (Wi-Fi)"},
        {"iPad3,2", "iPad 3 (GSM+CDMA)"},
        {"iPad3,3", "iPad 3 (GSM)"},
        {"iPad3,4", "iPad 4 (Wi-Fi)"},
        {"iPad3,5", "iPad 4 (GSM)"},
        {"iPad3,6", "iPad 4 (GSM+CDMA)"},
        {"iPad4,1", "iPad Air (Wi-Fi)"},
        {"iPad4,2", "iPad Air (Wi-Fi + Cellular)"},
        {"iPad4,3", "iPad Air (Wi-Fi + Cellular CN)"},
        {"iPad4,4", "iPad Mini Retina (Wi-Fi)"},
        {"iPad4,5", "iPad Mini Retina (Wi-Fi + Cellular)"},
        {"iPad4,6", "iPad Mini Retina (Wi-Fi + Cellular CN)"},
        {"iPad4,7", "iPad Mini 3 (Wi-Fi)"},
        {"iPad4,8", "iPad Mini 3 (Wi-Fi + Cellular)"},
        {"iPad5,3", "iPad Air 2 (Wi-Fi)"},
        {"iPad5,4", "iPad Air 2 (Wi-Fi + Cellular)"},
    };
    if (auto it = kNames.find(hardware); it != kNames.end()) return it->second;
    for (const char* family : {"iPhone", "iPod", "iPad"}) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: "iPhone9,1" is not in the table and gives "iPhone".
        if (hardware.rfind(family, 0) == 0) return std::string(family);
    }
    return std::nullopt;
}

std::optional<std::string> hardwareDescription() { return hardwareDescriptionForString(hardwareString()); }

namespace {

// Owns one snapshot of the interface list and frees it on every way out of the scope. Pointers
// into the list die with this object, and it must not be copied, because both copies would free
// the same list.
struct IfAddrs {
    ifaddrs* list = nullptr;
    IfAddrs() {
        // Null marks a failed read, both for the callers' test and for the destructor.
        if (getifaddrs(&list) != 0) list = nullptr;
    }
    ~IfAddrs() {
        if (list) freeifaddrs(list);
    }
};

// The caller must have checked that the family is AF_INET, because the address is read as a
// sockaddr_in.
std::string dotted(const sockaddr* sa) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    return text;
}

std::mutex& tableMutex() {
    // Local statics are created on first use, so the mutex and the table work even when called
    // during static initialisation elsewhere.
    static std::mutex m;
    return m;
}

std::vector<InterfaceAddress>& table() {
    static std::vector<InterfaceAddress> t;
    return t;
}

}  // namespace

std::optional<std::string> wifiIPAddress() {
    const std::string wifi = platform::Device::identity().wifiInterface;
    IfAddrs addrs;
    if (!addrs.list) return std::nullopt;
    std::string address;
    for (const ifaddrs* a = addrs.list; a; a = a->ifa_next) {
        // An interface without an address has a null ifa_addr, so that test must come before the
        // family is read.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && a->ifa_name && wifi == a->ifa_name)
            address = dotted(a->ifa_addr);
    }
    if (address.empty()) return std::nullopt;
    return address;
}

std::optional<std::string> IPAddress() { return wifiIPAddress(); }

void initAddresses() {
    std::lock_guard lock(tableMutex());
    table().clear();
}

void freeAddresses() { initAddresses(); }

void getIPAddresses() {
    std::lock_guard lock(tableMutex());
    auto& t = table();
    // Emptied before the list is read, so a failed read leaves no stale entries behind.
    t.clear();
    IfAddrs addrs;
    if (!addrs.list) {
        std::fputs("ioctl error\n", stderr);
        return;
    }
    std::string previous;
    // The limit counts accepted entries; skipped ones do not use it up.
    for (const ifaddrs* a = addrs.list; a && t.size() < kMaxInterfaceAddresses; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        // Alias interfaces ("eth0:1") count under their base name.
        std::string name = a->ifa_name;
        if (auto colon = name.find(':'); colon != std::string::npos) name.erase(colon);
        // Neighbouring IPv4 entries of one interface collapse into the first: "eth0" followed by
        // "eth0:1" gives a single "eth0" with the first address. The name is remembered before the
        // up test, so an interface that is down also hides the aliases right after it.
        if (name == previous) continue;
        previous = name;
        if (!(a->ifa_flags & IFF_UP)) continue;
        InterfaceAddress entry;
        entry.name = name;
        entry.address = dotted(a->ifa_addr);
        entry.ip = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
        t.push_back(std::move(entry));
    }
}

void getHWAddresses() {
    std::lock_guard lock(tableMutex());
    IfAddrs addrs;
    if (!addrs.list) {
        std::fputs("ioctl error\n", stderr);
        return;
    }
    for (const ifaddrs* a = addrs.list; a; a = a->ifa_next) {
        // Hardware addresses arrive as separate AF_PACKET entries of the same list, hence the
        // match by name further down.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || !a->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // The format below reads exactly six bytes, so other lengths are passed over.
        if (ll->sll_halen != 6) continue;
        // Six pairs of digits, five colons and the NUL: 12 + 5 + 1 = 18.
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", ll->sll_addr[0], ll->sll_addr[1],
                      ll->sll_addr[2], ll->sll_addr[3], ll->sll_addr[4], ll->sll_addr[5]);
        for (auto& entry : table()) {
            // The test for an empty text keeps an address that was already found, so a repeated
            // call changes nothing in completed entries.
            if (entry.name == a->ifa_name && entry.hardwareAddress.empty()) {
                entry.hardwareAddress = text;
                break;
            }
        }
    }
}

std::vector<InterfaceAddress> addressTable() {
    std::lock_guard lock(tableMutex());
    // The copy is made under the lock, so the caller can walk it while another thread refills the
    // table.
    return table();
}

}  // namespace quendle
