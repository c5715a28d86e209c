/*
 * Checks URL parsing and the percent escaping that goes with it. Accepted texts are parsed and
 * each part is compared, with absent parts kept distinct from empty ones; refused texts must give
 * no URL at all. The escaping tests cover both directions: which characters are escaped by default
 * or on request, and which inputs cannot be unescaped.
 */
#include <gtest/gtest.h>

#include "platform/net/Url.h"
#include "platform/text/UrlEscaping.h"

using platform::Url;

TEST(Url, PartsOfAcceptedText) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<int> port;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    // A bare ? gives an empty query, not an absent one. Without // after the scheme there is no
    // host, so "prefs:root=WIFI" puts everything after the colon in the path.
    const Case cases[] = {
        {"chirra://app/wx123/sendreq/?", "chirra", "app", std::nullopt, "/wx123/sendreq/", "", std::nullopt},
        {"HTTPS://user@127.0.0.1:8443/a/b?x=1&y=%20#top", "https", "127.0.0.1", 8443, "/a/b", "x=1&y=%20", "top"},
        {"wx123://oauth?code=abc&state=", "wx123", "oauth", std::nullopt, "", "code=abc&state=", std::nullopt},
        {"prefs:root=WIFI", "prefs", "", std::nullopt, "root=WIFI", std::nullopt, std::nullopt},
        {"http://[::1]:80/", "http", "[::1]", 80, "/", std::nullopt, std::nullopt},
        {"relative/path?q", "", "", std::nullopt, "relative/path", "q", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url);
        // The text comes back unchanged, even where scheme() lowercases HTTPS.
        EXPECT_EQ(url->absoluteString(), c.text);
        EXPECT_EQ(url->scheme(), c.scheme);
        EXPECT_EQ(url->host(), c.host);
        EXPECT_EQ(url->port(), c.port);
        EXPECT_EQ(url->path(), c.path);
        EXPECT_EQ(url->query(), c.query);
        EXPECT_EQ(url->fragment(), c.fragment);
    }
    // The leading slash is a component of its own; the empty pieces from the double and the
    // trailing slash are dropped.
    EXPECT_EQ(Url::parse("https://h/a//b/")->pathComponents(), (std::vector<std::string>{"/", "a", "b"}));
    EXPECT_EQ(Url::parse("chirra://app/x/")->resourceSpecifier(), "//app/x/");
}

TEST(Url, RefusesTextAUrlCannotHold) {
    // Refused here are raw spaces, quotes, braces, newlines and non-ASCII, broken escapes, a
    // second #, and ports that are not numeric or exceed 65535.
    for (const char* text : {"chirra://app/x/opentempsession/?username=a b", "http://h/\"q\"", "http://h/%zz",
                             "http://h/%4", "http://h/é", "http://h/a#b#c", "http://h:99999/", "http://h:8x/",
                             "http://h/{x}", "http://h/a\nb"}) {
        EXPECT_FALSE(Url::parse(text)) << text;
    }
}

TEST(UrlEscaping, IllegalCharactersAlwaysEscapedReservedOnRequest) {
    using platform::text::percentEscape;
    const std::string punctuation = " !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\xC3\xA9";
    EXPECT_EQ(percentEscape(punctuation), "%20!%22%23$%25&'()*+,-./:;%3C=%3E?@%5B%5C%5D%5E_%60%7B%7C%7D~%C3%A9");
    // The second argument adds characters to escape; the third, used next, exempts some, so the %
    // of "50% off" stays and only the space becomes %20.
    EXPECT_EQ(percentEscape("a&b=c d", "&="), "a%26b%3Dc%20d");
    EXPECT_EQ(percentEscape("50% off", {}, "%"), "50%%20off");
    EXPECT_EQ(percentEscape(""), "");
}

TEST(UrlEscaping, UnescapeRefusesBrokenEscapesAndNonUtf8) {
    using platform::text::percentUnescape;
    EXPECT_EQ(percentUnescape("a%20b%C3%A9%2f"), "a b\xC3\xA9/");
    EXPECT_EQ(percentUnescape("plain+text"), "plain+text");
    EXPECT_FALSE(percentUnescape("%"));
    EXPECT_FALSE(percentUnescape("%4"));
    EXPECT_FALSE(percentUnescape("%G0"));
    // The escape is well formed, but byte FF cannot occur in UTF-8, so the result is refused.
    EXPECT_FALSE(percentUnescape("%FF"));
}
