/*
 * Decides whether the stall monitor runs and how much it may upload, and stores the stall files on
 * disk. A strategy map sets the switches and limits; each upload then adds to the day's counters,
 * and the next upload is allowed or refused by comparing those counters with the limits. The
 * counters are loaded from a property list once per manager, kept in memory under a lock and
 * written back after each update. The file side names the stall files by time, so sorting names
 * sorts by age, which both the cap and the newest-first search depend on.
 */
#include "sdk/crix/CrixBlockConfig.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeptFile.h"
#include "platform/storage/PropertyList.h"
#include "sdk/crix/CrixBlockMonitor.h"
#include "sdk/crix/CrixFiles.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSettings.h"

namespace crixsdk {

namespace {

// Guards the creation and reset of both managers below. The sandbox constructor runs while it is
// held, so that constructor must not call either sharedManager().
std::mutex gSharedMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixBlockMonitorConfigManager>> gConfigHeld;
std::shared_ptr<CrixBlockMonitorConfigManager>& gConfig = gConfigHeld.value;
platform::NeverDestroyed<std::shared_ptr<CrixSandboxManager>> gSandboxHeld;
std::shared_ptr<CrixSandboxManager>& gSandbox = gSandboxHeld.value;

// The leading decimal integer of a text (blanks first, an optional sign), saturated to 32 bits;
// 0 when the text does not begin with a number.
int32_t leadingInt32(const std::string& text) {
    // For example, " -12ab" skips the blank, notes the sign, reads 12 and stops at the letter,
    // giving -12. An empty text runs through every loop untouched and gives 0.
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at each digit keeps the 64-bit sum from overflowing on a long text. The cap is
        // one above INT32_MAX so that "-2147483648" can still reach INT32_MIN; a positive value at
        // the cap is brought down by the clamp.
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// A 32-bit value widened as the settings keep it.
uint64_t widened(const std::string& text) { return static_cast<uint64_t>(static_cast<int64_t>(leadingInt32(text))); }

std::string threadText() { return platform::Thread::current()->description(); }

// A report set aside as damaged is kept for a look, but no report to send or count.
bool isStallFileName(const std::string& name) {
    return name.rfind(CrixSandboxManager::kFilePrefix, 0) == 0 && !platform::isDamagedCopyName(name);
}

// A file whose creation date cannot be read counts as not expired and is kept. The comparison is
// strict, so a file of exactly the maximum age stays.
bool expired(const std::string& path) {
    const auto created = platform::creationDateOfItemAtPath(path);
    return created && platform::Clock::now().secondsSince1970 - created->secondsSince1970 > CrixSandboxManager::kMaxAgeSeconds;
}

}  // namespace

// ------------------------------------------------------------------------------------ settings

std::shared_ptr<CrixBlockMonitorConfigManager> CrixBlockMonitorConfigManager::sharedManager() {
    std::lock_guard lock(gSharedMutex);
    if (!gConfig) gConfig = std::make_shared<CrixBlockMonitorConfigManager>();
    return gConfig;
}

// Drops the manager's own reference; callers that still hold the pointer keep the old object, and
// the next sharedManager() builds a fresh one with default settings.
void CrixBlockMonitorConfigManager::resetShared() {
    std::lock_guard lock(gSharedMutex);
    gConfig.reset();
}

// No map means no change at all. Within a map, a missing "B1" or "B2" switches that part off,
// while a missing number keeps the value it had.
void CrixBlockMonitorConfigManager::updateStrategy(const std::optional<StringMap>& map, bool effectiveImmediately) {
    if (!map) return;
    auto value = [&](const char* key) -> std::optional<std::string> {
        auto it = map->find(key);
        if (it == map->end()) return std::nullopt;
        return it->second;
    };
    monitorEnable_ = value("B1") == std::optional<std::string>("1");
    reporterEnable_ = value("B2") == std::optional<std::string>("1");
    // The time-out and the CPU ratio are taken over only while the monitor is on; a map that
    // switches it off leaves them as they were.
    if (monitorEnable_) {
        if (auto v = value("B3")) blockTimeout_ = widened(*v);
        if (auto v = value("B4")) blockCpuRatio_ = widened(*v);
    }
    if (reporterEnable_) {
        static const char* kLimitKeys[6] = {"B5", "B6", "B7", "B8", "B9", "B10"};
        // Index i matches the key "B5" + i, the order that isLimitToReport relies on: 0 and 1 for
        // 2G, 2 and 3 for 3G, 4 and 5 for Wi-Fi.
        for (int i = 0; i < 6; ++i)
            if (auto v = value(kLimitKeys[i])) limits_[i] = widened(*v);
    }
    // Done before the early return, so the counters are in memory even when the monitor is not to
    // be started or stopped now.
    loadTodayConfig();
    if (!effectiveImmediately) return;
    crixInfo("BlockMonitorConfig: effective the monitor in the thread %@", threadText());
    // Copied so that the queued block acts on this strategy's switch, even if another update
    // changes the member before the block runs.
    const bool start = monitorEnable_;
    platform::DispatchQueue::main()->async([start] {
        auto monitor = CrixBlockMonitorManager::sharedManager();
        if (start)
            monitor->start();
        else
            monitor->stop();
    });
}

std::string CrixBlockMonitorConfigManager::keyOfToday() {
    const double now = platform::Clock::now().secondsSince1970;
    // Rounds down to a whole day: 1700000000 / 86400 is 19675.9, so the result is 19675 * 86400 =
    // 1699920000. Every moment of one GMT day gives the same text, which is what lets it serve as
    // the day's mark.
    return std::to_string(static_cast<long long>(std::floor(now / 86400.0)) * 86400);
}

// Takes mutex_ itself, so it must not be called with that lock held.
void CrixBlockMonitorConfigManager::loadTodayConfig() {
    const std::string path = CrixSandboxManager::sharedManager()->filePathOfTodayConfig();
    std::lock_guard lock(mutex_);
    // Counters already in memory win over the file; reading again would replace them.
    if (todayConfig_) return;
    StringMap config;
    const std::string today = keyOfToday();
    // The day's counters are a small file; a larger one (a link to a huge file) is not read.
    const auto file = platform::readKeptFile(path, 1u << 20);
    if (auto plist = file.read() ? platform::PropertyList::propertyListWithData(file.bytes) : std::nullopt) {
        if (const auto* dict = plist->dictionaryIf()) {
            auto day = dict->find(kTodayKey);
            // Counters are taken over only when the file carries today's mark. With another day's
            // mark, or none, the map stays empty and every counter starts at 0.
            if (day != dict->end() && day->second.stringOr("") == today)
                for (const auto& [key, item] : *dict)
                    if (item.isString()) config[key] = item.stringOr("");
        }
    }
    // Stamped in every case, so a fresh map also carries the mark when it is next written.
    config[kTodayKey] = today;
    todayConfig_ = std::move(config);
}

// 0 stands for several cases alike: counters not loaded yet, an empty key, an unknown key or a
// text that does not begin with a number.
int64_t CrixBlockMonitorConfigManager::configValueForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!todayConfig_ || key.empty()) return 0;
    auto it = todayConfig_->find(key);
    return it == todayConfig_->end() ? 0 : leadingInt32(it->second);
}

// Returns 0 without a network and on one that is neither WLAN nor WWAN. The counters it reads are
// those that updateTodayConfig raises, with traffic in kilobytes.
uint64_t CrixBlockMonitorConfigManager::isLimitToReport() {
    if (!CrixNetworkUtil::networkAvaliable()) return 0;
    uint64_t count, kilobytes, countLimit, trafficLimit;
    const bool wifi = CrixNetworkUtil::activeWLAN();
    if (wifi) {
        count = static_cast<uint64_t>(configValueForKey("B9"));
        kilobytes = static_cast<uint64_t>(configValueForKey("B10"));
        countLimit = limits_[4];
        trafficLimit = limits_[5];
    } else if (CrixNetworkUtil::activeWWAN()) {
        count = static_cast<uint64_t>(configValueForKey("B7"));
        kilobytes = static_cast<uint64_t>(configValueForKey("B8"));
        countLimit = limits_[2];
        trafficLimit = limits_[3];
    } else {
        crixWarn("unrecognize network : %ld", static_cast<long>(testNetworkType_.load()));
        return 0;
    }
    // Below the count limit, traffic is not looked at. From the limit on, the two limits
    // multiplied form a budget in kilobytes: with 10 uploads of 500, 4200 used leaves 800 and the
    // upload may go, while 5000 used leaves 0 and it may not.
    if (count >= countLimit) {
        // The subtraction is unsigned and wraps once the budget is exceeded; the cast turns that
        // into a negative number, which the next test catches.
        const auto residual = static_cast<int64_t>(trafficLimit * countLimit - kilobytes);
        if (residual < 1) return 0;
        if (wifi) crixWarn("WiFi residual traffic: %ld", static_cast<long>(residual));
    }
    // The limit is in kilobytes and the caller gets bytes: 500 gives 512000. A traffic limit of 0
    // therefore also means no upload.
    return trafficLimit * 1024;
}

void CrixBlockMonitorConfigManager::updateTodayConfig(int64_t size, int64_t type) {
    if (size < 1 || type < 0) return;
    const uint64_t test = testNetworkType_;
    // The test value is the network type plus one, because 0 means no override: 1 stands for Wi-Fi
    // and 2 for mobile.
    if (test != 0) type = static_cast<int64_t>(test) - 1;
    const char *countKey, *sizeKey;
    if (type == 1) {
        countKey = "B7";
        sizeKey = "B8";
    } else if (type == 0) {
        countKey = "B9";
        sizeKey = "B10";
    } else {
        // Other network types are not counted, and the file is not written.
        return;
    }
    // Ensures that todayConfig_ has a value before it is dereferenced below, and comes before the
    // lock because it takes the same one.
    loadTodayConfig();
    const std::string path = CrixSandboxManager::sharedManager()->filePathOfTodayConfig();
    platform::Value::Dictionary plist;
    std::string shown;
    {
        std::lock_guard lock(mutex_);
        auto& config = *todayConfig_;
        auto bump = [&](const char* key, uint64_t by) {
            // A counter that is not there yet is created as an empty text by the [] operator and
            // reads as 0.
            const auto old = static_cast<uint64_t>(static_cast<int64_t>(leadingInt32(config[key])));
            config[key] = std::to_string(old + by);
        };
        bump(countKey, 1);
        // Whole kilobytes, rounded down: 1536 bytes add 1, and 1000 bytes add 0 although the
        // upload itself is counted.
        bump(sizeKey, static_cast<uint64_t>(size) / 1024);
        for (const auto& [key, value] : config) {
            // The map is copied while the lock is held; the file write and the log line below work
            // from the copies.
            plist[key] = platform::Value(value);
            shown += (shown.empty() ? "" : ", ") + key + " = " + value;
        }
    }
    const bool ok = platform::PropertyList::writePropertyList(platform::Value(std::move(plist)), path,
                                                              platform::PropertyListFormat::XML);
    crixInfo("BlockMonitorConfig: %@ to update the today config [%@] to the file %@",
             std::string(ok ? "sucess" : "fail"), "{" + shown + "}", path);
}

std::string CrixBlockMonitorConfigManager::description() const {
    // The order is monitor switch, reporter switch, time-out and CPU ratio, then the limits in
    // pairs of count and traffic, "B5" to "B10".
    return platform::stringWithFormat("{%d, %d, {%lu, %lu}, {[%lu, %lu], [%lu, %lu], [%lu, %lu]}}",
                                      int(monitorEnable_.load()), int(reporterEnable_.load()),
                                      static_cast<unsigned long>(blockTimeout_.load()),
                                      static_cast<unsigned long>(blockCpuRatio_.load()),
                                      static_cast<unsigned long>(limits_[0].load()),
                                      static_cast<unsigned long>(limits_[1].load()),
                                      static_cast<unsigned long>(limits_[2].load()),
                                      static_cast<unsigned long>(limits_[3].load()),
                                      static_cast<unsigned long>(limits_[4].load()),
                                      static_cast<unsigned long>(limits_[5].load()));
}

void CrixBlockMonitorConfigManager::testNetworkType(uint64_t type) {
    // 0 is ignored, so an override that has been set can be replaced but not cleared.
    if (type != 0) testNetworkType_ = type;
}

void CrixBlockMonitorConfigManager::testConfig(const StringMap& config) {
    std::lock_guard lock(mutex_);
    testTrafficConfig_ = config;
}

// ------------------------------------------------------------------------------------- storage

std::shared_ptr<CrixSandboxManager> CrixSandboxManager::sharedManager() {
    std::lock_guard lock(gSharedMutex);
    if (!gSandbox) gSandbox = std::make_shared<CrixSandboxManager>();
    return gSandbox;
}

void CrixSandboxManager::resetShared() {
    std::lock_guard lock(gSharedMutex);
    gSandbox.reset();
}

std::string CrixSandboxManager::directoryDocument() { return platform::AppContainer::current().documentsPath(); }
std::string CrixSandboxManager::directoryCaches() { return platform::AppContainer::current().cachesPath(); }
std::string CrixSandboxManager::directoryLibrary() { return platform::AppContainer::current().libraryPath(); }

CrixSandboxManager::CrixSandboxManager() {
    const std::string dir = directoryBlockData();
    if (platform::fileExistsAtPath(dir)) return;
    platform::Error error;
    if (!platform::createDirectoryAtPath(dir, true, &error))
        crixError("SandboxManager: create the directory '%@' occur error: %@", dir, error.localizedDescription());
    else
        ::chmod(dir.c_str(), 0755);
}

std::string CrixSandboxManager::directoryBlockData() const {
    return platform::stringByAppendingPathComponent(directoryCaches(), ".blockdumpdata");
}

std::string CrixSandboxManager::fileTimeText(double secondsSince1970) {
    // "yyyy-MM-dd HH:mm:ss.SSS +zzzz": the first 23 characters, blanks and colons as "-".
    std::string text = CrixDeviceUtil::getFullTimeMsStrBy(secondsSince1970).substr(0, 23);
    std::replace(text.begin(), text.end(), ' ', '-');
    std::replace(text.begin(), text.end(), ':', '-');
    return text;
}

std::optional<std::string> CrixSandboxManager::saveBlockDumpData(const platform::Data& data) {
    if (data.empty()) return std::nullopt;  // a record that could not be encoded
    const std::string dir = directoryBlockData();
    // Held from choosing the name to applying the cap, so that two threads cannot both find the
    // same name free.
    std::lock_guard lock(mutex_);
    // Two stalls in one millisecond must not share a file: later ones get a numbered suffix.
    const std::string base = platform::stringByAppendingPathComponent(
        dir, kFilePrefix + fileTimeText(platform::Clock::now().secondsSince1970));
    std::string path = base;
    // The first clash gives "-001", the next "-002". A suffixed name sorts after its base, so name
    // order still follows the order of writing.
    for (int n = 1; platform::fileExistsAtPath(path); ++n) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%03d", n);
        path = base + suffix;
    }
    crixInfo("SandboxManager: save the dump data to the file: %@", path);
    if (!platform::writeFileAtomically(path, data)) return std::nullopt;
    // With the same-stack filter off a long stall writes a file a second: the oldest go first.
    const auto cap = static_cast<size_t>(std::max(1, CrixSettings::current().blockFileCap));
    if (auto names = platform::contentsOfDirectoryAtPath(dir)) {
        std::vector<std::string> stalls;
        for (const auto& name : *names)
            if (isStallFileName(name)) stalls.push_back(name);
        std::sort(stalls.begin(), stalls.end());
        // Removes the first size - cap names: with 12 files and a cap of 10, i = 0 and 1. Adding
        // the cap to i, rather than subtracting it from the size, avoids an unsigned wrap when
        // there are fewer files than the cap.
        for (size_t i = 0; i + cap < stalls.size(); ++i) {
            const std::string old = platform::stringByAppendingPathComponent(dir, stalls[i]);
            if (platform::removeItemAtPath(old)) crixInfo("SandboxManager: remove the file over the cap: %@", old);
        }
    }
    return path;
}

std::vector<std::string> CrixSandboxManager::searchBlockDumpDataFile() {
    namespace fs = std::filesystem;
    const std::string dir = directoryBlockData();
    std::vector<std::string> paths;
    std::error_code ec;
    // A folder that cannot be opened sets ec at once, and the result is an empty list rather than
    // an exception.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // The test uses the path relative to the folder, so a file in a subfolder counts only if
        // the subfolder's own name begins with the prefix.
        const std::string relative = fs::relative(it->path(), dir, ec).string();
        if (ec || !isStallFileName(relative)) continue;
        const std::string path = it->path().string();
        if (expired(path)) {
            platform::removeItemAtPath(path);
            continue;
        }
        paths.push_back(path);
    }
    // All paths share the folder, so the time in the name decides, and descending order puts the
    // newest first.
    std::sort(paths.begin(), paths.end(), std::greater<>());
    return paths;
}

// Unlike the search, it does not look at names, so expired damaged copies go as well. The result
// lists what was really removed; an empty list means nothing was.
std::optional<std::vector<std::string>> CrixSandboxManager::deleteBlockData() {
    const std::string dir = directoryBlockData();
    auto names = platform::contentsOfDirectoryAtPath(dir);
    if (!names) return std::nullopt;
    std::vector<std::string> removed;
    for (const auto& name : *names) {
        const std::string path = platform::stringByAppendingPathComponent(dir, name);
        const auto created = platform::creationDateOfItemAtPath(path);
        // An entry without a readable creation date is kept, and one that cannot be removed is
        // left out of the result.
        if (!created || !expired(path) || !platform::removeItemAtPath(path)) continue;
        removed.push_back(path);
        crixInfo("SandboxManager: remove the file: %@ , create date: %@", path,
                 CrixDeviceUtil::getFullTimeMsStrBy(created->secondsSince1970));
    }
    return removed;
}

// A failure is logged and the loop goes on, so one stubborn file does not keep the others.
void CrixSandboxManager::removeFiles(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        platform::Error error;
        if (platform::removeItemAtPath(path, &error))
            crixInfo("SandboxManager: success remove the file: %@", path);
        else
            crixWarn("SandboxManager: fail to remove the file: %@, %@", path, error.localizedDescription());
    }
}

std::string CrixSandboxManager::filePathOfTodayConfig() {
    const std::string folder = CrixFiles::defaultFolder();
    const std::string path = platform::stringByAppendingPathComponent(folder, ".blocktodayconfig.plist");
    // A missing file is created empty, its folder first, so asking for the path has a side effect
    // on disk. An existing file is left as it is.
    if (!platform::fileExistsAtPath(path)) {
        CrixFiles::ensurePrivateFolder(folder);
        platform::writeFileAtomically(path, std::string_view{});
    }
    return path;
}

}  // namespace crixsdk
