// Fuzz target over what the Chirra SDK reads from other applications: reply URLs and their queries,
// messages on the pasteboard (as bytes, and as dictionaries of the format's keys holding anything),
// and the card list of a card reply.
//
// Byte 0 picks the reader; the rest is its input. A crash, a sanitizer report or an exception
// escaping a reader is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/storage/AppContainer.h"
#include "platform/storage/PropertyList.h"
#include "sdk/chirra/Api/AppCommunicateData.h"
#include "sdk/chirra/Api/ZQApi.h"

namespace {

constexpr const char* kAppId = "wxfuzz";

struct Sink : chirra::ZQApiDelegate {};

void setUpOnce() {
    static const bool done = [] {
        static platform::TemporaryAppContainer container;
        chirra::ZQApi::registerApp(std::string(kAppId));
        return true;
    }();
    (void)done;
}

void readAll(const chirra::AppCommunicateData& data) {
    (void)data.DataToReq();
    (void)data.DataToResp();
    (void)data.mediaMessage();
    (void)data.textMessage();
    (void)data.authRequest();
    (void)data.authResp();
    (void)data.mediaInternalMessage();
}

// A dictionary of the format's keys, each holding a value the input chooses (text, number or bytes).
platform::Value::Dictionary structured(const uint8_t* p, size_t n) {
    static const char* const kKeys[] = {"command", "objectType", "result", "scene", "account", "returnFromApp",
                                        "title", "description", "thumbData", "mediaUrl", "extInfo", "fileExt",
                                        "fileData", "messageExt", "messageAction", "state", "scope", "language"};
    platform::Value::Dictionary d;
    size_t i = 0;
    while (i + 2 <= n) {
        const char* key = kKeys[p[i] % std::size(kKeys)];
        const uint8_t kind = p[i + 1] % 3;
        const size_t len = std::min<size_t>(n - i - 2, p[i + 1] / 3);
        const std::string text(reinterpret_cast<const char*>(p + i + 2), len);
        if (kind == 0) d[key] = text;
        else if (kind == 1) d[key] = static_cast<int64_t>(p[i + 1]) - 100;
        else d[key] = platform::Data(p + i + 2, p + i + 2 + len);
        i += 2 + len;
    }
    return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    setUpOnce();
    const uint8_t mode = data[0] % 5;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    const std::string text(reinterpret_cast<const char*>(p), n);
    static const auto sink = std::make_shared<Sink>();
    switch (mode) {
        case 0:  // a reply URL of any form
            chirra::ZQApi::handleOpenURL(std::string(kAppId) + "://" + text, sink);
            break;
        case 1:
            (void)chirra::ZQApi::parseURLParams(text);
            break;
        case 2: {  // pasteboard bytes
            const auto plist = platform::PropertyList::propertyListWithData(platform::Data(p, p + n));
            if (plist && plist->isDictionary()) readAll(chirra::AppCommunicateData(*plist->dictionaryIf()));
            break;
        }
        case 3: {
            chirra::AppCommunicateData message(structured(p, n));
            message.fileData = platform::Data(p, p + std::min<size_t>(n, 16));
            readAll(message);
            break;
        }
        case 4:  // the card list of a card reply
            chirra::ZQApi::handleAddCardOpenUrl(std::string(kAppId) + "://cardPackage/?errCode=0&addCardInfo=" + text, sink);
            break;
    }
    return 0;
}
