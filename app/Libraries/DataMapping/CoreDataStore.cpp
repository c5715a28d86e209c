/*
 * Builds and takes down an SQLite-backed object graph and hands out contexts on it. setUp loads
 * the model, opens the file and makes two sibling contexts on one coordinator; each one's save
 * notification is then merged into the other. Contexts from the factories are children that raise
 * a count when made and lower it when destroyed, and reset waits for that count to reach zero
 * before it rebuilds everything. Until setUp has succeeded once, the getters for the two contexts
 * return null, so callers must run it first.
 */
#include "app/Libraries/DataMapping/CoreDataStore.h"

#include "app/Libraries/DataMapping/NSManagedObjectContext+Easy.h"
#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/objectgraph/BackupMark.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/FileManager.h"

namespace quendle {

using platform::Console;
using platform::Value;

namespace {

std::string bundleName() {
    auto bundle = platform::Bundle::mainBundle();
    return bundle ? bundle->objectForInfoDictionaryKey("CFBundleName").stringOr("") : std::string();
}

}  // namespace

// ---------------------------------------------------------------- CoreDataStoreContext

CoreDataStoreContext::~CoreDataStoreContext() {
    // The link is weak, so a context may outlive its store; it then has no count left to lower. A
    // context built directly, without newContext, has no link and was never counted.
    if (auto owner = store.lock()) owner->contextDestroyed();
}

// ---------------------------------------------------------------- shared store

CoreDataStore::CoreDataStore() = default;

CoreDataStore::~CoreDataStore() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// The instance has to live in a shared_ptr because newContext and
// startReceivingContextNotifications call shared_from_this. The function-local static makes the
// first call thread-safe.
std::shared_ptr<CoreDataStore> CoreDataStore::defaultStore() {
    static const std::shared_ptr<CoreDataStore> store = std::make_shared<CoreDataStore>();
    return store;
}

// The Shared functions hold no state of their own; each forwards to defaultStore, so their results
// change with that store's setUp, tearDown and reset.
std::shared_ptr<platform::DispatchQueue> CoreDataStore::Shared::privateQueue() {
    return defaultStore()->privateQueue();
}
std::shared_ptr<platform::ManagedObjectModel> CoreDataStore::Shared::managedObjectModel() {
    return defaultStore()->managedObjectModel();
}
std::shared_ptr<platform::PersistentStoreCoordinator> CoreDataStore::Shared::persistentStoreCoordinator() {
    return defaultStore()->persistentStoreCoordinator();
}
std::shared_ptr<platform::ManagedObjectContext> CoreDataStore::Shared::mainQueueContext() {
    return defaultStore()->mainQueueContext();
}
std::shared_ptr<platform::ManagedObjectContext> CoreDataStore::Shared::privateQueueContext() {
    return defaultStore()->privateQueueContext();
}
std::string CoreDataStore::Shared::persistentStoreURL() {
    return defaultStore()->persistentStoreURL();
}
std::shared_ptr<CoreDataStoreContext> CoreDataStore::Shared::newMainQueueContext() {
    return defaultStore()->newMainQueueContext();
}
std::shared_ptr<CoreDataStoreContext> CoreDataStore::Shared::newPrivateQueueContext() {
    return defaultStore()->newPrivateQueueContext();
}

// The parent may be any context, not just one of the store's two. The child is still counted by
// the default store, so a reset there waits for it as well.
std::shared_ptr<CoreDataStoreContext> CoreDataStore::newContextWithParentContext(
    const std::shared_ptr<platform::ManagedObjectContext>& parent, platform::ConcurrencyType type) {
    return defaultStore()->newContext(type, parent);
}

// ---------------------------------------------------------------- values

uint64_t CoreDataStore::referenceCount() const {
    // Only a snapshot: another thread may make or destroy a context as soon as the lock is
    // released.
    std::lock_guard lk(countMutex_);
    return referenceCount_;
}
// Like the getters below, this blocks while setUp or tearDown runs and returns its own shared_ptr.
// The object stays alive for the caller after a tearDown, but the store no longer uses it, so
// fetch it again rather than keeping it.
std::shared_ptr<platform::DispatchQueue> CoreDataStore::privateQueue() const {
    std::lock_guard lk(storeLock_);
    return privateQueue_;
}
std::shared_ptr<platform::ManagedObjectModel> CoreDataStore::managedObjectModel() const {
    std::lock_guard lk(storeLock_);
    return managedObjectModel_;
}
std::shared_ptr<platform::PersistentStoreCoordinator> CoreDataStore::persistentStoreCoordinator() const {
    std::lock_guard lk(storeLock_);
    return persistentStoreCoordinator_;
}
std::shared_ptr<platform::ManagedObjectContext> CoreDataStore::mainQueueContext() const {
    std::lock_guard lk(storeLock_);
    return mainQueueContext_;
}
std::shared_ptr<platform::ManagedObjectContext> CoreDataStore::privateQueueContext() const {
    std::lock_guard lk(storeLock_);
    return privateQueueContext_;
}

Value::Dictionary CoreDataStore::persistentStoreOptions() const {
    Value::Dictionary pragmas;
    // With synchronous off, SQLite does not wait for data to reach the disk. Saves are faster, but
    // a power loss can cost recent commits or damage the file.
    pragmas["synchronous"] = "OFF";
    Value::Dictionary options;
    // The two migration options work together: an older file is upgraded on opening, with a
    // mapping inferred from the two model versions, so simple model changes need no mapping file.
    options[platform::kInferMappingModelAutomaticallyOption] = true;
    options[platform::kMigratePersistentStoresAutomaticallyOption] = true;
    options[platform::kSQLitePragmasOption] = Value(std::move(pragmas));
    return options;
}

std::string CoreDataStore::persistentStoreURL() const {
    const std::string documents = platform::AppContainer::current().documentsPath();
    const std::string fileName = bundleName() + ".sqlite";
    const std::string directory = platform::stringByAppendingPathComponent(documents, "CoreData");
    if (!platform::fileExistsAtPath(directory)) {
        platform::Error error;
        if (!platform::createDirectoryAtPath(directory, true, &error)) {
            Console::logFormat("Can't create directory at path %@, and the localized description is \"%@\"",
                               directory, error.localizedDescription());
            return platform::stringByAppendingPathComponent(documents, fileName);
        }
    }
    // The mark is set again on every call, also for a folder that already exists. A failure is
    // only logged, as the path is usable either way.
    platform::Error error;
    if (!platform::setExcludedFromBackup(directory, true, &error))
        Console::logFormat("Error excluding %@ from backup %@", platform::lastPathComponent(directory),
                           error);
    return platform::stringByAppendingPathComponent(directory, fileName);
}

// ---------------------------------------------------------------- stack

void CoreDataStore::setUp() {
    std::lock_guard lk(storeLock_);
    // Made before anything can fail, so the queue exists even when the model or the file can't be
    // opened.
    privateQueue_ = platform::DispatchQueue::create("com.CoreDataStore.PrivateQueue",
                                                    platform::DispatchQueue::Attributes::Concurrent);
    const std::string name = bundleName();
    auto bundle = platform::Bundle::mainBundle();
    auto modelPath = bundle ? bundle->pathForResource(name, "momd") : std::nullopt;
    platform::Error error;
    managedObjectModel_ =
        modelPath ? platform::ManagedObjectModel::modelWithContentsOfFile(*modelPath, &error) : nullptr;
    // Both a missing model and one that fails to load end here. Only the missing one needs an
    // error built by hand, because loading fills in its own.
    if (!managedObjectModel_) {
        // Without a model there is nothing to open the file with; the file itself is left alone.
        if (!modelPath)
            error = platform::Error::withDescription(platform::Error::kCocoaErrorDomain,
                                                     platform::kPersistentStoreInvalidTypeError,
                                                     "No model named " + name + ".momd in the bundle.");
        persistentStoreCoordinator_.reset();
        Console::logFormat("Error adding persistent store. %@, %@", error, Value(error.userInfo()));
        return;
    }
    persistentStoreCoordinator_ = std::make_shared<platform::PersistentStoreCoordinator>(managedObjectModel_);
    const std::string url = persistentStoreURL();
    auto store = persistentStoreCoordinator_->addPersistentStoreWithType(platform::kSQLiteStoreType, "", url,
                                                                         persistentStoreOptions(), &error);
    // A file that can't be opened, even with migration, is deleted along with its data, so that a
    // later setUp can start with an empty one. This call makes no contexts, though the coordinator
    // stays set.
    if (!store) {
        platform::removeItemAtPath(url);
        Console::logFormat("Error adding persistent store. %@, %@", error, Value(error.userInfo()));
        return;
    }
    // The two contexts are siblings on one coordinator, not parent and child. Neither sees the
    // other's saves by itself, which is why the merge handlers are needed.
    mainQueueContext_ =
        std::make_shared<platform::ManagedObjectContext>(platform::ConcurrencyType::MainQueue);
    mainQueueContext_->setPersistentStoreCoordinator(persistentStoreCoordinator_);
    // On a conflict the context's own values win over those in the store. The private context
    // copies this policy below, so both settle conflicts alike.
    mainQueueContext_->setMergePolicy(platform::MergePolicy::Overwrite);
    privateQueueContext_ =
        std::make_shared<platform::ManagedObjectContext>(platform::ConcurrencyType::PrivateQueue);
    privateQueueContext_->setPersistentStoreCoordinator(mainQueueContext_->persistentStoreCoordinator());
    privateQueueContext_->setMergePolicy(mainQueueContext_->mergePolicy());
    // Comes last because it skips a context that is still null. It takes the store lock again,
    // which works only because that lock is recursive.
    startReceivingContextNotifications();
}

void CoreDataStore::tearDown() {
    std::lock_guard lk(storeLock_);
    // Without a coordinator there is nothing to take down, so a first reset, or a second tearDown
    // in a row, passes straight through.
    if (!persistentStoreCoordinator_) return;
    const std::string url = persistentStoreURL();
    auto store = persistentStoreCoordinator_->persistentStoreForURL(url);
    if (!store) return;
    // Observers go first, so that no new merge is started by a save while the contexts are being
    // emptied.
    stopReceivingContextNotifications();
    // Reset without waiting for the contexts' queues: their own locks make it safe from here.
    if (mainQueueContext_) mainQueueContext_->reset();
    if (privateQueueContext_) privateQueueContext_->reset();
    mainQueueContext_.reset();
    privateQueueContext_.reset();
    platform::Error error;
    // The file is deleted only after the coordinator has let go of the store; deleting it earlier
    // would pull it from under an open database.
    if (persistentStoreCoordinator_->removePersistentStore(store, &error)) {
        platform::Error fileError;
        if (!platform::removeItemAtPath(url, &fileError))
            Console::logFormat("Remove persistent file error: %@", Value(fileError.userInfo()));
    }
    Console::log("Removed persistent store.");
    persistentStoreCoordinator_.reset();
    managedObjectModel_.reset();
}

// Empties the store through the main context and keeps the file and the stack, unlike reset. The
// work is queued, so the objects may still be there when this returns; the captured pointers keep
// context and model alive until it runs.
void CoreDataStore::clean() {
    auto context = mainQueueContext();
    auto model = managedObjectModel();
    if (!context) return;
    context->perform([context, model] {
        deleteObjectsForAllEntitiesForManagedObjectModel(context, model);
        save(context);
    });
}

// The count lock is held from the end of the wait through tearDown and setUp, so newContext and
// private merges block until the new stack stands. A thread that itself keeps a factory context
// alive must not call this: the count would never reach zero.
void CoreDataStore::reset() {
    std::unique_lock cl(countMutex_);
    // Waiting releases the count lock, so new contexts can still be made meanwhile and prolong the
    // wait. The loop tests the count again after each wake-up, since one destroyed context out of
    // three leaves two.
    while (referenceCount_ != 0) {
        platform::ForeignWaitScope waiting;
        countCondition_.wait(cl);
    }
    tearDown();
    setUp();
}

// ---------------------------------------------------------------- factories

std::shared_ptr<CoreDataStoreContext> CoreDataStore::newContext(
    platform::ConcurrencyType type, std::shared_ptr<platform::ManagedObjectContext> parent) {
    std::lock_guard cl(countMutex_);
    auto context = std::make_shared<CoreDataStoreContext>(type);
    if (parent) context->setParentContext(std::move(parent));
    // The link is set and the count raised together under the lock, so the destructor lowers the
    // count only for contexts that were added to it.
    context->store = std::static_pointer_cast<CoreDataStore>(shared_from_this());
    ++referenceCount_;
    return context;
}

// Before setUp there is no main context, and the new one then has no parent. With a parent, a save
// moves the changes up into the main context, which must be saved too before they reach the file.
std::shared_ptr<CoreDataStoreContext> CoreDataStore::newMainQueueContext() {
    return newContext(platform::ConcurrencyType::MainQueue, mainQueueContext());
}

std::shared_ptr<CoreDataStoreContext> CoreDataStore::newPrivateQueueContext() {
    return newContext(platform::ConcurrencyType::PrivateQueue, privateQueueContext());
}

void CoreDataStore::contextDestroyed() {
    {
        std::lock_guard cl(countMutex_);
        // The count is unsigned, so going below zero would wrap to a huge number and leave reset
        // waiting.
        if (referenceCount_) --referenceCount_;
    }
    // Notified after the lock is released, so a woken reset can take it at once.
    countCondition_.notify_all();
}

// ---------------------------------------------------------------- merging

void CoreDataStore::startReceivingContextNotifications() {
    std::lock_guard lk(storeLock_);
    auto self = std::static_pointer_cast<CoreDataStore>(shared_from_this());
    auto& center = platform::NotificationCenter::defaultCenter();
    // Each registration names one context as the sender, so saves of factory contexts or of
    // foreign ones don't start a merge here.
    if (privateQueueContext_)
        center.addObserver(self, &CoreDataStore::contextDidSavePrivateQueueContext,
                           platform::kManagedObjectContextDidSaveNotification, privateQueueContext_);
    if (mainQueueContext_)
        center.addObserver(self, &CoreDataStore::contextDidSaveMainQueueContext,
                           platform::kManagedObjectContextDidSaveNotification, mainQueueContext_);
}

void CoreDataStore::stopReceivingContextNotifications() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// The pointers are copied and the store lock released before waiting for the main queue. Keeping
// it would block a main thread that needs the same lock, and would take the count lock after the
// store lock, against the order the store keeps.
void CoreDataStore::contextDidSavePrivateQueueContext(const platform::Notification& notification) {
    std::shared_ptr<platform::ManagedObjectContext> main, priv;
    {
        std::lock_guard lk(storeLock_);
        main = mainQueueContext_;
        priv = privateQueueContext_;
    }
    if (!main) return;
    main->performAndWait([&] {
        std::lock_guard cl(countMutex_);  // waits while a reset rebuilds the stack
        if (const auto* updated = notification.userInfoValue(platform::kUpdatedObjectsKey).arrayIf()) {
            for (const Value& v : *updated) {
                auto object = v.objectAs<platform::ManagedObject>();
                if (!object) continue;
                auto owner = object->managedObjectContext();
                if (owner != main && owner != priv) return;
                try {
                    // A managed object belongs to its own context, so only its ID crosses over;
                    // main looks up its own object for that ID.
                    main->objectWithID(object->objectID())->valueForKey("");
                } catch (const std::exception&) {
                    // A row gone meanwhile: the merge below drops nothing it needs.
                }
            }
        }
        main->mergeChangesFromContextDidSaveNotification(notification);
    });
}

// The notification is captured by value because the merge runs after this handler has returned.
void CoreDataStore::contextDidSaveMainQueueContext(const platform::Notification& notification) {
    std::shared_ptr<platform::ManagedObjectContext> priv;
    {
        std::lock_guard lk(storeLock_);
        priv = privateQueueContext_;
    }
    if (!priv) return;
    // Queued, not waited for: the main thread never waits for the private queue.
    priv->perform([priv, notification] { priv->mergeChangesFromContextDidSaveNotification(notification); });
}

}  // namespace quendle
