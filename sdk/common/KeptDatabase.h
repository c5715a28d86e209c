// The SDKs' SQLite stores under the kept-file rule (platform/storage/KeptFile.h), and the lines of
// the SDKs' kept files.
//
// A store's database is its file and the journal files beside it ("-wal", "-shm", "-journal").
// Damage is moved aside, the database with its journals, and a new store made: a file SQLite
// reads and refuses (not a database, a damaged page), or anything that is not a plain file where
// the database belongs (a folder, a link to a device). Anything that is not a plain file where a
// journal belongs, or a journal over 64 MiB, is moved aside alone: the database stays. A store that
// cannot be opened or read now (no permission, no free descriptor, an I/O error) is no damage: it
// stays as it is and the SDK tries again later; the SDK says so once (`SaidOnce`).
//
// Every line goes through the process's kept-file log, so that it reaches the application's log
// whatever the SDK's own log is set to.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/storage/KeptFile.h"

struct sqlite3;

namespace sdkcommon {

// A kept-file log that puts the SDK's tag (such as "CRIX <ERROR>: ") before each line.
platform::KeptFileLog taggedLog(std::string tag);

// SQLite result codes that say the file is no database SQLite can use.
bool isDamagedDatabase(int rc);

struct OpenedDatabase {
    sqlite3* db = nullptr;
    // Without a database: why it could not be opened now.
    std::string failure;
};

// Opens the database at `path` with `flags` (creating it when they say so) and checks its pages;
// damage is moved aside (lines to `say`, the store named `store`) and a new database opened in its
// place.
OpenedDatabase openDatabase(const std::string& path, int flags, std::string_view store,
                            const platform::KeptFileLog& say);

// For damage found on a connection already open: after the caller closed it, moves the database
// aside with its journals. False when it stays (the copies' limit, a failed move; said in the line).
bool setAsideDamagedDatabase(const std::string& path, std::string_view store, std::string_view reason,
                             const platform::KeptFileLog& say);

// A trouble said once until it clears: `say` writes the line the first time only; `clear` (after
// the trouble is over) lets the next one be said again.
class SaidOnce {
public:
    void say(const std::string& line, const platform::KeptFileLog& log);
    void clear() { said_ = false; }

private:
    std::atomic<bool> said_{false};
};

}  // namespace sdkcommon
