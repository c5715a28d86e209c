/*
 * Turns the object graph's change notifications into calls of a fetch request's handlers. create
 * registers the watcher, addObjectsToWatch fills the set, and objectsDidChange drops notifications
 * of other coordinators before it compares the updated and deleted lists with that set. A match is
 * passed on to the main thread with weak references only. The mutex guards the list and the set,
 * since a notification may arrive on another thread than the one adding objects.
 */
#include "app/Libraries/DataMapping/NSFetchRequestWatcher.h"

#include "app/Libraries/DataMapping/CoreDataStore.h"
#include "app/Libraries/DataMapping/NSFetchRequest+Easy.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {

std::shared_ptr<NSFetchRequestWatcher> NSFetchRequestWatcher::create(
    const std::shared_ptr<platform::FetchRequest>& request) {
    auto watcher = std::make_shared<NSFetchRequestWatcher>();
    watcher->persistentStoreCoordinator = CoreDataStore::Shared::persistentStoreCoordinator();
    watcher->fetchRequest = request;
    platform::NotificationCenter::defaultCenter().addObserver(
        watcher, &NSFetchRequestWatcher::objectsDidChange,
        platform::kManagedObjectContextObjectsDidChangeNotification);
    return watcher;
}

NSFetchRequestWatcher::~NSFetchRequestWatcher() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void NSFetchRequestWatcher::addObjectsToWatch(const std::vector<platform::ManagedObjectRef>& objects) {
    std::lock_guard lk(mutex_);
    // insert reports true only for an address not yet in the set, so nulls and duplicates are left
    // out. objects_ holds the strong references that keep an address in watched_ from being reused
    // by a new object.
    for (const auto& object : objects)
        if (object && watched_.insert(object.get()).second) objects_.push_back(object);
}

std::vector<platform::ManagedObjectRef> NSFetchRequestWatcher::objectsToWatch() const {
    std::lock_guard lk(mutex_);
    return objects_;
}

bool NSFetchRequestWatcher::watchesAny(const platform::Value& objects) const {
    const auto* list = objects.arrayIf();
    if (!list) return false;
    std::lock_guard lk(mutex_);
    for (const auto& v : *list)
        if (auto object = v.objectAs<platform::ManagedObject>(); object && watched_.count(object.get()))
            return true;
    return false;
}

void NSFetchRequestWatcher::objectsDidChange(const platform::Notification& notification) {
    auto context = std::dynamic_pointer_cast<platform::ManagedObjectContext>(notification.object());
    auto coordinator = persistentStoreCoordinator.lock();
    if (!context || !coordinator || context->persistentStoreCoordinator() != coordinator) return;
    auto weakSelf = std::weak_ptr<NSFetchRequestWatcher>(
        std::static_pointer_cast<NSFetchRequestWatcher>(shared_from_this()));
    // The weak capture means a queued call does not keep a dropped watcher alive.
    auto call = [weakSelf](bool updating) {
        platform::performOnMainThread([weakSelf, updating] {
            auto self = weakSelf.lock();
            auto request = self ? self->fetchRequest.lock() : nullptr;
            if (!request) return;
            if (auto handler = updating ? updatingHandler(request) : deletingHandler(request))
                handler(request);
        });
    };
    auto request = fetchRequest.lock();
    if (!request) return;
    // watchesAny has released the mutex before the handler runs, so a handler called at once may
    // add objects to this watcher without deadlock. One notification can trigger both handlers,
    // the updating one first.
    if (updatingHandler(request) && watchesAny(notification.userInfoValue(platform::kUpdatedObjectsKey)))
        call(true);
    if (deletingHandler(request) && watchesAny(notification.userInfoValue(platform::kDeletedObjectsKey)))
        call(false);
}

}  // namespace quendle
