// Managed-object mapping and the JSON mapping of plain model objects.
#include "ObjectGraphTestSupport.h"
#include "app/Libraries/DataMapping/EntityMapping.h"
#include "app/Libraries/DataMapping/NSArray+Mapping.h"
#include "app/Libraries/DataMapping/NSDate+MappingPrivate.h"
#include "app/Libraries/DataMapping/NSManagedObject+Mapping.h"
#include "app/Libraries/DataMapping/NSObject+Mapping.h"
#include "app/Libraries/DataMapping/NSString+MappingPrivate.h"
#include "platform/locale/Locale.h"
#include "platform/locale/TimeZone.h"
#include "platform/objectgraph/PersistentStoreCoordinator.h"
#include "platform/storage/FileManager.h"

using namespace platform;
using namespace quendle;
using objectgraph_testing::modelClass;
using objectgraph_testing::ObjectGraphTest;

namespace {

// Checks the conversion between dictionaries and two kinds of objects: managed objects, where the
// shared mapping's switches decide what is written and read, and plain objects, where registered
// properties decide it. The managed tests build or read objects and change switches step by step,
// so a switch set early in a test stays in force for the calls after it. The shared mapping and
// the default time zone outlive the fixture, which is why both are set before each test and put
// back after it. The plain tests make their objects through readSample, which registers the
// classes on first use.
struct MappingTest : ObjectGraphTest {
    std::shared_ptr<EntityMapping> mapping = EntityMapping::sharedMapping();
    std::shared_ptr<ManagedObjectContext> context =
        std::make_shared<ManagedObjectContext>(ConcurrencyType::MainQueue);

    MappingTest() {
        // Clears before the test as well as after it, so settings left by other code that used the
        // shared mapping do not leak in.
        clearMapping();
        // One hour east of GMT fixes both the texts written and the instants read: Date{0.25} is
        // written as 01:00:00.250+0100, and 08:04:05 without an offset is read as 07:04:05 GMT.
        TimeZone::setDefault(TimeZone::forSecondsFromGMT(3600));
        auto coordinator = std::make_shared<PersistentStoreCoordinator>(
            ManagedObjectModel::modelWithContentsOfFile(objectgraph_testing::modelPath()));
        // EXPECT and not ASSERT, because a fatal assertion returns from its function and cannot be
        // used in a constructor.
        EXPECT_TRUE(coordinator->addPersistentStoreWithType(kSQLiteStoreType, "", ":memory:", {}));
        context->setPersistentStoreCoordinator(coordinator);
    }
    ~MappingTest() override {
        clearMapping();
        TimeZone::resetDefault();
    }
    // Walks a list of member-function pointers and calls each setter with an empty value. The list
    // works while all six setters share one signature, since auto deduces a single type for it.
    void clearMapping() {
        for (auto setter : {&EntityMapping::setMappingAttributes, &EntityMapping::setTransparentAttributes,
                            &EntityMapping::setTransparentRelationshipsDuringSerialization,
                            &EntityMapping::setTransparentAllRelationshipsDuringSerialization,
                            &EntityMapping::setIncludeRelationshipsDuringDeserialization,
                            &EntityMapping::setIncludeAllRelationshipsDuringDeserialization})
            ((*mapping).*setter)({});
    }
    // Inserts into the fixture's context and sets the values one key at a time; nothing is saved.
    // An empty dictionary gives an object on which no value was set.
    ManagedObjectRef make(const char* entity, Value::Dictionary values) {
        auto o = context->insertNewObjectForEntityForName(entity);
        for (auto& [k, v] : values) o->setValueForKey(k, v);
        return o;
    }
};

TEST_F(MappingTest, WritingNestsEverythingWithoutTheWayBackAndLeavesOutEmptyObjects) {
    auto ada = make("Person", {{"name", "Ada"}, {"age", 36}, {"birthday", Value(Date{0.25})}});
    auto home = make("Address", {{"city", "Oslo"}});
    ada->setValueForKey("address", home);
    auto lamp = make("Item", {{"title", "lamp"}});
    auto blank = make("Item", {});
    ada->setObjectsForKey("items", {lamp, blank});
    auto written = dictionaryValue(ada);
    EXPECT_EQ(written["name"], Value("Ada"));
    EXPECT_EQ(written["birthday"], Value("1970-01-01T01:00:00.250+0100"));
    EXPECT_EQ(Value(written["address"]), Value(Value::Dictionary{{"city", "Oslo"}}));        // no "resident"
    EXPECT_EQ(written["items"], Value(Value::Array{Value::Dictionary{{"title", "lamp"}}}));  // blank left out
    // An attribute without a value gets no key at all, not a null entry.
    EXPECT_FALSE(written.count("photo"));

    mapping->makeAllRelationshipsTransparentDuringSerializationForEntityName("Person");
    EXPECT_FALSE(dictionaryValue(ada).count("address"));
    // The entity-wide switch has to go before the next step; left on, it would hide items too, and
    // naming that one relationship would prove nothing.
    mapping->setTransparentAllRelationshipsDuringSerialization({});
    mapping->makeRelationshipTransparentDuringSerializationForEntityName("Person", "items");
    mapping->makeAttributeTransparentForEntityName("Person", "name");
    mapping->makeAttributeTransparentForEntityName("Person", "age");  // replaces "name"
    // Changes the key in the output: the attribute is still name but is written as fullName. The
    // check for it can pass because the call for age took name off the transparent list.
    mapping->mappingEntityName("Person", {{"name", "fullName"}});
    written = dictionaryValue(ada);
    EXPECT_FALSE(written.count("items"));
    EXPECT_FALSE(written.count("age"));
    EXPECT_EQ(written["fullName"], Value("Ada"));
}

TEST_F(MappingTest, ReadingConvertsAttributesAndReadsRelationshipsOnlyWhenBothSwitchesSayso) {
    // Several values are of another kind than their attribute: 7 becomes the text "7", "12abc"
    // gives its leading 12, "1.75m" gives 1.75, and the null serial stays null.
    const Value::Dictionary input = {{"name", 7},
                                     {"age", "12abc"},
                                     {"height", "1.75m"},
                                     {"serial", Value()},
                                     {"birthday", "2015-10-20 08:04:05"},
                                     {"address", Value::Dictionary{{"city", "Oslo"}}},
                                     {"items", Value::Dictionary{{"title", "lamp"}}}};
    // Makes a new object from the same input on each call, so a difference between two results
    // comes from the switches set in between.
    auto read = [&] {
        auto p = managedObjectForDictionary(modelClass("Person"), input, context);
        return p;
    };
    auto p = read();
    EXPECT_EQ(p->valueForKey("name"), Value("7"));
    EXPECT_EQ(p->valueForKey("age"), Value(12));
    EXPECT_EQ(p->valueForKey("height"), Value(1.75));
    EXPECT_TRUE(p->valueForKey("serial").isNull());
    // The text has no offset, so the default zone applies: 08:04:05 at +0100 is 07:04:05 GMT,
    // which is 1445324645 seconds after the start of 1970.
    EXPECT_EQ(p->valueForKey("birthday"), Value(Date{1445324645.0}));
    EXPECT_TRUE(p->valueForKey("address").isNull());
    // Here the text carries its own offset and names the same instant.
    EXPECT_EQ(dateValue("2015-10-20T08:04:05.000+0100"), Date{1445324645.0});
    EXPECT_FALSE(dateValue("20.10.2015"));

    // Reading a relationship needs both the entity-wide switch and the relationship's name. Each
    // is tried alone first and leaves address null; the reset in between keeps the first from
    // helping the second.
    mapping->makeAllRelationshipsIncludedDuringDeserializationForEntityName("Person");
    EXPECT_TRUE(read()->valueForKey("address").isNull());
    mapping->setIncludeAllRelationshipsDuringDeserialization({});
    mapping->makeRelationshipIncludedDuringDeserializationForEntityName("Person", "address");
    EXPECT_TRUE(read()->valueForKey("address").isNull());
    mapping->makeAllRelationshipsIncludedDuringDeserializationForEntityName("Person");
    p = read();
    EXPECT_EQ(p->objectForKey("address")->valueForKey("city"), Value("Oslo"));
    EXPECT_TRUE(p->objectsForKey("items").empty());  // not named
    // Naming items replaces address instead of adding to it, so the same input now fills the other
    // relationship.
    mapping->makeRelationshipIncludedDuringDeserializationForEntityName("Person", "items");
    p = read();
    ASSERT_EQ(p->objectsForKey("items").size(), 1u);  // a dictionary counts as an array of one
    EXPECT_TRUE(p->valueForKey("address").isNull());  // "address" no longer named

    // The null marker changes nothing; a value of the wrong kind ends the reading with a log line.
    safeSetValuesForKeysWithDictionary(p, {{"name", Value()}, {"weight", "heavy"}});
    EXPECT_EQ(p->valueForKey("name"), Value("7"));
    EXPECT_TRUE(log.contains("Unacceptable type of value for attribute"));
    // A class without an entity raises to the caller.
    const Class* robot =
        &Class::registerClass("Robot", Class::classNamed("NSManagedObject"), nullptr, std::nullopt);
    EXPECT_THROW(managedObjectForDictionary(robot, {}, context), ObjectGraphException);
    // Each dictionary gives an object, even an empty one, and the 5 is passed over without ending
    // the loop, so three elements give two objects. valueOfClassForJSONArray differs: it stops at
    // the first element it cannot convert.
    EXPECT_EQ(managedObjectsOfClass(modelClass("Item"),
                                    Value(Value::Array{Value::Dictionary{}, 5, Value::Dictionary{}}), context)
                  .size(),
              2u);
}

// Leaving out the way back cuts a direct return, such as from an address to its resident. Here the
// path runs through address, landmarks and owner and reaches the same person by another
// relationship, so the depth bound has to end it.
TEST_F(MappingTest, AGraphCyclingThroughThreeEntitiesStopsAtTheBound) {
    auto ada = make("Person", {{"name", "Ada"}});
    auto home = make("Address", {{"city", "Oslo"}});
    auto lamp = make("Item", {{"title", "lamp"}});
    ada->setValueForKey("address", home);
    home->setObjectsForKey("landmarks", {lamp});
    lamp->setValueForKey("owner", ada);
    auto written = dictionaryValue(ada);
    EXPECT_EQ(written["address"]["city"], Value("Oslo"));
    // The person appears a second time inside her own output, three relationships down, before the
    // bound is reached.
    EXPECT_EQ(written["address"]["landmarks"][size_t{0}]["owner"]["name"], Value("Ada"));
    EXPECT_TRUE(log.contains("nested deeper than"));
}

// ---------------------------------------------------------------- plain objects

struct Part : Object {
    Value label;
};
// Holds a property one level above Sample: reading fills it, while writing and
// classOfPropertyNamed cover the object's own class alone.
struct Base : Object {
    Value inherited;
};
struct Sample : Base {
    Value text, number, date, dict, list, tags, anything, mutableText, part;
    // A plain integer, not a Value. Reading a dictionary that has this key ends the filling here.
    long long count = 0;
    // NSArray does not say what its elements are, so the constructor names Part for list. The
    // class is looked up by name whenever a Sample is made, so Part has to be registered by then.
    Sample() { setClassOfObjectsInArrayForKeyPath(*this, Class::classNamed("Part"), "list"); }
};

// Registers the three classes once, on the first call, through a function-local static. Part and
// Base come first because Sample's declaration refers to both by name.
const Class& sampleClass() {
    // The explicit return type matters: a deduced one would drop the reference and return a Class
    // by value.
    static const Class& cls = [&]() -> const Class& {
        ClassBuilder<Part>("Part").object("label", "NSString", &Part::label).build();
        ClassBuilder<Base>("Base").object("inherited", "NSString", &Base::inherited).build();
        return ClassBuilder<Sample>("Sample", "Base")
            .object("text", "NSString", &Sample::text)
            .object("number", "NSNumber", &Sample::number)
            .object("date", "NSDate", &Sample::date)
            .object("dict", "NSDictionary", &Sample::dict)
            .object("list", "NSArray", &Sample::list)
            .object("tags", "NSArray", &Sample::tags)
            .object("anything", "", &Sample::anything)
            .object("mutableText", "NSMutableString", &Sample::mutableText)
            .object("part", "Part", &Sample::part)
            .integer("count", &Sample::count)
            .build();
    }();
    return cls;
}

// Calls sampleClass first, so registration precedes the reading. The cast gives null when no
// object was made or when it is not a Sample.
std::shared_ptr<Sample> readSample(const Value::Dictionary& input) {
    return std::dynamic_pointer_cast<Sample>(valueOfClassForJSONDictionary(&sampleClass(), Value(input)));
}

TEST_F(MappingTest, JSONReadingAndWritingFollowTheDeclaredTypes) {
    // German writes decimals with a comma, yet "3.5" must still be read as 3.5 under this locale.
    Locale::setCurrent(Locale("de_DE"));
    auto s = readSample({{"inherited", "base"},
                         {"text", 12},
                         {"number", "3.5"},
                         {"date", "2015-10-20 08:04:05"},
                         {"dict", Value::Dictionary{{"k", 1}}},
                         {"list", Value::Array{Value::Dictionary{{"label", "x"}}, 3}},
                         {"tags", Value::Array{"a"}},
                         {"anything", 5},
                         {"mutableText", "abc"},
                         {"part", "not a dictionary"}});
    // Put back before the first ASSERT, which could leave the test early with the locale still
    // changed.
    Locale::resetToEnvironment();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->inherited, Value("base"));
    EXPECT_EQ(s->text, Value("12"));
    EXPECT_EQ(s->number, Value(3.5));
    EXPECT_EQ(s->date, Value(Date{1445324645.0}));
    EXPECT_EQ(s->dict, Value(Value::Dictionary{{"k", 1}}));
    // No Part can be made from the 3, so the list ends up with one element.
    ASSERT_EQ(s->list.count(), 1u);
    EXPECT_EQ(s->list[size_t{0}].objectAs<Part>()->label, Value("x"));
    EXPECT_TRUE(s->tags.isNull());            // no element class named
    EXPECT_TRUE(s->anything.isNull());        // "id" names no class
    EXPECT_NE(s->mutableText, Value("abc"));  // not a text: a nested object is made
    ASSERT_TRUE(s->part.objectAs<Part>());    // a new part with nothing filled
    EXPECT_TRUE(s->part.objectAs<Part>()->label.isNull());

    // Writing: own properties only, array texts unchanged, one key renamed, dates in the first format.
    s->list = Value(Value::Array{"abc", Value(Date{0}), 5});
    s->text = "abc";
    makePropertyNamesMappingForKeyTargetKey(*s, "number", "amount");
    auto written = dictionaryValue(*s);
    EXPECT_FALSE(written.count("inherited"));
    EXPECT_EQ(written["list"], Value(Value::Array{"abc", "1970-01-01T01:00:00.000+0100", 5}));
    EXPECT_EQ(written["text"], Value("abc"));
    EXPECT_EQ(written["amount"], Value(3.5));
    EXPECT_FALSE(written.count("number"));
    // Read without an offset, written with milliseconds and offset: the instant survives, the text
    // does not.
    EXPECT_EQ(written["date"], Value("2015-10-20T08:04:05.000+0100"));
    EXPECT_TRUE(JSONString(*s));
}

TEST_F(MappingTest, APlainValuePropertyEndsTheFillingAndCyclesAreCut) {
    // Properties are filled in name order: anything, then count, where the filling ends, so text
    // keeps its null. The object is still returned.
    auto s = readSample({{"count", 5}, {"text", "later"}, {"anything", Value()}});
    EXPECT_EQ(s->count, 0);
    EXPECT_TRUE(s->text.isNull());  // after "count" in name order: not reached

    s->text = "me";
    s->anything = Value(std::static_pointer_cast<Object>(s));  // refers to itself
    auto written = dictionaryValue(*s);
    EXPECT_EQ(written["text"], Value("me"));
    // The object is written again inside itself, level after level, until the depth bound cuts it
    // off.
    EXPECT_EQ(written["anything"]["anything"]["text"], Value("me"));
    EXPECT_TRUE(log.contains("nested deeper than"));
    s->anything = Value();  // break the cycle for the leak checker
}

TEST_F(MappingTest, ArraysConvertByElementClassAndStopAtTheFirstFailure) {
    struct Case {
        const char* cls;
        Value::Array input;
        Value::Array expected;
    };
    // The number row gives 2 and 3 and loses the 4 behind "x"; the date row loses a good date
    // behind "bad". Those two rows tell stopping from skipping, which the rows with the bad
    // element last cannot.
    const std::vector<Case> cases = {
        {"NSString", {"a", 7, Value::Dictionary{}}, {"a", "7"}},
        {"NSNumber", {"2", 3, "x", 4}, {2, 3}},
        {"NSDate", {"2015-10-20 08:04:05", "bad", "2015-10-20 08:04:05"}, {Value(Date{1445324645.0})}},
        {"NSDictionary", {Value::Dictionary{{"a", 1}}, "b"}, {Value::Dictionary{{"a", 1}}}},
    };
    // A failing element shortens the array but the array is still returned, so the result can be
    // dereferenced in each row.
    for (const auto& c : cases)
        EXPECT_EQ(*valueOfClassForJSONArray(Class::classNamed(c.cls), Value(c.input)), c.expected) << c.cls;
    // Without a class there is no result at all, which is not the same as an empty array.
    EXPECT_FALSE(valueOfClassForJSONArray(nullptr, Value(Value::Array{})));
    EXPECT_FALSE(valueOfClassForJSONDictionary(nullptr, Value()));
    // The answer is a class name for object properties and a type code for plain ones, such as q
    // for long long. The property declared in Base gives no answer.
    EXPECT_EQ(classOfPropertyNamed(*readSample({}), "part"), "Part");
    EXPECT_EQ(classOfPropertyNamed(*readSample({}), "count"), "q");
    EXPECT_EQ(classOfPropertyNamed(*readSample({}), "anything"), "id");
    EXPECT_FALSE(classOfPropertyNamed(*readSample({}), "inherited"));
}

}  // namespace
