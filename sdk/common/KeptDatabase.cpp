#include "sdk/common/KeptDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/storage/FileManager.h"

namespace sdkcommon {

namespace {
constexpr const char* kJournals[] = {"-wal", "-shm", "-journal"};
constexpr off_t kMaxJournalSize = 64 << 20;
constexpr int kBusyTimeoutMs = 5000;

// The check every open makes: the header and the schema (a file that is no database fails here),
// then the structure of every page (the stores are small: a few hundred rows at most).
int checkFile(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            rc = text && std::string_view(reinterpret_cast<const char*>(text)) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(stmt);
    return rc;
}

sqlite3* open(const std::string& path, int flags, int* rc, std::string* why) {
    sqlite3* db = nullptr;
    *rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    // Another connection writing meanwhile is waited for a while; a store still locked after that
    // is a sound one all the same.
    if (*rc == SQLITE_OK) sqlite3_busy_timeout(db, kBusyTimeoutMs);
    if (*rc == SQLITE_OK) *rc = checkFile(db);
    if (*rc == SQLITE_OK || *rc == SQLITE_BUSY || *rc == SQLITE_LOCKED) return db;
    // A page check that found damage leaves no error on the connection: the code says it.
    *why = db && sqlite3_errcode(db) != SQLITE_OK ? sqlite3_errmsg(db) : sqlite3_errstr(*rc);
    if (const int err = db ? sqlite3_system_errno(db) : 0) *why += std::string(" (") + std::strerror(err) + ")";
    sqlite3_close(db);
    return nullptr;
}

// Why the item at `path` is no journal SQLite could use; empty when it is one or nothing is there.
std::string journalDamage(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (::stat(path.c_str(), &st) != 0) return "is a link to nothing";
    if (S_ISDIR(st.st_mode)) return "a folder stands in its place";
    if (!S_ISREG(st.st_mode)) return "is not a file";
    if (st.st_size > kMaxJournalSize) return "is larger than " + std::to_string(kMaxJournalSize) + " bytes";
    return {};
}
}  // namespace

platform::KeptFileLog taggedLog(std::string tag) {
    return [tag = std::move(tag)](const std::string& line) { platform::sayKeptFileLine(tag + line); };
}

bool isDamagedDatabase(int rc) { return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT; }

OpenedDatabase openDatabase(const std::string& path, int flags, std::string_view store,
                            const platform::KeptFileLog& say) {
    OpenedDatabase result;
    // What no reading can make a database of is moved aside before SQLite meets it: a device
    // would read as an empty database that swallows every write.
    if (platform::isNonFileAtPath(path)) {
        const auto file = platform::readKeptFile(path, 0);
        if (!setAsideDamagedDatabase(path, store, file.reason.empty() ? "is not a file" : file.reason, say)) {
            result.failure = path + " is damaged and stays in place";
            return result;
        }
    }
    for (const char* suffix : kJournals) {
        const std::string journal = path + suffix;
        if (const auto damage = journalDamage(journal); !damage.empty())
            if (!platform::setAsideDamagedFile(journal, store, damage, say)) {
                result.failure = journal + " is damaged and stays in place";
                return result;
            }
    }
    int rc = SQLITE_OK;
    std::string why;
    if ((result.db = open(path, flags, &rc, &why))) return result;
    if (isDamagedDatabase(rc) && setAsideDamagedDatabase(path, store, "is damaged (" + why + ")", say)) {
        if ((result.db = open(path, flags, &rc, &why))) return result;
    }
    result.failure = path + ": " + why;
    return result;
}

bool setAsideDamagedDatabase(const std::string& path, std::string_view store, std::string_view reason,
                             const platform::KeptFileLog& say) {
    const auto aside = platform::setAsideDamagedFile(path, store, reason, say);
    if (!aside) return false;
    // The journal files belong to the damaged file: they go with it, never into the new database.
    for (const char* suffix : kJournals) {
        const std::string journal = path + suffix;
        struct stat st {};
        if (::lstat(journal.c_str(), &st) != 0) continue;
        if (std::rename(journal.c_str(), (*aside + suffix).c_str()) != 0) platform::removeItemAtPath(journal);
    }
    return true;
}

void SaidOnce::say(const std::string& line, const platform::KeptFileLog& log) {
    if (said_.exchange(true)) return;
    platform::sayKeptFileLine(line, log);
}

}  // namespace sdkcommon
