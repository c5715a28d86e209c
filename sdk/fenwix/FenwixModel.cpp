/*
 * Supplies the facts that analytics events carry: application identity and version, device, local
 * time, process usage and network. FenwixAnaModel fills its fields once at construction and keeps
 * a persistent key store, which also tells whether the application version changed since the last
 * run. FenwixModel holds runtime strings that other code sets and reads. The network functions
 * share one cached reachability result, guarded by one mutex and refreshed on demand when it is
 * more than ten seconds old.
 */
#include "sdk/fenwix/FenwixModel.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/core/Random.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceFacts.h"
#include "platform/device/ProcessUsage.h"
#include "platform/device/Telephony.h"
#include "platform/device/WiFi.h"
#include "platform/net/Reachability.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixSettings.h"

namespace fenwix {

namespace {
std::mutex gAnaModelMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixAnaModel>> gAnaModelHeld;
std::shared_ptr<FenwixAnaModel>& gAnaModel = gAnaModelHeld.value;
std::mutex gRunModelMutex;
platform::NeverDestroyed<std::shared_ptr<FenwixModel>> gRunModelHeld;
std::shared_ptr<FenwixModel>& gRunModel = gRunModelHeld.value;

// Gives an empty string when there is no bundle or no such text; callers treat that as not set.
std::string infoString(const char* key) {
    auto bundle = platform::Bundle::mainBundle();
    if (!bundle) return {};
    return bundle->objectForInfoDictionaryKey(key).stringOr("");
}

std::string optText(const std::optional<std::string>& s) { return s ? *s : std::string("(null)"); }
}  // namespace

// ---- FenwixAnaModel ----

std::shared_ptr<FenwixAnaModel> FenwixAnaModel::getDefualtFenwixAnaModel() {
    std::lock_guard lock(gAnaModelMutex);
    // Construction reads the bundle and the key store with the lock held, so nothing it calls may
    // ask for this shared model.
    if (!gAnaModel) gAnaModel = std::make_shared<FenwixAnaModel>();
    return gAnaModel;
}

void FenwixAnaModel::resetShared() {
    std::lock_guard lock(gAnaModelMutex);
    gAnaModel.reset();
}

// The order matters: the application version must be set before checkVersion compares it with the
// stored one. The application id starts as the bundle id and is replaced only when APPKEY_FENWIX
// is present.
FenwixAnaModel::FenwixAnaModel()
    : keyStore_(
          [] {
              const std::string documents = platform::AppContainer::current().documentsPath();
              platform::createDirectoryAtPath(documents, true);
              return platform::stringByAppendingPathComponent(documents, ".crix.plist");
          },
          "analytics key store", "ERROR: ") {
    auto& f = fields_;
    f.bundleId = infoString("CFBundleIdentifier");
    f.appId = f.bundleId;
    const std::string shortVer = infoString("CFBundleShortVersionString");
    const std::string ver = infoString("CFBundleVersion");
    // Version "1.2" with build "34" gives "1.2(34)", so a new build of the same version also
    // counts as a change.
    f.appVersion = shortVer + "(" + ver + ")";
    const std::string key = infoString("APPKEY_FENWIX");
    if (!key.empty()) f.appId = key;
    const std::string channel = infoString("CHANNEL_FENWIX");
    if (!channel.empty()) f.channel_id = channel;
    fenwixInfo("INFO: appkey %@channel id %@ ", f.appId, optText(f.channel_id));
    f.osVerFloat = FenwixDeviceUtil::getOSVerFloat();
    f.osVer = FenwixDeviceUtil::getOSVersion();
    fenwixInfo("INFO: -bundle id- %@ ver %@ ", f.bundleId, f.appVersion);
    checkVersion();
    f.hardwareModel = FenwixDeviceUtil::model();
    fenwixInfo("INFO: hardware model %@ os %@ osver %@ %f", f.hardwareModel, f.osVer, f.osVer, f.osVerFloat);
    // The vendor identifier exists from iOS 6 on.
    if (f.osVerFloat >= 6.0f) {
        f.udidVendor = FenwixDeviceUtil::vendorIdentifier();
        if (f.udidVendor) fenwixInfo("INFO: vendor udid %@", *f.udidVendor);
    }
}

// Returns a copy, so the caller can read several fields that belong together without holding the
// lock.
AnaModelFields FenwixAnaModel::fields() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

// The callback runs with the lock held, so readers of fields() see all of its changes or none. It
// should be short and must not keep the reference.
void FenwixAnaModel::edit(const std::function<void(AnaModelFields&)>& change) {
    std::lock_guard lock(mutex_);
    change(fields_);
}

// Sets newWithVersion_ on a first run and on an update, but versionChanged_ only on an update.
// Stored "1.0(1)" against current "1.1(2)" sets both; nothing stored sets only the first. It reads
// fields_ without the lock because the constructor calls it before the model is shared.
void FenwixAnaModel::checkVersion() {
    const auto stored = getVersionHash();
    const std::string current = fields_.appVersion;
    if (stored && *stored == current) return;
    newWithVersion_ = true;
    // Only a stored version that differs is an update. A key store that is missing, was damaged
    // or cannot be read now says nothing of one, and the stored records stay: each event carries
    // its version in its value ("prod_ver").
    if (stored) {
        versionChanged_ = true;
        fenwixWarn("WARN: version %@ changed, will save new version hash %@", *stored, current);
    }
    saveVersionHash(current);
}

// The stored value is the plain version text, not a digest. A value of another type counts as none
// stored, so checkVersion writes a new one.
std::optional<std::string> FenwixAnaModel::getVersionHash() {
    auto v = getKey("ana_ver_hash");
    if (v && v->isString()) return *v->stringIf();
    return std::nullopt;
}

void FenwixAnaModel::saveVersionHash(const std::string& hash) { persistKey("ana_ver_hash", hash); }

std::optional<platform::Value> FenwixAnaModel::getKey(const std::string& key) { return keyStore_.get(key); }
void FenwixAnaModel::setKey(const std::string& key, platform::Value value) { keyStore_.set(key, std::move(value)); }
void FenwixAnaModel::unSetKey(const std::string& key) { keyStore_.unset(key); }
void FenwixAnaModel::persistKey(const std::string& key, platform::Value value) {
    keyStore_.persist(key, std::move(value));
}
void FenwixAnaModel::persistAllKey() { keyStore_.persistAll(); }

// ---- FenwixModel ----

std::shared_ptr<FenwixModel> FenwixModel::getDefualtFenwixAnaModel() {
    std::lock_guard lock(gRunModelMutex);
    if (!gRunModel) gRunModel = std::make_shared<FenwixModel>();
    return gRunModel;
}

void FenwixModel::resetShared() {
    std::lock_guard lock(gRunModelMutex);
    gRunModel.reset();
}

// Each pair copies the string under the lock: a getter that returned a reference would let a
// setter change the text while it is being read.
#define FENWIX_RUNTIME_FIELD(getter, setter, member) \
    std::string FenwixModel::getter() const {        \
        std::lock_guard lock(mutex_);                \
        return member;                               \
    }                                                \
    void FenwixModel::setter(std::string value) {    \
        std::lock_guard lock(mutex_);                \
        member = std::move(value);                   \
    }
FENWIX_RUNTIME_FIELD(apn, setApn, apn_)
FENWIX_RUNTIME_FIELD(imsi, setImsi, imsi_)
FENWIX_RUNTIME_FIELD(macadd, setMacadd, macadd_)
FENWIX_RUNTIME_FIELD(wifiMac, setWifiMac, wifiMac_)
FENWIX_RUNTIME_FIELD(networkType, setNetworkType, networkType_)
FENWIX_RUNTIME_FIELD(mbCarrier, setMbCarrier, mbCarrier_)
#undef FENWIX_RUNTIME_FIELD

// ---- device ----

namespace FenwixDeviceUtil {

std::string model() { return platform::Device::identity().hardwareString; }

// Parsing stops at the second dot: "13.5.1" gives 13.5. Text that does not start with a number
// gives 0, and "10.10" reads as 10.1, so use it for coarse comparisons only.
float getOSVerFloat() { return std::strtof(platform::Device::identity().systemVersion.c_str(), nullptr); }

// Joins the parts without a space: version "13.5.1" gives "iPhone OS13.5.1", and the build would
// follow in parentheses if there were one.
std::string getOSVersion() {
    const std::string version = platform::Device::identity().systemVersion;
    const std::string build = get_sys_buildver();
    return build.empty() ? "iPhone OS" + version : "iPhone OS" + version + "(" + build + ")";
}

std::string get_sys_buildver() { return ""; }

double getTotalSpace() {
    return platform::DeviceFacts::totalSpace(platform::AppContainer::current().documentsPath());
}

std::optional<std::string> vendorIdentifier() { return platform::DeviceFacts::vendorIdentifier(); }

bool isReet() {
    // The jailbreak marks, looked for under the container's probe root.
    const std::string root =
        platform::stringByAppendingPathComponent(platform::AppContainer::current().systemPath(), "DeviceRoot");
    const std::string first = std::string("/Appl") + "ications/C" + "ydia.app";
    const std::string second = std::string("/priva") + "te/va" + "r/lib/a" + "pt/";
    // Either mark is enough. Both begin with a slash, so they are appended to the root as they
    // are.
    return platform::fileExistsAtPath(root + first) || platform::fileExistsAtPath(root + second);
}

namespace {
std::string localText(double seconds, bool withDay) {
    const time_t t = static_cast<time_t>(seconds);
    struct tm tmv {};
    // localtime_r writes into the caller's struct; localtime shares one static result between
    // threads.
    localtime_r(&t, &tmv);
    char buffer[32];
    // 7 March 2024 gives "2024-03-07" with the day and "2024-03" without. The zero padding makes
    // these texts sort in time order.
    if (withDay)
        std::snprintf(buffer, sizeof buffer, "%d-%02d-%02d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    else
        std::snprintf(buffer, sizeof buffer, "%d-%02d", tmv.tm_year + 1900, tmv.tm_mon + 1);
    return buffer;
}
}  // namespace

std::string getDayTimeStrBy(double seconds) { return localText(seconds, true); }
std::string getMonthTimeStrBy(double seconds) { return localText(seconds, false); }
std::string getDayTimeStr() { return getDayTimeStrBy(nowSeconds()); }

// Seconds from now to a random moment shortly after the next local midnight, which spreads the
// requests of many devices. At 23:00:00, 3600 s of the day remain, so the result lies between 3601
// and 4200.
double secondsToNextDayWithJitter(double now) {
    const time_t t = static_cast<time_t>(now);
    struct tm tmv {};
    localtime_r(&t, &tmv);
    const double intoDay = tmv.tm_hour * 3600.0 + tmv.tm_min * 60.0 + tmv.tm_sec;
    return 86400.0 - intoDay + 1 + platform::Random::next32() % 600;
}

// Wall-clock time, which jumps when the user sets the clock; the network probe uses up-time for
// its interval instead.
int64_t nowMillis() { return static_cast<int64_t>(platform::Clock::now().secondsSince1970 * 1000.0); }
double nowSeconds() { return platform::Clock::now().secondsSince1970; }

float cpuUsage() { return static_cast<float>(platform::ProcessUsage::cpuUsage()); }

// The unit is 1000 bytes: 5000000 resident bytes give 5000. A negative byte count gives 0.
float memUsage() {
    const int64_t bytes = platform::ProcessUsage::residentBytes();
    return bytes < 0 ? 0.0f : static_cast<float>(bytes) / 1000.0f;
}

}  // namespace FenwixDeviceUtil

// ---- network ----

namespace FenwixNetworkUtil {

namespace {
std::mutex gProbeMutex;
// Far in the past, so that the first query probes however short the up-time is.
double gLastProbe = -1e18;
bool gReachable = false, gWWAN = false, gWiFi = false;
platform::NeverDestroyed<std::optional<std::string>> gRadioHeld;
std::optional<std::string>& gRadio = gRadioHeld.value;
platform::NeverDestroyed<std::optional<std::string>> gCarrierHeld;
std::optional<std::string>& gCarrier = gCarrierHeld.value;
}  // namespace

// Refreshes the shared flags, or keeps them when the last probe is at most ten seconds old. It
// takes gProbeMutex, which is not recursive, so callers must not hold it.
void pingReachabilityInternal() {
    std::lock_guard lock(gProbeMutex);
    const double now = platform::Clock::uptime();
    if (now - gLastProbe <= 10.0) return;
    gLastProbe = now;
    // Never destroyed: the SDK's queues may still probe while the process exits.
    static const platform::NeverDestroyed<std::shared_ptr<platform::Reachability>> reachability(
        platform::Reachability::reachabilityForInternetConnection());
    const auto status = reachability.value->currentReachabilityStatus();
    gReachable = status != platform::NetworkStatus::NotReachable;
    // At most one of the two kinds is true, and both are false when nothing is reachable.
    gWWAN = gReachable && status == platform::NetworkStatus::ReachableViaWWAN;
    gWiFi = gReachable && !gWWAN && status == platform::NetworkStatus::ReachableViaWiFi;
    fenwixInfo("INFO: status icond %d isWW %d isWL %d", int(gReachable), int(gWWAN), int(gWiFi));
}

// Forgets the cached radio and carrier and makes the next query probe again. The three flags keep
// their old values until that probe.
void resetProbe() {
    std::lock_guard lock(gProbeMutex);
    gLastProbe = -1e18;
    gRadio.reset();
    gCarrier.reset();
}

// The probe locks and unlocks by itself before the flag is read under a second lock; holding the
// mutex across both would deadlock. activeWLAN and activeWWAN follow the same pattern.
bool networkAvaliable() {
    pingReachabilityInternal();
    std::lock_guard lock(gProbeMutex);
    return gReachable;
}

bool activeWLAN() {
    if (!networkAvaliable()) return false;
    std::lock_guard lock(gProbeMutex);
    return gWiFi;
}

bool activeWWAN() {
    if (!networkAvaliable()) return false;
    std::lock_guard lock(gProbeMutex);
    return gWWAN;
}

std::optional<std::string> getMobileNetType() {
    std::lock_guard lock(gProbeMutex);
    // A technology once found is kept until resetProbe; while there is none, each call asks again.
    if (!gRadio) gRadio = platform::Telephony::currentRadioAccessTechnology();
    return gRadio;
}

std::optional<std::string> getMobileNetCarries() {
    std::lock_guard lock(gProbeMutex);
    if (gCarrier) return gCarrier;
    auto provider = platform::Telephony::subscriberCellularProvider();
    // An empty carrier name is not cached, so a later call can still find one.
    if (provider && !provider->carrierName.empty()) gCarrier = provider->carrierName;
    return gCarrier;
}

// Returns only the country and network codes, so "310" and "260" give "310260", with no subscriber
// number. There is no value unless the mobile network is the active one.
std::optional<std::string> getIMSI() {
    if (!activeWWAN()) return std::nullopt;
    auto provider = platform::Telephony::subscriberCellularProvider();
    if (!provider) return std::nullopt;
    return provider->mobileCountryCode + provider->mobileNetworkCode;
}

// The tests run from general to specific: no network, Wi-Fi, not mobile, then the radio
// technology. A mobile connection with no known technology is "XG", and a name that is neither LTE
// nor in the list below is "2G".
std::string getAPN() {
    if (!networkAvaliable()) return "notreach";
    if (activeWLAN()) return "wifi";
    if (!activeWWAN()) return "unknown";
    const auto radio = getMobileNetType();
    if (!radio) return "XG";
    if (*radio == "CTRadioAccessTechnologyLTE") return "4G";
    static const char* k3G[] = {"CTRadioAccessTechnologyCDMAEVDORev0", "CTRadioAccessTechnologyCDMAEVDORevA",
                                "CTRadioAccessTechnologyCDMAEVDORevB", "CTRadioAccessTechnologyHSDPA",
                                "CTRadioAccessTechnologyHSUPA",        "CTRadioAccessTechnologyWCDMA",
                                "CTRadioAccessTechnologyeHRPD"};
    for (const char* name : k3G)
        if (*radio == name) return "3G";
    return "2G";
}

// Returns the access point's address as a number, or 0 when there is none. "00:00:00:00:01:0a"
// becomes hexadecimal 10a, which is 266.
long long getWifiMacAddress() {
    auto provider = platform::WiFi::provider();
    for (const auto& name : provider->supportedInterfaces()) {
        const platform::Value info = provider->currentNetworkInfo(name);
        // Interfaces without information are passed over; the first one that has some decides the
        // result, even if that is 0.
        if (!info.isDictionary() || info.count() == 0) continue;
        const platform::Value& bssid = info["BSSID"];
        if (!bssid.isString()) return 0;
        std::string digits;
        for (char c : *bssid.stringIf())
            if (c != ':') digits += c;
        // Counts the leading hexadecimal digits, so parsing ends at the first other character and
        // text that starts with one gives 0.
        size_t n = 0;
        while (n < digits.size() && std::isxdigit(static_cast<unsigned char>(digits[n]))) ++n;
        if (n == 0) return 0;
        // Sixteen hexadecimal digits fill 64 bits; more would make strtoull overflow.
        return static_cast<long long>(std::strtoull(digits.substr(0, std::min<size_t>(n, 16)).c_str(), nullptr, 16));
    }
    return 0;
}

}  // namespace FenwixNetworkUtil

}  // namespace fenwix
