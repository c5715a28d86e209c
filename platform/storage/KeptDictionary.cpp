/*
 * Keeps a dictionary in memory over a property-list file that is read at the first load that
 * manages it. Changes made before that go into the values, and their keys into a set of unsaved
 * keys, which load uses to lay them over what the file held. Changes made later need no such
 * record, since the values then already include the file's. A write runs load first, so a file
 * that cannot be read is not replaced by a partial dictionary.
 */
#include "platform/storage/KeptDictionary.h"

#include "platform/storage/FileManager.h"

namespace platform {

KeptDictionary::KeptDictionary(std::string path, std::string store, KeptFileLog log)
    : KeptDictionary(std::move(path), std::move(store), std::move(log), Options{}) {}

KeptDictionary::KeptDictionary(std::string path, std::string store, KeptFileLog log, Options options)
    : path_(std::move(path)), store_(std::move(store)), log_(std::move(log)), options_(options) {}

void KeptDictionary::setPath(std::string path) {
    if (path == path_) return;
    path_ = std::move(path);
    if (loaded_) {
        // Everything held goes over the new file's values once they are read.
        for (const auto& [key, value] : values_) unsaved_.insert(key);
    }
    loaded_ = false;
    foundFile_ = false;
}

bool KeptDictionary::load() {
    if (loaded_) return true;
    const auto file = readKeptFile(path_, options_.maxSize);
    if (file.unreadable()) {
        reportUnreadableFile(path_, store_, file.reason, log_);
        lastReadError_ = file.error;
        return false;
    }
    Value::Dictionary stored;
    std::string damage = file.damaged() ? file.reason : "";
    if (file.read()) {
        auto plist = PropertyList::propertyListWithData(file.bytes);
        if (plist && plist->isDictionary())
            stored = std::move(*plist->dictionaryIf());
        else
            damage = plist ? "does not hold a dictionary" : "is not a property list";
    }
    // Damage that cannot be moved aside stays in place and is never written over.
    if (!damage.empty() && !setAsideDamagedFile(path_, store_, damage, log_)) {
        // Damage carries no errno of its own, so EIO stands in for write to report.
        lastReadError_ = EIO;
        return false;
    }
    // With {a: 1, b: 2} in the file, a set to 3 and b removed before the load, the result is {a:
    // 3}: an unsaved key absent from values_ was removed.
    for (const auto& key : unsaved_) {
        if (auto it = values_.find(key); it != values_.end())
            stored.insert_or_assign(key, it->second);
        else
            stored.erase(key);
    }
    values_ = std::move(stored);
    unsaved_.clear();
    foundFile_ = file.read() && damage.empty();
    loaded_ = true;
    return true;
}

const Value* KeptDictionary::find(std::string_view key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
}

void KeptDictionary::set(std::string key, Value value) {
    // The key is recorded before the next line moves it away.
    if (!loaded_) unsaved_.insert(key);
    values_.insert_or_assign(std::move(key), std::move(value));
}

void KeptDictionary::remove(std::string_view key) {
    // Recorded even when values_ lacks the key, since the file may still hold it and load must
    // drop it.
    if (!loaded_) unsaved_.insert(std::string(key));
    if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

bool KeptDictionary::write(Error* error) {
    if (!load()) {
        if (error) *error = fileError(lastReadError_, path_, false);
        return false;
    }
    createDirectoryAtPath(stringByDeletingLastPathComponent(path_), true);
    return PropertyList::writePropertyList(Value(values_), path_, options_.format, error, options_.mode);
}

}  // namespace platform
