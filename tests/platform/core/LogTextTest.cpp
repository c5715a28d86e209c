// Outside text in the application's lines: what could fool a reader comes out as an escape, the
// rest as it was, and a cut never splits a character or an escape.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/LogText.h"

using platform::escapedForLog;

namespace {

struct Case {
    const char* what;
    // A std::string rather than a C string, so that a case can hold a NUL byte: the C0 case
    // appends '\0' afterwards, because construction from a literal stops at the first NUL.
    std::string in;
    std::string out;
};

TEST(LogText, EscapesWhatCouldFoolAReaderAndKeepsTheRest) {
    const Case cases[] = {
        {"plain text, CJK, emoji, no-break space, backslash", "ok \xe4\xb8\xad\xf0\x9f\x98\x80\xc2\xa0\\x0a",
         "ok \xe4\xb8\xad\xf0\x9f\x98\x80\xc2\xa0\\x0a"},
        {"C0 controls and DEL", std::string("a\nb\rc\x1b[2J\t\x7f") + '\0',
         "a\\x0ab\\x0dc\\x1b[2J\\x09\\x7f\\x00"},
        {"C1 controls: first, NEL, CSI, last", "\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\u0080\\u0085\\u009b\\u009f"},
        {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
         "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
        {"marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},
        {"line and paragraph separators", "\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
        {"their neighbours pass", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b",
         "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\xd8\x9b"},
        {"stray and impossible bytes", "a\xff" "b\x80" "c\xfe", "a\\xffb\\x80c\\xfe"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a character cut short, mid-text and at the end", "\xe2\x80" "x\xe2\x80", "\\xe2\\x80x\\xe2\\x80"},
        {"a genuine U+FFFD passes", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedForLog(c.in), c.out) << c.what;
}

TEST(LogText, CutsBetweenWholeCharactersAndEscapes) {
    EXPECT_EQ(escapedForLog("abc", 2), "ab");
    // The limit counts bytes. Each of the two characters takes three, so the second would end at
    // byte 6, past the limit of 5, and three bytes come out instead of five.
    EXPECT_EQ(escapedForLog("\xe4\xb8\xad\xe6\x96\x87", 5), "\xe4\xb8\xad");
    EXPECT_EQ(escapedForLog("ab\ncd", 5), "ab");  // "\x0a" would not fit whole
    // Two letters and a four-byte escape fill the limit of 6 exactly, so the escape is kept and
    // "cd" is dropped.
    EXPECT_EQ(escapedForLog("ab\ncd", 6), "ab\\x0a");
    EXPECT_EQ(escapedForLog("a\xe2\x80\xae", 6), "a");
    // With no room at all the result is empty, not a partial escape.
    EXPECT_EQ(escapedForLog("\n", 0), "");
}

}  // namespace
