// DeviceFacts: what the reporting SDKs ask of the machine: memory, file systems, CPU load and
// architecture, process names and ids, and the vendor identifier. Read from /proc, sysconf,
// statvfs and uname; -1 (or nullopt) when the system does not answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::DeviceFacts {

// Physical memory in bytes.
int64_t physicalMemory();
// Memory available to new work in bytes ("MemAvailable", else "MemFree" of /proc/meminfo).
double freeMemory();
// Free bytes (blocks available to the user times the block size) and total bytes of the file
// system that holds `path`.
double freeSpace(const std::string& path);
double totalSpace(const std::string& path);
// Percentage of busy CPU time since the previous call of the process (the first call measures
// since boot); -1 when /proc/stat cannot be read.
double cpuUsage();
// The machine's architecture name (uname), for example "x86_64".
std::string cpuArchName();
// Process ids and command names (/proc/<pid>/comm).
int64_t processId();
int64_t parentProcessId();
std::optional<std::string> processName(int64_t pid);

// The vendor identifier: a UUID made once and kept in the current container's System folder
// (file "VendorIdentifier", 0600), the same for every call until the container is removed.
std::optional<std::string> vendorIdentifier();

}  // namespace platform::DeviceFacts
