#include "platform/storage/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>
#include <algorithm>
#include <unordered_map>

#include "platform/storage/FileManager.h"
#include "platform/text/Unicode.h"

namespace platform {

namespace {

constexpr const char* kUIDKey = "CF$UID";
// Refused alike by the readers and the writers.
constexpr const char* kNulInString = "a string holds a NUL character";

struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};
using CString = std::unique_ptr<char, FreeDeleter>;

Error readError(const std::string& reason) {
    return Error(Error::kCocoaErrorDomain, PropertyList::kReadCorruptError,
                 {{Error::kLocalizedDescriptionKey,
                   Value("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                  {"NSDebugDescription", Value(reason)}});
}

Error writeError(const std::string& reason) {
    return Error(Error::kCocoaErrorDomain, PropertyList::kWriteInvalidError,
                 {{Error::kLocalizedDescriptionKey, Value("Property list invalid for format: " + reason)},
                  {"NSDebugDescription", Value(reason)}});
}

// A byte of binary input and a big-endian number of `n` bytes in it.
uint8_t byteAt(std::string_view b, uint64_t i) { return static_cast<uint8_t>(b[i]); }
uint64_t bigEndian(std::string_view b, uint64_t at, uint64_t n) {
    uint64_t v = 0;
    for (uint64_t i = 0; i < n; ++i) v = (v << 8) | byteAt(b, at + i);
    return v;
}

// ---- structure checks before the library parses outside input ----
//
// The library expands every reference of a binary property list into a node of its own, so a
// hundred bytes whose arrays point twice at the next one build 2^n nodes; it also recurses along
// references without a depth limit. These scans bound depth and size first. A list written by
// the platform's writers never shares a container, so its expanded size stays below its byte
// count: the limit below refuses only crafted input.
constexpr uint64_t kMaxNodes = 1u << 20;

class BinaryScan {
public:
    explicit BinaryScan(std::string_view bytes) : b_(bytes) {}

    // Empty on success, else the reason for refusing.
    std::string check() {
        if (b_.size() < 8 + 32 + 1) return "truncated";
        const size_t t = b_.size() - 32;
        offsetSize_ = byte(t + 6);
        refSize_ = byte(t + 7);
        const uint64_t count = be(t + 8, 8), top = be(t + 16, 8), table = be(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return "bad trailer";
        if (count == 0 || top >= count || table < 9 || table > t) return "bad trailer";
        if (count > (t - table) / offsetSize_) return "offset table outside the data";
        count_ = count;
        table_ = table;
        state_.assign(count, 0);
        expanded_.assign(count, 0);
        limit_ = std::min<uint64_t>(kMaxNodes, 2 * b_.size() + 1024);
        const uint64_t total = visit(top, 0);
        if (!reason_.empty()) return reason_;
        if (total > limit_) return "too many elements";
        return {};
    }

private:
    uint8_t byte(size_t i) const { return byteAt(b_, i); }
    uint64_t be(size_t at, size_t n) const { return bigEndian(b_, at, n); }

    uint64_t visit(uint64_t obj, int depth) {
        if (!reason_.empty()) return 0;
        if (depth > PropertyList::kMaxDepth) return fail("nesting too deep");
        if (state_[obj] == 1) return fail("a container contains itself");
        if (state_[obj] == 2) return expanded_[obj];
        const uint64_t offset = be(table_ + obj * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= table_) return fail("object offset outside the data");
        const uint8_t marker = byte(offset);
        const uint8_t type = marker >> 4;
        const uint8_t info = marker & 0x0F;
        uint64_t total = 1;
        // Every object must be one the format defines and lie inside the object area: the
        // library asserts (aborts the process) on some malformed ones.
        auto length = [&](uint64_t& pos, uint64_t& n) {
            n = info;
            pos = offset + 1;
            if (n != 0x0F) return true;
            if (pos >= table_) return false;
            const uint8_t intMarker = byte(pos);
            const uint64_t width = uint64_t{1} << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || width > 8 || pos + 1 + width > table_) return false;
            n = be(pos + 1, width);
            pos += 1 + width;
            return true;
        };
        uint64_t pos = 0, n = 0;
        switch (type) {
            case 0x0:
                if (marker != 0x00 && marker != 0x08 && marker != 0x09) return fail("unknown object");
                break;
            case 0x1:
                if (info > 4 || offset + 1 + (uint64_t{1} << info) > table_) return fail("bad integer");
                break;
            case 0x2:
                if ((info != 2 && info != 3) || offset + 1 + (uint64_t{1} << info) > table_) return fail("bad real");
                break;
            case 0x3:
                if (marker != 0x33 || offset + 9 > table_) return fail("bad date");
                break;
            case 0x4:
            case 0x5:
            case 0x6: {
                if (!length(pos, n)) return fail("bad length");
                const uint64_t unit = type == 0x6 ? 2 : 1;
                if (n > table_ || pos + n * unit > table_) return fail("object outside the data");
                break;
            }
            case 0x8:
                if (info > 7 || offset + 2 + info > table_) return fail("bad reference");
                break;
            case 0xA:
            case 0xC:
            case 0xD: {
                if (!length(pos, n)) return fail("bad count");
                const uint64_t refs = type == 0xD ? n * 2 : n;
                if (n > table_ || refs > (table_ - pos) / refSize_) return fail("references outside the data");
                state_[obj] = 1;
                for (uint64_t i = 0; i < refs && reason_.empty(); ++i) {
                    const uint64_t child = be(pos + i * refSize_, refSize_);
                    if (child >= count_) return fail("reference to a missing object");
                    if (type == 0xD && i < n && !isKey(child)) return fail("a dictionary key is not a plain string");
                    total += visit(child, depth + 1);
                    if (total > limit_) return fail("too many elements");
                }
                break;
            }
            default: return fail("unknown object");
        }
        state_[obj] = 2;
        expanded_[obj] = total;
        return total;
    }

    uint64_t fail(const char* reason) {
        if (reason_.empty()) reason_ = reason;
        return 0;
    }

    // A dictionary key must be a string without NUL characters: the library aborts on others.
    bool isKey(uint64_t obj) const {
        const uint64_t offset = be(table_ + obj * offsetSize_, offsetSize_);
        if (offset < 8 || offset >= table_) return false;
        const uint8_t marker = byte(offset);
        const uint8_t type = marker >> 4;
        if (type != 0x5 && type != 0x6) return false;
        uint64_t n = marker & 0x0F, pos = offset + 1;
        if (n == 0x0F) {
            if (pos >= table_) return false;
            const uint8_t intMarker = byte(pos);
            const uint64_t width = uint64_t{1} << (intMarker & 0x0F);
            if ((intMarker >> 4) != 0x1 || width > 8 || pos + 1 + width > table_) return false;
            n = be(pos + 1, width);
            pos += 1 + width;
        }
        const uint64_t unit = type == 0x6 ? 2 : 1;
        if (n > table_ || pos + n * unit > table_) return false;
        for (uint64_t i = 0; i < n; ++i) {
            if (unit == 1 ? byte(pos + i) == 0 : (byte(pos + 2 * i) == 0 && byte(pos + 2 * i + 1) == 0)) return false;
        }
        return true;
    }

    std::string_view b_;
    uint8_t offsetSize_ = 0, refSize_ = 0;
    uint64_t count_ = 0, table_ = 0, limit_ = 0;
    std::vector<uint8_t> state_;
    std::vector<uint64_t> expanded_;
    std::string reason_;
};

// Element nesting and count of an XML text, counted from its tags: "<name" opens unless it closes
// itself with "/>", "</" closes; declarations, comments and processing instructions are skipped.
std::string checkXMLShape(std::string_view x) {
    // NUL characters, raw or as character references, are not XML; the library aborts on a
    // key that holds one.
    if (x.find('\0') != std::string_view::npos) return "a NUL character";
    for (size_t i = x.find("&#"); i != std::string_view::npos; i = x.find("&#", i + 2)) {
        size_t j = i + 2;
        const bool hex = j < x.size() && (x[j] == 'x' || x[j] == 'X');
        if (hex) ++j;
        const size_t digits = j;
        while (j < x.size() && x[j] == '0') ++j;
        if (j > digits && j < x.size() && x[j] == ';') return "a NUL character";
    }
    int depth = 0;
    uint64_t elements = 0;
    for (size_t i = x.find('<'); i != std::string_view::npos; i = x.find('<', i + 1)) {
        if (i + 1 >= x.size()) break;
        const char next = x[i + 1];
        if (next == '!' || next == '?') continue;
        if (next == '/') {
            --depth;
            continue;
        }
        const size_t end = x.find('>', i);
        if (end == std::string_view::npos) break;
        if (x[end - 1] == '/') continue;
        if (++depth > PropertyList::kMaxDepth + 2) return "nesting too deep";
        if (++elements > 2 * kMaxNodes) return "too many elements";
    }
    return {};
}

// ---- reading ----

class Reader {
public:
    std::optional<Value> read(plist_t node, int depth) {
        if (depth > PropertyList::kMaxDepth) return fail("nesting too deep");
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                uint8_t b = 0;
                plist_get_bool_val(node, &b);
                return Value(b != 0);
            }
            case PLIST_UINT: {
                uint64_t u = 0;
                plist_get_uint_val(node, &u);
                // The library keeps the sign only as the node's width: a 16-byte integer is an
                // unsigned value above INT64_MAX, an ordinary one is signed. A node compares
                // equal to a fresh ordinary one only when its width is ordinary too.
                Node probe(plist_new_uint(u));
                if (plist_compare_node_value(node, probe.get())) return Value(static_cast<int64_t>(u));
                return Value(u);
            }
            case PLIST_REAL: {
                double d = 0;
                plist_get_real_val(node, &d);
                return Value(d);
            }
            case PLIST_STRING: {
                uint64_t length = 0;
                const char* p = plist_get_string_ptr(node, &length);
                if (!p) return Value(std::string());
                // The same rule as the binary reader's and both writers': a string holding a NUL
                // character is refused, so that nothing is read that could never be written again.
                const std::string_view text(p, length);
                if (text.find('\0') != std::string_view::npos) return fail(kNulInString);
                return Value(sanitizedUTF8(text));
            }
            case PLIST_DATA: {
                uint64_t length = 0;
                const char* p = plist_get_data_ptr(node, &length);
                const auto* b = reinterpret_cast<const uint8_t*>(p);
                return Value(b ? Data(b, b + length) : Data());
            }
            case PLIST_DATE: {
                int32_t sec = 0, usec = 0;
                plist_get_date_val(node, &sec, &usec);
                // Parsed dates carry whole seconds truncated toward zero and the fraction's size.
                // (As a real: the library can hand back INT32_MIN, whose integer negation overflows.)
                const double fraction = std::abs(static_cast<double>(usec)) / 1e6;
                return Value(Date::fromReferenceDate(sec < 0 ? sec - fraction : sec + fraction));
            }
            case PLIST_UID: {
                uint64_t uid = 0;
                plist_get_uid_val(node, &uid);
                Value v;
                v.set(kUIDKey, uid <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                   ? Value(static_cast<int64_t>(uid))
                                   : Value(uid));
                return v;
            }
            case PLIST_ARRAY: {
                Value::Array out;
                const uint32_t n = plist_array_get_size(node);
                out.reserve(n);
                for (uint32_t i = 0; i < n; ++i) {
                    plist_t item = plist_array_get_item(node, i);
                    if (!item) return fail("missing array element");
                    auto v = read(item, depth + 1);
                    if (!v) return std::nullopt;
                    out.push_back(std::move(*v));
                }
                return Value(std::move(out));
            }
            case PLIST_DICT: {
                Value::Dictionary out;
                plist_dict_iter it = nullptr;
                plist_dict_new_iter(node, &it);
                if (!it) return Value(std::move(out));
                std::optional<Value> result;
                for (;;) {
                    char* rawKey = nullptr;
                    plist_t item = nullptr;
                    plist_dict_next_item(node, it, &rawKey, &item);
                    CString key(rawKey);
                    if (!item) {
                        result = Value(std::move(out));
                        break;
                    }
                    if (!key) {
                        fail("dictionary key missing");
                        break;
                    }
                    auto v = read(item, depth + 1);
                    if (!v) break;
                    out.insert_or_assign(sanitizedUTF8(key.get()), std::move(*v));
                }
                std::free(it);
                return result;
            }
            default: return fail("unsupported element");
        }
    }

    const std::string& reason() const { return reason_; }

private:
    std::optional<Value> fail(std::string reason) {
        if (reason_.empty()) reason_ = std::move(reason);
        return std::nullopt;
    }

    std::string reason_;
};

// The binary form read straight into values, after BinaryScan accepted its structure: a data
// value is copied once, from the input into its value, with no node tree in between. It reads
// the forms that our writer and the platform's write; anything else (16-byte integers, dates,
// sets, nulls, strings holding NUL characters or broken surrogate pairs, unusual reference
// widths) gives nullopt and the library reads the list instead, as it always has. A string holding
// a NUL character is refused outright (refusal() says so): no writer could write it again, and the
// library would cut an ASCII one short at the NUL. Reader keeps the same rule for what the library
// reads.
class BinaryReader {
public:
    explicit BinaryReader(std::string_view bytes) : b_(bytes) {
        const size_t t = b_.size() - 32;
        offsetSize_ = byte(t + 6);
        refSize_ = byte(t + 7);
        top_ = be(t + 16, 8);
        table_ = be(t + 24, 8);
    }

    std::optional<Value> read() { return object(top_, 0); }
    // Why the list is refused rather than left to the library; empty when it is not.
    const std::string& refusal() const { return refusal_; }

private:
    uint8_t byte(uint64_t i) const { return byteAt(b_, i); }
    uint64_t be(uint64_t at, unsigned n) const { return bigEndian(b_, at, n); }
    uint64_t offsetOf(uint64_t obj) const { return be(table_ + obj * offsetSize_, offsetSize_); }
    uint64_t ref(uint64_t at, uint64_t i) const { return be(at + i * refSize_, refSize_); }
    // Where an object's contents start and its count (BinaryScan checked both).
    void length(uint64_t offset, uint64_t& pos, uint64_t& n) const {
        n = byte(offset) & 0x0F;
        pos = offset + 1;
        if (n == 0x0F) {
            const unsigned width = 1u << (byte(pos) & 0x0F);
            n = be(pos + 1, width);
            pos += 1 + width;
        }
    }

    std::optional<std::string> text(uint64_t obj) const {
        const uint64_t offset = offsetOf(obj);
        const uint8_t type = byte(offset) >> 4;
        uint64_t pos = 0, n = 0;
        length(offset, pos, n);
        if (type == 0x5) {
            const std::string_view ascii = b_.substr(pos, n);
            if (ascii.find('\0') != std::string_view::npos) return refuse(kNulInString);
            return sanitizedUTF8(ascii);
        }
        if (type != 0x6) return std::nullopt;
        std::string out;
        out.reserve(n * 3);
        for (uint64_t i = 0; i < n; ++i) {
            uint32_t c = static_cast<uint32_t>(be(pos + 2 * i, 2));
            if (c == 0) return refuse(kNulInString);
            if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
            if (c >= 0xD800 && c <= 0xDBFF) {
                const uint32_t low = i + 1 < n ? static_cast<uint32_t>(be(pos + 2 * (i + 1), 2)) : 0;
                if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
            appendUTF8(out, c);
        }
        return out;
    }

    std::optional<Value> object(uint64_t obj, int depth) const {
        if (depth > PropertyList::kMaxDepth) return std::nullopt;
        const uint64_t offset = offsetOf(obj);
        const uint8_t marker = byte(offset);
        const unsigned info = marker & 0x0F;
        uint64_t pos = 0, n = 0;
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) return Value(marker == 0x09);
                return std::nullopt;
            case 0x1:
                // Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed.
                if (info > 3) return std::nullopt;
                return Value(static_cast<int64_t>(be(offset + 1, 1u << info)));
            case 0x2: {
                if (info == 2) {
                    const auto bits = static_cast<uint32_t>(be(offset + 1, 4));
                    float f = 0;
                    std::memcpy(&f, &bits, 4);
                    return Value(static_cast<double>(f));
                }
                const uint64_t bits = be(offset + 1, 8);
                double d = 0;
                std::memcpy(&d, &bits, 8);
                return Value(d);
            }
            case 0x4: {
                length(offset, pos, n);
                const auto* p = reinterpret_cast<const uint8_t*>(b_.data()) + pos;
                return Value(Data(p, p + n));
            }
            case 0x5:
            case 0x6: {
                auto s = text(obj);
                if (!s) return std::nullopt;
                return Value(std::move(*s));
            }
            case 0x8: {
                if (info != 0 && info != 1 && info != 3 && info != 7) return std::nullopt;
                const uint64_t uid = be(offset + 1, info + 1);
                Value v;
                v.set(kUIDKey, uid <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                   ? Value(static_cast<int64_t>(uid))
                                   : Value(uid));
                return v;
            }
            case 0xA: {
                length(offset, pos, n);
                Value::Array out;
                out.reserve(n);
                for (uint64_t i = 0; i < n; ++i) {
                    auto v = object(ref(pos, i), depth + 1);
                    if (!v) return std::nullopt;
                    out.push_back(std::move(*v));
                }
                return Value(std::move(out));
            }
            case 0xD: {
                length(offset, pos, n);
                Value::Dictionary out;
                for (uint64_t i = 0; i < n; ++i) {
                    auto key = text(ref(pos, i));
                    if (!key) return std::nullopt;
                    auto v = object(ref(pos, n + i), depth + 1);
                    if (!v) return std::nullopt;
                    out.insert_or_assign(std::move(*key), std::move(*v));
                }
                return Value(std::move(out));
            }
            default: return std::nullopt;
        }
    }

    std::nullopt_t refuse(const char* reason) const {
        if (refusal_.empty()) refusal_ = reason;
        return std::nullopt;
    }

    std::string_view b_;
    uint8_t offsetSize_ = 0, refSize_ = 0;
    uint64_t top_ = 0, table_ = 0;
    mutable std::string refusal_;
};

// ---- writing ----

// Why a value cannot be written, or nullptr when it can. Shared by both forms' writers so that
// they refuse the same values with the same reasons.
const char* textProblem(const std::string& s, PropertyListFormat format) {
    if (s.find('\0') != std::string::npos) return kNulInString;
    if (!isValidUTF8(s)) return "a string is not valid UTF-8";
    if (format == PropertyListFormat::XML) {
        for (unsigned char c : s) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return "a string holds a control character that XML cannot carry";
        }
    }
    return nullptr;
}

// A date as the format's whole seconds and microseconds since 2001; false outside its range.
bool dateParts(const Date& date, int32_t& sec, int32_t& usec) {
    const double ref = date.secondsSinceReferenceDate();
    if (!std::isfinite(ref) || ref < std::numeric_limits<int32_t>::min() ||
        ref >= static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0) {
        return false;
    }
    double whole = std::trunc(ref);
    long micro = std::lround((ref - whole) * 1e6);
    if (micro >= 1000000 || micro <= -1000000) {
        whole += micro > 0 ? 1 : -1;
        micro = 0;
    }
    if (whole > std::numeric_limits<int32_t>::max()) return false;
    sec = static_cast<int32_t>(whole);
    usec = static_cast<int32_t>(micro);
    return true;
}

// A one-key {"CF$UID" = n} dictionary with n in the format's range stands for a reference.
std::optional<uint32_t> uidOf(const Value::Dictionary& d) {
    if (d.size() != 1 || d.begin()->first != kUIDKey || !d.begin()->second.isInteger()) return std::nullopt;
    auto uid = d.begin()->second.asInt64();
    if (!uid || *uid < 0 || *uid > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(*uid);
}

// The XML form, through the library.
class XMLWriter {
public:
    Node write(const Value& v, int depth) {
        if (depth > PropertyList::kMaxDepth) return fail("nesting too deep");
        switch (v.type()) {
            case Value::Type::Null: return fail("null has no property-list form");
            case Value::Type::Object: return fail("an object reference has no property-list form");
            case Value::Type::Bool: return Node(plist_new_bool(*v.boolIf() ? 1 : 0));
            case Value::Type::Int: return Node(plist_new_uint(static_cast<uint64_t>(*v.intIf())));
            case Value::Type::UInt: return unsignedNode(*v.uintIf());
            case Value::Type::Double: return Node(plist_new_real(*v.doubleIf()));
            case Value::Type::String: {
                if (!checkText(*v.stringIf())) return nullptr;
                return Node(plist_new_string(v.stringIf()->c_str()));
            }
            case Value::Type::Data: {
                const auto& d = *v.dataIf();
                return Node(plist_new_data(reinterpret_cast<const char*>(d.data()), d.size()));
            }
            case Value::Type::Date: {
                int32_t sec = 0, usec = 0;
                if (!dateParts(*v.dateIf(), sec, usec)) return fail("date outside the format's range");
                return Node(plist_new_date(sec, usec));
            }
            case Value::Type::Array: {
                Node node(plist_new_array());
                for (const auto& e : *v.arrayIf()) {
                    Node item = write(e, depth + 1);
                    if (!item) return nullptr;
                    plist_array_append_item(node.get(), item.release());
                }
                return node;
            }
            case Value::Type::Dictionary: {
                const auto& d = *v.dictionaryIf();
                if (auto uid = uidOf(d)) return Node(plist_new_uid(*uid));
                Node node(plist_new_dict());
                for (const auto& [key, e] : d) {
                    if (!checkText(key)) return nullptr;
                    Node item = write(e, depth + 1);
                    if (!item) return nullptr;
                    plist_dict_set_item(node.get(), key.c_str(), item.release());
                }
                return node;
            }
        }
        return fail("unknown value");
    }

    const std::string& reason() const { return reason_; }

private:
    Node fail(std::string reason) {
        if (reason_.empty()) reason_ = std::move(reason);
        return nullptr;
    }

    bool checkText(const std::string& s) {
        if (const char* problem = textProblem(s, PropertyListFormat::XML)) {
            fail(problem);
            return false;
        }
        return true;
    }

    // The library writes a plain integer node as signed; the wide (16-byte) form that keeps an
    // unsigned value above INT64_MAX only comes from parsing one.
    Node unsignedNode(uint64_t u) {
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return Node(plist_new_uint(u));
        const std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(u) + "</integer></plist>";
        plist_t node = nullptr;
        plist_from_xml(xml.c_str(), static_cast<uint32_t>(xml.size()), &node);
        if (!node) return fail("unsigned integer");
        return Node(node);
    }

    std::string reason_;
};

// The binary form, written straight from the values into one buffer of the exact size: a data
// value of megabytes is copied once, into the output, and nothing else is built on the way.
//
// The layout is the one the platform's readers and our stored files already have: objects in
// depth-first order with the root first, each dictionary followed by its keys, each key followed
// by its value's objects; equal strings, equal keys and equal scalars written once (keys and
// strings apart, an integer and a boolean of the same number apart); data values, arrays and
// dictionaries each written where they stand; a string with any byte above 0x7F as big-endian
// UTF-16; a real that a float holds exactly in four bytes; integers in 1, 2, 4 or 8 bytes and an
// unsigned one above INT64_MAX in 16; references and offsets in the fewest bytes that hold them.
class BinaryWriter {
public:
    // Empty and a reason when the value has no binary form.
    std::optional<Data> write(const Value& root) {
        if (add(root, 0) == kFailed) return std::nullopt;
        const uint64_t count = objects_.size();
        refSize_ = neededBytes(count);
        uint64_t end = 8;
        for (const auto& o : objects_) end += size(o);
        const uint8_t offsetSize = neededBytes(end);
        Data out;
        out.reserve(end + count * offsetSize + 32);
        out.insert(out.end(), {'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        std::vector<uint64_t> offsets;
        offsets.reserve(count);
        for (const auto& o : objects_) {
            offsets.push_back(out.size());
            emit(out, o);
        }
        for (uint64_t offset : offsets) be(out, offset, offsetSize);
        out.insert(out.end(), 6, 0);
        out.push_back(offsetSize);
        out.push_back(refSize_);
        be(out, count, 8);
        be(out, 0, 8);  // the root is the first object
        be(out, end, 8);
        return out;
    }

    const std::string& reason() const { return reason_; }

private:
    static constexpr uint64_t kFailed = ~uint64_t{0};

    enum class Kind : uint8_t { Bool, Int, WideUInt, Real, Date, Uid, Key, String, Data, Array, Dictionary };
    struct Object {
        Kind kind;
        bool ascii = true;       // strings and keys
        uint64_t bits = 0;       // scalars: the value's bits; strings: UTF-16 units when not ASCII
        const void* source = nullptr;  // std::string or Data for strings, keys and data
        uint64_t first = 0, count = 0;  // containers: their references in refs_
    };

    // References and offsets take 1, 2, 3, 4 or 8 bytes; integers and references to objects
    // 1, 2, 4 or 8.
    static uint8_t neededBytes(uint64_t v) {
        return v < 0x100 ? 1 : v < 0x10000 ? 2 : v < 0x1000000 ? 3 : v < 0x100000000ULL ? 4 : 8;
    }
    static uint8_t integerBytes(uint64_t v) { return neededBytes(v) == 3 ? 4 : neededBytes(v); }
    static uint64_t lengthSize(uint64_t n) { return n < 15 ? 0 : 1 + integerBytes(n); }

    static void be(Data& out, uint64_t v, unsigned width) {
        for (unsigned i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    // A marker with a length in its low nibble, or 0xF and the length as an integer after it.
    static void marker(Data& out, uint8_t type, uint64_t n) {
        out.push_back(static_cast<uint8_t>(type | (n < 15 ? n : 0x0F)));
        if (n >= 15) integer(out, n);
    }
    static void integer(Data& out, uint64_t v) {
        const uint8_t width = integerBytes(v);
        out.push_back(static_cast<uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
        be(out, v, width);
    }

    uint64_t fail(std::string reason) {
        if (reason_.empty()) reason_ = std::move(reason);
        return kFailed;
    }

    // The index of a scalar or string equal to an earlier one, else of a new object.
    uint64_t shared(std::string identity, Object object) {
        auto [it, fresh] = sharedIndex_.try_emplace(std::move(identity), objects_.size());
        if (fresh) objects_.push_back(object);
        return it->second;
    }
    static std::string identity(char tag, uint64_t bits) {
        std::string id(9, tag);
        std::memcpy(id.data() + 1, &bits, 8);
        return id;
    }
    uint64_t text(const std::string& s, Kind kind) {
        if (const char* problem = textProblem(s, PropertyListFormat::Binary)) return fail(problem);
        Object o{kind};
        o.source = &s;
        o.ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!o.ascii) o.bits = utf16Length(s);
        return shared((kind == Kind::Key ? 'k' : 's') + s, o);
    }

    uint64_t add(const Value& v, int depth) {
        if (depth > PropertyList::kMaxDepth) return fail("nesting too deep");
        switch (v.type()) {
            case Value::Type::Null: return fail("null has no property-list form");
            case Value::Type::Object: return fail("an object reference has no property-list form");
            case Value::Type::Bool: return shared(identity('b', *v.boolIf() ? 1 : 0), {Kind::Bool, true, *v.boolIf() ? 1u : 0u});
            case Value::Type::Int: {
                const auto bits = static_cast<uint64_t>(*v.intIf());
                return shared(identity('i', bits), {Kind::Int, true, bits});
            }
            case Value::Type::UInt: {
                const uint64_t u = *v.uintIf();
                const bool wide = u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
                return shared(identity(wide ? 'w' : 'i', u), {wide ? Kind::WideUInt : Kind::Int, true, u});
            }
            case Value::Type::Double: {
                uint64_t bits = 0;
                std::memcpy(&bits, v.doubleIf(), 8);
                return shared(identity('r', bits), {Kind::Real, true, bits});
            }
            case Value::Type::Date: {
                int32_t sec = 0, usec = 0;
                if (!dateParts(*v.dateIf(), sec, usec)) return fail("date outside the format's range");
                const double seconds = static_cast<double>(sec) + static_cast<double>(usec) / 1000000;
                uint64_t bits = 0;
                std::memcpy(&bits, &seconds, 8);
                return shared(identity('d', bits), {Kind::Date, true, bits});
            }
            case Value::Type::String: return text(*v.stringIf(), Kind::String);
            case Value::Type::Data: {
                Object o{Kind::Data};
                o.source = v.dataIf();
                objects_.push_back(o);
                return objects_.size() - 1;
            }
            case Value::Type::Array: {
                const uint64_t at = objects_.size();
                objects_.push_back({Kind::Array});
                const auto& a = *v.arrayIf();
                // The container's references follow its children's own, so they are kept apart
                // until the children are done.
                std::vector<uint64_t> refs;
                refs.reserve(a.size());
                for (const auto& e : a) {
                    const uint64_t child = add(e, depth + 1);
                    if (child == kFailed) return kFailed;
                    refs.push_back(child);
                }
                place(at, refs);
                return at;
            }
            case Value::Type::Dictionary: {
                const auto& d = *v.dictionaryIf();
                if (auto uid = uidOf(d)) return shared(identity('u', *uid), {Kind::Uid, true, *uid});
                const uint64_t at = objects_.size();
                objects_.push_back({Kind::Dictionary});
                std::vector<uint64_t> refs(2 * d.size());
                size_t i = 0;
                for (const auto& [key, e] : d) {
                    const uint64_t k = text(key, Kind::Key);
                    if (k == kFailed) return kFailed;
                    const uint64_t child = add(e, depth + 1);
                    if (child == kFailed) return kFailed;
                    refs[i] = k;
                    refs[d.size() + i] = child;
                    ++i;
                }
                place(at, refs);
                return at;
            }
        }
        return fail("unknown value");
    }

    void place(uint64_t at, const std::vector<uint64_t>& refs) {
        objects_[at].first = refs_.size();
        objects_[at].count = refs.size();
        refs_.insert(refs_.end(), refs.begin(), refs.end());
    }

    uint64_t size(const Object& o) const {
        switch (o.kind) {
            case Kind::Bool: return 1;
            case Kind::Int: return 1 + integerBytes(o.bits);
            case Kind::WideUInt: return 17;
            case Kind::Real: return realIsFloat(o.bits) ? 5 : 9;
            case Kind::Date: return 9;
            case Kind::Uid: return 1 + integerBytes(o.bits);
            case Kind::Key:
            case Kind::String: {
                const auto& s = *static_cast<const std::string*>(o.source);
                const uint64_t n = o.ascii ? s.size() : o.bits;
                return 1 + lengthSize(n) + (o.ascii ? n : 2 * n);
            }
            case Kind::Data: {
                const uint64_t n = static_cast<const Data*>(o.source)->size();
                return 1 + lengthSize(n) + n;
            }
            case Kind::Array: return 1 + lengthSize(o.count) + o.count * refSize_;
            case Kind::Dictionary: return 1 + lengthSize(o.count / 2) + o.count * refSize_;
        }
        return 0;
    }

    static double realOf(uint64_t bits) {
        double d = 0;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    static bool realIsFloat(uint64_t bits) {
        const double d = realOf(bits);
        return d == static_cast<double>(static_cast<float>(d));
    }

    void emit(Data& out, const Object& o) const {
        switch (o.kind) {
            case Kind::Bool: out.push_back(o.bits ? 0x09 : 0x08); return;
            case Kind::Int: integer(out, o.bits); return;
            case Kind::WideUInt:
                out.push_back(0x14);
                be(out, 0, 8);
                be(out, o.bits, 8);
                return;
            case Kind::Real:
                if (realIsFloat(o.bits)) {
                    const float f = static_cast<float>(realOf(o.bits));
                    uint32_t fbits = 0;
                    std::memcpy(&fbits, &f, 4);
                    out.push_back(0x22);
                    be(out, fbits, 4);
                } else {
                    out.push_back(0x23);
                    be(out, o.bits, 8);
                }
                return;
            case Kind::Date:
                out.push_back(0x33);
                be(out, o.bits, 8);
                return;
            case Kind::Uid: {
                const uint8_t width = integerBytes(o.bits);
                out.push_back(static_cast<uint8_t>(0x80 | (width - 1)));
                be(out, o.bits, width);
                return;
            }
            case Kind::Key:
            case Kind::String: {
                const auto& s = *static_cast<const std::string*>(o.source);
                if (o.ascii) {
                    marker(out, 0x50, s.size());
                    out.insert(out.end(), s.begin(), s.end());
                } else {
                    marker(out, 0x60, o.bits);
                    utf16(out, s);
                }
                return;
            }
            case Kind::Data: {
                const auto& d = *static_cast<const Data*>(o.source);
                marker(out, 0x40, d.size());
                out.insert(out.end(), d.begin(), d.end());
                return;
            }
            case Kind::Array:
            case Kind::Dictionary:
                marker(out, o.kind == Kind::Array ? 0xA0 : 0xD0, o.kind == Kind::Array ? o.count : o.count / 2);
                for (uint64_t i = 0; i < o.count; ++i) be(out, refs_[o.first + i], refSize_);
                return;
        }
    }

    // Valid UTF-8 (checked before) as big-endian UTF-16, with surrogate pairs above the BMP.
    static void utf16(Data& out, const std::string& s) {
        for (char16_t unit : utf8ToUTF16(s)) be(out, unit, 2);
    }

    std::vector<Object> objects_;
    std::vector<uint64_t> refs_;
    std::unordered_map<std::string, uint64_t> sharedIndex_;
    uint8_t refSize_ = 1;
    std::string reason_;
};

}  // namespace

std::optional<Value> PropertyList::propertyListWithData(std::span<const uint8_t> data, PropertyListFormat* format,
                                                        Error* error) {
    auto failed = [&](const std::string& reason) -> std::optional<Value> {
        if (error) *error = readError(reason);
        return std::nullopt;
    };
    if (data.empty()) return failed("no data");
    if (data.size() > kMaxSize) return failed("too large");
    const std::string_view view(reinterpret_cast<const char*>(data.data()), data.size());
    const bool binary = plist_is_binary(view.data(), static_cast<uint32_t>(view.size())) != 0;
    plist_t raw = nullptr;
    if (binary) {
        // Read where it lies (the binary reader keeps to the length it is given): a large data
        // value is not copied once more.
        if (auto reason = BinaryScan(view).check(); !reason.empty()) return failed(reason);
        BinaryReader ours(view);
        if (auto value = ours.read()) {
            if (format) *format = PropertyListFormat::Binary;
            return value;
        }
        if (!ours.refusal().empty()) return failed(ours.refusal());
        plist_from_bin(view.data(), static_cast<uint32_t>(view.size()), &raw);
    } else {
        // A terminated copy: the text parser then never meets an unterminated buffer.
        const std::string bytes(view);
        // Only text that looks like XML goes to the XML parser.
        const size_t start = bytes.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
        if (start == std::string::npos || bytes[start] != '<') return failed("not a property list");
        // The parser accepts a document cut off after its last value; a complete one closes
        // its plist element.
        const size_t last = bytes.find_last_not_of(std::string_view(" \t\r\n\0", 5));
        if (last == std::string::npos || last < 7 || bytes.compare(last - 7, 8, "</plist>") != 0) {
            return failed("truncated XML property list");
        }
        if (auto reason = checkXMLShape(bytes); !reason.empty()) return failed(reason);
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &raw);
    }
    Node root(raw);
    if (!root) return failed(binary ? "damaged binary property list" : "damaged XML property list");
    Reader reader;
    auto value = reader.read(root.get(), 0);
    if (!value) return failed(reader.reason());
    if (format) *format = binary ? PropertyListFormat::Binary : PropertyListFormat::XML;
    return value;
}

std::optional<Data> PropertyList::dataWithPropertyList(const Value& plist, PropertyListFormat format, Error* error) {
    if (format == PropertyListFormat::Binary) {
        BinaryWriter writer;
        auto data = writer.write(plist);
        if (!data && error) *error = writeError(writer.reason());
        return data;
    }
    XMLWriter writer;
    Node root = writer.write(plist, 0);
    if (!root) {
        if (error) *error = writeError(writer.reason());
        return std::nullopt;
    }
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &out, &length);
    CString text(out);
    if (!text) {
        if (error) *error = writeError("the writer failed");
        return std::nullopt;
    }
    const auto* b = reinterpret_cast<const uint8_t*>(text.get());
    return Data(b, b + length);
}

std::optional<Value> PropertyList::propertyListWithContentsOfFile(const std::string& path, PropertyListFormat* format,
                                                                  Error* error) {
    auto data = readFile(path, error, kMaxSize);
    if (!data) return std::nullopt;
    Error e;
    auto value = propertyListWithData(*data, format, &e);
    if (!value && error) {
        auto info = e.userInfo();
        info[Error::kFilePathKey] = Value(path);
        *error = Error(e.domain(), e.code(), std::move(info));
    }
    return value;
}

bool PropertyList::writePropertyList(const Value& plist, const std::string& path, PropertyListFormat format,
                                     Error* error, unsigned mode) {
    auto data = dataWithPropertyList(plist, format, error);
    return data && writeFileAtomically(path, *data, error, mode);
}

}  // namespace platform
