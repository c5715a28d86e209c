// Pasteboard: the platform's pasteboards, through which applications on the phone hand each other
// data: the general pasteboard and named ones. A pasteboard holds items; each item maps type
// names ("public.utf8-plain-text", "com.example.data") to a value, usually bytes.
//
// Pasteboards are shared between applications, so they live outside any one application's
// state: every pasteboard is a property-list file in the folder named by the environment variable
// QUENDLE_PASTEBOARDS, else <container>/System/Pasteboards, with item values of 64 KiB of bytes or
// more in files of their own beside it. Each call reads or writes those files, so two processes
// (the application and a simulated peer application) see each other's writes. Writes are atomic.
// Nothing here logs pasteboard contents.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace platform {

class Pasteboard {
public:
    static constexpr const char* kGeneralPasteboardName = "general";
    static constexpr const char* kPlainTextType = "public.utf8-plain-text";

    using Item = Value::Dictionary;  // type name -> value

    static std::shared_ptr<Pasteboard> generalPasteboard();
    // The named pasteboard; when it does not exist, a new empty one if `create`, else nullptr.
    static std::shared_ptr<Pasteboard> pasteboardWithName(const std::string& name, bool create);
    // A new pasteboard under a name nobody uses yet.
    static std::shared_ptr<Pasteboard> pasteboardWithUniqueName();
    static void removePasteboardWithName(const std::string& name);
    // The folder that holds the pasteboards.
    static std::string storageDirectory();

    const std::string& name() const { return name_; }
    // A persistent pasteboard outlives the application that made it; the flag is recorded for
    // the peers that read it (every pasteboard here is kept until removed).
    bool persistent() const;
    void setPersistent(bool persistent);
    // Goes up by one with every change of the contents.
    int64_t changeCount() const;

    std::vector<Item> items() const;
    // Values must have a property-list form; false, with nothing changed, otherwise.
    bool setItems(const std::vector<Item>& items);
    std::vector<std::string> pasteboardTypes() const;  // the types of the first item
    bool containsPasteboardTypes(const std::vector<std::string>& types) const;

    // The first item's value for a type; replacing sets a single item holding just that value.
    std::optional<Data> dataForPasteboardType(std::string_view type) const;
    bool setData(const Data& data, std::string_view type);
    bool setData(Data&& data, std::string_view type);
    Value valueForPasteboardType(std::string_view type) const;
    bool setValue(const Value& value, std::string_view type) { return setValue(Value(value), type); }
    bool setValue(Value&& value, std::string_view type);
    std::optional<std::string> string() const;
    bool setString(const std::string& text);

private:
    Pasteboard(std::string name, std::string path);
    // The pasteboard's state; with `withBlobs`, large item values kept apart are read back in.
    Value load(bool withBlobs = true) const;
    bool store(Value::Array items);
    Value readBlob(const std::string& file) const;
    // Writes the state read without its blobs, with its large values as new blob files.
    bool save(Value state) const;
    // Writes the pasteboard's own file as it is.
    bool writeState(const Value& state) const;

    std::string name_;
    std::string path_;
};

}  // namespace platform
