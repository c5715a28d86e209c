// ZQOZTAStore: the ZTA module's SQLite store in Documents: events waiting to be sent, the user
// record and the two online configurations. Writes and batch logic run on the serial queue
// "StatStore"; every statement, from any thread and from the configuration holder's own
// connection, runs under the process-wide recursive lock "__ZTA_LOCK__". Values are always bound,
// never spliced into statement text; both connections wait up to 5 s for a busy file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"
#include "sdk/chirra/ZTA/ZQOZTAHelper.h"

namespace chirra::zta {

class ZQOZTAEvent;

// "__ZTA_LOCK__": held around every statement on the store's file and around the prepared slots.
std::recursive_mutex& ZTALock();

struct ZQOZTAStoreEvent {
    uint32_t eventId = 0;
    std::string content;
    uint32_t status = 0;
    uint32_t sendCount = 0;
    uint32_t ts = 0;
};

using StoreEvents = std::vector<ZQOZTAStoreEvent>;

// A value bound to a statement parameter: text or 64-bit integer.
struct Bound {
    Bound(std::string s) : isText(true), text(std::move(s)) {}
    Bound(const char* s) : isText(true), text(s) {}
    Bound(int64_t n) : number(n) {}
    Bound(uint32_t n) : number(n) {}
    Bound(int n) : number(n) {}
    bool isText = false;
    std::string text;
    int64_t number = 0;
};

inline constexpr const char* kInsertEventSql =
    "insert into events(content, status, send_count,ts) values(@CONTENT, @STATUS, @SENDCOUNT, @TS)";

class ZQOZTAStore {
public:
    static constexpr const char* kStoreClassName = "ZQOZTAStore";

    static std::shared_ptr<ZQOZTAStore> getInstance();
    // Waits for the queue, closes the connection and drops the singleton (tests).
    static void resetForTesting();

    // Documents/".kavrin_analysis_ZQOZTAStore" (after moving a legacy file into place).
    static std::string databasePath();
    // Opens the store's file with the legacy migration and the busy timeout; nullptr on failure.
    static sqlite3* openDatabaseFile();
    // Prepares (once, into `slot`) and runs the event insert on `db`; under the lock. The slot is
    // emptied after a failed step. Returns the step's result code.
    static int insertEventRow(sqlite3* db, sqlite3_stmt*& slot, const std::string& content, uint32_t ts);
    // Runs one statement with bound values on `db` under the lock; the result code.
    static int execute(sqlite3* db, const std::string& sql, const std::vector<Bound>& values = {});

    void launch();
    void storeEvent(std::shared_ptr<ZQOZTAEvent> event, bool hasTrySent, std::function<void()> done);
    void sendCachedEvents(int32_t count);
    void loadCachedEvents(StoreEvents& out);
    void updateEvents(StoreEvents events, uint32_t status);
    void deleteEvents(StoreEvents events, std::function<void()> done);
    // After a failed batch: back to waiting; when the server answered, the attempt counts and an
    // event that reached `maxSendRetryCount` answered attempts is deleted.
    void updateSendFailedEvents(StoreEvents events, bool answered);
    uint32_t getStoredEventsNum();
    uint32_t storedEventCount() const { return numStoredEvents_.load(); }
    void storeUser(const ZQOZTAUser& user);
    ZQOZTAUser loadUser();
    std::string storedUserId();
    void storeConfig(const ZQOZTADataConfig& config);
    void loadConfig(const std::function<void(const ZQOZTADataConfig&)>& block);

    bool initDB();
    sqlite3* getDB();
    void closeDB();
    // Closes the connection and sets the damaged file aside (logged); `rc` is the result that
    // showed the damage.
    void setAsideDB(int rc);
    void close() { closeDB(); }
    // One statement (with bound values); -1 without a connection. A corrupt file (11, or 26 for a
    // file that is no database) is set aside and a fresh store made; the code is returned. A file
    // that is no database at all is already set aside when the connection is opened.
    int updateDatabase(const std::string& sql, const std::vector<Bound>& values = {});
    // Rows (as texts) whose first column is not NULL; the result code, -1 without a connection.
    int query(const std::string& sql, std::vector<std::vector<std::string>>& rows,
              const std::vector<Bound>& values = {});

    std::shared_ptr<platform::DispatchQueue> queue() const { return queue_; }
    // Waits until the work queued so far on the store's queue has run (tests, shutdown).
    void drain();

    ZQOZTAStore();
    ~ZQOZTAStore();

private:
    void batchUpdate(const StoreEvents& events, const std::function<int(ZQOZTAStoreEvent&)>& step);
    void refreshCount();
    // Writes the events waiting in memory (the store could not be opened or refused a write);
    // on the store's queue.
    void storeUnstored();

    std::shared_ptr<platform::DispatchQueue> queue_;
    sqlite3* db_ = nullptr;  // guarded by ZTALock()
    std::string dbPath_;
    std::atomic<uint32_t> numStoredEvents_{0};
    // Events not yet in the store (text and time), oldest first; only on the store's queue.
    std::vector<std::pair<std::string, uint32_t>> unstored_;
};

}  // namespace chirra::zta
