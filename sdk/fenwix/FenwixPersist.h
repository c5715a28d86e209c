// The analytics record store: one SQLite table `ana_persist` whose rows hold a few plain columns
// and the record itself, a keyed archive of its fields DES-enciphered with the store key. A
// register maps each store type to the record class that decodes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/storage/KeyedArchive.h"
#include "sdk/common/KeptDatabase.h"
#include "sdk/fenwix/FenwixPackages.h"

struct sqlite3;
struct sqlite3_stmt;

namespace fenwix {

// A stored record. Subclasses archive their own fields (one entry per field, keyed by its name)
// before the base fields.
class FenwixPersistObject {
public:
    virtual ~FenwixPersistObject() = default;

    int64_t dbid = -1;
    int64_t time = 0;
    int64_t encLength = 0;
    int32_t priority = 0;
    int32_t type = 0;
    int64_t md5 = 0;
    int32_t dcount = 0;

    std::optional<platform::Data> encodeData() const;
    bool setEncodeData(const platform::Data& data);

protected:
    virtual void encodeFields(platform::KeyedArchiver& coder) const;
    virtual void decodeFields(platform::KeyedUnarchiver& coder);
};

class FenwixPersistObjectRegister {
public:
    using Factory = std::function<std::shared_ptr<FenwixPersistObject>()>;
    static std::shared_ptr<FenwixPersistObjectRegister> sharedInstance();
    static void resetShared();

    void registPersisteObjectType(Factory factory, int key);
    Factory getPersistObjectType(int key) const;

private:
    mutable std::mutex mutex_;
    std::map<int, Factory> types_;
};

class FenwixSqlitePersistHandler {
public:
    // The shared handler, opened on first use.
    static std::shared_ptr<FenwixSqlitePersistHandler> getDefaultHandler();
    static std::shared_ptr<FenwixSqlitePersistHandler> getDefaultHandlerWithOutInitDB();
    static void resetShared();

    FenwixSqlitePersistHandler();
    ~FenwixSqlitePersistHandler();

    bool initDB(platform::Error* error);
    bool closeDB(platform::Error* error);
    bool isInited() const;
    bool setDBPathStr(const std::string& path);
    bool resetDBWithNewPath(const std::string& path, platform::Error* error);
    std::string dbFile() const;

    bool saveObject(const std::shared_ptr<FenwixPersistObject>& object, platform::Error* error);
    bool updateObject(const std::shared_ptr<FenwixPersistObject>& object, platform::Error* error);
    // One prepared insert, one transaction. A record that cannot be stored ends the batch (the rows
    // before it stay written); a write the store refuses (full disk, file-size limit: said once)
    // writes none. `written`: how many of the first records are stored.
    bool saveObjects(const PersistList& objects, platform::Error* error, size_t* written = nullptr);
    bool deleteObjectById(int64_t id, platform::Error* error);
    bool deleteObjects(const PersistList& objects, platform::Error* error);
    // The one record of a type; further rows of that type are deleted (error 4).
    std::shared_ptr<FenwixPersistObject> getObjectByType(int64_t type, platform::Error* error);
    int getObjectCount(platform::Error* error);
    // The number of rows as of the last write or delete, read without waiting for the store's
    // lock; -1 while the store is not open.
    int cachedObjectCount() const { return rowCount_.load(); }
    // The same for the shared handler, without touching it (-1 before it opened the store).
    static int storeRowCount();
    int getObjectCountOfTypes(const std::vector<int>& types, platform::Error* error);
    PersistList getObjectsWithCountOfTypes(const std::vector<int>& types, int count, platform::Error* error);

    static std::shared_ptr<FenwixPersistObject> getPersistObjectByType(int type);

private:
    bool executeUpdateSQLChar(const char* sql, platform::Error* error);
    bool tableExists(const std::string& name);
    bool buildDBTables(platform::Error* error);
    bool dropDBTables(platform::Error* error);
    // Type check, archive and cipher of one record: the blob, or nullopt with the error set.
    std::optional<platform::Data> processSaveObject(FenwixPersistObject& object, platform::Error* error);
    bool bindAndStep(sqlite3_stmt* stmt, FenwixPersistObject& object, const platform::Data& blob, bool withId);
    std::shared_ptr<FenwixPersistObject> getPersistObjectFromResultSet(sqlite3_stmt* stmt, platform::Error* error);
    void initDBFile();
    void recount();  // caller holds mutex_
    void sayWriteRefused();

    mutable std::recursive_mutex mutex_;
    std::atomic<int> rowCount_{-1};
    bool versionDropped_ = false;
    sdkcommon::SaidOnce openTrouble_, writeTrouble_;
    std::string anaDbPath_;
    std::string dbFile_;
    sqlite3* database_ = nullptr;
    bool isInited_ = false;
};

}  // namespace fenwix
