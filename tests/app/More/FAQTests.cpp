// The FAQ resource's entries: sorted by "index", read defensively, and the loader's hop back to the
// main queue with an error for a resource that is missing.
#include <gtest/gtest.h>

#include "app/Models/More/Device/FAQ.h"
#include "platform/runtime/testing/TestEnvironment.h"

namespace quendle {
namespace {

// Reduces the entries to their questions, so one comparison checks order, count and text together.
std::vector<std::string> questions(const std::vector<FAQ>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.question);
    return out;
}

TEST(FAQEntries, SortedByIndexAndReadDefensively) {
    struct Case {
        std::string json;
        std::vector<std::string> questions;
        bool error;
    };
    // Only numeric indexes sort: 0.5, then 2, and after them the text "1" and the missing index,
    // in input order. Equal indexes keep input order too, so the sort must be stable. In the mixed
    // array the object stays, with a blank question for the number 7, while 5, "text" and null are
    // dropped. An empty array is no error; a top-level object or a cut-off text is.
    const std::vector<Case> cases = {
        {R"([{"index":3,"question":"c"},{"index":1,"question":"a"},{"index":2,"question":"b"}])",
         {"a", "b", "c"},
         false},
        {R"([{"index":"1","question":"text index"},{"index":2,"question":"b"},{"question":"none"},{"index":0.5,"question":"a"}])",
         {"a", "b", "text index", "none"},
         false},
        {R"([{"index":1,"question":"first"},{"index":1,"question":"second"},{"index":1,"question":"third"}])",
         {"first", "second", "third"},
         false},
        {R"([{"index":1,"question":7,"answer":["x"]}, 5, "text", null])", {""}, false},
        {"[]", {}, false},
        {R"({"index":1})", {}, true},
        {"[{\"index\":1,", {}, true},
        {"", {}, true},
    };
    for (const auto& c : cases) {
        std::optional<platform::Error> error;
        const auto entries = FAQ::entriesFromJSON(c.json, &error);
        EXPECT_EQ(questions(entries), c.questions) << c.json;
        EXPECT_EQ(error.has_value(), c.error) << c.json;
    }
    std::optional<platform::Error> error;
    // An answer of the wrong type is blanked but its entry is kept, which the index 0 relies on.
    EXPECT_EQ(FAQ::entriesFromJSON(R"([{"answer":{"a":1}}])", &error)[0].answer, "");
}

TEST(FAQLoader, AMissingResourceGivesAnEmptyListAndAnErrorOnTheMainQueue) {
    platform::testing::TestEnvironment env;
    std::optional<std::vector<FAQ>> got;
    std::optional<platform::Error> error;
    // The callback writes to locals by reference, so the test must wait for it before it ends. An
    // engaged "got" marks that it ran, even though the list it brings is empty.
    FAQ::fetchDataWithCompletion([&](std::vector<FAQ> entries, std::optional<platform::Error> e) {
        got = std::move(entries);
        error = std::move(e);
    });
    ASSERT_TRUE(env.runUntil([&] { return got.has_value(); }));
    EXPECT_TRUE(got->empty());
    EXPECT_TRUE(error.has_value());
}

}  // namespace
}  // namespace quendle
