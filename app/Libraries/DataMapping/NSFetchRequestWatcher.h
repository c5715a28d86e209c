// NSFetchRequestWatcher: calls a fetch request's handlers when chosen objects are updated or
// deleted in any context of the shared store's coordinator (the coordinator it was made with).
// The request holds its watcher strongly, the watcher the request weakly. The watched set only
// grows (a deleted object stays in it). Handlers run on the main thread: at once when the change
// is announced there, otherwise queued on the main queue (reading the handler and the request when
// the queued call runs).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/core/Object.h"
#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/PersistentStoreCoordinator.h"

namespace quendle {

class NSFetchRequestWatcher : public platform::Object {
public:
    // Takes the shared store's coordinator and the request, then registers for the
    // objects-did-change notification of every context (both are set before any notification can
    // read them).
    static std::shared_ptr<NSFetchRequestWatcher> create(
        const std::shared_ptr<platform::FetchRequest>& request);
    ~NSFetchRequestWatcher() override;

    // Set once, before the watcher registers.
    std::weak_ptr<platform::PersistentStoreCoordinator> persistentStoreCoordinator;
    std::weak_ptr<platform::FetchRequest> fetchRequest;

    void addObjectsToWatch(const std::vector<platform::ManagedObjectRef>& objects);
    std::vector<platform::ManagedObjectRef> objectsToWatch() const;

    void objectsDidChange(const platform::Notification& notification);

    NSFetchRequestWatcher() = default;

private:
    bool watchesAny(const platform::Value& objects) const;

    mutable std::mutex mutex_;
    std::vector<platform::ManagedObjectRef> objects_;
    std::unordered_set<const platform::ManagedObject*> watched_;
};

}  // namespace quendle
