// The property registry: what the platform's run-time tells about a class, filled by the classes
// themselves since C++ has no run-time property lists. Per class: its name, its superclass, its
// declared properties with their attribute texts ("T@"NSString",&,N,V_name": the first attribute
// is the declared type), value access by property name and, optionally, a plain constructor.
//
//   struct Person : platform::Object { platform::Value name; int age = 0; };
//   static const auto& personClass = platform::ClassBuilder<Person>("Person")
//       .object("name", "NSString", &Person::name)
//       .integer("age", &Person::age)
//       .build();
//
// The foundation classes the mapping names ("NSObject", "NSString", "NSMutableString", "NSNumber",
// "NSDate", "NSData", "NSDictionary", "NSMutableDictionary", "NSArray", "NSMutableArray",
// "NSManagedObject") are registered from the start, without properties or constructors.
// Registration and look-ups are thread-safe; a registered class lives as long as the process.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/core/Object.h"
#include "platform/core/Value.h"

namespace platform {

class Class {
public:
    using Getter = std::function<Value(const Object&)>;
    // Throws std::invalid_argument for a value the property cannot take (absent for a plain value).
    using Setter = std::function<void(Object&, const Value&)>;
    struct Property {
        std::string name;
        std::string attributes;
        Getter get;
        Setter set;
    };

    const std::string& name() const { return name_; }
    const Class* superclass() const { return superclass_; }
    // The class itself or one of its subclasses.
    bool isSubclassOfClass(const Class* other) const;
    // Properties this class declares itself (not inherited), in declaration order.
    const std::vector<Property>& declaredProperties() const { return properties_; }
    const Property* declaredPropertyNamed(std::string_view name) const;
    // Declared by the class or by one of its superclasses (the nearest wins).
    const Property* propertyNamed(std::string_view name) const;
    // A new instance made with the plain constructor; nullptr when the class has none.
    std::shared_ptr<Object> newInstance() const { return make_ ? make_() : nullptr; }

    // The class of that name, or nullptr.
    static const Class* classNamed(std::string_view name);
    // The registered class of an object's dynamic type (nullptr for unregistered types).
    static const Class* classOfObject(const Object& object);

    // Registers a class (replacing nothing: a second registration of a name returns the first).
    static Class& registerClass(std::string name, const Class* superclass,
                                std::function<std::shared_ptr<Object>()> make,
                                std::optional<std::type_index> type);
    Class& addProperty(Property property);

    Class(std::string name, const Class* superclass) : name_(std::move(name)), superclass_(superclass) {}

private:
    std::string name_;
    const Class* superclass_;
    std::function<std::shared_ptr<Object>()> make_;
    std::vector<Property> properties_;
};

// Typed registration of a class whose instances are T (a platform::Object).
template <class T>
class ClassBuilder {
public:
    explicit ClassBuilder(std::string name, std::string_view superclass = "NSObject",
                          bool constructible = true)
        : class_(Class::registerClass(
              std::move(name), Class::classNamed(superclass),
              constructible ? std::function<std::shared_ptr<Object>()>([] { return std::make_shared<T>(); })
                            : nullptr,
              std::type_index(typeid(T)))) {}

    // An object-typed property kept as a Value: `className` empty declares it as "id".
    ClassBuilder& object(std::string name, std::string_view className, Value T::*member) {
        std::string type = className.empty() ? "T@" : "T@\"" + std::string(className) + "\"";
        class_.addProperty({name, type + ",&,N,V_" + name,
                            [member](const Object& o) { return static_cast<const T&>(o).*member; },
                            [member](Object& o, const Value& v) { static_cast<T&>(o).*member = v; }});
        return *this;
    }
    // A plain 64-bit integer property ("Tq").
    ClassBuilder& integer(std::string name, long long T::*member) {
        class_.addProperty({name, "Tq,N,V_" + name,
                            [member](const Object& o) { return Value(static_cast<const T&>(o).*member); },
                            [member, name](Object& o, const Value& v) {
                                auto n = v.asInt64();
                                if (!n)
                                    throw std::invalid_argument(
                                        "[<" + name +
                                        "> setNilValueForKey]: could not set nil as the value for the key " +
                                        name);
                                static_cast<T&>(o).*member = *n;
                            }});
        return *this;
    }
    // A property with a type text of its own and hand-written access.
    ClassBuilder& custom(Class::Property property) {
        class_.addProperty(std::move(property));
        return *this;
    }
    const Class& build() { return class_; }

private:
    Class& class_;
};

}  // namespace platform
