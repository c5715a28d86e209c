/*
 * Feeds planar YUV pictures to the renderer, draws them into an offscreen GL surface and compares
 * the pixels read back with values worked out on the CPU. The parameterised tests run once per ES
 * version and share one sequence: open a surface, initialise the renderer in that context, fill
 * the planes and sizes of the renderer's own frame, then draw and read back. A separate test at
 * the end needs just a context and a log hook to watch a shader fail to compile.
 */
#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/render/gl_offscreen.h"
#include "pelvaro/render/yuv_renderer.h"

#include <GLES2/gl2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

// The conversion the shader implements, in full precision, rounded to 8 bits.
Rgb convert(double y, double u, double v) {
    // Y 235 gives 1.164 * 219 / 255 = 0.9997, which becomes 255; Y 16 gives 0, and anything below
    // it goes negative and is clamped in q.
    const double c = 1.164 * (y / 255.0 - 16.0 / 255.0);
    const double U = u / 255.0 - 128.0 / 255.0;
    const double V = v / 255.0 - 128.0 / 255.0;
    auto q = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
    return {q(c + 1.596 * V), q(c - 0.813 * V - 0.392 * U), q(c + 2.017 * U)};
}

// Linear sampling of a plane at a texture coordinate, clamped at the edges, as GL_LINEAR does.
double sample(const std::vector<uint8_t>& plane, int w, int h, double s, double t) {
    // The half-texel shift puts texel centres on whole numbers. With w = 32 and s = 0.5 / 64, x is
    // -0.25, so x0 is -1 and fx 0.75; at() clamps column -1 to 0, and both neighbours are the edge
    // texel.
    const double x = s * w - 0.5, y = t * h - 0.5;
    const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    const double fx = x - x0, fy = y - y0;
    auto at = [&](int px, int py) {
        return double(plane[size_t(std::clamp(py, 0, h - 1)) * w + std::clamp(px, 0, w - 1)]);
    };
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

class YuvRendererTest : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { gl_offscreen_close(&gl); }

    void open(int width, int height) {
        // Closing first lets a test open a surface of another size without leaking the one before.
        gl_offscreen_close(&gl);
        ASSERT_EQ(gl_offscreen_open(&gl, width, height, GetParam()), 0);
        ASSERT_EQ(gl.version, GetParam());
    }

    void setPlanes(const std::vector<uint8_t>& y, const std::vector<uint8_t>& u, const std::vector<uint8_t>& v, int w,
                   int h) {
        // The planes are written in place in the renderer's frame, so the next draw sees them. The
        // copy length comes from the vectors, not from w and h, so the two must agree; chroma is
        // half the size in both directions.
        yuv_render_frame* frame = yuv_renderer_frame();
        const std::vector<uint8_t>* planes[3] = {&y, &u, &v};
        for (int i = 0; i < 3; ++i) {
            std::memcpy(frame->planes[i], planes[i]->data(), planes[i]->size());
            frame->widths[i] = i == 0 ? w : w / 2;
            frame->heights[i] = i == 0 ? h : h / 2;
        }
    }

    std::vector<uint8_t> draw() {
        yuv_renderer_draw();
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        std::vector<uint8_t> rgba(size_t(gl.width) * gl.height * 4);
        EXPECT_EQ(gl_offscreen_read_rgba(&gl, rgba.data()), 0);
        return rgba;
    }

    gl_offscreen gl;
};

TEST_P(YuvRendererTest, KnownPictureMatchesTheConversion) {
    const int w = 64, h = 48;
    open(w, h);
    yuv_renderer_init();
    ASSERT_NE(yuv_renderer_program(), 0u);
    std::mt19937 random(42);
    std::vector<uint8_t> y(w * h), u(w * h / 4), v(w * h / 4);
    for (auto& b : y) b = uint8_t(random());
    // Chroma steps of 16 keep every linearly filtered sample on a whole 8-bit value, so the sampler's
    // own rounding of filtered texels plays no part and the conversion alone decides the output.
    for (auto& b : u) b = uint8_t(8 + 16 * (random() % 16));
    // Chroma is magnified exactly twice, so the filter weights are quarters along each axis and
    // sixteenths combined. Values that differ by multiples of 16 then mix to whole numbers: 8 and
    // 24 at three to one give 12.
    for (auto& b : v) b = uint8_t(8 + 16 * (random() % 16));
    setPlanes(y, u, v, w, h);
    const std::vector<uint8_t> rgba = draw();

    int worst = 0;
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            const double s = (col + 0.5) / w, t = (row + 0.5) / h;   // row 0 is the top of the view
            // Luma has the size of the surface, so a pixel centre hits one texel and the array
            // value is used directly; chroma has to be interpolated.
            const Rgb want = convert(y[size_t(row) * w + col], sample(u, w / 2, h / 2, s, t),
                                     sample(v, w / 2, h / 2, s, t));
            const uint8_t* got = &rgba[(size_t(row) * w + col) * 4];
            worst = std::max({worst, std::abs(got[0] - want.r), std::abs(got[1] - want.g), std::abs(got[2] - want.b)});
            ASSERT_EQ(got[3], 255);
        }
    }
    // One step of tolerance leaves room for the shader's lower precision and the rounding to 8
    // bits.
    EXPECT_LE(worst, 1);
}

TEST_P(YuvRendererTest, BlackWhiteAndTheInitialPlanes) {
    open(32, 16);
    yuv_renderer_init();
    struct Case {
        const char* name;
        uint8_t y, uv;
        int w, h;
        int expected;
    };
    // Each picture is one flat colour, so the 640 x 360 case can be scaled down to the 32 x 16
    // surface without filtering changing the result. Its Y of 0 lies below black level and relies
    // on the clamp.
    const Case cases[] = {
        {"Y 16 is black", 16, 128, 32, 16, 0},
        {"Y 235 is white", 235, 128, 32, 16, 255},
        {"initial planes before the first picture", 0, 128, 640, 360, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> y(size_t(c.w) * c.h, c.y), uv(size_t(c.w) * c.h / 4, c.uv);
        setPlanes(y, uv, uv, c.w, c.h);
        const std::vector<uint8_t> rgba = draw();
        for (size_t i = 0; i < rgba.size(); i += 4) {
            ASSERT_NEAR(rgba[i], c.expected, 1) << c.name;
            ASSERT_NEAR(rgba[i + 1], c.expected, 1) << c.name;
            ASSERT_NEAR(rgba[i + 2], c.expected, 1) << c.name;
        }
    }
}

TEST_P(YuvRendererTest, OddWidthsUploadRowByRow) {
    // 321 x 4 luma with 160 x 2 chroma: any row padding would shear the stripes on later rows.
    const int w = 321, h = 4;
    open(w, h);
    yuv_renderer_init();
    std::vector<uint8_t> y(size_t(w) * h), uv(160 * 2, 128);
    for (int row = 0; row < h; ++row) {
        // Neighbours alternate between black and white along rows and columns. If rows were read
        // at GL's default alignment of 4, each would take 324 bytes, row 1 would start 3 texels
        // late, and its black and white would swap.
        for (int col = 0; col < w; ++col) y[size_t(row) * w + col] = ((col + row) % 2) ? 235 : 16;
    }
    yuv_render_frame* frame = yuv_renderer_frame();
    std::memcpy(frame->planes[0], y.data(), y.size());
    std::memcpy(frame->planes[1], uv.data(), uv.size());
    std::memcpy(frame->planes[2], uv.data(), uv.size());
    frame->widths[0] = w;
    frame->heights[0] = h;
    frame->widths[1] = frame->widths[2] = 160;
    frame->heights[1] = frame->heights[2] = 2;
    const std::vector<uint8_t> rgba = draw();
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            // Chroma is neutral at 128, which makes the output grey, so checking red is enough.
            ASSERT_NEAR(rgba[(size_t(row) * w + col) * 4], ((col + row) % 2) ? 255 : 0, 1) << row << "," << col;
        }
    }
}

TEST_P(YuvRendererTest, SecondSetUpInTheSameContextDrawsAsBefore) {
    open(16, 16);
    yuv_renderer_init();
    const unsigned int first = yuv_renderer_program();
    std::vector<uint8_t> y(256, 235), uv(64, 128);
    setPlanes(y, uv, uv, 16, 16);
    draw();
    yuv_renderer_init();
    EXPECT_NE(yuv_renderer_program(), first) << "a fresh program";
    // The first picture was white and this one is black, so output left over from before the
    // second set-up would read 255 instead of 0.
    std::fill(y.begin(), y.end(), 16);
    setPlanes(y, uv, uv, 16, 16);
    const std::vector<uint8_t> rgba = draw();
    EXPECT_NEAR(rgba[0], 0, 1);
    EXPECT_NEAR(rgba[rgba.size() - 4], 0, 1);
}

// The parameter is the ES version handed to gl_offscreen_open; the lambda makes the test names end
// in ES3 or ES2.
INSTANTIATE_TEST_SUITE_P(EsVersions, YuvRendererTest, ::testing::Values(3, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "ES" + std::to_string(info.param); });

TEST(YuvRendererShader, CompileFailurePrintsItsLog) {
    gl_offscreen gl;
    ASSERT_EQ(gl_offscreen_open(&gl, 4, 4), 0);
    std::string log;
    pelvaro_set_log_hook([](void* out, const char* text) { *static_cast<std::string*>(out) += text; }, &log);
    EXPECT_EQ(yuv_renderer_load_shader(GL_FRAGMENT_SHADER, "void main() { nonsense; }"), 0u);
    // The hook holds a pointer to the local string, so it is removed before that string goes out
    // of scope.
    pelvaro_set_log_hook(nullptr, nullptr);
    EXPECT_NE(log.find("Could not compile shader " + std::to_string(GL_FRAGMENT_SHADER) + ":\n"), std::string::npos);
    gl_offscreen_close(&gl);
}

} // namespace
