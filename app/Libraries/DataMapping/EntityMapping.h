// EntityMapping: the one shared configuration of the managed-object mapping, six tables keyed by
// entity name. The three per-name operations replace the entity's table with a one-name table
// (a second call for the same entity leaves only the second name). Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace quendle {

class EntityMapping : public platform::Object {
public:
    using Table = platform::Value::Dictionary;

    static std::shared_ptr<EntityMapping> sharedMapping();

    void mappingEntityName(const std::string& entityName, Table attributes);
    void makeAttributeTransparentForEntityName(const std::string& entityName,
                                               const std::string& attributeName);
    void makeRelationshipTransparentDuringSerializationForEntityName(const std::string& entityName,
                                                                     const std::string& relationshipName);
    void makeAllRelationshipsTransparentDuringSerializationForEntityName(const std::string& entityName);
    void makeRelationshipIncludedDuringDeserializationForEntityName(const std::string& entityName,
                                                                    const std::string& relationshipName);
    void makeAllRelationshipsIncludedDuringDeserializationForEntityName(const std::string& entityName);

    // Plain getters and setters of the six tables.
    Table mappingAttributes() const;
    void setMappingAttributes(Table table);
    Table transparentAttributes() const;
    void setTransparentAttributes(Table table);
    Table transparentRelationshipsDuringSerialization() const;
    void setTransparentRelationshipsDuringSerialization(Table table);
    Table transparentAllRelationshipsDuringSerialization() const;
    void setTransparentAllRelationshipsDuringSerialization(Table table);
    Table includeRelationshipsDuringDeserialization() const;
    void setIncludeRelationshipsDuringDeserialization(Table table);
    Table includeAllRelationshipsDuringDeserialization() const;
    void setIncludeAllRelationshipsDuringDeserialization(Table table);

    // Readers used by the mapping.
    // The entity's mapping entry for the property when it is a non-empty text, else the name.
    std::string externalKey(const std::string& entityName, const std::string& propertyName) const;
    bool isAttributeTransparent(const std::string& entityName, const std::string& name) const;
    bool isRelationshipTransparent(const std::string& entityName, const std::string& name) const;
    bool areAllRelationshipsTransparent(const std::string& entityName) const;
    bool isRelationshipIncluded(const std::string& entityName, const std::string& name) const;
    bool areAllRelationshipsIncluded(const std::string& entityName) const;

private:
    static bool flagIn(const Table& table, const std::string& entityName, const std::string& name);
    static bool flagOf(const Table& table, const std::string& entityName);

    mutable std::mutex mutex_;
    Table mappingAttributes_;
    Table transparentAttributes_;
    Table transparentRelationshipsDuringSerialization_;
    Table transparentAllRelationshipsDuringSerialization_;
    Table includeRelationshipsDuringDeserialization_;
    Table includeAllRelationshipsDuringDeserialization_;
};

}  // namespace quendle
