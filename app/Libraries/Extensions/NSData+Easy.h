// NSData(Easy): writing bytes to a file under the Documents directory.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace quendle {

// Writes the bytes atomically to Documents/<directory>/<name>.<extension> (without the directory
// part when it is none or empty), creating the directory when needed, and returns the file's path
// — also when the write failed. When the name or the extension is empty, or when any of the three
// holds a path separator or is "..", nothing is written and the Documents path itself comes back:
// the names never reach outside the Documents directory.
std::string writeToFileDirectory(const platform::Data& data, const std::optional<std::string>& directory,
                                 const std::string& name, const std::string& extension);
// A single path component that stays where it is put: not "." or "..", without "/" or NUL.
bool isPlainPathComponent(const std::string& part);
// The same without a directory: Documents/<name>.<extension>.
std::string writeToFileNamed(const platform::Data& data, const std::string& name, const std::string& extension);

}  // namespace quendle
