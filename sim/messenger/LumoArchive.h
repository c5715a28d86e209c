// The keyed-archive format as the Lumo messenger family reads and writes it, written from the
// format (a property list of "$top" and "$objects" whose references are {"CF$UID" = n}) on the
// property-list library alone: nothing is shared with the application's archiver, so a fault on
// one side is not mirrored on the other. Reading is bounded (size, depth, references).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace sim::lumoarchive {

inline constexpr size_t kMaxBytes = 16u << 20;

// A decoded object: plain values stay values; an object of another class becomes a dictionary of
// its keyed values plus "$classname" (its recorded class name).
std::optional<platform::Value> read(const platform::Data& bytes, const std::string& rootKey);

// An object to write: a plain value, or a dictionary holding "$classname" (and optionally
// "$classes", the chain) for an object of that class whose other entries are its keyed values.
std::optional<platform::Data> write(const platform::Value& root, const std::string& rootKey);

}  // namespace sim::lumoarchive
