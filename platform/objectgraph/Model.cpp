/*
 * Turns a property-list description into an entity model and answers lookups by name on it.
 * Loading takes two passes: the first checks and builds entities with their properties while
 * appending to a layout string, the second links relationships to their entities and checks
 * destinations and inverses. The layout string is then hashed into the version hash that the store
 * coordinator compares with the one kept in the store. A refused description yields a null
 * pointer, so callers do not receive a half-built model. Entities and properties refer to each
 * other by raw pointer and are usable only while the model lives.
 */
#include "platform/objectgraph/Model.h"

#include <cstdio>
#include <set>

#include "platform/storage/PropertyList.h"

namespace platform {

namespace {

constexpr long long kModelError = 134000;

// Guards the cast to AttributeType in modelWithDescription: a code outside this list is refused,
// including 0 (Undefined) and the -1 that stands for a missing type.
bool knownType(int64_t code) {
    switch (code) {
        case 100:
        case 200:
        case 300:
        case 400:
        case 500:
        case 600:
        case 700:
        case 800:
        case 900:
        case 1000:
        case 1800:
        case 2000:
            return true;
        default:
            return false;
    }
}

// Returns a typed null pointer so that a check can report and leave in one `return fail(...)`; a
// caller that passes no error still gets the null.
std::shared_ptr<ManagedObjectModel> fail(Error* error, const std::string& why) {
    if (error) *error = Error::withDescription(Error::kCocoaErrorDomain, kModelError, why);
    return nullptr;
}

// FNV-1a, 64 bits: stable across runs and machines, enough to notice a changed layout.
uint64_t fnv1a(std::string_view text, uint64_t h = 1469598103934665603ull) {
    // Going through unsigned char keeps bytes above 127 from being sign-extended, which would make
    // the hash depend on whether the platform's char is signed.
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

// Tests ASCII ranges by hand, so the answer does not depend on the locale. "item_2" passes; "2nd",
// "a.b", an empty name and one longer than 128 characters do not.
bool isPlainIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    if (name[0] >= '0' && name[0] <= '9') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// Looks the name up on each call. `entity` is set in the second pass of loading, so before that,
// or for a description outside a model, the answer is null.
const EntityDescription* RelationshipDescription::destinationEntity() const {
    return entity ? entity->model()->entityNamed(destinationEntityName) : nullptr;
}

const RelationshipDescription* RelationshipDescription::inverseRelationship() const {
    if (inverseName.empty()) return nullptr;
    const EntityDescription* dest = destinationEntity();
    return dest ? dest->relationshipNamed(inverseName) : nullptr;
}

// The order of the two searches does not matter in a loaded model, because an entity's attributes
// and relationships share one set of names.
const PropertyDescription* EntityDescription::propertyNamed(std::string_view name) const {
    if (auto* a = attributeNamed(name)) return a;
    return relationshipNamed(name);
}

const AttributeDescription* EntityDescription::attributeNamed(std::string_view name) const {
    for (const auto& a : attributes_)
        if (a.name == name) return &a;
    return nullptr;
}

const RelationshipDescription* EntityDescription::relationshipNamed(std::string_view name) const {
    for (const auto& r : relationships_)
        if (r.name == name) return &r;
    return nullptr;
}

const EntityDescription* ManagedObjectModel::entityNamed(std::string_view name) const {
    auto it = byName_.find(std::string(name));
    return it == byName_.end() ? nullptr : it->second;
}

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::modelWithContentsOfFile(const std::string& path,
                                                                                Error* error) {
    Error readError;
    auto plist = PropertyList::propertyListWithContentsOfFile(path, nullptr, &readError);
    if (!plist) {
        if (error) *error = readError;
        return nullptr;
    }
    return modelWithDescription(*plist, error);
}

std::shared_ptr<ManagedObjectModel> ManagedObjectModel::modelWithDescription(const Value& description,
                                                                             Error* error) {
    const auto* entities = description["entities"].arrayIf();
    if (!entities) return fail(error, "The model has no list of entities.");
    auto model = std::make_shared<ManagedObjectModel>();
    // Collects the text that is hashed at the end. An indexed string "name" and a to-one "address"
    // give "EPerson;Aname:700i;Raddress>Address1;". Order counts, so moving a property or entity
    // changes the hash.
    std::string layout;
    for (const Value& e : *entities) {
        auto entity = std::make_unique<EntityDescription>();
        entity->name_ = e["name"].stringOr("");
        if (!isPlainIdentifier(entity->name_))
            return fail(error, "Entity name is not an identifier: " + entity->name_);
        if (model->byName_.count(entity->name_)) return fail(error, "Duplicate entity " + entity->name_);
        // Taken before the entity is appended, so it equals its final position; the coordinator
        // uses it to index per-entity tables.
        entity->index_ = model->entities_.size();
        entity->model_ = model.get();
        // Shared by the attribute and relationship loops: both become columns or table names of
        // the same entity, so a name may be used once across the two.
        std::set<std::string> names;
        layout += "E" + entity->name_ + ";";
        for (const Value& a : e["attributes"].arrayIf() ? *e["attributes"].arrayIf() : Value::Array{}) {
            AttributeDescription attr;
            attr.kind = PropertyDescription::Kind::Attribute;
            attr.name = a["name"].stringOr("");
            int64_t type = a["type"].asInt64().value_or(-1);
            if (!isPlainIdentifier(attr.name) || !names.insert(attr.name).second)
                return fail(error, "Bad attribute name in " + entity->name_ + ": " + attr.name);
            if (!knownType(type))
                return fail(error, "Unknown attribute type of " + entity->name_ + "." + attr.name);
            attr.attributeType = static_cast<AttributeType>(type);
            attr.indexed = a["indexed"].boolIf() && *a["indexed"].boolIf();
            attr.index = entity->attributes_.size();
            layout += "A" + attr.name + ":" + std::to_string(type) + (attr.indexed ? "i;" : ";");
            entity->attributes_.push_back(std::move(attr));
        }
        for (const Value& r : e["relationships"].arrayIf() ? *e["relationships"].arrayIf() : Value::Array{}) {
            RelationshipDescription rel;
            rel.kind = PropertyDescription::Kind::Relationship;
            rel.name = r["name"].stringOr("");
            if (!isPlainIdentifier(rel.name) || !names.insert(rel.name).second)
                return fail(error, "Bad relationship name in " + entity->name_ + ": " + rel.name);
            rel.destinationEntityName = r["destination"].stringOr("");
            rel.inverseName = r["inverse"].stringOr("");
            rel.toMany = r["toMany"].boolIf() && *r["toMany"].boolIf();
            // Order has meaning only for a list, so the flag is dropped for a to-one relationship.
            rel.ordered = rel.toMany && r["ordered"].boolIf() && *r["ordered"].boolIf();
            rel.index = entity->relationships_.size();
            // The inverse name is left out: no column or join table depends on it, so changing it
            // alone keeps the hash.
            layout += "R" + rel.name + ">" + rel.destinationEntityName + (rel.toMany ? "*" : "1") +
                      (rel.ordered ? "o;" : ";");
            entity->relationships_.push_back(std::move(rel));
        }
        // The raw pointer stays valid when the unique_ptr moves into the vector on the next line,
        // since the entity itself does not move.
        model->byName_.emplace(entity->name_, entity.get());
        model->entities_.push_back(std::move(entity));
    }
    // Needs all entities present, as a relationship may name one declared later. It also has to
    // follow the first pass because properties_ takes addresses of vector elements, which a
    // further push_back could move.
    for (auto& entity : model->entities_) {
        for (auto& a : entity->attributes_) entity->properties_.push_back(&a);
        for (auto& r : entity->relationships_) {
            r.entity = entity.get();
            entity->properties_.push_back(&r);
            const EntityDescription* dest = model->entityNamed(r.destinationEntityName);
            if (!dest)
                return fail(error, "Relationship " + entity->name_ + "." + r.name + " has no destination");
            if (!r.inverseName.empty()) {
                const RelationshipDescription* inv = dest->relationshipNamed(r.inverseName);
                // Both sides must name each other: if Person.address has the inverse "person",
                // Address.person must lead to Person and have the inverse "address".
                if (!inv || inv->destinationEntityName != entity->name_ || inv->inverseName != r.name)
                    return fail(error,
                                "Relationship " + entity->name_ + "." + r.name + " has no matching inverse");
            }
        }
    }
    // Sixteen hex digits for 64 bits, plus the terminating zero.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a(layout)));
    model->hash_ = hex;
    return model;
}

}  // namespace platform
