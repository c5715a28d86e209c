/*
 * Encodes a message as a binary property list in two passes. The planner walks the entries and
 * numbers each text, data and dictionary, holding only views of ASCII text and data, so whatever
 * the entries point at must outlive the call. The exact size follows from those objects, and the
 * second pass writes header, objects, offset table and trailer into one reserved buffer. The size
 * rules and the writing rules must agree byte for byte, because the table's position is computed
 * before anything is written. One value that has no form here ends the whole encoding without a
 * result.
 */
#include "sdk/chirra/Api/AppCommunicatePlist.h"

#include <cstdint>
#include <string>

#include "platform/text/Unicode.h"

namespace chirra {
namespace {

using platform::Data;
using platform::Value;

// One object of the file, in object-number order.
struct Object {
    enum class Kind { Ascii, Utf16, Data, Dictionary } kind;
    std::string_view text;                    // Ascii
    // Converted text exists nowhere in the caller's memory, so it is owned here; the other kinds
    // only point.
    std::u16string utf16;                     // Utf16
    const Data* data = nullptr;               // Data
    std::vector<uint64_t> keys, values;       // Dictionary: object numbers
};

// Bytes of an integer object holding `n` (marker and big-endian value of 1, 2, 4 or 8 bytes).
size_t intObjectSize(uint64_t n) { return n <= 0xFF ? 2 : n <= 0xFFFF ? 3 : n <= 0xFFFFFFFF ? 5 : 9; }

// Bytes of a marker carrying a count: in its low nibble below 15, else followed by an integer.
size_t markerSize(uint64_t count) { return count < 15 ? 1 : 1 + intObjectSize(count); }

// Only widths of 1, 2, 4 and 8 bytes are used: 65535 takes 2, and 65536 takes 4, not 3.
size_t widthFor(uint64_t max) { return max <= 0xFF ? 1 : max <= 0xFFFF ? 2 : max <= 0xFFFFFFFF ? 4 : 8; }

// Numbers objects in the order they are met, each dictionary before its keys and values, so the
// top one is object 0. An object's number is its index in `objects`. After a false answer the list
// is incomplete and must not be written.
class Planner {
public:
    // Numbers a text object; false when the text has no form here.
    bool text(std::string_view s) {
        Object o;
        bool ascii = true;
        for (const char c : s) {
            if (c == '\0') return false;
            if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        }
        if (ascii) {
            o.kind = Object::Kind::Ascii;
            o.text = s;
        } else {
            // Text that sanitizing would change is not valid UTF-8 and is refused. Valid text is
            // stored as UTF-16: the two bytes of "é" become the single unit 00E9.
            if (platform::sanitizedUTF8(s) != s) return false;
            o.kind = Object::Kind::Utf16;
            o.utf16 = platform::utf8ToUTF16(s);
        }
        objects.push_back(std::move(o));
        return true;
    }

    bool value(const Value& v, int depth) {
        switch (v.type()) {
            case Value::Type::String: return text(*v.stringIf());
            case Value::Type::Data: {
                Object o;
                o.kind = Object::Kind::Data;
                o.data = v.dataIf();
                objects.push_back(std::move(o));
                return true;
            }
            case Value::Type::Dictionary: {
                // Refusing a dictionary value met at depth 9 or more bounds the recursion.
                if (depth > 8) return false;
                return dictionary(entriesOf(*v.dictionaryIf()), depth);
            }
            default: return false;
        }
    }

    bool dictionary(const PlistEntries& entries, int depth) {
        // Kept as an index, not a reference: adding the children grows `objects` and may move its
        // elements. The child numbers are gathered in local vectors for the same reason and moved
        // in at the end.
        const size_t self = objects.size();
        objects.push_back(Object{Object::Kind::Dictionary, {}, {}, nullptr, {}, {}});
        std::vector<uint64_t> keys, values;
        for (const auto& entry : entries) {
            // The next object's number is the current size, so it must be read before the child is
            // added.
            keys.push_back(objects.size());
            if (!text(entry.key)) return false;
            values.push_back(objects.size());
            if (entry.dictionary) {
                if (!dictionary(entriesOf(*entry.dictionary), depth + 1)) return false;
            } else if (entry.entries) {
                if (depth > 8 || !dictionary(*entry.entries, depth + 1)) return false;
            } else if (entry.data) {
                Object o;
                o.kind = Object::Kind::Data;
                o.data = entry.data;
                objects.push_back(std::move(o));
            } else if (!entry.value || !value(*entry.value, depth + 1)) {
                // An entry with none of its pointers set ends here too.
                return false;
            }
        }
        objects[self].keys = std::move(keys);
        objects[self].values = std::move(values);
        return true;
    }

    std::vector<Object> objects;
};

class Out {
public:
    // Capacity reserved, not filled: each byte is written once.
    explicit Out(size_t size) { bytes_.reserve(size); }
    void byte(uint8_t b) { bytes_.push_back(b); }
    void be(uint64_t v, size_t width) {
        for (size_t i = width; i-- > 0;) byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void raw(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    // Puts the type in the high nibble and the count in the low one, or 15 there and the count in
    // an integer object after it. For ASCII text, 14 characters give 5E, 15 give 5F 10 0F, and 300
    // give 5F 11 01 2C.
    void marker(uint8_t type, uint64_t count) {
        if (count < 15) {
            byte(static_cast<uint8_t>(type << 4 | count));
            return;
        }
        byte(static_cast<uint8_t>(type << 4 | 0x0F));
        const size_t width = widthFor(count);
        byte(static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
        be(count, width);
    }
    size_t at() const { return bytes_.size(); }
    Data take() { return std::move(bytes_); }

private:
    Data bytes_;
};

// Must mirror the writing loop in binaryPlistOfMessage; a difference would make the table start in
// the trailer wrong.
size_t objectSize(const Object& o, size_t refSize) {
    switch (o.kind) {
        case Object::Kind::Ascii: return markerSize(o.text.size()) + o.text.size();
        case Object::Kind::Utf16: return markerSize(o.utf16.size()) + 2 * o.utf16.size();
        case Object::Kind::Data: return markerSize(o.data->size()) + o.data->size();
        case Object::Kind::Dictionary: return markerSize(o.keys.size()) + 2 * o.keys.size() * refSize;
    }
    return 0;
}

}  // namespace

// The entries point into `d`, which must stay alive and unchanged while they are used.
PlistEntries entriesOf(const Value::Dictionary& d) {
    PlistEntries entries;
    entries.reserve(d.size());
    for (const auto& [key, v] : d) entries.push_back({key, &v, nullptr});
    return entries;
}

Value valueOf(const PlistEntry& entry) {
    if (entry.dictionary) return Value(*entry.dictionary);
    if (entry.data) return Value(*entry.data);
    if (entry.entries) {
        Value::Dictionary d;
        // For a repeated key, emplace keeps the first value.
        for (const auto& e : *entry.entries) d.emplace(std::string(e.key), valueOf(e));
        return Value(std::move(d));
    }
    return entry.value ? *entry.value : Value();
}

std::optional<Data> binaryPlistOfMessage(const PlistEntries& entries) {
    Planner plan;
    if (!plan.dictionary(entries, 0)) return std::nullopt;
    const auto& objects = plan.objects;
    // References hold object numbers, the largest being the count less one: 256 objects still fit
    // 1 byte, 257 need 2.
    const size_t refSize = widthFor(objects.size() - 1);
    constexpr size_t kHeader = 8, kTrailer = 32;
    size_t objectBytes = 0;
    for (const auto& o : objects) objectBytes += objectSize(o, refSize);
    const uint64_t tableStart = kHeader + objectBytes;
    // Every object starts before the table, so a width that holds the table's start holds each
    // offset.
    const size_t offsetSize = widthFor(tableStart);
    // For the single entry "command" = "1010" there are 3 objects of 3, 8 and 5 bytes. The table
    // starts at 24, its offsets are 8, 11 and 19, and the whole list takes 24 + 3 + 32 = 59 bytes.
    Out out(tableStart + objects.size() * offsetSize + kTrailer);

    out.raw("bplist00", kHeader);
    std::vector<uint64_t> offsets;
    offsets.reserve(objects.size());
    for (const auto& o : objects) {
        offsets.push_back(out.at());
        switch (o.kind) {
            case Object::Kind::Ascii:
                out.marker(0x5, o.text.size());
                out.raw(o.text.data(), o.text.size());
                break;
            case Object::Kind::Utf16:
                out.marker(0x6, o.utf16.size());
                for (const char16_t unit : o.utf16) out.be(unit, 2);
                break;
            case Object::Kind::Data:
                out.marker(0x4, o.data->size());
                out.raw(o.data->data(), o.data->size());
                break;
            case Object::Kind::Dictionary:
                out.marker(0xD, o.keys.size());
                for (const uint64_t k : o.keys) out.be(k, refSize);
                for (const uint64_t v : o.values) out.be(v, refSize);
                break;
        }
    }
    for (const uint64_t offset : offsets) out.be(offset, offsetSize);
    // These 6 zeros, the two widths and three 8-byte numbers make up the 32 bytes of kTrailer.
    for (int i = 0; i < 6; ++i) out.byte(0);
    out.byte(static_cast<uint8_t>(offsetSize));
    out.byte(static_cast<uint8_t>(refSize));
    out.be(objects.size(), 8);
    out.be(0, 8);  // the top object: the dictionary, numbered first
    out.be(tableStart, 8);
    return out.take();
}

}  // namespace chirra
