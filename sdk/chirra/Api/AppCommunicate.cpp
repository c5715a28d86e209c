#include "sdk/chirra/Api/AppCommunicate.h"

#include "platform/storage/Pasteboard.h"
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
    std::optional<Value> plist;
    if (data->size() <= AppCommunicate::kMaxItemBytes) plist = ChirraApiUtil::propertyListFromData(&*data);
    board->setData(platform::Data{}, kContentType);
    if (!plist || !plist->isDictionary()) return std::nullopt;
    return std::move(*plist->dictionaryIf());
}

std::optional<Value::Dictionary> entryFor(std::optional<Value::Dictionary> all, const Text& appId) {
    if (!all) return std::nullopt;
    const auto it = all->find(*appId);
    if (it == all->end() || !it->second.isDictionary()) return std::nullopt;
    return std::move(*it->second.dictionaryIf());
}

bool writeDictionary(const std::shared_ptr<Pasteboard>& board, Value::Dictionary all) {
    if (!board) return false;
    const Value plist(std::move(all));
    auto data = ChirraApiUtil::dataFromPropertyList(&plist);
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
        const auto old = all->find("old_text");
        if (old != all->end() && old->second.isString() && !old->second.stringIf()->empty())
            board->setString(*old->second.stringIf());
    }
    return all;
}

std::optional<Value::Dictionary> AppCommunicate::propertyListForAppID(const Text& appId) {
    if (!appId) return std::nullopt;
    return entryFor(propertyListForAllApp(), appId);
}

std::optional<Value::Dictionary> AppCommunicate::propertyListForAppIDForiOS7Plus(const Text& appId) {
    if (!appId) return std::nullopt;
    return entryFor(propertyListForAllAppForiOS7Plus(), appId);
}

bool AppCommunicate::setPropertyList(const Value::Dictionary* message, const Text& appId) {
    if (!message || !appId) return false;
    Value::Dictionary all = propertyListForAllApp().value_or(Value::Dictionary{});
    all[*appId] = *message;
    return writeDictionary(getDataPasteboard(), std::move(all));
}

bool AppCommunicate::setPropertyListForiOS7Plus(const Value::Dictionary* message, const Text& appId) {
    if (!message || !appId) return false;
    auto board = getDataPasteboardForiOS7Plus();
    if (!board) return false;
    Value::Dictionary all{{*appId, *message}};
    if (auto old = board->string(); old && !old->empty()) all["old_text"] = *old;
    return writeDictionary(board, std::move(all));
}

bool AppCommunicate::setFileData(const Bytes& data, const Text& appId) {
    if (!appId) return false;
    auto board = getFilePasteboard();
    if (!board) return false;
    board->setData(data && !data->empty() ? *data : platform::Data{}, kContentType);
    return true;
}

Bytes AppCommunicate::fileDataForAppID(const Text& /*appId*/) {
    auto board = getFilePasteboard();
    if (!board) return std::nullopt;
    auto data = board->dataForPasteboardType(kContentType);
    board->setData(platform::Data{}, kContentType);
    if (data && data->size() > kMaxItemBytes) return std::nullopt;
    return data;
}

bool AppCommunicate::setAppCommunicateData(const AppCommunicateData* data, const Text& appId) {
    if (!data || !appId) return false;
    if (ChirraApiUtil::isiOS7plus()) return setPropertyListForiOS7Plus(data->propertList(), appId);
    if (!setPropertyList(data->propertList(), appId)) return false;
    return setFileData(data->fileData, appId);
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppID(const Text& appId) {
    if (!appId) return nullptr;
    if (ChirraApiUtil::isiOS7plus()) return appCommunicateDataForAppIDForiOS7Plus(appId);
    auto entry = propertyListForAppID(appId);
    if (!entry) return nullptr;
    auto data = std::make_shared<AppCommunicateData>(*entry);
    data->fileData = fileDataForAppID(appId);
    return data;
}

std::shared_ptr<AppCommunicateData> AppCommunicate::appCommunicateDataForAppIDForiOS7Plus(const Text& appId) {
    auto entry = propertyListForAppIDForiOS7Plus(appId);
    if (!entry) return nullptr;
    auto data = std::make_shared<AppCommunicateData>(*entry);
    if (auto it = entry->find("fileData"); it != entry->end() && it->second.isData()) data->fileData = *it->second.dataIf();
    return data;
}

}  // namespace chirra
