// Context operations by class, the fetched-results shortcuts and the fetch watcher, against the
// shared store.
#include "ObjectGraphTestSupport.h"
#include "app/Libraries/DataMapping/CoreDataStore.h"
#include "app/Libraries/DataMapping/NSFetchRequest+Easy.h"
#include "app/Libraries/DataMapping/NSFetchedResultsController+Easy.h"
#include "app/Libraries/DataMapping/NSManagedObject+Easy.h"
#include "app/Libraries/DataMapping/NSManagedObjectContext+Easy.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"

using namespace platform;
using namespace quendle;
using objectgraph_testing::modelClass;
using objectgraph_testing::ObjectGraphTest;

namespace {

// Derives straight from Object and not from the managed-object class, so the helpers must turn its
// class away before they look for an entity.
struct PlainObject : Object {};

struct ContextTest : ObjectGraphTest {
    std::shared_ptr<ManagedObjectContext> main;
    const Class* person = modelClass("Person");

    // The set-up has to come first: until it has run, the shared accessor has no main context to
    // hand out, and the tests would work on null.
    ContextTest() {
        CoreDataStore::defaultStore()->setUp();
        main = CoreDataStore::Shared::mainQueueContext();
    }
    // The fixture lets go of its context before the store is torn down, so that it does not keep
    // the context alive past its store.
    ~ContextTest() override {
        main.reset();
        CoreDataStore::defaultStore()->tearDown();
    }
    // Leaves the object pending in the main context. A test that needs it in the store has to save
    // afterwards.
    ManagedObjectRef insert(const std::string& name) {
        auto p = insertNewObjectForEntityForManagedObjectClass(main, person);
        p->setValueForKey("name", name);
        return p;
    }
    // Counts saves that reach the store.
    size_t savesOf(const std::function<void()>& f) {
        // The observer is bound to the main context, so saves of other contexts do not count. It
        // captures n by reference and must be removed before this function returns, or a later
        // save would write to a dead local.
        size_t n = 0;
        auto token = NotificationCenter::defaultCenter().addObserver(
            kManagedObjectContextDidSaveNotification, main, nullptr, [&](const Notification&) { ++n; });
        f();
        NotificationCenter::defaultCenter().removeObserver(token);
        return n;
    }
};

TEST_F(ContextTest, ObjectsWithObjectIDsSkipsTheNullMarkerAndAnEmptyListIsAbsent) {
    auto a = insert("a"), b = insert("b");
    ASSERT_TRUE(quendle::save(main));
    // The empty Value in the middle is the null marker: three entries go in and two objects come
    // out, in the order of the identifiers. The casts are needed because objectID() hands out a
    // pointer to const.
    Value::Array ids{Value(std::const_pointer_cast<ManagedObjectID>(a->objectID())), Value(),
                     Value(std::const_pointer_cast<ManagedObjectID>(b->objectID()))};
    auto objects = objectsWithObjectIDs(main, ids);
    ASSERT_TRUE(objects);
    EXPECT_EQ(*objects, (std::vector<ManagedObjectRef>{a, b}));
    // An empty list gives the same answer as no list: absent, not an empty result. Callers have to
    // test the optional before they use it.
    EXPECT_FALSE(objectsWithObjectIDs(main, Value::Array{}));
    EXPECT_FALSE(objectsWithObjectIDs(main, std::nullopt));
}

TEST_F(ContextTest, FetchesByClass) {
    // Inserted in reverse, so that "a" in first place can be credited to the sort descriptor and
    // not to the order of insertion.
    insert("b");
    insert("a");
    ASSERT_TRUE(quendle::save(main));
    auto sorted =
        executeFetchManagedObjectForManagedObjectClass(main, person, SortDescriptors{{{"name", true}}});
    ASSERT_TRUE(sorted);
    ASSERT_EQ(sorted->size(), 2u);
    EXPECT_EQ((*sorted)[0].objectAs<ManagedObject>()->valueForKey("name"), Value("a"));
    auto ids = executeFetchManagedObjectIDsForManagedObjectClass(
        main, person, Predicate::compare("name", Predicate::Op::Equal, "b"));
    ASSERT_TRUE(ids && ids->size() == 1u);
    // The elements are identifiers, not objects; the cast gives null if the fetch returned
    // anything else.
    EXPECT_TRUE((*ids)[0].objectAs<ManagedObjectID>());

    // A managed-object class without an entity: empty and one line; not a managed class: absent, no line.
    const Class* robot =
        &Class::registerClass("Robot", Class::classNamed("NSManagedObject"), nullptr, std::nullopt);
    log.clear();
    auto none = executeFetchManagedObjectForManagedObjectClass(main, robot);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Entity Robot does not exist."}));
    log.clear();
    const Class* plain = &ClassBuilder<PlainObject>("PlainObject").build();
    // Absent here, against the empty list for Robot above: a caller can tell a class that can
    // never be fetched from one that merely has no entity.
    EXPECT_FALSE(executeFetchManagedObjectForManagedObjectClass(main, plain));
    EXPECT_FALSE(insertNewObjectForEntityForManagedObjectClass(main, plain));
    EXPECT_TRUE(log.lines().empty());
    // A raise inside the fetch is logged and gives absent.
    EXPECT_FALSE(executeFetchManagedObjectForManagedObjectClass(
        main, person, Predicate::compare("nope", Predicate::Op::Equal, 1)));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(ContextTest, SavingAndDeletingTouchTheStoreOnlyWhenThereIsSomethingToDo) {
    // Success and a save that reaches the store are two things: with no changes the shortcut
    // returns true, yet no did-save notification is posted.
    EXPECT_EQ(savesOf([&] { EXPECT_TRUE(quendle::save(main)); }), 0u);
    // The predicate matches nothing in the empty store, so there is nothing to delete and no save
    // follows, although the same call below does save once it finds "a".
    EXPECT_EQ(savesOf([&] {
                  deleteObjectsForEntityForManagedObjectClass(
                      main, person, Predicate::compare("name", Predicate::Op::Equal, "x"), true);
              }),
              0u);
    insert("a");
    insert("b");
    ASSERT_TRUE(quendle::save(main));
    EXPECT_EQ(savesOf([&] {
                  deleteObjectsForEntityForManagedObjectClass(
                      main, person, Predicate::compare("name", Predicate::Op::Equal, "a"), true);
              }),
              1u);
    // Unlike the deletion by class, this call leaves its work pending in the context: no save is
    // counted, "b" is the one object marked as deleted, and it goes from the store with the
    // explicit save below.
    EXPECT_EQ(savesOf([&] {
                  deleteObjectsForAllEntitiesForManagedObjectModel(
                      main, CoreDataStore::Shared::managedObjectModel(), true);
              }),
              0u);
    EXPECT_EQ(main->deletedObjects().size(), 1u);
    ASSERT_TRUE(quendle::save(main));
    EXPECT_TRUE(executeFetchManagedObjectForManagedObjectClass(main, person)->empty());
}

TEST_F(ContextTest, CleanDeletesEverythingOnTheMainQueue) {
    insert("a");
    ASSERT_TRUE(quendle::save(main));
    // The deletion is queued, not done in place, so the fetch on the next line still finds the
    // object. Once the pending work has run, the object is gone and the context has no changes
    // left, which shows that the deletion was also saved.
    CoreDataStore::defaultStore()->clean();
    EXPECT_EQ(executeFetchManagedObjectForManagedObjectClass(main, person)->size(), 1u);  // returns at once
    env.runPending();
    EXPECT_TRUE(executeFetchManagedObjectForManagedObjectClass(main, person)->empty());
    EXPECT_FALSE(main->hasChanges());
}

TEST_F(ContextTest, FetchedResultsShortcutsAndLogging) {
    insert("a");
    ASSERT_TRUE(quendle::save(main));
    auto request = FetchRequest::fetchRequestWithEntityName("Person");
    request->sortDescriptors = {{"name", true}};
    auto controller = std::make_shared<FetchedResultsController>(request, main);
    EXPECT_TRUE(performFetch(controller));
    EXPECT_TRUE(objectAtTheIndexPath(controller, IndexPath::indexPathForRow(0, 0)));
    log.clear();
    // There is one row, so row 5 is out of range. The shortcut answers with null and logs nothing,
    // which makes it usable for probing.
    EXPECT_FALSE(objectAtTheIndexPath(controller, IndexPath::indexPathForRow(5, 0)));
    EXPECT_TRUE(log.lines().empty());

    // An object of the class that belongs to no context. Logging all of its kind from it has no
    // context to fetch from and must stay silent.
    auto detached = managedObjectWithoutManagedObjectContext(person);
    ASSERT_TRUE(detached);
    EXPECT_FALSE(detached->managedObjectContext());
    logAll(detached);
    logAllInManagedObjectContext(person, main);
    EXPECT_TRUE(log.lines().empty());
    // The trailing null makes the difference: the call above without it printed nothing, while
    // this one prints a heading with the count and then a line for each object, two lines for one
    // person.
    logAllInManagedObjectContext(person, main, nullptr);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Found 1 items of Person in total:");
    // Finding the text at position 0 with rfind is a prefix test; what follows the class name is
    // left open.
    EXPECT_EQ(lines[1].rfind("0:\t<Person: ", 0), 0u);
}

TEST_F(ContextTest, TheWatcherCallsUpdatingThenDeletingOnceEachOnTheMainThread) {
    auto watched = insert("watched"), doomed = insert("doomed");
    ASSERT_TRUE(quendle::save(main));
    auto request = FetchRequest::fetchRequestWithEntityName("Person");
    std::vector<std::string> calls;
    // Both registrations use the same request and share one watcher, which is why it holds two
    // objects further down. The handler gets that request back as its argument.
    addUpdatingWatcherForManagedObjects(request, {watched}, [&](const FetchRequestRef& r) {
        EXPECT_TRUE(DispatchQueue::isMainThread());
        EXPECT_EQ(r, request);
        calls.push_back("updated");
    });
    addDeletingWatcherForManagedObjects(request, {doomed},
                                        [&](const FetchRequestRef&) { calls.push_back("deleted"); });
    ASSERT_TRUE(wather(request));
    EXPECT_EQ(wather(request)->objectsToWatch().size(), 2u);

    watched->setValueForKey("name", "changed");
    main->deleteObject(doomed);
    // Makes the context announce its pending changes now, without a save. Both handlers have run
    // by the time it returns, the updating one first.
    main->processPendingChanges();
    EXPECT_EQ(calls, (std::vector<std::string>{"updated", "deleted"}));
    ASSERT_TRUE(quendle::save(main));  // already announced: no second call
    EXPECT_EQ(calls.size(), 2u);

    // A change announced off the main thread reaches the handler on the main queue.
    auto priv = CoreDataStore::Shared::privateQueueContext();
    // Written on the private context's queue and read from the test's thread, hence atomic.
    std::atomic<bool> saved{false};
    priv->perform([&] {
        // The object is looked up again by its identifier, because a managed object may be used
        // only with the context it belongs to.
        priv->objectWithID(watched->objectID())->setValueForKey("name", "again");
        saved = priv->save();
    });
    // Waits for both conditions, since the save can finish before the handler has had its turn on
    // the main queue. The third call is the two from above plus this one.
    ASSERT_TRUE(env.runUntil([&] { return saved.load() && calls.size() == 3; }));
    EXPECT_EQ(calls.back(), "updated");  // the merge into the main context refreshed the watched object

    // A context of another coordinator calls nothing, whatever it changes.
    auto foreignCoordinator =
        std::make_shared<PersistentStoreCoordinator>(CoreDataStore::Shared::managedObjectModel());
    auto foreign = std::make_shared<ManagedObjectContext>(ConcurrencyType::MainQueue);
    foreign->setPersistentStoreCoordinator(foreignCoordinator);
    // Built by hand so that it names the watched object itself as updated and as deleted. Nothing
    // but the sender's coordinator, which has the same model but is another instance, tells the
    // watcher to ignore it.
    Notification alien(
        kManagedObjectContextObjectsDidChangeNotification, foreign,
        {{kUpdatedObjectsKey, Value::Array{watched}}, {kDeletedObjectsKey, Value::Array{watched}}});
    NotificationCenter::defaultCenter().post(alien);
    // Gives a handler that was wrongly queued the chance to run; without this the count could be
    // checked too early and pass.
    env.runPending();
    EXPECT_EQ(calls.size(), 3u);
}

}  // namespace
