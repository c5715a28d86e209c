/*
 * Builds the identity record that the SDK's requests read, and the helpers that fill it. The
 * shared model is created on first use; its constructor reads bundle and device values through the
 * utilities below and gives its key store a hidden plist in the SDK's folder. The
 * device-identifier lookups come back to that shared model for the key store, so they can run only
 * once construction has finished. The network helpers share one cached reachability result,
 * refreshed by whichever caller finds it stale. Separate mutexes guard the model pointer, the
 * identifiers, the pasteboard and the network cache.
 */
#include "sdk/crix/CrixModel.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceFacts.h"
#include "platform/locale/Calendar.h"
#include "platform/locale/TimeZone.h"
#include "platform/net/Reachability.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeyedArchive.h"
#include "platform/storage/Pasteboard.h"
#include "platform/storage/PropertyList.h"
#include "platform/text/Uuid.h"
#include "sdk/crix/CrixFiles.h"
#include "sdk/crix/CrixKeychain.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixSettings.h"

namespace crixsdk {

namespace {
// Guards only the shared pointer, not the fields of the model it points to.
std::mutex gModelMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixModelBase>> gModelHeld;
std::shared_ptr<CrixModelBase>& gModel = gModelHeld.value;

std::string infoString(const char* key) {
    auto bundle = platform::Bundle::mainBundle();
    if (!bundle) return {};
    return bundle->objectForInfoDictionaryKey(key).stringOr("");
}
}  // namespace

// The lock is held while the model is constructed, so two first callers get the same object. As
// the mutex is not recursive, nothing the constructor runs may call back into this function.
std::shared_ptr<CrixModelBase> CrixModelBase::getDefualtAnaModel() {
    std::lock_guard lock(gModelMutex);
    if (!gModel) gModel = std::make_shared<CrixModelBase>();
    return gModel;
}

// Drops only the shared reference: holders of the old model keep it, and the next
// getDefualtAnaModel builds a new one with its own session id.
void CrixModelBase::resetShared() {
    std::lock_guard lock(gModelMutex);
    gModel.reset();
}

CrixModelBase::CrixModelBase()
    : keyStore_(
          [] {
              // The folder is made before the path is returned, so the key store is not handed a
              // file in a folder nobody has tried to create.
              const std::string folder = CrixFiles::defaultFolder();
              CrixFiles::ensurePrivateFolder(folder);
              return platform::stringByAppendingPathComponent(folder, ".crixios.plist");
          },
          "crash key store", "CRIX <ERROR>: ") {
    bundleId = CrixBundleUtil::getBundleId();
    const std::string shortVer = CrixBundleUtil::getBundleShortVer();
    const std::string ver = CrixBundleUtil::getBundleVersion();
    // Short version "2.1" and version "340" give "2.1(340)"; if one is missing the other stands
    // alone. checkVer compares this whole text, so a change of the bracketed part alone counts as
    // an update.
    if (!shortVer.empty() && !ver.empty())
        appVersion = shortVer + "(" + ver + ")";
    else
        appVersion = shortVer.empty() ? ver : shortVer;
    char session[32];
    // "%.0f" rounds to a whole number, so 812345.6 would become "812346".
    std::snprintf(session, sizeof session, "%.0f", platform::Clock::absoluteTime());
    sessionId = session;
    hardwareModel = CrixDeviceUtil::model();
    osVerFloat = CrixDeviceUtil::getOSVerFloat();
    pIdentity = CrixBundleUtil::getXovCIBuildUUID();
    crixInfo("xov ci product uuid: %@ ", pIdentity);
    osVer = "iPhone OS " + CrixDeviceUtil::getOSVersion();
    crixInfo("Device: %@, %@", hardwareModel, osVer);
}

std::string CrixModelBase::openudid() const {
    std::lock_guard lock(mutex_);
    return openudid_;
}
void CrixModelBase::setOpenudid(std::string value) {
    std::lock_guard lock(mutex_);
    openudid_ = std::move(value);
}
std::string CrixModelBase::gatewayIP() const {
    std::lock_guard lock(mutex_);
    return gatewayIP_;
}
void CrixModelBase::setGatewayIP(std::string value) {
    std::lock_guard lock(mutex_);
    gatewayIP_ = std::move(value);
}

// With "2.1(340)" stored and "2.1(341)" running, the flag is set and the new text is persisted.
// With nothing stored, the version is persisted and the flag stays false.
void CrixModelBase::checkVer() {
    std::lock_guard lock(mutex_);
    // The store is consulted only until a version has been found; a value that is not a string
    // counts as none.
    if (!localVer_)
        if (const auto stored = keyStore_.get("ana_ver_hash"); stored && stored->isString()) localVer_ = *stored->stringIf();
    if (localVer_ && *localVer_ == appVersion) return;
    // Only a stored version that differs is an update. A key store that is missing, was damaged
    // or cannot be read now says nothing of one: the stored crashes stay, each carries its own
    // version, and one of another version is dropped when it is offered for upload.
    if (localVer_) {
        versionChanged_ = true;
        crixWarn("local version %@ change to the new version %@", platform::Value(*localVer_), appVersion);
    }
    keyStore_.persist("ana_ver_hash", appVersion);
}

std::optional<platform::Value> CrixModelBase::getKey(const std::string& key) { return keyStore_.get(key); }
void CrixModelBase::setKey(const std::string& key, platform::Value value) { keyStore_.set(key, std::move(value)); }
void CrixModelBase::unSetKey(const std::string& key) { keyStore_.unset(key); }
void CrixModelBase::persistKey(const std::string& key, platform::Value value) {
    keyStore_.persist(key, std::move(value));
}
void CrixModelBase::persistAllKey() { keyStore_.persistAll(); }

// An empty path leaves the store where it is.
void CrixModelBase::resetBundlePath(const std::string& dir) {
    if (dir.empty()) return;
    std::lock_guard lock(mutex_);
    if (!platform::fileExistsAtPath(dir)) {
        crixInfo("create dir %@", dir);
        if (!platform::createDirectoryAtPath(dir, false)) {
            crixError("error reset bundle path");
            // Leaves before setPath, so after a failure the key store keeps its former file.
            return;
        }
        ::chmod(dir.c_str(), 0700);
    }
    keyStore_.setPath(platform::stringByAppendingPathComponent(dir, ".crixios.plist"));
    crixInfo("reset sdk data path %@", dir);
}

// ---- bundle ----

namespace CrixBundleUtil {

std::string getBundleId() { return infoString("CFBundleIdentifier"); }
std::string getBundleVersion() { return infoString("CFBundleVersion"); }
std::string getBundleShortVer() { return infoString("CFBundleShortVersionString"); }
std::string getXovCIBuildUUID() { return infoString("com.kavrin.xov.uuid"); }

namespace {
std::mutex gPasteboardMutex;
// Held for the whole find-or-make sequence in getAnaOpenUdid, which takes gPasteboardMutex inside
// it. Code needing both must lock in that order, or two threads can deadlock.
std::mutex gUdidMutex;

// A pasteboard comes from other applications: only a keyed archive of a plain string is taken.
std::optional<std::string> pasteboardString(const std::string& name, const std::string& type) {
    std::lock_guard lock(gPasteboardMutex);
    auto board = platform::Pasteboard::pasteboardWithName(name, false);
    if (!board) return std::nullopt;
    auto data = board->dataForPasteboardType(type);
    if (!data) return std::nullopt;
    auto value =
        platform::KeyedUnarchiver::unarchivedObjectOfClasses(*data, platform::ArchiveClasses::String);
    // An empty string is treated as no value, so the caller goes on to its next source.
    if (!value || !value->isString() || value->stringIf()->empty()) return std::nullopt;
    return *value->stringIf();
}

// The error is dropped here, so callers cannot tell a failed read from an absent item.
std::optional<std::string> keychainString(const std::string& service, const std::string& account) {
    std::optional<platform::Error> error;
    return CrixKeychainUtils::getPasswordForUsername(account, service, &error);
}
}  // namespace

// Purely a lookup: unlike getAnaOpenUdid it makes no identifier and copies nothing back to the key
// store.
std::optional<std::string> getZorid() {
    auto model = CrixModelBase::getDefualtAnaModel();
    if (auto stored = model->getKey("ana_zorid"); stored && stored->isString()) return *stored->stringIf();
    if (auto board = pasteboardString("kavrin.mlumo.analytics", "crix.zorid")) return board;
    return keychainString("kavrin.mlumo.analytics", "crix.zorid");
}

std::string createOpenUdid() { return platform::newUUIDString(); }

// The first source with a value wins, and only a newly made identifier is written out; one found
// on the pasteboard or in the keychain is not copied to the key store, so a later call looks there
// again. The lock keeps two threads from each making their own.
std::optional<std::string> getAnaOpenUdid() {
    std::lock_guard lock(gUdidMutex);
    auto model = CrixModelBase::getDefualtAnaModel();
    if (auto stored = model->getKey("crix.openuuid"); stored && stored->isString())
        return *stored->stringIf();
    if (auto board = pasteboardString("crix.service", "crix.openuuid")) return board;
    if (auto kept = keychainString("crix.service", "crix.openuuid")) return kept;
    std::string made = createOpenUdid();
    if (made.empty()) return std::nullopt;
    std::optional<platform::Error> error;
    // The outcome is not checked: the new identifier is still offered to the pasteboard and the
    // key store, and returned.
    CrixKeychainUtils::storeUsername(std::string("crix.openuuid"), made, std::string("crix.service"), true, &error);
    {
        // Taken only now because pasteboardString locks the same non-recursive mutex; holding it
        // across that call would deadlock.
        std::lock_guard boardLock(gPasteboardMutex);
        if (auto board = platform::Pasteboard::pasteboardWithName("crix.service", true)) {
            board->setPersistent(true);
            // Archived because pasteboardString accepts nothing but a keyed archive of a string;
            // plain text would not be read back.
            if (auto archive = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(made)))
                board->setData(*archive, "crix.openuuid");
        }
    }
    model->setKey("crix.openuuid", made);
    return made;
}

}  // namespace CrixBundleUtil

// ---- device ----

namespace CrixDeviceUtil {

std::string model() { return platform::Device::identity().hardwareString; }

float getOSVerFloat() {
    // atof stops at the second dot, so "16.4.1" gives 16.4; text that does not start with a number
    // gives 0.
    return static_cast<float>(std::atof(platform::Device::identity().systemVersion.c_str()));
}

std::string get_sys_buildver() {
    auto plist = platform::PropertyList::propertyListWithContentsOfFile(
        "/System/Library/CoreServices/SystemVersion.plist");
    if (!plist) return {};
    return (*plist)["ProductBuildVersion"].stringOr("");
}

// Version "16.4" with build "20E1" gives "16.4 (20E1)"; with no build number the brackets are left
// out.
std::string getOSVersion() {
    std::string version = platform::Device::identity().systemVersion;
    const std::string build = get_sys_buildver();
    if (!build.empty()) version += " (" + build + ")";
    return version;
}

std::string generateUUID() { return platform::newUUIDString(); }

namespace {
platform::DateComponents local(double seconds) {
    using C = platform::Calendar;
    // The formatters below dereference these six fields unchecked, so each unit they use has to be
    // requested here.
    return C::current().components(C::Year | C::Month | C::Day | C::Hour | C::Minute | C::Second,
                                   platform::Date{seconds});
}
}  // namespace

std::string getDayTimeStrBy(double seconds) {
    auto c = local(seconds);
    char text[32];
    // Month and day are padded to two digits, as in "2024-03-07", so texts for four-digit years
    // sort by date.
    std::snprintf(text, sizeof text, "%d-%02d-%02d", int(*c.year), int(*c.month), int(*c.day));
    return text;
}

std::string getFullTimeStrBy(double seconds) {
    auto c = local(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", int(*c.year), int(*c.month), int(*c.day),
                  int(*c.hour), int(*c.minute), int(*c.second));
    return text;
}

std::string getFullTimeMsStrBy(double seconds) {
    // Rounding comes before the split so that it can carry into the seconds: 12.9996 becomes
    // 13000, shown as second 13 and "000", not as second 12 with 1000 milliseconds.
    const auto total = static_cast<int64_t>(std::llround(seconds * 1000.0));
    // Rounds down for times before 1970 too, which keeps millis within 0 to 999: -1500 gives whole
    // = -2 and millis = 500, where plain division would give -1 and -500.
    const int64_t whole = total >= 0 ? total / 1000 : -((-total + 999) / 1000);
    const int millis = static_cast<int>(total - whole * 1000);
    auto c = local(static_cast<double>(whole));
    const int offset = platform::Calendar::current().timeZone().secondsFromGMT(platform::Date{seconds}) / 60;
    // Division and remainder both keep the sign: 330 minutes gives 500 + 30, printed "+0530", and
    // -210 gives -300 - 30, printed "-0330".
    const int zone = (offset / 60) * 100 + offset % 60;
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d.%03d %+05d", int(*c.year), int(*c.month),
                  int(*c.day), int(*c.hour), int(*c.minute), int(*c.second), millis, zone);
    return text;
}

std::string getFullTimeMsStr() { return getFullTimeMsStrBy(platform::Clock::now().secondsSince1970); }

std::string getFullTimeFileStrBy(double seconds) {
    auto c = local(seconds);
    char text[48];
    // Hyphens throughout, with no space or colon, so the text can be part of a file name.
    std::snprintf(text, sizeof text, "%d-%02d-%02d-%02d-%02d-%02d", int(*c.year), int(*c.month), int(*c.day),
                  int(*c.hour), int(*c.minute), int(*c.second));
    return text;
}

// Returns milliseconds, while the formatters above take seconds: divide by 1000 before passing it
// on. It is 0 when the calendar gives no range for the day.
int64_t getTimeOfTodayStart() {
    auto range = platform::Calendar::current().rangeOfUnit(platform::Calendar::Day, platform::Clock::now());
    if (!range) return 0;
    return static_cast<int64_t>(std::llround(range->start.secondsSince1970 * 1000.0));
}

double getFreeSpace() { return platform::DeviceFacts::freeSpace("/"); }
// There is no "/User" file system on Linux.
double getFreeSDCard() { return -1; }
// Measured at the application's container, while getFreeSpace measures at "/"; the two may
// describe different file systems.
double getTotalSpace() { return platform::DeviceFacts::totalSpace(platform::AppContainer::current().root()); }
double getFreeMemory() { return platform::DeviceFacts::freeMemory(); }
double getCpuUsage() {
    const double usage = platform::DeviceFacts::cpuUsage();
    // Logged whatever the log level is; the negative value is still returned, so callers have to
    // treat it as unknown.
    if (usage < 0) crixAlways("Failed to fetch vm statistics");
    return usage;
}
std::string getCPUArchName() { return platform::DeviceFacts::cpuArchName(); }

bool isJailBrokenDevice() {
    static const char* const kPaths[] = {"/Applications/Cydia.app",
                                         "/Library/MobileSubstrate/MobileSubstrate.dylib",
                                         "/bin/bash",
                                         "/usr/sbin/sshd",
                                         "/etc/apt",
                                         "/private/var/lib/apt/",
                                         "/User/Applications/"};
    const std::string root = CrixSettings::current().probeRootPath();
    // One existing path is enough. The root is joined by plain concatenation, which works because
    // each path starts with a slash.
    for (const char* path : kPaths)
        if (platform::fileExistsAtPath(root + path)) return true;
    return false;
}
bool isReet() { return isJailBrokenDevice(); }

// Cuts off fractions of a millisecond where getFullTimeMsStrBy rounds: 1.9996 s is 1999 here but
// 2000 there.
int64_t nowMillis() { return static_cast<int64_t>(platform::Clock::now().secondsSince1970 * 1000.0); }

}  // namespace CrixDeviceUtil

// ---- network ----

namespace CrixNetworkUtil {

namespace {
std::mutex gProbeMutex;
// So far in the past that the first probe passes the 30-second test at any uptime.
double gLastProbe = -1e18;
bool gConnection = false, gWWAN = false, gWiFi = false;
}  // namespace

// Holds the lock through the reachability call, so concurrent callers wait and then reuse its
// result. Age is measured by uptime, so a change of the date does not affect it.
void pingReachabilityInternal() {
    std::lock_guard lock(gProbeMutex);
    const double now = platform::Clock::uptime();
    if (now - gLastProbe < 30.0) return;
    // Set before the status is read, so a probe that finds no connection also holds for 30
    // seconds.
    gLastProbe = now;
    // Never destroyed: the SDK's queues may still probe while the process exits.
    static const platform::NeverDestroyed<std::shared_ptr<platform::Reachability>> reachability(
        platform::Reachability::reachabilityForInternetConnection());
    const auto status = reachability.value->currentReachabilityStatus();
    gConnection = status != platform::NetworkStatus::NotReachable;
    gWWAN = status == platform::NetworkStatus::ReachableViaWWAN;
    gWiFi = status == platform::NetworkStatus::ReachableViaWiFi;
    crixInfo("sdk check network status: [Connection:%d, WWAN:%d, WiFi:%d]", int(gConnection), int(gWWAN),
             int(gWiFi));
}

void resetProbe() {
    std::lock_guard lock(gProbeMutex);
    gLastProbe = -1e18;
}

bool networkAvaliable() {
    pingReachabilityInternal();
    // Locked only after the probe has returned, because the probe takes the same non-recursive
    // mutex.
    std::lock_guard lock(gProbeMutex);
    return gConnection;
}
bool activeWLAN() {
    if (!networkAvaliable()) return false;
    // networkAvaliable has released the lock by now, so this takes it again; another thread may
    // have refreshed the flags in between.
    std::lock_guard lock(gProbeMutex);
    return gWiFi;
}
bool activeWWAN() {
    if (!networkAvaliable()) return false;
    std::lock_guard lock(gProbeMutex);
    return gWWAN;
}

std::optional<std::string> localWiFiIPAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // ifa_addr can be null for an interface without an address, so it is tested before the
        // family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const std::string name = entry->ifa_name ? entry->ifa_name : "";
        // rfind with position 0 matches only at the start of the name: "wlan0" and "en0" pass,
        // "pdp_ip0" does not.
        if (name.rfind("wl", 0) != 0 && name.rfind("en", 0) != 0 && name.rfind("eth", 0) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace CrixNetworkUtil

}  // namespace crixsdk
