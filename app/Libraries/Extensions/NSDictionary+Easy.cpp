#include "app/Libraries/Extensions/NSDictionary+Easy.h"

#include "app/Libraries/Extensions/NSObject+Easy.h"

namespace quendle {

using platform::Value;

namespace {

// The description text that a field or value contributes.
std::string describe(const Value& v) {
    if (v.isString() || v.isNumber()) return theStringValue(v);
    return v.description();
}

// Letters, digits and "-_.~" stay; so do "[" and "]" when asked. Everything else is escaped byte by
// byte as %XX (upper-case), among them ":/?&=;+!@#$()',*", the space and every non-ASCII byte.
std::string percentEscape(std::string_view text, bool keepBrackets) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~' || (keepBrackets && (c == '[' || c == ']'));
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

void flatten(const Value& key, const Value& value, std::vector<QueryStringPair>& out) {
    if (const auto* dict = value.dictionaryIf()) {
        // The dictionary's keys are already in ascending text order.
        for (const auto& [inner, element] : *dict) {
            const Value nested = key.isNull() ? Value(inner) : Value(describe(key) + "[" + inner + "]");
            flatten(nested, element, out);
        }
    } else if (const auto* array = value.arrayIf()) {
        const Value nested(describe(key) + "[]");
        for (const auto& element : *array) flatten(nested, element, out);
    } else {
        out.emplace_back(key, value);
    }
}

}  // namespace

std::string QueryStringPair::URLEncodedStringValue() const {
    const std::string field = percentEscape(describe(field_), true);
    if (value_.isNull()) return field;
    return field + "=" + percentEscape(describe(value_), false);
}

std::vector<QueryStringPair> QueryStringPairsFromKeyAndValue(const Value& key, const Value& value) {
    std::vector<QueryStringPair> out;
    flatten(key, value, out);
    return out;
}

std::string UTF8EncodedParametersString(const Value& dictionary) {
    std::string out;
    for (const auto& pair : QueryStringPairsFromKeyAndValue(Value(), dictionary)) {
        if (!out.empty()) out += '&';
        out += pair.URLEncodedStringValue();
    }
    return out;
}

Value objectForTreeStyleKey(const Value& dictionary, std::string_view path) {
    const Value* current = &dictionary;
    size_t start = 0;
    while (true) {
        if (!current->isDictionary()) return Value();
        const size_t slash = path.find('/', start);
        const std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        current = &(*current)[component];
        if (slash == std::string_view::npos) return *current;
        start = slash + 1;
    }
}

Value mappingSourceKey(const Value& dictionary, const std::string& sourceKey, const std::string& destinationKey) {
    Value copy = dictionary.isDictionary() ? dictionary : Value(Value::Dictionary{});
    auto& entries = *copy.dictionaryIf();
    if (sourceKey == destinationKey) return copy;
    auto it = entries.find(sourceKey);
    if (it == entries.end()) {
        entries.erase(destinationKey);
        return copy;
    }
    Value moved = std::move(it->second);
    entries.erase(it);
    entries[destinationKey] = std::move(moved);
    return copy;
}

}  // namespace quendle
