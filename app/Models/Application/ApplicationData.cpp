#include "app/Models/Application/ApplicationData.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Libraries/Logging/LoggingClient.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeptFile.h"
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

namespace {

// The state file is a few hundred bytes: anything far larger (a link to a huge file) is refused at
// once instead of being read.
constexpr size_t kMaxFileBytes = 1u << 20;
constexpr std::string_view kStore = "ApplicationData";

// The kept-file lines of the state file go to the application log.
void say(const std::string& line) { LoggingClient::sharedClient()->print(line, "+[ApplicationData sharedData]", 0); }

std::shared_ptr<ApplicationData> decode(const platform::Data& bytes) {
    auto coder = platform::KeyedUnarchiver::forReadingWithData(bytes);
    if (!coder) return nullptr;
    auto record = coder->decodeObjectOfClass<ApplicationData>(ApplicationData::kRootKey);
    if (!record || coder->error()) return nullptr;
    return record;
}

// The record read from the file, with its "UUID:" line.
std::shared_ptr<ApplicationData> decodeRead(const platform::Data& bytes) {
    auto record = decode(bytes);
    if (!record) return nullptr;
    const auto uuid = record->UUID();
    LoggingClient::sharedClient()->print(
        platform::stringWithFormat("UUID:%@", uuid ? platform::Value(*uuid) : platform::Value()),
        "-[ApplicationData read]", 144);
    return record;
}

}  // namespace

void ApplicationData::write() const {
    const std::string path = filePath();
    if (!stored_) {
        // The file could not be read when the record was made: it is read again first, and never
        // written over unread. The identifier it holds is the one the box knows.
        const auto file = platform::readKeptFile(path, kMaxFileBytes);
        if (file.unreadable()) {
            platform::reportUnreadableFile(path, kStore, file.reason, say);
            return;
        }
        std::string damage = file.damaged() ? file.reason : "";
        if (file.read()) {
            if (auto stored = decode(file.bytes)) {
                if (const auto uuid = stored->UUID(); uuid && !uuid->empty()) {
                    std::lock_guard lock(mutex_);
                    fields_.uuid = uuid;
                }
            } else {
                damage = "cannot be decoded";
            }
        }
        if (!damage.empty() && !platform::setAsideDamagedFile(path, kStore, damage, say)) return;
        stored_ = true;
    }
    platform::KeyedArchiver archiver;
    archiver.encodeObject(std::static_pointer_cast<const platform::Coding>(copy()), kRootKey);
    if (const auto bytes = archiver.finishEncoding()) platform::writeFileAtomically(path, *bytes);
}

void ApplicationData::clear() const { write(); }

std::shared_ptr<ApplicationData> ApplicationData::read() {
    const auto file = platform::readKeptFile(filePath(), kMaxFileBytes);
    return file.read() ? decodeRead(file.bytes) : nullptr;
}

// ---------------------------------------------------------------- first use

std::shared_ptr<ApplicationData> ApplicationData::loadOrCreate() {
    const std::string path = filePath();
    const auto file = platform::readKeptFile(path, kMaxFileBytes);
    auto record = std::make_shared<ApplicationData>();
    record->setUUID(UUIDString());
    if (file.unreadable()) {
        // Not damage: the file stays as it is. This run goes on with a record in memory, which
        // `write` stores only once the file has been read again.
        platform::reportUnreadableFile(path, kStore, file.reason, say);
        record->stored_ = false;
        return record;
    }
    std::string damage = file.damaged() ? file.reason : "";
    if (file.read()) {
        if (auto stored = decodeRead(file.bytes)) {
            const auto uuid = stored->UUID();
            if (uuid && !uuid->empty()) return stored;
            // A record without its identifier keeps everything else and gets a new identifier.
            stored->setUUID(UUIDString());
            stored->clear();
            return stored;
        }
        damage = "cannot be decoded";
    }
    // A file that cannot be decoded, or anything else standing where the file belongs, is moved
    // aside with one line in the application log, and the record starts over as on the first run;
    // its new file is then what every later launch reads. Damage that cannot be moved aside stays,
    // and is treated as a file that could not be read.
    if (!damage.empty() && !platform::setAsideDamagedFile(path, kStore, damage, say)) {
        record->stored_ = false;
        return record;
    }
    record->clear();
    return record;
}

std::shared_ptr<ApplicationData> ApplicationData::sharedData() {
    // Never destroyed: the link's timers read it on their queues, which may still run while the
    // process exits.
    static const platform::NeverDestroyed<std::shared_ptr<ApplicationData>> shared(loadOrCreate());
    return shared.value;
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
