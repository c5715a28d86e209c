/*
 * Keeps the application's own entry in a dictionary on a named pasteboard, keyed by application
 * id, and starts usage analytics on the way. Registration reads the whole dictionary, rebuilds one
 * entry from the bundle's information and the earlier entry, and writes everything back, so
 * entries of other ids survive. Analytics starts before the pasteboard is touched and so runs even
 * when the entry cannot be stored. One background observer leads to the analytics singleton, which
 * reports under the key set last. The archivable records at the end take no part in this flow.
 */
#include "sdk/chirra/Api/ZMApiRegister.h"

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/Pasteboard.h"
#include "platform/text/Format.h"
#include "platform/ui/Application.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"
#include "sdk/chirra/Api/ChirraSettings.h"
#include "sdk/chirra/ZTA/ZQOZTA.h"

namespace chirra {

using platform::Value;

namespace {

// Reading and writing must use the same type name, or a registration would not find the entries
// stored before it.
constexpr const char* kContentType = "content";

// The fraction of a second is cut off, so 1700000000.9 becomes "1700000000". The launch times are
// stored as this text, not as numbers.
std::string nowText() {
    return std::to_string(static_cast<uint32_t>(platform::Clock::now().secondsSince1970));
}

// Icons are small; a bound keeps a stray huge file out of the shared record.
std::optional<platform::Data> readIcon(const std::string& path) { return platform::readFile(path, nullptr, 4u << 20); }

}  // namespace

// ------------------------------------------------------------------------------------ ZMApiRegister

std::shared_ptr<ZMApiRegister> ZMApiRegister::shareInstance() {
    static const auto instance = std::make_shared<ZMApiRegister>();
    return instance;
}

// Only an absent id is refused here; an empty one passes. A result of true means that the data was
// handed to the pasteboard.
bool ZMApiRegister::registerApp(const Text& appId, const Text& description) {
    if (!appId) return false;
    shareInstance()->startZTA(appId);
    const auto board = platform::Pasteboard::pasteboardWithName(getRegisterPasteboardName(), true);
    if (!board) return false;
    if (!board->persistent()) board->setPersistent(true);
    // When no dictionary can be read, registration starts from an empty one, and the write below
    // then stores this id as the sole entry.
    Value::Dictionary all = getRegisterDictionary(board).value_or(Value::Dictionary{});
    const auto old = all.find(*appId);
    // This pointer looks into "all", so it may be used only until the entry is replaced below. An
    // entry that is not a dictionary gives null and is treated like a first registration.
    const Value::Dictionary* oldRecord = old != all.end() ? old->second.dictionaryIf() : nullptr;
    Value::Dictionary record = buildAppDictionary(*appId, oldRecord);
    // A description that is empty or longer than 1024 by zqLength is left out without failing the
    // call. The record is built afresh, so registering once with a description and later without
    // one removes it.
    if (description && !description->empty() && zqLength(*description) <= 1024) record["appDescriptionSDK"] = *description;
    all[*appId] = std::move(record);
    // The move empties "all"; neither "old" nor "oldRecord" may be used from here on.
    const Value plist(std::move(all));
    const auto data = ChirraApiUtil::dataFromPropertyList(&plist);
    if (!data) return false;
    board->setData(*data, kContentType);
    return true;
}

std::optional<Value::Dictionary> ZMApiRegister::getRegisterDictionary(const std::shared_ptr<platform::Pasteboard>& board) {
    if (!board) return std::nullopt;
    return ChirraApiUtil::dictionaryFromPasteboardItem(board->dataForPasteboardType(kContentType));
}

// Chooses a path by the screen's scale without checking that the file exists; the caller finds
// that out by reading it. Nothing is returned only when the bundle or its information dictionary
// is missing.
std::optional<std::string> ZMApiRegister::getIconString() {
    const auto bundle = platform::Bundle::mainBundle();
    if (!bundle || !bundle->infoDictionary().isDictionary()) return std::nullopt;
    const Value& info = bundle->infoDictionary();
    const bool doubleScreen = ChirraApiUtil::is2xScreen();
    std::optional<std::string> name;
    if (const auto* files = info["CFBundleIconFiles"].arrayIf()) {
        for (const auto& f : *files) {
            const auto* text = f.stringIf();
            if (text && (text->find("@2x") != std::string::npos) == doubleScreen) {
                name = *text;
                break;
            }
        }
        // With no matching name the last entry serves, provided that it is text. The test for an
        // empty list must come before back(), which is undefined on an empty vector.
        if (!name && !files->empty() && files->back().isString()) name = *files->back().stringIf();
    } else if (const auto* file = info["CFBundleIconFile"].stringIf()) {
        name = *file;
    }
    // Also reached when CFBundleIconFiles is an empty list, because CFBundleIconFile is consulted
    // only when there is no list at all.
    if (!name) name = doubleScreen ? "Icon@2x.png" : "Icon.png";
    return bundle->bundlePath() + "/" + *name;
}

// Starts from an empty record, and the first launch time is the one value carried over from the
// old entry. Any other field that cannot be found this time is simply absent.
Value::Dictionary ZMApiRegister::buildAppDictionary(const std::string& appId, const Value::Dictionary* old) {
    Value::Dictionary record;
    const auto bundle = platform::Bundle::mainBundle();
    if (bundle && bundle->infoDictionary().isDictionary()) {
        const Value& info = bundle->infoDictionary();
        std::optional<platform::Data> icon;
        if (const auto path = getIconString()) icon = readIcon(*path);
        // A second attempt for a chosen path that cannot be read. If this fails too, the record
        // goes out without an icon and registration continues.
        if (!icon) icon = readIcon(bundle->bundlePath() + "/Icon.png");
        if (icon) record["appIcon"] = *icon;
        if (const auto* id = info["CFBundleIdentifier"].stringIf()) record["appIdentifier"] = *id;
        const auto* display = info["CFBundleDisplayName"].stringIf();
        // An empty display name counts as missing and gives way to CFBundleName; with neither, no
        // name is recorded.
        if (display && !display->empty()) {
            record["appName"] = *display;
        } else if (const auto* name = info["CFBundleName"].stringIf()) {
            record["appName"] = *name;
        }
    }
    const std::string now = nowText();
    const Value* first = nullptr;
    if (old) {
        const auto it = old->find("firstLaunchTime");
        if (it != old->end()) first = &it->second;
    }
    // Registering at 1000 and again at 2000 leaves "1000" as the first time and "2000" as the
    // latest. The old value is copied, so the new record does not depend on the old entry's
    // lifetime.
    record["firstLaunchTime"] = first ? *first : Value(now);
    record["laststLaunchTime"] = now;
    record["appID"] = appId;
    return record;
}

// The analytics key is replaced on every call, while the observer is added on the first one only.
// The analytics start runs before the lock is taken, so mutex_ is not held during it.
void ZMApiRegister::startZTA(const Text& appId) {
    ZTAZQ::startWithAppkey(appId);
    // Observed once: registering again must not report each move to the background twice.
    std::lock_guard lock(mutex_);
    if (observer_) return;
    // The callback captures nothing and fetches the singleton itself, so it holds no pointer that
    // could dangle.
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::ui::kApplicationDidEnterBackgroundNotification, nullptr, nullptr,
        [](const platform::Notification&) { shareInstance()->DidEnterBackground(); });
}

void ZMApiRegister::DidEnterBackground() { ZTAZQ::onBackground(); }

void ZMApiRegister::resetForTesting() {
    auto self = shareInstance();
    std::lock_guard lock(self->mutex_);
    if (self->observer_) platform::NotificationCenter::defaultCenter().removeObserver(self->observer_);
    // Clearing the handle is what lets the next startZTA observe again.
    self->observer_.reset();
}

// ------------------------------------------------------------------------------------ ZTAZQ

std::shared_ptr<ZTAZQ> ZTAZQ::getInstance() {
    static const auto instance = std::make_shared<ZTAZQ>();
    if (ZQOZTA::debugEnable()) platform::Console::logFormat("instance obj :%p", static_cast<const void*>(instance.get()));
    return instance;
}

// An absent id stays absent instead of becoming a bare prefix. With the prefix "P", the id "ab"
// becomes "Pab"; the prefix is read from the settings at each call.
Text ZTAZQ::ConvertZQappkey(const Text& appId) {
    if (!appId) {
        platform::Console::log("[WARN]appkey is nil");
        return std::nullopt;
    }
    std::string key = ChirraSettings::current().analyticsPrefix + *appId;
    if (ZQOZTA::debugEnable()) platform::Console::logFormat("ZQappkey:%@", key);
    return key;
}

void ZTAZQ::startWithAppkey(const Text& appId) {
    auto self = getInstance();
    const Text key = ConvertZQappkey(appId);
    {
        // The lock covers the assignment alone, so the analytics start below runs without it.
        std::lock_guard lock(self->mutex_);
        self->appkey_ = key;
    }
    ZQOZTA::startWithAppkey(key);
    if (ZQOZTA::debugEnable()) platform::Console::logFormat("ZTAZQ appkey :%@", key.value_or("(null)"));
}

void ZTAZQ::onBackground() {
    // Works on a copy of the key taken under the lock. If no key was ever set, the event is still
    // sent, with an absent key.
    const Text key = getInstance()->appkey();
    if (ZQOZTA::debugEnable()) platform::Console::logFormat("onBackground appkey :%@", key.value_or("(null)"));
    ZQOZTA::trackCustomKeyValueEvent("onBackground_ZQ", {}, key, true);
}

Text ZTAZQ::appkey() const {
    std::lock_guard lock(mutex_);
    return appkey_;
}

// ------------------------------------------------------------------------------------ records

namespace {

// Absent text leaves no entry in the archive, whereas empty text is stored as such.
void encodeText(platform::KeyedArchiver& coder, const Text& value, std::string_view key) {
    if (value) coder.encodeObject(Value(*value), key);
}

}  // namespace

void AppSettingItem::encodeWithCoder(platform::KeyedArchiver& coder) const {
    encodeText(coder, appID, "appID");
    encodeText(coder, openID, "openID");
    // The archive takes signed numbers, so the bits are kept through the cast: 0xFFFFFFFF is
    // stored as -1 and turns back into 0xFFFFFFFF on decoding.
    coder.encodeInt32(static_cast<int32_t>(flag), "flag");
    coder.encodeBool(appAddedByUser, "appAddedByUser");
}

std::shared_ptr<AppSettingItem> AppSettingItem::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto item = std::make_shared<AppSettingItem>();
    item->appID = coder.decodeStringForKey("appID");
    item->openID = coder.decodeStringForKey("openID");
    item->flag = static_cast<uint32_t>(coder.decodeInt32ForKey("flag"));
    item->appAddedByUser = coder.decodeBoolForKey("appAddedByUser");
    return item;
}

std::string AppRegisterInfo::description() const {
    return "{ name:" + appName.value_or("(null)") + " appid:" + appID.value_or("(null)") + "}";
}

// Several keys differ from their members, such as "added", "appurl" and "needUpdateWaterMark". The
// keys are the stored format: a change must be made in initWithCoder as well, and archives written
// earlier would lose that field.
void AppRegisterInfo::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeBool(appAddedByUser, "added");
    encodeText(coder, appID, "appID");
    encodeText(coder, appIdentifier, "appIdentifier");
    encodeText(coder, appName, "appName");
    encodeText(coder, appName4ZhTw, "appName4ZhTw");
    encodeText(coder, appName4EnUs, "appName4EnUs");
    encodeText(coder, appDescription, "description");
    encodeText(coder, appDescription4EnUs, "description4EnUs");
    encodeText(coder, appDescription4ZhTw, "description4ZhTw");
    encodeText(coder, appInstallUrl, "appurl");
    coder.encodeBool(needUpdateInfo, "needUpdateInfo");
    coder.encodeBool(needUpdateIcon, "needUpdateIcon");
    coder.encodeBool(needUpdateWatermark, "needUpdateWaterMark");
    coder.encodeInteger(static_cast<int64_t>(appInfoVer), "appInfoVer");
    encodeText(coder, appIconUrl, "appiconurl");
    encodeText(coder, appWatermarkUrl, "appwatermarkurl");
    coder.encodeInteger(lastUpdateInfoTime, "lastUpdateInfoTime");
    coder.encodeInteger(lastUpdateWatermarkTime, "lastUpdateWatermarkTime");
    coder.encodeInteger(lastUpdateIconTime, "lastUpdateIconTime");
    encodeText(coder, appTypeList, "apptypelist");
    encodeText(coder, appDevInfo, "appdevinfo");
    coder.encodeInt32(static_cast<int32_t>(appInfoFlag), "appinfoflag");
    coder.encodeInt32(static_cast<int32_t>(appUpdateVersion), "appupdateversion");
    coder.encodeBool(appCanShowNew, "appcanshownew");
    coder.encodeBool(isNewApp, "isnewapp");
    encodeText(coder, appDownloadUrl, "appdownloadurl");
    encodeText(coder, appDownloadUrlMD5, "appdownloadurlmd5");
    coder.encodeInt32(static_cast<int32_t>(nextUpdateInfoTime), "nextupdateinfotime");
}

// Mirrors encodeWithCoder key by key. rankWeight has no key and keeps its default of 0.
std::shared_ptr<AppRegisterInfo> AppRegisterInfo::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto r = std::make_shared<AppRegisterInfo>();
    r->appAddedByUser = coder.decodeBoolForKey("added");
    r->appID = coder.decodeStringForKey("appID");
    r->appIdentifier = coder.decodeStringForKey("appIdentifier");
    r->appName = coder.decodeStringForKey("appName");
    r->appName4ZhTw = coder.decodeStringForKey("appName4ZhTw");
    r->appName4EnUs = coder.decodeStringForKey("appName4EnUs");
    r->appDescription = coder.decodeStringForKey("description");
    r->appDescription4EnUs = coder.decodeStringForKey("description4EnUs");
    r->appDescription4ZhTw = coder.decodeStringForKey("description4ZhTw");
    r->appInstallUrl = coder.decodeStringForKey("appurl");
    r->needUpdateInfo = coder.decodeBoolForKey("needUpdateInfo");
    r->needUpdateIcon = coder.decodeBoolForKey("needUpdateIcon");
    r->needUpdateWatermark = coder.decodeBoolForKey("needUpdateWaterMark");
    r->appInfoVer = static_cast<uint64_t>(coder.decodeIntegerForKey("appInfoVer"));
    r->appIconUrl = coder.decodeStringForKey("appiconurl");
    r->appWatermarkUrl = coder.decodeStringForKey("appwatermarkurl");
    // The three update times are archived as wider integers but come from 32-bit members, so
    // narrowing them here loses nothing.
    r->lastUpdateInfoTime = static_cast<uint32_t>(coder.decodeIntegerForKey("lastUpdateInfoTime"));
    r->lastUpdateWatermarkTime = static_cast<uint32_t>(coder.decodeIntegerForKey("lastUpdateWatermarkTime"));
    r->lastUpdateIconTime = static_cast<uint32_t>(coder.decodeIntegerForKey("lastUpdateIconTime"));
    r->appTypeList = coder.decodeStringForKey("apptypelist");
    r->appDevInfo = coder.decodeStringForKey("appdevinfo");
    r->appInfoFlag = static_cast<uint32_t>(coder.decodeInt32ForKey("appinfoflag"));
    r->appUpdateVersion = static_cast<uint32_t>(coder.decodeInt32ForKey("appupdateversion"));
    r->appCanShowNew = coder.decodeBoolForKey("appcanshownew");
    r->isNewApp = coder.decodeBoolForKey("isnewapp");
    r->appDownloadUrl = coder.decodeStringForKey("appdownloadurl");
    r->appDownloadUrlMD5 = coder.decodeStringForKey("appdownloadurlmd5");
    r->nextUpdateInfoTime = static_cast<uint32_t>(coder.decodeIntegerForKey("nextupdateinfotime"));
    return r;
}

}  // namespace chirra
