/*
 * Converts managed objects to dictionaries and back by walking the entity's property list and
 * asking EntityMapping for the key and the switches of each property. Writing recurses through
 * writeObject and writeNested, which share one stop flag, so a failure at one level ends the whole
 * tree. Reading goes through makeObject, which inserts an object and lets fill set it, and fill
 * calls makeObject or makeObjects for nested dictionaries. Both directions carry a depth that
 * starts at 0 and is checked against kMaxMappingDepth.
 */
#include "app/Libraries/DataMapping/NSManagedObject+Mapping.h"

#include "app/Libraries/DataMapping/EntityMapping.h"
#include "app/Libraries/DataMapping/NSDate+MappingPrivate.h"
#include "app/Libraries/DataMapping/NSObject+Mapping.h"
#include "app/Libraries/DataMapping/NSString+MappingPrivate.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "platform/console/Console.h"

namespace quendle {

using platform::AttributeType;
using platform::Class;
using platform::ManagedObjectRef;
using platform::Value;

namespace {

void logFailure(const std::exception& e) {
    platform::Console::logFormat("%@", e.what());
}

Value::Dictionary writeObject(const platform::ManagedObject& object,
                              const platform::RelationshipDescription* ignore, int depth, bool& stopped);

// Nested writing of one related object; an empty result counts as nothing.
Value::Dictionary writeNested(const ManagedObjectRef& target, const platform::RelationshipDescription& rel,
                              int depth, bool& stopped) {
    // The object given by the caller is level 0, so with a limit of 3 the levels 0, 1 and 2 are
    // written and a target at level 3 gives an empty dictionary, which the parent leaves out.
    if (depth + 1 >= kMaxMappingDepth) {
        platform::Console::logFormat("Mapping nested deeper than %d levels, left out: %@", kMaxMappingDepth,
                                     target->description());
        return {};
    }
    // The inverse relationship points back to the parent, so passing it as ignore keeps the child
    // from writing its parent again.
    return writeObject(*target, rel.inverseRelationship(), depth + 1, stopped);
}

Value::Dictionary writeObject(const platform::ManagedObject& object,
                              const platform::RelationshipDescription* ignore, int depth, bool& stopped) {
    Value::Dictionary out;
    const auto mapping = EntityMapping::sharedMapping();
    const std::string& entityName = object.entity()->name();
    try {
        const bool allOff = mapping->areAllRelationshipsTransparent(entityName);
        for (const platform::PropertyDescription* property : object.entity()->properties()) {
            if (stopped) break;
            // Tested before the kind of property is looked at, so a relationship listed as a
            // transparent attribute is left out too.
            if (mapping->isAttributeTransparent(entityName, property->name)) continue;
            const std::string key = mapping->externalKey(entityName, property->name);
            if (property->kind == platform::PropertyDescription::Kind::Attribute) {
                Value value = object.valueForKey(property->name);
                if (value.isNull()) continue;
                out[key] = value.isDate() ? Value(stringValue(*value.dateIf())) : std::move(value);
                continue;
            }
            const auto& rel = *static_cast<const platform::RelationshipDescription*>(property);
            if (allOff || mapping->isRelationshipTransparent(entityName, rel.name)) continue;
            // The comparison is by destination entity, not by relationship. For an Item reached
            // from an Order, ignore leads to Order, so each relationship of Item that leads to
            // Order is left out. A null inverse leaves nothing out.
            if (ignore && rel.destinationEntityName == ignore->destinationEntityName) continue;
            Value value = object.valueForKey(rel.name);
            if (value.isNull()) continue;
            if (!rel.toMany) {
                auto target = value.objectAs<platform::ManagedObject>();
                if (!target) continue;
                auto nested = writeNested(target, rel, depth, stopped);
                if (!nested.empty()) out[key] = Value(std::move(nested));
                continue;
            }
            Value::Array members;
            for (const Value& member : *value.arrayIf())
                if (auto target = member.objectAs<platform::ManagedObject>()) {
                    auto nested = writeNested(target, rel, depth, stopped);
                    if (!nested.empty()) members.emplace_back(std::move(nested));
                }
            if (!members.empty()) out[key] = Value(std::move(members));
        }
    } catch (const std::exception& e) {
        // A failure is caught at the level where it happens, so the partly filled dictionary is
        // still returned and kept by its parent. The flag then ends the parent's loop at the next
        // property, and the remaining members of a to-many relationship come back empty and are
        // dropped.
        logFailure(e);
        stopped = true;
    }
    return out;
}

// The attribute value as the reading stores it.
Value readAttribute(const platform::AttributeDescription& attribute, const Value& value) {
    // Converts only where the JSON type and the attribute type differ in a known way: texts for
    // integer, Boolean, Float and Date attributes, numbers for String attributes. Other pairs pass
    // unchanged.
    switch (attribute.attributeType) {
        case AttributeType::Integer16:
        case AttributeType::Integer32:
        case AttributeType::Integer64:
        case AttributeType::Boolean:
            if (value.isString()) return Value(static_cast<long long>(theIntegerValue(value)));
            break;
        case AttributeType::Float:
            if (value.isString()) return Value(theDoubleValue(value));
            break;
        case AttributeType::String:
            if (value.isNumber()) return Value(theStringValue(value));
            break;
        case AttributeType::Date:
            if (value.isString()) {
                auto date = dateValue(*value.stringIf());
                // A text that dateValue cannot read becomes a null value, and fill sets that null
                // on the attribute.
                return date ? Value(*date) : Value();
            }
            break;
        default:
            break;
    }
    return value;
}

void fill(const ManagedObjectRef& object, const Value::Dictionary& dictionary, int depth);

ManagedObjectRef makeObject(const Class* cls, const Value::Dictionary& dictionary,
                            const std::shared_ptr<platform::ManagedObjectContext>& context, int depth) {
    // For a nested object this exception ends the fill or makeObjects call that asked for it; at
    // the top level managedObjectForDictionary lets it reach the caller.
    if (!cls || !context)
        throw platform::ObjectGraphException("NSInternalInconsistencyException",
                                             "+entityForName: no class or context");
    // The object is inserted before it is filled, so when fill stops early it stays in the context
    // with the values set so far.
    auto object = context->insertNewObjectForEntityForName(cls->name());
    fill(object, dictionary, depth);
    return object;
}

std::vector<ManagedObjectRef> makeObjects(const Class* cls, const Value& array,
                                          const std::shared_ptr<platform::ManagedObjectContext>& context,
                                          int depth) {
    std::vector<ManagedObjectRef> out;
    // The try is outside the loop, so the first exception ends the list and the objects already
    // made are returned.
    try {
        if (const auto* elements = array.arrayIf())
            for (const Value& element : *elements)
                if (const auto* dictionary = element.dictionaryIf())
                    out.push_back(makeObject(cls, *dictionary, context, depth));
    } catch (const std::exception& e) {
        logFailure(e);
    }
    return out;
}

void fill(const ManagedObjectRef& object, const Value::Dictionary& dictionary, int depth) {
    // Unlike in writing, the object exists by now: at the limit it stays inserted, without values
    // from its dictionary.
    if (depth >= kMaxMappingDepth) {
        platform::Console::logFormat("Mapping nested deeper than %d levels, left out: %@", kMaxMappingDepth,
                                     object->description());
        return;
    }
    const auto mapping = EntityMapping::sharedMapping();
    const std::string& entityName = object->entity()->name();
    auto context = object->managedObjectContext();
    try {
        const bool includeAll = mapping->areAllRelationshipsIncluded(entityName);
        for (const platform::PropertyDescription* property : object->entity()->properties()) {
            if (mapping->isAttributeTransparent(entityName, property->name)) continue;
            auto found = dictionary.find(mapping->externalKey(entityName, property->name));
            const Value* value = found == dictionary.end() ? nullptr : &found->second;
            if (property->kind == platform::PropertyDescription::Kind::Attribute) {
                // An absent key and a null both leave the attribute as it is, so a partial
                // dictionary updates only what it names.
                if (!value || value->isNull()) continue;
                object->setValueForKey(
                    property->name,
                    readAttribute(*static_cast<const platform::AttributeDescription*>(property), *value));
                continue;
            }
            const auto& rel = *static_cast<const platform::RelationshipDescription*>(property);
            // Both the entity's include-all flag and the relationship's own flag must be set, and
            // the key must be present.
            if (!includeAll || !mapping->isRelationshipIncluded(entityName, rel.name) || !value) continue;
            const Class* destination = Class::classNamed(rel.destinationEntityName);
            if (!rel.toMany) {
                const Value* source = value;
                if (const auto* array = value->arrayIf()) {
                    // An array given for a to-one relationship supplies its first element. An
                    // empty one raises, which ends this fill, so the properties after it in the
                    // list are not set.
                    if (array->empty())
                        throw platform::ObjectGraphException("NSRangeException",
                                                             "index 0 beyond bounds for empty array");
                    source = &(*array)[0];
                }
                const auto* nested = source->dictionaryIf();
                if (!nested) continue;
                object->setValueForKey(rel.name, Value(makeObject(destination, *nested, context, depth + 1)));
                continue;
            }
            Value members;
            // A lone dictionary is treated as an array of one, so {"id": 1} reads like [{"id":
            // 1}]. Other values, null included, leave the relationship untouched.
            if (value->isArray())
                members = *value;
            else if (value->isDictionary())
                members = Value(Value::Array{*value});
            else
                continue;
            Value::Array made;
            for (auto& o : makeObjects(destination, members, context, depth + 1))
                made.emplace_back(std::move(o));
            // The new list is set as the whole relationship, not merged with the old members; an
            // empty array sets an empty list.
            object->setValueForKey(rel.name, Value(std::move(made)));
        }
    } catch (const std::exception& e) {
        logFailure(e);
    }
}

}  // namespace

Value::Dictionary dictionaryValue(const ManagedObjectRef& object) {
    return dictionaryValueIgnoreRelationship(object, nullptr);
}

Value::Dictionary dictionaryValueIgnoreRelationship(const ManagedObjectRef& object,
                                                    const platform::RelationshipDescription* relationship) {
    if (!object) return {};
    bool stopped = false;
    return writeObject(*object, relationship, 0, stopped);
}

void safeSetValuesForKeysWithDictionary(const ManagedObjectRef& object, const Value::Dictionary& dictionary) {
    if (object) fill(object, dictionary, 0);
}

void updateValuesForKeysWithDictionary(const ManagedObjectRef& object, const Value::Dictionary& dictionary) {
    safeSetValuesForKeysWithDictionary(object, dictionary);
}

ManagedObjectRef managedObjectForDictionary(const Class* cls, const Value::Dictionary& dictionary,
                                            const std::shared_ptr<platform::ManagedObjectContext>& context) {
    return makeObject(cls, dictionary, context, 0);
}

platform::ObjectIDRef managedObjectIDForDictionary(
    const Class* cls, const Value::Dictionary& dictionary,
    const std::shared_ptr<platform::ManagedObjectContext>& context) {
    return managedObjectForDictionary(cls, dictionary, context)->objectID();
}

std::vector<ManagedObjectRef> managedObjectsOfClass(
    const Class* cls, const Value& array, const std::shared_ptr<platform::ManagedObjectContext>& context) {
    return makeObjects(cls, array, context, 0);
}

std::vector<ManagedObjectRef> orderedManagedObjectsOfClass(
    const Class* cls, const Value& array, const std::shared_ptr<platform::ManagedObjectContext>& context) {
    // makeObjects appends in array order, so this and managedObjectsOfClass give the same result.
    return makeObjects(cls, array, context, 0);
}

}  // namespace quendle
