// Query strings of box settings requests, and the box reply test.
#include <gtest/gtest.h>

#include "app/Libraries/Extensions/NSDictionary+Easy.h"
#include "app/Libraries/Extensions/NSDictionary+Quendle.h"

namespace quendle {
namespace {

using platform::Value;
using D = Value::Dictionary;
using A = Value::Array;

// Checks how nested values become a query string, how a value is found by a slash path, how a key
// is renamed and when a box reply counts as success. The functions work only on the values passed
// in, so no fixture or call order is needed. Nesting is written into the field name, one bracket
// per level: a dictionary adds its key and an array adds an empty pair. Wrong or missing input
// gives null, an empty result or false.
TEST(QueryString, Table) {
    struct Case {
        Value dictionary;
        const char* expected;
    };
    const Case cases[] = {
        {Value(D{{"volume", Value(5)}}), "volume=5"},
        {Value(D{{"b", Value(1)}, {"a", Value("x y")}}), "a=x%20y&b=1"},
        {Value(D{{"p", Value(D{{"q", Value(1)}})}}), "p[q]=1"},
        {Value(D{{"p", Value(A{Value(1), Value(2)})}}), "p[]=1&p[]=2"},
        {Value(D{{"p", Value(D{{"q", Value(A{Value("a"), Value(D{{"r", Value(2)}})})}})}}), "p[q][]=a&p[q][][r]=2"},
        {Value(D{{"k", Value("a&b")}}), "k=a%26b"},
        {Value(D{{"k", Value()}}), "k"},
        {Value(D{}), ""},
        // Every reserved character of a value is escaped, brackets included; UTF-8 bytes one by one.
        {Value(D{{"k", Value(":/?&=;+!@#$()',*[]%.~-_")}}),
         "k=%3A%2F%3F%26%3D%3B%2B%21%40%23%24%28%29%27%2C%2A%5B%5D%25.~-_"},
        {Value(D{{"k", Value("\xE4\xB8\xAD")}}), "k=%E4%B8%AD"},
        // Field names keep their brackets and dots but escape the rest.
        {Value(D{{"a b[c].d", Value(1)}}), "a%20b[c].d=1"},
        {Value(D{{"f", Value(1.5)}, {"t", Value(true)}}), "f=1.5&t=1"},
    };
    for (const auto& c : cases) EXPECT_EQ(UTF8EncodedParametersString(c.dictionary), c.expected) << c.expected;
    // The escapes follow the chosen encoding: this character is two bytes in GB18030 but three in
    // UTF-8.
    EXPECT_EQ(parametersStringEncodedWithEncoding(Value(D{{"k", Value("\xE4\xB8\xAD")}}), platform::StringEncoding::GB18030),
              "k=%D6%D0");
}

TEST(QueryString, PairsAndTreeLookups) {
    // A null key marks the top level, so the field is "p[]" without an outer bracket. Pairs still
    // hold unescaped fields and typed values.
    const auto pairs = QueryStringPairsFromKeyAndValue(Value(), Value(D{{"p", Value(A{Value(1), Value(2)})}}));
    // Stops the test on a wrong count, since the lines below index into the pairs.
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].field(), Value("p[]"));
    EXPECT_EQ(pairs[1].value(), Value(2));

    // The path goes down one dictionary per part. An unknown key or a step into a plain text, as
    // in "s/c", gives null.
    const Value tree(D{{"a", Value(D{{"b", Value(D{{"c", Value(7)}})}})}, {"s", Value("x")}});
    EXPECT_EQ(objectForTreeStyleKey(tree, "a/b/c"), Value(7));
    EXPECT_TRUE(objectForTreeStyleKey(tree, "a/x/c").isNull());
    EXPECT_TRUE(objectForTreeStyleKey(tree, "s/c").isNull());
    EXPECT_EQ(objectForTreeStyleKey(tree, "s"), Value("x"));

    const Value mapped = mappingSourceKey(Value(D{{"a", Value(1)}, {"b", Value(2)}}), "a", "c");
    EXPECT_EQ(mapped, Value(D{{"b", Value(2)}, {"c", Value(1)}}));
    // Without the source key, an existing target is dropped as well: mapping "a" to "b" leaves
    // nothing of {"b": 2}. Mapping a key to itself keeps the entry.
    EXPECT_EQ(mappingSourceKey(Value(D{{"b", Value(2)}}), "a", "b"), Value(D{}));
    EXPECT_EQ(mappingSourceKey(Value(D{{"a", Value(1)}}), "a", "a"), Value(D{{"a", Value(1)}}));
}

TEST(BoxReply, SuccessfulTable) {
    struct Case {
        Value ret;
        bool expected;
    };
    // Success is the number 0, an empty text or a text of zeros alone. The text is not parsed as a
    // number, so "0.0" and " 0" fail.
    const Case cases[] = {
        {Value(0), true},     {Value("0"), true},    {Value("00"), true},     {Value(""), true},
        {Value(1), false},    {Value("-1"), false},  {Value("0.0"), false},   {Value("1"), false},
        {Value(" 0"), false}, {Value(D{}), false},   {Value(A{Value(0)}), false},
    };
    for (const auto& c : cases) EXPECT_EQ(successful(Value(D{{"ret", c.ret}})), c.expected) << c.ret.description();
    // The "ret" entry must be present and not null; an absent one is not treated like an empty
    // text.
    EXPECT_FALSE(successful(Value(D{{"retInfo", Value("ok")}})));
    EXPECT_FALSE(successful(Value(D{{"ret", Value()}})));
    EXPECT_FALSE(successful(Value("ret")));
}

}  // namespace
}  // namespace quendle
