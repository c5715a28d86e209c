/*
 * Asks the kernel for figures on the machine and its processes, and keeps one identifier in a
 * file. The queries hold no state except for the CPU load, which is a difference and so remembers
 * the counters of the previous call, shared by all callers in the process. The identifier is read
 * from the container's folder first and made only when no usable one is there.
 */
#include "platform/device/DeviceFacts.h"

#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/text/Uuid.h"

namespace platform::DeviceFacts {

int64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a value it cannot supply. Widening before the multiplication keeps the
    // product in 64 bits even where long has 32.
    return pages > 0 && size > 0 ? int64_t(pages) * size : -1;
}

double freeMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    double kib = 0;
    std::string unit;
    double fallback = -1;
    // Takes a key and a number, then getline swallows the rest of the line, so the next read
    // starts at a key. "MemFree: 2048 kB" gives 2048 * 1024 = 2097152 bytes.
    while (in >> key >> kib) {
        std::getline(in, unit);
        if (key == "MemAvailable:") return kib * 1024.0;
        if (key == "MemFree:") fallback = kib * 1024.0;
    }
    return fallback;
}

double freeSpace(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return -1;
    // f_bavail leaves out the blocks reserved for the superuser. Block counts are in units of
    // f_frsize, not f_bsize.
    return double(fs.f_bavail) * double(fs.f_frsize);
}

double totalSpace(const std::string& path) {
    struct statvfs fs {};
    if (statvfs(path.c_str(), &fs) != 0) return -1;
    return double(fs.f_blocks) * double(fs.f_frsize);
}

double cpuUsage() {
    static std::mutex mutex;
    static unsigned long long lastBusy = 0, lastTotal = 0;
    std::ifstream in("/proc/stat");
    std::string cpu;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0;
    if (!(in >> cpu >> user >> nice >> system >> idle) || cpu != "cpu") return -1;
    std::lock_guard lock(mutex);
    const unsigned long long busy = user + system;
    const unsigned long long total = busy + idle + nice;
    // If busy goes from 300 to 350 and total from 1000 to 1200, the answer is 50 / 200 * 100 = 25.
    // Nice time enters the total but not the busy part.
    const unsigned long long dBusy = busy - lastBusy, dTotal = total - lastTotal;
    lastBusy = busy;
    lastTotal = total;
    // Two calls within the same clock tick can find equal totals; they get 0 instead of a division
    // by zero.
    return dTotal == 0 ? 0.0 : double(dBusy) / double(dTotal) * 100.0;
}

std::string cpuArchName() {
    struct utsname name {};
    if (uname(&name) != 0) return {};
    return name.machine;
}

int64_t processId() { return getpid(); }
int64_t parentProcessId() { return getppid(); }

std::optional<std::string> processName(int64_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name) || name.empty()) return std::nullopt;
    return name;
}

std::optional<std::string> vendorIdentifier() {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const AppContainer container = AppContainer::current();
    const std::string folder = container.systemPath();
    const std::string path = stringByAppendingPathComponent(folder, "VendorIdentifier");
    if (auto stored = readFile(path, nullptr, 64)) {
        std::string text(stored->begin(), stored->end());
        // Only the length is checked, 36 characters being a UUID in text form. Content of another
        // length counts as no identifier, and a new one is made.
        if (text.size() == 36) return text;
    }
    if (!fileExistsAtPath(folder) && !createDirectoryAtPath(folder, true)) return std::nullopt;
    std::string made = newUUIDString();
    if (!writeFileAtomically(path, std::string_view(made), nullptr, 0600)) return std::nullopt;
    return made;
}

}  // namespace platform::DeviceFacts
