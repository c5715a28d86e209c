// A dictionary kept in a property-list file under the kept-file rule (platform/storage/KeptFile.h):
// the user defaults and the SDKs' key stores.
//
// The file is read at the first `load` that can read it. Until then nothing is written over it:
// what is set or removed meanwhile is kept in memory and laid over the file's values once it reads
// (so a key store that could not be read at launch keeps both what it held and what this run
// added). A file that is no property-list dictionary, or anything else standing in its place, is
// moved aside with a line, and the dictionary starts empty.
//
// Not thread-safe: its owner locks.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/KeptFile.h"
#include "platform/storage/PropertyList.h"

namespace platform {

class KeptDictionary {
public:
    struct Options {
        PropertyListFormat format = PropertyListFormat::Binary;
        unsigned mode = 0644;
        size_t maxSize = PropertyList::kMaxSize;
    };

    // `store` names the owner in the lines, which go to `log` (the kept-file log when empty).
    KeptDictionary(std::string path, std::string store, KeptFileLog log = {});
    KeptDictionary(std::string path, std::string store, KeptFileLog log, Options options);

    const std::string& path() const { return path_; }
    // Another file: what was read is forgotten (changes not yet written stay, to go over it).
    void setPath(std::string path);

    // Reads the file unless it was read already. True once it has been read (it may have been
    // missing, or damaged and moved aside); false, with a line, while it cannot be read.
    bool load();
    bool loaded() const { return loaded_; }
    // Whether the file read held a dictionary (it was neither missing nor damaged).
    bool foundFile() const { return foundFile_; }
    // The errno of the last read that failed.
    int lastReadError() const { return lastReadError_; }

    // The values: the file's (once read) with the changes over them.
    const Value::Dictionary& values() const { return values_; }
    const Value* find(std::string_view key) const;
    void set(std::string key, Value value);
    void remove(std::string_view key);

    // Writes the values atomically. False, with `error` set, while the file could not be read yet
    // (it is read again first, never written over unread) or when the write fails.
    bool write(Error* error = nullptr);

private:
    std::string path_, store_;
    KeptFileLog log_;
    Options options_;
    Value::Dictionary values_;
    std::set<std::string, std::less<>> unsaved_;  // keys changed before the file was read
    bool loaded_ = false;
    bool foundFile_ = false;
    int lastReadError_ = 0;
};

}  // namespace platform
