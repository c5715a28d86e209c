// NSDictionary(Easy): the query string of a (possibly nested) dictionary, and two small dictionary
// operations.
//
//   {"b": 1, "a": "x y"}        -> "a=x%20y&b=1"   (keys sorted)
//   {"p": {"q": 1}}             -> "p[q]=1"
//   {"p": [1, 2]}               -> "p[]=1&p[]=2"
//   {"k": null}                 -> "k"
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"
#include "platform/text/StringEncoding.h"

namespace quendle {

// One field/value pair of a query string; both are used through their description text.
class QueryStringPair {
public:
    QueryStringPair(platform::Value field, platform::Value value) : field_(std::move(field)), value_(std::move(value)) {}
    const platform::Value& field() const { return field_; }
    const platform::Value& value() const { return value_; }

    // "field=value" with both percent-encoded in the encoding: the field keeps "[]." so that
    // nested names keep their brackets, the value does not; a null value gives the encoded field
    // alone.
    std::string URLEncodedStringValueWithEncoding(platform::StringEncoding encoding) const;

private:
    platform::Value field_;
    platform::Value value_;
};

// Flattens a value under a key (null for the top dictionary): dictionaries by their keys in
// ascending order ("outer[inner]"), arrays element by element ("outer[]"), anything else one pair.
std::vector<QueryStringPair> QueryStringPairsFromKeyAndValue(const platform::Value& key, const platform::Value& value);

// The query string of a dictionary: every pair encoded, joined with "&"; empty for an empty one.
std::string parametersStringEncodedWithEncoding(const platform::Value& dictionary, platform::StringEncoding encoding);
std::string UTF8EncodedParametersString(const platform::Value& dictionary);

// The object at a "/"-separated path of nested dictionaries; null when any step meets something
// that is not a dictionary or the key is missing.
platform::Value objectForTreeStyleKey(const platform::Value& dictionary, std::string_view path);

// A copy in which the source key's value has moved to the destination key; when the source has no
// value, the destination key is removed.
platform::Value mappingSourceKey(const platform::Value& dictionary, const std::string& sourceKey,
                                 const std::string& destinationKey);

}  // namespace quendle
