/*
 * Keeps one table of live objects per context, keyed by identifier, so that each identifier maps
 * to one object, and tracks edits until they are saved. Fetches and faults bring rows in through
 * the store coordinator or the parent's objects; inserts, updates and deletes collect in one set
 * of lists for the next save and a second, pending set for the next change announcement. A save
 * pushes the first set one level up, to the parent if there is one, else to the store. A context's
 * lock is taken before its parent's, and again by nested calls on the same thread, so it has to be
 * recursive. Notifications are posted after the lock is released.
 */
#include "platform/objectgraph/ManagedObjectContext.h"

#include <algorithm>
#include <atomic>

#include "platform/objectgraph/PersistentStoreCoordinator.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"

namespace platform {

namespace {

// Starts at 1 because a temporary number of 0 means the identifier is permanent. All contexts
// share the counter, so a child's new object can enter its parent's table under the same temporary
// number without a clash.
std::atomic<uint64_t> nextTemporaryNumber{1};

Value::Array references(const std::vector<ManagedObjectRef>& objects) {
    Value::Array out;
    out.reserve(objects.size());
    for (const auto& o : objects) out.emplace_back(o);
    return out;
}

// Compares by address, not by identifier, and does nothing when the object is not listed. The
// order of the rest is kept.
void removeFrom(std::vector<ManagedObjectRef>& list, const ManagedObject* object) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const ManagedObjectRef& o) { return o.get() == object; }),
               list.end());
}

// The trailing true only selects the permanent constructor. Without it the three-argument one
// would be chosen and the row key stored as a temporary number.
ObjectIDRef permanentID(const EntityDescription* entity, const void* store, int64_t pk) {
    return std::make_shared<ManagedObjectID>(entity, store, pk, true);
}

// The to-one references of a row (to-many ones are read when first used).
std::vector<std::vector<ManagedObject::RelRef>> toOneRefs(const EntityDescription& entity,
                                                          const PersistentStoreCoordinator::Row& row,
                                                          const void* store) {
    // One slot for each relationship of the entity, addressed by its index, so the slots of
    // to-many relationships exist but stay empty. A key of 0 in the row means no target: toOne
    // values of 5 and 0 give one reference to row 5 and one empty slot.
    std::vector<std::vector<ManagedObject::RelRef>> rels(entity.relationships().size());
    for (const auto& r : entity.relationships())
        if (!r.toMany && row.toOne[r.index])
            rels[r.index].push_back({permanentID(r.destinationEntity(), store, row.toOne[r.index]), {}});
    return rels;
}

}  // namespace

ManagedObjectContext::ManagedObjectContext(ConcurrencyType type)
    : type_(type),
      queue_(type == ConcurrencyType::MainQueue
                 ? DispatchQueue::main()
                 : DispatchQueue::create("com.objectgraph.ManagedObjectContext")) {}

ManagedObjectContext::~ManagedObjectContext() = default;

void ManagedObjectContext::perform(std::function<void()> block) {
    queue_->async(std::move(block));
}

// Returns only once the block has run, so the block can be passed by reference; perform() has to
// move its block into the queue instead.
void ManagedObjectContext::performAndWait(const std::function<void()>& block) {
    queue_->sync(block);
}

void ManagedObjectContext::setPersistentStoreCoordinator(
    std::shared_ptr<PersistentStoreCoordinator> coordinator) {
    std::lock_guard lk(mutex_);
    coordinator_ = std::move(coordinator);
}

// The context's own coordinator wins; otherwise the search climbs the parents, with each child's
// lock held while the parent's is taken. Taking these locks in the other order elsewhere could
// deadlock.
std::shared_ptr<PersistentStoreCoordinator> ManagedObjectContext::persistentStoreCoordinator() const {
    std::lock_guard lk(mutex_);
    if (coordinator_) return coordinator_;
    return parent_ ? parent_->persistentStoreCoordinator() : nullptr;
}

// The chain of parents has to end: the coordinator lookup follows it until a context has a
// coordinator or no parent.
void ManagedObjectContext::setParentContext(std::shared_ptr<ManagedObjectContext> parent) {
    std::lock_guard lk(mutex_);
    parent_ = std::move(parent);
}

std::shared_ptr<ManagedObjectContext> ManagedObjectContext::parentContext() const {
    std::lock_guard lk(mutex_);
    return parent_;
}

void ManagedObjectContext::setMergePolicy(MergePolicy policy) {
    std::lock_guard lk(mutex_);
    mergePolicy_ = policy;
}

MergePolicy ManagedObjectContext::mergePolicy() const {
    std::lock_guard lk(mutex_);
    return mergePolicy_;
}

// Called with the lock held. The object needs its identifier first, because the table key is
// computed from it, and an entry already under that key is replaced.
void ManagedObjectContext::registerObject(const ManagedObjectRef& object) {
    object->attach(std::static_pointer_cast<ManagedObjectContext>(shared_from_this()));
    registered_[keyOf(*object)] = object;
}

// Raises when no coordinator can be reached or the model lacks the entity. The new object starts
// with row key 0 and a fresh temporary number, and is not a fault, as there is no row to load.
ManagedObjectRef ManagedObjectContext::insertNewObjectForEntityForName(std::string_view entityName) {
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator)
        throw ObjectGraphException(
            "NSInternalInconsistencyException",
            "+entityForName: nil is not a legal coordinator for searching for entity name '" +
                std::string(entityName) + "'");
    const EntityDescription* entity = coordinator->managedObjectModel()->entityNamed(entityName);
    if (!entity)
        throw ObjectGraphException("NSInternalInconsistencyException",
                                   "+entityForName: could not locate an entity named '" +
                                       std::string(entityName) + "' in this model.");
    auto object = std::make_shared<ManagedObject>(entity, coordinator->storeIdentity(), 0,
                                                  nextTemporaryNumber++, false);
    insertObject(object);
    return object;
}

void ManagedObjectContext::insertObject(const ManagedObjectRef& object) {
    std::lock_guard lk(mutex_);
    // An object that already belongs to a context, this one or another, is left as it is. This
    // early test avoids the further locks; the same test below, under the second lock, is the one
    // that decides.
    if (object->managedObjectContext()) return;
    // Asked before the lock below: it takes the parents' locks, which come before that one.
    auto coordinator =
        object->idParts().pk || object->idParts().temp ? nullptr : persistentStoreCoordinator();
    // Taken in under the lock for objects outside any context too: a thread using the object
    // there would otherwise go on writing it while this context does under its own; and of two
    // contexts taking it in at once, the second finds it taken.
    std::lock_guard outside(detachedObjectsLock());
    if (object->managedObjectContext()) return;
    // Only an object with neither a row key nor a temporary number gets an identifier here. The
    // copies made by saveToParent() arrive with the child's identifier and must keep it, so that
    // both contexts find the object under the same key.
    if (!object->idParts().pk && !object->idParts().temp)
        object->setObjectID(std::make_shared<ManagedObjectID>(
            object->entity(), coordinator ? coordinator->storeIdentity() : nullptr, nextTemporaryNumber++));
    registerObject(object);
    object->setChange(ManagedObject::Change::Inserted);
    inserted_.push_back(object);
    // The two lists end at different times: inserted_ lasts until a save, pendingInserted_ only
    // until the next announcement.
    pendingInserted_.push_back(object);
}

// Ignores null, objects of other contexts and objects already deleted, so a second call changes
// nothing.
void ManagedObjectContext::deleteObject(const ManagedObjectRef& object) {
    std::lock_guard lk(mutex_);
    if (!object || object->managedObjectContext().get() != this ||
        object->change() == ManagedObject::Change::Deleted)
        return;
    // Related objects let go of it (the store does the same for rows not loaded here).
    for (const auto& rel : object->entity()->relationships())
        if (rel.inverseRelationship()) object->setValueForKey(rel.name, Value());
    // An object that was never saved has no row to remove, so it leaves the context at once and is
    // not put on the deleted lists. The key is erased before detach().
    if (object->change() == ManagedObject::Change::Inserted) {
        removeFrom(inserted_, object.get());
        removeFrom(pendingInserted_, object.get());
        registered_.erase(keyOf(*object));
        object->setChange(ManagedObject::Change::None);
        object->detach();
        return;
    }
    // The change state is read after the relationships were cleared above, so an update recorded
    // by that clearing is withdrawn as well. An object must not stand in both updated_ and
    // deleted_ when they are handed to the save.
    if (object->change() == ManagedObject::Change::Updated) removeFrom(updated_, object.get());
    if (object->pendingMark) {
        removeFrom(pendingUpdated_, object.get());
        object->pendingMark = false;
    }
    // The object stays in the table, marked Deleted, until the save succeeds. Fetches and to-many
    // loads rely on finding that mark to leave out a row the store still has.
    object->setChange(ManagedObject::Change::Deleted);
    deleted_.push_back(object);
    pendingDeleted_.push_back(object);
}

// Needs the lock held by the caller. Objects already inserted, updated or deleted return at once,
// which keeps an object from entering updated_ twice or being saved both as new and as updated.
void ManagedObjectContext::objectDidChange(ManagedObject& object) {
    if (object.change() != ManagedObject::Change::None) return;
    // The table supplies the owning reference that the lists need, since only a plain reference
    // comes in. An unregistered object is ignored.
    auto self = registered_.find(keyOf(object));
    if (self == registered_.end()) return;
    object.setChange(ManagedObject::Change::Updated);
    updated_.push_back(self->second);
    // Tested apart from the change state because save() resets that state but not this mark. An
    // object edited between the announcement and the save may still be listed here.
    if (!object.pendingMark) {
        object.pendingMark = true;
        pendingUpdated_.push_back(self->second);
    }
}

// Only looks up; unlike objectWithID() it does not create a fault for an unknown identifier.
ManagedObjectRef ManagedObjectContext::objectRegisteredForID(const ObjectIDRef& id) const {
    std::lock_guard lk(mutex_);
    if (!id) return nullptr;
    auto it = registered_.find(keyOf(*id));
    return it == registered_.end() ? nullptr : it->second;
}

// Needs the lock and a non-null identifier. An unknown identifier gets a registered fault without
// asking the store whether the row exists, so later calls with the same identifier return the same
// object.
ManagedObjectRef ManagedObjectContext::objectWithIDLocked(const ObjectIDRef& id) {
    auto it = registered_.find(keyOf(*id));
    if (it != registered_.end()) return it->second;
    auto object = std::make_shared<ManagedObject>(id->entity(), id, true);
    registerObject(object);
    return object;
}

ManagedObjectRef ManagedObjectContext::objectWithID(const ObjectIDRef& id) {
    if (!id) return nullptr;
    std::lock_guard lk(mutex_);
    return objectWithIDLocked(id);
}

ManagedObjectRef ManagedObjectContext::existingObjectWithID(const ObjectIDRef& id, Error* error) {
    std::lock_guard lk(mutex_);
    if (!id) return nullptr;
    // Has to be read before the next line, which registers the identifier if it was missing and
    // would make this true in every case.
    bool known = registered_.count(keyOf(*id)) != 0;
    auto object = objectWithIDLocked(id);
    try {
        object->fireFault();
        return object;
    } catch (const ObjectGraphException& e) {
        // A fault created just for this call is taken out of the table again, so a failed lookup
        // leaves no entry behind. An object that was registered before stays.
        if (!known) registered_.erase(keyOf(*id));
        if (error)
            *error = Error::withDescription(Error::kCocoaErrorDomain, kManagedObjectReferentialIntegrityError,
                                            e.reason());
        return nullptr;
    }
}

size_t ManagedObjectContext::registeredObjectCount() const {
    std::lock_guard lk(mutex_);
    return registered_.size();
}

// Fills the object from the parent's copy when that is usable, else from its row, and raises when
// neither can supply it. It takes the parent's lock but not its own, which the caller holds.
void ManagedObjectContext::fillFault(ManagedObject& object) {
    auto id = object.objectID();
    const EntityDescription& entity = *object.entity();
    // Copies identifiers only and leaves the object pointers empty, because those pointers lead to
    // the parent's objects and a reference here must resolve within this context.
    auto refsFor = [&](const std::vector<ManagedObject::RelRef>& refs) {
        std::vector<ManagedObject::RelRef> out;
        for (const auto& r : refs) out.push_back({r.currentID(), {}});
        return out;
    };
    if (parent_) {
        std::lock_guard plk(parent_->mutex_);
        auto it = parent_->registered_.find(keyOf(*id));
        // A parent object that holds values may carry edits the store lacks, so it is preferred to
        // the row. If the parent has only a fault for a saved row, the row is read directly; with
        // a temporary identifier there is no row, so the parent's object is the only source.
        if (it != parent_->registered_.end() && (!it->second->isFault() || id->isTemporaryID())) {
            const ManagedObject& theirs = *it->second;
            theirs.fireFault();
            std::vector<std::vector<ManagedObject::RelRef>> rels(entity.relationships().size());
            for (const auto& r : entity.relationships())
                if (!r.toMany) rels[r.index] = refsFor(theirs.state().relationships[r.index]);
            object.fillFromRow(theirs.state().attributes, std::move(rels));
            // To-many members are copied only where the parent has them loaded. The others keep
            // their flag unset, so an empty list is not mistaken for a relationship without
            // members.
            for (const auto& r : entity.relationships())
                if (r.toMany && theirs.state().relationshipLoaded[r.index]) {
                    object.state().relationships[r.index] = refsFor(theirs.state().relationships[r.index]);
                    object.state().relationshipLoaded[r.index] = true;
                }
            return;
        }
    }
    auto coordinator = persistentStoreCoordinator();
    PersistentStoreCoordinator::Row row;
    // The tests run left to right, so the store is asked only with a permanent key and an existing
    // coordinator. A missing row ends in the same exception as a missing store.
    if (id->isTemporaryID() || !coordinator || !coordinator->loadRow(entity, id->primaryKey(), row, nullptr))
        throw ObjectGraphException(
            "NSObjectInaccessibleException",
            "CoreData could not fulfill a fault for '" + id->URIRepresentation() + "'");
    auto rels = toOneRefs(entity, row, coordinator->storeIdentity());
    object.fillFromRow(std::move(row.attributes), std::move(rels));
}

// Reads the member keys from the store without creating objects for them. A missing coordinator or
// a failed read gives an empty list and no error. The caller holds the lock.
std::vector<ManagedObject::RelRef> ManagedObjectContext::loadToMany(const ManagedObject& object,
                                                                    const RelationshipDescription& rel) {
    std::vector<ManagedObject::RelRef> out;
    auto coordinator = persistentStoreCoordinator();
    std::vector<int64_t> targets;
    if (!coordinator || !coordinator->loadToMany(rel, object.objectID()->primaryKey(), targets, nullptr))
        return out;
    for (int64_t pk : targets) {
        ObjectIDRef id = permanentID(rel.destinationEntity(), coordinator->storeIdentity(), pk);
        auto it = registered_.find(keyOf(*id));
        // The store still lists a member whose deletion is not saved yet. With keys 3, 4 and 5 and
        // object 4 marked Deleted here, the result refers to 3 and 5.
        if (it != registered_.end() && it->second->change() == ManagedObject::Change::Deleted) continue;
        // A registered member is linked directly; any other carries just its identifier, to be
        // resolved when it is used.
        out.push_back({id, it != registered_.end() ? it->second : nullptr});
    }
    return out;
}

// Looks at the lists that wait for a save, so announcing changes with processPendingChanges() does
// not turn this false.
bool ManagedObjectContext::hasChanges() const {
    std::lock_guard lk(mutex_);
    return !inserted_.empty() || !updated_.empty() || !deleted_.empty();
}

// Returns a copy, as do the next two, so the caller can walk it while the context goes on changing
// its lists.
std::vector<ManagedObjectRef> ManagedObjectContext::insertedObjects() const {
    std::lock_guard lk(mutex_);
    return inserted_;
}
std::vector<ManagedObjectRef> ManagedObjectContext::updatedObjects() const {
    std::lock_guard lk(mutex_);
    return updated_;
}
std::vector<ManagedObjectRef> ManagedObjectContext::deletedObjects() const {
    std::lock_guard lk(mutex_);
    return deleted_;
}

// Turns matching rows into registered objects, then adds unsaved inserted objects, which the store
// cannot know of. A missing coordinator raises the same exception as an unknown entity, while a
// failed read returns an empty list.
std::vector<ManagedObjectRef> ManagedObjectContext::fetchObjects(const FetchRequest& request, Error* error) {
    std::vector<ManagedObjectRef> out;
    std::lock_guard lk(mutex_);
    auto coordinator = persistentStoreCoordinator();
    const EntityDescription* entity =
        coordinator ? coordinator->managedObjectModel()->entityNamed(request.entityName) : nullptr;
    if (!entity)
        throw ObjectGraphException(
            "NSInvalidArgumentException",
            "executeFetchRequest:error: could not locate an entity named '" + request.entityName + "'");
    const void* store = coordinator->storeIdentity();
    const auto self = std::static_pointer_cast<ManagedObjectContext>(shared_from_this());
    bool ok = coordinator->fetchRows(
        *entity, request, false,
        [&](PersistentStoreCoordinator::Row& row) {
            // One lookup both finds a known object and reserves the slot for a new one. A fresh
            // slot holds null until it is filled at the end of this callback. The 0 is the
            // temporary number, as rows have permanent keys.
            auto [it, fresh] = registered_.try_emplace(IDKey{entity, row.pk, 0});
            if (!fresh) {
                ManagedObject& object = *it->second;
                if (object.change() == ManagedObject::Change::Deleted) return;
                // Only a fault takes the row's values. An object that already holds values keeps
                // them, so a fetch does not overwrite unsaved edits.
                if (object.isFault()) {
                    auto rels = toOneRefs(*entity, row, store);
                    object.fillFromRow(std::move(row.attributes), std::move(rels));
                }
                out.push_back(it->second);
                return;
            }
            auto rels = toOneRefs(*entity, row, store);
            auto object = std::make_shared<ManagedObject>(entity, store, row.pk, 0, true);
            object->fillFromRow(std::move(row.attributes), std::move(rels));
            // Attached directly rather than through registerObject(), which would look up the
            // table a second time for the slot already at hand.
            object->attach(self);
            it->second = object;
            out.push_back(std::move(object));
        },
        error);
    if (!ok) return {};
    size_t fromStore = out.size();
    // New objects are matched in memory, by exactly this entity and by the predicate if there is
    // one.
    for (const auto& object : inserted_)
        if (object->entity() == entity &&
            (!request.predicate || request.predicate->evaluateWithObject(*object)))
            out.push_back(object);
    // Sorting again is needed only if inserted objects were appended after the rows. With 3 rows
    // and 1 new object the sizes are 4 and 3, so the list is sorted; with no new match it keeps
    // the order it came in.
    if (out.size() != fromStore && !request.sortDescriptors.empty()) {
        std::stable_sort(out.begin(), out.end(), [&](const ManagedObjectRef& a, const ManagedObjectRef& b) {
            for (const auto& sort : request.sortDescriptors) {
                // A tie moves on to the next descriptor. If all tie, the stable sort leaves rows
                // ahead of new objects.
                int c = compareValues(a->valueForKey(sort.key), b->valueForKey(sort.key));
                if (c) return sort.ascending ? c < 0 : c > 0;
            }
            return false;
        });
    }
    // Cut after the merge, because new objects may push the total past the limit: with a limit of
    // 2, two rows and one new object make 3, and the last in order is dropped. A limit of 0 means
    // no limit.
    if (request.fetchLimit && out.size() > request.fetchLimit) out.resize(request.fetchLimit);
    return out;
}

std::optional<Value::Array> ManagedObjectContext::executeFetchRequest(const FetchRequest& request,
                                                                      Error* error) {
    Error fetchError;
    fetchError = Error();
    auto objects = fetchObjects(request, &fetchError);
    // An empty list can mean either no match or a failure, so failure is recognised by the error
    // having a domain.
    if (!fetchError.domain().empty()) {
        if (error) *error = fetchError;
        return std::nullopt;
    }
    Value::Array out;
    out.reserve(objects.size());
    for (const auto& o : objects) {
        if (request.resultType == FetchRequestResultType::ManagedObjectID)
            out.emplace_back(std::const_pointer_cast<ManagedObjectID>(o->objectID()));
        else
            out.emplace_back(o);
    }
    // A count request still answers with an array, holding a single number: 7 matches give an
    // array of one element, 7. The fetch limit has already been applied to it.
    if (request.resultType == FetchRequestResultType::Count)
        return Value::Array{Value(static_cast<unsigned long long>(objects.size()))};
    return out;
}

// Performs the whole fetch, so the counted objects are registered in the context too. A failure
// also gives 0; only the error tells it from no match.
size_t ManagedObjectContext::countForFetchRequest(const FetchRequest& request, Error* error) {
    return fetchObjects(request, error).size();
}

void ManagedObjectContext::processPendingChanges() {
    Value::Dictionary info;
    {
        std::lock_guard lk(mutex_);
        if (pendingInserted_.empty() && pendingUpdated_.empty() && pendingDeleted_.empty()) return;
        // The marks are cleared together with the list they stand for. A mark left set would keep
        // objectDidChange() from listing the object again after a later edit.
        for (const auto& o : pendingUpdated_) o->pendingMark = false;
        info[kInsertedObjectsKey] = references(pendingInserted_);
        info[kUpdatedObjectsKey] = references(pendingUpdated_);
        info[kDeletedObjectsKey] = references(pendingDeleted_);
        pendingInserted_.clear();
        pendingUpdated_.clear();
        pendingDeleted_.clear();
    }
    // Posted with the lock released, so observers do not run under it. The dictionary owns its
    // references, so clearing the lists above cannot drop the objects it names.
    NotificationCenter::defaultCenter().post(kManagedObjectContextObjectsDidChangeNotification,
                                             shared_from_this(), std::move(info));
}

// Runs with this context's lock held and a parent known to exist. It works in two passes: first
// every inserted or updated object gets its counterpart in the parent, then values and
// relationships are copied.
bool ManagedObjectContext::saveToParent(Error*) {
    auto& parent = *parent_;
    std::lock_guard plk(parent.mutex_);
    auto self = std::static_pointer_cast<ManagedObjectContext>(shared_from_this());
    std::vector<std::pair<ManagedObject*, ManagedObjectRef>> copies;  // ours, theirs
    for (const auto& object : inserted_) {
        // The counterpart keeps the same identifier, so relationships between new objects find it
        // by key. Copying relationships in this same loop could register an empty fault for a new
        // object whose counterpart is not in yet.
        auto theirs = std::make_shared<ManagedObject>(object->entity(), object->objectID(), false);
        parent.insertObject(theirs);
        copies.emplace_back(object.get(), theirs);
    }
    for (const auto& object : updated_) {
        auto theirs = parent.objectWithIDLocked(object->objectID());
        theirs->fireFault();
        parent.objectDidChange(*theirs);
        copies.emplace_back(object.get(), theirs);
    }
    for (auto& [ours, theirs] : copies) {
        theirs->state().attributes = ours->state().attributes;
        for (const auto& r : ours->entity()->relationships()) {
            // A relationship that was not loaded here is unknown, not empty; copying it would wipe
            // the parent's members.
            if (!ours->state().relationshipLoaded[r.index]) continue;
            theirs->ensureRelationshipLoaded(r);
            std::vector<ManagedObject::RelRef> refs;
            for (const auto& ref : ours->state().relationships[r.index]) {
                auto id = ref.currentID();
                // References are bound again to the parent's own objects, with a fault registered
                // for any the parent lacks, so the parent does not point into the child.
                refs.push_back({id, parent.objectWithIDLocked(id)});
            }
            theirs->state().relationships[r.index] = std::move(refs);
            theirs->changedRelationships()[r.index] = true;
        }
    }
    for (const auto& object : deleted_) parent.deleteObject(parent.objectWithIDLocked(object->objectID()));
    return true;
}

bool ManagedObjectContext::saveToStore(Error* error) {
    auto coordinator = persistentStoreCoordinator();
    if (!coordinator) {
        if (error)
            *error = Error::withDescription(Error::kCocoaErrorDomain, kPersistentStoreSaveError,
                                            "The context has no store.");
        return false;
    }
    return coordinator->save({inserted_, updated_, deleted_}, error);
}

// Pending changes are announced before the lock is taken, so edits that observers make in response
// still join this save. With nothing to save it returns true and posts no did-save notification.
bool ManagedObjectContext::save(Error* error) {
    processPendingChanges();
    Value::Dictionary info;
    {
        std::lock_guard lk(mutex_);
        if (inserted_.empty() && updated_.empty() && deleted_.empty()) return true;
        // Keys are noted first because a save can replace temporary identifiers with permanent
        // ones, while the table still files the objects under the old keys.
        std::vector<IDKey> insertedKeys;
        insertedKeys.reserve(inserted_.size());
        for (const auto& o : inserted_) insertedKeys.push_back(keyOf(*o));
        // On failure the lists and change states here are left as they were, so the same changes
        // can be saved again.
        if (!(parent_ ? saveToParent(error) : saveToStore(error))) return false;
        for (size_t i = 0; i < inserted_.size(); ++i) {
            auto& object = inserted_[i];
            IDKey now = keyOf(*object);
            // An object filed under temporary number 7 that got row 12 moves from key (0, 7) to
            // (12, 0) of its entity. After a save to the parent the identifiers are unchanged and
            // nothing moves.
            if (!(now == insertedKeys[i])) {
                auto node = registered_.extract(insertedKeys[i]);
                if (node.empty()) continue;
                node.key() = now;
                registered_.insert(std::move(node));
            }
        }
        for (auto* list : {&inserted_, &updated_})
            for (const auto& o : *list) {
                o->setChange(ManagedObject::Change::None);
                o->changedRelationships().assign(o->entity()->relationships().size(), false);
            }
        for (const auto& o : deleted_) {
            registered_.erase(keyOf(*o));
            o->setChange(ManagedObject::Change::None);
            o->detach();
        }
        // Gathered before the lists are cleared. The deleted objects are already detached, but
        // still carry the identifiers by which other contexts find their own copies.
        info[kInsertedObjectsKey] = references(inserted_);
        info[kUpdatedObjectsKey] = references(updated_);
        info[kDeletedObjectsKey] = references(deleted_);
        inserted_.clear();
        updated_.clear();
        deleted_.clear();
    }
    NotificationCenter::defaultCenter().post(kManagedObjectContextDidSaveNotification, shared_from_this(),
                                             std::move(info));
    return true;
}

// Applies another context's save to the objects registered here. Inserted objects are not looked
// at, so a new row appears only once it is fetched or asked for by identifier.
void ManagedObjectContext::mergeChangesFromContextDidSaveNotification(const Notification& notification) {
    std::vector<ManagedObjectRef> refreshed, gone;
    {
        std::lock_guard lk(mutex_);
        auto each = [&](const char* key, const std::function<void(const ManagedObjectRef&)>& f) {
            if (const auto* objects = notification.userInfoValue(key).arrayIf())
                for (const Value& v : *objects)
                    if (auto theirs = v.objectAs<ManagedObject>(); theirs && theirs->objectID()) {
                        auto it = registered_.find(keyOf(*theirs->objectID()));
                        // Objects not registered here need no refresh. Finding the very same
                        // object means the notification came from this context, whose objects are
                        // already current.
                        if (it == registered_.end() || it->second == theirs) continue;
                        ManagedObjectRef ours = it->second;  // the handler may erase the entry
                        f(ours);
                    }
        };
        each(kUpdatedObjectsKey, [&](const ManagedObjectRef& ours) {
            // Drops the old values, so the next access loads them again instead of reading them
            // from the other context's object.
            ours->turnIntoFault();
            refreshed.push_back(ours);
        });
        each(kDeletedObjectsKey, [&](const ManagedObjectRef& ours) {
            registered_.erase(keyOf(*ours));
            // Off every list before it lets go of the context: the next announcement or save
            // would write it under this lock, beside a thread using it under the other.
            for (auto* list : {&inserted_, &updated_, &deleted_, &pendingInserted_, &pendingUpdated_,
                               &pendingDeleted_})
                removeFrom(*list, ours.get());
            ours->pendingMark = false;
            ours->setChange(ManagedObject::Change::None);
            ours->detach();
            gone.push_back(ours);
        });
    }
    // Nothing registered here was affected, so observers are not told of a change.
    if (refreshed.empty() && gone.empty()) return;
    Value::Dictionary info;
    info[kInsertedObjectsKey] = Value::Array{};
    info[kUpdatedObjectsKey] = references(refreshed);
    info[kDeletedObjectsKey] = references(gone);
    NotificationCenter::defaultCenter().post(kManagedObjectContextObjectsDidChangeNotification,
                                             shared_from_this(), std::move(info));
}

void ManagedObjectContext::reset() {
    // Declared outside the locked block so that the old table, and the objects only it still owns,
    // are destroyed after the lock is released.
    std::unordered_map<IDKey, ManagedObjectRef, IDKeyHash> dropped;
    {
        std::lock_guard lk(mutex_);
        // Deleted objects stay registered until they are saved, so this walk reaches them as well
        // as the inserted and updated ones. Unsaved changes are discarded without a notification.
        for (auto& [key, object] : registered_) {
            // Cleared before the object lets go of the context: a thread that then finds it
            // without a context takes the objects-outside-any-context lock, not this one, and
            // reads its state with nothing but the detach to order it after these writes.
            object->setChange(ManagedObject::Change::None);
            object->pendingMark = false;
            // Every one, not only those held elsewhere now: one held only by the table is still
            // reached through another's relationship until the table goes, and must not come
            // back naming this context.
            object->detach();
        }
        dropped.swap(registered_);
        registered_.reserve(dropped.size());  // the next fetch of as many objects does not rehash
        inserted_.clear();
        updated_.clear();
        deleted_.clear();
        pendingInserted_.clear();
        pendingUpdated_.clear();
        pendingDeleted_.clear();
    }
}

}  // namespace platform
