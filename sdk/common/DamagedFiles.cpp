/*
 * Reads property-list files and opens SQLite databases in such a way that damaged content is moved
 * out of the way instead of being met again. Both paths rely on setAsideDamaged for the move and
 * on damagedText for the wording. Nothing is logged here: the text goes back through `damage`,
 * which may be null. For databases, open runs checkFile on each new connection, and
 * isDamagedDatabase separates damage from failures that leave the file where it is.
 */
#include "sdk/common/DamagedFiles.h"

#include <sqlite3.h>

#include <cstdio>
#include <string_view>

#include "platform/storage/DamagedFile.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"

namespace sdkcommon {

namespace {
constexpr const char* kJournals[] = {"-wal", "-shm", "-journal"};

// The check every open makes: the header and the schema (a file that is no database fails here),
// then the structure of every page (the stores are small: a few hundred rows at most).
int checkFile(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(stmt, 0);
            // The step succeeds even when the check finds a fault, because the fault arrives as
            // row text. Text other than "ok" is therefore turned into SQLITE_CORRUPT, so that
            // isDamagedDatabase recognises it.
            rc = text && std::string_view(reinterpret_cast<const char*>(text)) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
        } else if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        }
    }
    // Also reached after a failed prepare, where the null statement is harmless. An unfinalized
    // statement would make sqlite3_close refuse to close the connection.
    sqlite3_finalize(stmt);
    return rc;
}

sqlite3* open(const std::string& path, int flags, int* rc) {
    sqlite3* db = nullptr;
    *rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (*rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, so it has to be released
        // here.
        sqlite3_close(db);
        return nullptr;
    }
    *rc = checkFile(db);
    // Only damage rejects the connection. After another check result, such as SQLITE_BUSY, the
    // connection is still returned with `*rc` not SQLITE_OK, so callers must test the pointer and
    // not the code.
    if (isDamagedDatabase(*rc)) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}
}  // namespace

std::optional<std::string> setAsideDamaged(const std::string& path) {
    if (auto aside = platform::moveAsideDamaged(path)) return aside;
    bool isDirectory = false;
    if (platform::fileExistsAtPath(path, &isDirectory) && !isDirectory) platform::removeItemAtPath(path);
    return std::nullopt;
}

std::string damagedText(const std::string& what, const std::string& path, const std::string& reason,
                        const std::optional<std::string>& aside) {
    std::string text = what + " " + path + " is damaged (" + reason + "): ";
    text += aside ? "moved aside as " + *aside : std::string("could not be moved aside");
    return text + ", a new one is made";
}

std::optional<platform::Value> readPropertyListFile(const std::string& path, bool dictionary, const std::string& what,
                                                    std::string* damage, size_t maxSize) {
    bool isDirectory = false;
    if (!platform::fileExistsAtPath(path, &isDirectory)) return std::nullopt;
    // Stands only for a folder; for a file, one of the branches below replaces it.
    std::string reason = "a folder stands in its place";
    if (!isDirectory) {
        platform::Error error;
        auto data = platform::readFile(path, &error, maxSize);
        if (data) {
            if (auto plist = platform::PropertyList::propertyListWithData(*data))
                if (dictionary ? plist->dictionaryIf() != nullptr : plist->arrayIf() != nullptr) return plist;
            // Covers both data that does not parse and a list of the other kind, such as an array
            // when `dictionary` is true.
            reason = dictionary ? "not a property-list dictionary" : "not a property-list array";
        } else {
            reason = error.localizedDescription();
        }
    }
    const auto aside = setAsideDamaged(path);
    if (damage) *damage = damagedText(what, path, reason, aside);
    return std::nullopt;
}

bool isDamagedDatabase(int rc) { return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT; }

sqlite3* openDatabase(const std::string& path, int flags, const std::string& what, std::string* damage) {
    bool isDirectory = false;
    if (platform::fileExistsAtPath(path, &isDirectory) && isDirectory) {
        // Done before opening because SQLite reports a folder as a file it cannot open, which is
        // not a damage code and would end in the early return below.
        const auto aside = setAsideDamaged(path);
        if (damage) *damage = damagedText(what, path, "a folder stands in its place", aside);
    }
    int rc = SQLITE_OK;
    if (sqlite3* db = open(path, flags, &rc)) return db;
    if (!isDamagedDatabase(rc)) return nullptr;
    if (damage) *damage = setAsideDamagedDatabase(path, what, sqlite3_errstr(rc));
    // Tried once more, not in a loop. With the old file gone, this gives a database only if
    // `flags` include SQLITE_OPEN_CREATE.
    return open(path, flags, &rc);
}

std::string setAsideDamagedDatabase(const std::string& path, const std::string& what, const std::string& reason) {
    const auto aside = setAsideDamaged(path);
    // The journal files belong to the damaged file: they go with it (those of an earlier copy set
    // aside are dropped), never into the new database.
    for (const char* suffix : kJournals) {
        // The suffix goes after ".damaged" so that SQLite still finds the journal beside the moved
        // copy: "a.db-wal" becomes "a.db.damaged-wal".
        const std::string journal = path + suffix, target = path + ".damaged" + suffix;
        if (platform::fileExistsAtPath(target)) platform::removeItemAtPath(target);
        if (!platform::fileExistsAtPath(journal)) continue;
        // Without a moved database the journal has nothing to accompany, so it is deleted, as it
        // is when the rename fails.
        if (!aside || std::rename(journal.c_str(), target.c_str()) != 0) platform::removeItemAtPath(journal);
    }
    return damagedText(what, path, reason, aside);
}

}  // namespace sdkcommon
