/*
 * Keeps events, the user record and configurations in an SQLite file and passes waiting events to
 * the dispatcher. A new event goes through an in-memory list into a row of status 1; sending marks
 * it 2, and the outcome deletes it or sets it back to 1. Writes asked for from outside are put on
 * the store's queue, which fixes their order, while the recursive ZTALock() guards the connection
 * and the prepared statements against callers on other threads. A connection that is missing is
 * opened again by the next update, query or stored event.
 */
#include "sdk/chirra/ZTA/ZQOZTAStore.h"

#include <sqlite3.h>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/common/KeptDatabase.h"
#include "sdk/chirra/ZTA/ZQOZTADispatcher.h"
#include "sdk/chirra/ZTA/ZQOZTAEvent.h"

namespace chirra::zta {

namespace {
constexpr int kBusyTimeoutMs = 5000;
// SQLite numbers named parameters in the order they appear, so bindAll() can fill them by
// position: type, content, md5sum, version. The type is the table's primary key, so a replace
// keeps one row per type.
constexpr const char* kReplaceConfigSql =
    "replace into config(type, content, md5sum, version) values(@TYPE, @CONTENT, @MD5, @VER)";

// Guards gStore only. It must not be held while waiting for the queue, because blocks there call
// getInstance().
std::mutex gStoreMutex;
// Never destroyed, like every object of the module that its queues' blocks use: a block may
// still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<ZQOZTAStore>> gStoreHeld;
std::shared_ptr<ZQOZTAStore>& gStore = gStoreHeld.value;
// The store's prepared slots (event insert, configuration replace); guarded by ZTALock().
sqlite3_stmt* gInsertSlot = nullptr;
// Both slots belong to the connection that prepared them, so closeDB() must empty them before
// another connection is used.
sqlite3_stmt* gConfigSlot = nullptr;

// Only its address matters, as the key under which the queue carries its store. Code compares that
// value with `this` to learn whether it already runs on the queue.
const int kQueueKey = 0;

bool bindAll(sqlite3_stmt* stmt, const std::vector<Bound>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        // SQLite counts parameters from 1 and the vector from 0, so values[0] goes to parameter 1.
        const int index = static_cast<int>(i + 1);
        // SQLITE_TRANSIENT makes SQLite copy the text, so the statement does not depend on how
        // long `values` lives. The length is passed in bytes.
        const int rc = values[i].isText
                           ? sqlite3_bind_text(stmt, index, values[i].text.data(), static_cast<int>(values[i].text.size()),
                                               SQLITE_TRANSIENT)
                           : sqlite3_bind_int64(stmt, index, values[i].number);
        if (rc != SQLITE_OK) return false;
    }
    return true;
}

// Runs a prepared-once statement kept in `slot`: bindings cleared and reset after success,
// finalised and the slot emptied after a failure.
int runSlot(sqlite3* db, sqlite3_stmt*& slot, const char* sql, const std::vector<Bound>& values) {
    // Held from the prepare to the reset, because the slot is shared and a second caller would
    // otherwise bind over values in use.
    std::lock_guard lock(ZTALock());
    if (!db) return -1;
    if (!slot && sqlite3_prepare_v2(db, sql, -1, &slot, nullptr) != SQLITE_OK) {
        const int rc = sqlite3_errcode(db);
        slot = nullptr;
        return rc;
    }
    // When a value cannot be bound, the statement is not run and SQLITE_MISUSE stands for the
    // failure.
    int rc = bindAll(slot, values) ? sqlite3_step(slot) : SQLITE_MISUSE;
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
        // Clearing lets go of the copied text, and the reset makes the statement ready for its
        // next run. A row counts as success too, so callers compare with SQLITE_DONE alone.
        sqlite3_clear_bindings(slot);
        sqlite3_reset(slot);
        return SQLITE_DONE;
    }
    // A statement that failed is not used again. With the slot empty, the next call prepares a new
    // one.
    sqlite3_finalize(slot);
    slot = nullptr;
    return rc;
}

std::string documents() { return platform::AppContainer::current().documentsPath(); }

// The store's lines carry the module's tag and reach the application's log.
const platform::KeptFileLog& say() {
    static const platform::NeverDestroyed<platform::KeptFileLog> log(sdkcommon::taggedLog("[ERROR]"));
    return log.value;
}
platform::NeverDestroyed<sdkcommon::SaidOnce> gOpenTroubleHeld, gWriteTroubleHeld;
sdkcommon::SaidOnce &gOpenTrouble = gOpenTroubleHeld.value, &gWriteTrouble = gWriteTroubleHeld.value;
}  // namespace

// Recursive because holders call each other: updateDatabase() may call initDB(), which calls
// getDB() and execute(), and all four take it.
std::recursive_mutex& ZTALock() {
    static std::recursive_mutex lock;  // "__ZTA_LOCK__"
    return lock;
}

// ------------------------------------------------------------------------- files and connections

std::string ZQOZTAStore::databasePath() {
    const std::string dir = documents();
    const std::string legacy = platform::stringByAppendingPathComponent(dir, "kavrin_analysis.db");
    const std::string fallback = platform::stringByAppendingPathComponent(dir, ".kavrin_analysis.db");
    if (platform::fileExistsAtPath(legacy)) {
        // The older name wins when both files exist: the dotted file is removed and the other
        // takes its place.
        if (platform::fileExistsAtPath(fallback)) platform::removeItemAtPath(fallback);
        ::rename(legacy.c_str(), fallback.c_str());
    }
    // Only the class name "ZTAStore" uses the moved file. Another name gets a file of its own, so
    // "Foo" would give ".kavrin_analysis_Foo".
    if (std::string(kStoreClassName) == "ZTAStore") return fallback;
    return platform::stringByAppendingPathComponent(dir, std::string(".kavrin_analysis_") + kStoreClassName);
}

sqlite3* ZQOZTAStore::openDatabaseFile() {
    const std::string dir = documents();
    // SQLite creates a missing file but not a missing directory, so the directory has to be there
    // first.
    if (!platform::fileExistsAtPath(dir)) platform::createDirectoryAtPath(dir, true);
    auto opened = sdkcommon::openDatabase(databasePath(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                          "ZTA store", say());
    if (!opened.db) {
        gOpenTrouble.say("[ERROR]ZTA store " + opened.failure +
                             ": cannot be opened now; events are kept in memory and it is tried again",
                         {});
        return nullptr;
    }
    gOpenTrouble.clear();
    // While another connection holds the file's lock, a statement waits up to 5000 ms before it
    // gives up with SQLITE_BUSY.
    sqlite3_busy_timeout(opened.db, kBusyTimeoutMs);
    return opened.db;
}

// Runs one statement to its end and throws away its rows. Success is SQLITE_OK here, while
// runSlot() reports SQLITE_DONE, so the two results must not be tested alike.
int ZQOZTAStore::execute(sqlite3* db, const std::string& sql, const std::vector<Bound>& values) {
    std::lock_guard lock(ZTALock());
    if (!db) return -1;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = bindAll(stmt, values) ? sqlite3_step(stmt) : SQLITE_MISUSE;
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
    // Needed after failures as well, since a statement left open would hold on to the connection.
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int ZQOZTAStore::insertEventRow(sqlite3* db, sqlite3_stmt*& slot, const std::string& content, uint32_t ts) {
    // The values are the text, 1, 0 and the time, bound by position, so their order has to match
    // the columns in kInsertEventSql.
    return runSlot(db, slot, kInsertEventSql, {content, 1, 0, ts});
}

std::shared_ptr<ZQOZTAStore> ZQOZTAStore::getInstance() {
    std::lock_guard lock(gStoreMutex);
    if (!gStore) {
        gStore = std::make_shared<ZQOZTAStore>();
        // A failed open does not stop the store from being returned. Later calls find db_ empty
        // and try again.
        gStore->initDB();
    }
    return gStore;
}

void ZQOZTAStore::resetForTesting() {
    std::shared_ptr<ZQOZTAStore> store;
    {
        std::lock_guard lock(gStoreMutex);
        // Taken out under the lock but drained outside it: a queued block may call getInstance()
        // and would otherwise wait for this thread, which is waiting for the block.
        store = std::move(gStore);
    }
    if (!store) return;
    store->drain();
    store->closeDB();
}

ZQOZTAStore::ZQOZTAStore() : queue_(platform::DispatchQueue::create("StatStore")) {
    queue_->setSpecific(&kQueueKey, this);
}

ZQOZTAStore::~ZQOZTAStore() { closeDB(); }

void ZQOZTAStore::drain() {
    // A sync onto the queue from one of its own blocks would wait for itself, so such a call
    // returns at once.
    if (platform::DispatchQueue::getSpecific(&kQueueKey) == this) return;
    // The empty block runs after the blocks queued before it, so its return means they are done.
    queue_->sync([] {});
}

// Opens the file on first need and keeps the connection. On failure db_ stays null, so the next
// call tries again.
sqlite3* ZQOZTAStore::getDB() {
    std::lock_guard lock(ZTALock());
    if (db_) return db_;
    db_ = openDatabaseFile();
    // Remembered so that setAsideDB() and the log lines name the file that was really opened,
    // without asking databasePath() again.
    if (db_) dbPath_ = databasePath();
    return db_;
}

void ZQOZTAStore::closeDB() {
    std::lock_guard lock(ZTALock());
    // Statements go before their connection, since sqlite3_close_v2() puts off the real close
    // while any are left. The pointers are cleared, so a second call does nothing.
    if (gInsertSlot) sqlite3_finalize(gInsertSlot);
    if (gConfigSlot) sqlite3_finalize(gConfigSlot);
    gInsertSlot = gConfigSlot = nullptr;
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

void ZQOZTAStore::setAsideDB(int rc) {
    std::lock_guard lock(ZTALock());
    const std::string path = dbPath_.empty() ? databasePath() : dbPath_;
    // The connection is closed before the damaged file is dealt with, so none of this store's
    // statements still work on it. The path is read first and falls back to databasePath() if no
    // open has succeeded yet.
    closeDB();
    sdkcommon::setAsideDamagedDatabase(path, "ZTA store", std::string("is damaged (") + sqlite3_errstr(rc) + ")", say());
}

// Runs again after each reopening, which the "if not exists" clauses allow. It uses execute() and
// not updateDatabase(), because the latter calls back here when the connection is missing or the
// file is damaged.
bool ZQOZTAStore::initDB() {
    std::lock_guard lock(ZTALock());
    sqlite3* db = getDB();
    if (!db) return false;
    auto defaults = platform::UserDefaults::standardUserDefaults();
    // A number that was never stored reads as 0, so the version is written once and an existing
    // one is kept.
    if (defaults->integerForKey("ZTA_SDK_DB_VER") == 0) defaults->setInteger(1, "ZTA_SDK_DB_VER");
    // In this table status 1 means waiting and 2 means handed to the dispatcher. send_count holds
    // the refusals the server has answered so far.
    execute(db,
            "create table if not exists events(event_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, content TEXT, "
            "status INTEGER, send_count INTEGER, ts INTEGER)");
    execute(db, "create table if not exists user(uid TEXT, user_type INTEGER, app_ver TEXT, ts INTEGER, PRIMARY KEY(uid))");
    execute(db,
            "create table if not exists config(type INTEGER, content TEXT, md5sum TEXT, version INTEGER, PRIMARY "
            "KEY(type))");
    return true;
}

// The way for changes that need no kept statement. It opens a missing database first and replaces
// a damaged one afterwards.
int ZQOZTAStore::updateDatabase(const std::string& sql, const std::vector<Bound>& values) {
    std::lock_guard lock(ZTALock());
    // A store that could not be opened is tried again.
    if (!db_ && !initDB()) return -1;
    const int rc = execute(db_, sql, values);
    // The damaged file is set aside and new tables are made, but the statement is not run again.
    // The caller still gets the error code and must treat the change as not done.
    if (sdkcommon::isDamagedDatabase(rc)) {
        setAsideDB(rc);
        initDB();
    }
    return rc;
}

// Adds each result row to `rows` as text, whatever the column's type, and callers turn numbers
// back themselves. Rows read before an error stay in `rows`, so the return code has to be checked.
int ZQOZTAStore::query(const std::string& sql, std::vector<std::vector<std::string>>& rows,
                       const std::vector<Bound>& values) {
    std::lock_guard lock(ZTALock());
    if (!db_ && !initDB()) return -1;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    if (!bindAll(stmt, values)) {
        sqlite3_finalize(stmt);
        return SQLITE_MISUSE;
    }
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // A row whose first column is NULL is left out entirely. NULL in a later column becomes an
        // empty string, so the number of columns still matches the select.
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL) continue;
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* text = sqlite3_column_text(stmt, i);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// ------------------------------------------------------------------------- events

uint32_t ZQOZTAStore::getStoredEventsNum() {
    std::vector<std::vector<std::string>> rows;
    // Counts only waiting events (status 1), not those being sent. A failed query gives 0.
    if (query("select count(*) from events where status = ?", rows, {1}) != SQLITE_OK || rows.empty()) return 0;
    return static_cast<uint32_t>(std::strtoul(rows[0][0].c_str(), nullptr, 10));
}

// Keeps the count in memory, so that storing and sending can test it without a query each time.
void ZQOZTAStore::refreshCount() { numStoredEvents_.store(getStoredEventsNum()); }

void ZQOZTAStore::launch() {
    queue_->async([this] {
        if (!getDB()) return;
        // Events still marked 2 were being sent when an earlier run ended and their outcome was
        // never recorded, so they go back to waiting.
        updateDatabase("update events set status = ? where status = ?", {1, 2});
        refreshCount();
    });
}

// Makes room if the store is full, puts the event's text on the in-memory list and then writes
// that list out, all in one block on the queue.
void ZQOZTAStore::storeEvent(std::shared_ptr<ZQOZTAEvent> event, bool /*hasTrySent*/, std::function<void()> done) {
    queue_->async([this, event = std::move(event), done = std::move(done)] {
        auto config = ZQOZTAConfig::getInstance();
        if (numStoredEvents_.load() >= config->maxStoreEventCount()) {
            // Removes every row that carries the oldest time. If two events share that second,
            // both go, so the count can fall by more than one.
            updateDatabase("delete from events where ts in (select min(ts) from events)");
            // Recount: a count left high would make every later insert evict again.
            refreshCount();
        }
        const std::string text = event ? event->toJsonString() : std::string();
        // An absent event has an empty text, which is never longer than the limit, so getType() is
        // not reached without an event. Type 3 is exempt from the limit.
        const bool tooLong = text.size() > config->maxReportEventLength() && event->getType() != 3;
        // An event without a JSON form has nothing to send: it is not kept as an empty row.
        if (!text.empty() && !tooLong) {
            unstored_.push_back({text, event->ts});
            // No more than the store would hold wait in memory: the oldest go first, as there.
            while (unstored_.size() > config->maxStoreEventCount()) unstored_.erase(unstored_.begin());
        }
        // Called even when this event was dropped, which gives events still waiting in memory
        // another attempt.
        storeUnstored();
        // Called whether or not a row was written, so it tells the caller that the step is over,
        // not that the event is stored.
        if (done) done();
    });
}

// Writes the waiting events in the order they came. It touches unstored_, which is used on the
// queue, so it must run there.
void ZQOZTAStore::storeUnstored() {
    if (unstored_.empty()) return;
    std::lock_guard lock(ZTALock());
    // A store that could not be opened is tried again with every new event.
    if (!db_ && !initDB()) return;
    while (!unstored_.empty()) {
        const auto& [text, ts] = unstored_.front();
        // The text is erased only after its row is written. A failure therefore leaves this event
        // and those behind it in their order.
        const int rc = insertEventRow(db_, gInsertSlot, text, ts);
        if (rc != SQLITE_DONE) {
            // A full disk or a file-size limit: the events wait in memory for the next one.
            gWriteTrouble.say("[ERROR]ZTA store " + dbPath_ + " refused a write (" + sqlite3_errstr(rc) +
                                  "); events are kept in memory and written again",
                              {});
            return;
        }
        gWriteTrouble.clear();
        // The new row is one more waiting event, so the count is raised directly instead of
        // counted again.
        ++numStoredEvents_;
        unstored_.erase(unstored_.begin());
    }
}

// Takes the oldest waiting events first, up to the configured number. If the query fails, `out`
// stays as it was.
void ZQOZTAStore::loadCachedEvents(StoreEvents& out) {
    std::vector<std::vector<std::string>> rows;
    const int64_t limit = ZQOZTAConfig::getInstance()->maxLoadEventCount();
    if (query("select event_id, content, status, send_count, ts from events where status = ? order by ts limit ?", rows,
              {1, limit}) != SQLITE_OK)
        return;
    for (const auto& row : rows) {
        // The five columns are read by position below, so this check and the select list have to
        // change together.
        if (row.size() != 5) continue;
        ZQOZTAStoreEvent e;
        e.eventId = static_cast<uint32_t>(std::strtoul(row[0].c_str(), nullptr, 10));
        e.content = row[1];
        e.status = static_cast<uint32_t>(std::strtoul(row[2].c_str(), nullptr, 10));
        e.sendCount = static_cast<uint32_t>(std::strtoul(row[3].c_str(), nullptr, 10));
        e.ts = static_cast<uint32_t>(std::strtoul(row[4].c_str(), nullptr, 10));
        out.push_back(std::move(e));
    }
}

// Sends one batch, and `count` decides whether more follow: a negative value goes on as long as
// events are waiting, 0 stops after one batch, and a positive value is worked down as batches
// succeed.
void ZQOZTAStore::sendCachedEvents(int32_t count) {
    queue_->async([this, count] {
        // Also ends a chain started with -1: once no event is waiting, the next request returns
        // here.
        if (!ZQOZTAConfig::getInstance()->statEnable() || numStoredEvents_.load() == 0) return;
        StoreEvents batch;
        loadCachedEvents(batch);
        if (batch.empty()) return;
        // Marked in flight within this step: a second batch request already queued behind this
        // one must not load and send the same events again.
        batchUpdate(batch, [this](ZQOZTAStoreEvent& e) {
            return updateDatabase("update events set status = ? where event_id = ?", {2, e.eventId});
        });
        // The callback may run long after this block, so it holds a shared pointer to the store
        // and not a bare `this`.
        auto self = getInstance();
        ZQOZTADispatcher::getInstance()->send(batch, [self, count](bool ok, bool answered, const StoreEvents& sent) {
            if (!ok) {
                // No further batch is asked for after a failure. The events go back to waiting or
                // are dropped, and a later request picks them up.
                self->updateSendFailedEvents(sent, answered);
                return;
            }
            const auto n = static_cast<int64_t>(sent.size());
            // The next batch is requested only after the rows are deleted and recounted, so its
            // checks see the new state.
            self->deleteEvents(sent, [self, count, n] {
                // Example with batches of 20 and a count of 50: the next requests carry 30 and
                // then 10. At 10 the batch is no smaller than the count, so sending goes on only
                // while at least 10 events are still stored.
                if (count < 0)
                    self->sendCachedEvents(-1);
                else if (count >= 1 && count > n)
                    self->sendCachedEvents(static_cast<int32_t>(count - n));
                else if (count >= 1 && self->storedEventCount() >= static_cast<uint32_t>(count))
                    self->sendCachedEvents(count);
            });
        });
    });
}

void ZQOZTAStore::batchUpdate(const StoreEvents& events, const std::function<int(ZQOZTAStoreEvent&)>& step) {
    // The whole batch holds the lock: the holder's connection must not wait on this transaction
    // while it holds the lock itself.
    std::lock_guard lock(ZTALock());
    // Works on a copy, so a step may change its entries without touching the caller's list.
    StoreEvents pending = events;
    // Events whose step failed get one more try in a second transaction. Those that fail again are
    // left as they are in the table.
    for (int pass = 0; pass < 2 && !pending.empty(); ++pass) {
        StoreEvents failed;
        // One transaction for the whole pass spares a separate commit for each event.
        updateDatabase("BEGIN TRANSACTION");
        for (auto& e : pending)
            if (step(e) != SQLITE_OK) failed.push_back(e);
        updateDatabase("END TRANSACTION");
        pending = std::move(failed);
    }
    // Steps delete rows or change their status, so the count of waiting events is taken anew once
    // at the end.
    refreshCount();
}

void ZQOZTAStore::updateEvents(StoreEvents events, uint32_t status) {
    queue_->async([this, events = std::move(events), status] {
        batchUpdate(events, [this, status](ZQOZTAStoreEvent& e) {
            return updateDatabase("update events set status = ? where event_id = ?", {status, e.eventId});
        });
    });
}

void ZQOZTAStore::deleteEvents(StoreEvents events, std::function<void()> done) {
    queue_->async([this, events = std::move(events), done = std::move(done)] {
        batchUpdate(events, [this](ZQOZTAStoreEvent& e) {
            return updateDatabase("delete from events where event_id = ?", {e.eventId});
        });
        // Runs on the queue after the recount, which sendCachedEvents() relies on when it decides
        // whether to go on.
        if (done) done();
    });
}

// Decides what becomes of a batch that was not accepted: back to waiting, back with a higher
// count, or deleted.
void ZQOZTAStore::updateSendFailedEvents(StoreEvents events, bool answered) {
    queue_->async([this, events = std::move(events), answered] {
        const uint32_t limit = ZQOZTAConfig::getInstance()->maxSendRetryCount();
        batchUpdate(events, [this, limit, answered](ZQOZTAStoreEvent& e) {
            // Only a refusal the server answered counts against the event: attempts that met no
            // server (a short outage, a time-out) leave it waiting as it was.
            if (!answered)
                return updateDatabase("update events set status = ? where event_id = ?", {1, e.eventId});
            ++e.sendCount;
            // With a limit of 3, an event refused for the first time is stored with count 1 and
            // waits again. One that already has 2 reaches 3, is no longer below the limit, and is
            // deleted.
            if (e.sendCount < limit)
                return updateDatabase("update events set status = ?, send_count = ? where event_id = ?",
                                      {1, e.sendCount, e.eventId});
            return updateDatabase("delete from events where event_id = ?", {e.eventId});
        });
    });
}

// ------------------------------------------------------------------------- user and configuration

ZQOZTAUser ZQOZTAStore::loadUser() {
    ZQOZTAUser result;
    auto body = [this, &result] {
        std::vector<std::vector<std::string>> rows;
        if (query("select uid, user_type, app_ver, ts from user", rows) != SQLITE_OK) return;
        if (rows.empty()) {
            // This may construct the helper from the store's queue, so the helper's constructor
            // must not wait for the store.
            const ZQOZTAEnv env = ZQOZTAHelper::getInstance()->getEnv();
            ZQOZTAUser made;
            // The uid is the device identifier. If that is missing it becomes an empty string,
            // which still counts as present for getUser().
            made.uid = env.deviceid.value_or("");
            made.appVer = env.app_version;
            made.tagTime = static_cast<uint32_t>(platform::Clock::wallMillis() / 1000);
            updateDatabase("insert into user(uid, user_type, app_ver, ts) values(?, ?, ?, ?)",
                           {*made.uid, 0, made.appVer.value_or(""), made.tagTime});
            result = made;
        } else if (rows.size() == 1 && rows[0].size() == 4) {
            result.uid = rows[0][0];
            result.userType = static_cast<int32_t>(std::strtol(rows[0][1].c_str(), nullptr, 10));
            result.appVer = rows[0][2];
            result.tagTime = static_cast<uint32_t>(std::strtoul(rows[0][3].c_str(), nullptr, 10));
        }
    };
    // A sync from the queue onto itself would never return, so a caller already there runs the
    // body directly. Others wait, which is why getUser() calls this without its lock.
    if (platform::DispatchQueue::getSpecific(&kQueueKey) == this)
        body();
    else
        queue_->sync(body);
    return result;
}

// Changes an existing row and never adds one, so it depends on loadUser() having made the record.
// The user is captured by value, as the write happens later.
void ZQOZTAStore::storeUser(const ZQOZTAUser& user) {
    queue_->async([this, user] {
        updateDatabase("update user set user_type = ?, app_ver = ?, ts = ? where uid = ?",
                       {user.userType, user.appVer.value_or(""), user.tagTime, user.uid.value_or("")});
    });
}

// Reads directly on the calling thread under ZTALock(), without waiting for the queue. A failed
// query and an empty table both give an empty string, and no record is made.
std::string ZQOZTAStore::storedUserId() {
    std::vector<std::vector<std::string>> rows;
    if (query("select uid from user limit 1", rows) != SQLITE_OK || rows.empty()) return "";
    return rows[0][0];
}

void ZQOZTAStore::storeConfig(const ZQOZTADataConfig& config) {
    queue_->async([this, config] {
        // Taken before db_ is read, so the connection cannot be closed or replaced between that
        // read and the statement. runSlot() takes the lock a second time, which its recursive kind
        // allows.
        std::lock_guard lock(ZTALock());
        runSlot(db_, gConfigSlot, kReplaceConfigSql, {config.type, config.content, config.md5, config.version});
    });
}

// Calls `block` once for each stored configuration on the caller's own thread. The rows are
// already in memory and query() has given up its lock, so the block may use the store itself.
void ZQOZTAStore::loadConfig(const std::function<void(const ZQOZTADataConfig&)>& block) {
    std::vector<std::vector<std::string>> rows;
    if (query("select type, content, md5sum, version from config;", rows) != SQLITE_OK) return;
    for (const auto& row : rows) {
        if (row.size() != 4) continue;
        ZQOZTADataConfig config;
        config.type = static_cast<uint32_t>(std::strtoul(row[0].c_str(), nullptr, 10));
        config.content = row[1];
        config.md5 = row[2];
        config.version = static_cast<uint32_t>(std::strtoul(row[3].c_str(), nullptr, 10));
        block(config);
    }
}

}  // namespace chirra::zta
