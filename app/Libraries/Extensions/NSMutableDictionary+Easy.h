// NSMutableDictionary(Easy): removing entries by their keys. Each operation changes the dictionary
// in place; a receiver that is not a dictionary is left alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Value.h"

namespace quendle {

// Removes every entry whose key is not in the collection: an array's elements, a dictionary's
// values, or — for a text — the keys that are part of it.
void removeObjectsExceptForKeysInGroup(platform::Value& dictionary, const platform::Value& collection);
// Removes every entry whose key does not contain the text.
void removeObjectsExceptForKeysContainsTheString(platform::Value& dictionary, std::string_view text);
// Keeps only the entries whose keys are in the list, compared without regard to case and
// diacritics; an empty list changes nothing.
void removeObjectsExceptForKeys(platform::Value& dictionary, const std::vector<std::string>& keys);

}  // namespace quendle
