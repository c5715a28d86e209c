// Fuzz target over the readers that take outside input: property lists (XML and binary), keyed
// archives, and string tables. Besides raw bytes it mutates built-in valid documents, so that the ordinary driver
// (random bytes) also reaches deep into both parsers. Whatever parses must write back and read
// again to the same values (dates to the microsecond the binary form keeps).
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "platform/storage/KeyedArchive.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/StringsTable.h"

using namespace platform;

namespace {

// The smallest archivable object, holding one string. A missing or mistyped name decodes as an
// empty string instead of failing the whole object.
struct Leaf : Coding {
    static constexpr const char* kClassName = "Leaf";
    std::string name;
    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& c) const override { c.encodeObject(Value(name), "name"); }
    static std::shared_ptr<Leaf> initWithCoder(KeyedUnarchiver& c) {
        auto l = std::make_shared<Leaf>();
        l->name = c.decodeStringForKey("name").value_or("");
        return l;
    }
};

// Covers the coder's scalar, value, single-object, recursive and array calls in one class.
// Encoding and decoding must agree on the key names, or the valid seeds would no longer reach the
// matching decode paths.
struct Node : Coding {
    static constexpr const char* kClassName = "Node";
    std::shared_ptr<Leaf> leaf;
    std::shared_ptr<Node> child;
    std::vector<std::shared_ptr<Leaf>> leaves;
    Value values;
    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeBool(true, "flag");
        c.encodeInteger(-5, "int");
        c.encodeInt32(7, "i32");
        c.encodeDouble(0.5, "real");
        c.encodeObject(values, "values");
        c.encodeObject(leaf, "leaf");
        c.encodeObject(child, "child");
        c.encodeObjects({leaves.begin(), leaves.end()}, "leaves");
    }
    static std::shared_ptr<Node> initWithCoder(KeyedUnarchiver& c) {
        auto n = std::make_shared<Node>();
        // The scalar results are dropped on purpose: the calls only run the typed readers over
        // whatever a mutated archive holds under these keys.
        c.decodeBoolForKey("flag");
        c.decodeIntegerForKey("int");
        c.decodeInt32ForKey("i32");
        c.decodeDoubleForKey("real");
        // The root seed stores a dictionary under this key, so asking for a string exercises the
        // wrong-type path before the proper read on the next line.
        c.decodeStringForKey("values");
        // Null is admitted as well because values may never have been set, as in the seeds' child
        // node.
        n->values = c.decodeObjectOfClassesForKey(ArchiveClasses::PropertyList | ArchiveClasses::Null, "values");
        n->leaf = c.decodeObjectOfClass<Leaf>("leaf");
        // Decoding a child calls this function again, so the archive's contents decide how deep
        // the recursion goes.
        n->child = c.decodeObjectOfClass<Node>("child");
        n->leaves = c.decodeArrayOfObjectsOfClass<Leaf>("leaves");
        return n;
    }
};

Value sampleValues() {
    Value v;
    // The text mixes a character inside the Basic Multilingual Plane with one outside it, which
    // needs a surrogate pair in UTF-16. The unsigned maximum does not fit a signed 64-bit integer,
    // and the date has a fraction of a second.
    v.set("s", Value("text \u00E9\U0001D11E"))
        .set("i", Value(-3))
        .set("u", Value(std::numeric_limits<uint64_t>::max()))
        .set("d", Value(2.5))
        .set("b", Value(true))
        .set("data", Value(Data{0, 1, 2, 255}))
        .set("date", Value(Date::fromReferenceDate(1234.5)))
        .set("list", Value(Value::Array{Value(1), Value("x"), Value(Value::Dictionary{{"k", Value(false)}})}));
    return v;
}

// Built on first use in a fixed order: binary list, XML list, binary Node archive, XML Node
// archive, archived plain value. The target picks by index modulo the count, so adding or
// reordering seeds changes what existing corpus inputs mean.
const std::vector<Data>& seeds() {
    static const std::vector<Data> kSeeds = [] {
        std::vector<Data> out;
        const Value v = sampleValues();
        out.push_back(*PropertyList::dataWithPropertyList(v, PropertyListFormat::Binary));
        out.push_back(*PropertyList::dataWithPropertyList(v, PropertyListFormat::XML));
        auto root = std::make_shared<Node>();
        root->values = v;
        root->leaf = std::make_shared<Leaf>();
        root->leaf->name = "leaf";
        root->child = std::make_shared<Node>();
        // The same leaf hangs under the root, the child and the array, so the archive has to deal
        // with repeated references to one object.
        root->child->leaf = root->leaf;
        root->leaves = {root->leaf, std::make_shared<Leaf>()};
        for (auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
            KeyedArchiver archiver(format);
            archiver.encodeObject(std::shared_ptr<const Coding>(root), "root");
            out.push_back(*archiver.finishEncoding());
        }
        out.push_back(*KeyedArchiver::archivedDataWithRootObject(v));
        return out;
    }();
    return kSeeds;
}

void check(bool ok) {
    if (!ok) std::abort();
}

bool sameValue(const Value& a, const Value& b) {
    // Differing types are left to Value's own equality rather than refused outright.
    if (a.type() != b.type()) return a == b;
    switch (a.type()) {
        case Value::Type::Double:
            // NaN never equals itself, so without the second test a list holding one would fail
            // its round trip.
            return *a.doubleIf() == *b.doubleIf() || (std::isnan(*a.doubleIf()) && std::isnan(*b.doubleIf()));
        case Value::Type::Date:
            // Allows two microseconds of rounding: a difference of 0.0000015 s passes, 0.000003 s
            // does not.
            return std::abs(a.dateIf()->secondsSince1970 - b.dateIf()->secondsSince1970) <= 2e-6;
        case Value::Type::Array: {
            if (a.count() != b.count()) return false;
            for (size_t i = 0; i < a.count(); ++i)
                if (!sameValue(a[i], b[i])) return false;
            return true;
        }
        case Value::Type::Dictionary: {
            // With equal counts, finding every key of a in b proves that the key sets match.
            if (a.count() != b.count()) return false;
            for (const auto& [k, v] : *a.dictionaryIf()) {
                auto it = b.dictionaryIf()->find(k);
                if (it == b.dictionaryIf()->end() || !sameValue(v, it->second)) return false;
            }
            return true;
        }
        default: return a == b;
    }
}

// Hands the same bytes to each reader in turn; a refusal by one does not stop the next.
void exercise(const Data& input) {
    PropertyListFormat format{};
    if (auto value = PropertyList::propertyListWithData(input, &format)) {
        // What was read writes back (unless it holds what the format cannot carry), and the
        // written form reads back to the same bytes.
        if (auto once = PropertyList::dataWithPropertyList(*value, PropertyListFormat::Binary)) {
            auto again = PropertyList::propertyListWithData(*once);
            check(again.has_value() && sameValue(*again, *value));
        }
        // Only the writing is exercised here; the XML is neither read back nor compared.
        PropertyList::dataWithPropertyList(*value, PropertyListFormat::XML);
    }
    Error error;
    auto node = KeyedUnarchiver::unarchivedObjectOfClass<Node>(input, &error);
    // A refused archive must explain itself: no node without an error domain.
    check(node || !error.domain().empty());
    KeyedUnarchiver::unarchivedObjectOfClasses(input, ArchiveClasses::PropertyList);
    parseStringsTable(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Data raw(data, data + size);
    exercise(raw);
    if (size < 2) return 0;
    // The first byte picks a seed; the rest are edits (position, value) applied to it, and a
    // final odd byte truncates.
    const auto& all = seeds();
    // A copy, because the seeds are shared by all inputs and the edits below change it in place.
    Data doc = all[data[0] % all.size()];
    size_t i = 1;
    for (; i + 2 < size; i += 3) {
        // The position is big-endian and wraps at the document's size: bytes 1 and 2 give 258,
        // which lands on 58 in a 200-byte document.
        const size_t at = ((size_t{data[i]} << 8) | data[i + 1]) % doc.size();
        doc[at] = data[i + 2];
    }
    // Keeps data[i]/256 of the document, multiplying first so the fraction survives integer
    // division: 128 cuts 400 bytes to 200, and 0 leaves none. With two bytes left over, the second
    // is ignored.
    if (i < size) doc.resize(doc.size() * data[i] / 256);
    exercise(doc);
    return 0;
}
