/*
 * Runs fetches, inserts, deletions and saves on a context, with the entity named after a class.
 * The class-based fetch shortcuts end in executeFetchForManagedObjectClass, which checks the class
 * and the entity before it asks the context. Deletion by class is built on the same fetch and
 * saves only on request. Fetch, insert and delete log the exceptions they catch, while save and
 * objectsWithObjectIDs catch none.
 */
#include "app/Libraries/DataMapping/NSManagedObjectContext+Easy.h"

#include "platform/console/Console.h"
#include "platform/objectgraph/PersistentStoreCoordinator.h"

namespace quendle {

using platform::Console;
using platform::Value;

namespace {

void logUnresolved(const platform::Error& error) {
    Console::logFormat("Unresolved error %@, %@", error, Value(error.userInfo()));
}

}  // namespace

bool isManagedObjectClass(const platform::Class* cls) {
    return cls && cls->isSubclassOfClass(platform::Class::classNamed("NSManagedObject"));
}

std::optional<std::vector<platform::ManagedObjectRef>> objectsWithObjectIDs(
    const ManagedObjectContextRef& context, const std::optional<Value::Array>& objectIDs) {
    // No list, an empty list or no context gives no value; an empty vector means that entries were
    // given but none led to an object.
    if (!objectIDs || objectIDs->empty() || !context) return std::nullopt;
    std::vector<platform::ManagedObjectRef> out;
    // performAndWait runs the block on the context's own queue and returns when it is done, so the
    // locals captured by reference are still alive.
    context->performAndWait([&] {
        for (const Value& v : *objectIDs) {
            auto id = v.objectAs<platform::ManagedObjectID>();
            // Entries that are not object IDs are skipped, so the result may be shorter than the
            // input and positions need not match.
            if (!id) continue;
            if (auto object = context->objectWithID(id)) out.push_back(std::move(object));
        }
    });
    return out;
}

std::optional<Value::Array> executeFetchForManagedObjectClass(const ManagedObjectContextRef& context,
                                                              const platform::Class* cls,
                                                              const PredicateRef& predicate,
                                                              const SortDescriptors& sortDescriptors,
                                                              platform::FetchRequestResultType resultType) {
    // The two kinds of empty result differ: no value means a wrong class, no context or a caught
    // exception, while an empty array stands for an unknown entity, a fetch error or a fetch
    // without matches.
    if (!isManagedObjectClass(cls) || !context) return std::nullopt;
    const std::string& name = cls->name();
    auto coordinator = context->persistentStoreCoordinator();
    if (name.empty() || !coordinator || !coordinator->managedObjectModel()->entityNamed(name)) {
        Console::logFormat("Entity %@ does not exist.", name);
        return Value::Array{};
    }
    platform::FetchRequest request(name);
    request.resultType = resultType;
    request.predicate = predicate;
    if (sortDescriptors) request.sortDescriptors = *sortDescriptors;
    try {
        platform::Error error;
        auto result = context->executeFetchRequest(request, &error);
        if (!result) {
            logUnresolved(error);
            return Value::Array{};
        }
        return result;
    } catch (const std::exception& e) {
        Console::logFormat("%@", e.what());
        return std::nullopt;
    }
}

std::optional<Value::Array> executeFetchManagedObjectForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls, const PredicateRef& predicate,
    const SortDescriptors& sortDescriptors) {
    return executeFetchForManagedObjectClass(context, cls, predicate, sortDescriptors,
                                             platform::FetchRequestResultType::ManagedObject);
}

std::optional<Value::Array> executeFetchManagedObjectForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls,
    const SortDescriptors& sortDescriptors) {
    // A null predicate sets no filter, so the fetch covers the whole entity.
    return executeFetchManagedObjectForManagedObjectClass(context, cls, nullptr, sortDescriptors);
}

std::optional<Value::Array> executeFetchManagedObjectIDsForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls, const PredicateRef& predicate,
    const SortDescriptors& sortDescriptors) {
    return executeFetchForManagedObjectClass(context, cls, predicate, sortDescriptors,
                                             platform::FetchRequestResultType::ManagedObjectID);
}

std::optional<Value::Array> executeFetchManagedObjectIDsForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls,
    const SortDescriptors& sortDescriptors) {
    return executeFetchManagedObjectIDsForManagedObjectClass(context, cls, nullptr, sortDescriptors);
}

platform::ManagedObjectRef insertNewObjectForEntityForManagedObjectClass(
    const ManagedObjectContextRef& context, const platform::Class* cls) {
    if (!isManagedObjectClass(cls) || !context) return nullptr;
    try {
        // A class name without an entity in the model raises; the exception is logged and becomes
        // nullptr.
        return context->insertNewObjectForEntityForName(cls->name());
    } catch (const std::exception& e) {
        Console::logFormat("%@", e.what());
        return nullptr;
    }
}

void deleteObjectsForEntityForManagedObjectClass(const ManagedObjectContextRef& context,
                                                 const platform::Class* cls, const PredicateRef& predicate,
                                                 bool saveImmediately) {
    try {
        auto objects = executeFetchManagedObjectForManagedObjectClass(context, cls, predicate);
        // A null context or a class of another kind gives no value from the fetch, so the context
        // is not touched below. With nothing to delete there is no save either, even when
        // saveImmediately is set.
        if (!objects || objects->empty()) return;
        for (const Value& v : *objects) context->deleteObject(v.objectAs<platform::ManagedObject>());
        if (saveImmediately) {
            platform::Error error;
            // Saving writes the context's other pending changes too, not just these deletions.
            if (!context->save(&error)) logUnresolved(error);
        }
    } catch (const std::exception& e) {
        Console::logFormat("%@", e.what());
    }
}

void deleteObjectsForEntityForManagedObjectClass(const ManagedObjectContextRef& context,
                                                 const platform::Class* cls, bool saveImmediately) {
    deleteObjectsForEntityForManagedObjectClass(context, cls, nullptr, saveImmediately);
}

void deleteObjectsForAllEntitiesForManagedObjectModel(
    const ManagedObjectContextRef& context, const std::shared_ptr<platform::ManagedObjectModel>& model,
    bool) {
    if (!context || !model) return;
    // Nothing is saved here: the deletions stay pending until the context is saved. One try covers
    // the whole model, so an exception leaves later entities untouched and earlier deletions
    // pending.
    try {
        for (const auto& entity : model->entities()) {
            platform::FetchRequest request(entity->name());
            for (const auto& object : context->fetchObjects(request)) context->deleteObject(object);
        }
    } catch (const std::exception& e) {
        Console::logFormat("%@", e.what());
    }
}

bool save(const ManagedObjectContextRef& context) {
    // No context and no changes both count as success, so false means that an attempted save
    // failed.
    if (!context || !context->hasChanges()) return true;
    platform::Error error;
    bool ok = context->save(&error);
    if (!ok) logUnresolved(error);
    return ok;
}

}  // namespace quendle
