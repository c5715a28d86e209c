// JSON dictionaries of any shape into a registered plain class and into managed objects (the test
// model, every relationship read). Input form: JSON text.
//
// Whatever is read must write back as JSON, and managed objects made from it must save.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/Libraries/DataMapping/EntityMapping.h"
#include "app/Libraries/DataMapping/NSArray+Mapping.h"
#include "app/Libraries/DataMapping/NSManagedObject+Mapping.h"
#include "app/Libraries/DataMapping/NSObject+Mapping.h"
#include "platform/console/Console.h"
#include "platform/objectgraph/PersistentStoreCoordinator.h"
#include "tests/support/TestPaths.h"

namespace {

using platform::Value;

// One field for each kind of conversion the mapper is asked for, so a single JSON dictionary can
// reach the string, number, date, dictionary, array and nested-object paths. The plain member is a
// raw integer rather than a Value, so it is written through a different kind of property.
struct Node : platform::Object {
    Value title, count, when, info, children, next, anything;
    long long plain = 0;
    // Runs for every instance and names the element class of children, so dictionaries inside that
    // array can become nodes too. The class is looked up by name here, so FuzzNode has to be
    // registered before the first Node is made.
    Node() {
        quendle::setClassOfObjectsInArrayForKeyPath(*this, platform::Class::classNamed("FuzzNode"),
                                                    "children");
    }
};

struct Setup {
    // This member initializer runs before the constructor body and registers the class under its
    // name. The next property refers to FuzzNode itself, so nested dictionaries can recurse as
    // deep as the input goes.
    const platform::Class* node = &platform::ClassBuilder<Node>("FuzzNode")
                                       .object("title", "NSString", &Node::title)
                                       .object("count", "NSNumber", &Node::count)
                                       .object("when", "NSDate", &Node::when)
                                       .object("info", "NSDictionary", &Node::info)
                                       .object("children", "NSArray", &Node::children)
                                       .object("next", "FuzzNode", &Node::next)
                                       .object("anything", "", &Node::anything)
                                       .integer("plain", &Node::plain)
                                       .build();
    std::shared_ptr<platform::ManagedObjectContext> context =
        std::make_shared<platform::ManagedObjectContext>(platform::ConcurrencyType::PrivateQueue);
    const platform::Class* person = nullptr;

    Setup() {
        platform::Console::setSink([](const std::string&) {});
        auto model = platform::ManagedObjectModel::modelWithContentsOfFile(
            testsupport::testPath("OBJECTGRAPH_FIXTURES") + "/ObjectGraphModel/ObjectGraphModel.momd");
        // A missing model or store aborts at once, since otherwise the managed half would run
        // without testing anything.
        if (!model) std::abort();
        auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(model);
        // The in-memory SQLite database lets saves run real SQL without leaving files behind.
        if (!coordinator->addPersistentStoreWithType(platform::kSQLiteStoreType, "", ":memory:", {}))
            std::abort();
        context->setPersistentStoreCoordinator(coordinator);
        auto mapping = quendle::EntityMapping::sharedMapping();
        for (const auto& entity : model->entities()) {
            // Each entity name becomes a known class name, which the lookup of Person after the
            // loop depends on.
            platform::Class::registerClass(entity->name(), platform::Class::classNamed("NSManagedObject"),
                                           nullptr, std::nullopt);
            mapping->makeAllRelationshipsIncludedDuringDeserializationForEntityName(entity->name());
        }
        // Each entity names one relationship to read (the tables hold one name per entity).
        mapping->makeRelationshipIncludedDuringDeserializationForEntityName("Person", "items");
        mapping->makeRelationshipIncludedDuringDeserializationForEntityName("Item", "place");
        mapping->makeRelationshipIncludedDuringDeserializationForEntityName("Address", "resident");
        person = platform::Class::classNamed("Person");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once, on the first input, and shared by all later ones, so whatever an input leaves in
    // the context must be cleared before returning.
    static Setup setup;
    auto value = Value::fromJSON(std::string_view(reinterpret_cast<const char*>(data), size));
    // Both mappings below start from a dictionary, and the managed one dereferences dictionaryIf()
    // without a further check.
    if (!value || !value->isDictionary()) return 0;

    // Unfit values inside the dictionary are no excuse for a null result: any dictionary must give
    // an object, and that object must serialize.
    auto object = quendle::valueOfClassForJSONDictionary(setup.node, *value);
    if (!object || !quendle::JSONData(*object)) std::abort();
    // The same dictionary in a one-element array takes the array entry point, and its objects are
    // turned back into dictionaries before the JSON check.
    auto array = quendle::valueOfClassForJSONArray(setup.node, Value(Value::Array{*value}));
    if (!array || !Value(quendle::makeObjectsDictionaryValue(*array)).toJSON()) std::abort();

    auto managed = quendle::managedObjectForDictionary(setup.person, *value->dictionaryIf(), setup.context);
    if (!Value(quendle::dictionaryValue(managed)).toJSON()) std::abort();
    // Saving comes after the write-back check and before the reset, which would drop the unsaved
    // objects.
    if (!setup.context->save()) std::abort();
    setup.context->reset();
    return 0;
}
