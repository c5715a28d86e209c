/*
 * Carries messages between applications over pasteboards, as binary property lists and raw file
 * data under a single content type. Dictionary reads go through consumeDictionary, which empties
 * what it has read, so a message can be fetched once; entryFor then picks out one application's
 * part. Writes gather PlistEntries, which only point at values held elsewhere, so those values
 * must live until writeEntries returns. setAppCommunicateData and appCommunicateDataForAppID
 * choose the layout by ChirraApiUtil::isiOS7plus(); writer and reader must take the same branch to
 * meet on the same pasteboard.
 */
#include "sdk/chirra/Api/AppCommunicate.h"

#include "platform/storage/Pasteboard.h"
#include "sdk/chirra/Api/AppCommunicatePlist.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"

namespace chirra {

using platform::Pasteboard;
using platform::Value;

namespace {

constexpr const char* kContentType = "content";

std::shared_ptr<Pasteboard> persistentNamed(const std::string& name) {
    auto board = Pasteboard::pasteboardWithName(name, true);
    if (board && !board->persistent()) board->setPersistent(true);
    return board;
}

// Reads "content", empties it (the message is consumed whatever it held) and parses it.
std::optional<Value::Dictionary> consumeDictionary(const std::shared_ptr<Pasteboard>& board) {
    if (!board) return std::nullopt;
    const auto data = board->dataForPasteboardType(kContentType);
    if (!data) return std::nullopt;
    auto message = ChirraApiUtil::dictionaryFromPasteboardItem(data);
    board->setData(platform::Data{}, kContentType);
    return message;
}

// The dictionary comes in by value so that the matching part can be moved out of it. A value that
// is not itself a dictionary, such as the user's text under "old_text", counts as no entry.
std::optional<Value::Dictionary> entryFor(std::optional<Value::Dictionary> all, const Text& appId) {
    if (!all) return std::nullopt;
    const auto it = all->find(*appId);
    if (it == all->end() || !it->second.isDictionary()) return std::nullopt;
    return std::move(*it->second.dictionaryIf());
}

// Writes the dictionary of `entries` (keys distinct, values not copied) as a binary property list:
// straight into one buffer where the message allows, else through the general writer.
bool writeEntries(const std::shared_ptr<Pasteboard>& board, const PlistEntries& entries) {
    if (!board) return false;
    auto data = binaryPlistOfMessage(entries);
    // An empty result from the direct writer is not yet a failure: the same entries are then built
    // into a dictionary and encoded the general way. Only when that yields nothing too does the
    // method return false.
    if (!data) {
        Value::Dictionary all;
        for (const auto& e : entries) all.emplace(std::string(e.key), valueOf(e));
        const Value plist(std::move(all));
        data = ChirraApiUtil::dataFromPropertyList(&plist);
    }
    return data && board->setData(std::move(*data), kContentType);
}

}  // namespace

std::shared_ptr<Pasteboard> AppCommunicate::getDataPasteboard() { return persistentNamed(getDataPasteboardName()); }
std::shared_ptr<Pasteboard> AppCommunicate::getFilePasteboard() { return persistentNamed(getFilePasteboardName()); }
std::shared_ptr<Pasteboard> AppCommunicate::getDataPasteboardForiOS7Plus() { return Pasteboard::generalPasteboard(); }

std::optional<Value::Dictionary> AppCommunicate::propertyListForAllApp() { return consumeDictionary(getDataPasteboard()); }

std::optional<Value::Dictionary> AppCommunicate::propertyListForAllAppForiOS7Plus() {
    auto board = getDataPasteboardForiOS7Plus();
    auto all = consumeDictionary(board);
    if (all) {
        // The text that setMessageForiOS7Plus stored beside the message goes back as the
        // pasteboard's string, after the message has been consumed. An empty text is not written.
        const auto old = all->find("old_text");
        if (old != all->end() && old->second.isString() && !old->second.stringIf()->empty())
            board->setString(*old->second.stringIf());
    }
    return all;
}

std::optional<Value::Dictionary> AppCommunicate::propertyListForAppID(const Text& appId) {
    // Testing the id first keeps a null id from consuming anything. With an id, the whole shared
    // dictionary is consumed, so the entries of other applications leave the pasteboard as well.
    if (!appId) return std::nullopt;
    return entryFor(propertyListForAllApp(), appId);
}

std::optional<Value::Dictionary> AppCommunicate::propertyListForAppIDForiOS7Plus(const Text& appId) {
    if (!appId) return std::nullopt;
    return entryFor(propertyListForAllAppForiOS7Plus(), appId);
}

bool AppCommunicate::setPropertyList(const Value::Dictionary* message, const Text& appId) {
    if (!message || !appId) return false;
    // Reading the others empties the pasteboard, so they have to be written again with the new
    // entry. This dictionary must outlive `entries`, which point into it.
    const Value::Dictionary others = propertyListForAllApp().value_or(Value::Dictionary{});
    PlistEntries entries;
    for (const auto& [key, value] : others)
        if (key != *appId) entries.push_back({key, &value, nullptr});
    // The old entry under this id was skipped above, which keeps the keys distinct as writeEntries
    // requires. With "a" and "b" stored and "a" being set, the list is the old "b", then the new
    // "a".
    entries.push_back({*appId, nullptr, message});
    return writeEntries(getDataPasteboard(), entries);
}

bool AppCommunicate::setPropertyListForiOS7Plus(const Value::Dictionary* message, const Text& appId) {
    if (!message) return false;
    const PlistEntries entries = entriesOf(*message);
    return setMessageForiOS7Plus(entries, appId);
}

bool AppCommunicate::setMessageForiOS7Plus(const PlistEntries& message, const Text& appId) {
    if (!appId) return false;
    auto board = getDataPasteboardForiOS7Plus();
    if (!board) return false;
    // The message is written from where it lies; the user's text goes beside it (in its place
    // under an id that is "old_text" itself).
    std::optional<Value> oldText;
    // The copy lives outside the condition because the entry below keeps a pointer to it until
    // writeEntries is done.
    if (auto old = board->string(); old && !old->empty()) oldText = Value(*old);
    PlistEntries entries;
    if (oldText) entries.push_back({"old_text", &*oldText, nullptr});
    if (!oldText || *appId != "old_text") entries.push_back({*appId, nullptr, nullptr, nullptr, &message});
    return writeEntries(board, entries);
}

bool AppCommunicate::setFileData(const Bytes& data, const Text& appId) {
    if (!appId) return false;
    auto board = getFilePasteboard();
    if (!board) return false;
    // Absent data still overwrites the item with an empty one, so a file left by an earlier
    // message is not taken for part of this one.
    board->setData(data && !data->empty() ? *data : platform::Data{}, kContentType);
    return true;
}

Bytes AppCommunicate::fileDataForAppID(const Text& /*appId*/) {
    auto board = getFilePasteboard();
    if (!board) return std::nullopt;
    auto data = board->dataForPasteboardType(kContentType);
    // Emptied before the size check, so an oversized item is consumed too and does not come up
    // again on the next read.
    board->setData(platform::Data{}, kContentType);
    if (data && data->size() > kMaxItemBytes) return std::nullopt;
    return data;
}

bool AppCommunicate::setAppCommunicateData(const AppCommunicateData* data, const Text& appId) {
    if (!data || !appId) return false;
    if (ChirraApiUtil::isiOS7plus()) {
        if (!data->propertList()) return false;
        return setMessageForiOS7Plus(data->messageEntries(), appId);
    }
    // The dictionary goes first: if it cannot be written, the file pasteboard is left as it was.
    if (!setPropertyList(data->propertList(), appId)) return false;
    return setFileData(data->fileData, appId);
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppID(const Text& appId) {
    if (!appId) return nullptr;
    if (ChirraApiUtil::isiOS7plus()) return appCommunicateDataForAppIDForiOS7Plus(appId);
    auto entry = propertyListForAppID(appId);
    if (!entry) return nullptr;
    auto data = std::make_shared<AppCommunicateData>(*entry);
    // The file pasteboard has one slot for everybody, so it is consumed only once an entry for
    // this id has been found.
    data->fileData = fileDataForAppID(appId);
    return data;
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppIDForiOS7Plus(const Text& appId) {
    auto entry = propertyListForAppIDForiOS7Plus(appId);
    if (!entry) return nullptr;
    auto data = std::make_shared<AppCommunicateData>(*entry);
    // The AppCommunicateData constructor does not fill fileData, and its readers take the file
    // from that member, so it is set here from the message's own entry.
    if (auto it = entry->find("fileData"); it != entry->end() && it->second.isData()) data->fileData = *it->second.dataIf();
    return data;
}

}  // namespace chirra
