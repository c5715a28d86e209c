// The head-picture editor's arithmetic: cap, fitting, cuts, nickname truncation and placement, and
// the reply table.
#include <gtest/gtest.h>

#include "sdk/lumo/KavrinOpenApi/APIBase.h"
#include "sdk/lumo/KavrinOpenApi/HeadImageGeometry.h"

namespace lumotest {
namespace {

using namespace lumo::headimage;
using platform::Value;

// Pins the editor's geometry, nickname and reply rules as plain input-to-output checks, with no
// window, timer or server involved. The numbers chain as they do in the editor: the band height
// feeds both the fitting and the cut, and the cut undoes the zoom and offset to get back to
// picture pixels. Expected values are written out by hand, so a changed rule shows up here as a
// changed number.
TEST(HeadImageGeometry, BandAndCap) {
    EXPECT_EQ(bandHeight({320, 480}), 80.0f);
    // The band is half the difference of the sides, whichever is longer: (568 - 320) / 2 = 124.
    EXPECT_EQ(bandHeight({568, 320}), 124.0f);
    EXPECT_EQ(cappedSize({2048, 2048}), (Size{2048, 2048}));
    const Size capped = cappedSize({3000, 2000});
    EXPECT_EQ(capped.width, 2048);
    // The shorter side keeps the ratio and its fraction: 2000 * 2048 / 3000.
    EXPECT_NEAR(capped.height, 1365.333, 0.001);
    EXPECT_EQ(cappedSize({2000, 3000}).height, 2048);
    EXPECT_EQ(cappedSize({2049, 2048}).width, 2048);
}

TEST(HeadImageGeometry, Fitting) {
    struct Case {
        Size picture;
        float minZoom;
        double maxZoom;
        Size content;
        Point offset;
    };
    // The shorter side fills the 320 square, and in these rows the maximum zoom is twice the
    // minimum. The offset centres the content, less the band: 100x300 at 3.2 gives 320x960, so y =
    // (960 - 320) / 2 - 80 = 240.
    const Case cases[] = {
        {{640, 960}, 0.5f, 1.0, {320, 480}, {0, 0}},
        {{400, 400}, 0.8f, 1.6f * 1.0, {320, 320}, {0, -80}},
        {{960, 640}, 0.5f, 1.0, {480, 320}, {80, -80}},
        {{100, 300}, 3.2f, 6.4f * 1.0, {320, 960}, {0, 240}},
    };
    for (const auto& c : cases) {
        const Fitting f = fit(c.picture, 80.0f);
        EXPECT_EQ(f.minZoom, c.minZoom) << c.picture.width;
        EXPECT_NEAR(f.maxZoom, c.maxZoom, 1e-6) << c.picture.width;
        EXPECT_EQ(f.contentSize, c.content) << c.picture.width;
        EXPECT_EQ(f.contentOffset, c.offset) << c.picture.width;
        EXPECT_EQ(f.contentInset, (EdgeInsets{80, 0, 81, 1}));
    }
    // The zoom is kept in single precision: 320 / 3000 is not the double quotient.
    EXPECT_EQ(fit({3000, 3000}, 80.0f).minZoom, static_cast<float>(320.0 / 3000.0));
}

TEST(HeadImageGeometry, Cuts) {
    // The cut lies one point inside the square, 318 points a side, divided by the zoom: x = (0 +
    // 1) / 0.5 = 2, y = (-80 + 80 + 1) / 0.5 = 2, side 318 / 0.5 = 636.
    Cut half = cutAt(0.5f, {0, -80}, 80.0f);
    EXPECT_EQ(half.rect, (platform::graphics::Rect{2, 2, 636, 636}));
    EXPECT_FALSE(half.scaleTo640);
    Cut quarter = cutAt(0.25f, {0, -80}, 80.0f);
    EXPECT_EQ(quarter.rect.size.width, 1272);
    EXPECT_TRUE(quarter.scaleTo640);
    EXPECT_EQ(cutAt(1.0f, {10, 0}, 80.0f).rect, (platform::graphics::Rect{11, 81, 318, 318}));

    // The corner is a quarter of each side and keeps its fraction (601 / 4 = 150.25), while half
    // the shorter side drops it (300.5 becomes 300).
    EXPECT_EQ(fallbackCut({1000, 601}).rect, (platform::graphics::Rect{250, 150.25, 300, 300}));
    EXPECT_FALSE(fallbackCut({1000, 601}).scaleTo640);
    EXPECT_TRUE(fallbackCut({2048, 1365}).scaleTo640);  // side 682
}

TEST(HeadImageGeometry, NickTruncation) {
    const std::string latin24(24, 'a'), latin25(25, 'a'), latin30(30, 'a');
    std::string han13;
    for (int i = 0; i < 13; ++i) han13 += "中";
    std::string han11;
    for (int i = 0; i < 11; ++i) han11 += "中";
    // Latin letters cost 1 and Han characters 2. A text over 24 keeps the whole characters that
    // fit in 23, then the ellipsis: thirteen Han cost 26, and eleven (22) stay because a twelfth
    // would make 24.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {latin24, latin24},
        {latin25, std::string(23, 'a') + "…"},
        {latin30, std::string(23, 'a') + "…"},
        {han13, han11 + "…"},
        {std::string(""), std::string("")},
        {std::nullopt, std::nullopt},
        // A pair of surrogates costs 4: after twenty letters it fits and the next letter does not,
        // so the cut one unit short would fall inside the pair; the whole character goes.
        {std::string(20, 'a') + "\xF0\x9F\x98\x80" + "b", std::string(20, 'a') + "…"},
        {std::string(22, 'a') + "\xF0\x9F\x98\x80" + "b", std::string(22, 'a') + "…"},
        {std::string(21, 'a') + "\xF0\x9F\x98\x80" + "bcd", std::string(21, 'a') + "…"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(truncateWithDot(kNickLimit, in), out) << in.value_or("(none)");
    // Text and icon widths are centred together: (320 - 100 - 18) / 2 = 101. An odd remainder
    // keeps its half point.
    EXPECT_EQ(nickOriginX(320, 100, 18), 101.0f);
    EXPECT_EQ(nickOriginX(320, 101, 18), 100.5f);
}

TEST(HeadImageGeometry, ReplyTable) {
    struct Case {
        int32_t retCode;
        Value json;
        std::optional<std::string> picture, text, report;
        bool retry, closes;
    };
    const std::string network = "网络有问题，检查一下网络再重试:)";
    // The transport code outranks the body, so retCode 1 is a network error even with ret 0. A ret
    // that is text, not a number, closes the editor with no picture, text or report.
    const Case cases[] = {
        {0, Value::Dictionary{{"ret", 0}}, "success", "设置成功", "10658", false, true},
        {0, Value::Dictionary{{"ret", 3}}, "error", "设置出错了，请重新登录再尝试下呢:)", "10660", true, false},
        {0, Value::Dictionary{{"ret", "0"}}, std::nullopt, std::nullopt, std::nullopt, false, true},
        {0, Value(), "error", network, "10660", true, false},
        {1, Value::Dictionary{{"ret", 0}}, "error", network, "10660", true, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        lumo::APIResponse reply;
        reply.retCode = cases[i].retCode;
        reply.jsonResponse = cases[i].json;
        const ReplyOutcome o = replyOutcome(reply);
        EXPECT_EQ(o.picture, cases[i].picture) << i;
        EXPECT_EQ(o.text, cases[i].text) << i;
        EXPECT_EQ(o.report, cases[i].report) << i;
        EXPECT_EQ(o.retry, cases[i].retry) << i;
        EXPECT_EQ(o.closes, cases[i].closes) << i;
    }
}

}  // namespace
}  // namespace lumotest
