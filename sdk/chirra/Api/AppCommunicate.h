// AppCommunicate: messages on the pasteboards. Before platform version 7 the messages of every
// application sit in one dictionary on the named pasteboard "chirra_data" (file data apart on
// "chirra_file"); from 7 on, the general pasteboard carries the one message (data inside it) and
// the user's copied text under "old_text", put back when the message is read. Every item is stored
// under the type "content" as a binary property list. Reading consumes the pasteboard.
//
// Pasteboard bytes are another application's: an item larger than the largest message the format
// allows (10 MiB of data and its dictionary) is refused before parsing.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "sdk/chirra/Api/AppCommunicateData.h"
#include "sdk/chirra/Api/ChirraApiUtil.h"

namespace platform {
class Pasteboard;
}

namespace chirra {

class AppCommunicate {
public:
    static constexpr size_t kMaxItemBytes = ChirraApiUtil::kMaxPasteboardItemBytes;

    static std::string getDataPasteboardName() { return "chirra_data"; }
    static std::string getFilePasteboardName() { return "chirra_file"; }
    static std::shared_ptr<platform::Pasteboard> getDataPasteboard();
    static std::shared_ptr<platform::Pasteboard> getFilePasteboard();
    static std::shared_ptr<platform::Pasteboard> getDataPasteboardForiOS7Plus();

    static std::optional<platform::Value::Dictionary> propertyListForAllApp();
    static std::optional<platform::Value::Dictionary> propertyListForAllAppForiOS7Plus();
    static std::optional<platform::Value::Dictionary> propertyListForAppID(const Text& appId);
    static std::optional<platform::Value::Dictionary> propertyListForAppIDForiOS7Plus(const Text& appId);
    static bool setPropertyList(const platform::Value::Dictionary* message, const Text& appId);
    static bool setPropertyListForiOS7Plus(const platform::Value::Dictionary* message, const Text& appId);
    // The same for a message given as its entries (data lent by a request is written from where it lies).
    static bool setMessageForiOS7Plus(const PlistEntries& message, const Text& appId);
    static bool setFileData(const Bytes& data, const Text& appId);
    static Bytes fileDataForAppID(const Text& appId);

    static bool setAppCommunicateData(const AppCommunicateData* data, const Text& appId);
    static std::shared_ptr<AppCommunicateData> appCommunicateDataForAppID(const Text& appId);
    static std::shared_ptr<AppCommunicateData> appCommunicateDataForAppIDForiOS7Plus(const Text& appId);
};

}  // namespace chirra
