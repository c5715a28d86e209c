// ApplicationInfo: a small persisted installation record beside ApplicationData: an installation
// identifier of its own and a currency code and symbol.
//
// One process-wide record is read from Documents/ApplicationInfo.applicationInfo at first use, or
// made with a fresh identifier and empty currency texts and written at once. The file is a keyed
// archive whose root key "ApplicationInfo" holds the members "UUID", "currencyCode" and
// "currencySymbol", each a text. A file that exists but does not decode into a record counts as a
// first run: a fresh record replaces it, and the system log says so.
//
// The two object-graph holders are plain slots that nothing here reads; they are neither archived
// nor copied. Setting a field changes only the record in memory; `write` stores it. Fields may be
// read and set from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/core/Object.h"
#include "platform/storage/KeyedArchive.h"

namespace platform {
class ManagedObjectContext;
class ManagedObjectModel;
}  // namespace platform

namespace quendle {

class ApplicationInfo : public platform::Object, public platform::Coding {
public:
    static constexpr const char* kClassName = "ApplicationInfo";
    static constexpr const char* kRootKey = "ApplicationInfo";
    static constexpr const char* kFileExtension = "applicationInfo";
    // A record file is a few hundred bytes; anything far larger is not one of ours.
    static constexpr size_t kMaxFileBytes = size_t{1} << 20;

    // The process-wide record, read or made on the first call (exactly once, also when several
    // threads make the first call at the same time).
    static std::shared_ptr<ApplicationInfo> sharedInfo();
    // The first-use steps without keeping the result: the stored record, or a new one with a fresh
    // identifier and empty currency texts that is written at once (also in place of a file that
    // does not decode).
    static std::shared_ptr<ApplicationInfo> loadOrCreate();

    ApplicationInfo();
    // A record with copies of the three texts (the holders are not copied).
    std::shared_ptr<ApplicationInfo> copy() const;

    // Encodes the record under the root key and replaces the file atomically; the outcome is not
    // reported (a failed write leaves the previous file).
    void write() const;
    // Empties both currency texts and writes; the identifier stays.
    void clear();
    // The record stored in the file as a new record (this one does not change), or nullptr when
    // there is no file or it does not decode.
    std::shared_ptr<ApplicationInfo> read() const;
    // The record that `bytes` decode into, or nullptr.
    static std::shared_ptr<ApplicationInfo> recordWithData(std::span<const uint8_t> bytes);
    static std::string filePath();

    std::optional<std::string> UUID() const;
    void setUUID(std::optional<std::string> uuid);
    std::optional<std::string> currencyCode() const;
    void setCurrencyCode(std::optional<std::string> code);
    std::optional<std::string> currencySymbol() const;
    void setCurrencySymbol(std::optional<std::string> symbol);
    std::shared_ptr<platform::ManagedObjectContext> managedObjectContext() const;
    void setManagedObjectContext(std::shared_ptr<platform::ManagedObjectContext> context);
    std::shared_ptr<platform::ManagedObjectModel> managedObjectModel() const;
    void setManagedObjectModel(std::shared_ptr<platform::ManagedObjectModel> model);

    // Archiving.
    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<ApplicationInfo> initWithCoder(platform::KeyedUnarchiver& coder);

private:
    struct Texts {
        std::optional<std::string> uuid;
        std::optional<std::string> currencyCode;
        std::optional<std::string> currencySymbol;
    };
    Texts texts() const;

    mutable std::mutex mutex_;
    Texts texts_;
    std::shared_ptr<platform::ManagedObjectContext> managedObjectContext_;
    std::shared_ptr<platform::ManagedObjectModel> managedObjectModel_;
};

}  // namespace quendle
