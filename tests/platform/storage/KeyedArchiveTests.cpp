/*
 * Checks that values and objects written by KeyedArchiver come back equal through KeyedUnarchiver,
 * and that anything unexpected is refused with an error instead of being half read. Pad and Record
 * are the sample classes: archiveOf encodes one under a key, and decodeRecord reads it back and
 * asks the coder at the end whether anything went wrong. For damage tests the archive is opened as
 * a plain property list with plistOf, changed by hand and written again with dataOf. Objects in
 * that list refer to each other by index into "$objects", which is what most of the edits tamper
 * with.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "platform/storage/KeyedArchive.h"
#include "platform/storage/PropertyList.h"

using namespace platform;

namespace {

// A minimal archivable class. Encoding and decoding must agree on both the keys and the kind of
// each member; a missing name decodes as an empty string.
struct Pad : Coding {
    static constexpr const char* kClassName = "Pad";
    std::string name;
    int64_t buttons = 0;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value(name), "name");
        coder.encodeInteger(buttons, "buttons");
    }
    static std::shared_ptr<Pad> initWithCoder(KeyedUnarchiver& coder) {
        auto pad = std::make_shared<Pad>();
        pad->name = coder.decodeStringForKey("name").value_or("");
        pad->buttons = coder.decodeIntegerForKey("buttons");
        return pad;
    }
};

// A record shaped like the application's persisted state, plus nested objects.
struct Record : Coding {
    static constexpr const char* kClassName = "Record";
    std::optional<std::string> uuid;
    bool firstLaunching = true;
    bool doNotPrompt = false;
    int64_t orientation = 0;
    double ratio = 0;
    // Goes through the 32-bit calls, unlike orientation, so the range tests further down put their
    // oversized numbers here.
    int32_t small = 0;
    Value extra;
    int64_t dollar = 0;
    std::shared_ptr<Pad> pad;
    // In sampleRecord this points to the same object as pad, which lets a test see whether
    // identity survives and not just equal contents.
    std::shared_ptr<Pad> samePad;
    std::vector<std::shared_ptr<Pad>> pads;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        // An unset identifier writes no key at all, and decoding a missing key gives nullopt, so
        // absent and empty stay different.
        if (uuid) coder.encodeObject(Value(*uuid), "UUID");
        coder.encodeBool(firstLaunching, "firstLaunching");
        coder.encodeBool(doNotPrompt, "doNotPrompt");
        coder.encodeInteger(orientation, "orientation");
        coder.encodeDouble(ratio, "ratio");
        coder.encodeInt32(small, "small");
        coder.encodeObject(extra, "extra");
        coder.encodeInteger(dollar, "$class");  // a caller's key that looks like the format's own
        coder.encodeObject(pad, "pad");
        coder.encodeObject(samePad, "samePad");
        // The braces build a new list from the iterators, because a vector of Pad pointers does
        // not convert by itself to a vector of pointers to the base class.
        coder.encodeObjects({pads.begin(), pads.end()}, "pads");
    }
    // No result is checked here. A member of the wrong kind is noticed by the coder, and
    // decodeRecord learns of it from finishDecoding, so a caller must not trust the returned
    // record before that call.
    static std::shared_ptr<Record> initWithCoder(KeyedUnarchiver& coder) {
        auto r = std::make_shared<Record>();
        r->uuid = coder.decodeStringForKey("UUID");
        r->firstLaunching = coder.decodeBoolForKey("firstLaunching");
        r->doNotPrompt = coder.decodeBoolForKey("doNotPrompt");
        r->orientation = coder.decodeIntegerForKey("orientation");
        r->ratio = coder.decodeDoubleForKey("ratio");
        r->small = coder.decodeInt32ForKey("small");
        r->extra = coder.decodeObjectOfClassesForKey(ArchiveClasses::PropertyList, "extra");
        r->dollar = coder.decodeIntegerForKey("$class");
        r->pad = coder.decodeObjectOfClass<Pad>("pad");
        r->samePad = coder.decodeObjectOfClass<Pad>("samePad");
        r->pads = coder.decodeArrayOfObjectsOfClass<Pad>("pads");
        return r;
    }
};

// The scalars differ from the initial values in Record, so a member that is never assigned while
// decoding shows up. For example, firstLaunching starts as true and is false here, and -70000 does
// not fit in 16 bits.
std::shared_ptr<Record> sampleRecord() {
    auto r = std::make_shared<Record>();
    r->uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
    r->firstLaunching = false;
    r->doNotPrompt = true;
    r->orientation = -3;
    r->ratio = 0.75;
    r->small = -70000;
    // Covers a nested array of mixed kinds, raw data and an integer above the signed 64-bit range,
    // all inside one plain value.
    r->extra.set("list", Value(Value::Array{Value(1), Value("two"), Value(Date::fromReferenceDate(10.5))}))
        .set("blob", Value(Data{1, 2, 3}))
        .set("big", Value(std::numeric_limits<uint64_t>::max()));
    r->dollar = 99;
    r->pad = std::make_shared<Pad>();
    r->pad->name = "joystick";
    r->pad->buttons = 4;
    r->samePad = r->pad;
    // The three pads are separate objects with names pad0 to pad2, so their order can be checked
    // after decoding.
    for (int i = 0; i < 3; ++i) {
        auto p = std::make_shared<Pad>();
        p->name = "pad" + std::to_string(i);
        p->buttons = i;
        r->pads.push_back(p);
    }
    return r;
}

// The default key is the one decodeRecord asks for; passing another makes an archive whose root
// cannot be found. A failed encoding is recorded as a test failure, but the function goes on and
// returns empty data.
Data archiveOf(const std::shared_ptr<const Coding>& object, const char* key = "ApplicationData",
               PropertyListFormat format = PropertyListFormat::Binary) {
    KeyedArchiver archiver(format);
    archiver.encodeObject(object, key);
    Error error;
    auto data = archiver.finishEncoding(&error);
    EXPECT_TRUE(data) << error.localizedDescription();
    return data.value_or(Data{});
}

// Returns a record only when the coder finishes without error; a record that was built along the
// way is dropped otherwise. Failure can come at two points: opening the data, which fills the
// error directly, or decoding members, whose error is copied from the coder.
std::shared_ptr<Record> decodeRecord(const Data& data, Error* error = nullptr) {
    auto coder = KeyedUnarchiver::forReadingWithData(data, error);
    if (!coder) return nullptr;
    auto record = coder->decodeObjectOfClass<Record>("ApplicationData");
    if (!coder->finishDecoding()) {
        // The coder's error is dereferenced without a test, so this relies on one being set
        // whenever finishDecoding returns false.
        if (error) *error = *coder->error();
        return nullptr;
    }
    return record;
}

// The archive as its property list, for surgery.
Value plistOf(const Data& data) { return PropertyList::propertyListWithData(data).value(); }
// Taking value() from an empty result throws, so an edited list that cannot be written stops the
// test instead of passing as empty data.
Data dataOf(const Value& plist) { return PropertyList::dataWithPropertyList(plist, PropertyListFormat::Binary).value(); }

// Builds a reference in the form the archive shows as a property list: a dictionary with a single
// key whose number is an index into "$objects". The number is signed so that tests can also make a
// negative one.
Value uid(int64_t n) {
    Value v;
    v.set("CF$UID", Value(n));
    return v;
}

}  // namespace

TEST(KeyedArchive, ObjectsRoundTripWithNestingAndSharedReferences) {
    const auto original = sampleRecord();
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
        Error error;
        auto back = decodeRecord(archiveOf(original, "ApplicationData", format), &error);
        ASSERT_TRUE(back) << error.localizedDescription();
        EXPECT_EQ(back->uuid, original->uuid);
        EXPECT_FALSE(back->firstLaunching);
        EXPECT_TRUE(back->doNotPrompt);
        EXPECT_EQ(back->orientation, -3);
        EXPECT_EQ(back->ratio, 0.75);
        EXPECT_EQ(back->small, -70000);
        // Compares the whole nested value at once, so the date, the data and the unsigned maximum
        // must each come back with an equal value.
        EXPECT_EQ(back->extra, original->extra) << back->extra.description();
        EXPECT_EQ(back->dollar, 99);
        ASSERT_TRUE(back->pad);
        EXPECT_EQ(back->pad->name, "joystick");
        EXPECT_EQ(back->pad, back->samePad);  // one object, referenced twice
        ASSERT_EQ(back->pads.size(), 3u);
        EXPECT_EQ(back->pads[2]->name, "pad2");
    }
}

TEST(KeyedArchive, WritesThePlatformsArchiveLayout) {
    // Apart from the identifier, this record keeps its initial values, which is where the true
    // flag and the zero orientation expected below come from.
    auto record = std::make_shared<Record>();
    record->uuid = "ID";
    const Value plist = plistOf(archiveOf(record));
    EXPECT_EQ(plist["$archiver"], Value("NSKeyedArchiver"));
    EXPECT_EQ(plist["$version"], Value(100000));
    EXPECT_EQ(plist["$objects"][0], Value("$null"));
    // From here the test follows references by hand: the top entry gives an index into "$objects",
    // the record found there gives further indexes for its identifier and its class.
    const Value& top = plist["$top"]["ApplicationData"];
    ASSERT_TRUE(top["CF$UID"].isInteger());
    const Value& rec = plist["$objects"][static_cast<size_t>(*top["CF$UID"].asInt64())];
    EXPECT_EQ(rec["firstLaunching"], Value(true));  // scalars stand in the record itself
    EXPECT_EQ(rec["orientation"], Value(0));
    EXPECT_EQ(plist["$objects"][static_cast<size_t>(*rec["UUID"]["CF$UID"].asInt64())], Value("ID"));
    // The extra dollar sign keeps the caller's number apart from the record's own "$class" entry,
    // which the next line needs as a reference.
    EXPECT_EQ(rec["$$class"], Value(0));  // the caller's "$class" key, escaped
    const Value& cls = plist["$objects"][static_cast<size_t>(*rec["$class"]["CF$UID"].asInt64())];
    EXPECT_EQ(cls["$classname"], Value("Record"));
    EXPECT_EQ(cls["$classes"], Value(Value::Array{Value("Record"), Value("NSObject")}));
}

TEST(KeyedArchive, ValuesRoundTripAndMissingMembersDecodeAsDefaults) {
    Value v;
    v.set("n", Value(1)).set("s", Value("x")).set("d", Value(Date::fromReferenceDate(3))).set("a", Value(Value::Array{}));
    // The last root is null. It is accepted at the top, whereas a null inside an array is refused,
    // as EncodingFailuresAreReported checks.
    for (const Value& root : {v, Value("text"), Value(42), Value(Data{9}), Value()}) {
        auto data = KeyedArchiver::archivedDataWithRootObject(root);
        ASSERT_TRUE(data);
        EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(*data, ArchiveClasses::PropertyList), root);
    }

    // A value given up to the archiver (its data moved in, not copied) archives to the same bytes,
    // and finishing twice gives the same archive again.
    Value large;
    large.set("file_data", Value(Data(200000, 0x33))).set("previewimagedata", Value(Data{1, 2, 3}));
    // The repeated "t" matters: the two ways of archiving must treat equal strings alike, or the
    // byte comparison fails.
    large.set("image_data_list", Value(Value::Array{Value(Data(70000, 7)), Value("t"), Value("t")}));
    const auto copied = KeyedArchiver::archivedDataWithRootObject(large);
    Value given = large;
    // Only the copy is given up; large stays intact because it is compared with the decoded result
    // afterwards.
    const auto moved = KeyedArchiver::archivedDataWithRootObject(std::move(given));
    ASSERT_TRUE(copied && moved);
    EXPECT_EQ(*moved, *copied);
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClasses(*moved, ArchiveClasses::PropertyList), large);
    KeyedArchiver twice;
    twice.encodeObject(Value(large), "root");
    // Finishing must not use up or change the archiver's state, so the second call has to give the
    // same bytes as the first.
    EXPECT_EQ(twice.finishEncoding(), copied);
    EXPECT_EQ(twice.finishEncoding(), copied);

    // An empty record: booleans false, integers 0, the identifier absent.
    KeyedArchiver archiver;
    // Calls itself "Record" but writes no members, so the decoder accepts the class and then finds
    // every key missing.
    struct Empty : Coding {
        std::string classNameForArchiver() const override { return "Record"; }
        void encodeWithCoder(KeyedArchiver&) const override {}
    };
    archiver.encodeObject(std::make_shared<Empty>(), "ApplicationData");
    auto back = decodeRecord(*archiver.finishEncoding());
    ASSERT_TRUE(back);
    // False although Record starts with true: initWithCoder overwrites the initial value with the
    // coder's answer for a missing key.
    EXPECT_FALSE(back->firstLaunching);
    EXPECT_EQ(back->orientation, 0);
    EXPECT_EQ(back->uuid, std::nullopt);
    EXPECT_EQ(back->pad, nullptr);
    EXPECT_TRUE(back->pads.empty());
}

TEST(KeyedArchive, DecodingAcceptsOnlyTheExpectedClasses) {
    auto data = KeyedArchiver::archivedDataWithRootObject(Value(Value::Array{Value("a"), Value(1)}));
    ASSERT_TRUE(data);
    Error error;
    // The array and its string are allowed but the number 1 is not, so the set of classes is
    // applied to nested elements as well as to the root. Adding Number below makes the same bytes
    // acceptable.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(*data, ArchiveClasses::Array | ArchiveClasses::String, &error));
    EXPECT_EQ(error.code(), KeyedUnarchiver::kReadCorruptError);
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(*data, ArchiveClasses::Dictionary));
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClasses(*data, ArchiveClasses::Array | ArchiveClasses::String |
                                                                      ArchiveClasses::Number));

    // An object archive read as another class, or as plain values.
    const Data record = archiveOf(sampleRecord(), KeyedArchiver::kRootKey);
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClass<Pad>(record, &error), nullptr);
    EXPECT_EQ(error.code(), KeyedUnarchiver::kReadCorruptError);
    // PropertyList covers plain values; an instance of an archived class is not let through as a
    // dictionary.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(record, ArchiveClasses::PropertyList));
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObjectOfClass<Record>(record));
    // A root key that is not there.
    EXPECT_EQ(KeyedUnarchiver::unarchivedObjectOfClass<Record>(archiveOf(sampleRecord(), "other"), &error), nullptr);
    // An absent root has a code of its own, so callers can tell an archive without the wanted
    // entry from a damaged one.
    EXPECT_EQ(error.code(), KeyedUnarchiver::kValueNotFoundError);
}

TEST(KeyedArchive, ForeignAndDamagedArchivesAreRefused) {
    // One intact archive serves all the cases. The index of its root record is looked up here once
    // and stays valid because the edits append to "$objects" but do not reorder it.
    const Value good = plistOf(archiveOf(sampleRecord()));
    const Value& top = good["$top"]["ApplicationData"];
    const size_t rec = static_cast<size_t>(*top["CF$UID"].asInt64());
    // Works on a fresh copy for each case, so damage does not pile up. The edit receives both the
    // whole list and its "$objects" array by reference, then the result is written as binary data.
    auto edited = [&](auto edit) {
        Value p = good;
        edit(p, *(*p.dictionaryIf())["$objects"].arrayIf());
        return dataOf(p);
    };
    // The returned reference points into the array, so it must not be kept across a push_back,
    // which may move the elements. The edits call this again each time they need the record.
    auto recordOf = [&](Value::Array& objects) -> Value::Dictionary& { return *objects[rec].dictionaryIf(); };
    const std::pair<const char*, Data> cases[] = {
        {"wrong root class", edited([&](Value&, Value::Array& o) {
             const size_t cls = static_cast<size_t>(*recordOf(o)["$class"]["CF$UID"].asInt64());
             // The record still refers to the same class entry; just the name inside that entry
             // changes.
             o[cls].set("$classname", Value("Intruder"));
         })},
        {"string where a flag belongs", edited([&](Value&, Value::Array& o) { recordOf(o)["firstLaunching"] = Value("yes"); })},
        {"number where a string belongs", edited([&](Value&, Value::Array& o) {
             o.push_back(Value(12));
             // The number was appended a line earlier, so it sits at size minus one, and the
             // record is fetched after the array has grown.
             recordOf(o)["UUID"] = uid(static_cast<int64_t>(o.size() - 1));
         })},
        {"dictionary where a string belongs", edited([&](Value&, Value::Array& o) {
             // Copies the reference, not the dictionary, so the identifier now leads to the object
             // stored for extra.
             recordOf(o)["UUID"] = recordOf(o)["extra"];
         })},
        {"integer too wide for 32 bits", edited([&](Value&, Value::Array& o) { recordOf(o)["small"] = Value(int64_t{1} << 40); })},
        {"real too large for 32 bits", edited([&](Value&, Value::Array& o) { recordOf(o)["small"] = Value(9.5e18 * 1e6); })},
        {"real just past 32 bits", edited([&](Value&, Value::Array& o) { recordOf(o)["small"] = Value(2147483648.0); })},
        {"real too small for 32 bits", edited([&](Value&, Value::Array& o) { recordOf(o)["small"] = Value(-1e300); })},
        {"infinite real", edited([&](Value&, Value::Array& o) {
             recordOf(o)["small"] = Value(std::numeric_limits<double>::infinity());
         })},
        {"not-a-number real", edited([&](Value&, Value::Array& o) {
             // NaN compares false with both limits, so a range check that asks whether the value
             // is too small or too large would let it through.
             recordOf(o)["small"] = Value(std::numeric_limits<double>::quiet_NaN());
         })},
        {"unsigned too wide for 64 bits", edited([&](Value&, Value::Array& o) {
             // 18446744073709551615 is above the signed limit of 9223372036854775807 and must not
             // wrap to -1.
             recordOf(o)["orientation"] = Value(std::numeric_limits<uint64_t>::max());
         })},
        {"reference past the end", edited([&](Value&, Value::Array& o) { recordOf(o)["pad"] = uid(100000); })},
        {"negative reference", edited([&](Value&, Value::Array& o) { recordOf(o)["pad"] = uid(-1); })},
        {"record that contains itself", edited([&](Value&, Value::Array& o) {
             recordOf(o)["pad"] = uid(static_cast<int64_t>(rec));
         })},
        {"pad that contains itself", edited([&](Value&, Value::Array& o) {
             const size_t pad = static_cast<size_t>(*recordOf(o)["pad"]["CF$UID"].asInt64());
             o[pad].set("name", uid(static_cast<int64_t>(pad)));
         })},
        {"class record without a name", edited([&](Value&, Value::Array& o) {
             const size_t cls = static_cast<size_t>(*recordOf(o)["$class"]["CF$UID"].asInt64());
             o[cls] = Value("not a class");
         })},
        {"dictionary with a key missing", edited([&](Value&, Value::Array& o) {
             const size_t extra = static_cast<size_t>(*recordOf(o)["extra"]["CF$UID"].asInt64());
             // extra has three entries, so this leaves two keys for three objects.
             o[extra].dictionaryIf()->at("NS.keys").arrayIf()->pop_back();
         })},
        {"array holding a scalar instead of a reference", edited([&](Value&, Value::Array& o) {
             const size_t pads = static_cast<size_t>(*recordOf(o)["pads"]["CF$UID"].asInt64());
             // The list then holds three references followed by a bare 1, where a reference is
             // required.
             o[pads].dictionaryIf()->at("NS.objects").arrayIf()->push_back(Value(1));
         })},
        {"unknown version", edited([&](Value& p, Value::Array&) { p.set("$version", Value(99)); })},
        {"no objects", edited([&](Value& p, Value::Array&) { p.dictionaryIf()->erase("$objects"); })},
        {"not an archive", dataOf(Value(Value::Array{Value(1)}))},
    };
    // All cases must end alike, with no record and the same domain and code, whichever stage of
    // reading finds the damage.
    for (const auto& [name, data] : cases) {
        Error error;
        EXPECT_EQ(decodeRecord(data, &error), nullptr) << name;
        EXPECT_EQ(error.domain(), Error::kCocoaErrorDomain) << name;
        EXPECT_EQ(error.code(), KeyedUnarchiver::kReadCorruptError) << name;
    }
}

// A 32-bit member stored as a real that fits reads truncated toward zero, up to the edges.
TEST(KeyedArchive, RealsThatFitThirtyTwoBitsReadTruncated) {
    // The limit applies to the truncated number, not to the stored real: 2147483647.9 is above the
    // largest 32-bit integer, yet it truncates to exactly that and is accepted. 2147483648.0 stays
    // too large after truncation and is refused in the test above.
    const std::pair<double, int32_t> cases[] = {{12.9, 12}, {-70000.7, -70000}, {2147483647.9, 2147483647},
                                                {-2147483648.9, std::numeric_limits<int32_t>::min()}};
    for (const auto& [stored, expected] : cases) {
        Value p = plistOf(archiveOf(sampleRecord()));
        const size_t rec = static_cast<size_t>(*p["$top"]["ApplicationData"]["CF$UID"].asInt64());
        (*(*p.dictionaryIf())["$objects"].arrayIf())[rec].set("small", Value(stored));
        Error error;
        auto back = decodeRecord(dataOf(p), &error);
        ASSERT_NE(back, nullptr) << stored << ": " << error.localizedDescription();
        EXPECT_EQ(back->small, expected) << stored;
    }
}

TEST(KeyedArchive, TruncatedFilesAndRandomBytesNeverCrash) {
    for (auto format : {PropertyListFormat::Binary, PropertyListFormat::XML}) {
        const Data good = archiveOf(sampleRecord(), "ApplicationData", format);
        // Every cut that loses more than trailing white space.
        size_t end = good.size();
        while (end > 0 && (good[end - 1] == '\n' || good[end - 1] == ' ')) --end;
        // Tries each shorter length from zero up. Trailing white space was taken off the limit
        // because a list that lost no more than that is still complete.
        for (size_t n = 0; n < end; ++n) {
            Error error;
            EXPECT_EQ(decodeRecord(Data(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), &error), nullptr) << n;
            EXPECT_EQ(error.code(), KeyedUnarchiver::kReadCorruptError);
        }
    }
    // The fixed seed makes the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 500; ++i) {
        // Lengths run from 0 to 299, so empty input is possible as well.
        Data junk(rng() % 300);
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        // Every second input gets the binary header, so that it is taken for a binary list and its
        // random remainder reaches that parser. Inputs shorter than eight bytes get only part of
        // it.
        if (i % 2) {
            const std::string magic = "bplist00";
            for (size_t k = 0; k < magic.size() && k < junk.size(); ++k) junk[k] = static_cast<uint8_t>(magic[k]);
        }
        EXPECT_EQ(decodeRecord(junk), nullptr);
    }
}

TEST(KeyedArchive, ExpandingReferencesAreBounded) {
    // 60 arrays, each holding the next one twice: 2^60 values once expanded.
    Value::Array objects{Value("$null")};
    Value cls;
    cls.set("$classname", Value("NSArray")).set("$classes", Value(Value::Array{Value("NSArray")}));
    objects.push_back(cls);
    for (int i = 0; i < 60; ++i) {
        Value a;
        // Index 0 is "$null" and 1 is the class record, so array i sits at i + 2 and its successor
        // at i + 3. The last array, at 61, points to 62, where the number 1 is appended after the
        // loop.
        const int64_t next = i + 3;
        a.set("NS.objects", Value(Value::Array{uid(next), uid(next)})).set("$class", uid(1));
        objects.push_back(a);
    }
    objects.push_back(Value(1));
    Value plist;
    plist.set("$archiver", Value("NSKeyedArchiver"))
        .set("$version", Value(100000))
        .set("$objects", Value(objects))
        .set("$top", Value(Value::Dictionary{{"root", uid(2)}}));
    const auto started = std::chrono::steady_clock::now();
    Error error;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjectOfClasses(dataOf(plist), ArchiveClasses::PropertyList, &error));
    EXPECT_EQ(error.code(), KeyedUnarchiver::kReadCorruptError);
    // Refusing is not enough: the decoder has to give up early, since walking 2^60 values would
    // never finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(KeyedArchive, EncodingFailuresAreReported) {
    struct Loop : Coding {
        // Set to the object itself below, so encoding it would recurse without end unless the
        // archiver notices that the object is already being written.
        std::shared_ptr<Loop> self;
        std::string classNameForArchiver() const override { return "Loop"; }
        void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(self, "self"); }
    };
    auto loop = std::make_shared<Loop>();
    loop->self = loop;
    Error error;
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(std::shared_ptr<const Coding>(loop), &error));
    EXPECT_EQ(error.domain(), Error::kCocoaErrorDomain);
    // Breaks the ownership cycle; while the object holds a shared pointer to itself it would never
    // be freed.
    loop->self.reset();

    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(Value::Array{Value()}), &error));
    // The byte 0xFF cannot occur in UTF-8, so this string is refused when writing and never
    // reaches an archive.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(Value::Array{Value("bad \xFF")}), &error));
}
