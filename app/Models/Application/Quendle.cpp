/*
 * Keeps what the phone knows about one box as a set of fields behind a single lock, and answers
 * questions derived from them. A discovery reply fills the first values in the constructor; the
 * answer to the connection request, the settings replies and the setters overwrite them later.
 * Reads and single writes go through the get and put helpers, while methods that change several
 * fields take the lock once themselves. A setter that announces a change stores first, lets the
 * lock go and then posts, so observers can read the box from inside their handler. The page makers
 * and the current box are shared by the process and have their own locks.
 */
#include "app/Models/Application/Quendle.h"

#include <map>
#include <mutex>
#include <utility>

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "app/Libraries/Settings/AppSettings.h"
#include "app/Models/Application/Quendle+Requests.h"
#include "app/Models/Connection/LinkBaseMessage.h"
#include "app/Models/DefaultTCP/ByteMessage.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage+WifiConfigure.h"
#include "app/Models/Connection/LinkManager.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {

using platform::Value;

// ---------------------------------------------------------------- mirrored-screen pages

namespace {

// Guards the map that pageMakers() returns. The function takes no lock itself, so its callers must
// hold this one for as long as they use the map or an iterator into it.
std::mutex gPagesMutex;
// A function-local static is built on the first call, so a page may register while other globals
// are still being initialised. std::less<> lets find() take a string_view without building a
// string.
std::map<std::string, RemoteDisplayPages::Maker, std::less<>>& pageMakers() {
    static std::map<std::string, RemoteDisplayPages::Maker, std::less<>> makers;
    return makers;
}

// The text for a key in the application's string table; the key itself when there is no entry
// (also when the application has no string table at all).
std::string localized(std::string_view key) {
    std::string text = localizedString(key);
    return text.empty() ? std::string(key) : text;
}

// Guards only the shared pointer to the current box; the fields of that box have their own lock.
std::mutex gCurrentMutex;
// Never destroyed: the link's and the video receiver's timers read it on their queues, which may
// still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<Quendle>> gCurrentQuendleHeld;
std::shared_ptr<Quendle>& gCurrentQuendle = gCurrentQuendleHeld.value;

// A member of a reply "as received": texts as they are, numbers as their decimal text.
std::optional<std::string> textOf(const Value& value) {
    // A value of another kind gives none, which clears the field it is assigned to in
    // updateWithDeviceInfo.
    if (value.isString() || value.isNumber()) return theStringValue(value);
    return std::nullopt;
}

std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return stringByTrimmingLeadingAndTrailingWhiteSpaces(*text);
}

}  // namespace

void RemoteDisplayPages::registerPage(std::string className, Maker maker) {
    std::lock_guard lock(gPagesMutex);
    // An empty std::function tests false and would throw when called, so it is never stored.
    // Registering a name a second time replaces the earlier maker.
    if (maker) {
        pageMakers()[std::move(className)] = std::move(maker);
    } else {
        pageMakers().erase(className);
    }
}

// The maker is copied under the lock and run after it is released. A maker may therefore register
// or look up pages itself, which would lock the non-recursive mutex twice otherwise, and removing
// it on another thread cannot destroy the copy in use.
std::shared_ptr<platform::Object> RemoteDisplayPages::newInstance(std::string_view className) {
    Maker maker;
    {
        std::lock_guard lock(gPagesMutex);
        auto it = pageMakers().find(className);
        if (it == pageMakers().end()) return nullptr;
        maker = it->second;
    }
    return maker();
}

// ---------------------------------------------------------------- Quendle

Quendle::Quendle(const BroadcastResponse& response) {
    // Fields are written directly here: no other thread can see the box yet, and the announcing
    // setters need a shared_ptr owner, which does not exist during construction.
    fields_.brand = response.brand();
    fields_.buildNumber = response.buildNumber();
    fields_.manufacturer = response.producer();
    fields_.clientIPs = response.clientIPs();
    // Keeps the low 16 bits of the reported number: 8000 stays 8000, while 70000 becomes 4464.
    fields_.portForHeartbeat = static_cast<uint16_t>(response.heartbeatPort() & 0xFFFF);
    fields_.mode = response.mode();
    fields_.type = response.type().value_or(kNoType);
    fields_.quendleComunicationProtocol = response.protocolNumber();
    fields_.serialNumber = response.serialNumber();
    fields_.version = response.qendleVersion();
    fields_.majorVerion = response.majorVersion();
    fields_.minorVerion = response.minorVersion();
    fields_.quendleAPName = response.apName();
    fields_.quendleAPPassword = response.apPassword();
    fields_.host = response.host();
    fields_.SSID = response.ssid();
}

Quendle::~Quendle() = default;

// The member pointer picks the field. The returned copy is made before the lock guard is
// destroyed, so a caller never holds a reference into fields_.
template <class T>
T Quendle::get(T Fields::*field) const {
    std::lock_guard lock(mutex_);
    return fields_.*field;
}

// Covers one field per call. Fields that must change together need one lock around all of them, as
// in updateWithDeviceInfo.
template <class T>
void Quendle::put(T Fields::*field, T value) {
    std::lock_guard lock(mutex_);
    fields_.*field = std::move(value);
}

// Call it with mutex_ released, because observers run inside post and may read the box. The box
// must already be owned by a shared_ptr for shared_from_this to work.
void Quendle::postUpdate(const char* name, Value::Dictionary userInfo) {
    platform::NotificationCenter::defaultCenter().post(name, shared_from_this(), std::move(userInfo));
}

// ---------------------------------------------------------------- class side

std::shared_ptr<Quendle> Quendle::currentQuendle() {
    std::lock_guard lock(gCurrentMutex);
    return gCurrentQuendle;
}

void Quendle::setCurrentQuendle(std::shared_ptr<Quendle> quendle) {
    // Locals are destroyed in reverse order, so this must stay declared before the lock: the mutex
    // is released first, and only then may the old box's last reference go.
    std::shared_ptr<Quendle> previous;  // released outside the lock
    std::lock_guard lock(gCurrentMutex);
    previous = std::exchange(gCurrentQuendle, std::move(quendle));
}

std::string Quendle::brandName() { return "quendle"; }

std::string Quendle::productName() { return localized("Quendle"); }

bool Quendle::isValideQuendleAP(const std::optional<std::string>& SSID) {
    return SSID && SSID->starts_with(brandName());
}

// These three ports come from the application's settings, unlike portForHeartbeat, which the box
// reports in its discovery reply.
uint16_t Quendle::portForRemoteControl() { return AppSettings::port(AppSettings::Key::RemoteControlPort); }
uint16_t Quendle::portForRemoteDisplayHeatbeat() {
    return AppSettings::port(AppSettings::Key::RemoteDisplayHeartbeatPort);
}
uint16_t Quendle::portForVideoProducer() { return AppSettings::port(AppSettings::Key::VideoProducerPort); }

// ---------------------------------------------------------------- derived answers

bool Quendle::supportMultiplayer() const {
    // Read once so that both tests see the same value. Comparing with 0 rather than 1 also counts
    // negative odd types, since -3 % 2 is -1.
    const int64_t t = type();
    return t != kNoType && t % 2 != 0;
}

bool Quendle::simplifySettings() const {
    // Version 2 simplifies; version 1 and an unknown version do not.
    const auto major = majorVerion();
    return major && *major > 1;
}

std::string Quendle::touchGameViewControllerClassName() const {
    // The secondary player's page takes precedence over the manufacturer's page, and the link
    // manager is asked only when the type allows several players.
    if (supportMultiplayer() && LinkManager::shared()->controllerMode() == 1)
        return RemoteDisplayPages::SlaveRemoteDispalyViewController;
    // An absent manufacturer never equals the text and falls through to the default page.
    // updateWithDeviceInfo replaces the manufacturer, so the answer can differ before and after
    // that reply.
    if (manufacturer() == "tavelli") return RemoteDisplayPages::QualcommRemoteDisplayViewController;
    return RemoteDisplayPages::RemoteDisplayViewController;
}

std::shared_ptr<platform::Object> Quendle::touchGameViewController() const {
    return RemoteDisplayPages::newInstance(touchGameViewControllerClassName());
}

// ---------------------------------------------------------------- applying replies

void Quendle::updateWithResponse(const ConnectionResponse& response) {
    {
        std::lock_guard lock(mutex_);
        fields_.shouldOpenTheSensor = response.shouldOpenTheSensor() != 0;
        fields_.remoteDisplayStarted = response.remoteDisplayStarted() != 0;
        fields_.isSuperAdministrator = response.isSuperAdministrator() != 0;
    }
    // setUsername takes the lock and posts, so it has to come after the block above has released
    // it. It announces the name even when it has not changed.
    setUsername(response.username());
    setOuterHost(response.host());
    fetchDeviceInfoWithCompletion(std::static_pointer_cast<Quendle>(shared_from_this()));
}

void Quendle::defaultTCPManager(DefaultTCPManager&, const DefaultTCPMessage& message) {
    didReadMessage(*this, message);
}

void Quendle::defaultTCPManagerDidReadFrame(DefaultTCPManager&, const DefaultTCPReceivedFrame& frame) {
    // The module name is tested on the frame's view first. Frames that pass end in the same
    // didReadMessage as those delivered as whole messages.
    if (frame.view().moduleName() == WifiConfigure::wifiConfigureModuleName())
        didReadMessage(*this, frame.message());
}

// Replaces all eight fields under one lock. A member that is neither text nor number clears its
// field, including the brand, manufacturer and serial number taken from the discovery reply. The
// manufacturer comes from "product", and the two memory texts lose their surrounding blanks.
void Quendle::updateWithDeviceInfo(const Value& info) {
    auto model = textOf(info["model"]);
    if (model == "KR4T0") model = "KRt40";  // the box reports this model under a wrong code
    {
        std::lock_guard lock(mutex_);
        fields_.brand = textOf(info["brand"]);
        fields_.manufacturer = textOf(info["product"]);
        fields_.model = std::move(model);
        fields_.systemMemory = trimmed(textOf(info["external_storage"]));
        fields_.availableMemory = trimmed(textOf(info["external_available_storage"]));
        fields_.androidVersion = textOf(info["androidVersion"]);
        fields_.systemVersion = textOf(info["systemVersion"]);
        fields_.serialNumber = textOf(info["serial"]);
    }
    // The block captures nothing, so a pending notification does not keep the box alive, and
    // observers have to get the box from elsewhere.
    performBlockOnDefaultGlobalQueue(
        [] { platform::NotificationCenter::defaultCenter().post(QuendleDeviceInfoDidUpdateNotification); });
}

void Quendle::updateWithHDMIInfo(const Value& info) {
    LoggingClient::sharedClient()->print(info.description(), "-[Quendle updateWithHDMIInfo:]", __LINE__);
    // Stored before the mode text is examined, so it is updated even when "retInfo" is missing or
    // empty.
    setFourKDisplaySupported(theBoolValue(info["retInt"]));
    const auto* retInfo = info["retInfo"].stringIf();
    if (!retInfo || retInfo->empty()) return;
    // Only an exact match counts: "1280x720p-60" sets mode 2, which reads "HDMI 720p 60Hz". Any
    // other text leaves the stored mode alone and announces nothing. setHDMIMode only stores and
    // posts; it sends no request back to the box.
    static const std::pair<const char*, int64_t> kModes[] = {
        {"1920x1080p-60", 0}, {"1920x1080p-50", 1}, {"1280x720p-60", 2}, {"1280x720p-50", 3}};
    for (const auto& [text, mode] : kModes) {
        if (*retInfo == text) {
            setHDMIMode(mode);
            return;
        }
    }
}

void Quendle::clearNetWorkState() {
    Value list;
    {
        std::lock_guard lock(mutex_);
        // This change has no notification of its own. It is made before setRouterList posts, so
        // observers of the list already find no current router.
        fields_.currentRouter = Value();
        list = fields_.routerList;
    }
    // A list that is not a dictionary is skipped here, and setRouterList then stores an empty
    // dictionary in its place.
    if (auto* d = list.dictionaryIf()) d->erase("currentDevice");
    setRouterList(std::move(list));
}

std::optional<std::string> Quendle::HDMIModeDescriptionFromHDMIMode(int64_t mode) {
    static const char* const kTexts[] = {"HDMI 1080p 60Hz", "HDMI 1080p 50Hz", "HDMI 720p 60Hz",
                                         "HDMI 720p 50Hz", "4K"};
    // Guards the array index: -1 and 5 give none. The order of the texts has to match the mode
    // numbers in updateWithHDMIInfo and those changeHDMIModeToValue adds to 12.
    if (mode < 0 || mode > 4) return std::nullopt;
    return localized(kTexts[mode]);
}

std::optional<std::string> Quendle::HDMIModeDescription() const {
    return HDMIModeDescriptionFromHDMIMode(HDMIMode());
}

std::string Quendle::videoOutputTuningModeDescription() const {
    // The Chinese texts are the string table's keys, so they are what appears when the table has
    // no entry for them.
    return localized(videoOutputTuningMode() == 0 ? "自动" : "手动");
}

// ---------------------------------------------------------------- fields

#define QUENDLE_FIELD(Type, getter, setter)                       \
    Type Quendle::getter() const { return get(&Fields::getter); } \
    void Quendle::setter(Type v) { put(&Fields::getter, std::move(v)); }

// The getter's name is also the name of the member in Fields, so the two must be renamed together.
// Setters made this way post nothing; those that announce are written out below.
QUENDLE_FIELD(std::optional<std::string>, brand, setBrand)
QUENDLE_FIELD(std::optional<std::string>, buildNumber, setBuildNumber)
QUENDLE_FIELD(std::optional<std::string>, manufacturer, setManufacturer)
QUENDLE_FIELD(std::vector<std::string>, clientIPs, setClientIPs)
QUENDLE_FIELD(uint16_t, portForHeartbeat, setPortForHeartbeat)
QUENDLE_FIELD(std::optional<std::string>, mode, setMode)
QUENDLE_FIELD(int64_t, type, setType)
QUENDLE_FIELD(std::optional<std::string>, quendleComunicationProtocol, setQuendleComunicationProtocol)
QUENDLE_FIELD(std::optional<std::string>, serialNumber, setSerialNumber)
QUENDLE_FIELD(std::optional<std::string>, version, setVersion)
QUENDLE_FIELD(std::optional<int64_t>, majorVerion, setMajorVerion)
QUENDLE_FIELD(std::optional<int64_t>, minorVerion, setMinorVerion)
QUENDLE_FIELD(std::optional<std::string>, quendleAPName, setQuendleAPName)
QUENDLE_FIELD(std::optional<std::string>, quendleAPPassword, setQuendleAPPassword)
QUENDLE_FIELD(std::optional<std::string>, host, setHost)
QUENDLE_FIELD(std::optional<std::string>, SSID, setSSID)
QUENDLE_FIELD(bool, shouldOpenTheSensor, setShouldOpenTheSensor)
QUENDLE_FIELD(bool, remoteDisplayStarted, setRemoteDisplayStarted)
QUENDLE_FIELD(bool, isSuperAdministrator, setIsSuperAdministrator)
QUENDLE_FIELD(std::optional<std::string>, password, setPassword)
QUENDLE_FIELD(std::optional<std::string>, outerHost, setOuterHost)
QUENDLE_FIELD(std::optional<std::string>, model, setModel)
QUENDLE_FIELD(std::optional<std::string>, systemMemory, setSystemMemory)
QUENDLE_FIELD(std::optional<std::string>, availableMemory, setAvailableMemory)
QUENDLE_FIELD(std::optional<std::string>, androidVersion, setAndroidVersion)
QUENDLE_FIELD(std::optional<std::string>, systemVersion, setSystemVersion)
QUENDLE_FIELD(bool, fourKDisplaySupported, setFourKDisplaySupported)
QUENDLE_FIELD(double, volume, setVolume)
QUENDLE_FIELD(double, volumeMaximumValue, setVolumeMaximumValue)
QUENDLE_FIELD(platform::Value, currentRouter, setCurrentRouter)

#undef QUENDLE_FIELD

std::optional<std::string> Quendle::username() const { return get(&Fields::username); }
void Quendle::setUsername(std::optional<std::string> v) {
    put(&Fields::username, std::move(v));
    postUpdate(QuendleUsernameDidUpdateNotification);
}

int64_t Quendle::HDMIMode() const { return get(&Fields::HDMIMode); }
void Quendle::setHDMIMode(int64_t v) {
    put(&Fields::HDMIMode, v);
    postUpdate(QuendleHDMIModeDidUpdateNotification);
}

int64_t Quendle::videoOutputTuningMode() const { return get(&Fields::videoOutputTuningMode); }
void Quendle::setVideoOutputTuningMode(int64_t v) {
    put(&Fields::videoOutputTuningMode, v);
    postUpdate(QuendleVideoOutputTuningModeDidUpdateNotification);
}

Value Quendle::settingsRouterList() const { return get(&Fields::settingsRouterList); }
void Quendle::setSettingsRouterList(Value v) {
    // Stored as given, whatever its kind, unlike routerList. The notification carries no value, so
    // observers read the list from the box.
    put(&Fields::settingsRouterList, std::move(v));
    postUpdate(QuendleSettingsRouterListDidUpdateNotification);
}

Value Quendle::routerList() const { return get(&Fields::routerList); }
void Quendle::setRouterList(Value v) {
    // Anything but a dictionary becomes an empty one, so readers of the stored list and of the
    // notification get a dictionary after every call.
    if (!v.isDictionary()) v = Value(Value::Dictionary{});
    // Passes a copy, because v is still needed: the next line moves it into the user information.
    put(&Fields::routerList, v);
    postUpdate(QuendleWiFiListNotification, {{WifiListKey, std::move(v)}});
}

bool Quendle::isEthernet() const { return get(&Fields::isEthernet); }
void Quendle::setIsEthernet(bool v) {
    put(&Fields::isEthernet, v);
    postUpdate(QuendleIsEthernetDidUpdateNotification);
}

int64_t Quendle::networkState() const { return get(&Fields::networkState); }
void Quendle::setNetworkState(int64_t v) {
    // Replaces the whole number, so a caller changing one bit must pass the others along: clearing
    // bit 0 of 3 means passing 2.
    put(&Fields::networkState, v);
    postUpdate(QuendleHomeNetworkStateDidUpdateNotification, {{HomeNetworkStateUpdateKey, Value(v)}});
}

uint32_t Quendle::systemUpTime() const { return get(&Fields::systemUpTime); }

std::string Quendle::description() const {
    // Held for the whole text so that its fields belong to one moment. They are read directly
    // because the accessors would lock the same mutex again. A box without a type shows
    // -2147483648.
    std::lock_guard lock(mutex_);
    const auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("(null)"); };
    return "<Quendle: serialNumber = " + text(fields_.serialNumber) + "; host = " + text(fields_.host) +
           "; heartbeatPort = " + std::to_string(fields_.portForHeartbeat) +
           "; mode = " + text(fields_.mode) + "; type = " + std::to_string(fields_.type) +
           "; manufacturer = " + text(fields_.manufacturer) + "; apName = " + text(fields_.quendleAPName) +
           "; apPassword = " + (fields_.quendleAPPassword ? "<hidden>" : "(null)") + ">";
}

}  // namespace quendle
