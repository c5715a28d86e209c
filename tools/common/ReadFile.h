// Reading a whole input file for a command-line tool, with every failure named: a directory, a
// file that cannot be opened or read, one larger than the limit (a device such as /dev/zero never
// ends), and an empty one. The tools print the reason and exit, and never meet an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tools {

// What a stream file may hold: well beyond any test stream, far below what exhausts memory.
inline constexpr size_t kMaxInputFileBytes = size_t{128} << 20;

// The file's bytes, or nothing with `*error` saying why ("is a directory", "is empty", ...).
std::optional<std::vector<uint8_t>> readInputFile(const std::string& path, size_t maxBytes,
                                                  std::string* error);

}  // namespace tools
