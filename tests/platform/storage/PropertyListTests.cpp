/*
 * Checks reading and writing of property lists in XML and binary form, using three kinds of
 * evidence. Values are written and read back for equality, hand-built bytes from binaryPlist feed
 * the reader damaged or hostile structures, and the libplist library serves as a reference for
 * what the binary form should be. For that last part libraryNode and libraryBinary turn a value
 * into the library's bytes, while libraryRead and libraryValue go the other way. Input that is
 * refused must give a result without a value, in most tests together with an exact error code, and
 * the hostile structures must also be refused quickly.
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeyedArchive.h"
#include "platform/storage/PropertyList.h"
#include "platform/text/Unicode.h"

using namespace platform;

namespace {

Data bytesOf(std::string_view s) { return Data(s.begin(), s.end()); }

// A binary property list from its objects (each already encoded, with references of refSize bytes).
Data binaryPlist(const std::vector<Data>& objects, uint8_t offsetSize = 2, uint64_t top = 0, uint8_t refSize = 1) {
    Data out = bytesOf("bplist00");
    // Each object's position is noted before it is appended, so the positions count from the start
    // of the file and include the eight header bytes.
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    const uint64_t table = out.size();
    // Positions are written with the highest byte first, in offsetSize bytes: 0x0123 in two bytes
    // becomes 01 23. Higher bytes are dropped silently, so the size must suit the length of the
    // list.
    for (uint64_t off : offsets)
        for (int i = offsetSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(off >> (8 * i)));
    // The trailer comes to 32 bytes: six zeros, the two sizes, then three eight-byte numbers for
    // the object count, the top object and the table's position.
    Data trailer(6, 0);
    trailer.push_back(offsetSize);
    trailer.push_back(refSize);
    // Nothing checks the top index against the number of objects, which lets tests name one past
    // the end.
    for (uint64_t v : {uint64_t{objects.size()}, top, table})
        for (int i = 7; i >= 0; --i) trailer.push_back(static_cast<uint8_t>(v >> (8 * i)));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

// A dictionary with an example of each kind that both forms can hold, plus the edges where kinds
// meet. 9223372036854775808 is the first integer that no longer fits the signed type. Null is left
// out because it has no stored form, and the texts include characters that XML has to escape.
Value everyType() {
    Value nested;
    nested.set("list", Value(Value::Array{Value(1), Value("two"), Value(Value::Array{}), Value(Value::Dictionary{})}));
    Value v;
    v.set("true", Value(true))
        .set("false", Value(false))
        .set("zero", Value(0))
        .set("negative", Value(-42))
        .set("int64 min", Value(std::numeric_limits<int64_t>::min()))
        .set("int64 max", Value(std::numeric_limits<int64_t>::max()))
        .set("uint64 above int64", Value(uint64_t{9223372036854775808ull}))
        .set("uint64 max", Value(std::numeric_limits<uint64_t>::max()))
        .set("double", Value(3.25))
        .set("tiny double", Value(1e-300))
        .set("negative double", Value(-0.1))
        .set("string", Value("plain"))
        .set("unicode \u00E9\U0001D11E", Value("\u4E2D\u6587 <&> \"quoted\" \t\n"))
        .set("empty string", Value(""))
        .set("data", Value(Data{0x00, 0xFF, 0x10, 0x80}))
        .set("empty data", Value(Data{}))
        .set("date", Value(Date::fromReferenceDate(721692800)))
        .set("date before 2001", Value(Date::fromReferenceDate(-86400 * 365)))
        .set("epoch", Value(Date{0}))
        .set("nested", nested);
    return v;
}

}  // namespace

TEST(PropertyList, RoundTripsEveryTypeInBothForms) {
    const Value original = everyType();
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
        Error error;
        auto data = PropertyList::dataWithPropertyList(original, format, &error);
        ASSERT_TRUE(data) << error.localizedDescription();
        PropertyListFormat seen{};
        auto back = PropertyList::propertyListWithData(*data, &seen, &error);
        ASSERT_TRUE(back) << error.localizedDescription();
        // The reader works out the form from the bytes alone and reports it, so it has to match
        // the one chosen for writing.
        EXPECT_EQ(seen, format);
        EXPECT_EQ(*back, original) << back->description();
        // Signedness survives: big unsigned values come back unsigned, negatives signed.
        EXPECT_EQ((*back)["uint64 max"].type(), Value::Type::UInt);
        EXPECT_EQ(*(*back)["uint64 max"].uintIf(), std::numeric_limits<uint64_t>::max());
        EXPECT_EQ(*(*back)["uint64 above int64"].uintIf(), 9223372036854775808ull);
        EXPECT_EQ(*(*back)["negative"].intIf(), -42);
        EXPECT_EQ(*(*back)["int64 min"].intIf(), std::numeric_limits<int64_t>::min());
        // Zero must come back as a signed integer, neither unsigned nor the boolean false.
        EXPECT_EQ((*back)["zero"].type(), Value::Type::Int);
    }
}

// Shared bytes are data to every reader: the same type, size, equality, description, and the same
// bytes in both list forms and in keyed archives (moved in or not), while copies share one buffer.
TEST(PropertyList, SharedDataIsWrittenAsOwnedData) {
    const Data big(70000, 0x5A);  // large enough for 3-byte offsets
    auto owned = everyType();
    owned.set("big", Value(big)).set("list", Value(Value::Array{Value(big), Value(Data{7})}));
    auto shared = everyType();
    const auto buffer = std::make_shared<const Data>(big);
    shared.set("data", Value(std::make_shared<const Data>(Data{0x00, 0xFF, 0x10, 0x80})))
        .set("empty data", Value(Value::SharedData()))
        .set("big", Value(buffer))
        .set("list", Value(Value::Array{Value(buffer), Value(std::make_shared<const Data>(Data{7}))}));

    EXPECT_EQ(shared, owned);
    // This one was built from an empty shared pointer. It still counts as data, and the equality
    // above matches it with an owned, empty buffer.
    EXPECT_EQ(shared["empty data"].type(), Value::Type::Data);
    EXPECT_EQ(shared["big"].count(), big.size());
    EXPECT_EQ(shared.description(), owned.description());
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary})
        EXPECT_EQ(PropertyList::dataWithPropertyList(shared, format), PropertyList::dataWithPropertyList(owned, format));
    const auto archive = KeyedArchiver::archivedDataWithRootObject(owned);
    ASSERT_TRUE(archive);
    EXPECT_EQ(KeyedArchiver::archivedDataWithRootObject(shared), archive);
    // The temporary copy takes the path for values that are given up, while the line before passes
    // a value the caller keeps; both must give the same bytes.
    EXPECT_EQ(KeyedArchiver::archivedDataWithRootObject(Value(shared)), archive);

    // Copies and archives take references, never the bytes; taking the bytes out of a shared
    // value copies them and leaves the buffer as it was.
    const Value copy = shared;
    // Comparing pointers, not contents, shows that copying the value did not duplicate the 70000
    // bytes.
    EXPECT_EQ(copy["big"].sharedDataIf(), buffer);
    EXPECT_EQ(copy["big"].dataIf(), buffer.get());
    // Owned data has no shared buffer to hand out, so null here does not mean that the value is
    // not data; dataIf is the call that covers both.
    EXPECT_EQ(owned["big"].sharedDataIf(), nullptr);
    Value taken = copy["big"];
    EXPECT_EQ(taken.takeData(), big);
    EXPECT_EQ(*buffer, big);
    // Taking from a shared value leaves that value as it was, still pointing at the buffer. Taking
    // from an owned one, just below, empties it.
    EXPECT_EQ(taken.dataIf(), buffer.get());
    Value mine(big);
    EXPECT_EQ(mine.takeData(), big);
    EXPECT_EQ(mine.count(), 0u);
    // A value that is not data gives empty bytes instead of failing.
    EXPECT_EQ(Value("text").takeData(), Data{});
}

TEST(PropertyList, XMLTextIsTheStandardForm) {
    Value v;
    v.set("big", Value(std::numeric_limits<uint64_t>::max())).set("neg", Value(-1)).set("s", Value("a<b"));
    auto xml = PropertyList::dataWithPropertyList(v, PropertyListFormat::XML);
    ASSERT_TRUE(xml);
    const std::string text(xml->begin(), xml->end());
    // The unsigned maximum has the same 64 bits as -1, so the writer has to go by the value's type
    // to print the right one of the two.
    EXPECT_NE(text.find("<integer>18446744073709551615</integer>"), std::string::npos) << text;
    EXPECT_NE(text.find("<integer>-1</integer>"), std::string::npos);
    EXPECT_NE(text.find("<string>a&lt;b</string>"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this means that the text
    // begins with the XML declaration.
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
}

TEST(PropertyList, DatesKeepMicrosecondsInBinaryAndSecondsInXML) {
    // Covers moments on both sides of the reference date. The last is given in seconds since 1970,
    // the others relative to the reference date.
    const Date cases[] = {Date::fromReferenceDate(0.5), Date::fromReferenceDate(123456.25),
                          Date::fromReferenceDate(-4.75), Date::fromReferenceDate(-86400.000001),
                          Date{1700000000.123456}};
    for (const Date& d : cases) {
        Value v(Value::Array{Value(d)});
        auto bin = PropertyList::dataWithPropertyList(v, PropertyListFormat::Binary);
        ASSERT_TRUE(bin);
        auto back = PropertyList::propertyListWithData(*bin);
        ASSERT_TRUE(back);
        // Near 1.7 billion seconds, neighbouring doubles lie about 0.00000024 apart, so a
        // tolerance of one microsecond is wide enough for rounding and narrow enough to catch a
        // lost microsecond field.
        EXPECT_NEAR((*back)[0].dateIf()->secondsSince1970, d.secondsSince1970, 1e-6) << d.secondsSince1970;

        auto xml = PropertyList::dataWithPropertyList(v, PropertyListFormat::XML);
        ASSERT_TRUE(xml);
        back = PropertyList::propertyListWithData(*xml);
        ASSERT_TRUE(back);
        // The fraction is cut toward the reference date and not rounded down: -4.75 becomes -4,
        // and 123456.25 becomes 123456.
        EXPECT_NEAR((*back)[0].dateIf()->secondsSinceReferenceDate(), std::trunc(d.secondsSinceReferenceDate()), 1e-6);
    }
}

TEST(PropertyList, ScalarRootsAndKeyedArchiveReferences) {
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
        for (const Value& v : {Value("root string"), Value(7), Value(2.5), Value(true), Value(Data{1, 2})}) {
            auto data = PropertyList::dataWithPropertyList(v, format);
            ASSERT_TRUE(data);
            EXPECT_EQ(PropertyList::propertyListWithData(*data), v);
        }
        // A dictionary with just this key is how a keyed-archive reference appears as a value. It
        // must return in the same shape from both forms, though libraryNode below shows that the
        // library has a separate node type for it.
        Value uid;
        uid.set("CF$UID", Value(5));
        auto data = PropertyList::dataWithPropertyList(Value(Value::Array{uid}), format);
        ASSERT_TRUE(data);
        EXPECT_EQ(PropertyList::propertyListWithData(*data), Value(Value::Array{uid}));
    }
}

TEST(PropertyList, ValuesWithoutAFormAreRefusedNotMangled) {
    struct Case {
        Value value;
        PropertyListFormat format;
    };
    Value withNull;
    withNull.set("k", Value());
    // Each value is paired with a form that cannot hold it. The string with a NUL is built with an
    // explicit length, because a plain literal would end at the NUL. The date lies 10000000000
    // seconds from the reference date, past the 2147483647 that a signed 32-bit count of seconds
    // can reach.
    const Case cases[] = {
        {Value(), PropertyListFormat::Binary},
        {withNull, PropertyListFormat::XML},
        {Value(Value::Array{Value(std::string("a\0b", 3))}), PropertyListFormat::Binary},
        {Value(Value::Array{Value("bad \xFF utf8")}), PropertyListFormat::Binary},
        {Value(Value::Array{Value("bell \x07")}), PropertyListFormat::XML},
        {Value(Value::Array{Value(Date::fromReferenceDate(1e10))}), PropertyListFormat::Binary},
    };
    for (const auto& c : cases) {
        Error error;
        EXPECT_FALSE(PropertyList::dataWithPropertyList(c.value, c.format, &error)) << c.value.description();
        EXPECT_EQ(error.domain(), Error::kCocoaErrorDomain);
        EXPECT_EQ(error.code(), PropertyList::kWriteInvalidError);
    }
    // A control character that XML cannot carry is fine in the binary form.
    auto bin = PropertyList::dataWithPropertyList(Value(Value::Array{Value("bell \x07")}), PropertyListFormat::Binary);
    ASSERT_TRUE(bin);
    EXPECT_EQ((*PropertyList::propertyListWithData(*bin))[0], Value("bell \x07"));
}

TEST(PropertyList, DamagedInputIsRefusedWithAnError) {
    auto good = PropertyList::dataWithPropertyList(everyType(), PropertyListFormat::Binary);
    ASSERT_TRUE(good);
    // The two cut copies fail for different reasons: half a file has lost its trailer entirely,
    // while dropping one byte shifts each field in it by one position.
    std::vector<Data> inputs = {
        Data{},
        bytesOf("garbage"),
        bytesOf("bplist00"),
        bytesOf("<plist><dict><key>a</key>"),
        bytesOf("<?xml version=\"1.0\"?><plist><integer>12</plist>"),
        Data(good->begin(), good->begin() + static_cast<std::ptrdiff_t>(good->size() / 2)),
        Data(good->begin(), good->end() - 1),
    };
    Data flipped = *good;
    // Counted from the end, the last eight bytes give the table's position and the ninth is the
    // lowest byte of the top object's index. Flipping this bit turns index 0 into 64, and the list
    // has fewer objects than that.
    flipped[flipped.size() - 9] ^= 0x40;  // the offset table's position
    inputs.push_back(flipped);
    for (const auto& in : inputs) {
        Error error;
        EXPECT_FALSE(PropertyList::propertyListWithData(in, nullptr, &error)) << in.size();
        EXPECT_EQ(error.code(), PropertyList::kReadCorruptError);
    }
}

// A string holding a NUL character is refused on reading in every form, as both writers refuse
// it: a list that reads must also write. The binary reader hands such strings to the library,
// whose reading obeys the same rule.
TEST(PropertyList, StringsHoldingANulCharacterAreRefusedOnReading) {
    // The hand-built lists are sound apart from the NUL, so the refusal has to come from the
    // character itself. Both string encodings, different places in the tree and the XML spelling
    // as a character reference are covered.
    const std::vector<std::pair<const char*, Data>> cases = {
        {"ASCII string in an array", binaryPlist({Data{0xA1, 1}, Data{0x53, 'a', 0, 'b'}})},
        {"UTF-16 string as a dictionary value",
         binaryPlist({Data{0xD1, 1, 2}, Data{0x53, 'k', 'e', 'y'}, Data{0x62, 0x00, 'a', 0x00, 0x00}})},
        {"UTF-16 string at the top", binaryPlist({Data{0x61, 0x00, 0x00}})},
        {"XML character reference", bytesOf("<plist><array><string>a&#0;b</string></array></plist>")},
    };
    for (const auto& [name, bytes] : cases) {
        Error error;
        EXPECT_FALSE(PropertyList::propertyListWithData(bytes, nullptr, &error)) << name;
        EXPECT_EQ(error.code(), PropertyList::kReadCorruptError) << name;
    }
    Error error;
    // Reads one case a second time just for its message; the returned value does not matter here.
    PropertyList::propertyListWithData(cases[1].second, nullptr, &error);
    EXPECT_EQ(error.userInfo().at("NSDebugDescription"), Value("a string holds a NUL character"));
}

TEST(PropertyList, HostileStructuresAreRefusedQuickly) {
    // The clock runs over the whole test, so together the structures below have to be turned away
    // within five seconds.
    const auto started = std::chrono::steady_clock::now();
    // 40 arrays, each naming the next one twice: 2^40 elements once expanded.
    std::vector<Data> objects;
    // Array i names object i + 1 in both places. The last one, at index 39, names 40, which is the
    // integer appended on the next line.
    for (uint8_t i = 0; i < 40; ++i) objects.push_back(Data{0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    objects.push_back(Data{0x10, 0x01});
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist(objects)));
    // An array that contains itself.
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist({Data{0xA1, 0x00}})));
    // A reference to an object that does not exist, and a top object past the end.
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist({Data{0xA1, 0x07}})));
    // The list holds a single object, so the valid top index is 0 and 3 lies past the end.
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist({Data{0x10, 0x01}}, 2, 3)));
    // Nesting far deeper than any real list, in both forms.
    std::vector<Data> chain;
    // Object i - 1 names object i. One-byte references stop at 255, so these are split into two
    // bytes and the builder is told so. The objects take about 9000 bytes, which two-byte
    // positions still cover.
    for (int i = 1; i <= 3000; ++i) chain.push_back(Data{0xA1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
    chain.push_back(Data{0x10, 0x01});
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist(chain, 2, 0, 2)));
    std::string deep = "<plist>";
    // The text is well formed and merely too deep, so a reader that recurses without a limit would
    // run out of stack here.
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    for (int i = 0; i < 100000; ++i) deep += "</array>";
    deep += "</plist>";
    Error error;
    EXPECT_FALSE(PropertyList::propertyListWithData(bytesOf(deep), nullptr, &error));
    EXPECT_EQ(error.code(), PropertyList::kReadCorruptError);
    // Dictionary keys that are not plain strings (the parser library aborts on them).
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist({Data{0xD1, 1, 2}, Data{0x10, 5}, Data{0x09}})));
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist({Data{0xD1, 1, 2}, Data{0x53, 'a', 0, 'b'}, Data{0x09}})));
    EXPECT_FALSE(PropertyList::propertyListWithData(
        binaryPlist({Data{0xD1, 1, 2}, Data{0x62, 0, 'a', 0, 0}, Data{0x09}})));
    // The same dictionary with an ordinary key reads well, which shows that the refusals around it
    // are due to the key and not to how the list was built.
    EXPECT_TRUE(PropertyList::propertyListWithData(binaryPlist({Data{0xD1, 1, 2}, Data{0x53, 'a', 'b', 'c'}, Data{0x09}})));
    EXPECT_FALSE(PropertyList::propertyListWithData(bytesOf("<plist><dict><key>a&#0;b</key><true/></dict></plist>")));
    // The hexadecimal spelling with several zeros names the same character as the decimal one
    // above, so a search for a single fixed spelling would miss it.
    EXPECT_FALSE(PropertyList::propertyListWithData(bytesOf("<plist><dict><key>a&#x000;b</key><true/></dict></plist>")));
    // Written as single bytes because this input holds a real NUL, at which a literal passed
    // through bytesOf would end.
    EXPECT_FALSE(PropertyList::propertyListWithData(Data{'<', 'p', 'l', 'i', 's', 't', '>', 0, '<', '/', 'p', 'l', 'i',
                                                         's', 't', '>'}));
    // Entity declarations are not expanded.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
        "<plist><string>&b;&b;&b;&b;</string></plist>";
    auto v = PropertyList::propertyListWithData(bytesOf(laughs));
    // Refusing the text and reading it unexpanded are both acceptable. Full expansion would give 4
    // times 6 times 10, or 240 characters, which the limit of 100 rules out.
    if (v) {
        EXPECT_LT(v->count(), 100u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(PropertyList, FilesAreWrittenAtomicallyAndReadBack) {
    TemporaryAppContainer container;
    const std::string path = stringByAppendingPathComponent(container.container().documentsPath(), "state.plist");
    ASSERT_TRUE(PropertyList::writePropertyList(everyType(), path, PropertyListFormat::Binary));
    PropertyListFormat format{};
    EXPECT_EQ(PropertyList::propertyListWithContentsOfFile(path, &format), everyType());
    EXPECT_EQ(format, PropertyListFormat::Binary);
    Error error;
    EXPECT_FALSE(PropertyList::propertyListWithContentsOfFile(path + ".missing", nullptr, &error));
    EXPECT_EQ(error.code(), 260);
    // The error carries the path that was asked for, so a caller can report which file could not
    // be read.
    EXPECT_EQ(error.userInfo().at(Error::kFilePathKey), Value(path + ".missing"));
}

namespace {

// The binary form as the property-list library writes it from the same values: the form that
// stored files, pasteboards and peers already hold, which our own writer must keep byte for byte.
plist_t libraryNode(const Value& v) {
    switch (v.type()) {
        case Value::Type::Bool: return plist_new_bool(*v.boolIf());
        // The library takes the 64 bits as unsigned, so a negative number is passed as its two's
        // complement: -42 becomes 2^64 - 42.
        case Value::Type::Int: return plist_new_uint(static_cast<uint64_t>(*v.intIf()));
        case Value::Type::UInt: {
            // Above the signed range that same call would be ambiguous, as the unsigned maximum
            // has the bits of -1. Such numbers go through the library's XML parser instead, which
            // sees the digits and can tell the two apart.
            if (*v.uintIf() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return plist_new_uint(*v.uintIf());
            const std::string xml = "<plist version=\"1.0\"><integer>" + std::to_string(*v.uintIf()) + "</integer></plist>";
            plist_t node = nullptr;
            plist_from_xml(xml.c_str(), static_cast<uint32_t>(xml.size()), &node);
            return node;
        }
        case Value::Type::Double: return plist_new_real(*v.doubleIf());
        // The text is handed over as a C string and so ends at the first NUL; the values compared
        // here contain none.
        case Value::Type::String: return plist_new_string(v.stringIf()->c_str());
        case Value::Type::Data:
            return plist_new_data(reinterpret_cast<const char*>(v.dataIf()->data()), v.dataIf()->size());
        case Value::Type::Date: {
            const double ref = v.dateIf()->secondsSinceReferenceDate();
            const double whole = std::trunc(ref);
            // Whole seconds and microseconds are passed separately. Truncating gives both parts
            // the same sign: -1.5 becomes -1 second and -500000 microseconds.
            return plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(std::lround((ref - whole) * 1e6)));
        }
        case Value::Type::Array: {
            plist_t node = plist_new_array();
            // The array takes ownership of the node it is given, so freeing the root later frees
            // the whole tree.
            for (const auto& e : *v.arrayIf()) plist_array_append_item(node, libraryNode(e));
            return node;
        }
        case Value::Type::Dictionary: {
            const auto& d = *v.dictionaryIf();
            // Must be tested before the general case below, or a reference would be written as an
            // ordinary dictionary with one key.
            if (d.size() == 1 && d.begin()->first == "CF$UID") return plist_new_uid(*d.begin()->second.asUInt64());
            plist_t node = plist_new_dict();
            for (const auto& [key, e] : d) plist_dict_set_item(node, key.c_str(), libraryNode(e));
            return node;
        }
        // Null has no node. The values passed in must not contain one, since the callers do not
        // check for a null pointer.
        default: return nullptr;
    }
}

Data libraryBinary(const Value& v) {
    plist_t node = libraryNode(v);
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(node, &out, &length);
    // The bytes are copied before the library's buffer is released. That buffer and the node tree
    // are separate allocations, and both have to be freed here.
    Data bytes(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + length);
    std::free(out);
    plist_free(node);
    return bytes;
}

// What the property-list library reads from binary bytes, as values (the types that the lists
// below hold).
Value libraryValue(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The reverse of the cast in libraryNode: bits that stand for a negative number become
            // one again. An unsigned value above the signed range would come out negative too, so
            // lists read this way should not hold any.
            return Value(static_cast<int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            uint64_t length = 0;
            const char* p = plist_get_string_ptr(node, &length);
            // The library may return bytes that are not valid UTF-8, as with the single byte 0xE9
            // in a test below. Cleaning them here gives a value that can be compared with what our
            // reader returns.
            return Value(sanitizedUTF8(std::string_view(p, length)));
        }
        case PLIST_DATA: {
            uint64_t length = 0;
            const auto* p = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(node, &length));
            // The pointer belongs to the node, which libraryRead frees afterwards, so the bytes
            // have to be copied.
            return Value(Data(p, p + length));
        }
        case PLIST_UID: {
            uint64_t uid = 0;
            plist_get_uid_val(node, &uid);
            // Gives the one-key dictionary that libraryNode turns into a reference, so both
            // directions use the same shape.
            return Value(Value::Dictionary{{"CF$UID", Value(static_cast<int64_t>(uid))}});
        }
        case PLIST_ARRAY: {
            Value::Array out;
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i) out.push_back(libraryValue(plist_array_get_item(node, i)));
            return Value(std::move(out));
        }
        case PLIST_DICT: {
            Value::Dictionary out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t item = nullptr;
                // Each step hands over a newly allocated key, which the loop must free, and an
                // item that still belongs to the dictionary. A null item marks the end.
                plist_dict_next_item(node, it, &key, &item);
                if (!item) break;
                // If two keys become equal once cleaned, the later one replaces the earlier.
                out.insert_or_assign(sanitizedUTF8(key), libraryValue(item));
                std::free(key);
            }
            std::free(it);
            return Value(std::move(out));
        }
        default: return Value();
    }
}

Value libraryRead(const Data& bytes) {
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()), &node);
    // A text that none of the expected lists equals, so input the library cannot read shows up as
    // a failed comparison and not as a crash on a null node.
    if (!node) return Value("unreadable");
    Value v = libraryValue(node);
    plist_free(node);
    return v;
}

}  // namespace

TEST(PropertyList, BinaryFormIsByteForByteTheEstablishedOne) {
    // Sharing rules (equal scalars, keys and strings once; a key apart from an equal string; a
    // boolean apart from an equal integer), reals in four or eight bytes, UTF-16 strings and
    // surrogate pairs, long lengths, wide references and offsets, keyed-archive references.
    Value shared;
    // Sets up pairs that must share one stored object or must not: "name" is both a key and a
    // value, 1 appears as signed and as unsigned, and true stands next to 1.
    shared.set("name", Value("name")).set("one", Value(1)).set("uone", Value(uint64_t{1})).set("yes", Value(true));
    // The same number once as an integer and once as a reference, which must stay two objects.
    shared.set("mid", Value(70000)).set("uid", Value(Value::Dictionary{{"CF$UID", Value(70000)}}));
    shared.set("again", Value(Value::Array{Value(1), Value(true), Value("name"), Value(1.5), Value(1.5), Value(false)}));
    // The reals lie on both sides of what four bytes hold exactly: 0.5 fits, 0.1 and 16777217
    // (2^24 + 1) do not, and 1e40 is beyond the range. Positive and negative zero compare equal
    // but differ in their bits, so treating them as one object would lose the sign.
    Value reals = Value(Value::Array{Value(0.5), Value(0.1), Value(-0.0), Value(0.0), Value(1e40), Value(-3.25),
                                     Value(std::numeric_limits<double>::infinity()), Value(std::nan("")),
                                     Value(16777217.0), Value(1e-45)});
    // Fifteen characters is the first length that no longer fits in a string's leading byte and
    // needs a separate count. The last text is long and has a single character outside ASCII, at
    // its very end, so the choice of encoding depends on looking at all of it.
    Value text = Value(Value::Array{Value("fifteen chars!!"), Value(std::string(300, 'x')), Value("\u00E9"),
                                    Value("caf\u00E9 \u4E2D\u6587 \U0001F600 and more than fifteen"),
                                    Value(std::string(20000, 'y') + "\u00FF")});
    // With 700 different strings, object numbers pass 255 and references need two bytes.
    Value::Array many;
    for (int i = 0; i < 700; ++i) many.push_back(Value("item " + std::to_string(i)));
    Value::Dictionary wide;
    for (int i = 0; i < 40; ++i) wide["key " + std::to_string(i)] = Value(i * 1000);
    Data big(70000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    Value large;
    large.set("data", Value(big)).set("many", Value(many)).set("wide", Value(wide)).set("small", Value(Data(20, 1)));
    Value dates = Value(Value::Array{Value(Date::fromReferenceDate(721692800.25)), Value(Date::fromReferenceDate(-1.5)),
                                     Value(Date{0}), Value(Date::fromReferenceDate(0.000001))});
    Value archiveValue;
    archiveValue.set("title", Value("t")).set("list", Value(Value::Array{Value("t"), Value(Data{1, 2})}));
    // Reading a real archive back as a list gives a value with many references in it, as the
    // archiver itself arranges them.
    auto archive = KeyedArchiver::archivedDataWithRootObject(archiveValue);
    ASSERT_TRUE(archive);
    auto archivePlist = PropertyList::propertyListWithData(*archive);
    ASSERT_TRUE(archivePlist);

    const std::vector<std::pair<const char*, Value>> cases = {
        {"every type", everyType()}, {"shared", shared},          {"reals", reals},
        {"text", text},              {"large", large},            {"dates", dates},
        {"keyed archive", *archivePlist}, {"scalar root", Value(42)}, {"empty", Value(Value::Dictionary{})},
        {"data root", Value(big)},
    };
    for (const auto& [name, value] : cases) {
        auto ours = PropertyList::dataWithPropertyList(value, PropertyListFormat::Binary);
        ASSERT_TRUE(ours) << name;
        const Data theirs = libraryBinary(value);
        EXPECT_EQ(*ours, theirs) << name;
        if (*ours != theirs) {
            // Finds the first differing byte for the message, since printing two large buffers
            // would tell a maintainer little.
            size_t at = 0;
            while (at < ours->size() && at < theirs.size() && (*ours)[at] == theirs[at]) ++at;
            ADD_FAILURE() << name << " differs at " << at << " of " << ours->size() << "/" << theirs.size();
        }
        // Read back and written again (NaN is not equal to itself as a value): the same bytes.
        auto back = PropertyList::propertyListWithData(*ours);
        ASSERT_TRUE(back) << name;
        EXPECT_EQ(PropertyList::dataWithPropertyList(*back, PropertyListFormat::Binary), ours) << name;
    }
    // And a small one pinned as bytes: what files written before hold.
    Value small;
    small.set("a", Value(1)).set("b", Value("x")).set("c", Value(Data{0xAB}));
    // The dictionary comes first, then each key directly followed by its value. Its seven bytes
    // start at 8, the six small objects start at 15 and take two bytes each, so the table begins
    // at 27, which is also the last number in the trailer.
    const Data pinned = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD3, 1, 3, 5, 2, 4, 6, 0x51, 'a', 0x10, 1, 0x51, 'b',
                         0x51, 'x', 0x51, 'c', 0x41, 0xAB, 8, 15, 17, 19, 21, 23, 25, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0,
                         0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 27};
    EXPECT_EQ(PropertyList::dataWithPropertyList(small, PropertyListFormat::Binary), pinned);
}

TEST(PropertyList, BinaryReadingGivesWhatTheLibraryReads) {
    auto str = [](std::string_view s) {
        // The length is merged into the low four bits of the marker, so this helper suits short
        // texts only, of fewer than fifteen bytes.
        Data d{static_cast<uint8_t>(0x50 | s.size())};
        d.insert(d.end(), s.begin(), s.end());
        return d;
    };
    // UTF-16: "é中" and a surrogate pair (U+1F600).
    const Data utf16 = {0x64, 0x00, 0xE9, 0x4E, 0x2D, 0xD8, 0x3D, 0xDE, 0x00};
    // Twenty bytes are too many for the marker's own count, so the length follows as a separate
    // integer object before the data.
    Data longData{0x4F, 0x10, 20};
    for (int i = 0; i < 20; ++i) longData.push_back(static_cast<uint8_t>(i));
    // In the second list the dictionary names object 1 as its key twice, with objects 3 and 4 as
    // the values. Our reader has to settle on the same one of the two as the library does.
    const std::vector<std::pair<const char*, Data>> cases = {
        {"integers of every width",
         binaryPlist({Data{0xA6, 1, 2, 3, 4, 5, 6}, Data{0x10, 0xFF}, Data{0x11, 0xFF, 0xFF},
                      Data{0x12, 0xFF, 0xFF, 0xFF, 0xFF}, Data{0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE},
                      Data{0x22, 0x3F, 0xC0, 0x00, 0x00}, Data{0x23, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}})},
        {"texts, shared references, a repeated key",
         binaryPlist({Data{0xD3, 1, 1, 2, 3, 4, 5}, str("key"), str("caf\xE9"), utf16, Data{0x09}, longData})},
        {"references",
         binaryPlist({Data{0xA3, 1, 2, 3}, Data{0x80, 7}, Data{0x81, 0x01, 0x00}, Data{0x83, 0, 1, 0, 0}})},
    };
    for (const auto& [name, bytes] : cases) {
        auto ours = PropertyList::propertyListWithData(bytes);
        ASSERT_TRUE(ours) << name;
        EXPECT_EQ(*ours, libraryRead(bytes)) << name << ": " << ours->description();
    }
    // What our writer writes reads back as the library reads it too, large values included.
    Value large;
    large.set("picture", Value(Data(300000, 0x5A))).set("title", Value("\u4E2D\u6587 title")).set("n", Value(-7));
    large.set("list", Value(Value::Array{Value(0.1), Value(true), Value(Data(16, 1))}));
    auto bytes = PropertyList::dataWithPropertyList(large, PropertyListFormat::Binary);
    ASSERT_TRUE(bytes);
    // Agreeing with the library and with the original are separate checks: the first alone would
    // pass if both readers misread the bytes in the same way.
    EXPECT_EQ(PropertyList::propertyListWithData(*bytes), libraryRead(*bytes));
    EXPECT_EQ(PropertyList::propertyListWithData(*bytes), large);
}
