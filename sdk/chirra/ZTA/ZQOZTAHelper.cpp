/*
 * Gathers the device's facts when the singleton is first made, keeps the user record's type up to
 * date, numbers events, and holds the byte, keychain and pasteboard routines these need. The
 * constructor looks for the device identifier in the keychain before it asks elsewhere. The user
 * record comes from ZQOZTAStore, which in turn reads the environment here to make a first record,
 * so neither may wait for the other while holding a lock. The identifier's keychain item and the
 * pasteboard share one name, the bundle identifier without its last part. The event index is
 * process-wide state under its own mutex.
 */
#include "sdk/chirra/ZTA/ZQOZTAHelper.h"

#include <nettle/arcfour.h>
#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <sstream>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/device/Device.h"
#include "platform/device/DeviceEnvironment.h"
#include "platform/device/DeviceFacts.h"
#include "platform/device/Telephony.h"
#include "platform/device/WiFi.h"
#include "platform/locale/TimeZone.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeyedArchive.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/Pasteboard.h"
#include "platform/ui/Screen.h"
#include "sdk/chirra/ZTA/ZQOZTAStore.h"

namespace chirra::zta {

using platform::Data;
using platform::Value;

namespace {
// Guards gHelper and stays held while the constructor runs, so nothing the constructor calls may
// come back to getInstance().
std::mutex gHelperMutex;
// Never destroyed: the module's queues use it while the process may be exiting.
platform::NeverDestroyed<std::shared_ptr<ZQOZTAHelper>> gHelperHeld;
std::shared_ptr<ZQOZTAHelper>& gHelper = gHelperHeld.value;

// Guards gCurrentIndex and gIndexLoaded together. It is separate from gHelperMutex because the
// index functions are static and work without an instance.
std::mutex gIndexMutex;
uint64_t gCurrentIndex = 0;
bool gIndexLoaded = false;

// Reads the leading digits of each dotted part, so "6.0b2" gives 6 and 0, a part without digits
// gives 0, and an empty string gives no parts.
std::vector<long> versionParts(const std::string& v) {
    std::vector<long> parts;
    std::stringstream in(v);
    std::string item;
    while (std::getline(in, item, '.')) parts.push_back(std::strtol(item.c_str(), nullptr, 10));
    return parts;
}

// A missing bundle, a missing key, a value that is not text and an empty text all come back as
// nullopt, so callers need one check only.
Text bundleText(const char* key) {
    auto bundle = platform::Bundle::mainBundle();
    if (!bundle) return std::nullopt;
    const Value v = bundle->objectForInfoDictionaryKey(key);
    if (const auto* s = v.stringIf(); s && !s->empty()) return *s;
    return std::nullopt;
}

// The short version is preferred to the build version. The last resort is a fixed word, so
// getUser() has a text to compare with the stored version even when the bundle names none.
std::string appVersion() {
    if (auto v = bundleText("CFBundleShortVersionString")) return *v;
    if (auto v = bundleText("CFBundleVersion")) return *v;
    return "unknown";
}

// Day of the year of a time in the default zone.
int localDayOfYear(uint32_t seconds) {
    const auto zone = platform::TimeZone::defaultZone();
    // The zone's offset is added first and the sum is then split as if it were GMT, which yields
    // the local calendar day. At 84600 (23:30 GMT on 1 January 1970) a zone one hour ahead gives
    // 88200, which is day 1, while GMT itself is still in day 0.
    const time_t local = static_cast<time_t>(seconds) + zone.secondsFromGMT(platform::Date{double(seconds)});
    std::tm parts{};
    gmtime_r(&local, &parts);
    return parts.tm_yday;
}

uint32_t nowSeconds() { return static_cast<uint32_t>(platform::Clock::wallMillis() / 1000); }
}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
    const auto pa = versionParts(a), pb = versionParts(b);
    for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        // Parts missing from the shorter version count as 0, so "6" equals "6.0". The first part
        // that differs decides: for "1.10" and "1.9" the second parts are 10 and 9, and the result
        // is 1.
        const long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

// ------------------------------------------------------------------------- byte routines

void ZQOZTAHelper::ChiperRC4(Data& data) { ChiperRC4(data, ZTASettings::current().rc4Key); }

// The key stream is XORed over the data in place, so the length does not change and a second call
// with the same key restores the input. Empty data or an empty key leaves the data as it was.
void ZQOZTAHelper::ChiperRC4(Data& data, const std::string& key) {
    if (data.empty() || key.empty()) return;
    arcfour_ctx ctx;
    // nettle accepts keys of up to ARCFOUR_MAX_KEY_SIZE bytes. Bytes of a longer key past that
    // limit have no effect.
    const size_t length = std::min<size_t>(key.size(), ARCFOUR_MAX_KEY_SIZE);
    arcfour_set_key(&ctx, length, reinterpret_cast<const uint8_t*>(key.data()));
    arcfour_crypt(&ctx, data.size(), data.data(), data.data());
}

int32_t ZQOZTAHelper::GZip(const Data& in, Data* out) { return GZip(std::span<const uint8_t>(in), out, 0); }

// Compresses the whole input in one deflate stream and lets the output grow in steps. `out` is
// assigned at the very end, so a failed call leaves it untouched.
int32_t ZQOZTAHelper::GZip(std::span<const uint8_t> in, Data* out, size_t reserved) {
    if (in.empty() || !out) return -1;
    z_stream zs{};
    if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return -1;
    constexpr size_t kStep = 8192;
    Data buffer(reserved + kStep);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    int status = Z_OK;
    do {
        // With `reserved` 4 the buffer starts at 8196 bytes. Once 8192 bytes are produced, 4 +
        // 8192 reaches that size and the buffer grows to 16388, which gives deflate another 8192.
        if (reserved + zs.total_out >= buffer.size()) buffer.resize(buffer.size() + kStep);
        // Worked out anew on each pass, since the resize may have moved the buffer. The offset
        // keeps the stream behind the reserved bytes.
        zs.next_out = buffer.data() + reserved + zs.total_out;
        zs.avail_out = static_cast<uInt>(buffer.size() - reserved - zs.total_out);
        // All input is present from the start, so Z_FINISH is right on every pass. Z_OK or
        // Z_BUF_ERROR means that more output room is needed, and Z_STREAM_END ends the loop.
        status = deflate(&zs, Z_FINISH);
    } while (status == Z_OK || status == Z_BUF_ERROR);
    const size_t produced = zs.total_out;
    deflateEnd(&zs);
    if (status != Z_STREAM_END) return -1;
    // Cuts off the unused rest of the last step, so the size of `out` is exactly the reserved
    // bytes plus the stream.
    buffer.resize(reserved + produced);
    *out = std::move(buffer);
    return 0;
}

int32_t ZQOZTAHelper::GUnzip(const Data& in, Data* out, size_t maxOutput) {
    if (in.empty() || !out) return -1;
    z_stream zs{};
    // Adding 32 to the window bits makes zlib detect a gzip or zlib header by itself.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) return -1;
    // The first guess is one and a half times the input, and the buffer then grows by half the
    // input. For 100 bytes of input and a bound of 1000 it goes 150, 200, 250 and so on, but never
    // past 1001.
    Data buffer(std::min(in.size() + in.size() / 2, maxOutput + 1));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    int status = Z_OK;
    // One byte of room past the bound tells a stream that fits from one that goes on.
    while (status == Z_OK && zs.total_out <= maxOutput) {
        if (zs.total_out >= buffer.size())
            buffer.resize(std::min(buffer.size() + std::max<size_t>(in.size() / 2, 1), maxOutput + 1));
        zs.next_out = buffer.data() + zs.total_out;
        zs.avail_out = static_cast<uInt>(buffer.size() - zs.total_out);
        // A stream that is cut short runs out of input and returns something other than Z_OK,
        // which ends the loop and fails the check below.
        status = inflate(&zs, Z_SYNC_FLUSH);
    }
    const size_t produced = zs.total_out;
    inflateEnd(&zs);
    // Both conditions are needed: the stream must have reached its own end, and it may do so with
    // the one extra byte in use, which is already too long.
    if (status != Z_STREAM_END || produced > maxOutput) return -1;
    buffer.resize(produced);
    *out = std::move(buffer);
    return 0;
}

std::string ZQOZTAHelper::getMacAddress() { return platform::DeviceEnvironment::wifiHardwareAddress(); }

// A value that has no JSON form gives an empty string.
std::string ZQOZTAHelper::getJson(const Value& value) { return value.toJSON().value_or(""); }

// ------------------------------------------------------------------------- event index

uint64_t ZQOZTAHelper::currentIndex() {
    std::lock_guard lock(gIndexMutex);
    return gCurrentIndex;
}

void ZQOZTAHelper::setCurrentIndex(uint64_t index) {
    if (index == 0) return;
    std::lock_guard lock(gIndexMutex);
    gCurrentIndex = index;
}

// Hands out indexes that rise by one. The saved index is looked up on the first call, and later
// calls work from memory.
uint64_t ZQOZTAHelper::nextEventIndex() {
    std::unique_lock lock(gIndexMutex);
    if (!gIndexLoaded) {
        // Set before the lock is released, so that a call arriving during the keychain read does
        // not start a second one.
        gIndexLoaded = true;
        lock.unlock();
        const auto saved = ZQOZTAKeyChain::load(kEventIndexKey);
        lock.lock();
        if (saved) {
            // Leaves a gap of 100 above the saved index, so indexes used after the last save are
            // not soon given out again. A saved 250 becomes 350 and this call returns 351. Saved
            // values below 2 are ignored.
            if (auto n = saved->asUInt64(); n && *n >= 2) gCurrentIndex = *n + 100;
        }
    }
    constexpr uint64_t kLimit = (uint64_t{1} << 63) - 10001;
    // Numbering starts again at 1 once the index has passed kLimit, which lies well below the
    // largest signed 64-bit value.
    gCurrentIndex = gCurrentIndex <= kLimit ? gCurrentIndex + 1 : 1;
    return gCurrentIndex;
}

// ------------------------------------------------------------------------- instance

std::shared_ptr<ZQOZTAHelper> ZQOZTAHelper::getInstance() {
    std::lock_guard lock(gHelperMutex);
    if (!gHelper) gHelper = std::make_shared<ZQOZTAHelper>();
    return gHelper;
}

// The two mutexes are taken one after the other and never nested. Clearing gIndexLoaded makes the
// next nextEventIndex() read the keychain again.
void ZQOZTAHelper::resetForTesting() {
    {
        std::lock_guard lock(gHelperMutex);
        gHelper.reset();
    }
    std::lock_guard lock(gIndexMutex);
    gCurrentIndex = 0;
    gIndexLoaded = false;
}

// Fills env_ once. getEnv() hands out copies without a lock, which holds only as long as nothing
// changes env_ after construction.
ZQOZTAHelper::ZQOZTAHelper() {
    const auto identity = platform::Device::identity();
    env_.platform = identity.systemName;
    // The vendor identifier is asked for only from system version 6.0 on. The comparison is
    // numeric, so "10.0" passes, which a comparison as text would refuse.
    if (compareVersions(identity.systemVersion, "6.0") >= 0) env_.ifv = platform::DeviceFacts::vendorIdentifier();
    env_.devicename = identity.hardwareString;
    env_.modulename = identity.model;
    env_.os_version = identity.systemVersion;
    const std::string root =
        platform::stringByAppendingPathComponent(platform::AppContainer::current().systemPath(), "DeviceRoot");
    // One path that exists is enough to set the flag. The paths are looked up below the
    // container's DeviceRoot directory and not at the real root.
    for (const char* path : {"/bin/bash", "/Applications/Cydia.app", "/private/var/lib/apt"})
        if (platform::fileExistsAtPath(root + path)) env_.jailbroken = true;
    env_.timezone = platform::DeviceEnvironment::timeZoneName();
    if (auto screen = platform::ui::Screen::mainScreen()) {
        // Bounds times scale gives pixels: 390 by 844 at scale 3 is written as "1170x2532".
        // Without a main screen the field stays unset.
        const auto bounds = screen->bounds();
        char text[64];
        std::snprintf(text, sizeof text, "%.fx%.f", bounds.size.width * screen->scale(),
                      bounds.size.height * screen->scale());
        env_.resolution = text;
    }
    // An identifier already saved wins, so the device keeps the same one between runs. The shared
    // one is a fallback and is saved at once for the next start. If neither exists, deviceid is an
    // empty string and not nullopt.
    Text id = loadDeviceIdentifier();
    if (!id) {
        id = platform::DeviceEnvironment::sharedOpenDeviceIdentifier();
        if (id) saveDeviceIdentifier(*id);
    }
    env_.deviceid = id.value_or("");
    env_.language = platform::DeviceEnvironment::preferredLanguage();
    if (auto carrier = platform::Telephony::subscriberCellularProvider())
        env_.mccmnc = carrier->mobileCountryCode + carrier->mobileNetworkCode;
    env_.app_version = appVersion();
    env_.sdk_version = kSdkVersion;
}

// Loads the record on first use, then brings its type up to date on each call and returns a copy.
std::optional<ZQOZTAUser> ZQOZTAHelper::getUser() {
    bool held;
    {
        std::lock_guard lock(userMutex_);
        held = user_.has_value();
    }
    // Loaded without the lock: the store's queue may itself be waiting for it (an event being
    // written reads the user type).
    std::optional<ZQOZTAUser> loaded;
    if (!held) {
        ZQOZTAUser record = ZQOZTAStore::getInstance()->loadUser();
        // loadUser() gives no uid when the table cannot be read or its rows are not as expected.
        // Nothing is kept in that case, so the next call tries again.
        if (!record.uid) return std::nullopt;
        loaded = record;
    }
    std::lock_guard lock(userMutex_);
    // Another thread may have loaded and updated the record while the lock was free. Its copy
    // stays, or its changes would be lost.
    if (!user_) user_ = loaded;
    if (!user_) return std::nullopt;
    const int32_t before = user_->userType;
    const uint32_t now = nowSeconds();
    // A new local day sets the type to 1 and drops the other bits. The version check then adds bit
    // 2, so a record of type 0 from yesterday under an older version ends as 1 | 2 = 3. The day
    // check must come first, or it would wipe that bit.
    if (now > user_->tagTime && localDayOfYear(now) != localDayOfYear(user_->tagTime)) user_->userType = 1;
    const std::string version = appVersion();
    if (user_->appVer != version) {
        user_->userType |= 2;
        user_->appVer = version;
    }
    if (user_->userType != before) {
        user_->tagTime = now;
        // storeUser() only queues the write, so userMutex_ is not held while the store's queue
        // works.
        ZQOZTAStore::getInstance()->storeUser(*user_);
    }
    return user_;
}

std::string ZQOZTAHelper::fetchSSIDInfo() const {
    auto provider = platform::WiFi::provider();
    const auto interfaces = provider->supportedInterfaces();
    std::string ss = "Not Found", bs = "Not Found";
    if (!interfaces.empty()) {
        const Value info = provider->currentNetworkInfo(interfaces.front());
        const auto* s = info["SSID"].stringIf();
        const auto* b = info["BSSID"].stringIf();
        // Both names are taken or neither, so the result never pairs a real name with "Not Found".
        // Only the first interface is asked.
        if (s && b) {
            ss = *s;
            bs = *b;
        }
    }
    Value::Dictionary d{{"ss", ss}, {"bs", bs}};
    return getJson(Value(std::move(d)));
}

Text ZQOZTAHelper::getPQDeviceToken() const {
    auto item = ZQOZTAKeyChain::load(getCompanyDomain());
    if (!item) return std::nullopt;
    if (const auto* s = (*item)["pqtoken"].stringIf()) return *s;
    return std::nullopt;
}

std::string ZQOZTAHelper::getMid() const {
    auto v = ZQOZTAPasteboard::get("pqDeviceToken");
    // Reads the pasteboard, whereas getPQDeviceToken() reads the keychain. A missing and an empty
    // token both become "0".
    return v && !v->empty() ? *v : "0";
}

void ZQOZTAHelper::saveMid(const std::string& token) const { ZQOZTAPasteboard::set("pqDeviceToken", token); }

std::string ZQOZTAHelper::getCompanyDomain() { return ZQOZTAPasteboard::getCompanyDomain(); }

Text ZQOZTAHelper::loadDeviceIdentifier() {
    auto item = ZQOZTAKeyChain::load(getCompanyDomain());
    if (!item) return std::nullopt;
    // An empty identifier counts as missing, so the constructor goes on to its fallback.
    if (const auto* s = (*item)[kOpenUdidKey].stringIf(); s && !s->empty()) return *s;
    return std::nullopt;
}

void ZQOZTAHelper::saveDeviceIdentifier(const std::string& identifier) {
    const std::string name = getCompanyDomain();
    // ZQOZTAKeyChain::save() replaces the whole item, so the present one is loaded and changed
    // first. An item that is not a dictionary cannot take the key and is replaced by an empty
    // dictionary.
    Value item = ZQOZTAKeyChain::load(name).value_or(Value());
    if (!item.isDictionary()) item = Value(Value::Dictionary{});
    item.set(kOpenUdidKey, identifier);
    ZQOZTAKeyChain::save(name, item);
}

// ------------------------------------------------------------------------- test record

std::string ZQOZTATestSpeed::toJsonString() const {
    // Fields that are not set are left out of the JSON, while description() prints them as
    // "(null)".
    Value::Dictionary d;
    if (dm) d["dm"] = *dm;
    if (pt) d["pt"] = *pt;
    if (rip) d["rip"] = *rip;
    if (st) d["st"] = *st;
    if (ts) d["ts"] = *ts;
    if (tm) d["tm"] = *tm;
    return ZQOZTAHelper::getJson(Value(std::move(d)));
}

std::string ZQOZTATestSpeed::description() const {
    auto num = [](const std::optional<int64_t>& v) { return v ? std::to_string(*v) : std::string("(null)"); };
    return "ZTATestSpeed info is dm:" + dm.value_or("(null)") + " , pt:" + num(pt) + " , rip:" + rip.value_or("(null)") +
           " , st:" + num(st) + " , ts:" + num(ts) + " , tm:" + num(tm) + " ";
}

// ------------------------------------------------------------------------- keychain, pasteboard

Value::Dictionary ZQOZTAKeyChain::getKeychainQuery(const std::string& name) {
    return {{"class", "genp"}, {"svce", name}, {"acct", name}, {"pdmn", "ck"}};
}

void ZQOZTAKeyChain::save(const std::string& name, const Value& object) {
    auto keychain = platform::Keychain::shared();
    // The name serves as both service and account. The previous item is deleted before the new one
    // is added, so a save replaces and never merges.
    keychain->deleteGenericPassword(name, name);
    auto archive = platform::KeyedArchiver::archivedDataWithRootObject(object);
    if (!archive) return;
    keychain->addGenericPassword(name, name, *archive);
}

std::optional<Value> ZQOZTAKeyChain::load(const std::string& name) {
    Data data;
    // No item and a failed lookup look the same to the caller. What is found is decoded with
    // property-list classes only.
    if (platform::Keychain::shared()->copyGenericPassword(name, name, &data) != platform::Keychain::kSuccess)
        return std::nullopt;
    return platform::KeyedUnarchiver::unarchivedObjectOfClasses(data, platform::ArchiveClasses::PropertyList);
}

void ZQOZTAKeyChain::remove(const std::string& name) { platform::Keychain::shared()->deleteGenericPassword(name, name); }

std::string ZQOZTAPasteboard::getCompanyDomain() {
    std::string id = bundleText("CFBundleIdentifier").value_or("");
    // "com.example.app" gives "com.example", so applications whose identifiers differ only in the
    // last part arrive at the same name. An identifier without a dot is used whole.
    const size_t dot = id.rfind('.');
    return dot == std::string::npos ? id : id.substr(0, dot);
}

void ZQOZTAPasteboard::set(const std::string& type, const std::string& value) {
    auto board = platform::Pasteboard::pasteboardWithName(getCompanyDomain(), true);
    if (!board) return;
    board->setPersistent(true);
    board->setData(Data(value.begin(), value.end()), type);
}

Text ZQOZTAPasteboard::get(const std::string& type) {
    auto board = platform::Pasteboard::pasteboardWithName(getCompanyDomain(), true);
    if (!board) return std::nullopt;
    auto data = board->dataForPasteboardType(type);
    if (!data) return std::nullopt;
    // The bytes come back as they are, and empty data gives an empty string and not nullopt, so
    // callers such as getMid() check for both.
    return std::string(data->begin(), data->end());
}

}  // namespace chirra::zta
