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

#include "platform/storage/FileManager.h"
#include "platform/text/Unicode.h"

namespace platform {

namespace {

constexpr const char* kUIDKey = "CF$UID";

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
    uint8_t byte(size_t i) const { return static_cast<uint8_t>(b_[i]); }
    uint64_t be(size_t at, size_t n) const {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | byte(at + i);
        return v;
    }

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
                return Value(sanitizedUTF8(std::string_view(p, length)));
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
                const double fraction = std::abs(usec) / 1e6;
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

// ---- writing ----

class Writer {
public:
    explicit Writer(PropertyListFormat format) : format_(format) {}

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
                const double ref = v.dateIf()->secondsSinceReferenceDate();
                if (!std::isfinite(ref) || ref < std::numeric_limits<int32_t>::min() ||
                    ref >= static_cast<double>(std::numeric_limits<int32_t>::max()) + 1.0) {
                    return fail("date outside the format's range");
                }
                double whole = std::trunc(ref);
                long usec = std::lround((ref - whole) * 1e6);
                if (usec >= 1000000 || usec <= -1000000) {
                    whole += usec > 0 ? 1 : -1;
                    usec = 0;
                }
                if (whole > std::numeric_limits<int32_t>::max()) return fail("date outside the format's range");
                return Node(plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(usec)));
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
                if (d.size() == 1 && d.begin()->first == kUIDKey) {
                    if (auto uid = d.begin()->second.asInt64();
                        uid && d.begin()->second.isInteger() && *uid >= 0 && *uid <= UINT32_MAX) {
                        return Node(plist_new_uid(static_cast<uint64_t>(*uid)));
                    }
                }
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

    bool refuse(std::string reason) {
        fail(std::move(reason));
        return false;
    }

    bool checkText(const std::string& s) {
        if (s.find('\0') != std::string::npos) return refuse("a string holds a NUL character");
        if (!isValidUTF8(s)) return refuse("a string is not valid UTF-8");
        if (format_ == PropertyListFormat::XML) {
            for (unsigned char c : s) {
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    return refuse("a string holds a control character that XML cannot carry");
                }
            }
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

    PropertyListFormat format_;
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
    Writer writer(format);
    Node root = writer.write(plist, 0);
    if (!root) {
        if (error) *error = writeError(writer.reason());
        return std::nullopt;
    }
    char* out = nullptr;
    uint32_t length = 0;
    if (format == PropertyListFormat::Binary) plist_to_bin(root.get(), &out, &length);
    else plist_to_xml(root.get(), &out, &length);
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
