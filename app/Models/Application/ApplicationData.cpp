#include "app/Models/Application/ApplicationData.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/DamagedFile.h"
#include "platform/storage/FileManager.h"
#include "platform/text/Format.h"

namespace quendle {

ApplicationData::ApplicationData() = default;

ApplicationData::Fields ApplicationData::fields() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

std::shared_ptr<ApplicationData> ApplicationData::copy() const {
    auto other = std::make_shared<ApplicationData>();
    other->fields_ = fields();
    return other;
}

std::string ApplicationData::filePath() {
    return platform::stringByAppendingPathComponent(documentsPath(), std::string(kClassName) + "." + kFileExtension);
}

// ---------------------------------------------------------------- archiving

void ApplicationData::encodeWithCoder(platform::KeyedArchiver& coder) const {
    const Fields f = fields();
    coder.encodeObject(f.uuid ? platform::Value(*f.uuid) : platform::Value(), "UUID");
    coder.encodeBool(f.firstLaunching, "firstLaunching");
    coder.encodeBool(f.remoteDisplayShakingDoNotPrompt, "remoteDisplayShakingDoNotPrompt");
    coder.encodeBool(f.remoteDisplayDoNotPrompt, "remoteDisplayDoNotPrompt");
    coder.encodeInteger(f.trackpadOrientation, "trackpadOrientation");
    coder.encodeBool(f.disableGameToolbar, "disableGameToolbar");
    coder.encodeBool(f.disableGameToolbarTutorial, "disableGameToolbarTutorial");
}

std::shared_ptr<ApplicationData> ApplicationData::initWithCoder(platform::KeyedUnarchiver& coder) {
    // Missing members read as none, false and 0: a stored record without "firstLaunching" is not
    // a first launch.
    auto record = std::make_shared<ApplicationData>();
    Fields& f = record->fields_;
    f.uuid = coder.decodeStringForKey("UUID");
    f.firstLaunching = coder.decodeBoolForKey("firstLaunching");
    f.remoteDisplayShakingDoNotPrompt = coder.decodeBoolForKey("remoteDisplayShakingDoNotPrompt");
    f.remoteDisplayDoNotPrompt = coder.decodeBoolForKey("remoteDisplayDoNotPrompt");
    f.trackpadOrientation = coder.decodeIntegerForKey("trackpadOrientation");
    f.disableGameToolbar = coder.decodeBoolForKey("disableGameToolbar");
    f.disableGameToolbarTutorial = coder.decodeBoolForKey("disableGameToolbarTutorial");
    return coder.error() ? nullptr : record;
}

void ApplicationData::write() const {
    platform::KeyedArchiver archiver;
    archiver.encodeObject(std::static_pointer_cast<const platform::Coding>(copy()), kRootKey);
    if (const auto bytes = archiver.finishEncoding()) platform::writeFileAtomically(filePath(), *bytes);
}

void ApplicationData::clear() const { write(); }

std::shared_ptr<ApplicationData> ApplicationData::read() {
    const auto bytes = platform::readFile(filePath());
    if (!bytes) return nullptr;
    auto coder = platform::KeyedUnarchiver::forReadingWithData(*bytes);
    if (!coder) return nullptr;
    auto record = coder->decodeObjectOfClass<ApplicationData>(kRootKey);
    if (!record || coder->error()) return nullptr;
    const auto uuid = record->UUID();
    LoggingClient::sharedClient()->print(
        platform::stringWithFormat("UUID:%@", uuid ? platform::Value(*uuid) : platform::Value()),
        "-[ApplicationData read]", 144);
    return record;
}

// ---------------------------------------------------------------- first use

std::shared_ptr<ApplicationData> ApplicationData::loadOrCreate() {
    const std::string path = filePath();
    // A file that cannot be decoded, or a folder standing where the file belongs, is moved aside
    // with one line in the application log, and the record starts over as on the first run; its new
    // file is then what every later launch reads.
    auto setAside = [&path](std::string_view reason) {
        platform::setAsideDamagedFile(path, "ApplicationData", reason, [](const std::string& line) {
            LoggingClient::sharedClient()->print(line, "+[ApplicationData sharedData]", __LINE__);
        });
    };
    if (platform::isNonFileAtPath(path)) {
        setAside("is not a file");
    } else if (platform::fileExistsAtPath(path)) {
        if (auto stored = read()) {
            const auto uuid = stored->UUID();
            if (uuid && !uuid->empty()) return stored;
            // A record without its identifier keeps everything else and gets a new identifier.
            stored->setUUID(UUIDString());
            stored->clear();
            return stored;
        }
        setAside("cannot be decoded");
    }
    auto record = std::make_shared<ApplicationData>();
    record->setUUID(UUIDString());
    record->clear();
    return record;
}

std::shared_ptr<ApplicationData> ApplicationData::sharedData() {
    static const std::shared_ptr<ApplicationData> shared = loadOrCreate();
    return shared;
}

// ---------------------------------------------------------------- read-only values

std::string ApplicationData::UUIDDescription() const {
    const auto identity = platform::Device::identity();
    const auto uuid = UUID();
    return platform::stringWithFormat("iOS_%@_%@_%@", identity.systemVersion, identity.model,
                                      uuid ? platform::Value(*uuid) : platform::Value());
}

std::string ApplicationData::iTunesURL() const {
    const auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->objectForInfoDictionaryKey("QuendleAppStoreURL").stringOr("") : std::string();
}

std::optional<std::string> ApplicationData::iTunesURLQRCodeImage() const {
    const auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->pathForResource("QRCode", "png") : std::nullopt;
}

// ---------------------------------------------------------------- accessors

#define QUENDLE_FIELD(Type, getter, setter, member) \
    Type ApplicationData::getter() const {          \
        std::lock_guard lock(mutex_);               \
        return fields_.member;                      \
    }                                               \
    void ApplicationData::setter(Type value) {      \
        std::lock_guard lock(mutex_);               \
        fields_.member = std::move(value);          \
    }

QUENDLE_FIELD(std::optional<std::string>, UUID, setUUID, uuid)
QUENDLE_FIELD(bool, firstLaunching, setFirstLaunching, firstLaunching)
QUENDLE_FIELD(bool, remoteDisplayShakingDoNotPrompt, setRemoteDisplayShakingDoNotPrompt, remoteDisplayShakingDoNotPrompt)
QUENDLE_FIELD(bool, remoteDisplayDoNotPrompt, setRemoteDisplayDoNotPrompt, remoteDisplayDoNotPrompt)
QUENDLE_FIELD(int64_t, trackpadOrientation, setTrackpadOrientation, trackpadOrientation)
QUENDLE_FIELD(bool, disableGameToolbar, setDisableGameToolbar, disableGameToolbar)
QUENDLE_FIELD(bool, disableGameToolbarTutorial, setDisableGameToolbarTutorial, disableGameToolbarTutorial)

#undef QUENDLE_FIELD

}  // namespace quendle
