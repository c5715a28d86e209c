#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "platform/graphics/Text.h"
#include "tests/platform/graphics/Fixtures.h"

using namespace platform::graphics;

namespace {

TextStyle style(double size, LineBreakMode mode = LineBreakMode::WordWrap, int lines = 0) {
    TextStyle s;
    s.font = Font::systemFont(size);
    s.lineBreak = mode;
    s.numberOfLines = lines;
    return s;
}

// Ink columns of a bitmap: first and last x with any coverage.
std::pair<int, int> inkColumns(const Bitmap& b) {
    int first = b.width(), last = -1;
    for (int y = 0; y < b.height(); ++y)
        for (int x = 0; x < b.width(); ++x)
            if (b.pixel(x, y) >> 24) first = std::min(first, x), last = std::max(last, x);
    return {first, last};
}

TEST(PangoText, OnePointIsOneUnitAndPositionsAreNotRounded) {
    PangoTextMeasurer m;
    // CJK ideographs are one em wide: twenty points at 72 dpi, not 26.67 as at 96 dpi.
    EXPECT_NEAR(m.measure("中文", style(20)).size.width, 40.0, 1e-6);
    FontMetrics f = m.metrics(Font::systemFont(20));
    EXPECT_GT(f.lineHeight, 20);
    EXPECT_LT(f.lineHeight, 30);
    EXPECT_LT(f.descender, 0);
    EXPECT_GT(f.capHeight, f.xHeight);
    // Unrounded positions: ten narrow glyphs are exactly ten times one.
    double one = m.measure("i", style(13)).size.width, ten = m.measure("iiiiiiiiii", style(13)).size.width;
    EXPECT_NEAR(ten, 10 * one, 1e-3);
    EXPECT_NE(one, std::round(one));
    EXPECT_EQ(m.measure("", style(13)).lineCount, 1);
}

TEST(PangoText, WrapsCountsLinesAndTruncates) {
    PangoTextMeasurer m;
    double line = m.measure("中", style(20)).size.height;
    auto wrapped = m.measure("中文中文中文", style(20), 45);
    EXPECT_EQ(wrapped.lineCount, 3);
    EXPECT_NEAR(wrapped.size.height, 3 * line, 1e-6);
    EXPECT_FALSE(wrapped.truncated);

    auto two = m.measure("中文中文中文", style(20, LineBreakMode::WordWrap, 2), 45);
    EXPECT_EQ(two.lineCount, 2);
    EXPECT_TRUE(two.truncated);

    auto words = m.measure("alpha beta gamma", style(17), m.measure("alpha beta", style(17)).size.width + 1);
    EXPECT_EQ(words.lineCount, 2);  // breaks between words

    for (auto mode : {LineBreakMode::TruncateTail, LineBreakMode::TruncateHead, LineBreakMode::TruncateMiddle}) {
        auto cut = m.measure("a long line of text that cannot fit", style(17, mode, 1), 80);
        EXPECT_EQ(cut.lineCount, 1);
        EXPECT_TRUE(cut.truncated);
        EXPECT_LE(cut.size.width, 80);
    }
    EXPECT_FALSE(m.measure("fits", style(17, LineBreakMode::TruncateTail, 1), 200).truncated);

    // Truncating modes with any number of lines and no height to keep to: every line, nothing cut.
    auto all = m.measure("a long line of text that cannot fit", style(17, LineBreakMode::TruncateTail, 0), 80);
    EXPECT_GE(all.lineCount, 3);
    EXPECT_FALSE(all.truncated);
}

TEST(PangoText, DrawsAlignedInkAndTheSameLayoutAtAnyScale) {
    auto left = Context::make({100, 30}, 1.0), centred = Context::make({100, 30}, 1.0);
    TextStyle s = style(20);
    drawText(*left, "中文", {0, 0, 100, 30}, s);
    s.alignment = TextAlignment::Center;
    drawText(*centred, "中文", {0, 0, 100, 30}, s);
    auto [l0, l1] = inkColumns(left->bitmap());
    auto [c0, c1] = inkColumns(centred->bitmap());
    ASSERT_GE(l1, 0);
    EXPECT_LT(l0, 5);
    EXPECT_NEAR(c0, l0 + 30, 1);  // (100 - 40) / 2
    EXPECT_NEAR(c1, l1 + 30, 1);

    auto twice = Context::make({100, 30}, 2.0);
    auto result = drawText(*twice, "Hello 世界", {0, 0, 100, 30}, style(15));
    EXPECT_EQ(result.size.width, PangoTextMeasurer().measure("Hello 世界", style(15)).size.width);
}

// A paragraph never ends on a line of one character when a narrower break keeps its lines: six
// ideographs a line would leave the seventh alone.
TEST(PangoText, NoParagraphEndsOnALoneCharacterWhereABetterBreakExists) {
    PangoTextMeasurer m;
    struct Case {
        const char* text;
        double width;
        int lines;
        double widest;  // of the lines laid out
    };
    const Case cases[] = {
        {"中文中文中文中", 125, 2, 100},             // 6 + 1 becomes 5 + 2
        {"中文中文中文中文中文中文中", 125, 3, 100},  // 6 + 6 + 1 becomes 5 + 5 + 3
        {"中文中文中文中\n中文中文中文中", 125, 4, 100},  // each paragraph on its own
        {"中文中", 45, 2, 40},                       // 2 + 1: one a line would be a line more, so it stays
        {"中文中文中文", 125, 1, 120},               // one line: nothing to do
        {"中文中文中文中。", 125, 2, 100},           // a closing stop does not make the last line whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = m.measure(c.text, style(20), c.width);
        EXPECT_EQ(r.lineCount, c.lines);
        EXPECT_NEAR(r.size.width, c.widest, 1e-6);
        EXPECT_FALSE(r.truncated);
    }
    // What is drawn is what was measured; centred text stays centred in the width it was given.
    auto left = Context::make({125, 60}, 1.0), centred = Context::make({125, 60}, 1.0);
    TextStyle s = style(20);
    EXPECT_EQ(drawText(*left, "中文中文中文中", {0, 0, 125, 60}, s).size.width, 100);
    s.alignment = TextAlignment::Center;
    drawText(*centred, "中文中文中文中", {0, 0, 125, 60}, s);
    auto [l0, l1] = inkColumns(left->bitmap());
    auto [c0, c1] = inkColumns(centred->bitmap());
    EXPECT_NEAR(c0, l0 + 12.5, 2);  // (125 - 100) / 2, give or take the glyphs' edge pixels
    EXPECT_NEAR(c1, l1 + 12.5, 2);
}

// A word too long for its line breaks between letters, and nothing is added there: ten letters a
// line, the first line exactly ten letters wide, no hyphen after them.
TEST(PangoText, AWordBrokenAcrossLinesGetsNoHyphen) {
    PangoTextMeasurer m;
    const double letter = m.measure("m", style(17)).size.width;
    auto wrapped = m.measure(std::string(40, 'm'), style(17), 10.5 * letter);
    EXPECT_EQ(wrapped.lineCount, 4);
    EXPECT_NEAR(wrapped.size.width, 10 * letter, 1e-3);
}

// A right-to-left text keeps the alignment it is given (pango would swap left and right for it),
// and a name isolated inside a sentence leaves the sentence's direction to the sentence: the name
// comes first, on the left, and the Chinese after it, as the sentence is written.
TEST(PangoText, ARightToLeftNameSitsWhereItsAlignmentSaysAndAnIsolatedOneTurnsNoSentence) {
    const std::string hebrew = "שלום עולם";
    for (auto [alignment, atLeft] : {std::pair{TextAlignment::Natural, true}, std::pair{TextAlignment::Left, true},
                                     std::pair{TextAlignment::Right, false}}) {
        auto c = Context::make({300, 30}, 1.0);
        TextStyle s = style(20);
        s.alignment = alignment;
        drawText(*c, hebrew, {0, 0, 300, 30}, s);
        auto [first, last] = inkColumns(c->bitmap());
        ASSERT_GE(last, 0);
        if (atLeft) EXPECT_LT(first, 5) << int(alignment);
        else EXPECT_GT(last, 294) << int(alignment);
    }

    // The sentence drawn whole is the name drawn at the left and the rest drawn after it.
    const std::string name = "שלום", rest = "密码错误";
    const std::string sentence = "\u2068" + name + "\u2069" + rest;
    PangoTextMeasurer m;
    const double nameWidth = m.measure(name, style(20)).size.width;
    EXPECT_NEAR(m.measure(sentence, style(20)).size.width, nameWidth + m.measure(rest, style(20)).size.width, 1e-3);
    auto whole = Context::make({200, 30}, 1.0), parts = Context::make({200, 30}, 1.0);
    drawText(*whole, sentence, {0, 0, 200, 30}, style(20));
    drawText(*parts, name, {0, 0, 200, 30}, style(20));
    drawText(*parts, rest, {nameWidth, 0, 200 - nameWidth, 30}, style(20));
    // Column by column (the name alone sits on its own font's baseline, in the sentence on the
    // taller Chinese line's): the same ink across.
    auto inkIn = [](const Bitmap& b, int x) {
        int ink = 0;
        for (int y = 0; y < b.height(); ++y) ink += int(b.pixel(x, y) >> 24);
        return ink;
    };
    int differing = 0;
    for (int x = 0; x < 200; ++x)
        differing += std::abs(inkIn(whole->bitmap(), x) - inkIn(parts->bitmap(), x)) > 64;
    EXPECT_EQ(differing, 0);
}

// Characters without a picture of their own are drawn as marks, never as boxes of hexadecimal
// digits; line breaks break lines, except in a text shown on one line, which shows all of itself
// with a mark where each break was (and "…" where its width cuts it).
TEST(PangoText, ControlsAreDrawnAsMarksAndOneLineShowsItsBreaks) {
    struct Case {
        const char* name;
        std::string text;
        bool oneLine;
        std::string shown;
    };
    const Case cases[] = {
        {"C0 controls", "a\x01" "b\x1b[31mc\x7f", false, "a\uFFFD" "b\uFFFD[31mc\uFFFD"},
        {"a C1 control", "a\u009bb", false, "a\uFFFDb"},
        {"bytes that are not UTF-8", "a\xff\xc0" "b", false, "a\uFFFD\uFFFD" "b"},
        {"a tab stays", "a\tb", true, "a\tb"},
        {"breaks on several lines", "a\nb\r\nc\rd\u0085e\u2028f", false, "a\nb\nc\nd\ne\u2028f"},
        {"breaks on one line", "Living\nRoom\r\n01\u2029", true, "Living\u23CERoom\u23CE01\u23CE"},
        {"marks and isolates pass", "\u2068\u05e9\u2069\u200d\uFFFD", true, "\u2068\u05e9\u2069\u200d\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(shownText(c.text, c.oneLine), c.shown) << c.name;

    PangoTextMeasurer m;
    TextStyle one = style(17, LineBreakMode::TruncateTail, 1);
    auto broken = m.measure("Living\nRoom", one, 300);
    EXPECT_EQ(broken.lineCount, 1);
    EXPECT_FALSE(broken.truncated);
    EXPECT_EQ(broken.size.width, m.measure("Living\u23CERoom", one, 300).size.width);
    auto cut = m.measure("Living\nRoom", one, broken.size.width - 10);
    EXPECT_EQ(cut.lineCount, 1);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(m.measure("Living\nRoom", style(17), 300).lineCount, 2);
}

// A text of any number of lines drawn in the height it measured shows every line, also when its
// lines differ in height (a line with Chinese among Latin ones is taller, and pango's own cut by
// height, which guesses each next line from the last, gave up a line early); a point less, and the
// last line goes while the one before it ends in "…".
TEST(PangoText, ATextDrawnInTheHeightItMeasuredShowsEveryLine) {
    TextStyle s = style(17, LineBreakMode::TruncateTail, 0);
    s.font = Font::boldSystemFont(17);
    s.alignment = TextAlignment::Center;
    for (const std::string title : {"输入TP-LINK_Extender_5G_LivingRoom01密码", "TP-LINK_Extender_5G_LivingRoom01密码错误",
                                    "确定要取消与\"TP-LINK_Extender_5G_LivingRoom01\"的蓝牙配对吗？"}) {
        SCOPED_TRACE(title);
        auto measured = PangoTextMeasurer().measure(title, s, 238);
        ASSERT_GE(measured.lineCount, 3);
        const double height = std::ceil(measured.size.height);
        auto c = Context::make({238, height}, 1.0);
        auto drawn = drawText(*c, title, {0, 0, 238, height}, s);
        EXPECT_EQ(drawn.lineCount, measured.lineCount);
        EXPECT_FALSE(drawn.truncated);
        auto shorter = drawText(*c, title, {0, 0, 238, height - 1}, s);
        EXPECT_EQ(shorter.lineCount, measured.lineCount - 1);
        EXPECT_TRUE(shorter.truncated);
    }
}

// Emoji come in colour and at the size of the text around them.
TEST(PangoText, DrawsEmojiInColourAtTheTextSize) {
    auto c = Context::make({60, 40}, 2.0);
    drawText(*c, "😀🎮", {0, 0, 60, 40}, style(17));
    const Bitmap& b = c->bitmap();
    int coloured = 0, top = b.height(), bottom = -1;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            uint32_t p = b.pixel(x, y);
            if (!(p >> 24)) continue;
            top = std::min(top, y), bottom = std::max(bottom, y);
            int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, bl = p & 0xFF;
            if (std::max({r, g, bl}) - std::min({r, g, bl}) > 60) ++coloured;
        }
    }
    EXPECT_GT(coloured, 50);  // a yellow face, not a grey box or an outline
    ASSERT_GE(bottom, 0);
    EXPECT_LE(bottom - top, 2 * 24);  // about one line of 17 points at scale 2, not a 109-pixel picture
    EXPECT_NEAR(PangoTextMeasurer().measure("😀", style(17)).size.width, 17 * 1.2, 17 * 0.3);
}

TEST(PangoText, FourThreadsMeasureAsTheMainThreadDoes) {
    double here = PangoTextMeasurer().measure("Quendle 你好", style(17)).size.width;
    std::vector<double> there(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { there[size_t(i)] = PangoTextMeasurer().measure("Quendle 你好", style(17)).size.width; });
    for (auto& t : threads) t.join();
    for (double w : there) EXPECT_EQ(w, here);
}

}  // namespace
