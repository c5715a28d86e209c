/*
 * Gathers device, bundle and network facts for the SDK and turns tokens into hexadecimal text and
 * back. Property-list readers go through infoValue, which gives an empty Value when there is no
 * main bundle, so they test the value's type and not the bundle. The reachability half wraps a
 * platform monitor: its notification leads to changed(), which refreshes the shared status if this
 * object is the shared monitor and then posts the SDK's own notification. networkStatus() creates
 * and starts the shared monitor on demand. One mutex guards that monitor and its status, and it is
 * released before anything is posted or started.
 */
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/core/Random.h"
#include "platform/device/Device.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/Cipher.h"
#include "platform/text/Unicode.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"

namespace lumo {

using platform::Value;

namespace {
// Last number handed out. seq() increments before it converts, so the first text is "1".
uint32_t gSeq = 0;

// Maps by name and not by cast, so the two enumerations may be numbered differently. A status not
// listed here counts as not reachable.
VQNetworkStatus fromPlatform(platform::NetworkStatus status) {
    switch (status) {
        case platform::NetworkStatus::ReachableViaWiFi:
            return VQNetworkStatus::ReachableViaWiFi;
        case platform::NetworkStatus::ReachableViaWWAN:
            return VQNetworkStatus::ReachableViaWWAN;
        default:
            return VQNetworkStatus::NotReachable;
    }
}

struct Shared {
    std::mutex mutex;
    std::shared_ptr<VQOSDKReachability> monitor;
    VQNetworkStatus status = VQNetworkStatus::NotReachable;
};
// Allocated once and never freed, so the mutex and the monitor stay usable while other static
// objects are destroyed at exit.
Shared& shared() {
    static auto* s = new Shared();
    return *s;
}

Value infoValue(std::string_view key) {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->objectForInfoDictionaryKey(key) : Value();
}
}  // namespace

std::optional<std::string> VqApiTool::GetURLWithParam(const std::optional<std::string>& base,
                                                      const Value::Dictionary& params) {
    return lumo::GetURLWithParam(base, params);
}

Value VqApiTool::getAppDefinePath() {
    Value v = infoValue("kavrinSDKResource");
    return v.isDictionary() ? v : Value();
}

// Searches every URL type, not just the first, and passes over malformed entries. The comparison
// is exact: "Ab" does not match "ab".
bool VqApiTool::isRegistSchemeInfoPlistFile(const std::string& scheme) {
    if (scheme.empty()) return false;
    const Value types = infoValue("CFBundleURLTypes");
    const auto* list = types.arrayIf();
    if (!list) return false;
    for (const auto& entry : *list) {
        const auto* schemes = entry["CFBundleURLSchemes"].arrayIf();
        if (!entry.isDictionary() || !schemes) continue;
        for (const auto& s : *schemes)
            if (s.isString() && *s.stringIf() == scheme) return true;
    }
    return false;
}

// "status_version" is the major number alone, because atoi stops at the first character that is
// not a digit: "12.4.1" gives "12".
Value::Dictionary VqApiTool::SDKInfo() {
    const std::string os = systemVersionString();
    return {{"sdkv", kSdkVersion},
            {"sdkp", "i"},
            {"status_os", os},
            {"status_machine", VQOSDKdeviceMachine()},
            {"status_version", std::to_string(std::atoi(os.c_str()))}};
}

std::string VqApiTool::VQOSDKdeviceMachine() {
    const std::string machine = platform::Device::identity().hardwareString;
    return machine.empty() ? "i386" : machine;
}

// Each UTF-16 unit is XORed with the key unit at the same position, the key repeating as needed.
// With token "AB" and key "k": 0x41 ^ 0x6b = 0x2a and 0x42 ^ 0x6b = 0x29, so the code is "2a29".
std::optional<std::string> VqApiTool::encryAccessToken(const std::optional<std::string>& token, const std::string& key) {
    if (!token || key.empty()) return std::nullopt;
    const std::u16string units = platform::utf8ToUTF16(*token);
    const std::u16string keyUnits = platform::utf8ToUTF16(key);
    // The loop takes a remainder by this size, so the converted key is tested as well as the
    // original text.
    if (keyUnits.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < units.size(); ++i) {
        const unsigned c = units[i];
        const unsigned x = c ^ keyUnits[i % keyUnits.size()];
        // Decoding reads two digits per unit and writes one 8-bit unit: refuse what it would lose.
        if (c > 0xFF || x > 0xFF) return std::nullopt;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%02x", x);
        out += digits;
    }
    return out;
}

// Reverses encryAccessToken with the same key: "2a29" and "k" give 0x2a ^ 0x6b = 0x41, then 0x42,
// which is "AB". An odd length cannot be whole pairs and is refused.
std::optional<std::string> VqApiTool::decodeAccessToken(const std::optional<std::string>& code, const std::string& key) {
    if (!code || key.empty() || code->size() % 2 != 0) return std::nullopt;
    const std::u16string keyUnits = platform::utf8ToUTF16(key);
    if (keyUnits.empty()) return std::nullopt;
    std::u16string out;
    for (size_t k = 0; 2 * k < code->size(); ++k) {
        const int v = NSString16toNSNumber(code->substr(2 * k, 2));
        out.push_back(static_cast<char16_t>((keyUnits[k % keyUnits.size()] ^ v) & 0xFF));
    }
    return platform::utf16ToUTF8(out);
}

int VqApiTool::NSString16toNSNumber(const std::string& pair) {
    if (pair.size() != 2) return 0;
    // The low four bits of '0' to '9' are the digit itself. Letters of either case need 9 added
    // first: 'a' is 0x61, plus 9 is 0x6a, which leaves 10. So "2a" gives 2 * 16 + 10 = 42.
    auto digit = [](unsigned char c) { return (c < 58 ? c : c + 9) & 0x0F; };
    return digit(pair[0]) * 16 + digit(pair[1]);
}

std::string VqApiTool::random16Str() {
    const uint32_t r = platform::Random::next32();
    // An even length from 2 to 16: the mask keeps an even number from 0 to 14. For r = 5, 10 & 14
    // is 10, and the length is 12.
    const size_t length = ((r * 2) & 14) + 2;
    std::string out;
    for (size_t i = 0; i < length; ++i) out += "0123456789abcdef"[platform::Random::next32() & 15];
    return out;
}

std::string VqApiTool::seq() { return std::to_string(++gSeq); }
void VqApiTool::resetSeqForTesting() { gSeq = 0; }

double VqApiTool::systemVersion() { return std::atof(systemVersionString().c_str()); }
std::string VqApiTool::systemVersionString() { return platform::Device::identity().systemVersion; }

std::string VqApiTool::getAppDisplayName() {
    if (auto bundle = platform::Bundle::mainBundle()) {
        const std::string localized = bundle->localizedStringForKey("CFBundleDisplayName", "", "InfoPlist");
        // A result equal to the key counts as no translation, and the search goes on to the
        // property list's display name and then its bundle name.
        if (!localized.empty() && localized != "CFBundleDisplayName") return localized;
    }
    const platform::Value display = infoValue("CFBundleDisplayName");
    if (auto* s = display.stringIf(); s && !s->empty()) return *s;
    return infoValue("CFBundleName").stringOr("");
}

std::optional<std::string> VqApiTool::md5(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // The digest stops at the first zero character, so "ab\0cd" and "ab" give the same result.
    // Without one, find returns npos and the whole text is taken.
    const std::string upToZero = text->substr(0, text->find('\0'));
    return platform::md5Hex(upToZero, false);
}

// ---------------------------------------------------------------- reachability

std::shared_ptr<VQOSDKReachability> VQOSDKReachability::reachabilityForInternetConnection() {
    // The constructor is private, so std::make_shared cannot reach it.
    return std::shared_ptr<VQOSDKReachability>(
        new VQOSDKReachability(platform::Reachability::reachabilityForInternetConnection()));
}

std::shared_ptr<VQOSDKReachability> VQOSDKReachability::reachabilityWithHostName(const std::string& host) {
    return std::shared_ptr<VQOSDKReachability>(
        new VQOSDKReachability(platform::Reachability::reachabilityWithHostName(host)));
}

VQOSDKReachability::~VQOSDKReachability() {
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    inner_->stopNotifier();
}

bool VQOSDKReachability::startNotifier() {
    // A repeated start adds no second observer, so one change still leads to one call of
    // changed().
    if (!observer_) {
        // The callback holds a weak pointer so that being registered does not keep the monitor
        // alive; otherwise its destructor, which removes the observer, might never run.
        std::weak_ptr<VQOSDKReachability> weak =
            std::static_pointer_cast<VQOSDKReachability>(shared_from_this());
        observer_ = platform::NotificationCenter::defaultCenter().addObserver(
            platform::Reachability::kReachabilityChangedNotification, inner_, nullptr,
            [weak](const platform::Notification&) {
                if (auto self = weak.lock()) self->changed();
            });
    }
    return inner_->startNotifier();
}

void VQOSDKReachability::stopNotifier() {
    inner_->stopNotifier();
    if (observer_) platform::NotificationCenter::defaultCenter().removeObserver(observer_);
    // Clearing the pointer lets a later startNotifier() register again.
    observer_.reset();
}

VQNetworkStatus VQOSDKReachability::currentReachabilityStatus() const {
    return fromPlatform(inner_->currentReachabilityStatus());
}

void VQOSDKReachability::changed() {
    auto self = std::static_pointer_cast<VQOSDKReachability>(shared_from_this());
    auto& s = shared();
    bool isShared = false;
    {
        std::lock_guard lock(s.mutex);
        // Identity decides which notification goes out: the shared monitor posts the public one,
        // and monitors made by callers post the other.
        if (s.monitor == self) {
            isShared = true;
            s.status = currentReachabilityStatus();
        }
    }
    // Posted after the lock is released, because an observer may call networkStatus(), which takes
    // the same non-recursive mutex. The status is already stored, so that observer reads the new
    // value.
    platform::NotificationCenter::defaultCenter().post(isShared ? kPublicChangedNotification : kChangedNotification,
                                                       self);
}

VQNetworkStatus VQOSDKReachability::networkStatus() {
    auto& s = shared();
    std::shared_ptr<VQOSDKReachability> made;
    {
        std::lock_guard lock(s.mutex);
        // Later calls return the remembered status without asking the platform again; changed()
        // keeps it current.
        if (s.monitor) return s.status;
        made = reachabilityForInternetConnection();
        s.monitor = made;
        s.status = made->currentReachabilityStatus();
    }
    // Started outside the lock because changed() needs the mutex. The status is then read again,
    // in case a change arrived in between.
    made->startNotifier();
    std::lock_guard lock(s.mutex);
    return s.status;
}

void VQOSDKReachability::resetSharedForTesting() {
    // Declared outside the locked block so that the old monitor's destructor, which calls into the
    // notification center, runs after the mutex is released.
    std::shared_ptr<VQOSDKReachability> old;
    {
        std::lock_guard lock(shared().mutex);
        old = std::move(shared().monitor);
        shared().status = VQNetworkStatus::NotReachable;
    }
}

}  // namespace lumo
