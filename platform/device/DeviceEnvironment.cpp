/*
 * Answers each query from its source at the time of the call: the default time zone, user defaults
 * and locale variables, the interface list, or a shared file. Nothing is cached here. The
 * identifier is the one value that gets written: when the file holds no valid UUID, a new one is
 * published through file system operations that let separate processes settle on a single value.
 */
#include "platform/device/DeviceEnvironment.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/device/Device.h"
#include "platform/locale/TimeZone.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/UserDefaults.h"
#include "platform/text/Uuid.h"

namespace platform::DeviceEnvironment {

std::string timeZoneName() { return TimeZone::defaultZone().name(); }

std::string preferredLanguage() {
    const Value languages = UserDefaults::standardUserDefaults()->objectForKey("AppleLanguages");
    if (const auto* first = languages[size_t{0}].stringIf(); first && !first->empty()) return *first;
    for (const char* name : {"LANGUAGE", "LC_ALL", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string text(value);
        // Cuts at the first separator: "sr_RS@latin" leaves "sr_RS", and the list "fr:en" leaves
        // "fr". A value that begins with a separator leaves nothing, so the next variable is
        // tried.
        text = text.substr(0, text.find_first_of(":.@"));
        if (text.empty()) continue;
        if (text == "C" || text == "POSIX") return "en";
        for (char& c : text)
            if (c == '_') c = '-';
        return text;
    }
    return "en";
}

std::string hardwareAddressOf(const std::string& interfaceName) {
    if (if_nametoindex(interfaceName.c_str()) == 0) return "if_nametoindex failure";
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "sysctl mgmtInfoBase failure";
    // Stays the answer unless the loop finds a link-level entry with at least six address bytes.
    std::string result = "sysctl msgBuffer failure";
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs gives one entry per address, so the same name also turns up with its IPv4 and
        // IPv6 entries. ifa_addr may be null and is tested before its family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET || interfaceName != entry->ifa_name) continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
        if (link->sll_halen < 6) continue;
        // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", link->sll_addr[0], link->sll_addr[1],
                      link->sll_addr[2], link->sll_addr[3], link->sll_addr[4], link->sll_addr[5]);
        result = text;
        break;
    }
    freeifaddrs(list);
    return result;
}

std::string wifiHardwareAddress() { return hardwareAddressOf(Device::identity().wifiInterface); }

std::optional<std::string> sharedOpenDeviceIdentifier() {
    // Orders the threads of this process only; between processes the link call below decides.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const std::string folder = stringByDeletingLastPathComponent(Pasteboard::storageDirectory());
    const std::string path = stringByAppendingPathComponent(folder, "OpenDeviceIdentifier");
    auto stored = [&]() -> std::optional<std::string> {
        auto bytes = readFile(path, nullptr, 64);
        if (!bytes) return std::nullopt;
        std::string text(bytes->begin(), bytes->end());
        if (!isUUIDString(text)) return std::nullopt;
        return text;
    };
    if (auto text = stored()) return text;
    if (!fileExistsAtPath(folder) && !createDirectoryAtPath(folder, true)) return std::nullopt;
    // Written aside, then linked into place: link refuses to replace, so the first application
    // to arrive wins and a later one reads the winner's identifier.
    const std::string made = newUUIDString();
    // The fresh UUID in the name keeps two processes off the same side file. It lies in the same
    // folder because link and rename work only within one file system.
    const std::string aside = path + "." + made;
    if (!writeFileAtomically(aside, std::string_view(made), nullptr, 0644)) return std::nullopt;
    const bool linked = ::link(aside.c_str(), path.c_str()) == 0;
    if (linked) {
        ::unlink(aside.c_str());
        return made;
    }
    // link also fails when another process has published first; its identifier is then the answer
    // and ours is dropped.
    if (auto text = stored()) {
        ::unlink(aside.c_str());
        return text;
    }
    // The file there holds no identifier (damaged): without this no application of the phone
    // could ever have one. The new identifier takes its place.
    if (::rename(aside.c_str(), path.c_str()) != 0) {
        ::unlink(aside.c_str());
        return std::nullopt;
    }
    // Reads the file back instead of returning `made`, since another process may have renamed its
    // own file over this one.
    return stored();
}

}  // namespace platform::DeviceEnvironment
