/*
 * Keeps one process-wide table of classes, indexed by name and, where a C++ type was supplied, by
 * that type. Registration and look-ups take the table's mutex, while the superclass and property
 * walks follow plain pointers without locking. Classes are never removed, so the pointers handed
 * out stay valid as the table grows.
 */
#include "platform/objectgraph/PropertyRegistry.h"

#include <map>
#include <mutex>
#include <unordered_map>

namespace platform {

namespace {

struct Registry {
    std::mutex m;
    // Owning through unique_ptr keeps each Class at a fixed address, which byType and the
    // superclass pointers depend on. std::less<> lets find take a string_view.
    std::map<std::string, std::unique_ptr<Class>, std::less<>> byName;
    std::unordered_map<std::type_index, Class*> byType;

    Registry() {
        auto add = [&](const char* name, const char* super) {
            // at() throws for an unknown name, so a superclass has to be added before its
            // subclasses.
            const Class* s = super ? byName.at(super).get() : nullptr;
            byName.emplace(name, std::make_unique<Class>(name, s));
        };
        add("NSObject", nullptr);
        for (const char* name :
             {"NSString", "NSNumber", "NSDate", "NSData", "NSDictionary", "NSArray", "NSManagedObject"})
            add(name, "NSObject");
        add("NSMutableString", "NSString");
        add("NSMutableDictionary", "NSDictionary");
        add("NSMutableArray", "NSArray");
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

bool Class::isSubclassOfClass(const Class* other) const {
    for (const Class* c = this; c; c = c->superclass_)
        if (c == other) return true;
    return false;
}

const Class::Property* Class::declaredPropertyNamed(std::string_view name) const {
    for (const auto& p : properties_)
        if (p.name == name) return &p;
    return nullptr;
}

const Class::Property* Class::propertyNamed(std::string_view name) const {
    // Starting at this class makes a redeclared property hide the inherited one.
    for (const Class* c = this; c; c = c->superclass_)
        if (const Property* p = c->declaredPropertyNamed(name)) return p;
    return nullptr;
}

const Class* Class::classNamed(std::string_view name) {
    auto& r = registry();
    std::lock_guard lk(r.m);
    auto it = r.byName.find(name);
    return it == r.byName.end() ? nullptr : it->second.get();
}

const Class* Class::classOfObject(const Object& object) {
    auto& r = registry();
    std::lock_guard lk(r.m);
    // Only the exact dynamic type matches: an object of an unregistered subclass yields nullptr
    // even if its base is registered.
    auto it = r.byType.find(std::type_index(typeid(object)));
    return it == r.byType.end() ? nullptr : it->second;
}

Class& Class::registerClass(std::string name, const Class* superclass,
                            std::function<std::shared_ptr<Object>()> make,
                            std::optional<std::type_index> type) {
    auto& r = registry();
    std::lock_guard lk(r.m);
    auto it = r.byName.find(name);
    // On a repeated name the new superclass, constructor and type are all dropped.
    if (it != r.byName.end()) return *it->second;
    auto cls = std::make_unique<Class>(name, superclass ? superclass : r.byName.at("NSObject").get());
    cls->make_ = std::move(make);
    Class& out = *cls;
    r.byName.emplace(std::move(name), std::move(cls));
    // emplace keeps an existing entry, so a type registered under two names still maps to the
    // first.
    if (type) r.byType.emplace(*type, &out);
    return out;
}

Class& Class::addProperty(Property property) {
    auto& r = registry();
    std::lock_guard lk(r.m);
    // The first declaration of a name wins, so running the same builder twice adds nothing.
    if (!declaredPropertyNamed(property.name)) properties_.push_back(std::move(property));
    return *this;
}

}  // namespace platform
