// Conversion between plain model objects and JSON dictionaries, driven by the property registry
// (platform/objectgraph/PropertyRegistry.h): each class declares its properties with their type
// texts. Writing takes the properties the object's own class declares; reading fills every
// property of the class and its superclasses. Object graphs that refer back to themselves are cut
// at kMaxMappingDepth levels (with a log line); what was written above stays.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Object.h"
#include "platform/core/Value.h"
#include "platform/objectgraph/Predicate.h"
#include "platform/objectgraph/PropertyRegistry.h"

namespace quendle {

inline constexpr int kMaxMappingDepth = 32;

// ---------------------------------------------------------------- writing
platform::Value::Dictionary dictionaryValue(const platform::Object& object);
// Pretty-printed JSON of dictionaryValue; nullopt when it cannot be written.
std::optional<platform::Data> JSONData(const platform::Object& object);
std::optional<std::string> JSONString(const platform::Object& object);
platform::SortDescriptor sortDescriptorForPropertyIndex();

// ---------------------------------------------------------------- reading
// A new object of the class filled from the value (nothing filled when it is not a dictionary);
// nullptr for an absent class or one without a plain constructor.
std::shared_ptr<platform::Object> valueOfClassForJSONDictionary(const platform::Class* cls,
                                                                const platform::Value& dictionary);
// The array's elements converted to the class; nullopt for an absent class.
std::optional<platform::Value::Array> valueOfClassForJSONArray(const platform::Class* cls,
                                                               const platform::Value& array);

// ---------------------------------------------------------------- tables on an object
// (attached values "classNamesInArray", "sourcekeyPathMapping", "targetKeyPathMapping")
platform::Value classNamesInArray(const platform::Object& object);
platform::Value sourcekeyPathMapping(const platform::Object& object);
platform::Value targetKeyPathMapping(const platform::Object& object);
void setClassOfObjectsInArrayForKeyPath(platform::Object& object, const platform::Class* cls,
                                        const std::string& keyPath);
void makePropertyNamesMappingForKeySourceKey(platform::Object& object, const std::string& key,
                                             const std::string& sourceKey);
void makePropertyNamesMappingForKeyTargetKey(platform::Object& object, const std::string& key,
                                             const std::string& targetKey);

// ---------------------------------------------------------------- introspection
// Property name -> property name for the object's class and each superclass (NSObject excluded).
platform::Value::Dictionary propertyDictionary(const platform::Object& object);
// The type name of a property the object's own class declares: the class name, "id", the plain
// type code, or "" without a type attribute; nullopt when the class declares no such property.
std::optional<std::string> classOfPropertyNamed(const platform::Object& object, std::string_view name);
std::optional<std::string> attributeFromProperty(const platform::Class::Property* property);

}  // namespace quendle
