/*
 * Keeps per-entity rules for converting objects to and from outside data: which outside key a
 * property has, what to leave out, and which relationships to take in. Each rule table is keyed by
 * entity name; the make and mapping calls write one entity's entry, and the generated setters
 * replace a whole table. The lookups read these tables one question at a time, and an entity
 * without an entry keeps its property names and has every flag false. One mutex guards all the
 * tables, so rules can be changed while other threads ask.
 */
#include "app/Libraries/DataMapping/EntityMapping.h"

namespace quendle {

using platform::Value;

namespace {

// Builds the inner table for a single name. flagIn later reads the value back as a number, where
// anything but zero means yes.
EntityMapping::Table oneName(const std::string& name) {
    EntityMapping::Table table;
    table[name] = true;
    return table;
}

}  // namespace

std::shared_ptr<EntityMapping> EntityMapping::sharedMapping() {
    static const std::shared_ptr<EntityMapping> mapping = std::make_shared<EntityMapping>();
    return mapping;
}

// Replaces the entity's whole entry and merges nothing. After {"id": "user_id"} for "User",
// externalKey gives "user_id" for "id"; a second call with only {"name": "title"} makes "id" map
// to itself again.
void EntityMapping::mappingEntityName(const std::string& entityName, Table attributes) {
    std::lock_guard lk(mutex_);
    mappingAttributes_[entityName] = Value(std::move(attributes));
}

// The entry holds one name per entity: calling this for "a" and then for "b" leaves only "b"
// flagged. To flag several names, pass a complete table to setTransparentAttributes. The two
// single-relationship calls below work the same way.
void EntityMapping::makeAttributeTransparentForEntityName(const std::string& entityName,
                                                          const std::string& attributeName) {
    std::lock_guard lk(mutex_);
    transparentAttributes_[entityName] = Value(oneName(attributeName));
}

void EntityMapping::makeRelationshipTransparentDuringSerializationForEntityName(
    const std::string& entityName, const std::string& relationshipName) {
    std::lock_guard lk(mutex_);
    transparentRelationshipsDuringSerialization_[entityName] = Value(oneName(relationshipName));
}

// Stored as a plain flag in a table of its own, so the entry for a single relationship stays as it
// was. isRelationshipTransparent doesn't look at this flag; a caller has to ask both questions.
void EntityMapping::makeAllRelationshipsTransparentDuringSerializationForEntityName(
    const std::string& entityName) {
    std::lock_guard lk(mutex_);
    transparentAllRelationshipsDuringSerialization_[entityName] = true;
}

void EntityMapping::makeRelationshipIncludedDuringDeserializationForEntityName(
    const std::string& entityName, const std::string& relationshipName) {
    std::lock_guard lk(mutex_);
    includeRelationshipsDuringDeserialization_[entityName] = Value(oneName(relationshipName));
}

void EntityMapping::makeAllRelationshipsIncludedDuringDeserializationForEntityName(
    const std::string& entityName) {
    std::lock_guard lk(mutex_);
    includeAllRelationshipsDuringDeserialization_[entityName] = true;
}

// Generates a locked getter and setter for a whole table. The getter returns a copy, which the
// caller can read without the lock but which doesn't follow later changes; changing the copy has
// no effect until it is passed to the setter.
#define QUENDLE_ENTITY_TABLE(getter, setter, field)      \
    EntityMapping::Table EntityMapping::getter() const { \
        std::lock_guard lk(mutex_);                      \
        return field;                                    \
    }                                                    \
    void EntityMapping::setter(Table table) {            \
        std::lock_guard lk(mutex_);                      \
        field = std::move(table);                        \
    }
QUENDLE_ENTITY_TABLE(mappingAttributes, setMappingAttributes, mappingAttributes_)
QUENDLE_ENTITY_TABLE(transparentAttributes, setTransparentAttributes, transparentAttributes_)
QUENDLE_ENTITY_TABLE(transparentRelationshipsDuringSerialization,
                     setTransparentRelationshipsDuringSerialization,
                     transparentRelationshipsDuringSerialization_)
QUENDLE_ENTITY_TABLE(transparentAllRelationshipsDuringSerialization,
                     setTransparentAllRelationshipsDuringSerialization,
                     transparentAllRelationshipsDuringSerialization_)
QUENDLE_ENTITY_TABLE(includeRelationshipsDuringDeserialization, setIncludeRelationshipsDuringDeserialization,
                     includeRelationshipsDuringDeserialization_)
QUENDLE_ENTITY_TABLE(includeAllRelationshipsDuringDeserialization,
                     setIncludeAllRelationshipsDuringDeserialization,
                     includeAllRelationshipsDuringDeserialization_)
#undef QUENDLE_ENTITY_TABLE

bool EntityMapping::flagIn(const Table& table, const std::string& entityName, const std::string& name) {
    // Reads a table of tables, entity first and then name. It takes no lock itself, so callers
    // must hold the mutex for as long as the table is in use.
    auto it = table.find(entityName);
    if (it == table.end()) return false;
    const Value& flag = it->second[name];
    // A name without a numeric value counts as 0 and so as false; a table passed in by a setter
    // may use 1 and 0 for its flags.
    return flag.asInt64().value_or(0) != 0;
}

// For the tables that hold one flag directly under the entity name, with no inner table. Here too
// the caller holds the mutex.
bool EntityMapping::flagOf(const Table& table, const std::string& entityName) {
    auto it = table.find(entityName);
    return it != table.end() && it->second.asInt64().value_or(0) != 0;
}

std::string EntityMapping::externalKey(const std::string& entityName, const std::string& propertyName) const {
    std::lock_guard lk(mutex_);
    auto it = mappingAttributes_.find(entityName);
    if (it != mappingAttributes_.end()) {
        const Value& key = it->second[propertyName];
        // Anything but a non-empty string is ignored, so a bad or missing entry falls back to the
        // property's own name and the result is never an empty key on account of the table. The
        // string is copied while the lock is held.
        if (key.isString() && !key.stringIf()->empty()) return *key.stringIf();
    }
    return propertyName;
}

bool EntityMapping::isAttributeTransparent(const std::string& entityName, const std::string& name) const {
    std::lock_guard lk(mutex_);
    return flagIn(transparentAttributes_, entityName, name);
}
bool EntityMapping::isRelationshipTransparent(const std::string& entityName, const std::string& name) const {
    std::lock_guard lk(mutex_);
    return flagIn(transparentRelationshipsDuringSerialization_, entityName, name);
}
// Answers only for the blanket flag; false here doesn't mean that no single relationship is
// flagged.
bool EntityMapping::areAllRelationshipsTransparent(const std::string& entityName) const {
    std::lock_guard lk(mutex_);
    return flagOf(transparentAllRelationshipsDuringSerialization_, entityName);
}
// Inclusion works the opposite way to transparency: a relationship without an entry is reported as
// not included, so it has to be named here or covered by areAllRelationshipsIncluded.
bool EntityMapping::isRelationshipIncluded(const std::string& entityName, const std::string& name) const {
    std::lock_guard lk(mutex_);
    return flagIn(includeRelationshipsDuringDeserialization_, entityName, name);
}
bool EntityMapping::areAllRelationshipsIncluded(const std::string& entityName) const {
    std::lock_guard lk(mutex_);
    return flagOf(includeAllRelationshipsDuringDeserialization_, entityName);
}

}  // namespace quendle
