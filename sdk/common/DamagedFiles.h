// Files the SDKs keep between runs (key stores, a stored strategy, record indexes, SQLite stores)
// can be found damaged: cut short by a full disk or a power cut, written over by something else, or
// a folder standing where the file belongs. Such a file is moved aside once, as
// "<name>.damaged" beside it (an earlier one replaced), and the SDK starts again with an empty one
// that it writes anew: the next launch meets a good file instead of the same damage, nothing is
// deleted that could still be looked at, and each SDK logs one line naming the file (the line is
// written even while the SDK's own log is off).
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

struct sqlite3;

namespace sdkcommon {

// Moves `path` aside as "<path>.damaged"; the new path, or nullopt when it could not be moved (a
// plain file is then removed, so it is not met again).
std::optional<std::string> setAsideDamaged(const std::string& path);

// The text of the SDK's log line for a damaged file `what` (e.g. "key store") at `path`, after
// `setAsideDamaged` answered `aside`: "key store /x/.k.plist is damaged (not a property list):
// moved aside as /x/.k.plist.damaged, a new one is made".
std::string damagedText(const std::string& what, const std::string& path, const std::string& reason,
                        const std::optional<std::string>& aside);

// A dictionary kept as a property-list file. A missing file reads as empty; a file that is there
// but holds no dictionary (or cannot be read, or is a folder) is set aside and reads as empty,
// with the log text in `damage`.
platform::Value::Dictionary readDictionaryFile(const std::string& path, const std::string& what,
                                               std::string* damage, size_t maxSize = 1u << 20);

// SQLite result codes that say the file is no database SQLite can use.
bool isDamagedDatabase(int rc);

// Opens the SQLite database at `path` with `flags` (creating it when they say so) and reads its
// schema. When that says the file is no database (or a folder stands there), the file is set aside
// with its journal files and a new database is opened in its place; `damage` then holds the log
// text. Null when no database could be opened (`damage` may still say why).
sqlite3* openDatabase(const std::string& path, int flags, const std::string& what, std::string* damage);

// For damage found on a connection already open: after the caller closed it, sets the database
// file aside with its journal files; answers the log text.
std::string setAsideDamagedDatabase(const std::string& path, const std::string& what, const std::string& reason);

}  // namespace sdkcommon
