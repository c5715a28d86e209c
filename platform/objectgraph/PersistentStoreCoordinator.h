// The coordinator: one model, at most one SQLite store.
//
// Layout of the store: one table per entity (named like the entity, a column "_pk" for the row and
// one column per attribute and per to-one relationship), one join table per to-many relationship
// ("<Entity>.<relationship>": owner, target, position) and a table "_metadata" holding the model's
// version hash. Names come from the model only and are quoted as identifiers; values are always
// bound.
//
// Options when adding the store: `kSQLitePragmasOption` (a dictionary of pragma name to value;
// names must be identifiers and values plain words or numbers), and the two migration options.
// With both migration options a store made by another model is brought up to this one when that
// only needs new tables, new columns and new indexes; anything else (a column or table the model
// no longer has, a changed column kind) is refused, and so is every difference without them.
//
// Statements are prepared once and kept; a save is one transaction. Thread-safe: one connection
// behind a lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/objectgraph/ManagedObject.h"
#include "platform/objectgraph/Model.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

class FetchRequest;

inline constexpr const char* kSQLiteStoreType = "SQLite";
inline constexpr const char* kInferMappingModelAutomaticallyOption = "NSInferMappingModelAutomaticallyOption";
inline constexpr const char* kMigratePersistentStoresAutomaticallyOption =
    "NSMigratePersistentStoresAutomaticallyOption";
inline constexpr const char* kSQLitePragmasOption = "NSSQLitePragmasOption";

// Error codes of the Cocoa domain used by the store.
inline constexpr long long kPersistentStoreInvalidTypeError = 134000;
inline constexpr long long kPersistentStoreIncompatibleVersionHashError = 134100;
inline constexpr long long kMigrationMissingMappingModelError = 134140;
inline constexpr long long kPersistentStoreOpenError = 134080;
inline constexpr long long kPersistentStoreSaveError = 134030;
inline constexpr long long kFileReadCorruptFileError = 259;
inline constexpr long long kManagedObjectReferentialIntegrityError = 133000;

class PersistentStore : public Object {
public:
    const std::string& URL() const { return url_; }
    const std::string& type() const { return type_; }

private:
    friend class PersistentStoreCoordinator;
    std::string url_;
    std::string type_;
};

class PersistentStoreCoordinator : public Object {
public:
    explicit PersistentStoreCoordinator(std::shared_ptr<ManagedObjectModel> model);
    ~PersistentStoreCoordinator() override;

    const std::shared_ptr<ManagedObjectModel>& managedObjectModel() const { return model_; }

    // Opens (creating when missing) the SQLite file at `url` (a path). Refuses a second store,
    // another type, a configuration name, a damaged file and an incompatible model.
    std::shared_ptr<PersistentStore> addPersistentStoreWithType(const std::string& type,
                                                                const std::string& configuration,
                                                                const std::string& url,
                                                                const Value::Dictionary& options,
                                                                Error* error = nullptr);
    std::shared_ptr<PersistentStore> persistentStoreForURL(const std::string& url) const;
    std::vector<std::shared_ptr<PersistentStore>> persistentStores() const;
    bool removePersistentStore(const std::shared_ptr<PersistentStore>& store, Error* error = nullptr);

    // ---- for contexts
    struct Row {
        int64_t pk = 0;
        std::vector<Value> attributes;
        std::vector<int64_t> toOne;  // per relationship index (0 for none or to-many)
    };
    // Rows of the request's entity in the request's order; `pkOnly` reads only identifiers.
    // Throws ObjectGraphException for names outside the model.
    bool fetchRows(const EntityDescription& entity, const FetchRequest& request, bool pkOnly,
                   const std::function<void(Row&)>& each, Error* error);
    bool loadRow(const EntityDescription& entity, int64_t pk, Row& row, Error* error);
    bool loadToMany(const RelationshipDescription& rel, int64_t ownerPk, std::vector<int64_t>& targets,
                    Error* error);

    struct SaveChanges {
        std::vector<ManagedObjectRef> inserted, updated, deleted;
    };
    // Writes the changes in one transaction; inserted objects get permanent identifiers (set on
    // the objects only when the transaction committed). The caller holds the context's lock.
    bool save(const SaveChanges& changes, Error* error);
    const void* storeIdentity() const { return this; }

private:
    sqlite3_stmt* statement(const std::string& sql, Error* error);
    bool exec(const std::string& sql, Error* error);
    Error sqliteError(long long code, const std::string& what) const;
    bool bindValue(sqlite3_stmt* stmt, int index, const Value& value, AttributeType type, Error* error);
    Value columnValue(sqlite3_stmt* stmt, int column, AttributeType type) const;
    bool prepareSchema(const Value::Dictionary& options, Error* error);
    void closeLocked();
    std::string selectList(const EntityDescription& entity) const;

    std::shared_ptr<ManagedObjectModel> model_;
    mutable std::recursive_mutex mutex_;
    sqlite3* db_ = nullptr;
    std::shared_ptr<PersistentStore> store_;
    std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
};

}  // namespace platform
