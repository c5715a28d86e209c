// The excluded-from-backup mark on a file or folder: an extended attribute
// ("user.quendle.excluded-from-backup" = "1"); on a file system that refuses extended attributes,
// a marker file ".excluded-from-backup" inside the folder (or beside the file, named after it).
#pragma once

#include <string>

#include "platform/core/Error.h"

namespace platform {

inline constexpr const char* kExcludedFromBackupAttribute = "user.quendle.excluded-from-backup";
inline constexpr const char* kExcludedFromBackupMarker = ".excluded-from-backup";

// Sets the mark; false (with `error`, the POSIX domain) when the item does not exist or neither
// form can be written.
bool setExcludedFromBackup(const std::string& path, bool excluded, Error* error = nullptr);
bool isExcludedFromBackup(const std::string& path);

}  // namespace platform
