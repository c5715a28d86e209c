/*
 * Keeps each pasteboard as a binary property list on disk, so an object holds just a name and a
 * path and reloads the state on every call. Setters end in store(), which checks the values,
 * raises the change count and passes the state to save(); save() puts large byte values in blob
 * files before writeState() replaces the main file. Getters go through load(), which can put the
 * blobs back in place. One process-wide mutex guards these cycles: public methods and store() take
 * it, while load(), readBlob(), save() and writeState() expect it to be held already. It is not
 * recursive, so a method holding it must not call one that locks.
 */
#include "platform/storage/Pasteboard.h"

#include <cstdlib>
#include <mutex>

#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/text/Uuid.h"

namespace platform {

namespace {

// Serialises read-modify-write cycles within the process.
std::mutex& fileMutex() {
    static std::mutex m;
    return m;
}

// A pasteboard name from another application must not choose where its file goes: everything
// outside [A-Za-z0-9._-] is percent-escaped, and a leading dot too.
std::string fileNameFor(const std::string& name) {
    // Example: "a/b" becomes "a%2Fb.pasteboard" and ".x" becomes "%2Ex.pasteboard". Since '%' is
    // itself escaped, two different names cannot produce the same file name.
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Unsigned, so that a byte above 0x7F gives a table index of 0 to 15 below and not a
        // negative one.
        const auto c = static_cast<unsigned char>(name[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || (c == '.' && i > 0);
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out + ".pasteboard";
}

std::string pathFor(const std::string& name) {
    return stringByAppendingPathComponent(Pasteboard::storageDirectory(), fileNameFor(name));
}

// Whether a value has a property-list form. Bytes always have one and are not run through the
// writer (a pasteboard often carries megabytes of them); everything else is asked of the writer.
bool storable(const Value& v, int depth = 0) {
    // Bounds the recursion with the same limit the property-list code uses.
    if (depth > PropertyList::kMaxDepth) return false;
    if (v.isData()) return true;
    if (const auto* d = v.dictionaryIf()) {
        for (const auto& [key, value] : *d) {
            // Keys are checked as strings too: one with a NUL character or invalid UTF-8 would
            // make the writer refuse the whole state.
            if (!storable(Value(key), depth + 1) || !storable(value, depth + 1)) return false;
        }
        return true;
    }
    if (const auto* a = v.arrayIf()) {
        for (const auto& e : *a) {
            if (!storable(e, depth + 1)) return false;
        }
        return true;
    }
    // The output is thrown away; only whether there is one counts. This is where null, object
    // references, unwritable strings and dates out of range are turned down.
    return PropertyList::dataWithPropertyList(Value(Value::Array{v}), PropertyListFormat::Binary).has_value();
}

// Item values of this many bytes or more are kept in files of their own beside the pasteboard's
// file ("blobs"), written and read as they are: the pasteboard's own property list then stays
// small, and a large message is neither serialised a second time nor parsed to read the flags.
constexpr size_t kBlobThreshold = 64 * 1024;
constexpr const char* kBlobsKey = "blobs";  // "<item index>:<type>" -> blob file name

// The index has only digits, so the first colon ends it and a type containing colons stays
// unambiguous.
std::string blobKey(size_t item, const std::string& type) { return std::to_string(item) + ":" + type; }

}  // namespace

std::string Pasteboard::storageDirectory() {
    // A variable that is set but empty counts as unset. Existing objects keep the path they were
    // built with, even if the variable changes later.
    if (const char* env = std::getenv("QUENDLE_PASTEBOARDS"); env && *env) return env;
    return stringByAppendingPathComponent(AppContainer::current().systemPath(), "Pasteboards");
}

Pasteboard::Pasteboard(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() {
    return pasteboardWithName(kGeneralPasteboardName, true);
}

std::shared_ptr<Pasteboard> Pasteboard::pasteboardWithName(const std::string& name, bool create) {
    if (name.empty()) return nullptr;
    // The constructor is private, which rules out make_shared. Building the object touches no
    // file.
    std::shared_ptr<Pasteboard> board(new Pasteboard(name, pathFor(name)));
    // Held from the existence check through the save, so two threads cannot both find the file
    // missing and the second overwrite what the first created.
    std::lock_guard lock(fileMutex());
    if (fileExistsAtPath(board->path_)) return board;
    if (!create) return nullptr;
    Value state;
    state.set("name", Value(name)).set("persistent", Value(name == kGeneralPasteboardName)).set("changeCount", Value(0));
    state.set("items", Value(Value::Array{}));
    createDirectoryAtPath(stringByDeletingLastPathComponent(board->path_), true);
    if (!board->save(std::move(state))) return nullptr;
    return board;
}

std::shared_ptr<Pasteboard> Pasteboard::pasteboardWithUniqueName() {
    for (;;) {
        const std::string name = "pasteboard." + newUUIDString();
        {
            // This inner scope must end before the call below, because pasteboardWithName() takes
            // the same mutex.
            std::lock_guard lock(fileMutex());
            if (fileExistsAtPath(pathFor(name))) continue;
        }
        return pasteboardWithName(name, true);
    }
}

void Pasteboard::removePasteboardWithName(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard lock(fileMutex());
    const Pasteboard board(name, pathFor(name));
    // Read before the main file goes, since that file is the only record of which blobs belong to
    // it. A missing file gives an empty state and no blobs to remove.
    const Value state = board.load(false);
    if (const auto* blobs = state[kBlobsKey].dictionaryIf()) {
        for (const auto& [key, file] : *blobs) {
            const auto* blob = file.stringIf();
            // A name with a slash would point into another folder, so it is left alone.
            if (blob && blob->find('/') == std::string::npos)
                removeItemAtPath(stringByAppendingPathComponent(storageDirectory(), *blob));
        }
    }
    removeItemAtPath(board.path_);
}

Value Pasteboard::load(bool withBlobs) const {
    auto state = PropertyList::propertyListWithContentsOfFile(path_);
    // A pasteboard removed or damaged meanwhile reads as empty.
    if (!state || !state->isDictionary()) return Value(Value::Dictionary{});
    if (withBlobs) {
        // Maps blob keys to file names; a value listed here has only an empty placeholder in the
        // items.
        const Value blobs = (*state)[kBlobsKey];
        auto* items = state->dictionaryIf()->count("items") ? (*state->dictionaryIf())["items"].arrayIf() : nullptr;
        for (size_t i = 0; items && i < items->size(); ++i) {
            auto* item = (*items)[i].dictionaryIf();
            if (!item) continue;
            for (auto& [type, value] : *item) {
                if (const auto* file = blobs[blobKey(i, type)].stringIf()) value = readBlob(*file);
            }
        }
    }
    // Moved explicitly: returning the optional's content by name alone would copy it, large values
    // included.
    return std::move(*state);
}

// `file` is resolved beside the pasteboard's own file, and kMaxSize caps how much is read.
Value Pasteboard::readBlob(const std::string& file) const {
    // A blob whose pasteboard changed meanwhile has gone: the value reads as absent.
    auto data = readFile(stringByAppendingPathComponent(stringByDeletingLastPathComponent(path_), file), nullptr,
                         PropertyList::kMaxSize);
    return data ? Value(std::move(*data)) : Value();
}

bool Pasteboard::writeState(const Value& state) const {
    // Pasteboards are handed between running applications and need not outlive a restart of the
    // machine: their files are replaced atomically but not flushed to the disk.
    auto data = PropertyList::dataWithPropertyList(state, PropertyListFormat::Binary);
    return data && writeFileAtomically(path_, *data, nullptr, 0600, Durability::Cached);
}

// The order matters: new blobs first, then the state that names them, then removal of the old
// blobs. If a write fails, the state on disk still names files that have not been deleted.
bool Pasteboard::save(Value state) const {
    const std::string folder = stringByDeletingLastPathComponent(path_);
    const std::string base = lastPathComponent(path_);
    // `state` was read without its blobs: it still names the files that the new ones replace.
    const Value oldBlobs = state[kBlobsKey];
    Value::Dictionary blobs;
    // store() has already raised the count, so the stamp keeps new blob names apart from those of
    // the preceding state.
    const auto stamp = std::to_string(state["changeCount"].asInt64().value_or(0));
    if (auto* items = state.dictionaryIf() && state.dictionaryIf()->count("items")
                          ? (*state.dictionaryIf())["items"].arrayIf()
                          : nullptr) {
        for (size_t i = 0; i < items->size(); ++i) {
            auto* item = (*items)[i].dictionaryIf();
            if (!item) continue;
            // Numbers the blobs within one item. With count 7, the first blob of item 0 in
            // "general" is "general.pasteboard.7.0.0.blob"; type names stay out of file names.
            size_t n = 0;
            for (auto& [type, value] : *item) {
                const auto* data = value.dataIf();
                // 65536 bytes go to a blob, 65535 stay inline. Strings and other kinds of value
                // stay inline at any size.
                if (!data || data->size() < kBlobThreshold) continue;
                const std::string file = base + "." + stamp + "." + std::to_string(i) + "." + std::to_string(n++) + ".blob";
                if (!writeFileAtomically(stringByAppendingPathComponent(folder, file), *data, nullptr, 0600,
                                         Durability::Cached))
                    return false;
                blobs[blobKey(i, type)] = file;
                // The empty placeholder keeps the type listed in the item, so a lookup still finds
                // it and then turns to the blob table.
                value = Value(Data{});
            }
        }
    }
    if (blobs.empty()) {
        // A leftover table would send a small new value to the old blob: its key, such as
        // "0:com.example.data", is the same for both.
        if (auto* d = state.dictionaryIf()) d->erase(kBlobsKey);
    } else {
        state.set(kBlobsKey, Value(blobs));
    }
    // From here on readers see the new contents; until then the old blobs are still in use.
    if (!writeState(state)) return false;
    if (const auto* old = oldBlobs.dictionaryIf()) {
        for (const auto& [key, file] : *old) {
            const auto* name = file.stringIf();
            if (!name || name->find('/') != std::string::npos) continue;
            // A file that the new table names again must survive the clean-up.
            bool kept = false;
            for (const auto& [k, f] : blobs) kept = kept || f == file;
            if (!kept) removeItemAtPath(stringByAppendingPathComponent(folder, *name));
        }
    }
    return true;
}

bool Pasteboard::persistent() const {
    std::lock_guard lock(fileMutex());
    const Value flag = load(false)["persistent"];
    // A missing flag, or one that is not a boolean, reads as false.
    return flag.isBool() && *flag.boolIf();
}

void Pasteboard::setPersistent(bool persistent) {
    std::lock_guard lock(fileMutex());
    // Only the flag changes: the items and their blob files stay where they are.
    Value state = load(false);
    const Value& flag = state["persistent"];
    // Nothing is written when the flag and name already match.
    if (flag.isBool() && *flag.boolIf() == persistent && state["name"] == Value(name_)) return;
    state.set("name", Value(name_)).set("persistent", Value(persistent));
    writeState(state);
}

int64_t Pasteboard::changeCount() const {
    std::lock_guard lock(fileMutex());
    return load(false)["changeCount"].asInt64().value_or(0);
}

std::vector<Pasteboard::Item> Pasteboard::items() const {
    std::lock_guard lock(fileMutex());
    std::vector<Item> out;
    // Reads every blob back in, so this costs as much as all the stored contents.
    Value state = load();
    if (auto* items = state.isDictionary() ? (*state.dictionaryIf())["items"].arrayIf() : nullptr) {
        for (auto& item : *items)
            if (auto* d = item.dictionaryIf()) out.push_back(std::move(*d));
    }
    return out;
}

bool Pasteboard::setItems(const std::vector<Item>& items) {
    Value::Array stored;
    for (const auto& item : items) stored.emplace_back(item);
    return store(std::move(stored));
}

bool Pasteboard::store(Value::Array stored) {
    // Checked before the lock and before any write, so one unsuitable value rejects the whole call
    // and leaves the count alone.
    for (const auto& item : stored) {
        if (!storable(item)) return false;
    }
    std::lock_guard lock(fileMutex());
    createDirectoryAtPath(stringByDeletingLastPathComponent(path_), true);
    // Starting from the stored state carries over the persistent flag and the old blob table,
    // which save() needs to find the files being replaced.
    Value state = load(false);
    // A stored count of 4 becomes 5; a missing one starts at 1.
    const int64_t count = state["changeCount"].asInt64().value_or(0) + 1;
    state.set("name", Value(name_)).set("changeCount", Value(count)).set("items", Value(std::move(stored)));
    return save(std::move(state));
}

std::vector<std::string> Pasteboard::pasteboardTypes() const {
    std::vector<std::string> out;
    // items() locks for itself, and it loads the values as well as the type names.
    const auto all = items();
    if (!all.empty())
        for (const auto& [type, value] : all.front()) out.push_back(type);
    return out;
}

// One match is enough; an empty list gives false.
bool Pasteboard::containsPasteboardTypes(const std::vector<std::string>& types) const {
    const auto present = pasteboardTypes();
    for (const auto& t : types)
        for (const auto& p : present)
            if (t == p) return true;
    return false;
}

Value Pasteboard::valueForPasteboardType(std::string_view type) const {
    std::lock_guard lock(fileMutex());
    // Loaded without blobs, so that just the one requested is read from disk, further down.
    Value state = load(false);
    auto* items = state["items"].isArray() ? (*state.dictionaryIf())["items"].arrayIf() : nullptr;
    if (!items || items->empty() || !items->front().isDictionary()) return Value();
    auto* first = items->front().dictionaryIf();
    auto it = first->find(type);
    if (it == first->end()) return Value();
    // Index 0 because only the first item is consulted. If the blob file is gone, the result is
    // null, the same as for an absent type.
    if (const auto* file = state[kBlobsKey][blobKey(0, it->first)].stringIf()) return readBlob(*file);
    return std::move(it->second);
}

bool Pasteboard::setValue(Value&& value, std::string_view type) {
    // Null clears the pasteboard: an empty item list is stored, and the change count still goes
    // up.
    if (value.isNull()) return store({});
    Item item;
    item.emplace(std::string(type), std::move(value));
    Value::Array items;
    items.emplace_back(std::move(item));
    return store(std::move(items));
}

std::optional<Data> Pasteboard::dataForPasteboardType(std::string_view type) const {
    Value v = valueForPasteboardType(type);
    // The value is ours alone: its bytes move out rather than being copied.
    if (v.isData()) return v.takeData();
    // Text comes back as its UTF-8 bytes without a terminator; numbers, dates and containers give
    // nullopt.
    if (const auto* s = v.stringIf()) return Data(s->begin(), s->end());
    return std::nullopt;
}

bool Pasteboard::setData(const Data& data, std::string_view type) { return setValue(Value(data), type); }
bool Pasteboard::setData(Data&& data, std::string_view type) { return setValue(Value(std::move(data)), type); }

std::optional<std::string> Pasteboard::string() const {
    const Value v = valueForPasteboardType(kPlainTextType);
    if (const auto* s = v.stringIf()) return *s;
    // Bytes stored under the plain-text type are taken as they are, with no check that they form
    // valid UTF-8.
    if (const auto* d = v.dataIf()) return std::string(d->begin(), d->end());
    return std::nullopt;
}

bool Pasteboard::setString(const std::string& text) { return setValue(Value(text), kPlainTextType); }

}  // namespace platform
