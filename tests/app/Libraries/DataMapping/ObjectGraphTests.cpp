// The object-graph layer itself: model, SQLite store, contexts, predicates, faults, relationships,
// migration, fetched-results controller, backup mark.
#include <atomic>
#include <functional>
#include <thread>

#include "ObjectGraphTestSupport.h"
#include "platform/objectgraph/BackupMark.h"
#include "platform/objectgraph/FetchedResultsController.h"
#include "platform/objectgraph/ManagedObjectContext.h"
#include "platform/objectgraph/PersistentStoreCoordinator.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/runtime/NotificationCenter.h"

using namespace platform;
using objectgraph_testing::ObjectGraphTest;

namespace {

// Runs managed objects against a SQLite file in the test's own container. A typical test inserts
// and saves through the fixture's context, then reads through a new context on the same
// coordinator, so that the values come from the store and not from objects already in memory.
// Changes travel between contexts as did-save notifications, caught by an observer and merged by
// hand. The threaded tests race a second thread against a reset, delete, save, merge or insert,
// and check that an object is either inside a context or outside it and unchanged, with no state
// in between.
struct Stack : ObjectGraphTest {
    std::shared_ptr<ManagedObjectModel> model =
        ManagedObjectModel::modelWithContentsOfFile(objectgraph_testing::modelPath());
    std::string url = stringByAppendingPathComponent(container.container().documentsPath(), "test.sqlite");
    // Members are initialized in the order they are declared: open uses url, and newContext uses
    // coordinator, so these lines cannot change places.
    std::shared_ptr<PersistentStoreCoordinator> coordinator = open(model);
    std::shared_ptr<ManagedObjectContext> context = newContext();

    // Opens the store at url with a given model, and migrates the file when it was written with a
    // smaller one. Returns null when the store is refused, with the reason in error if the caller
    // passed one, so callers have to check the pointer.
    std::shared_ptr<PersistentStoreCoordinator> open(std::shared_ptr<ManagedObjectModel> m,
                                                     Error* error = nullptr) {
        auto c = std::make_shared<PersistentStoreCoordinator>(std::move(m));
        Value::Dictionary options;
        options[kMigratePersistentStoresAutomaticallyOption] = true;
        options[kInferMappingModelAutomaticallyOption] = true;
        if (!c->addPersistentStoreWithType(kSQLiteStoreType, "", url, options, error)) return nullptr;
        return c;
    }
    // Each context starts with no objects registered and shares the coordinator held at the time
    // of the call. A test that opens the store again must therefore assign coordinator before it
    // asks for a context.
    std::shared_ptr<ManagedObjectContext> newContext() {
        auto c = std::make_shared<ManagedObjectContext>(ConcurrencyType::MainQueue);
        c->setPersistentStoreCoordinator(coordinator);
        return c;
    }
    // Inserts without saving. A null context means the fixture's own.
    ManagedObjectRef person(const std::string& name, long long serial,
                            std::shared_ptr<ManagedObjectContext> in = nullptr) {
        auto p = (in ? in : context)->insertNewObjectForEntityForName("Person");
        p->setValueForKey("name", name);
        p->setValueForKey("serial", serial);
        return p;
    }
    // Another context deletes the objects' rows and saves: its did-save notification, to merge.
    Notification deletedElsewhere(const std::vector<ManagedObjectRef>& objects) {
        // The objects must have been saved before, because this new context finds them by their
        // identifiers alone.
        auto other = newContext();
        Notification saved;
        // Listens to this one context as sender, so saves made by others are not caught, and
        // copies the notification out for use after the save.
        auto token = NotificationCenter::defaultCenter().addObserver(
            kManagedObjectContextDidSaveNotification, other, nullptr,
            [&](const Notification& n) { saved = n; });
        for (const auto& o : objects) other->deleteObject(other->objectWithID(o->objectID()));
        EXPECT_TRUE(other->save());
        // The observer writes to a local variable by reference, so it has to be gone before the
        // function returns.
        NotificationCenter::defaultCenter().removeObserver(token);
        return saved;
    }
    // Sorting by name makes the result independent of insertion and row order, so tests can
    // compare whole lists. A null predicate gives all people; an object without a name gives an
    // empty text.
    std::vector<std::string> names(const std::shared_ptr<const Predicate>& predicate,
                                   std::shared_ptr<ManagedObjectContext> in = nullptr) {
        FetchRequest request("Person");
        request.predicate = predicate;
        request.sortDescriptors = {{"name", true}};
        std::vector<std::string> out;
        for (const auto& o : (in ? in : context)->fetchObjects(request))
            out.push_back(o->valueForKey("name").stringOr(""));
        return out;
    }
};

TEST_F(Stack, EveryAttributeTypeSurvivesTheStoreAndIdentifiersBecomePermanent) {
    // The fixture opens the store in its initializers, where a failure just leaves a null pointer;
    // this stops the test before that pointer is used.
    ASSERT_TRUE(model && coordinator);
    auto p = person("Ada", 1);
    // The values are picked to show losses on the way. 9007199254740993 is 2^53 + 1, which a
    // double cannot hold and would turn into ...992; the photo has zero bytes inside, which would
    // cut a C string short. The fractions are exact in binary, so plain equality works.
    const Value::Dictionary values = {{"age", Value(17)},
                                      {"score", Value(-5)},
                                      {"serial", Value(9007199254740993LL)},
                                      {"ratio", Value(2.5)},
                                      {"weight", Value(70.25)},
                                      {"height", Value(1.5)},
                                      {"active", Value(true)},
                                      {"birthday", Value(Date{1445324645.5})},
                                      {"photo", Value(Data{0, 1, 0, 255})},
                                      {"extra", Value(Value::Dictionary{{"k", Value(Value::Array{1, "x"})}})},
                                      {"reference", Value("Person/p1")}};
    for (const auto& [key, value] : values) p->setValueForKey(key, value);
    // The identifier is temporary until the save gives the object its row. Other contexts should
    // be handed the identifier after that.
    EXPECT_TRUE(p->objectID()->isTemporaryID());
    ASSERT_TRUE(context->save());
    EXPECT_FALSE(p->objectID()->isTemporaryID());

    auto other = newContext();
    auto copy = other->objectWithID(p->objectID());
    // Looking an object up by identifier does not load it. The first valueForKey in the loop does,
    // which is why the fault is gone afterwards.
    EXPECT_TRUE(copy->isFault());
    for (const auto& [key, value] : values) EXPECT_EQ(copy->valueForKey(key), value) << key;
    EXPECT_FALSE(copy->isFault());
}

TEST_F(Stack, ValuesOfTheWrongKindAndUnknownKeysRaise) {
    auto p = person("Ada", 1);
    // This layer does not convert: the text "12" for a number raises, whereas the mapping
    // functions would turn it into 12.
    EXPECT_THROW(p->setValueForKey("age", "12"), ObjectGraphException);
    EXPECT_THROW(p->setValueForKey("name", 7), ObjectGraphException);
    EXPECT_THROW(p->setValueForKey("nickname", "x"), ObjectGraphException);
    // An unknown key raises on reading too, so a misspelt name does not pass for a missing value.
    EXPECT_THROW(p->valueForKey("nickname"), ObjectGraphException);
    EXPECT_THROW(context->insertNewObjectForEntityForName("Robot"), ObjectGraphException);
}

TEST_F(Stack, PredicatesCompileWithBoundValuesAndMatchInMemoryToo) {
    // The third name holds both kinds of quote, a semicolon and a comment mark. It can match as a
    // whole only if the text reaches SQLite as a bound value and not as part of the statement.
    auto ada = person("Ada", 1), bob = person("Bob", 2), eve = person("Eve's \"x\"; DROP TABLE Person;--", 3);
    auto home = context->insertNewObjectForEntityForName("Address");
    home->setValueForKey("city", "Oslo");
    ada->setValueForKey("address", home);
    auto item = context->insertNewObjectForEntityForName("Item");
    item->setValueForKey("title", "lamp");
    bob->setObjectsForKey("items", {item});
    using P = Predicate;
    // One table serves both ways of evaluating, so they have to agree. Expected names stand in
    // name order, as names sorts them. For example, serial > 1 gives Bob (2) and Eve (3), and
    // negating serial != 2 leaves Bob. The two comparisons with null must find missing values,
    // which a plain = NULL in SQL never does; no age is set, so that case gives all three.
    const std::vector<std::pair<std::shared_ptr<const P>, std::vector<std::string>>> cases = {
        {P::compare("serial", P::Op::GreaterThan, 1), {"Bob", eve->valueForKey("name").stringOr("")}},
        {P::compare("serial", P::Op::LessThanOrEqual, 1), {"Ada"}},
        {P::compare("name", P::Op::Equal, "Eve's \"x\"; DROP TABLE Person;--"),
         {eve->valueForKey("name").stringOr("")}},
        {P::in("serial", {1, 3}), {"Ada", eve->valueForKey("name").stringOr("")}},
        {P::andPredicate(
             {P::compare("serial", P::Op::GreaterThanOrEqual, 1), P::compare("serial", P::Op::LessThan, 3)}),
         {"Ada", "Bob"}},
        {P::orPredicate({P::compare("name", P::Op::Equal, "Ada"), P::compare("name", P::Op::Equal, "Bob")}),
         {"Ada", "Bob"}},
        {P::notPredicate(P::compare("serial", P::Op::NotEqual, 2)), {"Bob"}},
        {P::compare("address.city", P::Op::Equal, "Oslo"), {"Ada"}},
        {P::compare("items.title", P::Op::Equal, "lamp"), {"Bob"}},
        {P::compare("address", P::Op::Equal, Value()), {"Bob", eve->valueForKey("name").stringOr("")}},
        {P::compare("age", P::Op::Equal, Value()), {"Ada", "Bob", eve->valueForKey("name").stringOr("")}},
    };
    // Unsaved: evaluated in memory.
    for (const auto& [predicate, expected] : cases)
        EXPECT_EQ(names(predicate), expected) << predicate->description();
    ASSERT_TRUE(context->save());
    // Saved: compiled to SQL, read by a context that holds nothing yet.
    auto fresh = newContext();
    for (const auto& [predicate, expected] : cases)
        EXPECT_EQ(names(predicate, fresh), expected) << predicate->description();
    // Key paths cannot be bound like values, so a name the model does not know must raise before
    // it gets into a statement. The next line checks the same behind a relationship.
    EXPECT_THROW(names(P::compare("name; DROP TABLE Person", P::Op::Equal, 1), fresh), ObjectGraphException);
    EXPECT_THROW(names(P::compare("address.nowhere", P::Op::Equal, 1), fresh), ObjectGraphException);
    EXPECT_EQ(names(nullptr, fresh).size(), 3u);
}

TEST_F(Stack, RelationshipsKeepTheirInverseOrderAndSurviveTheStore) {
    auto owner = person("Ada", 1), other = person("Bob", 2);
    std::vector<ManagedObjectRef> items;
    for (const char* title : {"c", "a", "b"}) {
        items.push_back(context->insertNewObjectForEntityForName("Item"));
        items.back()->setValueForKey("title", title);
    }
    // Setting the to-many side also sets owner on each item, and setting owner below changes both
    // people's items. Neither side is kept up by hand.
    owner->setObjectsForKey("items", items);
    EXPECT_EQ(items[1]->objectForKey("owner"), owner);
    // Moving one item to another owner takes it from the first.
    items[1]->setValueForKey("owner", other);
    EXPECT_EQ(owner->objectsForKey("items").size(), 2u);
    ASSERT_TRUE(context->save());

    auto fresh = newContext();
    auto ada = fresh->objectWithID(owner->objectID());
    std::vector<std::string> titles;
    for (const auto& item : ada->objectsForKey("items"))
        titles.push_back(item->valueForKey("title").stringOr(""));
    // The order is the one given to setObjectsForKey, with "a" taken out; sorted titles would read
    // b, c.
    EXPECT_EQ(titles, (std::vector<std::string>{"c", "b"}));
    // Within one context an identifier stands for one object, so comparing the pointers is enough.
    EXPECT_EQ(fresh->objectWithID(items[1]->objectID())->objectForKey("owner"),
              fresh->objectWithID(other->objectID()));

    // Deleting an object leaves no reference to it, in memory or in the store.
    fresh->deleteObject(fresh->objectWithID(items[0]->objectID()));
    // Checked before the save, so this is the relationship in memory; the new context further down
    // reads what the store kept.
    EXPECT_EQ(ada->objectsForKey("items").size(), 1u);
    ASSERT_TRUE(fresh->save());
    EXPECT_EQ(newContext()->objectWithID(owner->objectID())->objectsForKey("items").size(), 1u);
}

TEST_F(Stack, ChildSavesGoIntoTheParentAndNotificationsCarryTheSets) {
    auto child = std::make_shared<ManagedObjectContext>(ConcurrencyType::PrivateQueue);
    child->setParentContext(context);
    ManagedObjectRef made;
    // The child has a private queue, so its work goes through performAndWait, which returns once
    // the block has run. That is why made can be used right after it.
    child->performAndWait([&] {
        made = person("Ada", 1, child);
        ASSERT_TRUE(child->save());
    });
    EXPECT_EQ(names(nullptr, newContext()).size(), 0u);  // only in the parent so far
    // The child's save registered the object in the parent, so it is found by identifier without a
    // fetch.
    auto inParent = context->objectRegisteredForID(made->objectID());
    ASSERT_TRUE(inParent);
    EXPECT_EQ(inParent->valueForKey("name"), Value("Ada"));

    std::vector<std::string> seen;
    // Records each notification as name:inserted/updated, so the comparison below checks the order
    // of the notifications along with their contents.
    auto token =
        NotificationCenter::defaultCenter().addObserver("", context, nullptr, [&](const Notification& n) {
            seen.push_back(n.name() + ":" + std::to_string(n.userInfoValue(kInsertedObjectsKey).count()) +
                           "/" + std::to_string(n.userInfoValue(kUpdatedObjectsKey).count()));
        });
    ASSERT_TRUE(context->save());
    NotificationCenter::defaultCenter().removeObserver(token);
    // The insert that came from the child is announced during this save: first as a change, then
    // as saved, each with one inserted and no updated object.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        std::string(kManagedObjectContextObjectsDidChangeNotification) + ":1/0",
                        std::string(kManagedObjectContextDidSaveNotification) + ":1/0"}));
    EXPECT_EQ(names(nullptr, newContext()), (std::vector<std::string>{"Ada"}));
}

TEST_F(Stack, AMergeRefreshesRegisteredObjectsAndDropsDeletedOnes) {
    auto keep = person("Ada", 1), drop = person("Bob", 2);
    ASSERT_TRUE(context->save());
    auto other = newContext();
    auto theirKeep = other->objectWithID(keep->objectID());
    // Held until the end of the test, so the lookup by identifier at the end finds nothing
    // although the object itself still exists.
    auto theirDrop = other->objectWithID(drop->objectID());
    // Reads a value so that this object is loaded. Had it still been a fault, the check after the
    // merge would prove nothing.
    EXPECT_EQ(theirKeep->valueForKey("name"), Value("Ada"));

    // The observer is added after the first save, so saved holds the second one, with one update
    // and one delete.
    Notification saved;
    auto token =
        NotificationCenter::defaultCenter().addObserver(kManagedObjectContextDidSaveNotification, context,
                                                        nullptr, [&](const Notification& n) { saved = n; });
    keep->setValueForKey("name", "Ada L.");
    context->deleteObject(drop);
    ASSERT_TRUE(context->save());
    NotificationCenter::defaultCenter().removeObserver(token);
    other->mergeChangesFromContextDidSaveNotification(saved);
    // The merge does not copy the new values over; it turns the object back into a fault, and the
    // next read fetches "Ada L." from the store.
    EXPECT_TRUE(theirKeep->isFault());
    EXPECT_EQ(theirKeep->valueForKey("name"), Value("Ada L."));
    EXPECT_FALSE(other->objectRegisteredForID(drop->objectID()));
    (void)theirDrop;
}

TEST_F(Stack, MigrationAddsWhatIsNewAndRefusesAnythingElse) {
    person("Ada", 1);
    ASSERT_TRUE(context->save());
    // The fixture lets go of its context and coordinator before the same file is opened with
    // another model.
    context.reset();
    coordinator.reset();
    auto description = *PropertyList::propertyListWithContentsOfFile(objectgraph_testing::modelPath());
    // A new attribute: the column is added, the data stays.
    Value grown = description;
    // These pointers reach into grown, so the attribute is added in place. The first entity has to
    // be the one for people.
    auto& people = (*(*grown.dictionaryIf())["entities"].arrayIf())[0];
    (*people.dictionaryIf())["attributes"].arrayIf()->push_back(
        Value(Value::Dictionary{{"name", "nickname"}, {"type", 700}}));
    Error error;
    // Opening with the larger model is what runs the migration; open always passes the two options
    // it needs.
    coordinator = open(ManagedObjectModel::modelWithDescription(grown), &error);
    ASSERT_TRUE(coordinator) << Value(error.userInfo()).description();
    context = newContext();
    EXPECT_EQ(names(nullptr), (std::vector<std::string>{"Ada"}));
    context.reset();
    coordinator.reset();
    // A removed attribute cannot be inferred.
    Value shrunk = description;
    auto& attributes =
        *(*(*(*shrunk.dictionaryIf())["entities"].arrayIf())[0].dictionaryIf())["attributes"].arrayIf();
    // Takes an attribute away from the model while its column stays in the file. Guessing that the
    // data may be dropped is not accepted, so opening fails and asks for a mapping model.
    attributes.pop_back();
    EXPECT_FALSE(open(ManagedObjectModel::modelWithDescription(shrunk), &error));
    EXPECT_EQ(error.code(), kMigrationMissingMappingModelError);
}

TEST_F(Stack, ADamagedFileAndBadPragmasAreRefused) {
    // Lets go of the store first, since its file is about to be overwritten with plain text.
    coordinator.reset();
    context.reset();
    ASSERT_TRUE(
        writeFileAtomically(url, std::string_view("this is not a database, only some text of ours....")));
    Error error;
    EXPECT_FALSE(open(model, &error));
    EXPECT_EQ(error.code(), kFileReadCorruptFileError);
    removeItemAtPath(url);
    auto c = std::make_shared<PersistentStoreCoordinator>(model);
    Value::Dictionary options;
    options[kSQLitePragmasOption] = Value(Value::Dictionary{{"synchronous", "OFF; DROP TABLE x"}});
    EXPECT_FALSE(c->addPersistentStoreWithType(kSQLiteStoreType, "", url, options, &error));
}

// Needs no store and no fixture, as the names are checked when the model is built, before any SQL
// is made from them.
TEST(ObjectGraphModel, NamesThatAreNotIdentifiersAreRefused) {
    // One name for each way to fail: a quote and a semicolon, a leading digit, no characters at
    // all, and a space.
    for (const char* name : {"Person\"; DROP", "1abc", "", "a b"}) {
        Value description(Value::Dictionary{{"entities", Value::Array{Value::Dictionary{{"name", name}}}}});
        Error error;
        EXPECT_FALSE(ManagedObjectModel::modelWithDescription(description, &error)) << name;
    }
}

TEST_F(Stack, FetchedResultsControllerCutsSectionsAndRefusesIndexesOutside) {
    // The number passed to person serves as serial too; what counts here is the age set
    // afterwards.
    for (auto [name, age] : std::vector<std::pair<const char*, int>>{{"Cy", 30}, {"Ada", 20}, {"Bob", 30}})
        person(name, age)->setValueForKey("age", age);
    ASSERT_TRUE(context->save());
    auto request = FetchRequest::fetchRequestWithEntityName("Person");
    // The section key has to come first in the sorting, so that rows of one section stand
    // together. Here that gives Ada under 20, then Bob and Cy under 30, who are ordered by name.
    request->sortDescriptors = {{"age", true}, {"name", true}};
    FetchedResultsController controller(request, newContext(), "age");
    ASSERT_TRUE(controller.performFetch());
    ASSERT_EQ(controller.sections().size(), 2u);
    // Section names are texts, although age is a number.
    EXPECT_EQ(controller.sections()[1].name, "30");
    auto bob = controller.objectAtIndexPath(IndexPath::indexPathForRow(0, 1));
    EXPECT_EQ(bob->valueForKey("name"), Value("Bob"));
    EXPECT_EQ(controller.indexPathForObject(bob), IndexPath::indexPathForRow(0, 1));
    // Section 1 has rows 0 and 1, so row 2 is one past its end; likewise section 2 is one past the
    // last section.
    EXPECT_THROW(controller.objectAtIndexPath(IndexPath::indexPathForRow(2, 1)), ObjectGraphException);
    EXPECT_THROW(controller.objectAtIndexPath(IndexPath::indexPathForRow(0, 2)), ObjectGraphException);
    // The controller uses the same request object, so emptying the list here reaches it. Fetching
    // without any sorting raises.
    request->sortDescriptors.clear();
    EXPECT_THROW(controller.performFetch(), ObjectGraphException);
}

// Fails if a reset clears an object's context before it clears the object's changes, because the
// reader looks in just that gap.
TEST_F(Stack, AnObjectAResetLetGoOfIsUnchangedToAnotherThread) {
    // The other thread meets the objects as they leave the context, one after another; whichever
    // it meets without a context must already be unchanged.
    std::vector<ManagedObjectRef> people;
    // Two hundred unsaved objects, all of them changed, give the reader many chances to meet one
    // just as it leaves.
    for (int i = 0; i < 200; ++i) people.push_back(person("p" + std::to_string(i), i));
    std::atomic<bool> go{false};
    std::atomic<int> seenChanged{0};
    std::thread reader([&] {
        while (!go.load()) {
        }
        for (const auto& p : people) {
            // Spins until this object has left its context. If a reset kept hold of one, the test
            // would hang here instead of failing.
            while (p->managedObjectContext()) {
            }
            // Counts and does not assert, so the thread goes on through all objects and the result
            // is checked after the join.
            if (p->hasChanges()) ++seenChanged;
            p->setValueForKey("name", "after");  // an object outside any context still takes values
        }
    });
    go = true;
    context->reset();
    reader.join();
    EXPECT_EQ(seenChanged.load(), 0);
    EXPECT_EQ(people.back()->valueForKey("name"), Value("after"));
    // The reader wrote to each object after it had left, and none of those writes may count as a
    // change of the context.
    EXPECT_FALSE(context->hasChanges());
}

// ---- racing: an object handed between a context's lock and the lock for objects outside any context

TEST_F(Stack, AnObjectLeavingAContextAnyOtherWayIsUnchangedToAnotherThread) {
    // As for a reset: whichever way the object leaves, the thread that finds it without a context
    // must find it unchanged and free to take values.
    auto removeInserted = [&](const ManagedObjectRef& p) { context->deleteObject(p); };
    // The first save gives the object a row, so the delete takes effect with the second save. The
    // edit in between gives the object a change that has to be gone by the time it is let go.
    auto saveDeleted = [&](const ManagedObjectRef& p) {
        ASSERT_TRUE(context->save());
        p->setValueForKey("name", "edited");
        context->deleteObject(p);
        ASSERT_TRUE(context->save());
    };
    // Here the row is deleted by another context. The local edit does not keep the object: the
    // merge drops it, edit included.
    auto mergeDeleted = [&](const ManagedObjectRef& p) {
        ASSERT_TRUE(context->save());
        p->setValueForKey("name", "edited");
        context->mergeChangesFromContextDidSaveNotification(deletedElsewhere({p}));
    };
    const std::vector<std::pair<const char*, std::function<void(const ManagedObjectRef&)>>> ways = {
        {"delete while inserted", removeInserted},
        {"save of a delete", saveDeleted},
        {"merge of a delete", mergeDeleted}};
    for (const auto& [name, leave] : ways) {
        SCOPED_TRACE(name);
        // A new object for each way, inserted and not yet saved, which is the state each of the
        // three functions starts from.
        auto p = person("Ada", 1);
        std::atomic<bool> changed{false};
        std::thread reader([&] {
            while (p->managedObjectContext()) {
            }
            changed = p->hasChanges();
            p->setValueForKey("name", "after");
        });
        // Runs on this thread while the reader is already polling the object's context.
        leave(p);
        reader.join();
        EXPECT_FALSE(changed.load());
        EXPECT_EQ(p->valueForKey("name"), Value("after"));
        EXPECT_FALSE(context->hasChanges());
    }
}

TEST_F(Stack, WritersOnEitherSideOfAResetNeverHoldTheObjectUnderTwoLocks) {
    // A writer that found the context just before the reset waits for its lock and then goes on
    // after it; writers coming later find no context and take the other lock.
    std::vector<ManagedObjectRef> people;
    for (int i = 0; i < 300; ++i) people.push_back(person("p" + std::to_string(i), i));
    ASSERT_TRUE(context->save());
    // Three writers share just four of the 300 objects, so they meet often, while the reset has
    // many more to go through.
    const std::vector<ManagedObjectRef> shared(people.begin(), people.begin() + 4);
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            ++started;
            for (int after = 0; after < 30;) {
                // The flag is read before the writes, so a pass counts only if it began after the
                // reset had returned. Each writer makes 30 such passes, which covers both sides of
                // the reset however the threads are scheduled.
                bool late = done.load();
                for (const auto& p : shared) p->setValueForKey("serial", w);
                after += late;
            }
        });
    // Waits until all three writers are running, so that the reset does not finish before they
    // begin.
    while (started.load() < 3) {
    }
    context->reset();
    done = true;
    FetchRequest all("Person");
    // Fetches while the writers still write to the old objects. The context builds new objects
    // from the rows, so the count is 300 again.
    EXPECT_EQ(context->fetchObjects(all).size(), people.size());  // the same rows, new objects
    for (auto& t : writers) t.join();
    // Writing to an object after the reset must not bring it back into the context.
    for (const auto& p : shared) EXPECT_FALSE(p->managedObjectContext());
    EXPECT_FALSE(context->hasChanges());  // the old objects' writes mark nothing here
}

TEST_F(Stack, AnObjectTakenIntoAContextWhileAnotherThreadUsesItChangesHandsOnce) {
    // The thread using the object outside any context, and two contexts taking it in at once: one
    // context gets it, and no two of them write it at the same time.
    auto other = newContext();
    const EntityDescription* entity = model->entityNamed("Person");
    for (int round = 0; round < 20; ++round) {
        // Starts each round with a new object that belongs to no context.
        auto loose = std::make_shared<ManagedObject>(entity, nullptr, 0, 0, false);
        std::atomic<int> ready{0};
        // Holds each caller until all three have arrived: the user, the rival and this thread. The
        // 3 has to match the number of callers, or the loop never ends.
        auto startTogether = [&] {
            ++ready;
            while (ready.load() < 3) {
            }
        };
        std::thread user([&] {
            startTogether();
            for (int i = 0; i < 30; ++i) {
                loose->setValueForKey("serial", i);
                (void)loose->hasChanges();
            }
        });
        std::thread rival([&] {
            startTogether();
            other->insertObject(loose);
        });
        startTogether();
        // Takes part in the race on this thread, against the rival's insertObject. Neither call is
        // expected to raise, not even the one that comes too late.
        context->insertObject(loose);
        user.join();
        rival.join();
        // Being registered is compared for both contexts: exactly one must hold the object.
        // Unequal flags rule out both contexts as well as neither.
        bool ours = context->objectRegisteredForID(loose->objectID()) == loose;
        bool theirs = other->objectRegisteredForID(loose->objectID()) == loose;
        ASSERT_NE(ours, theirs) << "round " << round;
        // The object's own view has to agree with the register that holds it.
        EXPECT_EQ(loose->managedObjectContext(), ours ? context : other);
        EXPECT_TRUE(loose->isInserted());
    }
}

TEST_F(Stack, AnObjectAMergeLetsGoOfIsNeitherAnnouncedNorSavedAfterwards) {
    // Changed here and deleted here, both deleted by another context: after the merge lets them
    // go, another thread reads them outside any context while this one announces and saves.
    auto edited = person("Ada", 1), removed = person("Bob", 2);
    ASSERT_TRUE(context->save());
    // Taken before the local edits, so the rows are already gone from the store while this context
    // still knows nothing about it.
    auto saved = deletedElsewhere({edited, removed});
    edited->setValueForKey("name", "Ada L.");
    context->deleteObject(removed);
    context->mergeChangesFromContextDidSaveNotification(saved);
    // If either object were still in the context, the rest would test nothing, so the test stops
    // here.
    ASSERT_FALSE(edited->managedObjectContext());
    ASSERT_FALSE(removed->managedObjectContext());

    std::thread reader([&] {
        for (int i = 0; i < 100; ++i)
            if (edited->hasChanges() || removed->hasChanges()) ADD_FAILURE() << "changed outside the context";
    });
    // Adds up updated and deleted objects over all change notifications from here on. The observer
    // is added after the merge, so the merge's own announcement is not counted.
    size_t announced = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        kManagedObjectContextObjectsDidChangeNotification, context, nullptr, [&](const Notification& n) {
            announced += n.userInfoValue(kUpdatedObjectsKey).count();
            announced += n.userInfoValue(kDeletedObjectsKey).count();
        });
    context->processPendingChanges();
    // Both rows are gone, so a save that still tried to update one or delete the other would have
    // nothing to work on. It succeeds because neither object is on a list any more.
    EXPECT_TRUE(context->save());
    NotificationCenter::defaultCenter().removeObserver(token);
    reader.join();
    EXPECT_EQ(announced, 0u);  // the merge announced them as deleted already
    EXPECT_FALSE(context->hasChanges());
}

TEST_F(Stack, AnObjectReachedThroughARelationshipDuringAResetIsOutsideTheContextToo) {
    // Only the people are held here, their addresses only by the context, until the other thread
    // reaches one from a person the reset already let go of.
    std::vector<ManagedObjectRef> people;
    for (int i = 0; i < 200; ++i) {
        people.push_back(person("p" + std::to_string(i), i));
        people.back()->setValueForKey("address", context->insertNewObjectForEntityForName("Address"));
    }
    ASSERT_TRUE(context->save());  // no list of changes holds the addresses either
    // Filled by the reader alone and read here after the join, so it needs no lock.
    std::vector<ManagedObjectRef> reached;
    std::atomic<bool> go{false};
    std::thread reader([&] {
        while (!go.load()) {
        }
        for (const auto& p : people) {
            while (p->managedObjectContext()) {
            }
            // The relationship may already be empty when the reader gets there, so finding no
            // address is accepted. Any address that is found is kept, to be checked after the
            // reset.
            if (auto address = p->objectForKey("address")) reached.push_back(std::move(address));
        }
    });
    go = true;
    context->reset();
    reader.join();
    size_t stillInside = 0;
    // Adds 1 for each address that still names a context. The message shows how many were reached,
    // since that number changes from run to run.
    for (const auto& address : reached) stillInside += address->managedObjectContext() != nullptr;
    EXPECT_EQ(stillInside, 0u) << "of " << reached.size();
}

TEST_F(Stack, AnObjectAMergeLetsGoOfAndOneThatStaysNeverWriteEachOther) {
    // Ada keeps a change of her own, so the merge leaves her pointing at the address it lets go
    // of; each side then drops the relationship under its own lock, at the same time.
    auto ada = person("Ada", 1);
    auto home = context->insertNewObjectForEntityForName("Address");
    ada->setValueForKey("address", home);
    ASSERT_TRUE(context->save());
    // Deletes the address and leaves Ada's row in place, so the merge lets one end of the
    // relationship go and keeps the other.
    auto saved = deletedElsewhere({home});
    ada->setValueForKey("name", "Ada L.");
    context->mergeChangesFromContextDidSaveNotification(saved);
    ASSERT_FALSE(home->managedObjectContext());

    // Both threads count themselves in and wait for 2, so the two ends are cleared at nearly the
    // same moment.
    std::atomic<int> ready{0};
    std::thread outside([&] {
        ++ready;
        while (ready.load() < 2) {
        }
        // Clearing resident here would normally clear address on Ada as well, but she is inside
        // the context and home is not, so this thread must leave her alone.
        home->setValueForKey("resident", Value());
        for (int i = 0; i < 50; ++i) (void)home->valueForKey("resident");
    });
    ++ready;
    while (ready.load() < 2) {
    }
    // Reads the relationship while the other thread clears its own end, then clears this end
    // within the context.
    for (int i = 0; i < 50; ++i) (void)ada->valueForKey("address");
    ada->setValueForKey("address", Value());
    outside.join();
    EXPECT_FALSE(ada->objectForKey("address"));
    EXPECT_FALSE(home->objectForKey("resident"));
    // Ada is the one updated object; home must not come back into the context's lists through the
    // relationship.
    EXPECT_EQ(context->updatedObjects(), (std::vector<ManagedObjectRef>{ada}));
}

// Goes from unmarked to marked and back, asking after each step, so that clearing is shown to work
// and not just setting.
TEST_F(Stack, TheBackupMarkIsAnExtendedAttributeOrAMarkerFile) {
    std::string folder = stringByAppendingPathComponent(container.container().documentsPath(), "Marked");
    ASSERT_TRUE(createDirectoryAtPath(folder, true));
    EXPECT_FALSE(isExcludedFromBackup(folder));
    ASSERT_TRUE(setExcludedFromBackup(folder, true));
    EXPECT_TRUE(isExcludedFromBackup(folder));
    ASSERT_TRUE(setExcludedFromBackup(folder, false));
    EXPECT_FALSE(isExcludedFromBackup(folder));
    Error error;
    // Marking a path that does not exist fails with a POSIX error instead of creating something
    // there.
    EXPECT_FALSE(setExcludedFromBackup(folder + "/missing", true, &error));
    EXPECT_EQ(error.domain(), Error::kPOSIXErrorDomain);
}

}  // namespace
