/*
 * Turns values and objects into a keyed archive and back. Writing flattens a graph into one table
 * of entries that refer to each other by index, and the finished table is serialized as a property
 * list. Reading parses that list, checks its outline, and then follows references on demand,
 * testing each entry against the types the caller accepts. Both directions keep a current record
 * that keyed calls work on and swap it while a nested object encodes or decodes itself. The first
 * error sticks: an archiver then yields no bytes, and an unarchiver hands out only empty results.
 */
#include "platform/storage/KeyedArchive.h"

#include <algorithm>

#include <cmath>
#include <limits>
#include <set>

namespace platform {

namespace {

constexpr const char* kUIDKey = "CF$UID";
// Sits at index 0 of the object table, so a reference with uid 0 stands for null on both the
// writing and the reading side.
constexpr const char* kNullObject = "$null";
// Written into each archive and compared on opening; an archive with another number is refused
// before its objects are looked at.
constexpr int64_t kArchiveVersion = 100000;

// Writer and reader both pass keys through here, so the two must stay in step. A caller's "$class"
// becomes "$$class" and so can't collide with the "$class" entry that encodeCodingObject adds to
// the same record.
std::string escapedKey(std::string_view key) {
    // "$" keys belong to the format; a caller's own "$key" is stored as "$$key".
    if (!key.empty() && key.front() == '$') return "$" + std::string(key);
    return std::string(key);
}

// The localized text is the same for each refusal; the specific reason travels under
// "NSDebugDescription", the same entry forReadingWithData reads from a property list error to
// extend its own message.
Error corrupt(const std::string& reason) {
    return Error(Error::kCocoaErrorDomain, KeyedUnarchiver::kReadCorruptError,
                 {{Error::kLocalizedDescriptionKey,
                   Value("The data couldn\u2019t be read because it isn\u2019t in the correct format.")},
                  {"NSDebugDescription", Value(reason)}});
}

bool isOneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// KeyedArchiver

struct KeyedArchiver::State {
    // The future "$objects" table. An entry's index is its uid, so entries are only appended or
    // overwritten in place; removing or reordering them would break references already written.
    Value::Array objects{Value(kNullObject)};
    Value::Dictionary top;
    std::vector<Value::Dictionary> records;  // records being filled, innermost last
    // Uid of each finished object, keyed by address. Two equal but separate objects therefore get
    // two records, and encoded objects are expected to stay alive while the archiver is in use.
    std::map<const Coding*, uint64_t> coded;
    // Objects whose encodeWithCoder is still running. Meeting one of them again means a cycle.
    std::set<const Coding*> inProgress;
    // Uid of each class record, keyed by the joined names of its hierarchy.
    std::map<std::string, uint64_t> classes;
    // Uid of each string already stored, so that equal strings, dictionary keys above all, share
    // one entry.
    std::map<std::string, uint64_t, std::less<>> strings;
};

KeyedArchiver::KeyedArchiver(PropertyListFormat format) : format_(format), state_(std::make_unique<State>()) {}
KeyedArchiver::~KeyedArchiver() = default;

// The result of encoding is not checked here: a failure stays in the archiver and finishEncoding
// reports it.
std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const Value& value, Error* error,
                                                              std::string_view rootKey) {
    KeyedArchiver archiver;
    archiver.encodeObject(value, rootKey);
    return archiver.finishEncoding(error);
}

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(Value&& value, Error* error, std::string_view rootKey) {
    KeyedArchiver archiver;
    archiver.encodeObject(std::move(value), rootKey);
    return archiver.finishEncoding(error);
}

std::optional<Data> KeyedArchiver::archivedDataWithRootObject(const std::shared_ptr<const Coding>& object,
                                                              Error* error, std::string_view rootKey) {
    KeyedArchiver archiver;
    archiver.encodeObject(object, rootKey);
    return archiver.finishEncoding(error);
}

Value KeyedArchiver::reference(uint64_t uid) const {
    Value v;
    v.set(kUIDKey, Value(static_cast<int64_t>(uid)));
    return v;
}

// Writes to the innermost record being filled, or to "$top" when no object is being encoded.
// Encoding the same key twice in one record keeps the later value.
void KeyedArchiver::set(std::string_view key, Value value) {
    auto& target = state_->records.empty() ? state_->top : state_->records.back();
    target[escapedKey(key)] = std::move(value);
}

// Only the first failure is kept, since later ones are often its consequences. Encoding isn't
// interrupted: callers get uid 0 or return early, and finishEncoding later refuses to produce
// bytes.
void KeyedArchiver::fail(const std::string& reason) {
    if (!error_) {
        error_ = Error(Error::kCocoaErrorDomain, 4866,
                       {{Error::kLocalizedDescriptionKey, Value("The data couldn\u2019t be written because it isn\u2019t in the correct format.")},
                        {"NSDebugDescription", Value(reason)}});
    }
}

void KeyedArchiver::failWithError(const Error& error) {
    if (!error_) error_ = error;
}

// Returns the new entry's index as its uid. Growing the table may move its entries in memory, so
// code that appends must keep uids rather than references into the table.
uint64_t KeyedArchiver::append(Value object) {
    state_->objects.push_back(std::move(object));
    return state_->objects.size() - 1;
}

// Stores each distinct hierarchy once. The newline after each name keeps lists apart that would
// otherwise join to the same text: {"A", "B"} gives "A\nB\n" while {"AB"} gives "AB\n". All arrays
// in an archive thus point to one "NSArray" class record.
uint64_t KeyedArchiver::classReference(const std::vector<std::string>& hierarchy) {
    std::string signature;
    for (const auto& name : hierarchy) signature += name + '\n';
    if (auto it = state_->classes.find(signature); it != state_->classes.end()) return it->second;
    Value::Array names;
    for (const auto& name : hierarchy) names.push_back(Value(name));
    Value record;
    record.set("$classname", Value(hierarchy.empty() ? std::string() : hierarchy.front()));
    record.set("$classes", Value(std::move(names)));
    const uint64_t uid = append(std::move(record));
    state_->classes.emplace(signature, uid);
    return uid;
}

void KeyedArchiver::encodeBool(bool value, std::string_view key) { set(key, Value(value)); }
void KeyedArchiver::encodeInteger(int64_t value, std::string_view key) { set(key, Value(value)); }
void KeyedArchiver::encodeDouble(double value, std::string_view key) { set(key, Value(value)); }

void KeyedArchiver::encodeObject(const Value& value, std::string_view key) {
    // Not owned: read only, never moved from.
    set(key, reference(encodeValueObject(const_cast<Value&>(value), 0, false)));
}

void KeyedArchiver::encodeObject(Value&& value, std::string_view key) {
    set(key, reference(encodeValueObject(value, 0, true)));
}

// The reference is computed before set chooses its target. By then encodeCodingObject has popped
// the nested record, so the key lands in the caller's record and not in that of the object just
// encoded.
void KeyedArchiver::encodeObject(const std::shared_ptr<const Coding>& object, std::string_view key) {
    set(key, reference(object ? encodeCodingObject(object) : 0));
}

// Unlike encodeObject, which writes a null pointer as uid 0, a null element here fails the
// archive, matching arrayReferencesForKey, which refuses uid 0 among the elements.
void KeyedArchiver::encodeObjects(const std::vector<std::shared_ptr<const Coding>>& objects, std::string_view key) {
    const uint64_t uid = append(Value());
    Value::Array refs;
    for (const auto& o : objects) {
        if (!o) {
            fail("an array of objects holds a null object");
            return;
        }
        refs.push_back(reference(encodeCodingObject(o)));
    }
    Value record;
    record.set("NS.objects", Value(std::move(refs)));
    record.set("$class", reference(classReference({"NSArray", "NSObject"})));
    // The slot reserved at the start is filled last, because encoding the elements and the class
    // appends further entries.
    state_->objects[uid] = std::move(record);
    set(key, reference(uid));
}

// Adds the value and all it contains to the table and returns its uid. Containers reserve their
// slot first, then recurse, then fill the slot. In a new archiver {"a": "a"} takes uid 1 for the
// dictionary and uid 2 for the string, which key and value share, and uid 3 for the class record.
// The dictionary's record then holds keys [2], objects [2] and class 3.
uint64_t KeyedArchiver::encodeValueObject(Value& value, int depth, bool owned) {
    // Depth counts nested containers within a single encodeObject call, starting at 0, and keeps
    // the recursion from exhausting the stack.
    if (depth > KeyedUnarchiver::kMaxDepth) {
        fail("nesting too deep");
        return 0;
    }
    switch (value.type()) {
        // Reached only for a value that is null itself; the container cases below refuse null
        // elements before recursing.
        case Value::Type::Null: return 0;
        case Value::Type::String: {
            const auto& s = *value.stringIf();
            if (auto it = state_->strings.find(s); it != state_->strings.end()) return it->second;
            const uint64_t uid = append(value);
            // The map's key is taken from the stored entry, and must be read after the append, by
            // index.
            state_->strings.emplace(*state_->objects[uid].stringIf(), uid);
            return uid;
        }
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt:
        case Value::Type::Double:
        // Moving is allowed only for a value the caller gave up; otherwise the data is copied and
        // the source stays intact.
        case Value::Type::Data: return append(owned ? std::move(value) : value);
        case Value::Type::Date: {
            Value record;
            record.set("NS.time", Value(value.dateIf()->secondsSinceReferenceDate()));
            record.set("$class", reference(classReference({"NSDate", "NSObject"})));
            return append(std::move(record));
        }
        case Value::Type::Array: {
            const uint64_t uid = append(Value());
            Value::Array refs;
            refs.reserve(value.arrayIf()->size());
            for (auto& e : *value.arrayIf()) {
                if (e.isNull()) {
                    fail("an array holds a null value");
                    return 0;
                }
                refs.push_back(reference(encodeValueObject(e, depth + 1, owned)));
            }
            Value record;
            record.set("NS.objects", Value(std::move(refs)));
            record.set("$class", reference(classReference({"NSArray", "NSObject"})));
            // Looked up by index again, since the recursion above may have reallocated the table.
            state_->objects[uid] = std::move(record);
            return uid;
        }
        case Value::Type::Dictionary: {
            const uint64_t uid = append(Value());
            Value::Array keys, objects;
            keys.reserve(value.dictionaryIf()->size());
            objects.reserve(value.dictionaryIf()->size());
            for (auto& [k, e] : *value.dictionaryIf()) {
                if (e.isNull()) {
                    fail("a dictionary holds a null value");
                    return 0;
                }
                // The key is copied into a Value of its own, which is why it can be passed as
                // owned even when the dictionary is only lent.
                Value key(k);
                // Keys and objects grow in step, so position i in one list belongs to position i
                // in the other; the reader relies on equal lengths.
                keys.push_back(reference(encodeValueObject(key, depth + 1, true)));
                objects.push_back(reference(encodeValueObject(e, depth + 1, owned)));
            }
            Value record;
            record.set("NS.keys", Value(std::move(keys)));
            record.set("NS.objects", Value(std::move(objects)));
            record.set("$class", reference(classReference({"NSDictionary", "NSObject"})));
            state_->objects[uid] = std::move(record);
            return uid;
        }
        case Value::Type::Object: fail("an object reference has no archived form"); return 0;
    }
    return 0;
}

// Encodes an object once and returns its uid, the same one on each later request. The object
// writes its own fields through the public encode methods, which set directs to the record pushed
// here.
uint64_t KeyedArchiver::encodeCodingObject(const std::shared_ptr<const Coding>& object) {
    const Coding* key = object.get();
    if (auto it = state_->coded.find(key); it != state_->coded.end()) return it->second;
    // A cycle can't be served from the finished objects, as its members are not finished yet, so
    // it is caught here. The size test also bounds long chains of distinct objects, which recurse
    // just as deeply.
    if (state_->inProgress.count(key) || state_->records.size() > static_cast<size_t>(KeyedUnarchiver::kMaxDepth)) {
        fail("an object contains itself");
        return 0;
    }
    const uint64_t uid = append(Value());
    state_->inProgress.insert(key);
    state_->records.emplace_back();
    object->encodeWithCoder(*this);
    // Nested objects have pushed and popped their own records by now, so the last one is this
    // object's again.
    Value::Dictionary record = std::move(state_->records.back());
    state_->records.pop_back();
    state_->inProgress.erase(key);
    record["$class"] = reference(classReference(object->classHierarchyForArchiver()));
    state_->objects[uid] = Value(std::move(record));
    // Registered only once the record is complete. Registering it earlier would let a cycle
    // through as an ordinary repeated reference.
    state_->coded.emplace(key, uid);
    return uid;
}

std::optional<Data> KeyedArchiver::finishEncoding(Error* error) {
    if (!error_) {
        // The encoded objects are lent to the archive's dictionary while it is written and then
        // taken back (encoding may go on), rather than copied with all their data.
        Value archive;
        archive.set("$archiver", Value("NSKeyedArchiver"));
        archive.set("$version", Value(kArchiveVersion));
        archive.set("$top", Value(std::move(state_->top)));
        archive.set("$objects", Value(std::move(state_->objects)));
        Error e;
        auto data = PropertyList::dataWithPropertyList(archive, format_, &e);
        auto& lent = *archive.dictionaryIf();
        // Restored before the result is examined, so the archiver has its objects back after a
        // failed write as well.
        state_->top = std::move(*lent["$top"].dictionaryIf());
        state_->objects = std::move(*lent["$objects"].arrayIf());
        if (data) return data;
        // A failure to serialize sticks like an encoding error: a later call reports it again
        // without another attempt.
        error_ = e;
    }
    if (error) *error = *error_;
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// KeyedUnarchiver

KeyedUnarchiver::KeyedUnarchiver(Value::Array objects, Value::Dictionary top)
    : objects_(std::move(objects)), top_(std::move(top)) {}

KeyedUnarchiver::~KeyedUnarchiver() = default;

// Checks only the outline: a dictionary, the known version, a non-empty object table and a "$top"
// dictionary. References and records are checked when a decode reaches them, so a successful open
// doesn't mean that the contents are sound.
std::unique_ptr<KeyedUnarchiver> KeyedUnarchiver::forReadingWithData(std::span<const uint8_t> data, Error* error) {
    auto refuse = [&](const std::string& reason) -> std::unique_ptr<KeyedUnarchiver> {
        if (error) *error = corrupt(reason);
        return nullptr;
    };
    Error plistError;
    auto plist = PropertyList::propertyListWithData(data, nullptr, &plistError);
    if (!plist) {
        const auto& info = plistError.userInfo();
        auto it = info.find("NSDebugDescription");
        return refuse("not a property list" + (it != info.end() ? ": " + it->second.stringOr("") : std::string()));
    }
    auto* root = plist->dictionaryIf();
    if (!root) return refuse("not a keyed archive");
    const Value& version = (*plist)["$version"];
    if (!version.isInteger() || version.asInt64() != kArchiveVersion) return refuse("unknown archive version");
    Value::Array* objects = (*root)["$objects"].arrayIf();
    Value::Dictionary* top = (*root)["$top"].dictionaryIf();
    if (!objects || !top || objects->empty()) return refuse("not a keyed archive");
    // Both parts are moved out of the parsed list, which is discarded, so large data isn't copied.
    return std::unique_ptr<KeyedUnarchiver>(new KeyedUnarchiver(std::move(*objects), std::move(*top)));
}

std::optional<Value> KeyedUnarchiver::unarchivedObjectOfClasses(std::span<const uint8_t> data, ArchiveClasses classes,
                                                                Error* error, std::string_view rootKey) {
    auto coder = forReadingWithData(data, error);
    if (!coder) return std::nullopt;
    // Asked first because a decode returns a null value both for an absent key and for "$null". An
    // absent key becomes the not-found error, whereas a stored null is returned as a valid null
    // value.
    if (!coder->containsValueForKey(rootKey)) {
        if (error) *error = notFound(rootKey);
        return std::nullopt;
    }
    Value v = coder->decodeObjectOfClassesForKey(classes, rootKey);
    if (coder->error()) {
        if (error) *error = *coder->error();
        return std::nullopt;
    }
    return v;
}

Error KeyedUnarchiver::notFound(std::string_view key) {
    return Error(Error::kCocoaErrorDomain, kValueNotFoundError,
                 {{Error::kLocalizedDescriptionKey,
                   Value("The data couldn\u2019t be read because it is missing.")},
                  {"NSDebugDescription", Value("no value for key '" + std::string(key) + "'")}});
}

// Keeps the first reason. The decoding methods test error_ before doing work, so one refusal turns
// the rest of an initWithCoder into empty defaults without each call having to be checked.
void KeyedUnarchiver::fail(const std::string& reason) {
    if (!error_) error_ = corrupt(reason);
}

void KeyedUnarchiver::failWithError(const Error& error) {
    if (!error_) error_ = error;
}

// Searches only the current record, or "$top" outside any object; there is no fallback from one to
// the other. The pointer stays valid because the table and "$top" aren't modified after
// construction.
const Value* KeyedUnarchiver::lookup(std::string_view key) const {
    const Value::Dictionary& record = current_ ? *current_ : top_;
    auto it = record.find(escapedKey(key));
    return it == record.end() ? nullptr : &it->second;
}

bool KeyedUnarchiver::containsValueForKey(std::string_view key) const { return lookup(key) != nullptr; }

// Accepts only a dictionary whose single entry is an integer within the table. With four entries,
// uids 0 to 3 pass and 4 is refused. Other code indexes objects_ with the result without checking
// again.
std::optional<uint64_t> KeyedUnarchiver::referenceIn(const Value& value) {
    const auto* d = value.dictionaryIf();
    if (!d || d->size() != 1) {
        fail("a reference was expected");
        return std::nullopt;
    }
    const Value& n = value[kUIDKey];
    const auto uid = n.isInteger() ? n.asUInt64() : std::nullopt;
    if (!uid || *uid >= objects_.size() || (n.intIf() && *n.intIf() < 0)) {
        fail("a reference points outside the archive");
        return std::nullopt;
    }
    return uid;
}

// An absent key gives nullopt without an error, while a malformed reference gives nullopt and sets
// one. Callers that must tell them apart look at error_.
std::optional<uint64_t> KeyedUnarchiver::referenceForKey(std::string_view key) {
    if (error_) return std::nullopt;
    const Value* v = lookup(key);
    if (!v) return std::nullopt;
    return referenceIn(*v);
}

std::optional<Value> KeyedUnarchiver::numberForKey(std::string_view key) {
    if (error_) return std::nullopt;
    const Value* v = lookup(key);
    if (!v) return std::nullopt;
    if (v->isNumber()) return *v;
    // A number archived as an object stands in "$objects".
    if (v->isDictionary()) {
        // If the reference itself is bad, referenceIn has already recorded why, and the failure
        // below doesn't replace that reason.
        if (auto uid = referenceIn(*v); uid && objects_[*uid].isNumber()) return objects_[*uid];
    }
    fail("the value for '" + std::string(key) + "' is not a number");
    return std::nullopt;
}

bool KeyedUnarchiver::decodeBoolForKey(std::string_view key) {
    auto v = numberForKey(key);
    // Any number other than zero counts as true, so a stored 0.5 decodes as true.
    return v && v->asDouble().value_or(0) != 0;
}

int64_t KeyedUnarchiver::decodeIntegerForKey(std::string_view key) {
    auto v = numberForKey(key);
    if (!v) return 0;
    // Unsigned values above the signed maximum would change sign when converted.
    // 9223372036854775807 still passes; 9223372036854775808 is refused.
    if (const auto* u = v->uintIf(); u && *u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fail("the value for '" + std::string(key) + "' does not fit 64 bits");
        return 0;
    }
    return v->asInt64().value_or(0);
}

int32_t KeyedUnarchiver::decodeInt32ForKey(std::string_view key) {
    auto v = numberForKey(key);
    if (!v) return 0;
    // The range is checked on the number as stored: a real is truncated toward zero only once it
    // is known to fit (converting an out-of-range real to an integer first is undefined).
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min(), kMax = std::numeric_limits<int32_t>::max();
    std::optional<int64_t> fits;
    if (const auto* i = v->intIf()) {
        if (*i >= kMin && *i <= kMax) fits = *i;
    } else if (const auto* u = v->uintIf()) {
        if (*u <= static_cast<uint64_t>(kMax)) fits = static_cast<int64_t>(*u);
    } else if (const auto* d = v->doubleIf()) {
        // Truncating before the comparison accepts 2147483647.9 as 2147483647, while 2147483648.0
        // is refused. Infinities and NaN fail the finite test.
        const double t = std::trunc(*d);
        if (std::isfinite(t) && t >= static_cast<double>(kMin) && t <= static_cast<double>(kMax))
            fits = static_cast<int64_t>(t);
    } else {
        fits = v->asInt64();
    }
    if (!fits) {
        fail("the value for '" + std::string(key) + "' does not fit 32 bits");
        return 0;
    }
    return static_cast<int32_t>(*fits);
}

double KeyedUnarchiver::decodeDoubleForKey(std::string_view key) {
    auto v = numberForKey(key);
    return v ? v->asDouble().value_or(0) : 0;
}

float KeyedUnarchiver::decodeFloatForKey(std::string_view key) { return static_cast<float>(decodeDoubleForKey(key)); }

// A null result can mean an absent key, a stored null or a refusal; only the last sets error_. The
// accepted classes apply to the value and, through decodeValue, to its elements too.
Value KeyedUnarchiver::decodeObjectOfClassesForKey(ArchiveClasses classes, std::string_view key) {
    if (error_) return Value();
    const Value* v = lookup(key);
    if (!v) return Value();
    if (v->isNumber()) {
        // A scalar encoded in place.
        if (contains(classes, ArchiveClasses::Number)) return *v;
        fail("the value for '" + std::string(key) + "' is a number, which was not expected");
        return Value();
    }
    auto uid = referenceIn(*v);
    if (!uid) return Value();
    Value out = decodeValue(*uid, classes, 0);
    return error_ ? Value() : out;
}

std::optional<std::string> KeyedUnarchiver::decodeStringForKey(std::string_view key) {
    Value v = decodeObjectOfClassesForKey(ArchiveClasses::String, key);
    if (auto s = v.stringIf()) return *s;
    return std::nullopt;
}

std::optional<Data> KeyedUnarchiver::decodeDataForKey(std::string_view key) {
    Value v = decodeObjectOfClassesForKey(ArchiveClasses::Data, key);
    if (auto d = v.dataIf()) return *d;
    return std::nullopt;
}

// A record without "$class" gives an empty name and no error, leaving the caller to word the
// refusal. A class entry without a usable name is an error in itself.
std::string KeyedUnarchiver::classNameOf(const Value& record) {
    const Value& ref = record["$class"];
    if (ref.isNull()) return {};
    auto uid = referenceIn(ref);
    if (!uid) return {};
    const Value& name = objects_[*uid]["$classname"];
    if (!name.isString() || name.stringIf()->empty()) {
        fail("a class record has no class name");
        return {};
    }
    return *name.stringIf();
}

// Rebuilds the value at uid by following references recursively. Results aren't cached, so an
// entry referenced twice is decoded twice. Each return after a failure is an empty value that
// callers must not use, which is why they test error_ after each recursive call.
Value KeyedUnarchiver::decodeValue(uint64_t uid, ArchiveClasses classes, int depth) {
    if (error_) return Value();
    // Also what ends a reference cycle among containers, since no visited list is kept here.
    if (depth > kMaxDepth) {
        fail("nesting too deep");
        return Value();
    }
    // Bounds the total work, which depth alone doesn't: twenty nested arrays that each list the
    // next one twice are tiny in the file but expand to 2^20 elements, over the limit of 2^18. The
    // count runs for the unarchiver's whole life and is shared with enterObject.
    if (++decodedValues_ > kMaxDecodedValues) {
        fail("too many values");
        return Value();
    }
    auto refuse = [&](const std::string& what) {
        fail(what + " where it was not expected");
        return Value();
    };
    if (uid == 0) {
        // "$null": nothing at the top, but no element of a container.
        if (depth == 0 || contains(classes, ArchiveClasses::Null)) return Value();
        return refuse("a missing element");
    }
    const Value& object = objects_[uid];
    switch (object.type()) {
        case Value::Type::String:
            return contains(classes, ArchiveClasses::String) ? object : refuse("a string");
        case Value::Type::Bool:
        case Value::Type::Int:
        case Value::Type::UInt:
        case Value::Type::Double:
            return contains(classes, ArchiveClasses::Number) ? object : refuse("a number");
        case Value::Type::Data: return contains(classes, ArchiveClasses::Data) ? object : refuse("data");
        case Value::Type::Date: return contains(classes, ArchiveClasses::Date) ? object : refuse("a date");
        // Arrays, dates and dictionaries are themselves stored as dictionary records, so only the
        // class name read below tells which one this is.
        case Value::Type::Dictionary: break;
        default: return refuse("an unknown element");
    }
    const std::string cls = classNameOf(object);
    if (error_) return Value();
    if (cls.empty()) return refuse("a record without a class");
    if (isOneOf(cls, {"NSArray", "NSMutableArray"})) {
        if (!contains(classes, ArchiveClasses::Array)) return refuse("an array");
        const auto* refs = object["NS.objects"].arrayIf();
        if (!refs) return refuse("an array without elements");
        Value::Array out;
        // Reserves at most 4096 slots up front, as the elements are still unchecked; a longer
        // array grows as its elements prove valid.
        out.reserve(std::min<size_t>(refs->size(), 4096));
        for (const auto& r : *refs) {
            auto child = referenceIn(r);
            if (!child) return Value();
            out.push_back(decodeValue(*child, classes, depth + 1));
            if (error_) return Value();
        }
        return Value(std::move(out));
    }
    if (isOneOf(cls, {"NSDictionary", "NSMutableDictionary"})) {
        if (!contains(classes, ArchiveClasses::Dictionary)) return refuse("a dictionary");
        const auto* keys = object["NS.keys"].arrayIf();
        const auto* values = object["NS.objects"].arrayIf();
        if (!keys || !values || keys->size() != values->size()) return refuse("a damaged dictionary");
        Value::Dictionary out;
        for (size_t i = 0; i < keys->size(); ++i) {
            auto k = referenceIn((*keys)[i]);
            auto v = k ? referenceIn((*values)[i]) : std::nullopt;
            if (!v) return Value();
            // Keys are decoded with String alone, whatever the caller accepts, so a number or null
            // used as a key is refused.
            Value keyValue = decodeValue(*k, ArchiveClasses::String, depth + 1);
            if (error_) return Value();
            if (!keyValue.isString()) return refuse("a dictionary key that is not a string");
            Value element = decodeValue(*v, classes, depth + 1);
            if (error_) return Value();
            // When a key occurs twice, the later pair wins.
            out.insert_or_assign(*keyValue.stringIf(), std::move(element));
        }
        return Value(std::move(out));
    }
    if (cls == "NSDate") {
        if (!contains(classes, ArchiveClasses::Date)) return refuse("a date");
        const Value& t = object["NS.time"];
        if (!t.isNumber()) return refuse("a date without a time");
        return Value(Date::fromReferenceDate(*t.asDouble()));
    }
    if (isOneOf(cls, {"NSString", "NSMutableString"})) {
        if (!contains(classes, ArchiveClasses::String)) return refuse("a string");
        const Value& s = object["NS.string"];
        return s.isString() ? s : refuse("a damaged string");
    }
    if (isOneOf(cls, {"NSData", "NSMutableData"})) {
        if (!contains(classes, ArchiveClasses::Data)) return refuse("data");
        const Value& d = object["NS.data"];
        return d.isData() ? d : refuse("damaged data");
    }
    // An explicit null record needs the Null class even at the top level, unlike uid 0, which is
    // accepted there without it.
    if (cls == "NSNull") return contains(classes, ArchiveClasses::Null) ? Value() : refuse("a null object");
    return refuse("an object of class " + cls);
}

// Returns the uids of the elements without decoding them, so that the typed template can build
// each object. An absent key, "$null" and an empty array all give an empty list without an error.
std::vector<uint64_t> KeyedUnarchiver::arrayReferencesForKey(std::string_view key) {
    auto uid = referenceForKey(key);
    if (!uid || *uid == 0) return {};
    const Value& record = objects_[*uid];
    if (!record.isDictionary()) {
        fail("an array was expected for '" + std::string(key) + "'");
        return {};
    }
    const std::string cls = classNameOf(record);
    const auto* refs = record["NS.objects"].arrayIf();
    if (error_ || !isOneOf(cls, {"NSArray", "NSMutableArray"}) || !refs) {
        fail("an array was expected for '" + std::string(key) + "'");
        return {};
    }
    std::vector<uint64_t> out;
    for (const auto& r : *refs) {
        auto child = referenceIn(r);
        if (!child) return {};
        if (*child == 0) {
            fail("an array of objects holds a missing element");
            return {};
        }
        out.push_back(*child);
    }
    return out;
}

// Lets repeated references to one uid share a single decoded object, restoring the sharing that
// the archiver recorded.
std::shared_ptr<Coding> KeyedUnarchiver::cachedObject(uint64_t uid) const {
    auto it = decoded_.find(uid);
    return it == decoded_.end() ? nullptr : it->second;
}

std::vector<std::string> KeyedUnarchiver::classChainOf(const Value& record) {
    std::vector<std::string> chain;
    auto uid = referenceIn(record["$class"]);
    if (!uid) return chain;
    if (const auto* names = objects_[*uid]["$classes"].arrayIf())
        for (const auto& name : *names)
            if (name.isString()) chain.push_back(*name.stringIf());
    return chain;
}

// Makes the record at uid the current one, after checking that it is of the expected class. Each
// true must be matched by one leaveObject, or later keys would be looked up in the wrong record;
// after false nothing has changed that needs undoing.
bool KeyedUnarchiver::enterObject(uint64_t uid, const char* className, bool subclasses) {
    if (error_) return false;
    if (uid == 0 || uid >= objects_.size()) {
        fail("a reference points outside the archive");
        return false;
    }
    // Finished objects come from the cache before this point, so finding the uid among the open
    // frames means the object is being reached from within itself.
    for (const auto& frame : path_) {
        if (frame.uid == uid) {
            fail("an object contains itself");
            return false;
        }
    }
    if (path_.size() >= static_cast<size_t>(kMaxDepth) || ++decodedValues_ > kMaxDecodedValues) {
        fail("nesting too deep");
        return false;
    }
    const Value& record = objects_[uid];
    if (!record.isDictionary()) {
        fail(std::string("a ") + className + " record was expected");
        return false;
    }
    std::string cls = classNameOf(record);
    if (error_) return false;
    auto isKnown = [&](const std::string& name) {
        return std::find(known_.begin(), known_.end(), name) != known_.end();
    };
    const std::vector<std::string> chain =
        (subclasses || !known_.empty()) ? classChainOf(record) : std::vector<std::string>{};
    if (!known_.empty() && !cls.empty() && !isKnown(cls)) {
        // The chain runs from most derived upward, so the nearest known class wins. With "Shape"
        // and "Base" known, a "Circle" record with the chain Circle, Shape, Base, NSObject is read
        // as "Shape".
        auto found = std::find_if(chain.begin(), chain.end(), isKnown);
        if (found == chain.end()) {
            fail("no class here can read a record of class " + cls);
            return false;
        }
        cls = *found;
    }
    // Tests the recorded chain, not the substituted name, so a type that accepts subclasses can
    // take the record while decodingClassName still tells it which class to build.
    const bool inChain = subclasses && std::find(chain.begin(), chain.end(), className) != chain.end();
    if (cls != className && !inChain) {
        fail(std::string("expected an object of class ") + className + ", found " +
             (cls.empty() ? std::string("a record without a class") : cls));
        return false;
    }
    // The outer record and class name are saved before being overwritten; leaveObject restores
    // them from this frame.
    path_.push_back({uid, current_, decodingClass_});
    current_ = record.dictionaryIf();
    decodingClass_ = cls;
    return true;
}

// Must be called in reverse order of entering, since it pops the last frame. A null object, passed
// after a refusal, restores the outer state but isn't cached.
void KeyedUnarchiver::leaveObject(uint64_t uid, std::shared_ptr<Coding> object) {
    current_ = path_.back().outer;
    decodingClass_ = path_.back().outerClass;
    path_.pop_back();
    if (object) decoded_[uid] = std::move(object);
}

}  // namespace platform
