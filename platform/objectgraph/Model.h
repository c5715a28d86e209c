// The object-graph model: entities with attributes and relationships, loaded from a property-list
// description (compiled models do not exist here). The description is a dictionary:
//
//   { "entities": [ { "name": "Person",
//                     "attributes": [ { "name": "name", "type": 700, "indexed": true }, ... ],
//                     "relationships": [ { "name": "address", "destination": "Address",
//                                          "inverse": "person", "toMany": false,
//                                          "ordered": false }, ... ] }, ... ] }
//
// Attribute types keep the platform's codes (100 integer 16 ... 2000 object identifier). Entity
// and property names must be plain identifiers (letters, digits, "_", not starting with a digit):
// they become SQL identifiers, so a model that names anything else is refused when it loads.
// A model is immutable once loaded and may be shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace platform {

enum class AttributeType : unsigned {
    Undefined = 0,
    Integer16 = 100,
    Integer32 = 200,
    Integer64 = 300,
    Decimal = 400,
    Double = 500,
    Float = 600,
    String = 700,
    Boolean = 800,
    Date = 900,
    BinaryData = 1000,
    Transformable = 1800,
    ObjectID = 2000,
};

class EntityDescription;

struct PropertyDescription {
    enum class Kind { Attribute, Relationship };
    Kind kind = Kind::Attribute;
    std::string name;
    size_t index = 0;  // position among the entity's attributes or among its relationships
};

struct AttributeDescription : PropertyDescription {
    AttributeType attributeType = AttributeType::Undefined;
    bool indexed = false;
};

struct RelationshipDescription : PropertyDescription {
    std::string destinationEntityName;
    std::string inverseName;  // empty: no inverse
    bool toMany = false;
    bool ordered = false;
    const EntityDescription* entity = nullptr;  // the entity that declares it

    const EntityDescription* destinationEntity() const;
    const RelationshipDescription* inverseRelationship() const;
};

class ManagedObjectModel;

class EntityDescription {
public:
    const std::string& name() const { return name_; }
    size_t index() const { return index_; }  // position in the model
    const ManagedObjectModel* model() const { return model_; }
    const std::vector<AttributeDescription>& attributes() const { return attributes_; }
    const std::vector<RelationshipDescription>& relationships() const { return relationships_; }
    // Every property (attributes first, then relationships), in declaration order.
    const std::vector<const PropertyDescription*>& properties() const { return properties_; }
    const PropertyDescription* propertyNamed(std::string_view name) const;
    const AttributeDescription* attributeNamed(std::string_view name) const;
    const RelationshipDescription* relationshipNamed(std::string_view name) const;

private:
    friend class ManagedObjectModel;
    std::string name_;
    size_t index_ = 0;
    const ManagedObjectModel* model_ = nullptr;
    std::vector<AttributeDescription> attributes_;
    std::vector<RelationshipDescription> relationships_;
    std::vector<const PropertyDescription*> properties_;
};

class ManagedObjectModel {
public:
    // Builds a model from its description; nullptr (with `error` set) for a description that is
    // not one: unknown attribute type, a name that is not an identifier, a duplicate name, a
    // relationship to an entity or inverse the model lacks.
    static std::shared_ptr<ManagedObjectModel> modelWithDescription(const Value& description,
                                                                    Error* error = nullptr);
    // Reads the description from a property-list file.
    static std::shared_ptr<ManagedObjectModel> modelWithContentsOfFile(const std::string& path,
                                                                       Error* error = nullptr);

    const std::vector<std::unique_ptr<EntityDescription>>& entities() const { return entities_; }
    const EntityDescription* entityNamed(std::string_view name) const;
    // A hash of everything the store's layout depends on (names, types, relationship kinds).
    const std::string& versionHash() const { return hash_; }

    ManagedObjectModel(const ManagedObjectModel&) = delete;
    ManagedObjectModel& operator=(const ManagedObjectModel&) = delete;
    ManagedObjectModel() = default;

private:
    std::vector<std::unique_ptr<EntityDescription>> entities_;
    std::unordered_map<std::string, const EntityDescription*> byName_;
    std::string hash_;
};

// Whether `name` is a plain identifier (letters, digits and "_", not starting with a digit).
bool isPlainIdentifier(std::string_view name);

}  // namespace platform
