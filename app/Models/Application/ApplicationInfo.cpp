/*
 * Keeps a small record of optional texts in memory and stores it as a keyed archive in one file.
 * The shared record comes from a first-use step that decodes the file, or else makes a record,
 * gives it an identifier and writes it. Archiving works on snapshots taken under the record's
 * mutex, so the lock is not held during encoding or file access. A setter touches memory alone,
 * and its change reaches the file with the next write.
 */
#include "app/Models/Application/ApplicationInfo.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "platform/console/Console.h"
#include "platform/storage/FileManager.h"

namespace quendle {

namespace {

// An absent text becomes a default Value, so encodeWithCoder makes the same three calls whether or
// not a text is set.
platform::Value textValue(const std::optional<std::string>& text) {
    return text ? platform::Value(*text) : platform::Value();
}

}  // namespace

ApplicationInfo::ApplicationInfo() = default;

// Copies the three texts under one lock, so they belong to the same moment even while other
// threads call setters. The mutex is not recursive: do not call this with mutex_ held.
ApplicationInfo::Texts ApplicationInfo::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

std::shared_ptr<ApplicationInfo> ApplicationInfo::copy() const {
    auto other = std::make_shared<ApplicationInfo>();
    // The new record needs no lock here, since no other thread can reach it before it is returned.
    other->texts_ = texts();
    return other;
}

std::string ApplicationInfo::filePath() {
    return platform::stringByAppendingPathComponent(documentsPath(), std::string(kClassName) + "." + kFileExtension);
}

// ---------------------------------------------------------------- archiving

void ApplicationInfo::encodeWithCoder(platform::KeyedArchiver& coder) const {
    const Texts t = texts();
    coder.encodeObject(textValue(t.uuid), "UUID");
    coder.encodeObject(textValue(t.currencyCode), "currencyCode");
    coder.encodeObject(textValue(t.currencySymbol), "currencySymbol");
}

std::shared_ptr<ApplicationInfo> ApplicationInfo::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto record = std::make_shared<ApplicationInfo>();
    Texts& t = record->texts_;
    t.uuid = coder.decodeStringForKey("UUID");
    t.currencyCode = coder.decodeStringForKey("currencyCode");
    t.currencySymbol = coder.decodeStringForKey("currencySymbol");
    // An error reported after the three reads discards the whole record, so a partly decoded one
    // is not returned.
    return coder.error() ? nullptr : record;
}

void ApplicationInfo::write() const {
    platform::KeyedArchiver archiver;
    // The copy supplies the shared pointer for the archiver and fixes the texts, so later setter
    // calls do not reach this archive.
    archiver.encodeObject(std::static_pointer_cast<const platform::Coding>(copy()), kRootKey);
    if (const auto bytes = archiver.finishEncoding()) platform::writeFileAtomically(filePath(), *bytes);
}

void ApplicationInfo::clear() {
    setCurrencyCode(std::string());
    // The code was just set to an empty string, so the symbol becomes empty too, present rather
    // than nullopt. The getter releases the mutex before the setter takes it; another thread's
    // setter may run in between.
    setCurrencySymbol(currencyCode());
    write();
}

std::shared_ptr<ApplicationInfo> ApplicationInfo::recordWithData(std::span<const uint8_t> bytes) {
    auto coder = platform::KeyedUnarchiver::forReadingWithData(bytes);
    if (!coder) return nullptr;
    auto record = coder->decodeObjectOfClass<ApplicationInfo>(kRootKey);
    return record && !coder->error() ? record : nullptr;
}

std::shared_ptr<ApplicationInfo> ApplicationInfo::read() const {
    const auto bytes = platform::readFile(filePath(), nullptr, kMaxFileBytes);
    return bytes ? recordWithData(*bytes) : nullptr;
}

// ---------------------------------------------------------------- first use

std::shared_ptr<ApplicationInfo> ApplicationInfo::loadOrCreate() {
    auto record = std::make_shared<ApplicationInfo>();
    if (platform::fileExistsAtPath(filePath())) {
        // read builds a separate record, so a failed attempt leaves this one unchanged for the
        // first-run steps below.
        if (auto stored = record->read()) return stored;
        // Left as it was, a damaged file would leave the shared record without an identifier and
        // fail again on every launch: start over as on the first run and replace it.
        platform::Console::logFormat("ApplicationInfo: %@ does not decode; a new record replaces it", filePath());
    }
    // The identifier must be set before clear, because clear writes the file; in the reverse order
    // the stored record would lack it.
    record->setUUID(UUIDString());
    record->clear();
    return record;
}

std::shared_ptr<ApplicationInfo> ApplicationInfo::sharedInfo() {
    // Concurrent first callers wait while a local static is initialised, so they all receive the
    // same record.
    static const std::shared_ptr<ApplicationInfo> shared = loadOrCreate();
    return shared;
}

// ---------------------------------------------------------------- accessors

#define QUENDLE_TEXT_FIELD(getter, setter, member)                           \
    std::optional<std::string> ApplicationInfo::getter() const {              \
        std::lock_guard lock(mutex_);                                          \
        return texts_.member;                                                  \
    }                                                                          \
    void ApplicationInfo::setter(std::optional<std::string> value) {          \
        std::lock_guard lock(mutex_);                                          \
        texts_.member = std::move(value);                                      \
    }

// The getters return copies, because a reference could still be in use when a setter changes the
// text after the lock is released.
QUENDLE_TEXT_FIELD(UUID, setUUID, uuid)
QUENDLE_TEXT_FIELD(currencyCode, setCurrencyCode, currencyCode)
QUENDLE_TEXT_FIELD(currencySymbol, setCurrencySymbol, currencySymbol)

#undef QUENDLE_TEXT_FIELD

std::shared_ptr<platform::ManagedObjectContext> ApplicationInfo::managedObjectContext() const {
    std::lock_guard lock(mutex_);
    // The returned pointer shares ownership, so the context outlives a replacement made while the
    // caller still uses it.
    return managedObjectContext_;
}
void ApplicationInfo::setManagedObjectContext(std::shared_ptr<platform::ManagedObjectContext> context) {
    std::lock_guard lock(mutex_);
    managedObjectContext_ = std::move(context);
}
std::shared_ptr<platform::ManagedObjectModel> ApplicationInfo::managedObjectModel() const {
    std::lock_guard lock(mutex_);
    return managedObjectModel_;
}
void ApplicationInfo::setManagedObjectModel(std::shared_ptr<platform::ManagedObjectModel> model) {
    std::lock_guard lock(mutex_);
    managedObjectModel_ = std::move(model);
}

}  // namespace quendle
