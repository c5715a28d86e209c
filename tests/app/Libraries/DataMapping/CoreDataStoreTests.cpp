// The store: set-up and its failures, tear-down, reset with live factory contexts, merging of the
// two long-lived contexts, and the three racing against each other.
#include <atomic>
#include <thread>

#include "ObjectGraphTestSupport.h"
#include "app/Libraries/DataMapping/CoreDataStore.h"
#include "platform/objectgraph/BackupMark.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"

using namespace platform;
using objectgraph_testing::ObjectGraphTest;
using quendle::CoreDataStore;

namespace {

// Works on a store of its own instead of the default one, so each test decides when it is set up.
// Members are initialised in the order of declaration, and the file path needs the folder above
// it.
struct StoreTest : ObjectGraphTest {
    std::shared_ptr<CoreDataStore> store = std::make_shared<CoreDataStore>();
    std::string folder = stringByAppendingPathComponent(container.container().documentsPath(), "CoreData");
    std::string file = stringByAppendingPathComponent(folder, "ObjectGraphModel.sqlite");

    // Removes the store file even when a test stopped half-way. Where nothing is attached,
    // tear-down does nothing, so tests may also call it themselves.
    ~StoreTest() override { store->tearDown(); }

    ManagedObjectRef insertPerson(const std::shared_ptr<ManagedObjectContext>& context,
                                  const std::string& name) {
        auto p = context->insertNewObjectForEntityForName("Person");
        p->setValueForKey("name", name);
        return p;
    }
    // The fetch runs on the context's own queue and the caller waits for it, so n may be captured
    // by reference.
    size_t count(const std::shared_ptr<ManagedObjectContext>& context) {
        size_t n = 0;
        context->performAndWait([&] { n = context->fetchObjects(FetchRequest("Person")).size(); });
        return n;
    }
};

TEST_F(StoreTest, BeforeSetUpThereAreNoContextsAndAFactoryContextHasNoParent) {
    EXPECT_FALSE(CoreDataStore::Shared::mainQueueContext());
    EXPECT_FALSE(CoreDataStore::Shared::privateQueueContext());
    auto context = store->newMainQueueContext();
    EXPECT_FALSE(context->parentContext());
    // Contexts from the factory are counted while they live, even before set-up. The count falls
    // back to zero when the last reference goes, and a reset waits on exactly this.
    EXPECT_EQ(store->referenceCount(), 1u);
    context.reset();
    EXPECT_EQ(store->referenceCount(), 0u);
}

TEST_F(StoreTest, SetUpOpensTheFileInAMarkedFolderAndTearDownRemovesIt) {
    EXPECT_EQ(store->persistentStoreURL(), file);
    store->setUp();
    ASSERT_TRUE(store->mainQueueContext() && store->privateQueueContext());
    EXPECT_EQ(store->mainQueueContext()->mergePolicy(), MergePolicy::Overwrite);
    EXPECT_EQ(store->privateQueueContext()->mergePolicy(), MergePolicy::Overwrite);
    EXPECT_TRUE(fileExistsAtPath(file));
    EXPECT_TRUE(isExcludedFromBackup(folder));
    // After set-up a private factory context hangs below the long-lived private one; before set-up
    // there was no parent to give it.
    auto child = store->newPrivateQueueContext();
    EXPECT_EQ(child->parentContext(), store->privateQueueContext());

    store->tearDown();
    EXPECT_FALSE(fileExistsAtPath(file));
    EXPECT_FALSE(store->mainQueueContext());
    EXPECT_FALSE(store->persistentStoreCoordinator());
    EXPECT_EQ(log.count("Removed persistent store."), 1u);
    // Without a store, tear-down does nothing at all.
    store->tearDown();
    // Still one from the first tear-down, since the second found no store and logged nothing.
    EXPECT_EQ(log.count("Removed persistent store."), 1u);
}

TEST_F(StoreTest, AFailedSetUpRemovesOnlyTheStoreFileAndLogs) {
    // An incompatible model: a store written by a model with one more attribute.
    auto description = *PropertyList::propertyListWithContentsOfFile(objectgraph_testing::modelPath());
    // A reference into the description that was read into memory, so adding the attribute changes
    // what is written to the second bundle and leaves the real model file alone.
    auto& people = (*(*description.dictionaryIf())["entities"].arrayIf())[0];
    (*people.dictionaryIf())["attributes"].arrayIf()->push_back(
        Value(Value::Dictionary{{"name", "nickname"}, {"type", 700}}));
    std::string other = makeTemporaryDirectory("objectgraph-bundle");
    ASSERT_TRUE(PropertyList::writePropertyList(description, other + "/ObjectGraphModel.momd",
                                                PropertyListFormat::XML));
    ASSERT_TRUE(writeFileAtomically(other + "/Info.plist",
                                    *readFile(objectgraph_testing::modelBundlePath() + "/Info.plist")));

    // Each entry leaves a file at the store's path that set-up cannot open: one is no database at
    // all, the other is a proper one made for a different model.
    const std::vector<std::pair<const char*, std::function<void()>>> damages = {
        {"damaged file",
         [&] {
             ASSERT_TRUE(createDirectoryAtPath(folder, true));
             ASSERT_TRUE(writeFileAtomically(
                 file, std::string_view("not a database; only text that is long enough")));
         }},
        {"incompatible model",
         [&] {
             auto current = Bundle::mainBundle();
             Bundle::setMainBundle(Bundle::bundleWithPath(other));
             // The writer is never torn down, because that would remove the very file this case
             // needs. It stops listening instead, and the real bundle is put back before the store
             // under test is set up.
             auto writer = std::make_shared<CoreDataStore>();
             writer->setUp();
             writer->stopReceivingContextNotifications();
             Bundle::setMainBundle(current);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        // The round before ended with a tear-down that logged a removal. Without clearing, the
        // check for zero removals would fail in the second round.
        log.clear();
        damage();
        ASSERT_TRUE(fileExistsAtPath(file));
        // A bystander in the same folder: it would vanish if the failed set-up removed the folder
        // rather than the one file.
        ASSERT_TRUE(writeFileAtomically(folder + "/keep.txt", std::string_view("mine")));
        store->setUp();
        EXPECT_FALSE(store->mainQueueContext());
        EXPECT_FALSE(store->privateQueueContext());
        EXPECT_FALSE(fileExistsAtPath(file));
        EXPECT_TRUE(fileExistsAtPath(folder + "/keep.txt"));
        EXPECT_TRUE(log.contains("Error adding persistent store. "));
        // Nothing attached: tear-down does nothing; a reset simply sets up again.
        store->tearDown();
        EXPECT_EQ(log.count("Removed persistent store."), 0u);
        // This can succeed because the failed set-up took the unusable file away, so the new
        // attempt starts with none.
        store->reset();
        EXPECT_TRUE(store->mainQueueContext());
        store->tearDown();
    }
    removeItemAtPath(other);
}

TEST_F(StoreTest, ResetWaitsForLiveFactoryContexts) {
    store->setUp();
    // Holding the old context keeps its address from being used again, so the comparison after the
    // reset really tells a new context from the old one.
    auto before = store->mainQueueContext();
    auto context = store->newPrivateQueueContext();
    std::atomic<bool> done{false};
    // The reset blocks its caller while a factory context lives, so it needs a thread of its own;
    // called here it would wait for a context that this same thread holds.
    std::thread resetter([&] {
        store->reset();
        done = true;
    });
    EXPECT_FALSE(env.runUntil([&] { return done.load(); }, 0.2));  // blocked while the context lives
    // Drops the last reference from yet another thread, which must wake the waiting reset. This
    // thread then sits in the two joins, so the reset has to finish without any work that would
    // run here.
    std::thread dropper([&] { context.reset(); });
    dropper.join();
    resetter.join();
    EXPECT_TRUE(done);
    EXPECT_TRUE(store->mainQueueContext());
    EXPECT_NE(store->mainQueueContext(), before);
    // With none alive it rebuilds at once.
    store->reset();
    EXPECT_TRUE(store->mainQueueContext());
}

TEST_F(StoreTest, SavesMergeBothWays) {
    store->setUp();
    auto main = store->mainQueueContext();
    auto priv = store->privateQueueContext();
    auto ada = insertPerson(main, "Ada");
    ASSERT_TRUE(main->save());
    // Main to private: the private context sees the object and later changes of it.
    ObjectIDRef id = ada->objectID();
    Value name;
    priv->performAndWait([&] { name = priv->objectWithID(id)->valueForKey("name"); });
    EXPECT_EQ(name, Value("Ada"));
    ada->setValueForKey("name", "Ada L.");
    ASSERT_TRUE(main->save());
    // The private context already holds this object with the name "Ada" from the first read, so
    // the new name can appear only if the save was merged into it.
    priv->performAndWait([&] { name = priv->objectWithID(id)->valueForKey("name"); });
    EXPECT_EQ(name, Value("Ada L."));

    // Private to main: the main context's registered object is refreshed when the handler returns.
    std::atomic<bool> saved{false};
    priv->perform([&] {
        priv->objectWithID(id)->setValueForKey("name", "Countess");
        insertPerson(priv, "Bob");
        saved = priv->save();
    });
    ASSERT_TRUE(env.runUntil([&] { return saved.load(); }));
    // The same object as before, not fetched again: its value is new because the merge refreshed
    // it. The count of two is Ada plus the Bob inserted on the private side.
    EXPECT_EQ(ada->valueForKey("name"), Value("Countess"));
    EXPECT_EQ(count(main), 2u);
}

TEST_F(StoreTest, AnObjectOfAThirdContextStopsTheMergeIntoTheMainContext) {
    store->setUp();
    auto main = store->mainQueueContext();
    auto ada = insertPerson(main, "Ada");
    ASSERT_TRUE(main->save());
    // Shares the coordinator, and so the same rows, but is neither of the store's two long-lived
    // contexts.
    auto third = std::make_shared<ManagedObjectContext>(ConcurrencyType::MainQueue);
    third->setPersistentStoreCoordinator(store->persistentStoreCoordinator());
    auto theirs = third->objectWithID(ada->objectID());
    auto privatesOwn = store->privateQueueContext()->objectWithID(ada->objectID());

    // The notification names the private context as its sender, yet carries an object that belongs
    // to the third one. The handler is called directly, so its effect can be checked on the next
    // line.
    Notification foreign(kManagedObjectContextDidSaveNotification, store->privateQueueContext(),
                         {{kUpdatedObjectsKey, Value::Array{theirs}}});
    store->contextDidSavePrivateQueueContext(foreign);
    EXPECT_FALSE(ada->isFault());  // not merged

    // Same sender, same key and same row; just the owner of the object differs. That isolates the
    // ownership check as the reason for the two outcomes.
    Notification own(kManagedObjectContextDidSaveNotification, store->privateQueueContext(),
                     {{kUpdatedObjectsKey, Value::Array{privatesOwn}}});
    store->contextDidSavePrivateQueueContext(own);
    EXPECT_TRUE(ada->isFault());  // merged: refreshed from the store
}

TEST_F(StoreTest, ResetPrivateSavesAndMainSavesRacingNeverDeadlock) {
    store->setUp();
    constexpr int kRounds = 25;
    std::atomic<int> finished{0};
    std::thread privateSaver([&] {
        // The context is fetched anew in each round, since a reset replaces it. In the middle of a
        // rebuild there may be none, and that round is then skipped.
        for (int i = 0; i < kRounds; ++i)
            if (auto priv = store->privateQueueContext())
                priv->performAndWait([&] {
                    try {
                        insertPerson(priv, "p" + std::to_string(i));
                        priv->save();
                    } catch (const ObjectGraphException&) {
                        // The stack was rebuilt under it: its objects are gone.
                    }
                });
        ++finished;
    });
    std::thread mainSaver([&] {
        // Work for the main context is asked for from a background thread, so it depends on the
        // main queue being served while this loop runs.
        for (int i = 0; i < kRounds; ++i)
            if (auto main = store->mainQueueContext())
                main->performAndWait([&] {
                    try {
                        insertPerson(main, "m" + std::to_string(i));
                        main->save();
                    } catch (const ObjectGraphException&) {
                    }
                });
        ++finished;
    });
    std::thread resetter([&] {
        for (int i = 0; i < 5; ++i) {
            // The child has to be dropped before the reset on the same thread, because the reset
            // waits until no factory context is alive and would otherwise wait for its own caller.
            auto child = store->newPrivateQueueContext();
            child.reset();
            store->reset();
        }
        ++finished;
    });
    // Comes before the joins on purpose: running the queue here lets the main saver's blocks
    // proceed, whereas joining first would leave them waiting. The count of 3 stands for the three
    // threads, and a deadlock shows as a timeout.
    EXPECT_TRUE(env.runUntil([&] { return finished.load() == 3; }, 60.0));
    privateSaver.join();
    mainSaver.join();
    resetter.join();
    EXPECT_TRUE(store->mainQueueContext());
}

}  // namespace
