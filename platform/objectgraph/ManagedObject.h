// Managed objects and their identifiers.
//
// An object belongs to one context (held weakly; the context holds its registered objects). Its
// attributes and relationships are read and written by name; names outside its entity, and values
// of the wrong kind for an attribute, raise an ObjectGraphException, as the platform's framework
// raises. Relationships keep their inverse in step on both sides and are resolved through the
// context, so object graphs that refer back to themselves hold no reference cycles.
//
// Faults: an object fetched by identifier, or refreshed by a merge, holds no values until its
// first access, which loads its row from the store (or from the parent context's object).
//
// Thread-safety: use an object on its context's queue, like the context itself. Reading its
// identifier, entity and context is safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Object.h"
#include "platform/objectgraph/Model.h"
#include "platform/runtime/Locks.h"

namespace platform {

class ManagedObjectContext;

// What the framework raises: a name ("NSInvalidArgumentException", "NSObjectInaccessibleException",
// ...) and a reason, the text callers log.
class ObjectGraphException : public std::runtime_error {
public:
    ObjectGraphException(std::string name, const std::string& reason)
        : std::runtime_error(reason), name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    std::string reason() const { return what(); }

private:
    std::string name_;
};

class ManagedObjectID : public Object {
public:
    // A temporary identifier (object inserted and not saved yet).
    ManagedObjectID(const EntityDescription* entity, const void* store, uint64_t temporaryNumber)
        : entity_(entity), store_(store), temporary_(temporaryNumber) {}
    // A permanent identifier: the object's row in a store.
    ManagedObjectID(const EntityDescription* entity, const void* store, int64_t primaryKey, bool)
        : entity_(entity), store_(store), pk_(primaryKey) {}

    const EntityDescription* entity() const { return entity_; }
    bool isTemporaryID() const { return temporary_ != 0; }
    int64_t primaryKey() const { return pk_; }
    uint64_t temporaryNumber() const { return temporary_; }
    const void* persistentStore() const { return store_; }
    bool isEqual(const ManagedObjectID& other) const {
        return entity_ == other.entity_ && store_ == other.store_ && pk_ == other.pk_ &&
               temporary_ == other.temporary_;
    }
    // "<Entity>/p<row>" or "<Entity>/t<n>": also the stored form of object-identifier attributes.
    std::string URIRepresentation() const;
    std::string description() const override { return URIRepresentation(); }

private:
    const EntityDescription* entity_;
    const void* store_;
    int64_t pk_ = 0;
    uint64_t temporary_ = 0;
};

using ObjectIDRef = std::shared_ptr<const ManagedObjectID>;

class ManagedObject : public Object {
public:
    ManagedObject(const EntityDescription* entity, ObjectIDRef objectID, bool fault);
    // An object whose identifier is made only when asked for: a row of `store` (pk) or a temporary
    // number (temp); fetched objects and new ones are many, and most are never asked.
    ManagedObject(const EntityDescription* entity, const void* store, int64_t pk, uint64_t temp, bool fault);

    const EntityDescription* entity() const { return entity_; }
    ObjectIDRef objectID() const;
    std::shared_ptr<ManagedObjectContext> managedObjectContext() const;

    bool isFault() const;
    bool isInserted() const;
    bool isUpdated() const;
    bool isDeleted() const;
    bool hasChanges() const { return isInserted() || isUpdated() || isDeleted(); }

    // Attributes give their value (null when unset); a to-one relationship gives the object (an
    // Object reference) or null; a to-many relationship gives an array of object references (in
    // order for an ordered one). Unknown keys raise. An empty key only fires the fault.
    Value valueForKey(std::string_view key) const override;
    // Attributes take a value of their kind (numbers for the number types and booleans, texts,
    // dates, data; anything for transformable; null clears); relationships take an object, an
    // array of objects, or null. Anything else raises.
    void setValueForKey(std::string_view key, const Value& value);

    // Typed relationship access.
    std::shared_ptr<ManagedObject> objectForKey(std::string_view relationship) const;
    std::vector<std::shared_ptr<ManagedObject>> objectsForKey(std::string_view relationship) const;
    void setObjectsForKey(std::string_view relationship,
                          const std::vector<std::shared_ptr<ManagedObject>>& objects);

    std::string description() const override;

    // ---- for the framework (contexts and the store)
    struct RelRef {
        ObjectIDRef id;
        std::weak_ptr<ManagedObject> object;
        ObjectIDRef currentID() const;  // the object's identifier now (it changes when saved)
    };
    struct Snapshot {
        std::vector<Value> attributes;
        std::vector<std::vector<RelRef>> relationships;  // per relationship; to-one: at most one
        std::vector<bool> relationshipLoaded;            // to-many members read from the store yet
    };
    void attach(const std::shared_ptr<ManagedObjectContext>& context);
    void detach();
    void setObjectID(ObjectIDRef id);
    void setPermanentID(const void* store, int64_t pk);
    struct IDParts {
        const void* store = nullptr;
        int64_t pk = 0;
        uint64_t temp = 0;
    };
    IDParts idParts() const;
    // Raw state, with the context's lock held by the caller.
    Snapshot& state() const { return state_; }
    void fillFromRow(std::vector<Value> attributes, std::vector<std::vector<RelRef>> toOne);
    void turnIntoFault();
    void fireFault() const;
    void ensureRelationshipLoaded(const RelationshipDescription& rel) const;
    std::vector<bool>& changedRelationships() const { return changedRels_; }
    enum class Change { None, Inserted, Updated, Deleted };
    Change change() const { return change_; }
    void setChange(Change change) { change_ = change; }
    bool pendingMark = false;  // listed for the next objects-did-change (context lock)
    int64_t savingPk = 0;      // the row an inserted object gets in the save under way

private:
    void setRelationshipRaw(const RelationshipDescription& rel, std::vector<RelRef> refs);
    void addInverse(const RelationshipDescription& rel, const std::shared_ptr<ManagedObject>& target);
    void removeInverse(const RelationshipDescription& rel, const std::shared_ptr<ManagedObject>& target);
    std::shared_ptr<ManagedObject> resolve(const RelRef& ref) const;
    struct StateLock {
        std::shared_ptr<ManagedObjectContext> context;
        std::unique_lock<std::recursive_mutex> lock;
    };
    StateLock lockState() const;
    void markChanged(const std::shared_ptr<ManagedObjectContext>& context);

    const EntityDescription* entity_;
    mutable SpinLock idMutex_;  // identifier and context only: short, no waits inside
    mutable ObjectIDRef id_;    // made on demand from parts_
    IDParts parts_;
    std::weak_ptr<ManagedObjectContext> context_;
    mutable bool fault_;
    mutable Snapshot state_;
    mutable std::vector<bool> changedRels_;
    Change change_ = Change::None;
};

using ManagedObjectRef = std::shared_ptr<ManagedObject>;

// The lock over the state of objects outside any context. A context taking such an object in
// holds it as well as its own (after its own), so no thread goes on using the object outside.
std::recursive_mutex& detachedObjectsLock();

}  // namespace platform
