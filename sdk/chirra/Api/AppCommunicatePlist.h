// The binary property list of a pasteboard message, written straight into one buffer of its exact
// size: each value's bytes are copied once, where the general writer copies a large data value
// into a tree node, then into a growing output buffer, then into the result.
//
// Only what messages hold is written here: dictionaries with text keys, texts and data. For
// anything else (or text that is not UTF-8, or holds a NUL) the answer is none and the caller
// takes the general writer, which also gives the refusals their reasons.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace chirra {

struct PlistEntry;
// A dictionary given as its entries, in the order they are written; keys must be distinct.
using PlistEntries = std::vector<PlistEntry>;
// One entry of a dictionary, its value not copied: a value, a dictionary, data lent by its owner,
// or a dictionary given as its entries.
struct PlistEntry {
    std::string_view key;
    const platform::Value* value = nullptr;
    const platform::Value::Dictionary* dictionary = nullptr;
    const platform::Data* data = nullptr;
    const PlistEntries* entries = nullptr;
};

// A dictionary's entries in its own (key) order.
PlistEntries entriesOf(const platform::Value::Dictionary& dictionary);
// The value an entry stands for, copied: for the general writer when this one declines.
platform::Value valueOf(const PlistEntry& entry);

std::optional<platform::Data> binaryPlistOfMessage(const PlistEntries& entries);

}  // namespace chirra
