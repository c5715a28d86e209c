// Fuzz target over what the Lumo SDK reads from outside: server reply bodies, query strings, reply
// and protocol URLs, pasteboard archives (log-in records, API responses, older-protocol records)
// access-token codes, open-id bodies and nicknames.
//
// Byte 0 picks the reader; the rest is its input. A crash, a sanitizer report or an exception
// escaping a reader is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/storage/KeyedArchive.h"
#include "sdk/lumo/KavrinOpenApi/HeadImageGeometry.h"
#include "sdk/lumo/KavrinOpenApi/KavrinOAuth.h"
#include "sdk/lumo/KavrinOpenApi/KavrinRequest.h"
#include "sdk/lumo/KavrinOpenApi/OpenApi.h"
#include "sdk/lumo/KavrinOpenApi/VQLoginViewKit.h"
#include "sdk/lumo/KavrinOpenApi/VQWebViewLoadJs.h"
#include "sdk/lumo/KavrinOpenApi/VqApiTool.h"
#include "sdk/lumo/LumoApi/KavrinMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const platform::Data bytes(data + 1, data + size);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 8) {
        case 0: {
            platform::Error error;
            (void)lumo::KavrinRequest::parseJsonResponse(bytes, &error);
            (void)lumo::KavrinRequest::textOfBody(bytes);
            break;
        }
        case 1:
            (void)lumo::dictionaryByParseUrlFromSeparator(text, "?");
            (void)lumo::dictionaryByParseUrlFromSeparator(text, "#");
            (void)lumo::stringByEncodeUrl(text);
            // Browser answers and page redirects as the web log-in reads them.
            (void)lumo::VQLoginViewKit::parseURLParams(text);
            (void)lumo::VQLoginViewKit::isScriptIdentifier(text);
            {
                // Whatever the text, its script literal holds no character that could end it.
                const std::string literal = lumo::VQWebViewLoadJs::scriptLiteral(text);
                const std::string inner = literal.substr(1, literal.size() - 2);
                for (size_t i = 0; i < inner.size(); ++i) {
                    const unsigned char c = static_cast<unsigned char>(inner[i]);
                    if (c == '\\') {
                        ++i;  // an escape and the character it names
                        continue;
                    }
                    if (c < 0x20 || c == '<' || c == '"' || inner.compare(i, 3, "\xE2\x80\xA8") == 0 ||
                        inner.compare(i, 3, "\xE2\x80\xA9") == 0)
                        __builtin_trap();
                }
            }
            break;
        case 2:
            if (auto d = lumo::KavrinUrlDecoder::decoderWithUrl(text)) (void)d->queryItem.size();
            (void)lumo::KavrinMessageParse::isTransferType(text);
            break;
        case 3:
            if (auto record = lumo::OpenApi::dictionaryFromArchive(bytes)) (void)lumo::OpenApi::responseFromRecord(*record);
            break;
        case 4:
            if (auto record = lumo::KavrinMessageParse::recordFromData(bytes)) {
                (void)lumo::KavrinMessagePack::messageVaild(record->req);
                (void)lumo::KavrinMessagePack::messageVaild(record->resp);
            }
            break;
        case 5:
            (void)platform::KeyedUnarchiver::unarchivedObjectOfClass<lumo::APIResponse>(bytes);
            break;
        case 7:
            (void)lumo::KavrinOAuth::parseOpenIdBody(text);
            (void)lumo::KavrinOAuth::unescapeNick(text);
            (void)lumo::headimage::truncateWithDot(lumo::headimage::kNickLimit, text);
            break;
        default:
            (void)lumo::VqApiTool::decodeAccessToken(text, "k3y");
            (void)lumo::VqApiTool::encryAccessToken(text, "k3y");
            break;
    }
    return 0;
}
