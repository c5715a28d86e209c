/*
 * Turns nested dictionaries into query strings, and reads or renames dictionary entries. For a
 * query, the value is first flattened into a list of pairs, then each pair is escaped and the
 * results are joined. The dictionary operations leave their input unchanged and return a value of
 * their own.
 */
#include "app/Libraries/Extensions/NSDictionary+Easy.h"

#include "app/Libraries/Extensions/NSString+Easy.h"

namespace quendle {

using platform::Value;

namespace {

// The description text that a field or value contributes.
std::string describe(const Value& v) { return v.description(); }

// Escapes the text's bytes in the encoding; a text the encoding cannot hold contributes nothing.
std::string escape(const std::string& text, platform::StringEncoding encoding, bool keepBrackets) {
    if (encoding == platform::StringEncoding::UTF8)
        return percentEscapeBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, keepBrackets);
    const auto bytes = platform::dataUsingEncoding(text, encoding);
    return bytes ? percentEscapeBytes(*bytes, keepBrackets) : std::string();
}

// Walks depth first and grows the name on the way down: {"p": {"q": [1, 2]}} passes "p" and "p[q]"
// and gives "p[q][]" twice, with 1 and 2. An empty dictionary or array adds no pair.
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

std::string QueryStringPair::URLEncodedStringValueWithEncoding(platform::StringEncoding encoding) const {
    const std::string field = escape(describe(field_), encoding, true);
    // Only null drops the equals sign; an empty text still gives "k=".
    if (value_.isNull()) return field;
    return field + "=" + escape(describe(value_), encoding, false);
}

std::vector<QueryStringPair> QueryStringPairsFromKeyAndValue(const Value& key, const Value& value) {
    std::vector<QueryStringPair> out;
    flatten(key, value, out);
    return out;
}

std::string parametersStringEncodedWithEncoding(const Value& dictionary, platform::StringEncoding encoding) {
    std::string out;
    bool first = true;
    for (const auto& pair : QueryStringPairsFromKeyAndValue(Value(), dictionary)) {
        // A flag is used because the output can still be empty after a first pair that encodes to
        // nothing, and the next pair needs its separator even then.
        if (!first) out += '&';
        first = false;
        out += pair.URLEncodedStringValueWithEncoding(encoding);
    }
    return out;
}

std::string UTF8EncodedParametersString(const Value& dictionary) {
    return parametersStringEncodedWithEncoding(dictionary, platform::StringEncoding::UTF8);
}

Value objectForTreeStyleKey(const Value& dictionary, std::string_view path) {
    const Value* current = &dictionary;
    size_t start = 0;
    while (true) {
        if (!current->isDictionary()) return Value();
        const size_t slash = path.find('/', start);
        const std::string_view component = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // Moves a pointer down the tree, so nothing is copied until the return. For "a/b" the
        // rounds look up "a", then "b"; a trailing slash as in "a/" looks up the empty key last.
        current = &(*current)[component];
        if (slash == std::string_view::npos) return *current;
        start = slash + 1;
    }
}

Value mappingSourceKey(const Value& dictionary, const std::string& sourceKey, const std::string& destinationKey) {
    // Any other kind of value starts as an empty dictionary, which keeps the dereference below
    // valid.
    Value copy = dictionary.isDictionary() ? dictionary : Value(Value::Dictionary{});
    auto& entries = *copy.dictionaryIf();
    if (sourceKey == destinationKey) return copy;
    auto it = entries.find(sourceKey);
    if (it == entries.end()) {
        entries.erase(destinationKey);
        return copy;
    }
    // The value must be taken out before its entry is erased. An existing destination is
    // overwritten: moving "a" to "b" in {"a": 1, "b": 2} leaves {"b": 1}.
    Value moved = std::move(it->second);
    entries.erase(it);
    entries[destinationKey] = std::move(moved);
    return copy;
}

}  // namespace quendle
