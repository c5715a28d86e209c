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

// One entry of a top-level dictionary, its value not copied: a value or a dictionary.
struct PlistEntry {
    std::string_view key;
    const platform::Value* value = nullptr;
    const platform::Value::Dictionary* dictionary = nullptr;
};
// A top-level dictionary given as its entries; keys must be distinct.
using PlistEntries = std::vector<PlistEntry>;

std::optional<platform::Data> binaryPlistOfMessage(const PlistEntries& entries);

}  // namespace chirra
