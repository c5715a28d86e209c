// Fuzz target over what the Lumo SDK's share half reads from the messenger: base64 texts, the
// messenger's URLs and their queries, presence replies, and the archives on the shared pasteboards
// (messages, plug-in registries, large-data dictionaries), and what the SDK's web pages send it
// (bridge commands, window commands, the web share page's callback).
//
// Byte 0 picks the reader; the rest is its input. A crash, a sanitizer report or an exception
// escaping a reader is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/storage/KeyedArchive.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewKit.h"
#include "sdk/lumo/LumoApi/LumoApiDatastore.h"
#include "sdk/lumo/LumoApi/LumoApiMessage.h"
#include "sdk/lumo/LumoApi/LumoApiURL.h"
#include "sdk/lumo/LumoApi/LumoPasteboard.h"
#include "sdk/lumo/LumoApi/LumoWebViewKit.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const platform::Data bytes(data + 1, data + size);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 5) {
        case 0:
            (void)lumo::LumoApiBase64Decode(text.data(), text.size());
            (void)lumo::LumoOpenApiUtility::UTF8StringWithBase64String(text);
            break;
        case 1:
            if (auto d = lumo::LumoApiURLDecoder::decoderWithUrl(text)) {
                // Readers of the messenger's answers that touch no pasteboard.
                if (d->host == "response_from_lumo" || d->path == "/pick")
                    (void)lumo::LumoApiMessageAndUrlConverter::messageWithUrl(text);
            }
            // A page's navigations: bridge parameters, the share callback, window commands (a kit
            // without a window runs them on nothing).
            (void)lumo::LumoWebViewKit::parseJSURLParamter(text);
            lumo::LumoApiDatastore::instance().setAppId(std::string("100000000"));
            (void)lumo::LumoWebViewKit::messageWithSafariUrl(text);
            (void)lumo::VQWebViewKit::init()->runCommandURL(text);
            break;
        case 2:
            (void)lumo::LumoOpenApiUtility::dictionaryWithReturnString(text, {"10001", "10002", "10003"});
            break;
        case 3:
            if (auto m = platform::KeyedUnarchiver::unarchivedObjectOfClass<lumo::LumoApiMessage>(bytes))
                (void)m->type;
            break;
        default:
            if (auto list = platform::KeyedUnarchiver::unarchivedObjectOfClass<lumo::LumoDataArray>(bytes))
                (void)list->objectArray<lumo::LumoPluginMetadata>();
            if (auto v = platform::KeyedUnarchiver::unarchivedObjectOfClasses(
                    bytes, platform::ArchiveClasses::PropertyList | platform::ArchiveClasses::Null))
                (void)lumo::LumoApiCommonContentObject::objectWithDictionary(*v);
            break;
    }
    return 0;
}
