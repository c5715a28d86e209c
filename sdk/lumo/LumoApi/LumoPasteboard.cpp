/*
 * Keeps the data exchanged with the messenger on named pasteboards: plug-in records, ad items, the
 * current message and its large data. LumoApiDatastore asks LumoPasteboardMgr for the board of a
 * fixed name, and the board stores keyed archives under a pasteboard type equal to that name. A
 * list is archived twice over, each element to its own bytes and then the LumoDataArray holding
 * them, so a change to one element reads and rewrites the whole list. Large data alone may go to
 * the general pasteboard instead of the named one, and its reader has to pick the matching getter.
 */
#include "sdk/lumo/LumoApi/LumoPasteboard.h"

#include "platform/console/Console.h"
#include "platform/storage/Pasteboard.h"
#include "sdk/lumo/LumoApi/KavrinMessage.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoApiMessage.h"

namespace lumo {

using platform::Value;

namespace {
// Lets the call convert a pointer to a concrete type into the Coding pointer that is archived as a
// root object.
std::shared_ptr<const platform::Coding> asCoding(const std::shared_ptr<const platform::Coding>& c) { return c; }
}  // namespace

// ---------------------------------------------------------------- plug-in record

void LumoPluginMetadata::encodeWithCoder(platform::KeyedArchiver& c) const {
    // An absent text is written as a null value, so its key is present in the archive all the
    // same.
    auto text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
    c.encodeInt32(ApiVersion, "ApiVersion");
    c.encodeObject(text(scheme), "scheme");
    c.encodeObject(text(displayName), "displayName");
    c.encodeObject(text(bundleIdentifier), "bundleIdentifier");
    c.encodeObject(text(version), "version");
    Value::Dictionary icons;
    for (const auto& [name, bytes] : iconFiles) icons[name] = Value(bytes);
    c.encodeObject(Value(std::move(icons)), "iconFiles");
}

// Reads back what encodeWithCoder wrote, so keys and value types must stay the same in both.
// Errors gather in the unarchiver and are asked for once at the end; any of them gives null
// instead of a half-read record.
std::shared_ptr<LumoPluginMetadata> LumoPluginMetadata::initWithCoder(platform::KeyedUnarchiver& c) {
    auto m = std::make_shared<LumoPluginMetadata>();
    m->ApiVersion = c.decodeInt32ForKey("ApiVersion");
    // A version below 1 gives a record with nothing but that version, not null.
    if (m->ApiVersion < 1) return m;
    m->scheme = c.decodeStringForKey("scheme");
    m->displayName = c.decodeStringForKey("displayName");
    m->bundleIdentifier = c.decodeStringForKey("bundleIdentifier");
    m->version = c.decodeStringForKey("version");
    // The allowed classes cover the dictionary itself, its names and its bytes. An entry whose
    // value is not data is left out, and the other icons are kept.
    const Value icons = c.decodeObjectOfClassesForKey(
        platform::ArchiveClasses::Dictionary | platform::ArchiveClasses::String | platform::ArchiveClasses::Data,
        "iconFiles");
    if (const auto* d = icons.dictionaryIf())
        for (const auto& [name, bytes] : *d)
            if (const auto* b = bytes.dataIf()) m->iconFiles[name] = *b;
    return c.error() ? nullptr : m;
}

std::string LumoPluginMetadata::description() const {
    std::string out = "ApiVersion: " + std::to_string(ApiVersion) + "\n";
    out += "scheme: " + scheme.value_or("(null)") + "\n";
    out += "displayName: " + displayName.value_or("(null)") + "\n";
    out += "bundleIdentifier: " + bundleIdentifier.value_or("(null)") + "\n";
    out += "version: " + version.value_or("(null)") + "\n";
    out += "iconFiles:\n{\n";
    // Only the size of an icon is printed, not its bytes.
    for (const auto& [name, bytes] : iconFiles)
        out += "iconname: " + name + "\niconsize: " + std::to_string(bytes.size()) + "\n";
    out += "}";
    return out;
}

// ---------------------------------------------------------------- ad items

void LumoApiAdItem::encodeWithCoder(platform::KeyedArchiver& c) const {
    auto text = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(); };
    // The layout's version. initWithCoder reads the fields only when it finds exactly 1, so a
    // changed number here makes the present reader return empty items.
    c.encodeInt32(1, "version");
    c.encodeObject(text(title), "title");
    c.encodeObject(text(description), "desc");
    c.encodeObject(imageData ? Value(*imageData) : Value(), "imgdata");
    c.encodeObject(text(target), "target");
}

std::shared_ptr<LumoApiAdItem> LumoApiAdItem::initWithCoder(platform::KeyedUnarchiver& c) {
    auto item = std::make_shared<LumoApiAdItem>();
    // Another version gives an empty item rather than null, so the caller sees an item without a
    // title, text, picture or target.
    if (c.decodeInt32ForKey("version") != 1) return item;
    item->title = c.decodeStringForKey("title");
    item->description = c.decodeStringForKey("desc");
    item->imageData = c.decodeDataForKey("imgdata");
    item->target = c.decodeStringForKey("target");
    return c.error() ? nullptr : item;
}

// ---------------------------------------------------------------- list of archives

LumoDataArray::Element LumoDataArray::archive(const std::shared_ptr<const platform::Coding>& object) {
    auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(object);
    return bytes ? Element(std::move(*bytes)) : std::nullopt;
}

std::shared_ptr<LumoDataArray> LumoDataArray::arrayWithObjectArray(
    const std::vector<std::shared_ptr<const platform::Coding>>& list) {
    auto a = std::make_shared<LumoDataArray>();
    // Each input takes one slot, even when archiving it fails, so positions match the given list.
    for (const auto& o : list) a->elements_.push_back(archive(o));
    return a;
}

void LumoDataArray::addObject(const std::shared_ptr<const platform::Coding>& object) {
    if (object) elements_.push_back(archive(object));
}

bool LumoDataArray::replaceObjectAtIndex(int64_t index, const std::shared_ptr<const platform::Coding>& object) {
    // Valid indexes run from 0 to count() - 1: with three elements, 2 is replaced, while 3 and -1
    // are refused and the list stays as it was.
    if (!object || index < 0 || index >= count()) return false;
    elements_[static_cast<size_t>(index)] = archive(object);
    return true;
}

bool LumoDataArray::removeObjectAtIndex(int64_t index) {
    if (index < 0 || index >= count()) return false;
    // Later elements move down by one, so indexes taken before the call no longer fit.
    elements_.erase(elements_.begin() + index);
    return true;
}

void LumoDataArray::encodeWithCoder(platform::KeyedArchiver& c) const {
    Value::Array list;
    // An empty slot is written as null instead of being left out, which keeps the later elements
    // at their index.
    for (const auto& e : elements_) list.push_back(e ? Value(*e) : Value());
    c.encodeObject(Value(std::move(list)), "array");
}

std::shared_ptr<LumoDataArray> LumoDataArray::initWithCoder(platform::KeyedUnarchiver& c) {
    auto a = std::make_shared<LumoDataArray>();
    const Value list = c.decodeObjectOfClassesForKey(
        platform::ArchiveClasses::Array | platform::ArchiveClasses::Data | platform::ArchiveClasses::Null, "array");
    if (const auto* items = list.arrayIf())
        for (const auto& item : *items) a->elements_.push_back(item.dataIf() ? Element(*item.dataIf()) : std::nullopt);
    return c.error() ? nullptr : a;
}

// ---------------------------------------------------------------- pasteboards

std::optional<platform::Data> LumoPasteboard::bytes() const {
    auto board = platform::Pasteboard::pasteboardWithName(name_, true);
    if (!board) return std::nullopt;
    board->setPersistent(true);
    return board->dataForPasteboardType(name_);
}

// Without bytes the stored entry is removed, which is how clear empties the board.
void LumoPasteboard::store(std::optional<platform::Data> bytes) {
    auto board = platform::Pasteboard::pasteboardWithName(name_, true);
    if (!board) return;
    board->setPersistent(true);
    if (bytes)
        board->setData(std::move(*bytes), name_);
    else
        removePasteboardType(*board, name_);
}

void LumoPasteboard::clear() {
    store(std::nullopt);
    // setObjectByGeneralPastboard may have put an entry of this name on the general pasteboard;
    // without this step it would outlive the clear.
    removePasteboardType(*platform::Pasteboard::generalPasteboard(), name_);
}

// Writes or removes the entry on the general pasteboard only; the board of this name keeps what it
// has.
void LumoObjectPasteboard::setObjectByGeneralPastboard(std::optional<platform::Data> archive) {
    auto general = platform::Pasteboard::generalPasteboard();
    if (archive)
        general->setData(std::move(*archive), name());
    else
        removePasteboardType(*general, name());
}

std::optional<platform::Data> LumoObjectPasteboard::objectFromGeneralPastboard() const {
    return platform::Pasteboard::generalPasteboard()->dataForPasteboardType(name());
}

// Null stands both for nothing stored and for an archive that does not decode; addObject checks
// bytes() first to tell the two apart.
std::shared_ptr<LumoDataArray> LumoArrayPasteboard::dataArray() const {
    auto stored = bytes();
    if (!stored) return nullptr;
    return platform::KeyedUnarchiver::unarchivedObjectOfClass<LumoDataArray>(*stored);
}

// Reads the stored list, appends and writes it all back. No lock covers these steps, so of two
// writers at the same time the later store wins and the other's element is lost.
void LumoArrayPasteboard::addObject(const std::shared_ptr<const platform::Coding>& object) {
    if (!object) return;
    std::shared_ptr<LumoDataArray> list;
    if (bytes()) {
        list = dataArray();
        if (!list) {
            platform::Console::log("LumoArrayPasteboard addobject exception unreadable archive");
            // An archive that cannot be read is given up, and the list starts again with just the
            // new object.
            clear();
        }
    }
    if (!list) list = std::make_shared<LumoDataArray>();
    list->addObject(object);
    store(platform::KeyedArchiver::archivedDataWithRootObject(asCoding(list)));
}

void LumoArrayPasteboard::replaceObjectAtIndex(int64_t index, const std::shared_ptr<const platform::Coding>& object) {
    if (!object) return;
    auto list = dataArray();
    if (!list || list->count() == 0) return;
    // Written back only when the index was in range; otherwise the stored list is left alone and
    // the caller is not told.
    if (list->replaceObjectAtIndex(index, object)) store(platform::KeyedArchiver::archivedDataWithRootObject(asCoding(list)));
}

bool LumoArrayPasteboard::removeObjectAtIndex(int64_t index) {
    auto list = dataArray();
    if (!list || !list->removeObjectAtIndex(index)) return false;
    store(platform::KeyedArchiver::archivedDataWithRootObject(asCoding(list)));
    return true;
}

LumoPasteboardMgr& LumoPasteboardMgr::instance() {
    // Allocated and not deleted, so the manager stays usable while other static objects are torn
    // down at exit.
    static auto* mgr = new LumoPasteboardMgr();
    return *mgr;
}

std::shared_ptr<LumoObjectPasteboard> LumoPasteboardMgr::getObjectPasteboardByName(const std::string& name) {
    if (name.empty()) return nullptr;
    // Held over both the search and the insertion, so two threads asking for a new name get the
    // same board.
    std::lock_guard lock(mutex_);
    for (const auto& b : boards_)
        if (b->name() == name) return std::dynamic_pointer_cast<LumoObjectPasteboard>(b);
    auto board = std::make_shared<LumoObjectPasteboard>(name);
    boards_.push_back(board);
    return board;
}

std::shared_ptr<LumoArrayPasteboard> LumoPasteboardMgr::getArrayPasteboardByName(const std::string& name) {
    if (name.empty()) return nullptr;
    std::lock_guard lock(mutex_);
    for (const auto& b : boards_)
        if (b->name() == name) return std::dynamic_pointer_cast<LumoArrayPasteboard>(b);
    auto board = std::make_shared<LumoArrayPasteboard>(name);
    boards_.push_back(board);
    return board;
}

// ---------------------------------------------------------------- the datastore's pasteboards

int LumoApiDatastore::registerWithMetadata(const std::shared_ptr<LumoPluginMetadata>& metadata) {
    if (!metadata) return -1;
    auto board = LumoPasteboardMgr::instance().getArrayPasteboardByName(kRegistryBoard);
    if (!board) return -1;
    if (auto list = board->dataArray()) {
        const auto records = list->objectArray<LumoPluginMetadata>();
        for (size_t i = 0; i < records.size(); ++i) {
            // A null record is passed over, but i still counts it, because i is used as the index
            // into the stored list.
            if (records[i] && records[i]->bundleIdentifier == metadata->bundleIdentifier) {
                board->replaceObjectAtIndex(static_cast<int64_t>(i), metadata);
                return 0;
            }
        }
    }
    board->addObject(metadata);
    return 0;
}

int LumoApiDatastore::setAdItemArray(const std::vector<std::shared_ptr<LumoApiAdItem>>& items) {
    auto board = LumoPasteboardMgr::instance().getArrayPasteboardByName(kAdItemsBoard);
    if (!board) return -1;
    // The new items replace the old list. Each addObject rewrites the board, so a reader in
    // between may see only the first few. With no items the board stays empty, and getAdItemArray
    // then gives no value rather than an empty list.
    board->clear();
    for (const auto& item : items) board->addObject(item);
    return 0;
}

std::optional<std::vector<std::shared_ptr<LumoApiAdItem>>> LumoApiDatastore::getAdItemArray() {
    auto board = LumoPasteboardMgr::instance().getArrayPasteboardByName(kAdItemsBoard);
    auto list = board ? board->dataArray() : nullptr;
    if (!list) return std::nullopt;
    return list->objectArray<LumoApiAdItem>();
}

int LumoApiDatastore::setApiMessage(const std::shared_ptr<LumoApiMessage>& message) {
    auto board = LumoPasteboardMgr::instance().getObjectPasteboardByName(kMessageBoard);
    if (!board) return -1;
    // A null message passes on no archive instead of an archived null.
    board->setObject(message ? platform::KeyedArchiver::archivedDataWithRootObject(
                                   std::static_pointer_cast<const platform::Coding>(message))
                             : std::nullopt);
    return 0;
}

std::shared_ptr<LumoApiMessage> LumoApiDatastore::getApiMessage() {
    auto board = LumoPasteboardMgr::instance().getObjectPasteboardByName(kMessageBoard);
    if (!board) return nullptr;
    auto bytes = board->object();
    if (!bytes) return nullptr;
    return platform::KeyedUnarchiver::unarchivedObjectOfClass<LumoApiMessage>(*bytes);
}

void LumoApiDatastore::clearApiMessage() {
    if (auto board = LumoPasteboardMgr::instance().getObjectPasteboardByName(kMessageBoard)) board->clear();
}

// Stores the dictionary in one of two places, depending on whether the messenger's V2 scheme can
// be opened: the general pasteboard if so, else the named board. The place not chosen is not
// cleared. A null value clears both.
int LumoApiDatastore::setApiLargeData(Value dictionary) {
    auto board = LumoPasteboardMgr::instance().getObjectPasteboardByName(kLargeDataBoard);
    if (!board) return -1;
    if (dictionary.isNull()) {
        board->clear();
        return 0;
    }
    // The picture's bytes move into the archive: they are copied once, into its bytes.
    auto archive = platform::KeyedArchiver::archivedDataWithRootObject(std::move(dictionary));
    if (isLumoSupportApiGeneralPastboard())
        board->setObjectByGeneralPastboard(std::move(archive));
    else
        board->setObject(std::move(archive));
    return 0;
}

namespace {
// No bytes, an unreadable archive and a root that is not a dictionary all give a null value, so
// callers have a single case to check.
Value readDictionary(const std::optional<platform::Data>& bytes) {
    if (!bytes) return Value();
    auto v = platform::KeyedUnarchiver::unarchivedObjectOfClasses(
        *bytes, platform::ArchiveClasses::PropertyList | platform::ArchiveClasses::Null);
    return v && v->isDictionary() ? *v : Value();
}
}  // namespace

Value LumoApiDatastore::getApiLargeData() {
    auto board = LumoPasteboardMgr::instance().getObjectPasteboardByName(kLargeDataBoard);
    return board ? readDictionary(board->object()) : Value();
}

// Reads the place setApiLargeData uses when isLumoSupportApiGeneralPastboard is true;
// getApiLargeData reads the other one, and neither falls back to its counterpart.
Value LumoApiDatastore::getApiLargeDataByGeneralPastboard() {
    auto board = LumoPasteboardMgr::instance().getObjectPasteboardByName(kLargeDataBoard);
    return board ? readDictionary(board->objectFromGeneralPastboard()) : Value();
}

void LumoApiDatastore::clearApiLargeData() {
    if (auto board = LumoPasteboardMgr::instance().getObjectPasteboardByName(kLargeDataBoard)) board->clear();
}

bool LumoApiDatastore::isLumoSupportApiGeneralPastboard() {
    // Asked anew on each call and not remembered, so the answer can change between two writes.
    return LumoOpenApiUtility::canOpenURL(std::string("mlumoopensdkapiV2://"));
}

}  // namespace lumo
