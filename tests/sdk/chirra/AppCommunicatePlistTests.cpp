// The message writer's own binary property list, read back by the general reader.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/storage/PropertyList.h"
#include "sdk/chirra/Api/AppCommunicatePlist.h"

namespace chirra {
namespace {

using platform::Data;
using platform::Value;

Value readBack(const Data& bytes) {
    platform::PropertyListFormat format{};
    auto value = platform::PropertyList::propertyListWithData(bytes, &format);
    EXPECT_EQ(format, platform::PropertyListFormat::Binary);
    return value.value_or(Value());
}

// Counts on both sides of the widths the format switches at (15 in a marker, 256 objects for
// two-byte references, 64 KiB for four-byte offsets), text that is not ASCII (a surrogate pair
// among it), and the pasteboard's other entries kept beside the message.
TEST(AppCommunicatePlist, ReadsBackAsWritten) {
    Value::Dictionary message{{"command", Value("1010")},
                              {"title", Value("继续 é 😀")},
                              {"empty", Value("")},
                              {"fileData", Value(Data(70000, 0x5A))},
                              {"thumbData", Value(Data(14, 1))}};
    for (int i = 0; i < 140; ++i) message["k" + std::to_string(i)] = Value(std::string(i % 20, 'x'));
    const Value other(Value::Dictionary{{"command", Value("2020")}});
    const Value oldText("hello");
    const PlistEntries entries{{"old_text", &oldText, nullptr}, {"wxother", &other, nullptr},
                               {"wxbench", nullptr, &message}};
    const auto bytes = binaryPlistOfMessage(entries);
    ASSERT_TRUE(bytes);
    const Value expected(
        Value::Dictionary{{"old_text", oldText}, {"wxother", other}, {"wxbench", Value(message)}});
    EXPECT_EQ(readBack(*bytes), expected);

    // The same message given as its entries with the data lent from elsewhere: the same bytes.
    Value::Dictionary rest = message;
    const Data lent = *rest["fileData"].dataIf();
    rest.erase("fileData");
    PlistEntries restEntries = entriesOf(rest);
    auto at = std::find_if(restEntries.begin(), restEntries.end(), [](const PlistEntry& e) { return e.key >= "fileData"; });
    restEntries.insert(at, PlistEntry{"fileData", nullptr, nullptr, &lent, nullptr});
    const PlistEntries lending{entries[0], entries[1], {"wxbench", nullptr, nullptr, nullptr, &restEntries}};
    EXPECT_EQ(binaryPlistOfMessage(lending), bytes);
    EXPECT_EQ(valueOf(lending[2]), Value(message));
}

// What this writer has no form for goes to the general writer (the caller's fallback).
TEST(AppCommunicatePlist, LeavesOtherValuesToTheGeneralWriter) {
    const Value number(int64_t{7}), nul(std::string("a\0b", 3)), bad(std::string("\xFF"));
    for (const Value* v : {&number, &nul, &bad}) {
        EXPECT_FALSE(binaryPlistOfMessage({{"key", v, nullptr}}));
    }
    EXPECT_FALSE(binaryPlistOfMessage({{"key", nullptr, nullptr}}));
}

}  // namespace
}  // namespace chirra
