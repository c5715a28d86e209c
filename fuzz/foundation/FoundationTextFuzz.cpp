// Outside text and bytes through the foundation helpers: percent escapes, hexadecimal and number
// fields of box replies, loose conversions, date texts, byte-budget trimming, query strings and
// the persisted-state archive. Checks what must hold for any input, beyond not crashing:
//   - percent-encoding valid UTF-8 and decoding it gives the text back;
//   - trimming to a byte budget leaves valid UTF-8 within the budget (a prefix of valid input);
//   - a query string holds only unreserved characters, "%XX", "[]", "=" and "&".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/Libraries/Extensions/NSDictionary+Easy.h"
#include "app/Libraries/Extensions/NSDictionary+Quendle.h"
#include "app/Libraries/Extensions/NSObject+Easy.h"
#include "app/Libraries/Extensions/NSString+Easy.h"
#include "app/Libraries/Extensions/NSString+Quendle.h"
#include "app/Libraries/Extensions/UITextField+Quendle.h"
#include "app/Models/Application/ApplicationData.h"
#include "platform/console/Console.h"
#include "platform/storage/KeyedArchive.h"
#include "platform/text/Unicode.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::Console::setSink([](const std::string&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const platform::Value value(text);

    (void)quendle::hexValue(text);
    (void)quendle::numberValue(text);
    (void)quendle::theIntegerValue(value);
    (void)quendle::theBoolValue(value);
    (void)quendle::theDoubleValue(value);
    (void)quendle::successful(platform::Value(platform::Value::Dictionary{{"ret", value}}));
    (void)quendle::isValidEmail(text);
    (void)quendle::noneNullStringValue(text);
    (void)quendle::stringByReplacingPercentEscapesUsingUTF8Encoding(text);
    (void)quendle::dateValueFromDateFormat(value, platform::Value("yyyy-MM-dd HH:mm:ss"));

    if (platform::isValidUTF8(text)) {
        const auto decoded = quendle::stringByReplacingPercentEscapesUsingUTF8Encoding(quendle::UTF8EncodedURLString(text));
        check(decoded && *decoded == text);
    }

    const size_t budget = size % 17;
    const std::string trimmed = quendle::truncatedToMaxBytes(text, budget, platform::StringEncoding::UTF8);
    check(trimmed.size() <= budget || trimmed.empty());
    check(platform::isValidUTF8(trimmed));
    if (platform::isValidUTF8(text)) check(text.compare(0, trimmed.size(), trimmed) == 0);

    const std::string query = quendle::UTF8EncodedParametersString(
        platform::Value(platform::Value::Dictionary{{text, value}, {"k", platform::Value(platform::Value::Array{value})}}));
    for (const char c : query) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             std::string_view("-_.~%[]=&").find(c) != std::string_view::npos;
        check(allowed);
    }

    if (auto coder = platform::KeyedUnarchiver::forReadingWithData({data, size})) {
        (void)coder->decodeObjectOfClass<quendle::ApplicationData>(quendle::ApplicationData::kRootKey);
    }
    return 0;
}
