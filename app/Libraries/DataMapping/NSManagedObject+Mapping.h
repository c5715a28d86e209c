// Conversion between managed objects and JSON dictionaries, configured by EntityMapping (keyed by
// entity name = class name). Writing nests relationships, leaving out the way straight back to the
// parent's entity; graphs that cycle through more entities are cut at kMaxMappingDepth levels with
// a log line. Reading fills attributes, and relationships only where EntityMapping includes them,
// always inserting new nested objects. Failures inside are logged as "%@" and end the operation
// (what was done stays); managedObjectForDictionary itself lets a missing entity raise to its
// caller.
#pragma once

#include <memory>
#include <vector>

#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/PropertyRegistry.h"

namespace quendle {

platform::Value::Dictionary dictionaryValue(const platform::ManagedObjectRef& object);
platform::Value::Dictionary dictionaryValueIgnoreRelationship(
    const platform::ManagedObjectRef& object, const platform::RelationshipDescription* relationship);

void safeSetValuesForKeysWithDictionary(const platform::ManagedObjectRef& object,
                                        const platform::Value::Dictionary& dictionary);
void updateValuesForKeysWithDictionary(const platform::ManagedObjectRef& object,
                                       const platform::Value::Dictionary& dictionary);

// Raises (platform::ObjectGraphException) when the context's model has no entity of the class's name.
platform::ManagedObjectRef managedObjectForDictionary(
    const platform::Class* cls, const platform::Value::Dictionary& dictionary,
    const std::shared_ptr<platform::ManagedObjectContext>& context);
platform::ObjectIDRef managedObjectIDForDictionary(
    const platform::Class* cls, const platform::Value::Dictionary& dictionary,
    const std::shared_ptr<platform::ManagedObjectContext>& context);
// New objects for the elements that are dictionaries (others skipped); the ordered form keeps the
// array's order.
std::vector<platform::ManagedObjectRef> managedObjectsOfClass(
    const platform::Class* cls, const platform::Value& array,
    const std::shared_ptr<platform::ManagedObjectContext>& context);
std::vector<platform::ManagedObjectRef> orderedManagedObjectsOfClass(
    const platform::Class* cls, const platform::Value& array,
    const std::shared_ptr<platform::ManagedObjectContext>& context);

}  // namespace quendle
