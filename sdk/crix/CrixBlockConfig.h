// The stall monitor's settings and storage.
//
// CrixBlockMonitorConfigManager holds the settings the server's strategy sends as "B1" to "B10"
// (switches, the time-out, per-network upload limits) and today's upload counters, kept in
// Documents/.crix/.blocktodayconfig.plist, from which it derives how large the next stall upload
// may be. CrixSandboxManager owns the stall files: Caches/.blockdumpdata/BlockDump_<local time>,
// each an encoded stall record, written atomically, kept at most three days (by creation date) and
// at most `CrixSettings::blockFileCap` at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "sdk/crix/CrixRecords.h"

namespace crixsdk {

class CrixBlockMonitorConfigManager {
public:
    static constexpr const char* kTodayKey = "block_today_config";

    static std::shared_ptr<CrixBlockMonitorConfigManager> sharedManager();
    static void resetShared();

    // Applies "B1".."B10" of a strategy's value map; with `effectiveImmediately` the monitor is
    // started or stopped on the main queue.
    void updateStrategy(const std::optional<StringMap>& map, bool effectiveImmediately);

    bool isMonitorEnable() const { return monitorEnable_.load(std::memory_order_relaxed); }
    bool isReporterEnable() const { return reporterEnable_.load(std::memory_order_relaxed); }
    uint64_t blockTimeout() const { return blockTimeout_.load(std::memory_order_relaxed); }
    // The stall time-out in microseconds.
    double runloopTimeout() const { return static_cast<double>(blockTimeout()) * 1000.0; }
    // Bytes the next upload may carry; 0: no upload now.
    uint64_t isLimitToReport();
    // Counts one upload of `size` bytes on network `type` (0 Wi-Fi, 1 mobile) and writes the counters.
    void updateTodayConfig(int64_t size, int64_t type);

    void loadTodayConfig();
    // Midnight GMT of today, whole seconds since 1970, as text.
    static std::string keyOfToday();
    int64_t configValueForKey(const std::string& key) const;
    std::string description() const;

    // Test hooks.
    void testNetworkType(uint64_t type);
    void testConfig(const StringMap& config);

private:
    std::atomic<bool> monitorEnable_{false};
    std::atomic<bool> reporterEnable_{false};
    std::atomic<uint64_t> blockTimeout_{3000};
    std::atomic<uint64_t> blockCpuRatio_{80};
    // 2G count, 2G traffic, 3G count, 3G traffic, Wi-Fi count, Wi-Fi traffic ("B5".."B10").
    std::atomic<uint64_t> limits_[6]{};
    std::atomic<uint64_t> testNetworkType_{0};

    mutable std::mutex mutex_;
    std::optional<StringMap> todayConfig_;
    StringMap testTrafficConfig_;
};

class CrixSandboxManager {
public:
    static constexpr const char* kFilePrefix = "BlockDump_";
    static constexpr double kMaxAgeSeconds = 259200;  // three days

    static std::shared_ptr<CrixSandboxManager> sharedManager();
    static void resetShared();
    // Creates the stall folder when it is missing.
    CrixSandboxManager();

    // Writes one stall file (a unique name; the oldest files go beyond the cap). Returns its path.
    std::optional<std::string> saveBlockDumpData(const platform::Data& data);
    std::string directoryBlockData() const;
    // Stall files, newest first; expired ones are removed on the way.
    std::vector<std::string> searchBlockDumpDataFile();
    // Removes every entry of the folder older than three days; nullopt when it cannot be listed.
    std::optional<std::vector<std::string>> deleteBlockData();
    void removeFiles(const std::vector<std::string>& paths);
    std::string filePathOfTodayConfig();

    static std::string directoryDocument();
    static std::string directoryCaches();
    static std::string directoryLibrary();

    // "yyyy-MM-dd-HH-mm-ss.SSS" of a local time (blanks and colons of the printed time as "-").
    static std::string fileTimeText(double secondsSince1970);

private:
    std::mutex mutex_;  // one writer names and caps at a time
};

}  // namespace crixsdk
