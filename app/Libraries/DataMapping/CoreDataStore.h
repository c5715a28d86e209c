// CoreDataStore: the application's object-graph store. One shared instance (`defaultStore`) loads
// the model named after the bundle ("<CFBundleName>.momd"), opens Documents/CoreData/
// <CFBundleName>.sqlite and offers a main-queue and a private-queue context whose saves merge into
// each other, plus factories of counted child contexts (`CoreDataStoreContext`). Nothing in the
// application sets it up; a caller runs `setUp`.
//
// Locks: the store lock (recursive) guards the stack and is held by setUp, tearDown and, briefly,
// by the merge handlers; the count condition guards the number of live factory contexts. The order
// is always count condition, then store lock. A merge handler never waits for the other context's
// queue while it holds the store lock, and the main context's save is merged into the private
// context asynchronously, so the main thread never waits for the private queue: `reset`, private
// saves and main saves racing can never wait on each other. A private save's merge still waits
// while a `reset` rebuilds the stack.
//
// Diagnostics go to the system log (platform::Console).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Object.h"
#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/Model.h"
#include "platform/objectgraph/PersistentStoreCoordinator.h"
#include "platform/runtime/Locks.h"

namespace platform {
class DispatchQueue;
class Notification;
}  // namespace platform

namespace quendle {

class CoreDataStore;

// A context made by the store's factories: counted while it lives, so that `reset` waits for it.
class CoreDataStoreContext : public platform::ManagedObjectContext {
public:
    explicit CoreDataStoreContext(platform::ConcurrencyType type) : ManagedObjectContext(type) {}
    ~CoreDataStoreContext() override;

    std::weak_ptr<CoreDataStore> store;
};

class CoreDataStore : public platform::Object {
public:
    CoreDataStore();
    ~CoreDataStore() override;

    // The shared store, made on first use (not set up).
    static std::shared_ptr<CoreDataStore> defaultStore();

    // Class side: the shared store's values and factories.
    struct Shared {
        static std::shared_ptr<platform::DispatchQueue> privateQueue();
        static std::shared_ptr<platform::ManagedObjectModel> managedObjectModel();
        static std::shared_ptr<platform::PersistentStoreCoordinator> persistentStoreCoordinator();
        static std::shared_ptr<platform::ManagedObjectContext> mainQueueContext();
        static std::shared_ptr<platform::ManagedObjectContext> privateQueueContext();
        static std::string persistentStoreURL();
        static std::shared_ptr<CoreDataStoreContext> newMainQueueContext();
        static std::shared_ptr<CoreDataStoreContext> newPrivateQueueContext();
    };
    static std::shared_ptr<CoreDataStoreContext> newContextWithParentContext(
        const std::shared_ptr<platform::ManagedObjectContext>& parent, platform::ConcurrencyType type);

    void setUp();
    void tearDown();
    void clean();
    void reset();

    // The store file's path, computed afresh (creates the "CoreData" folder and marks it excluded
    // from backup on the way).
    std::string persistentStoreURL() const;
    platform::Value::Dictionary persistentStoreOptions() const;

    void startReceivingContextNotifications();
    void stopReceivingContextNotifications();

    std::shared_ptr<CoreDataStoreContext> newMainQueueContext();
    std::shared_ptr<CoreDataStoreContext> newPrivateQueueContext();

    void contextDidSavePrivateQueueContext(const platform::Notification& notification);
    void contextDidSaveMainQueueContext(const platform::Notification& notification);

    uint64_t referenceCount() const;
    std::shared_ptr<platform::DispatchQueue> privateQueue() const;
    std::shared_ptr<platform::ManagedObjectModel> managedObjectModel() const;
    std::shared_ptr<platform::PersistentStoreCoordinator> persistentStoreCoordinator() const;
    std::shared_ptr<platform::ManagedObjectContext> mainQueueContext() const;
    std::shared_ptr<platform::ManagedObjectContext> privateQueueContext() const;

private:
    friend class CoreDataStoreContext;
    std::shared_ptr<CoreDataStoreContext> newContext(platform::ConcurrencyType type,
                                                     std::shared_ptr<platform::ManagedObjectContext> parent);
    void contextDestroyed();

    mutable std::mutex countMutex_;
    std::condition_variable countCondition_;
    uint64_t referenceCount_ = 0;

    mutable platform::RecursiveMutex storeLock_;
    std::shared_ptr<platform::DispatchQueue> privateQueue_;
    std::shared_ptr<platform::ManagedObjectModel> managedObjectModel_;
    std::shared_ptr<platform::PersistentStoreCoordinator> persistentStoreCoordinator_;
    std::shared_ptr<platform::ManagedObjectContext> mainQueueContext_;
    std::shared_ptr<platform::ManagedObjectContext> privateQueueContext_;
};

}  // namespace quendle
