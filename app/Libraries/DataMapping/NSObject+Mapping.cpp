/*
 * Turns model objects into JSON dictionaries and back, guided by the properties their classes
 * register. Writing recurses through dictionaryValueAt, jsonValue and arrayValueAt, reading
 * through objectOfClassAt and arrayOfClassAt. Both start at depth 0 and count every nested object
 * and every nested list as one level against the same limit. Three tables attached to an object
 * steer the work: the JSON key to read, the JSON key to write, and the element class of a list.
 * Reading consults the tables of the object it has just created, so they must be attached while
 * newInstance runs.
 */
#include "app/Libraries/DataMapping/NSObject+Mapping.h"

#include "app/Libraries/DataMapping/NSArray+Mapping.h"
#include "app/Libraries/DataMapping/NSDate+MappingPrivate.h"
#include "app/Libraries/DataMapping/NSString+MappingPrivate.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "platform/console/Console.h"
#include "platform/locale/DateFormatter.h"
#include "platform/text/StringEncoding.h"

namespace quendle {

using platform::Class;
using platform::Value;

namespace {

constexpr const char* kClassNamesInArrayKey = "classNamesInArray";
constexpr const char* kSourceKeyPathMappingKey = "sourcekeyPathMapping";
constexpr const char* kTargetKeyPathMappingKey = "targetKeyPathMapping";

// With a limit of 32, levels 0 to 31 pass and 32 is the first one refused. An object at level 0
// has its list at 1 and that list's objects at 2, so a chain alternating objects and lists holds
// 16 filled objects, at levels 0 to 30. Each refusal writes a log line.
bool depthExceeded(int depth, const std::string& what) {
    if (depth < kMaxMappingDepth) return false;
    platform::Console::logFormat("Mapping nested deeper than %d levels, left out: %@", kMaxMappingDepth,
                                 what);
    return true;
}

Value::Dictionary dictionaryValueAt(const platform::Object& object, int depth);
Value::Array arrayValueAt(const Value::Array& array, int depth);

// A property value as JSON; nullopt for no entry.
std::optional<Value> jsonValue(const Value& value, int depth) {
    switch (value.type()) {
        // A list that lies too deep still gets an entry, an empty list, whereas an object that
        // lies too deep gets none.
        case Value::Type::Array:
            return Value(arrayValueAt(*value.arrayIf(), depth + 1));
        // A dictionary passes through whole; nothing inside it is converted.
        case Value::Type::Dictionary:
        case Value::Type::String:
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt:
        case Value::Type::Double:
            return value;
        case Value::Type::Date:
            return Value(stringValue(*value.dateIf()));
        case Value::Type::Data: {
            const auto& bytes = *value.dataIf();
            auto text = platform::stringWithBytes(bytes, platform::StringEncoding::UTF8);
            // Bytes that are not valid UTF-8 have no text form, so the property gets no entry.
            if (!text) return std::nullopt;
            return Value(*text);
        }
        case Value::Type::Null:
            return std::nullopt;
        case Value::Type::Object: {
            auto object = value.objectIf();
            // The depth is tested here because dictionaryValueAt does not test it itself. Without
            // this, two objects that refer to each other would recurse without end.
            if (depthExceeded(depth + 1, object->description())) return std::nullopt;
            return Value(dictionaryValueAt(*object, depth + 1));
        }
    }
    return std::nullopt;
}

Value::Array arrayValueAt(const Value::Array& array, int depth) {
    Value::Array out;
    if (depthExceeded(depth, "an array")) return out;
    for (const Value& element : array) {
        switch (element.type()) {
            case Value::Type::Array:
                out.emplace_back(arrayValueAt(*element.arrayIf(), depth + 1));
                break;
            case Value::Type::Date:
                out.emplace_back(stringValue(*element.dateIf()));
                break;
            case Value::Type::Object: {
                auto object = element.objectIf();
                // The first object that lies too deep ends the list; the elements before it are
                // kept.
                if (depthExceeded(depth + 1, object->description())) return out;
                out.emplace_back(dictionaryValueAt(*object, depth + 1));
                break;
            }
            // Neither kind is skipped as it would be for a property: an empty dictionary holds the
            // place, so the elements after it keep their positions.
            case Value::Type::Data:
            case Value::Type::Null:
                out.emplace_back(Value::Dictionary{});
                break;
            default:
                out.push_back(element);
                break;  // texts unchanged, numbers, dictionaries
        }
    }
    return out;
}

Value::Dictionary dictionaryValueAt(const platform::Object& object, int depth) {
    Value::Dictionary out;
    const Class* cls = Class::classOfObject(object);
    if (!cls) return out;
    Value targets = targetKeyPathMapping(object);
    for (const auto& property : cls->declaredProperties()) {
        Value value = property.get ? property.get(object) : Value();
        // The target text is used as one whole key and is not split at dots. With the entry
        // "title" -> "name", the property title is written under "name"; a missing or empty entry
        // falls back to the property's own name. If two properties end up with the same key, the
        // later one wins.
        const Value& target = targets[property.name];
        std::string key =
            target.isString() && !target.stringIf()->empty() ? *target.stringIf() : property.name;
        if (auto json = jsonValue(value, depth)) out[key] = std::move(*json);
    }
    return out;
}

// The first attribute ("T@"NSString"") of a property's attribute text.
std::string firstAttribute(const std::string& attributes) {
    // Without a comma, find gives npos and the whole text is returned.
    return attributes.substr(0, attributes.find(','));
}

Value tableValue(const platform::Object& object, const char* key) {
    return object.attachedValue(key);
}

// Creates the table on first use. The entry is set on a local Value, which is then attached again
// under the same key.
void setTableEntry(platform::Object& object, const char* key, const std::string& name, Value value) {
    Value table = object.attachedValue(key);
    if (!table.isDictionary()) table = Value(Value::Dictionary{});
    table.set(name, std::move(value));
    object.setAttached(key, std::move(table));
}

Value::Array arrayOfClassAt(const Class* cls, const Value& array, int depth);

// Returns nullptr only when there is no class or no instance can be made. In the other cases the
// caller gets an object, even if it is unfilled or only partly filled.
std::shared_ptr<platform::Object> objectOfClassAt(const Class* cls, const Value& dictionary, int depth) {
    if (!cls) return nullptr;
    auto object = cls->newInstance();
    if (!object || !dictionary.isDictionary()) return object;
    // Tested after the instance is made, so a level that lies too deep yields an unfilled object
    // and not nullptr.
    if (depthExceeded(depth, cls->name())) return object;
    try {
        // Both tables are taken before the first setter runs, so a setter that changes them has no
        // effect on this filling.
        Value sources = sourcekeyPathMapping(*object);
        Value arrayClasses = classNamesInArray(*object);
        for (const auto& [name, unused] : propertyDictionary(*object)) {
            const Value& source = sources[name];
            std::string key = source.isString() && !source.stringIf()->empty() ? *source.stringIf() : name;
            auto found = dictionary.dictionaryIf()->find(key);
            // A key missing from the dictionary leaves the property as the constructor set it. A
            // key that is present with a null value does not stop here and goes on to the branches
            // below.
            if (found == dictionary.dictionaryIf()->end()) continue;
            const Value& value = found->second;
            const Class::Property* property = cls->propertyNamed(name);
            if (!property || !property->set) continue;
            std::string type = firstAttribute(property->attributes);
            if (type == "T@\"NSString\"") {
                // Numbers become texts; any other value is handed to the setter unchanged.
                property->set(*object, value.isNumber() ? Value(theStringValue(value)) : value);
            } else if (type == "T@\"NSNumber\"") {
                property->set(*object, value.isString() ? numberValue(*value.stringIf()) : value);
            } else if (type == "T@\"NSDate\"") {
                // The throw goes to the catch below and ends the filling of this object, so
                // properties not yet visited keep their constructed values. A text that matches
                // neither date format does not throw; it sets an empty Value.
                if (!value.isString()) throw std::invalid_argument("a date property takes a text");
                auto date = dateValue(*value.stringIf());
                property->set(*object, date ? Value(*date) : Value());
            } else if (type == "T@\"NSDictionary\"") {
                if (value.isDictionary()) property->set(*object, value);
            } else if (type == "T@\"NSArray\"") {
                // The type text says only that this is a list, so the element class has to come
                // from the table. Without a known class the property is set to an empty Value,
                // even if the JSON holds a list.
                const Value& className = arrayClasses[name];
                const Class* elementClass =
                    className.isString() ? Class::classNamed(*className.stringIf()) : nullptr;
                if (!elementClass) {
                    property->set(*object, Value());
                } else {
                    property->set(*object, Value(arrayOfClassAt(elementClass, value, depth + 1)));
                }
            } else {
                // Any remaining type is treated as a nested model object: its class is looked up
                // by the name inside the type text. A value that is not a dictionary still gives a
                // new, unfilled object.
                auto className = classOfPropertyNamed(*object, name);
                const Class* nestedClass = className ? Class::classNamed(*className) : nullptr;
                auto nested = objectOfClassAt(nestedClass, value, depth + 1);
                property->set(*object, nested ? Value(nested) : Value());
            }
        }
    } catch (const std::exception&) {
        // Filling ends here; the object stands as filled so far.
    }
    return object;
}

// The class must not be null, as its name is read without a check; both callers test it first. A
// value that is not a list gives an empty list. Elements of an unsuitable kind are skipped, but
// one that has the right kind and fails to convert ends the list.
Value::Array arrayOfClassAt(const Class* cls, const Value& array, int depth) {
    Value::Array out;
    const Value::Array* elements = array.arrayIf();
    if (!elements || depthExceeded(depth, cls->name())) return out;
    auto is = [&](const char* name) { return cls->isSubclassOfClass(Class::classNamed(name)); };
    for (const Value& element : *elements) {
        if (is("NSString")) {
            if (element.isString())
                out.push_back(element);
            else if (element.isNumber())
                out.emplace_back(theStringValue(element));
        } else if (is("NSNumber")) {
            if (element.isNumber()) {
                out.push_back(element);
            } else if (element.isString()) {
                Value number = numberValue(*element.stringIf());
                // For example, "1", "x", 3 gives just the number 1: "x" is not a number, so the 3
                // is never reached.
                if (number.isNull()) return out;
                out.push_back(std::move(number));
            }
        } else if (is("NSDate")) {
            if (!element.isString()) continue;
            auto date = dateValue(*element.stringIf());
            if (!date) return out;
            out.emplace_back(*date);
        } else if (is("NSDictionary")) {
            if (element.isDictionary()) out.push_back(element);
        } else if (is("NSArray")) {
            if (element.isArray()) out.emplace_back(arrayOfClassAt(cls, element, depth + 1));
        } else if (element.isDictionary()) {
            auto object = objectOfClassAt(cls, element, depth + 1);
            // An instance that cannot be made for one element cannot be expected for the next, so
            // the list ends here.
            if (!object) return out;
            out.emplace_back(object);
        }
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------- dates and texts

std::string stringValue(platform::Date date) {
    platform::DateFormatter formatter;
    formatter.setDateFormat(kMappingDateFormat);
    return formatter.stringFromDate(date);
}

// The full format is tried first because stringValue writes in it; the short one is a fallback for
// reading only.
std::optional<platform::Date> dateValue(std::string_view text) {
    platform::DateFormatter formatter;
    formatter.setDateFormat(kMappingDateFormat);
    if (auto date = formatter.dateFromString(text)) return date;
    formatter.setDateFormat(kMappingDateFormatShort);
    return formatter.dateFromString(text);
}

// ---------------------------------------------------------------- writing

Value::Array makeObjectsDictionaryValue(const Value::Array& array) {
    // The list itself is level 0, so its objects start at level 1, one deeper than in
    // dictionaryValue.
    return arrayValueAt(array, 0);
}

Value::Dictionary dictionaryValue(const platform::Object& object) {
    return dictionaryValueAt(object, 0);
}

std::optional<platform::Data> JSONData(const platform::Object& object) {
    auto json = Value(dictionaryValue(object)).toJSON(true);
    if (!json) return std::nullopt;
    return platform::Data(json->begin(), json->end());
}

std::optional<std::string> JSONString(const platform::Object& object) {
    auto data = JSONData(object);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

platform::SortDescriptor sortDescriptorForPropertyIndex() {
    return {"propertyIndex", true};
}

// ---------------------------------------------------------------- reading

std::shared_ptr<platform::Object> valueOfClassForJSONDictionary(const Class* cls, const Value& dictionary) {
    return objectOfClassAt(cls, dictionary, 0);
}

std::optional<Value::Array> valueOfClassForJSONArray(const Class* cls, const Value& array) {
    // Guards arrayOfClassAt, which needs a class. With a class given, a value that is not a list
    // yields an empty list and not nullopt.
    if (!cls) return std::nullopt;
    return arrayOfClassAt(cls, array, 0);
}

// ---------------------------------------------------------------- tables

Value classNamesInArray(const platform::Object& object) {
    return tableValue(object, kClassNamesInArrayKey);
}
Value sourcekeyPathMapping(const platform::Object& object) {
    return tableValue(object, kSourceKeyPathMappingKey);
}
Value targetKeyPathMapping(const platform::Object& object) {
    return tableValue(object, kTargetKeyPathMappingKey);
}

// Stores the class's name, which reading turns back into a class through classNamed. A null class
// leaves an earlier entry in place.
void setClassOfObjectsInArrayForKeyPath(platform::Object& object, const Class* cls,
                                        const std::string& keyPath) {
    if (cls) setTableEntry(object, kClassNamesInArrayKey, keyPath, cls->name());
}

// The key is the property's name and sourceKey the JSON key it is filled from; writing ignores
// this table.
void makePropertyNamesMappingForKeySourceKey(platform::Object& object, const std::string& key,
                                             const std::string& sourceKey) {
    setTableEntry(object, kSourceKeyPathMappingKey, key, sourceKey);
}

// The counterpart for writing; reading ignores this table.
void makePropertyNamesMappingForKeyTargetKey(platform::Object& object, const std::string& key,
                                             const std::string& targetKey) {
    setTableEntry(object, kTargetKeyPathMappingKey, key, targetKey);
}

// ---------------------------------------------------------------- introspection

Value::Dictionary propertyDictionary(const platform::Object& object) {
    // A property declared again in a subclass gives a single entry, since the name is the key.
    Value::Dictionary out;
    const Class* root = Class::classNamed("NSObject");
    for (const Class* cls = Class::classOfObject(object); cls && cls != root; cls = cls->superclass())
        for (const auto& property : cls->declaredProperties()) out[property.name] = property.name;
    return out;
}

std::optional<std::string> attributeFromProperty(const Class::Property* property) {
    if (!property) return std::nullopt;
    return firstAttribute(property->attributes);
}

// For T@"NSString", 12 characters long, substr(3, 8) cuts out NSString. A plain code such as "Ti"
// loses only its leading T and gives "i".
std::optional<std::string> classOfPropertyNamed(const platform::Object& object, std::string_view name) {
    const Class* cls = Class::classOfObject(object);
    const Class::Property* property = cls ? cls->declaredPropertyNamed(name) : nullptr;
    if (!property) return std::nullopt;
    std::string type = firstAttribute(property->attributes);
    if (type.rfind("T", 0) != 0) return std::string();
    if (type == "T@") return std::string("id");
    if (type.rfind("T@\"", 0) == 0 && type.size() > 4 && type.back() == '"')
        return type.substr(3, type.size() - 4);
    return type.substr(1);
}

}  // namespace quendle
