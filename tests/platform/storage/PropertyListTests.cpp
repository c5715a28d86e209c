#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"

using namespace platform;

namespace {

Data bytesOf(std::string_view s) { return Data(s.begin(), s.end()); }

// A binary property list from its objects (each already encoded, with references of refSize bytes).
Data binaryPlist(const std::vector<Data>& objects, uint8_t offsetSize = 2, uint64_t top = 0, uint8_t refSize = 1) {
    Data out = bytesOf("bplist00");
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    const uint64_t table = out.size();
    for (uint64_t off : offsets)
        for (int i = offsetSize - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(off >> (8 * i)));
    Data trailer(6, 0);
    trailer.push_back(offsetSize);
    trailer.push_back(refSize);
    for (uint64_t v : {uint64_t{objects.size()}, top, table})
        for (int i = 7; i >= 0; --i) trailer.push_back(static_cast<uint8_t>(v >> (8 * i)));
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
}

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
        EXPECT_EQ(seen, format);
        EXPECT_EQ(*back, original) << back->description();
        // Signedness survives: big unsigned values come back unsigned, negatives signed.
        EXPECT_EQ((*back)["uint64 max"].type(), Value::Type::UInt);
        EXPECT_EQ(*(*back)["uint64 max"].uintIf(), std::numeric_limits<uint64_t>::max());
        EXPECT_EQ(*(*back)["uint64 above int64"].uintIf(), 9223372036854775808ull);
        EXPECT_EQ(*(*back)["negative"].intIf(), -42);
        EXPECT_EQ(*(*back)["int64 min"].intIf(), std::numeric_limits<int64_t>::min());
        EXPECT_EQ((*back)["zero"].type(), Value::Type::Int);
    }
}

TEST(PropertyList, XMLTextIsTheStandardForm) {
    Value v;
    v.set("big", Value(std::numeric_limits<uint64_t>::max())).set("neg", Value(-1)).set("s", Value("a<b"));
    auto xml = PropertyList::dataWithPropertyList(v, PropertyListFormat::XML);
    ASSERT_TRUE(xml);
    const std::string text(xml->begin(), xml->end());
    EXPECT_NE(text.find("<integer>18446744073709551615</integer>"), std::string::npos) << text;
    EXPECT_NE(text.find("<integer>-1</integer>"), std::string::npos);
    EXPECT_NE(text.find("<string>a&lt;b</string>"), std::string::npos);
    EXPECT_EQ(text.rfind("<?xml", 0), 0u);
}

TEST(PropertyList, DatesKeepMicrosecondsInBinaryAndSecondsInXML) {
    const Date cases[] = {Date::fromReferenceDate(0.5), Date::fromReferenceDate(123456.25),
                          Date::fromReferenceDate(-4.75), Date::fromReferenceDate(-86400.000001),
                          Date{1700000000.123456}};
    for (const Date& d : cases) {
        Value v(Value::Array{Value(d)});
        auto bin = PropertyList::dataWithPropertyList(v, PropertyListFormat::Binary);
        ASSERT_TRUE(bin);
        auto back = PropertyList::propertyListWithData(*bin);
        ASSERT_TRUE(back);
        EXPECT_NEAR((*back)[0].dateIf()->secondsSince1970, d.secondsSince1970, 1e-6) << d.secondsSince1970;

        auto xml = PropertyList::dataWithPropertyList(v, PropertyListFormat::XML);
        ASSERT_TRUE(xml);
        back = PropertyList::propertyListWithData(*xml);
        ASSERT_TRUE(back);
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
    flipped[flipped.size() - 9] ^= 0x40;  // the offset table's position
    inputs.push_back(flipped);
    for (const auto& in : inputs) {
        Error error;
        EXPECT_FALSE(PropertyList::propertyListWithData(in, nullptr, &error)) << in.size();
        EXPECT_EQ(error.code(), PropertyList::kReadCorruptError);
    }
}

TEST(PropertyList, HostileStructuresAreRefusedQuickly) {
    const auto started = std::chrono::steady_clock::now();
    // 40 arrays, each naming the next one twice: 2^40 elements once expanded.
    std::vector<Data> objects;
    for (uint8_t i = 0; i < 40; ++i) objects.push_back(Data{0xA2, static_cast<uint8_t>(i + 1), static_cast<uint8_t>(i + 1)});
    objects.push_back(Data{0x10, 0x01});
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist(objects)));
    // An array that contains itself.
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist({Data{0xA1, 0x00}})));
    // A reference to an object that does not exist, and a top object past the end.
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist({Data{0xA1, 0x07}})));
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist({Data{0x10, 0x01}}, 2, 3)));
    // Nesting far deeper than any real list, in both forms.
    std::vector<Data> chain;
    for (int i = 1; i <= 3000; ++i) chain.push_back(Data{0xA1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i)});
    chain.push_back(Data{0x10, 0x01});
    EXPECT_FALSE(PropertyList::propertyListWithData(binaryPlist(chain, 2, 0, 2)));
    std::string deep = "<plist>";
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
    EXPECT_TRUE(PropertyList::propertyListWithData(binaryPlist({Data{0xD1, 1, 2}, Data{0x53, 'a', 'b', 'c'}, Data{0x09}})));
    EXPECT_FALSE(PropertyList::propertyListWithData(bytesOf("<plist><dict><key>a&#0;b</key><true/></dict></plist>")));
    EXPECT_FALSE(PropertyList::propertyListWithData(bytesOf("<plist><dict><key>a&#x000;b</key><true/></dict></plist>")));
    EXPECT_FALSE(PropertyList::propertyListWithData(Data{'<', 'p', 'l', 'i', 's', 't', '>', 0, '<', '/', 'p', 'l', 'i',
                                                         's', 't', '>'}));
    // Entity declarations are not expanded.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;\">]>"
        "<plist><string>&b;&b;&b;&b;</string></plist>";
    auto v = PropertyList::propertyListWithData(bytesOf(laughs));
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
    EXPECT_EQ(error.userInfo().at(Error::kFilePathKey), Value(path + ".missing"));
}
