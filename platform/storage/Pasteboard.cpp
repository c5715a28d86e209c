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
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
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

bool storable(const Value& v) {
    return PropertyList::dataWithPropertyList(Value(Value::Array{v}), PropertyListFormat::Binary).has_value();
}

}  // namespace

std::string Pasteboard::storageDirectory() {
    if (const char* env = std::getenv("QUENDLE_PASTEBOARDS"); env && *env) return env;
    return stringByAppendingPathComponent(AppContainer::current().systemPath(), "Pasteboards");
}

Pasteboard::Pasteboard(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}

std::shared_ptr<Pasteboard> Pasteboard::generalPasteboard() {
    return pasteboardWithName(kGeneralPasteboardName, true);
}

std::shared_ptr<Pasteboard> Pasteboard::pasteboardWithName(const std::string& name, bool create) {
    if (name.empty()) return nullptr;
    std::shared_ptr<Pasteboard> board(new Pasteboard(name, pathFor(name)));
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
            std::lock_guard lock(fileMutex());
            if (fileExistsAtPath(pathFor(name))) continue;
        }
        return pasteboardWithName(name, true);
    }
}

void Pasteboard::removePasteboardWithName(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard lock(fileMutex());
    removeItemAtPath(pathFor(name));
}

Value Pasteboard::load() const {
    auto state = PropertyList::propertyListWithContentsOfFile(path_);
    // A pasteboard removed or damaged meanwhile reads as empty.
    if (!state || !state->isDictionary()) return Value(Value::Dictionary{});
    return *state;
}

bool Pasteboard::save(Value state) const {
    return PropertyList::writePropertyList(state, path_, PropertyListFormat::Binary, nullptr, 0600);
}

bool Pasteboard::persistent() const {
    std::lock_guard lock(fileMutex());
    const Value flag = load()["persistent"];
    return flag.isBool() && *flag.boolIf();
}

void Pasteboard::setPersistent(bool persistent) {
    std::lock_guard lock(fileMutex());
    Value state = load();
    state.set("name", Value(name_)).set("persistent", Value(persistent));
    save(std::move(state));
}

int64_t Pasteboard::changeCount() const {
    std::lock_guard lock(fileMutex());
    return load()["changeCount"].asInt64().value_or(0);
}

std::vector<Pasteboard::Item> Pasteboard::items() const {
    std::lock_guard lock(fileMutex());
    std::vector<Item> out;
    const Value state = load();
    if (const auto* items = state["items"].arrayIf()) {
        for (const auto& item : *items)
            if (const auto* d = item.dictionaryIf()) out.push_back(*d);
    }
    return out;
}

bool Pasteboard::setItems(const std::vector<Item>& items) {
    Value::Array stored;
    for (const auto& item : items) {
        Value v(item);
        if (!storable(v)) return false;
        stored.push_back(std::move(v));
    }
    std::lock_guard lock(fileMutex());
    createDirectoryAtPath(stringByDeletingLastPathComponent(path_), true);
    Value state = load();
    const int64_t count = state["changeCount"].asInt64().value_or(0) + 1;
    state.set("name", Value(name_)).set("changeCount", Value(count)).set("items", Value(std::move(stored)));
    return save(std::move(state));
}

std::vector<std::string> Pasteboard::pasteboardTypes() const {
    std::vector<std::string> out;
    const auto all = items();
    if (!all.empty())
        for (const auto& [type, value] : all.front()) out.push_back(type);
    return out;
}

bool Pasteboard::containsPasteboardTypes(const std::vector<std::string>& types) const {
    const auto present = pasteboardTypes();
    for (const auto& t : types)
        for (const auto& p : present)
            if (t == p) return true;
    return false;
}

Value Pasteboard::valueForPasteboardType(std::string_view type) const {
    const auto all = items();
    if (all.empty()) return Value();
    auto it = all.front().find(type);
    return it == all.front().end() ? Value() : it->second;
}

bool Pasteboard::setValue(const Value& value, std::string_view type) {
    if (value.isNull()) return setItems({});
    return setItems({Item{{std::string(type), value}}});
}

std::optional<Data> Pasteboard::dataForPasteboardType(std::string_view type) const {
    const Value v = valueForPasteboardType(type);
    if (const auto* d = v.dataIf()) return *d;
    if (const auto* s = v.stringIf()) return Data(s->begin(), s->end());
    return std::nullopt;
}

bool Pasteboard::setData(const Data& data, std::string_view type) { return setValue(Value(data), type); }

std::optional<std::string> Pasteboard::string() const {
    const Value v = valueForPasteboardType(kPlainTextType);
    if (const auto* s = v.stringIf()) return *s;
    if (const auto* d = v.dataIf()) return std::string(d->begin(), d->end());
    return std::nullopt;
}

bool Pasteboard::setString(const std::string& text) { return setValue(Value(text), kPlainTextType); }

}  // namespace platform
