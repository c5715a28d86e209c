// Contexts: scratch pads of managed objects over a coordinator or over a parent context.
//
// Concurrency: a context is confined to the main queue or to a private serial queue of its own;
// `perform` runs a block there asynchronously, `performAndWait` synchronously (inline when the
// caller already runs there). Its state is also guarded by a lock of its own, so that the store's
// tear-down and merges may reset or refresh it from another thread without waiting for its queue.
//
// Saving: a context with a parent pushes its changes into the parent (which then holds them
// unsaved); a context on the coordinator writes them to the store in one transaction, giving
// inserted objects permanent identifiers. Before saving it posts the objects-did-change
// notification, after a successful save the did-save notification, both with the sets
// "inserted", "updated" and "deleted" (arrays of object references) and the context as sender.
// The merge policy is always "overwrite": what a context saves replaces what the store held.
//
// Fetching: rows of the store that match, minus objects this context deleted, plus objects it
// inserted that match (evaluated in memory); objects it already holds keep their unsaved values.
// A child context does not see its parent's unsaved changes in fetches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Object.h"
#include "platform/objectgraph/ManagedObject.h"
#include "platform/objectgraph/Predicate.h"

namespace platform {

class DispatchQueue;
class Notification;
class PersistentStoreCoordinator;

inline constexpr const char* kManagedObjectContextDidSaveNotification =
    "NSManagedObjectContextDidSaveNotification";
inline constexpr const char* kManagedObjectContextObjectsDidChangeNotification =
    "NSManagedObjectContextObjectsDidChangeNotification";
inline constexpr const char* kInsertedObjectsKey = "inserted";
inline constexpr const char* kUpdatedObjectsKey = "updated";
inline constexpr const char* kDeletedObjectsKey = "deleted";

enum class FetchRequestResultType : unsigned { ManagedObject = 0, ManagedObjectID = 1, Count = 4 };

class FetchRequest : public Object {
public:
    FetchRequest() = default;
    explicit FetchRequest(std::string entityName) : entityName(std::move(entityName)) {}
    static std::shared_ptr<FetchRequest> fetchRequestWithEntityName(std::string name) {
        return std::make_shared<FetchRequest>(std::move(name));
    }

    std::string entityName;
    std::shared_ptr<const Predicate> predicate;
    std::vector<SortDescriptor> sortDescriptors;
    FetchRequestResultType resultType = FetchRequestResultType::ManagedObject;
    size_t fetchLimit = 0;  // 0: no limit
};

enum class ConcurrencyType { PrivateQueue, MainQueue };
enum class MergePolicy { Error, Overwrite };

class ManagedObjectContext : public Object {
public:
    explicit ManagedObjectContext(ConcurrencyType type);
    ~ManagedObjectContext() override;

    ConcurrencyType concurrencyType() const { return type_; }
    const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }
    void perform(std::function<void()> block);
    void performAndWait(const std::function<void()>& block);

    void setPersistentStoreCoordinator(std::shared_ptr<PersistentStoreCoordinator> coordinator);
    // The coordinator of this context or of its nearest ancestor.
    std::shared_ptr<PersistentStoreCoordinator> persistentStoreCoordinator() const;
    void setParentContext(std::shared_ptr<ManagedObjectContext> parent);
    std::shared_ptr<ManagedObjectContext> parentContext() const;
    void setMergePolicy(MergePolicy policy);
    MergePolicy mergePolicy() const;

    // Objects.
    ManagedObjectRef insertNewObjectForEntityForName(
        std::string_view entityName);                   // raises for an unknown entity
    void insertObject(const ManagedObjectRef& object);  // an object made without a context
    void deleteObject(const ManagedObjectRef& object);
    // The registered object, else a fault for the identifier (filled on first access).
    ManagedObjectRef objectWithID(const ObjectIDRef& id);
    ManagedObjectRef objectRegisteredForID(const ObjectIDRef& id) const;
    // The object with its values, or nullptr (with `error`) when the store has no such row.
    ManagedObjectRef existingObjectWithID(const ObjectIDRef& id, Error* error = nullptr);
    size_t registeredObjectCount() const;

    bool hasChanges() const;
    std::vector<ManagedObjectRef> insertedObjects() const;
    std::vector<ManagedObjectRef> updatedObjects() const;
    std::vector<ManagedObjectRef> deletedObjects() const;

    // Fetching. Raises (ObjectGraphException) for an entity or key outside the model; reports store
    // failures through `error` (nullopt).
    std::optional<Value::Array> executeFetchRequest(const FetchRequest& request, Error* error = nullptr);
    std::vector<ManagedObjectRef> fetchObjects(const FetchRequest& request, Error* error = nullptr);
    size_t countForFetchRequest(const FetchRequest& request, Error* error = nullptr);

    bool save(Error* error = nullptr);
    // Posts the objects-did-change notification for changes made since the last one (if any).
    void processPendingChanges();
    // Applies another context's did-save notification: registered objects it updated become faults
    // (their next access reads the saved values), objects it deleted leave this context. Posts
    // objects-did-change with those objects.
    void mergeChangesFromContextDidSaveNotification(const Notification& notification);
    // Forgets every registered object and every unsaved change.
    void reset();

    // ---- for objects and the framework
    std::recursive_mutex& lock() const { return mutex_; }
    void objectDidChange(ManagedObject& object);  // lock held
    ManagedObjectRef objectWithIDLocked(const ObjectIDRef& id);
    void fillFault(ManagedObject& object);  // lock held; raises when the row is gone
    std::vector<ManagedObject::RelRef> loadToMany(const ManagedObject& object,
                                                  const RelationshipDescription& rel);

private:
    struct IDKey {
        const void* entity;
        int64_t pk;
        uint64_t temp;
        bool operator==(const IDKey&) const = default;
    };
    struct IDKeyHash {
        size_t operator()(const IDKey& k) const {
            return std::hash<const void*>()(k.entity) ^ (std::hash<int64_t>()(k.pk) * 31) ^
                   (k.temp * 1000003u);
        }
    };
    static IDKey keyOf(const ManagedObjectID& id) {
        return {id.entity(), id.primaryKey(), id.temporaryNumber()};
    }
    static IDKey keyOf(const ManagedObject& object) {
        auto parts = object.idParts();
        return {object.entity(), parts.pk, parts.temp};
    }
    void registerObject(const ManagedObjectRef& object);
    Value::Dictionary takePendingChanges();
    bool saveToParent(Error* error);
    bool saveToStore(Error* error);
    void collectFetch(const FetchRequest& request, const EntityDescription& entity,
                      std::vector<ManagedObjectRef>& out, std::vector<ObjectIDRef>* ids, Error* error,
                      bool& ok);

    ConcurrencyType type_;
    std::shared_ptr<DispatchQueue> queue_;
    mutable std::recursive_mutex mutex_;
    std::shared_ptr<PersistentStoreCoordinator> coordinator_;
    std::shared_ptr<ManagedObjectContext> parent_;
    MergePolicy mergePolicy_ = MergePolicy::Error;
    std::unordered_map<IDKey, ManagedObjectRef, IDKeyHash> registered_;
    std::vector<ManagedObjectRef> inserted_, updated_, deleted_;  // unsaved, in order of change
    std::vector<ManagedObjectRef> pendingInserted_, pendingUpdated_, pendingDeleted_;  // not yet announced
};

}  // namespace platform
