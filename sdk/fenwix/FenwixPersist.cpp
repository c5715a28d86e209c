/*
 * Keeps analytics records in one SQLite table, each as an encrypted archive beside plain columns
 * that queries can filter on. Saving takes a record through its archive, DES and a bound
 * statement; reading goes the other way, into an object made by the factory registered for the
 * row's type, so a type must be registered before its records are saved or read. A shared handler
 * owns the connection and opens it on first use, and its mutex guards the path, the connection and
 * the statements. Saves, deletes, opening and closing also publish the row count in an atomic that
 * is read without that mutex.
 */
#include "sdk/fenwix/FenwixPersist.h"

#include <sqlite3.h>

#include "platform/core/NeverDestroyed.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "sdk/common/KeptDatabase.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixSettings.h"

namespace fenwix {

// ---- records ----

void FenwixPersistObject::encodeFields(platform::KeyedArchiver& coder) const {
    // The key strings are part of the stored format: decodeFields looks the values up under the
    // same names and with the same integer widths, so both methods have to change together.
    coder.encodeInt64(dbid, "dbid");
    coder.encodeInt64(time, "time");
    coder.encodeInt64(encLength, "encLength");
    coder.encodeInt32(priority, "priority");
    coder.encodeInt32(type, "type");
    coder.encodeInt64(md5, "md5");
    coder.encodeInt32(dcount, "dcount");
}

void FenwixPersistObject::decodeFields(platform::KeyedUnarchiver& coder) {
    dbid = coder.decodeInt64ForKey("dbid");
    time = coder.decodeInt64ForKey("time");
    encLength = coder.decodeInt64ForKey("encLength");
    priority = coder.decodeInt32ForKey("priority");
    type = coder.decodeInt32ForKey("type");
    md5 = coder.decodeInt64ForKey("md5");
    dcount = coder.decodeInt32ForKey("dcount");
}

std::optional<platform::Data> FenwixPersistObject::encodeData() const {
    platform::KeyedArchiver coder;
    encodeFields(coder);
    return coder.finishEncoding();
}

// Fills the object from a decrypted archive. On false some fields may already have been
// overwritten, so the caller has to drop the object, as getPersistObjectFromResultSet does.
bool FenwixPersistObject::setEncodeData(const platform::Data& data) {
    if (data.empty()) {
        fenwixWarn("WARN: data is nil, can not instance %@", std::string("FenwixPersistObject"));
        return false;
    }
    platform::Error error;
    auto coder = platform::KeyedUnarchiver::forReadingWithData(data, &error);
    if (!coder) {
        fenwixError("ERROR: got %@ in FenwixPersistObject setEncodeData for %@", std::string("NSInvalidArchive"),
                    error.localizedDescription());
        return false;
    }
    decodeFields(*coder);
    // The single decode calls return plain values and are not checked one by one; a failure among
    // them is picked up here, after the last field.
    if (!coder->finishDecoding()) {
        fenwixError("ERROR: got %@ in FenwixPersistObject setEncodeData for %@", std::string("NSInvalidArchive"),
                    coder->error()->localizedDescription());
        return false;
    }
    return true;
}

// ---- register ----

namespace {
// Guards only the shared pointer; the map inside the register has its own mutex_.
std::mutex gRegisterMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixPersistObjectRegister>> gRegisterHeld;
// A plain name for the held pointer. resetShared empties the pointer through it, while the holder
// itself stays for the life of the process. The holder must be declared first, since the reference
// binds to its value.
std::shared_ptr<FenwixPersistObjectRegister>& gRegister = gRegisterHeld.value;
// Taken before a handler's own mutex_ in getDefaultHandler and resetShared. Code that holds mutex_
// must not ask for the shared handler, or two threads could wait for each other.
std::mutex gHandlerMutex;
platform::NeverDestroyed<std::shared_ptr<FenwixSqlitePersistHandler>> gHandlerHeld;
std::shared_ptr<FenwixSqlitePersistHandler>& gHandler = gHandlerHeld.value;
// The rows of the open store, for readers that must not wait for the handler (or its creation).
std::atomic<int> gStoreRows{-1};

// Returns false so that a failing method can report and leave in one statement; methods returning
// a number or a list discard that false with the comma operator. Codes used here: 2 for a row that
// does not read back, 3 for no open database (also an empty type list), 4 for failed SQL or
// encryption, 5 for unusable arguments, records or types.
bool fail(platform::Error* error, int code, const std::string& text) {
    FenwixErrorPopulator::populateError(error, code, text);
    return false;
}

// Types {1, 2} give "type = 1 or type = 2". An empty list gives an empty string and so a broken
// where clause, which is why callers refuse empty lists first. There are no parentheses, so a
// further "and" condition would need them added.
std::string typeCondition(const std::vector<int>& types) {
    std::string where;
    for (size_t i = 0; i < types.size(); ++i) {
        if (i) where += " or ";
        where += "type = " + std::to_string(types[i]);
    }
    return where;
}
}  // namespace

std::shared_ptr<FenwixPersistObjectRegister> FenwixPersistObjectRegister::sharedInstance() {
    std::lock_guard lock(gRegisterMutex);
    if (!gRegister) gRegister = std::make_shared<FenwixPersistObjectRegister>();
    return gRegister;
}

void FenwixPersistObjectRegister::resetShared() {
    std::lock_guard lock(gRegisterMutex);
    gRegister.reset();
}

// An empty factory is ignored, and a second registration for a key replaces the first.
void FenwixPersistObjectRegister::registPersisteObjectType(Factory factory, int key) {
    if (!factory) return;
    std::lock_guard lock(mutex_);
    types_[key] = std::move(factory);
}

// Hands out a copy, so the caller runs the factory after the lock is released and a factory may
// itself use the register. An unknown key gives an empty Factory, which callers test before
// calling.
FenwixPersistObjectRegister::Factory FenwixPersistObjectRegister::getPersistObjectType(int key) const {
    std::lock_guard lock(mutex_);
    auto it = types_.find(key);
    return it == types_.end() ? Factory() : it->second;
}

// ---- store ----

std::shared_ptr<FenwixSqlitePersistHandler> FenwixSqlitePersistHandler::getDefaultHandlerWithOutInitDB() {
    // Construction settles the default path but opens nothing, so a caller can still choose
    // another directory with setDBPathStr before the first open.
    std::lock_guard lock(gHandlerMutex);
    if (!gHandler) gHandler = std::make_shared<FenwixSqlitePersistHandler>();
    return gHandler;
}

std::shared_ptr<FenwixSqlitePersistHandler> FenwixSqlitePersistHandler::getDefaultHandler() {
    // Called before the lock below, because it takes gHandlerMutex itself and a std::mutex cannot
    // be locked twice by one thread.
    auto handler = getDefaultHandlerWithOutInitDB();
    std::lock_guard lock(gHandlerMutex);
    // Check and open happen under one lock, so two first callers cannot both run initDB. After a
    // failed open the handler is still returned: its operations report "database is nil", and the
    // next call here tries to open again.
    if (!handler->isInited()) {
        platform::Error error;
        if (!handler->initDB(&error)) {
            fenwixError("ERROR: init db failed ");
            if (error.code()) fenwixError("ERROR: init db with err %@", error.localizedDescription());
        }
    }
    return handler;
}

void FenwixSqlitePersistHandler::resetShared() {
    std::lock_guard lock(gHandlerMutex);
    gHandler.reset();
    gStoreRows = -1;
}

FenwixSqlitePersistHandler::FenwixSqlitePersistHandler() { initDBFile(); }

FenwixSqlitePersistHandler::~FenwixSqlitePersistHandler() { closeDB(nullptr); }

// Fills only what is empty, so it serves both the constructor, which gets the documents directory,
// and setDBPathStr, which has already put its own directory in place and cleared the file name.
void FenwixSqlitePersistHandler::initDBFile() {
    if (anaDbPath_.empty()) {
        anaDbPath_ = platform::AppContainer::current().documentsPath();
        platform::createDirectoryAtPath(anaDbPath_, true);
    }
    if (dbFile_.empty()) dbFile_ = platform::stringByAppendingPathComponent(anaDbPath_, ".analytics.db");
}

std::string FenwixSqlitePersistHandler::dbFile() const {
    std::lock_guard lock(mutex_);
    return dbFile_;
}

bool FenwixSqlitePersistHandler::isInited() const {
    std::lock_guard lock(mutex_);
    return isInited_;
}

// Changes the path only. A database that is already open stays open on the old file until closeDB
// and initDB run, which resetDBWithNewPath does in that order.
bool FenwixSqlitePersistHandler::setDBPathStr(const std::string& path) {
    std::lock_guard lock(mutex_);
    bool isDirectory = false;
    if (path.empty()) {
        fenwixError("ERROR: must set not nil dbpath");
        return false;
    }
    if (!platform::fileExistsAtPath(path, &isDirectory) || !isDirectory) {
        fenwixError("ERROR: Must set a directory for dbPAth");
        return false;
    }
    // Compared as text, so another spelling of the same directory, such as one with a trailing
    // slash, counts as a new path.
    if (path == anaDbPath_) {
        fenwixWarn("WARN: error set db path ,same with old path");
        return false;
    }
    anaDbPath_ = path;
    // Without this, initDBFile would keep the old file name, since it leaves a non-empty one
    // alone.
    dbFile_.clear();
    initDBFile();
    return true;
}

bool FenwixSqlitePersistHandler::resetDBWithNewPath(const std::string& path, platform::Error* error) {
    // The methods called below lock mutex_ again on the same thread, so it has to be a recursive
    // mutex.
    std::lock_guard lock(mutex_);
    // Checked before closing: a missing directory or the current path returns here and leaves the
    // open store in use.
    if (!setDBPathStr(path)) return false;
    closeDB(error);
    return initDB(error);
}

bool FenwixSqlitePersistHandler::closeDB(platform::Error*) {
    std::lock_guard lock(mutex_);
    // sqlite3_close refuses a connection that still has unfinalized statements. For this reason
    // the query and write methods finalize theirs before they release mutex_.
    if (database_) sqlite3_close(database_);
    database_ = nullptr;
    isInited_ = false;
    rowCount_ = -1;
    gStoreRows = -1;
    return true;
}

// Runs with mutex_ held, after a change to the rows. With no database or a failed query the count
// becomes -1, meaning unknown, which readers must tell apart from 0, an empty store. Finalizing a
// null statement does nothing, so no branch is needed for a failed prepare.
void FenwixSqlitePersistHandler::recount() {
    sqlite3_stmt* stmt = nullptr;
    int count = -1;
    if (database_ && sqlite3_prepare_v2(database_, "select count(*) from ana_persist", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    rowCount_ = count;
    gStoreRows = count;
}

// Takes no lock, so it never waits for a save in progress; the number may lag behind a write that
// has not yet been recounted.
int FenwixSqlitePersistHandler::storeRowCount() { return gStoreRows.load(); }

void FenwixSqlitePersistHandler::sayWriteRefused() {
    // A full disk or a file-size limit: the records stay with their path, which writes them again.
    writeTrouble_.say("ERROR: analytics store " + dbFile_ + " refused a write (" + sqlite3_errmsg(database_) +
                          "); events are kept in memory and written again",
                      {});
}

bool FenwixSqlitePersistHandler::executeUpdateSQLChar(const char* sql, platform::Error* error) {
    char* message = nullptr;
    if (sqlite3_exec(database_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocates the message and may leave it null. It is copied first, because the text
        // is still needed after sqlite3_free.
        const std::string text = message ? message : "";
        sqlite3_free(message);
        return fail(error, 4, "Failed to execute SQL '" + std::string(sql) + "' with message '" + text + "'.");
    }
    return true;
}

bool FenwixSqlitePersistHandler::tableExists(const std::string& name) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "pragma table_info(" + name + ");";
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return false;
    const bool exists = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return exists;
}

bool FenwixSqlitePersistHandler::buildDBTables(platform::Error* error) {
    fenwixInfo("INFO: build tables");
    // An existing table is kept without comparing its columns, so a changed column list reaches an
    // old store only through the drop that initDB does after a version change.
    if (tableExists("ana_persist")) return true;
    return executeUpdateSQLChar("create table if not exists ana_persist (id integer primary key, type integer, "
                                "priority integer,encLength integer,time integer, count integer, md5 integer, "
                                "encodeData blob)",
                                error);
}

bool FenwixSqlitePersistHandler::dropDBTables(platform::Error* error) {
    fenwixInfo("INFO: drop tables");
    return executeUpdateSQLChar("drop table if exists ana_persist", error);
}

bool FenwixSqlitePersistHandler::initDB(platform::Error* error) {
    std::lock_guard lock(mutex_);
    // Returns false without filling the error, so callers that only want an open store check
    // isInited first, as getDefaultHandler does.
    if (isInited_) {
        fenwixWarn("WARN: sqlite handler already initialed");
        return false;
    }
    if (!database_) {
        if (dbFile_.empty()) return fail(error, 5, "fialed to init database,db path nil");
        // Damage is set aside and a new store made in its place, once: left there, every event
        // would be lost at every launch. A store that cannot be opened now is said once; the
        // events wait in memory and the next use tries again.
        auto opened = sdkcommon::openDatabase(dbFile_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "analytics store",
                                              sdkcommon::taggedLog("ERROR: "));
        if (!opened.db) {
            openTrouble_.say("ERROR: analytics store " + opened.failure +
                                 ": cannot be opened now; events are kept in memory and it is tried again",
                             {});
            return fail(error, 3, "fialed to open database");
        }
        openTrouble_.clear();
        database_ = opened.db;
        executeUpdateSQLChar("PRAGMA encoding = \"UTF-8\"", error);
        executeUpdateSQLChar("PRAGMA auto_vacuum=1", error);
        executeUpdateSQLChar("PRAGMA journal_mode=WAL", error);
    }
    // Dropping comes before building, so records archived by another app version are discarded
    // rather than decoded. versionDropped_ is not reset by closeDB: reopening in the same run,
    // while the model still reports a changed version, would otherwise delete events stored since.
    if (FenwixAnaModel::getDefualtFenwixAnaModel()->isVersionChanged() && !versionDropped_) {
        dropDBTables(error);
        versionDropped_ = true;
    }
    buildDBTables(error);
    isInited_ = true;
    // Comes last, once the table exists, so the published count includes the effect of a drop.
    recount();
    return true;
}

std::shared_ptr<FenwixPersistObject> FenwixSqlitePersistHandler::getPersistObjectByType(int type) {
    auto factory = FenwixPersistObjectRegister::sharedInstance()->getPersistObjectType(type);
    if (!factory) {
        fenwixError("ERROR: did not find peresist object type in FenwixPersistObjectRegister");
        return nullptr;
    }
    // A registered factory must return an object, because its type is set straight away.
    auto object = factory();
    object->type = type;
    return object;
}

// Turns a record into the blob for its row: archive first, then DES with the store key. The type
// is checked first because a row of an unregistered type could not be turned back into an object
// on reading.
std::optional<platform::Data> FenwixSqlitePersistHandler::processSaveObject(FenwixPersistObject& object,
                                                                            platform::Error* error) {
    if (!FenwixPersistObjectRegister::sharedInstance()->getPersistObjectType(object.type)) {
        fail(error, 5, "unsupported persist type ,must regist in FenwixPersistObjectRegister");
        return std::nullopt;
    }
    auto data = object.encodeData();
    if (!data) {
        fail(error, 5, "analytics persist object insert got nil nsdata ");
        return std::nullopt;
    }
    auto sealed = FenwixEncryptUtil::enCryptDES(*data, FenwixSettings::current().storeKey);
    if (!sealed) {
        fail(error, 4, "analytics persist object encrypt nsdata failed");
        return std::nullopt;
    }
    // Set after the archive was made, so the encLength column holds the size of the encrypted blob
    // while the archive still carries the earlier value. The caller's object is changed too.
    object.encLength = static_cast<int64_t>(sealed->size());
    return sealed;
}

bool FenwixSqlitePersistHandler::bindAndStep(sqlite3_stmt* stmt, FenwixPersistObject& o, const platform::Data& blob,
                                             bool withId) {
    // The numbering must follow the column order of kInsert and kReplace. Without an id, type is
    // parameter 1 and md5 is 7; with one, dbid takes 1 and the rest move up, so md5 is 8.
    int i = 1;
    if (withId) sqlite3_bind_int64(stmt, i++, o.dbid);
    sqlite3_bind_int(stmt, i++, o.type);
    sqlite3_bind_int(stmt, i++, o.priority);
    sqlite3_bind_int64(stmt, i++, o.time);
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the statement does not depend on how
    // long the caller's blob lives.
    sqlite3_bind_blob(stmt, i++, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, i++, o.encLength);
    sqlite3_bind_int(stmt, i++, o.dcount);
    sqlite3_bind_int64(stmt, i++, o.md5);
    const bool done = sqlite3_step(stmt) == SQLITE_DONE;
    // The step result is already held in done. Resetting makes the statement ready for the next
    // record of a batch, and clearing lets go of the copied blob.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return done;
}

namespace {
constexpr const char* kInsert =
    "insert into ana_persist (type, priority, time, encodeData, encLength, count, md5) values (?,?,?,?,?,?,?)";
constexpr const char* kReplace = "insert or replace into ana_persist (id, type, priority, time, encodeData, "
                                 "encLength, count, md5) values (?,?,?,?,?,?,?,?)";
// getPersistObjectFromResultSet reads these columns by position, 0 for id up to 7 for md5, so the
// order here and the indexes there have to change together.
constexpr const char* kSelect = "select id, type, priority, time, encodeData, encLength, count, md5 from ana_persist";
}  // namespace

bool FenwixSqlitePersistHandler::saveObject(const std::shared_ptr<FenwixPersistObject>& object,
                                            platform::Error* error) {
    return saveObjects({object}, error);
}

// Writes the whole record under its dbid: a row with that id is replaced, and if there is none a
// new row is added with it.
bool FenwixSqlitePersistHandler::updateObject(const std::shared_ptr<FenwixPersistObject>& object,
                                              platform::Error* error) {
    std::lock_guard lock(mutex_);
    if (!database_) return fail(error, 3, "database is nil");
    if (!object) return fail(error, 5, "analytics persist objects insert have object no matched ");
    auto blob = processSaveObject(*object, error);
    if (!blob) return false;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, kReplace, -1, &stmt, nullptr) != SQLITE_OK)
        return fail(error, 4, "analytics persist object update sql pragram error");
    const bool ok = bindAndStep(stmt, *object, *blob, true);
    sqlite3_finalize(stmt);
    recount();
    return ok || fail(error, 4, "analytics persist object update  sql meet sqlite error");
}

// Stores the batch in list order. On false, `written` tells how many records from the front are in
// the store, so a caller can go on after them. The new row ids are not put back into the objects;
// dbid is filled when a record is read.
bool FenwixSqlitePersistHandler::saveObjects(const PersistList& objects, platform::Error* error, size_t* written) {
    std::lock_guard lock(mutex_);
    if (written) *written = 0;
    if (!database_) return fail(error, 3, "database is nil");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, kInsert, -1, &stmt, nullptr) != SQLITE_OK)
        return fail(error, 4, "analytics persist object insert sql pragram error");
    // One transaction for the batch (one sync). A record that cannot be stored (no registered type,
    // nothing to encode) ends the batch, and what was written before it is committed; a write the
    // store refuses (a full disk, a file-size limit) takes the whole batch back, so that it can be
    // written again whole.
    sqlite3_exec(database_, "BEGIN", nullptr, nullptr, nullptr);
    bool ok = true, refused = false;
    size_t done = 0;
    // With five records and a null third one, the first two are committed, written is 2 and the
    // result is false. If the store refuses the third instead, the batch is rolled back and
    // written is 0.
    for (const auto& object : objects) {
        if (!object) {
            ok = fail(error, 5, "analytics persist objects insert have object no matched ");
            break;
        }
        auto blob = processSaveObject(*object, error);
        if (!blob) {
            ok = false;
            break;
        }
        if (!bindAndStep(stmt, *object, *blob, false)) {
            ok = fail(error, 4, "analytics persist object insert ip sql meet sqlite error");
            refused = true;
            break;
        }
        ++done;
    }
    sqlite3_finalize(stmt);
    // A commit can fail although the inserts succeeded, for instance when the disk fills up, and
    // is then treated as a refused write. A batch ended by an unusable record also comes through
    // here, which keeps the records before it.
    if (!refused && sqlite3_exec(database_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        ok = fail(error, 4, "analytics persist object insert ip sql meet sqlite error");
        refused = true;
    }
    if (refused) {
        // Before the rollback, because sqlite3_errmsg describes the latest call on the connection
        // and ROLLBACK would replace the reason.
        sayWriteRefused();
        sqlite3_exec(database_, "ROLLBACK", nullptr, nullptr, nullptr);
        // The rollback has removed the counted records too, so none may be reported as stored.
        done = 0;
    } else if (ok) {
        writeTrouble_.clear();
    }
    if (written) *written = done;
    recount();
    return ok;
}

// True means the statement ran, not that a row was there: an unknown id also gives true.
bool FenwixSqlitePersistHandler::deleteObjectById(int64_t id, platform::Error* error) {
    std::lock_guard lock(mutex_);
    if (!database_) return fail(error, 3, "database is nil");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, "delete from ana_persist where id = ?", -1, &stmt, nullptr) != SQLITE_OK)
        return fail(error, 4, "analytics persist object delete sql pragram error");
    sqlite3_bind_int64(stmt, 1, id);
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    recount();
    return ok || fail(error, 4, "analytics persist object delete meet sqilte error");
}

bool FenwixSqlitePersistHandler::deleteObjects(const PersistList& objects, platform::Error* error) {
    // An empty list is an error here rather than a delete of nothing; without this check the SQL
    // would end in "and ()" and not compile.
    if (objects.empty()) return fail(error, 5, "analytics persist objects delete,src array is nnil");
    std::string sql = "delete from ana_persist where 1=1 and ";
    if (objects.size() == 1) {
        if (!objects[0]) return fail(error, 5, "deleteObjects have object that not instance of FenwixPersistObject");
        sql += "id = " + std::to_string(objects[0]->dbid);
    } else {
        // Records with ids 4 and 9 give "where 1=1 and (id = 4 or id = 9)". A null entry returns
        // before any SQL runs, so either the whole list is tried in one statement or nothing is
        // deleted.
        sql += "(";
        for (size_t i = 0; i < objects.size(); ++i) {
            if (!objects[i])
                return fail(error, 5, "deleteObjects have object that not instance of FenwixPersistObject");
            if (i) sql += " or ";
            sql += "id = " + std::to_string(objects[i]->dbid);
        }
        sql += ")";
    }
    std::lock_guard lock(mutex_);
    if (!database_) return fail(error, 3, "database is nil");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return fail(error, 4, "analytics persist objects delete sql pragram error");
    const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    recount();
    return ok || fail(error, 4, "analytics persist objects delete meet sqilte error");
}

// Builds an object from the row the statement stands on. A row that cannot be decrypted or decoded
// is deleted, since it would fail again on each read; one with an unregistered type or an empty
// blob is left in place. The statement must select the columns of kSelect.
std::shared_ptr<FenwixPersistObject> FenwixSqlitePersistHandler::getPersistObjectFromResultSet(
    sqlite3_stmt* stmt, platform::Error* error) {
    const int64_t id = sqlite3_column_int64(stmt, 0);
    const int type = sqlite3_column_int(stmt, 1);
    auto object = getPersistObjectByType(type);
    if (!object) {
        fail(error, 5, "getPersistObjectFromResultSet failed for : error type");
        return nullptr;
    }
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 4));
    const int size = sqlite3_column_bytes(stmt, 4);
    if (!bytes || size <= 0) {
        fail(error, 5, "getPersistObjectFromResultSet failed for : nil data");
        return nullptr;
    }
    // Copied out because SQLite's pointer holds only until the statement moves on or is finalized.
    const platform::Data blob(bytes, bytes + size);
    auto plain = FenwixEncryptUtil::deCryptDES(blob, FenwixSettings::current().storeKey);
    if (!plain) {
        fail(error, 2, "getPersistObjectFromResultSet failed for : decrypt data");
        // Deletes the current row while the caller's select is still running, which SQLite permits
        // on the same connection. mutex_ is already held by the caller and is taken again inside.
        deleteObjectById(id, nullptr);
        return nullptr;
    }
    if (!object->setEncodeData(*plain)) {
        fenwixError("ERROR: setEncodeData got No result");
        fail(error, 2,
             "getPersistObjectFromResultSet failed for : in setEncodeData because setEncodeData got No result");
        deleteObjectById(id, nullptr);
        return nullptr;
    }
    // The columns override what the archive held. The archive was made before the row had its id
    // and before encLength was updated, so its copies of those can be out of date.
    object->dbid = id;
    object->type = type;
    object->priority = sqlite3_column_int(stmt, 2);
    object->time = sqlite3_column_int64(stmt, 3);
    object->encLength = sqlite3_column_int64(stmt, 5);
    object->dcount = sqlite3_column_int(stmt, 6);
    object->md5 = sqlite3_column_int64(stmt, 7);
    return object;
}

// For types meant to have a single record: returns the first readable row and removes later
// readable ones. With rows 3, 5 and 9, where 3 does not decrypt, reading deletes 3, 5 is returned
// and 9 is deleted. The error can be set even though an object is returned.
std::shared_ptr<FenwixPersistObject> FenwixSqlitePersistHandler::getObjectByType(int64_t type, platform::Error* error) {
    std::lock_guard lock(mutex_);
    if (!database_) {
        fail(error, 3, "database is nil");
        return nullptr;
    }
    const std::string sql = std::string(kSelect) + " where type = " + std::to_string(type);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        fail(error, 4, "analytics persist object query sql pragram error");
        return nullptr;
    }
    std::shared_ptr<FenwixPersistObject> first;
    std::vector<int64_t> extra;
    bool reported = false;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        platform::Error rowError;
        auto object = getPersistObjectFromResultSet(stmt, &rowError);
        if (!object) {
            // Only the first unreadable row is passed on; later ones do not replace its error.
            if (!reported && error) *error = rowError;
            reported = true;
            continue;
        }
        if (!first && !reported) {
            first = object;
        } else if (first) {
            extra.push_back(object->dbid);
        } else {
            first = object;
        }
    }
    sqlite3_finalize(stmt);
    // The surplus rows are deleted only after the select is finalized, so the loop above does not
    // remove readable rows from under its own cursor.
    for (int64_t id : extra) {
        fail(error, 4, "analytics getObjectByType meet more than 1 obj");
        deleteObjectById(id, nullptr);
        fenwixInfo("INFO: clean one obj that getByType more than 1 data with id %d", static_cast<long long>(id));
    }
    return first;
}

int FenwixSqlitePersistHandler::getObjectCount(platform::Error* error) {
    std::lock_guard lock(mutex_);
    // -1 stands for failure, so it cannot be mistaken for an empty store, which gives 0.
    if (!database_) return fail(error, 3, "database is nil"), -1;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, "select count(*) from ana_persist", -1, &stmt, nullptr) != SQLITE_OK)
        return fail(error, 4, "analytics persist object count query sql pragram error"), -1;
    int count = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
}

int FenwixSqlitePersistHandler::getObjectCountOfTypes(const std::vector<int>& types, platform::Error* error) {
    std::lock_guard lock(mutex_);
    if (!database_) return fail(error, 3, "database is nil"), -1;
    if (types.empty()) return fail(error, 3, "must set one typs"), -1;
    const std::string sql = "select count(*) from ana_persist where " + typeCondition(types);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return fail(error, 4, "analytics persist object count query sql pragram error"), -1;
    int count = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) count = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
}

// `count` limits the rows read, not the objects returned: unreadable rows are skipped, so ten rows
// with two bad ones give eight objects. The query names no order, so callers must not rely on
// getting the oldest first. Returned records stay in the store until they are deleted.
PersistList FenwixSqlitePersistHandler::getObjectsWithCountOfTypes(const std::vector<int>& types, int count,
                                                                  platform::Error* error) {
    if (count <= 0) return fail(error, 5, "count must > 0"), PersistList{};
    if (types.empty()) return fail(error, 3, "must set one typs"), PersistList{};
    std::lock_guard lock(mutex_);
    if (!database_) return fail(error, 3, "database is nil"), PersistList{};
    const std::string sql = std::string(kSelect) + " where " + typeCondition(types) + " limit ?";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(database_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return fail(error, 4, "analytics persist object query sql pragram error"), PersistList{};
    sqlite3_bind_int(stmt, 1, count);
    PersistList out;
    while (sqlite3_step(stmt) == SQLITE_ROW)
        if (auto object = getPersistObjectFromResultSet(stmt, error)) out.push_back(std::move(object));
    // No recount is needed here, as any row deleted while reading was already counted out by
    // deleteObjectById.
    sqlite3_finalize(stmt);
    return out;
}

}  // namespace fenwix
