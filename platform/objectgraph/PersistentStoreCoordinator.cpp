/*
 * Keeps a managed-object graph in one SQLite file: it opens the file, fits its tables to the
 * model, reads rows for contexts and writes their changes. An entity is a table keyed by "_pk", a
 * to-one relationship is a column holding the target's key, and a to-many relationship is a join
 * table of owner, target and position. A store has to be added before rows can be fetched or
 * saved. The connection, the attached store and a cache of prepared statements are shared state
 * under one mutex, which the public entry points take and the helpers expect to be held. Schema
 * changes and saves each run in a transaction that is rolled back on failure.
 */
#include "platform/objectgraph/PersistentStoreCoordinator.h"

#include <sqlite3.h>

#include <set>
#include <unordered_map>

#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/Predicate.h"

namespace platform {

namespace {

// Resets a cached statement when the caller is done with it.
struct StatementUse {
    sqlite3_stmt* stmt;
    ~StatementUse() {
        if (stmt) {
            // Without the reset, a SELECT left before its last row would keep its read transaction
            // open, and the next user of the cached statement could not bind to it.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
        }
    }
};

// The result is used to create columns and is also compared as text with the declared types of an
// existing file during migration. Changing a string here would make stores with the old
// declaration fail that comparison.
const char* columnType(AttributeType type) {
    switch (type) {
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
        case AttributeType::Boolean:
            return "INTEGER";
        case AttributeType::Decimal:
        case AttributeType::Double:
        case AttributeType::Float:
        case AttributeType::Date:
            return "REAL";
        case AttributeType::String:
        case AttributeType::ObjectID:
            return "TEXT";
        default:
            return "BLOB";
    }
}

// The dot keeps join tables apart from entity tables, because entity names cannot contain one:
// relationship "friends" of Person lives in the table "Person.friends".
std::string joinTable(const EntityDescription& entity, const RelationshipDescription& rel) {
    return quoteIdentifier(entity.name() + "." + rel.name);
}

bool isPragmaValue(std::string_view v) {
    if (v.empty() || v.size() > 64) return false;
    for (char c : v)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '-'))
            return false;
    return true;
}

// An absent option, or one with no integer form, counts as off.
bool flag(const Value::Dictionary& options, const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->second.asInt64().value_or(0) != 0;
}

}  // namespace

PersistentStoreCoordinator::PersistentStoreCoordinator(std::shared_ptr<ManagedObjectModel> model)
    : model_(std::move(model)) {}

PersistentStoreCoordinator::~PersistentStoreCoordinator() {
    std::lock_guard lk(mutex_);
    closeLocked();
}

// Expects the mutex to be held and copes with a coordinator that has nothing open. Statements go
// first because sqlite3_close refuses a connection that still has unfinalized ones. Holders of the
// PersistentStore object keep it, but it is no longer attached.
void PersistentStoreCoordinator::closeLocked() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    statements_.clear();
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
    store_.reset();
}

// SQLite reports the state of the latest call on the connection, so this must run before any
// further SQLite call and before closeLocked. `code` is the platform's code; SQLite's own goes
// into the user info.
Error PersistentStoreCoordinator::sqliteError(long long code, const std::string& what) const {
    Value::Dictionary info;
    info[Error::kLocalizedDescriptionKey] = what;
    if (db_) {
        info["NSSQLiteErrorDomain"] = Value(static_cast<long long>(sqlite3_extended_errcode(db_)));
        info["reason"] = std::string(sqlite3_errmsg(db_));
    }
    return Error(Error::kCocoaErrorDomain, code, std::move(info));
}

// The SQL text is the cache key, so callers keep varying values in parameters. The cache owns the
// statement: callers must not finalize it, and should hold it in a StatementUse so that it goes
// back reset. With no open connection it fails like a bad statement.
sqlite3_stmt* PersistentStoreCoordinator::statement(const std::string& sql, Error* error) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (!db_ || sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        if (error)
            *error = sqliteError(kPersistentStoreOpenError, "The store could not prepare a statement.");
        // Finalizing a null statement does nothing, so this also covers the case where prepare
        // produced none.
        sqlite3_finalize(stmt);
        return nullptr;
    }
    statements_.emplace(sql, stmt);
    return stmt;
}

// For statements without parameters or results, such as BEGIN, COMMIT and schema changes; they are
// not cached.
bool PersistentStoreCoordinator::exec(const std::string& sql, Error* error) {
    char* message = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
    // The copy of the message can be dropped at once, since sqliteError reads the text from the
    // connection.
    sqlite3_free(message);
    if (rc == SQLITE_OK) return true;
    if (error)
        *error = sqliteError(rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT ? kFileReadCorruptFileError
                                                                         : kPersistentStoreOpenError,
                             "The store could not run a statement.");
    return false;
}

// Chooses the binding by the value's own kind; `type` matters only for Transformable, whose values
// are stored as JSON bytes. `index` counts from 1, as SQLite's parameters do.
bool PersistentStoreCoordinator::bindValue(sqlite3_stmt* stmt, int index, const Value& value,
                                           AttributeType type, Error* error) {
    int rc = SQLITE_OK;
    // A null transformable skips the JSON step and is stored as SQL NULL by the switch below.
    if (type == AttributeType::Transformable && !value.isNull()) {
        auto json = value.toJSON();
        if (!json) {
            if (error)
                *error = Error::withDescription(Error::kCocoaErrorDomain, kPersistentStoreSaveError,
                                                "A transformable value has no stored form.");
            return false;
        }
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `json` is gone
        // before the statement is stepped.
        rc = sqlite3_bind_blob(stmt, index, json->data(), static_cast<int>(json->size()), SQLITE_TRANSIENT);
        return rc == SQLITE_OK;
    }
    switch (value.type()) {
        case Value::Type::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case Value::Type::Bool:
            rc = sqlite3_bind_int64(stmt, index, *value.boolIf() ? 1 : 0);
            break;
        case Value::Type::Int:
            rc = sqlite3_bind_int64(stmt, index, *value.intIf());
            break;
        case Value::Type::UInt:
            rc = sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(*value.uintIf()));
            break;
        case Value::Type::Double:
            rc = sqlite3_bind_double(stmt, index, *value.doubleIf());
            break;
        case Value::Type::String:
            rc = sqlite3_bind_text(stmt, index, value.stringIf()->data(),
                                   static_cast<int>(value.stringIf()->size()), SQLITE_TRANSIENT);
            break;
        case Value::Type::Data:
            rc = sqlite3_bind_blob(stmt, index, value.dataIf()->data(),
                                   static_cast<int>(value.dataIf()->size()), SQLITE_TRANSIENT);
            break;
        case Value::Type::Date:
            // Dates are stored as seconds since 1970, and columnValue rebuilds them from the same
            // number.
            rc = sqlite3_bind_double(stmt, index, value.dateIf()->secondsSince1970);
            break;
        default:
            if (error)
                *error = Error::withDescription(Error::kCocoaErrorDomain, kPersistentStoreSaveError,
                                                "A value has no stored form.");
            return false;
    }
    return rc == SQLITE_OK;
}

// The counterpart of bindValue. It goes by the attribute type, since the column alone cannot tell:
// a Boolean comes back from an INTEGER and a Date from a REAL. SQL NULL becomes an empty Value for
// every type.
Value PersistentStoreCoordinator::columnValue(sqlite3_stmt* stmt, int column, AttributeType type) const {
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return Value();
    switch (type) {
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            return Value(static_cast<long long>(sqlite3_column_int64(stmt, column)));
        case AttributeType::Boolean:
            return Value(sqlite3_column_int64(stmt, column) != 0);
        case AttributeType::Decimal:
        case AttributeType::Double:
        case AttributeType::Float:
            return Value(sqlite3_column_double(stmt, column));
        case AttributeType::Date:
            return Value(Date{sqlite3_column_double(stmt, column)});
        case AttributeType::String:
        case AttributeType::ObjectID: {
            // The text is requested before its length, so the byte count refers to the UTF-8 form.
            // Using the count keeps embedded zero bytes, and the string copies the text because
            // SQLite's buffer lasts only until the next step.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return Value(std::string(text, static_cast<size_t>(sqlite3_column_bytes(stmt, column))));
        }
        case AttributeType::BinaryData: {
            // For a zero-length blob SQLite returns a null pointer and a count of 0, which makes
            // an empty range.
            const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, column));
            return Value(Data(bytes, bytes + sqlite3_column_bytes(stmt, column)));
        }
        case AttributeType::Transformable: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            auto v = Value::fromJSON(
                std::string_view(bytes, static_cast<size_t>(sqlite3_column_bytes(stmt, column))));
            // Bytes that do not parse as JSON read as an empty Value and do not fail the row.
            return v ? *v : Value();
        }
        case AttributeType::Undefined:
            break;
    }
    return Value();
}

std::shared_ptr<PersistentStore> PersistentStoreCoordinator::addPersistentStoreWithType(
    const std::string& type, const std::string& configuration, const std::string& url,
    const Value::Dictionary& options, Error* error) {
    std::lock_guard lk(mutex_);
    // Builds the error before closing, because sqliteError needs the open connection for SQLite's
    // code and message. Before the file is opened there is no connection, and a plain error is
    // used.
    auto refuse = [&](long long code, const std::string& why) -> std::shared_ptr<PersistentStore> {
        if (error) {
            *error =
                db_ ? sqliteError(code, why) : Error::withDescription(Error::kCocoaErrorDomain, code, why);
            Value::Dictionary info = error->userInfo();
            info[Error::kFilePathKey] = url;
            *error = Error(error->domain(), error->code(), std::move(info));
        }
        closeLocked();
        return nullptr;
    };
    // Returns directly and not through `refuse`, which would close the store that is already
    // attached.
    if (store_) {
        if (error)
            *error = Error::withDescription(Error::kCocoaErrorDomain, kPersistentStoreInvalidTypeError,
                                            "The coordinator already has a store.");
        return nullptr;
    }
    if (type != kSQLiteStoreType)
        return refuse(kPersistentStoreInvalidTypeError, "Unknown store type " + type);
    if (!configuration.empty())
        return refuse(kPersistentStoreInvalidTypeError, "Unknown configuration " + configuration);
    // SQLite usually hands back a connection even when opening fails, so `refuse` can read the
    // reason from it and then close it.
    if (sqlite3_open_v2(url.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
        return refuse(kPersistentStoreOpenError, "The store file could not be opened.");
    if (auto it = options.find(kSQLitePragmasOption); it != options.end()) {
        const Value::Dictionary* pragmas = it->second.dictionaryIf();
        if (!pragmas)
            return refuse(kPersistentStoreInvalidTypeError, "The pragmas option is not a dictionary.");
        for (const auto& [name, value] : *pragmas) {
            std::string text = value.isString() ? *value.stringIf() : value.description();
            // Both parts end up in the statement's text, so both are checked. For example,
            // "journal_mode" with "WAL" is accepted.
            if (!isPlainIdentifier(name) || !isPragmaValue(text))
                return refuse(kPersistentStoreInvalidTypeError, "Refused pragma " + name);
            Error pragmaError;
            if (!exec("PRAGMA " + quoteIdentifier(name) + " = " + text, &pragmaError)) {
                if (error) *error = pragmaError;
                closeLocked();
                return nullptr;
            }
        }
    }
    // Held locally so that the file path can be added to its user info before it reaches the
    // caller.
    Error schemaError;
    if (!prepareSchema(options, &schemaError)) {
        if (error) {
            Value::Dictionary info = schemaError.userInfo();
            info[Error::kFilePathKey] = url;
            *error = Error(schemaError.domain(), schemaError.code(), std::move(info));
        }
        closeLocked();
        return nullptr;
    }
    store_ = std::make_shared<PersistentStore>();
    store_->url_ = url;
    store_->type_ = type;
    return store_;
}

// Works in four stages: read the tables and columns the file has, list what the model needs,
// decide by the stored hash whether the file may be used or extended, then create what is absent
// in one transaction. The first three stages change nothing, so a refused file keeps its schema.
bool PersistentStoreCoordinator::prepareSchema(const Value::Dictionary& options, Error* error) {
    // Reading the schema is the first access to the file: a damaged file fails here.
    std::map<std::string, std::map<std::string, std::string>> existing;  // table -> column -> declared type
    {
        sqlite3_stmt* stmt = nullptr;
        int rc = sqlite3_prepare_v2(db_, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &stmt,
                                    nullptr);
        std::vector<std::string> tables;
        if (rc == SQLITE_OK)
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        // `rc` carries either the failed prepare or the last step, so one test covers both;
        // SQLITE_DONE means the whole list of tables was read.
        if (rc != SQLITE_DONE) {
            if (error)
                *error = sqliteError(kFileReadCorruptFileError,
                                     "The file couldn’t be opened because it isn’t in the correct format.");
            return false;
        }
        for (const auto& table : tables) {
            // SQLite's internal tables, such as sqlite_sequence, are not in the model. Counting
            // them would make the migration check refuse the file.
            if (table.rfind("sqlite_", 0) == 0) continue;
            auto& columns = existing[table];
            sqlite3_stmt* info = nullptr;
            sqlite3_prepare_v2(db_, ("PRAGMA table_info(" + quoteIdentifier(table) + ")").c_str(), -1, &info,
                               nullptr);
            while (info && sqlite3_step(info) == SQLITE_ROW) {
                const char* decl = reinterpret_cast<const char*>(sqlite3_column_text(info, 2));
                // In the rows of table_info, column 1 is the column's name and column 2 its
                // declared type.
                columns[reinterpret_cast<const char*>(sqlite3_column_text(info, 1))] = decl ? decl : "";
            }
            sqlite3_finalize(info);
        }
    }
    // What this model needs.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> wanted;
    std::vector<std::string> indexes;
    for (const auto& entity : model_->entities()) {
        // "_pk" comes first and is given PRIMARY KEY when the table is created. SQLite then treats
        // it as the rowid, which lets save() read a new key with sqlite3_last_insert_rowid.
        auto& columns = wanted[entity->name()];
        columns.emplace_back("_pk", "INTEGER");
        for (const auto& a : entity->attributes()) {
            columns.emplace_back(a.name, columnType(a.attributeType));
            if (a.indexed)
                indexes.push_back("CREATE INDEX IF NOT EXISTS " +
                                  quoteIdentifier(entity->name() + "." + a.name + ".index") + " ON " +
                                  quoteIdentifier(entity->name()) + " (" + quoteIdentifier(a.name) + ")");
        }
        for (const auto& r : entity->relationships()) {
            // A to-one relationship is a column in the owner's own table. Its index serves the
            // search for rows that point at a deleted object.
            if (!r.toMany) {
                columns.emplace_back(r.name, "INTEGER");
                indexes.push_back("CREATE INDEX IF NOT EXISTS " +
                                  quoteIdentifier(entity->name() + "." + r.name + ".index") + " ON " +
                                  quoteIdentifier(entity->name()) + " (" + quoteIdentifier(r.name) + ")");
                continue;
            }
            // The key is the unquoted name, to match the names read from the file; quoting happens
            // when SQL is built.
            std::string join = entity->name() + "." + r.name;
            wanted[join] = {{"owner", "INTEGER"}, {"target", "INTEGER"}, {"position", "INTEGER"}};
            // The index on owner and position lets loadToMany read a list already in order; the
            // one on target serves the clean-up when a target is deleted.
            indexes.push_back("CREATE INDEX IF NOT EXISTS " + quoteIdentifier(join + ".owner") + " ON " +
                              quoteIdentifier(join) + " (\"owner\", \"position\")");
            indexes.push_back("CREATE INDEX IF NOT EXISTS " + quoteIdentifier(join + ".target") + " ON " +
                              quoteIdentifier(join) + " (\"target\")");
        }
    }
    std::string storedHash;
    bool hasMetadata = existing.count("_metadata") != 0;
    if (hasMetadata) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db_, "SELECT value FROM \"_metadata\" WHERE key = 'modelHash'", -1, &stmt,
                           nullptr);
        if (stmt && sqlite3_step(stmt) == SQLITE_ROW)
            storedHash = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
    }
    // A file with no tables is a new store. One that has tables but no "_metadata" belongs to
    // something else and is refused before anything is written to it.
    bool fresh = existing.empty();
    if (!fresh && !hasMetadata) {
        if (error)
            *error = sqliteError(kPersistentStoreIncompatibleVersionHashError,
                                 "The file is not a store of this program.");
        return false;
    }
    // Both options must be on; with just one, a store with another hash is refused.
    bool migrate = flag(options, kMigratePersistentStoresAutomaticallyOption) &&
                   flag(options, kInferMappingModelAutomaticallyOption);
    if (!fresh && storedHash != model_->versionHash()) {
        if (!migrate) {
            if (error)
                *error = Error::withDescription(
                    Error::kCocoaErrorDomain, kPersistentStoreIncompatibleVersionHashError,
                    "The model used to open the store is incompatible with the one used to create the store");
            return false;
        }
        // Only additions can be inferred: every existing table and column must still be wanted as it is.
        for (const auto& [table, columns] : existing) {
            if (table == "_metadata") continue;
            auto w = wanted.find(table);
            bool ok = w != wanted.end();
            for (const auto& [column, decl] : columns) {
                // Must come before w->second is used: for a table the model no longer has, `w` is
                // the end iterator.
                if (!ok) break;
                auto c = std::find_if(w->second.begin(), w->second.end(),
                                      [&column = column](const auto& p) { return p.first == column; });
                // Declared types are compared, not attribute types. Going from Integer16 to
                // Integer64 stays INTEGER and passes; going from Integer16 to String turns INTEGER
                // into TEXT and is refused.
                ok = c != w->second.end() && c->second == decl;
            }
            if (!ok) {
                if (error)
                    *error = Error::withDescription(
                        Error::kCocoaErrorDomain, kMigrationMissingMappingModelError,
                        "Can't find mapping model for migration (table " + table + ")");
                return false;
            }
        }
    }
    // IMMEDIATE takes the write lock at the start, so a competing writer makes this line fail and
    // not a statement halfway through.
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    bool ok = exec("CREATE TABLE IF NOT EXISTS \"_metadata\" (key TEXT PRIMARY KEY, value TEXT)", error);
    for (const auto& [table, columns] : wanted) {
        if (!ok) break;
        auto have = existing.find(table);
        if (have == existing.end()) {
            std::string sql = "CREATE TABLE " + quoteIdentifier(table) + " (";
            for (size_t i = 0; i < columns.size(); ++i) {
                sql += (i ? ", " : "") + quoteIdentifier(columns[i].first) + " " + columns[i].second;
                if (columns[i].first == "_pk") sql += " PRIMARY KEY";
            }
            ok = exec(sql + ")", error);
            continue;
        }
        // Rows already in the table hold NULL in an added column, which reads back as an empty
        // Value, or as 0 (no target) for a to-one relationship.
        for (const auto& [column, decl] : columns)
            if (ok && !have->second.count(column))
                ok = exec("ALTER TABLE " + quoteIdentifier(table) + " ADD COLUMN " + quoteIdentifier(column) +
                              " " + decl,
                          error);
    }
    // Indexes follow the tables and added columns because they name them.
    for (const auto& sql : indexes)
        if (ok) ok = exec(sql, error);
    if (ok) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO \"_metadata\" (key, value) VALUES ('modelHash', ?)",
                           -1, &stmt, nullptr);
        // If the prepare failed, `stmt` is null; bind and step then return an error code, so the
        // failure shows up in `ok`.
        sqlite3_bind_text(stmt, 1, model_->versionHash().c_str(), -1, SQLITE_TRANSIENT);
        // The hash is written in the same transaction as the layout, so a rollback undoes both and
        // the file does not claim a layout it lacks.
        ok = sqlite3_step(stmt) == SQLITE_DONE;
        sqlite3_finalize(stmt);
        if (!ok && error)
            *error = sqliteError(kPersistentStoreSaveError, "The store's metadata could not be written.");
    }
    // If COMMIT fails, the caller closes the connection, and SQLite then rolls back the open
    // transaction.
    if (ok) return exec("COMMIT", error);
    // Passes no error pointer, so the cause of the failure is not overwritten.
    exec("ROLLBACK", nullptr);
    return false;
}

// Compares the URL as text, exactly as it was given when the store was added; two spellings of one
// path do not match.
std::shared_ptr<PersistentStore> PersistentStoreCoordinator::persistentStoreForURL(
    const std::string& url) const {
    std::lock_guard lk(mutex_);
    return store_ && store_->url_ == url ? store_ : nullptr;
}

std::vector<std::shared_ptr<PersistentStore>> PersistentStoreCoordinator::persistentStores() const {
    std::lock_guard lk(mutex_);
    if (!store_) return {};
    return {store_};
}

// The store is matched by identity, not by URL. Removing it closes the connection and drops the
// cached statements but leaves the file in place.
bool PersistentStoreCoordinator::removePersistentStore(const std::shared_ptr<PersistentStore>& store,
                                                       Error* error) {
    std::lock_guard lk(mutex_);
    if (!store || store != store_) {
        if (error)
            *error = Error::withDescription(Error::kCocoaErrorDomain, kPersistentStoreInvalidTypeError,
                                            "The store is not attached to this coordinator.");
        return false;
    }
    closeLocked();
    return true;
}

// Fixes the column order that readRow relies on: "_pk", the attributes, then the to-one
// relationships, each in declaration order. To-many relationships have no column here. A change in
// one of the two functions needs the same change in the other.
std::string PersistentStoreCoordinator::selectList(const EntityDescription& entity) const {
    std::string sql = "t.\"_pk\"";
    for (const auto& a : entity.attributes()) sql += ", t." + quoteIdentifier(a.name);
    for (const auto& r : entity.relationships())
        if (!r.toMany) sql += ", t." + quoteIdentifier(r.name);
    return sql;
}

namespace {

// Decodes a row selected with selectList. `toOne` has a slot for each relationship so that it can
// be indexed by r.index: with a to-many at 0 and a to-one at 1 holding key 7 it becomes {0, 7}. A
// to-many slot stays 0, and a NULL to-one also reads as 0. `column` passes in the member function
// columnValue, which this free function does not reach itself.
template <class Column>
void readRow(sqlite3_stmt* stmt, const EntityDescription& entity, PersistentStoreCoordinator::Row& row,
             const Column& column) {
    row.pk = sqlite3_column_int64(stmt, 0);
    row.attributes.clear();
    row.attributes.reserve(entity.attributes().size());
    int c = 1;
    for (const auto& a : entity.attributes()) row.attributes.push_back(column(stmt, c++, a.attributeType));
    row.toOne.assign(entity.relationships().size(), 0);
    for (const auto& r : entity.relationships())
        if (!r.toMany) row.toOne[r.index] = sqlite3_column_int64(stmt, c++);
}

}  // namespace

// Builds the SQL, binds the values and hands each row to `each`. The callback runs with the mutex
// held and the cached statement in mid-step, so it should not run the same query again. The one
// Row is reused, so the callback must take what it wants to keep.
bool PersistentStoreCoordinator::fetchRows(const EntityDescription& entity, const FetchRequest& request,
                                           bool pkOnly, const std::function<void(Row&)>& each, Error* error) {
    std::string sql = "SELECT " + (pkOnly ? std::string("t.\"_pk\"") : selectList(entity)) + " FROM " +
                      quoteIdentifier(entity.name()) + " t";
    std::vector<Value> bindings;
    if (request.predicate) {
        sql += " WHERE ";
        request.predicate->appendSQL(entity, sql, bindings);
    }
    if (!request.sortDescriptors.empty()) {
        sql += " ORDER BY ";
        for (size_t i = 0; i < request.sortDescriptors.size(); ++i) {
            const auto& sort = request.sortDescriptors[i];
            // Sorting works on attributes alone; a relationship or an unknown key raises. The
            // check runs before the lock is taken and before any statement is touched.
            if (!entity.attributeNamed(sort.key))
                throw ObjectGraphException("NSInvalidArgumentException",
                                           "keypath " + sort.key + " not found in entity " + entity.name());
            sql += (i ? ", t." : "t.") + quoteIdentifier(sort.key) + (sort.ascending ? " ASC" : " DESC");
        }
    }
    // The limit is a parameter, so queries that differ only in their limit share a cached
    // statement. It is added after the predicate's values because its "?" comes last in the text.
    if (request.fetchLimit) {
        sql += " LIMIT ?";
        bindings.emplace_back(static_cast<unsigned long long>(request.fetchLimit));
    }
    std::lock_guard lk(mutex_);
    if (!db_) {
        if (error)
            *error = Error::withDescription(Error::kCocoaErrorDomain, kPersistentStoreOpenError,
                                            "No store is attached.");
        return false;
    }
    sqlite3_stmt* stmt = statement(sql, error);
    if (!stmt) return false;
    // Declared after the lock, so it is destroyed first and the statement is reset while the mutex
    // is still held.
    StatementUse use{stmt};
    // Undefined makes bindValue go by each value's own kind. The list counts from 0 and SQLite's
    // parameters from 1.
    for (size_t i = 0; i < bindings.size(); ++i)
        if (!bindValue(stmt, static_cast<int>(i + 1), bindings[i], AttributeType::Undefined, error))
            return false;
    Row row;
    int rc;
    auto column = [this](sqlite3_stmt* s, int c, AttributeType t) { return columnValue(s, c, t); };
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // In this mode just the key is filled in; attributes and toOne stay empty.
        if (pkOnly) {
            row.pk = sqlite3_column_int64(stmt, 0);
        } else {
            readRow(stmt, entity, row, column);
        }
        each(row);
    }
    // Rows delivered before a failure have already gone to `each`, so a false result can follow
    // partial output.
    if (rc != SQLITE_DONE) {
        if (error) *error = sqliteError(kPersistentStoreOpenError, "The fetch failed.");
        return false;
    }
    return true;
}

// Reads one row by key to fill an object. False covers both a key that has no row and a failed
// read, and `row` is left untouched then.
bool PersistentStoreCoordinator::loadRow(const EntityDescription& entity, int64_t pk, Row& row,
                                         Error* error) {
    std::lock_guard lk(mutex_);
    sqlite3_stmt* stmt = statement(
        "SELECT " + selectList(entity) + " FROM " + quoteIdentifier(entity.name()) + " t WHERE t.\"_pk\" = ?",
        error);
    if (!stmt) return false;
    StatementUse use{stmt};
    sqlite3_bind_int64(stmt, 1, pk);
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        if (error) *error = sqliteError(kPersistentStoreOpenError, "The row is gone.");
        return false;
    }
    readRow(stmt, entity, row,
            [this](sqlite3_stmt* s, int c, AttributeType t) { return columnValue(s, c, t); });
    return true;
}

// Appends the target keys in stored order and does not clear `targets` first. On false the vector
// may hold part of the list. `rel.entity` must be set, as it is in a loaded model.
bool PersistentStoreCoordinator::loadToMany(const RelationshipDescription& rel, int64_t ownerPk,
                                            std::vector<int64_t>& targets, Error* error) {
    std::lock_guard lk(mutex_);
    sqlite3_stmt* stmt = statement("SELECT \"target\" FROM " + joinTable(*rel.entity, rel) +
                                       " WHERE \"owner\" = ? ORDER BY \"position\"",
                                   error);
    if (!stmt) return false;
    StatementUse use{stmt};
    sqlite3_bind_int64(stmt, 1, ownerPk);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) targets.push_back(sqlite3_column_int64(stmt, 0));
    return rc == SQLITE_DONE;
}

// Writes a context's changes in one transaction: inserts, then the columns and join rows that had
// to wait for keys, then updates, then deletes. Objects receive permanent identifiers only after
// the commit.
bool PersistentStoreCoordinator::save(const SaveChanges& changes, Error* error) {
    std::lock_guard lk(mutex_);
    if (!db_) {
        if (error)
            *error = Error::withDescription(Error::kCocoaErrorDomain, kPersistentStoreSaveError,
                                            "No store is attached.");
        return false;
    }
    // Inserted objects whose to-one target had no key yet when their row was written. The pointers
    // are borrowed from changes.inserted.
    std::vector<ManagedObject*> needsUpdate;
    auto step = [&](sqlite3_stmt* stmt) {
        int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE && error)
            *error = sqliteError(kPersistentStoreSaveError, "The store could not save.");
        // These statements return no rows, so SQLITE_DONE is the one result that means success.
        return rc == SQLITE_DONE;
    };
    // The row of a related object: permanent already, given earlier in this save, or not yet (0).
    auto targetPk = [&](const ManagedObject::RelRef& ref) -> int64_t {
        // savingPk is asked first because an object inserted in this save keeps its temporary
        // identifier until the commit.
        if (auto object = ref.object.lock(); object && object->savingPk) return object->savingPk;
        auto id = ref.currentID();
        return id && !id->isTemporaryID() ? id->primaryKey() : 0;
    };
    // Binds attribute and to-one columns from 1; returns false on failure; `complete` tells whether
    // every related object had a row.
    auto bindColumns = [&](sqlite3_stmt* stmt, const ManagedObject& object, bool& complete) {
        const auto& entity = *object.entity();
        const auto& state = object.state();
        // The order, attributes and then to-one columns, must match the parameters that updateSQL
        // and insertStatement produce.
        int i = 1;
        for (const auto& a : entity.attributes())
            if (!bindValue(stmt, i++, state.attributes[a.index], a.attributeType, error)) return false;
        for (const auto& r : entity.relationships()) {
            if (r.toMany) continue;
            const auto& refs = state.relationships[r.index];
            int64_t pk = refs.empty() ? 0 : targetPk(refs.front());
            // An empty relationship is a real NULL and counts as complete; a target that exists
            // but has no key yet does not.
            if (!refs.empty() && pk == 0) complete = false;
            if (pk)
                sqlite3_bind_int64(stmt, i++, pk);
            else
                sqlite3_bind_null(stmt, i++);
        }
        return true;
    };
    auto updateSQL = [&](const EntityDescription& entity) {
        std::string sql = "UPDATE " + quoteIdentifier(entity.name()) + " SET ";
        bool first = true;
        for (const auto& a : entity.attributes()) {
            sql += (first ? "" : ", ") + quoteIdentifier(a.name) + " = ?";
            first = false;
        }
        for (const auto& r : entity.relationships())
            if (!r.toMany) {
                sql += (first ? "" : ", ") + quoteIdentifier(r.name) + " = ?";
                first = false;
            }
        // An entity without attributes and to-one relationships has nothing to set, yet SQL
        // demands an assignment, so the key is set to itself.
        if (first) sql += "\"_pk\" = \"_pk\"";
        return sql + " WHERE \"_pk\" = ?";
    };
    auto update = [&](const ManagedObject& object, int64_t pk) {
        const auto& entity = *object.entity();
        sqlite3_stmt* stmt = statement(updateSQL(entity), error);
        if (!stmt) return false;
        StatementUse use{stmt};
        // bindColumns needs this argument, but the result is not used here: updates run after all
        // inserts, when the new objects already have keys.
        bool complete = true;
        if (!bindColumns(stmt, object, complete)) return false;
        // The key is the last parameter, after the columns: with one attribute and one to-one
        // relationship it is number 3.
        sqlite3_bind_int64(stmt, sqlite3_bind_parameter_count(stmt), pk);
        return step(stmt);
    };
    // Replaces the owner's whole list: deletes its join rows and inserts the current ones. `all`
    // is set for inserted objects; for updated ones, just the relationships that changed are
    // rewritten.
    auto writeToMany = [&](const ManagedObject& object, int64_t pk, bool all) {
        const auto& entity = *object.entity();
        for (const auto& r : entity.relationships()) {
            if (!r.toMany || (!all && !object.changedRelationships()[r.index])) continue;
            // A list that was not loaded does not show what the store holds; writing it would
            // erase the stored rows.
            if (!object.state().relationshipLoaded[r.index] && !all) continue;
            sqlite3_stmt* del =
                statement("DELETE FROM " + joinTable(entity, r) + " WHERE \"owner\" = ?", error);
            if (!del) return false;
            {
                StatementUse use{del};
                sqlite3_bind_int64(del, 1, pk);
                if (!step(del)) return false;
            }
            sqlite3_stmt* ins = statement("INSERT INTO " + joinTable(entity, r) +
                                              " (\"owner\", \"target\", \"position\") VALUES (?, ?, ?)",
                                          error);
            if (!ins) return false;
            int64_t position = 0;
            for (const auto& ref : object.state().relationships[r.index]) {
                int64_t target = targetPk(ref);
                // A target without a key is skipped and uses up no position. Targets with keys 4,
                // none and 9 are stored as 4 at position 0 and 9 at position 1.
                if (!target) continue;
                // Lives for one pass of the loop, so the statement is reset before the next row is
                // bound.
                StatementUse use{ins};
                sqlite3_bind_int64(ins, 1, pk);
                sqlite3_bind_int64(ins, 2, target);
                sqlite3_bind_int64(ins, 3, position++);
                if (!step(ins)) return false;
            }
        }
        return true;
    };
    // Gathered in a lambda so that an early return from any step leads to the single rollback
    // below.
    auto run = [&]() {
        // Keeps the INSERT text per entity, indexed by its position in the model, so many objects
        // of one entity build it once.
        std::vector<std::string> insertSQL(model_->entities().size());
        auto insertStatement = [&](const EntityDescription& entity) -> const std::string& {
            std::string& sql = insertSQL[entity.index()];
            if (!sql.empty()) return sql;
            std::string columns, values;
            for (const auto& a : entity.attributes()) {
                columns += (columns.empty() ? "" : ", ") + quoteIdentifier(a.name);
                values += values.empty() ? "?" : ", ?";
            }
            for (const auto& r : entity.relationships())
                if (!r.toMany) {
                    columns += (columns.empty() ? "" : ", ") + quoteIdentifier(r.name);
                    values += values.empty() ? "?" : ", ?";
                }
            // "_pk" is left out so that SQLite assigns it. An entity without columns needs the
            // DEFAULT VALUES form, as an empty column list is not valid SQL.
            sql = "INSERT INTO " + quoteIdentifier(entity.name()) +
                  (columns.empty() ? std::string(" DEFAULT VALUES")
                                   : " (" + columns + ") VALUES (" + values + ")");
            return sql;
        };
        for (const auto& object : changes.inserted) {
            const std::string& sql = insertStatement(*object->entity());
            sqlite3_stmt* stmt = statement(sql, error);
            if (!stmt) return false;
            StatementUse use{stmt};
            bool complete = true;
            if (!bindColumns(stmt, *object, complete) || !step(stmt)) return false;
            // Recorded at once, before another insert changes the connection's last rowid, so that
            // objects written later can already refer to this row.
            object->savingPk = sqlite3_last_insert_rowid(db_);
            // If new object A points to new object B and A is written first, A's column is NULL
            // for now; once B has its key, the next loop writes it into A.
            if (!complete) needsUpdate.push_back(object.get());
        }
        for (const ManagedObject* object : needsUpdate)
            if (!update(*object, object->savingPk)) return false;
        // Waits until every inserted object has a key, since a list may contain objects inserted
        // after its owner.
        for (const auto& object : changes.inserted)
            if (!writeToMany(*object, object->savingPk, true)) return false;
        for (const auto& object : changes.updated) {
            int64_t pk = object->idParts().pk;
            if (!update(*object, pk) || !writeToMany(*object, pk, false)) return false;
        }
        // Deletes come last, so that references written by the inserts and updates above are
        // cleared too.
        for (const auto& object : changes.deleted) {
            const auto& entity = *object->entity();
            int64_t pk = object->idParts().pk;
            // Each statement in this list takes exactly one parameter, the deleted key, so one
            // loop can run them all.
            std::vector<std::string> statements = {"DELETE FROM " + quoteIdentifier(entity.name()) +
                                                   " WHERE \"_pk\" = ?"};
            for (const auto& r : entity.relationships())
                if (r.toMany)
                    statements.push_back("DELETE FROM " + joinTable(entity, r) + " WHERE \"owner\" = ?");
            // Nothing keeps pointing at the deleted row.
            for (const auto& other : model_->entities())
                for (const auto& r : other->relationships()) {
                    // Covers relationships from the entity to itself as well. Deleting Address 5
                    // sets Person.address to NULL where it is 5, and removes the join rows that
                    // have 5 as target.
                    if (r.destinationEntityName != entity.name()) continue;
                    statements.push_back(r.toMany
                                             ? "DELETE FROM " + joinTable(*other, r) + " WHERE \"target\" = ?"
                                             : "UPDATE " + quoteIdentifier(other->name()) + " SET " +
                                                   quoteIdentifier(r.name) + " = NULL WHERE " +
                                                   quoteIdentifier(r.name) + " = ?");
                }
            for (const auto& sql : statements) {
                sqlite3_stmt* stmt = statement(sql, error);
                if (!stmt) return false;
                StatementUse use{stmt};
                sqlite3_bind_int64(stmt, 1, pk);
                if (!step(stmt)) return false;
            }
        }
        return true;
    };
    // Stands outside `run`: if the transaction cannot start, there is nothing to roll back and no
    // savingPk has been set.
    if (!exec("BEGIN IMMEDIATE", error)) return false;
    bool ok = run() && exec("COMMIT", error);
    // Also covers a failed COMMIT. No error pointer is passed, so the first error survives.
    if (!ok) exec("ROLLBACK", nullptr);
    // savingPk is cleared on both outcomes: after a rollback it would name a row that does not
    // exist, and targetPk in a later save would trust it.
    for (const auto& object : changes.inserted) {
        if (ok) object->setPermanentID(storeIdentity(), object->savingPk);
        object->savingPk = 0;
    }
    return ok;
}

}  // namespace platform
