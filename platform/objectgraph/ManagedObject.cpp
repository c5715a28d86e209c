/*
 * Keeps one object of an entity: its attribute values, its references to related objects and its
 * identity, read and written by key. valueForKey and setValueForKey take the state lock through
 * lockState, fill a fault if need be and then touch `state_`; the loading, resolving and inverse
 * helpers take no state lock themselves and rely on the caller's. The identity and the context
 * pointer sit under `idMutex_` instead, so they can be read without the state lock. A relationship
 * write is mirrored on the related objects, and the objects it alters are reported to their
 * context.
 */
#include "platform/objectgraph/ManagedObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/objectgraph/ManagedObjectContext.h"

namespace platform {

namespace {

[[noreturn]] void unknownKey(const EntityDescription& entity, std::string_view key) {
    throw ObjectGraphException("NSUnknownKeyException",
                               "[<" + entity.name() + "> valueForUndefinedKey:]: the entity " +
                                   entity.name() + " is not key value coding-compliant for the key \"" +
                                   std::string(key) + "\".");
}

[[noreturn]] void badValue(const std::string& property, const char* desired, const Value& given) {
    throw ObjectGraphException("NSInvalidArgumentException",
                               "Unacceptable type of value for attribute: property = \"" + property +
                                   "\"; desired type = " + desired +
                                   "; given value = " + given.description() + ".");
}

const char* typeName(AttributeType type) {
    switch (type) {
        case AttributeType::String:
            return "NSString";
        case AttributeType::Date:
            return "NSDate";
        case AttributeType::BinaryData:
            return "NSData";
        default:
            return "NSNumber";
    }
}

// The value as the attribute keeps it, or raises for a value of another kind.
Value acceptedValue(const AttributeDescription& attr, const Value& value) {
    // Null is taken for each type, even Undefined, before the kind is looked at.
    if (value.isNull()) return value;
    switch (attr.attributeType) {
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
            if (!value.isNumber()) badValue(attr.name, typeName(attr.attributeType), value);
            // A number for which uintIf has an answer stays in the form it came in; the others are
            // rewritten as signed, with 0 where asInt64 has no answer.
            if (value.uintIf()) return value;
            return Value(static_cast<long long>(value.asInt64().value_or(0)));
        case AttributeType::Boolean:
            if (!value.isNumber()) badValue(attr.name, typeName(attr.attributeType), value);
            // Any number but 0 becomes true: 2 and -0.5 are both kept as true.
            return Value(value.asDouble().value_or(0) != 0);
        case AttributeType::Decimal:
        case AttributeType::Double:
        case AttributeType::Float:
            if (!value.isNumber()) badValue(attr.name, typeName(attr.attributeType), value);
            return Value(value.asDouble().value_or(0));
        case AttributeType::String:
        case AttributeType::ObjectID:
            if (!value.isString()) badValue(attr.name, "NSString", value);
            return value;
        case AttributeType::Date:
            if (!value.isDate()) badValue(attr.name, "NSDate", value);
            return value;
        case AttributeType::BinaryData:
            if (!value.isData()) badValue(attr.name, "NSData", value);
            return value;
        case AttributeType::Transformable:
            if (value.isObject()) badValue(attr.name, "a value with a stored form", value);
            return value;
        case AttributeType::Undefined:
            break;
    }
    badValue(attr.name, "a defined type", value);
}

// Compares by address, not by ID. A reference whose object is gone locks to null and so matches no
// live object.
bool sameObject(const ManagedObject::RelRef& ref, const ManagedObject* object) {
    return ref.object.lock().get() == object;
}

// Whether `other`'s state is under the lock the caller holds for `object`'s. Related objects
// share it, except one a merge, a save or a reset let go of while the other stayed (or the
// reverse): the two still point at each other, and writing the other's side of the relationship
// would write it beside a thread holding its own lock.
bool underOneLock(const ManagedObject& object, const ManagedObject& other) {
    return object.managedObjectContext() == other.managedObjectContext();
}

}  // namespace

std::string ManagedObjectID::URIRepresentation() const {
    std::string name = entity_ ? entity_->name() : "?";
    // For an entity "Note" this gives "Note/t3" with temporary number 3 and "Note/p12" with
    // primary key 12.
    return isTemporaryID() ? name + "/t" + std::to_string(temporary_) : name + "/p" + std::to_string(pk_);
}

// The live object is asked first, because setPermanentID may have replaced its ID since the
// reference was made; the stored `id` serves once the object is gone.
ObjectIDRef ManagedObject::RelRef::currentID() const {
    if (auto o = object.lock()) return o->objectID();
    return id;
}

ManagedObject::ManagedObject(const EntityDescription* entity, ObjectIDRef objectID, bool fault)
    : ManagedObject(entity, nullptr, 0, 0, fault) {
    setObjectID(std::move(objectID));
}

ManagedObject::ManagedObject(const EntityDescription* entity, const void* store, int64_t pk, uint64_t temp,
                             bool fault)
    : entity_(entity), parts_{store, pk, temp}, fault_(fault) {
    // A fault has no attribute slots until fillFromRow brings them, so `state_.attributes` must
    // not be indexed before fireFault. The relationship slots exist from the start.
    if (!fault) state_.attributes.resize(entity_->attributes().size());
    state_.relationships.resize(entity_->relationships().size());
    state_.relationshipLoaded.assign(entity_->relationships().size(), false);
    changedRels_.assign(entity_->relationships().size(), false);
}

// Builds the ID object on the first request and keeps it, so later calls share one until the
// identity is set again. A temporary number other than 0 wins over the primary key; with neither,
// the result is null.
ObjectIDRef ManagedObject::objectID() const {
    std::lock_guard lk(idMutex_);
    if (!id_ && (parts_.pk || parts_.temp))
        id_ = parts_.temp ? std::make_shared<ManagedObjectID>(entity_, parts_.store, parts_.temp)
                          : std::make_shared<ManagedObjectID>(entity_, parts_.store, parts_.pk, true);
    return id_;
}

void ManagedObject::setObjectID(ObjectIDRef id) {
    std::lock_guard lk(idMutex_);
    // The parts are read before the next line moves `id` away. Both are set under one lock, so
    // idParts and objectID agree.
    parts_ = id ? IDParts{id->persistentStore(), id->primaryKey(), id->temporaryNumber()} : IDParts{};
    id_ = std::move(id);
}

void ManagedObject::setPermanentID(const void* store, int64_t pk) {
    std::lock_guard lk(idMutex_);
    parts_ = {store, pk, 0};
    // The next objectID call builds the permanent ID from the new parts. An ID handed out earlier
    // is a separate object and still carries the temporary number.
    id_.reset();
}

ManagedObject::IDParts ManagedObject::idParts() const {
    std::lock_guard lk(idMutex_);
    return parts_;
}

std::shared_ptr<ManagedObjectContext> ManagedObject::managedObjectContext() const {
    std::lock_guard lk(idMutex_);
    return context_.lock();
}

void ManagedObject::attach(const std::shared_ptr<ManagedObjectContext>& context) {
    std::lock_guard lk(idMutex_);
    context_ = context;
}

void ManagedObject::detach() {
    std::lock_guard lk(idMutex_);
    context_.reset();
}

// Objects outside any context are few (made for a caller, or left by a reset): one lock serves them.
std::recursive_mutex& detachedObjectsLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Locks the lock of the context the object names, then checks that it still names that context; if
// not, the lock is let go and the loop starts again. The result carries the context along with the
// lock, which keeps the context alive while its lock is held.
ManagedObject::StateLock ManagedObject::lockState() const {
    for (;;) {
        auto context = managedObjectContext();
        std::unique_lock<std::recursive_mutex> lock(context ? context->lock() : detachedObjectsLock());
        // The object may have changed hands while this thread waited (a reset let it go, a context
        // took it in): going on under the lock it left would write its state beside a thread
        // holding the one it has now. It changes hands only under the lock it leaves, so once the
        // lock held is the one it still names, it stays so.
        if (managedObjectContext() == context) return {std::move(context), std::move(lock)};
    }
}

bool ManagedObject::isFault() const {
    auto guard = lockState();
    return fault_;
}
bool ManagedObject::isInserted() const {
    auto guard = lockState();
    return change_ == Change::Inserted;
}
bool ManagedObject::isUpdated() const {
    auto guard = lockState();
    return change_ == Change::Updated;
}
bool ManagedObject::isDeleted() const {
    auto guard = lockState();
    return change_ == Change::Deleted;
}

// The caller holds the state lock. The method is const because plain reads trigger it, hence the
// cast when the context fills in the values. Without a context there is nothing to load from, so a
// detached fault raises.
void ManagedObject::fireFault() const {
    if (!fault_) return;
    auto context = managedObjectContext();
    if (!context)
        throw ObjectGraphException(
            "NSObjectInaccessibleException",
            "CoreData could not fulfill a fault for '" + objectID()->URIRepresentation() + "'");
    context->fillFault(const_cast<ManagedObject&>(*this));
}

void ManagedObject::fillFromRow(std::vector<Value> attributes, std::vector<std::vector<RelRef>> toOne) {
    state_.attributes = std::move(attributes);
    state_.relationships = std::move(toOne);
    // `toOne` may hold fewer slots than the entity has relationships; the added empty ones keep
    // each `rel.index` in range.
    state_.relationships.resize(entity_->relationships().size());
    state_.relationshipLoaded.assign(entity_->relationships().size(), false);
    // To-one references came with the row and count as loaded. To-many ones stay unloaded until
    // ensureRelationshipLoaded asks the context for them.
    for (const auto& rel : entity_->relationships())
        if (!rel.toMany) state_.relationshipLoaded[rel.index] = true;
    changedRels_.assign(entity_->relationships().size(), false);
    fault_ = false;
}

void ManagedObject::turnIntoFault() {
    // An object with a pending change keeps its state, since emptying it would lose the edit.
    if (change_ != Change::None) return;
    fault_ = true;
    for (auto& v : state_.attributes) v = Value();
    for (auto& r : state_.relationships) r.clear();
    state_.relationshipLoaded.assign(entity_->relationships().size(), false);
}

void ManagedObject::ensureRelationshipLoaded(const RelationshipDescription& rel) const {
    // The fault goes first: fillFromRow clears the loaded flags, so filling it later would wipe
    // the flag set below.
    fireFault();
    if (state_.relationshipLoaded[rel.index]) return;
    auto id = objectID();
    auto context = managedObjectContext();
    // Only an object with a context and a permanent ID has members to fetch. For any other object
    // the references it already holds stand, and the flag is set all the same.
    if (rel.toMany && context && id && !id->isTemporaryID())
        state_.relationships[rel.index] = context->loadToMany(*this, rel);
    state_.relationshipLoaded[rel.index] = true;
}

// Gives the live object behind a reference, or null. When the weak pointer has run out, the
// context looks the object up by ID and the result is written back, so the next call is short
// while that object lives. A temporary ID is not looked up.
std::shared_ptr<ManagedObject> ManagedObject::resolve(const RelRef& ref) const {
    if (auto o = ref.object.lock()) return o;
    auto context = managedObjectContext();
    if (!context || !ref.id || ref.id->isTemporaryID()) return nullptr;
    auto object = context->objectWithIDLocked(ref.id);
    const_cast<RelRef&>(ref).object = object;
    return object;
}

Value ManagedObject::valueForKey(std::string_view key) const {
    auto guard = lockState();
    // The empty key only fills the fault and answers null, whereas an unknown name raises.
    if (key.empty()) {
        fireFault();
        return Value();
    }
    const PropertyDescription* property = entity_->propertyNamed(key);
    if (!property) unknownKey(*entity_, key);
    fireFault();
    if (property->kind == PropertyDescription::Kind::Attribute) return state_.attributes[property->index];
    const auto& rel = *static_cast<const RelationshipDescription*>(property);
    ensureRelationshipLoaded(rel);
    const auto& refs = state_.relationships[rel.index];
    if (!rel.toMany) {
        if (refs.empty()) return Value();
        auto target = resolve(refs.front());
        return target ? Value(target) : Value();
    }
    Value::Array out;
    out.reserve(refs.size());
    // A reference that resolves to nothing is left out, so the array can be shorter than `refs`;
    // the to-one branch answers null in that case.
    for (const auto& ref : refs)
        if (auto target = resolve(ref)) out.emplace_back(target);
    return out;
}

std::shared_ptr<ManagedObject> ManagedObject::objectForKey(std::string_view relationship) const {
    return valueForKey(relationship).objectAs<ManagedObject>();
}

// A key whose value is not an array, such as a to-one relationship, gives an empty list.
std::vector<std::shared_ptr<ManagedObject>> ManagedObject::objectsForKey(
    std::string_view relationship) const {
    std::vector<std::shared_ptr<ManagedObject>> out;
    Value v = valueForKey(relationship);
    if (const auto* members = v.arrayIf())
        for (const Value& m : *members)
            if (auto o = m.objectAs<ManagedObject>()) out.push_back(std::move(o));
    return out;
}

void ManagedObject::setObjectsForKey(std::string_view relationship,
                                     const std::vector<std::shared_ptr<ManagedObject>>& objects) {
    Value::Array members;
    for (const auto& o : objects) members.emplace_back(o);
    setValueForKey(relationship, Value(std::move(members)));
}

void ManagedObject::markChanged(const std::shared_ptr<ManagedObjectContext>& context) {
    if (context) context->objectDidChange(*this);
}

void ManagedObject::setValueForKey(std::string_view key, const Value& value) {
    auto guard = lockState();
    const PropertyDescription* property = entity_->propertyNamed(key);
    if (!property) unknownKey(*entity_, key);
    // Checked before fireFault, so writing to a deleted object raises without loading it first.
    if (change_ == Change::Deleted)
        throw ObjectGraphException("NSObjectInaccessibleException",
                                   "The object was deleted: " + description());
    fireFault();
    if (property->kind == PropertyDescription::Kind::Attribute) {
        const auto& attr = *static_cast<const AttributeDescription*>(property);
        // A refused value raises before the assignment, so the old one stays and no change is
        // reported. An accepted value is reported even when it equals the old one.
        state_.attributes[attr.index] = acceptedValue(attr, value);
        markChanged(guard.context);
        return;
    }
    const auto& rel = *static_cast<const RelationshipDescription*>(property);
    std::vector<std::shared_ptr<ManagedObject>> targets;
    // All targets are checked before the relationship is written, so one bad member leaves it as
    // it was. Repeats are dropped: [a, b, a] becomes [a, b]. Two objects without a context count
    // as having the same one and may be linked.
    auto take = [&](const Value& v) {
        auto o = v.objectAs<ManagedObject>();
        if (!o) badValue(rel.name, rel.toMany ? "an array of managed objects" : "a managed object", value);
        if (o->managedObjectContext() != guard.context)
            throw ObjectGraphException("NSInvalidArgumentException",
                                       "Illegal attempt to establish a relationship '" + rel.name +
                                           "' between objects in different contexts");
        if (std::find(targets.begin(), targets.end(), o) == targets.end()) targets.push_back(std::move(o));
    };
    if (!value.isNull()) {
        if (rel.toMany) {
            if (!value.arrayIf()) badValue(rel.name, "an array of managed objects", value);
            for (const Value& v : *value.arrayIf()) take(v);
        } else {
            take(value);
        }
    }
    std::vector<RelRef> refs;
    for (const auto& o : targets) refs.push_back({o->objectID(), o});
    setRelationshipRaw(rel, std::move(refs));
}

// Replaces one side and brings the other into line by comparing old and new members. Going from
// [a, b] to [b, c], a loses its reference to this object, c gains one and b is not touched.
void ManagedObject::setRelationshipRaw(const RelationshipDescription& rel, std::vector<RelRef> refs) {
    // The old members must be known before they are overwritten, or those dropped would go on
    // pointing here.
    ensureRelationshipLoaded(rel);
    auto context = managedObjectContext();
    std::vector<std::shared_ptr<ManagedObject>> before, after;
    for (const auto& r : state_.relationships[rel.index])
        if (auto o = resolve(r)) before.push_back(o);
    for (const auto& r : refs)
        if (auto o = r.object.lock()) after.push_back(o);
    state_.relationships[rel.index] = std::move(refs);
    changedRels_[rel.index] = true;
    markChanged(context);
    for (const auto& o : before)
        if (std::find(after.begin(), after.end(), o) == after.end()) removeInverse(rel, o);
    for (const auto& o : after)
        if (std::find(before.begin(), before.end(), o) == before.end()) addInverse(rel, o);
}

// Edits the target's references directly. Going through setRelationshipRaw would call back into
// this side's inverse handling. A target that does not hold this object is not marked as changed.
void ManagedObject::removeInverse(const RelationshipDescription& rel,
                                  const std::shared_ptr<ManagedObject>& target) {
    const RelationshipDescription* inverse = rel.inverseRelationship();
    if (!inverse || !underOneLock(*this, *target)) return;
    target->ensureRelationshipLoaded(*inverse);
    auto& refs = target->state_.relationships[inverse->index];
    auto it = std::remove_if(refs.begin(), refs.end(), [&](const RelRef& r) { return sameObject(r, this); });
    if (it == refs.end()) return;
    refs.erase(it, refs.end());
    target->changedRels_[inverse->index] = true;
    target->markChanged(target->managedObjectContext());
}

void ManagedObject::addInverse(const RelationshipDescription& rel,
                               const std::shared_ptr<ManagedObject>& target) {
    const RelationshipDescription* inverse = rel.inverseRelationship();
    if (!inverse || !underOneLock(*this, *target)) return;
    // Loading comes before the edit: a reference added to an unloaded to-many list would be
    // overwritten when loadToMany filled it later.
    target->ensureRelationshipLoaded(*inverse);
    auto& refs = target->state_.relationships[inverse->index];
    // A target that already points here is left alone, which keeps duplicates out and reports no
    // change.
    for (const auto& r : refs)
        if (sameObject(r, this)) return;
    auto self = std::static_pointer_cast<ManagedObject>(shared_from_this());
    // Say A takes T into a to-many relationship while T's to-one inverse names B. T is struck from
    // B's references and B is marked as changed; then T's slot is cleared and filled with A. The
    // slot is cleared even when B cannot be resolved.
    if (!inverse->toMany && !refs.empty()) {
        // The target moves away from its former owner, which loses it.
        if (auto former = target->resolve(refs.front());
            former && former.get() != this && underOneLock(*target, *former)) {
            former->ensureRelationshipLoaded(rel);
            auto& theirs = former->state_.relationships[rel.index];
            theirs.erase(std::remove_if(theirs.begin(), theirs.end(),
                                        [&](const RelRef& r) { return sameObject(r, target.get()); }),
                         theirs.end());
            former->changedRels_[rel.index] = true;
            former->markChanged(former->managedObjectContext());
        }
        refs.clear();
    }
    refs.push_back({self->objectID(), self});
    target->changedRels_[inverse->index] = true;
    target->markChanged(target->managedObjectContext());
}

// Reads only the entity, the address and the ID, so it needs no state lock and fires no fault.
// setValueForKey can thus use it in the error for a deleted object.
std::string ManagedObject::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    auto id = objectID();
    return "<" + entity_->name() + ": " + address + "> (entity: " + entity_->name() +
           "; id: " + (id ? id->URIRepresentation() : "none") + ")";
}

}  // namespace platform
