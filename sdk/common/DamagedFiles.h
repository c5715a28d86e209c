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

// A property list kept in a file, a dictionary or (`dictionary` false) an array. A missing file
// reads as nullopt; so does a file that is there but holds no property list of that kind (or
// cannot be read, or is a folder): it is set aside, with the log text in `damage`.
std::optional<platform::Value> readPropertyListFile(const std::string& path, bool dictionary, const std::string& what,
                                                    std::string* damage, size_t maxSize);

// SQLite result codes that say the file is no database SQLite can use.
bool isDamagedDatabase(int rc);

// Opens the SQLite database at `path` with `flags` (creating it when they say so) and checks its
// pages. When the file is no database, a page is damaged, or a folder stands there, the file is set
// aside with its journal files and a new database is opened in its place; `damage` then holds the
// log text. Null when no database could be opened (`damage` may still say why).
sqlite3* openDatabase(const std::string& path, int flags, const std::string& what, std::string* damage);

// For damage found on a connection already open: after the caller closed it, sets the database
// file aside with its journal files; answers the log text.
std::string setAsideDamagedDatabase(const std::string& path, const std::string& what, const std::string& reason);

}  // namespace sdkcommon
