/*
 * Converts between a keyed archive, a flat $objects array whose entries refer to each other by
 * CF$UID index, and a plain tree of Values. read() checks the archive's header and has Reader walk
 * from the root twice, first to count the uses of data objects, then to build the tree. write()
 * has Writer flatten a tree into such an array. A custom object appears in the tree as a
 * dictionary with its class under $classname, which Reader sets and Writer looks for.
 */
#include "sim/messenger/LumoArchive.h"

#include <map>

#include "platform/storage/PropertyList.h"

namespace sim::lumoarchive {

using platform::Value;

namespace {

// Also what stops a record that refers back to itself, which would otherwise recurse until the
// stack ran out.
constexpr int kMaxDepth = 64;

struct Reader {
    // The archive's objects, ours to take from: a data object is moved out at its last use
    // rather than copied (a share's picture is not copied again on its way out). A first pass
    // counts the uses (records referenced twice use their data twice); it takes nothing.
    Value::Array& objects;
    bool counting = true;
    // One counter per object. It has to stay declared after `objects`, whose size it reads during
    // initialization.
    std::vector<size_t> uses = std::vector<size_t>(objects.size());
    int depth = 0;
    size_t visits = 0;

    // Data referenced twice has a count of 2 after the first pass; the second pass copies it at
    // the first use (2 to 1) and moves it at the last (1 to 0). Both passes must visit the same
    // references, or an object could be moved out while still needed.
    Value data(size_t uid) {
        if (counting) {
            ++uses[uid];
            return Value(platform::Data{});
        }
        if (--uses[uid] == 0) return std::move(objects[uid]);
        return objects[uid];
    }

    // Accepts only a dictionary whose sole key is CF$UID and whose index lies inside `objects`, so
    // callers can use the result as an index without checking it again.
    std::optional<size_t> uidOf(const Value& v) const {
        const auto* d = v.dictionaryIf();
        if (!d || d->size() != 1 || !d->count("CF$UID")) return std::nullopt;
        auto n = v["CF$UID"].asUInt64();
        if (!n || *n >= objects.size()) return std::nullopt;
        return static_cast<size_t>(*n);
    }

    std::optional<Value> resolve(const Value& v) {
        // The visit limit bounds work that the depth limit cannot: if each record refers twice to
        // the next, 17 levels already mean 131072 visits.
        if (++visits > 100000 || depth > kMaxDepth) return std::nullopt;
        if (auto uid = uidOf(v)) {
            if (objects[*uid].isData()) return data(*uid);
            ++depth;
            auto out = object(objects[*uid]);
            --depth;
            return out;
        }
        // uidOf() has refused this reference, for instance because its index is past the end.
        // Returned as it is, it would pass for an ordinary dictionary.
        if (v.isDictionary() && v.count() == 1 && v["CF$UID"].isNumber()) return std::nullopt;  // bad reference
        return v;
    }

    std::optional<Value> list(const Value& refs) {
        const auto* a = refs.arrayIf();
        if (!a) return std::nullopt;
        Value::Array out;
        for (const auto& r : *a) {
            auto v = resolve(r);
            if (!v) return std::nullopt;
            out.push_back(std::move(*v));
        }
        return Value(std::move(out));
    }

    std::optional<Value> object(const Value& record) {
        if (const auto* s = record.stringIf()) return *s == "$null" ? Value() : record;
        if (!record.isDictionary()) return record;
        auto classUid = uidOf(record["$class"]);
        if (!classUid) return std::nullopt;
        const auto* name = objects[*classUid]["$classname"].stringIf();
        if (!name) return std::nullopt;
        if (*name == "NSDictionary" || *name == "NSMutableDictionary") {
            auto keys = list(record["NS.keys"]);
            auto values = list(record["NS.objects"]);
            // Equal counts are required because the loop below uses one index for both lists.
            if (!keys || !values || keys->count() != values->count()) return std::nullopt;
            Value::Dictionary out;
            for (size_t i = 0; i < keys->count(); ++i) {
                const auto* k = (*keys)[i].stringIf();
                if (!k) return std::nullopt;
                // Moved rather than copied, so that large data is not duplicated here. A repeated
                // key keeps its last value.
                out[*k] = std::move((*values->arrayIf())[i]);
            }
            return Value(std::move(out));
        }
        if (*name == "NSArray" || *name == "NSMutableArray") return list(record["NS.objects"]);
        if (*name == "NSString" || *name == "NSMutableString") return record["NS.string"];
        if (*name == "NSData" || *name == "NSMutableData") return record["NS.data"];
        if (*name == "NSDate") return Value(platform::Date::fromReferenceDate(record["NS.time"].asDouble().value_or(0)));
        Value::Dictionary out{{"$classname", *name}};
        for (const auto& [key, value] : *record.dictionaryIf()) {
            if (key == "$class") continue;
            auto v = resolve(value);
            if (!v) return std::nullopt;
            // A key with two leading dollar signs loses one: $$note becomes $note, while $note
            // stays as it is.
            out[key.rfind("$$", 0) == 0 ? key.substr(1) : key] = std::move(*v);
        }
        return Value(std::move(out));
    }
};

struct Writer {
    // Index 0 is reserved for "$null", so add() can return 0 for a null without storing anything.
    Value::Array objects{Value("$null")};
    std::map<std::string, size_t> classes;

    static Value ref(size_t n) { return Value(Value::Dictionary{{"CF$UID", static_cast<int64_t>(n)}}); }

    // Objects of the same class share one class record, and the chain given at the first use
    // stays. An empty chain becomes the name followed by NSObject.
    size_t classRef(const std::string& name, Value::Array chain) {
        if (auto it = classes.find(name); it != classes.end()) return it->second;
        if (chain.empty()) chain = {name, "NSObject"};
        objects.push_back(Value::Dictionary{{"$classname", name}, {"$classes", std::move(chain)}});
        return classes[name] = objects.size() - 1;
    }

    size_t add(const Value& v) {
        if (v.isNull()) return 0;
        const size_t at = objects.size();
        // Reserves the slot before the children are added, so a parent precedes the entries
        // created for its children. The record is stored later through the index, because adding
        // children can reallocate the array.
        objects.push_back(Value());
        if (const auto* d = v.dictionaryIf()) {
            if (const auto* cls = v["$classname"].stringIf()) {
                Value::Dictionary record;
                for (const auto& [key, value] : *d) {
                    if (key == "$classname" || key == "$classes") continue;
                    // Booleans and numbers stay inline in a custom object's record; inside plain
                    // dictionaries and arrays they become entries of their own.
                    if (value.isBool() || value.isNumber())
                        record[key] = value;
                    else
                        record[key] = ref(add(value));
                }
                // $classes only supplies the chain of the class record, which is why the loop
                // above does not store it as a field.
                record["$class"] = ref(classRef(*cls, v["$classes"].arrayIf() ? *v["$classes"].arrayIf() : Value::Array{}));
                objects[at] = Value(std::move(record));
                return at;
            }
            Value::Array keys, values;
            for (const auto& [key, value] : *d) {
                keys.push_back(ref(add(Value(key))));
                values.push_back(ref(add(value)));
            }
            objects[at] = Value::Dictionary{{"NS.keys", std::move(keys)},
                                            {"NS.objects", std::move(values)},
                                            {"$class", ref(classRef("NSDictionary", {}))}};
            return at;
        }
        if (const auto* a = v.arrayIf()) {
            Value::Array refs;
            for (const auto& e : *a) refs.push_back(ref(add(e)));
            objects[at] = Value::Dictionary{{"NS.objects", std::move(refs)}, {"$class", ref(classRef("NSArray", {}))}};
            return at;
        }
        objects[at] = v;
        return at;
    }
};

}  // namespace

std::optional<Value> read(const platform::Data& bytes, const std::string& rootKey) {
    if (bytes.empty() || bytes.size() > kMaxBytes) return std::nullopt;
    auto plist = platform::PropertyList::propertyListWithData(bytes);
    if (!plist || !plist->isDictionary() || (*plist)["$archiver"] != Value("NSKeyedArchiver")) return std::nullopt;
    auto* objects = (*plist->dictionaryIf())["$objects"].arrayIf();
    if (!objects || objects->empty()) return std::nullopt;
    const Value& top = (*plist)["$top"][rootKey];
    Reader reader{*objects};
    // The counting pass doubles as a full check: an archive that fails here is given up before
    // anything has been moved out of it.
    if (!reader.resolve(top)) return std::nullopt;
    reader.counting = false;
    // Each pass gets the whole visit allowance. The depth needs no reset, as it is back at 0 when
    // resolve() returns.
    reader.visits = 0;
    return reader.resolve(top);
}

std::optional<platform::Data> write(const Value& root, const std::string& rootKey) {
    Writer writer;
    // Fills writer.objects completely before it is moved into the archive below. A null root gives
    // 0, the "$null" entry.
    const size_t top = writer.add(root);
    Value archive = Value::Dictionary{{"$archiver", "NSKeyedArchiver"},
                                      {"$version", 100000},
                                      {"$top", Value::Dictionary{{rootKey, Writer::ref(top)}}},
                                      {"$objects", std::move(writer.objects)}};
    return platform::PropertyList::dataWithPropertyList(archive, platform::PropertyListFormat::Binary);
}

}  // namespace sim::lumoarchive
