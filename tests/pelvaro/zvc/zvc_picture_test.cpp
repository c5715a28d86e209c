// Whole pictures from small hand-made streams: header and geometry, output sizes, refusals, QP
// rules, nC from the group's block counter, half-vertical intra, vector growth, input endings.
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/zvc/zvc_internal.h"
#include "tests/pelvaro/zvc/zvc_stream_writer.h"

namespace {

using zvctest::BitWriter;
using zvctest::Block;
using zvctest::Header;
using zvctest::Mb;

// Bits of a group of four inter macroblocks with zero differences and no coefficients:
// 4 x (2 + 1 + 1) + 4 x 6 + 64 + 32.
constexpr int kEmptyGroupBits = 136;
constexpr int kCommonHeaderBits = 47;

class StreamDecoder {
public:
    explicit StreamDecoder(std::vector<uint8_t> stream) : data_(std::move(stream)) {
        EXPECT_EQ(zvc_decoder_open_memory(&dec, data_.data(), data_.size()), 0);
    }
    ~StreamDecoder() { zvc_decoder_close(&dec); }
    int32_t next() { return zvc_decode_frame(&dec, widths, heights); }
    int sample(int plane, int x, int y) const { return dec.planes[plane][y * dec.strides[plane] + x]; }

    zvc_decoder dec;
    int32_t widths[3] = {};
    int32_t heights[3] = {};

private:
    std::vector<uint8_t> data_;
};

// The version has no line end of its own: it and the open line are one text, so that another
// thread's line cannot land between them on the output.
TEST(ZvcPictures, AnOpenPrintsTheVersionAndItsLineAsOneText) {
    std::vector<std::string> seen;
    pelvaro_set_log_hook(
        [](void* out, const char* text) { static_cast<std::vector<std::string>*>(out)->push_back(text); }, &seen);
    { StreamDecoder decoder(std::vector<uint8_t>(16, 0)); }
    pelvaro_set_log_hook(nullptr, nullptr);
    ASSERT_FALSE(seen.empty());  // the open's text first, then what the close says
    // The library's build date ("Dec 17 2026"), not the test's: the two may be built on two days.
    const std::regex line(R"(Pelvaro Version @ DECODER: 1\.1\.25 \([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\)Open ZVC Decoder\.\.\.\n)");
    EXPECT_TRUE(std::regex_match(seen[0], line)) << seen[0];
}

TEST(ZvcPictures, FirstAndLaterHeadersAndTheBitCount) {
    BitWriter w;
    Header h;
    writeFirstHeader(w, 640, 360, h);
    zvctest::writeEmptyGroups(w, 23 * 10);
    writeLaterHeader(w, 640, h, 45);  // a later picture skips 2048 bits, a length and 45 bits
    zvctest::writeEmptyGroups(w, 23 * 10);
    StreamDecoder d(w.finish());

    EXPECT_EQ(d.next(), (kCommonHeaderBits + 230 * kEmptyGroupBits) / 1024);
    EXPECT_EQ(d.dec.ctx->mb_columns, 40);
    EXPECT_EQ(d.dec.ctx->mb_rows, 23);
    EXPECT_EQ(d.widths[0], 640);
    EXPECT_EQ(d.widths[1], 320);
    EXPECT_EQ(d.heights[0], 360);
    EXPECT_EQ(d.heights[2], 180);
    EXPECT_EQ(d.dec.strides[0], 768);
    EXPECT_EQ(d.dec.strides[1], 448);
    EXPECT_GE(d.next(), 0);
    EXPECT_EQ(d.dec.pictures, 2u);
    EXPECT_EQ(d.dec.picture_errors, 0);
    EXPECT_EQ(d.next(), -1);
    EXPECT_EQ(d.dec.status, ZVC_STATUS_END);  // every bit accounted for
}

TEST(ZvcPictures, DisplayWidthTable) {
    const struct {
        int width, height, becomes;
    } cases[] = {{680, 768, 672},   {700, 1050, 672}, {720, 480, 704}, {840, 1050, 832},
                 {1360, 768, 1344}, {1360, 720, 1360}, {700, 1080, 700}, {640, 768, 640}};
    for (const auto& c : cases) EXPECT_EQ(zvc_adjust_display_width(c.width, c.height), c.becomes) << c.width;

    BitWriter w;
    writeFirstHeader(w, 1360, 768, Header{});
    zvctest::writeEmptyGroups(w, 48 * 22);
    StreamDecoder d(w.finish());
    ASSERT_GE(d.next(), 0);
    EXPECT_EQ(d.widths[0], 1344);
    EXPECT_EQ(d.widths[1], 672);
    EXPECT_EQ(d.widths[2], 672);
    EXPECT_EQ(d.heights[0], 768);
}

struct HalfCase {
    int half_mode, direction, groups, width, height;
};

// With half_mode the picture covers half the rows or half the columns; the stream holds exactly
// that many groups, so a wrong count would end inside a picture or leave bits over.
TEST(ZvcPictures, HalfModesHalveRowsOrColumns) {
    const HalfCase cases[] = {
        {1, 0, 12 * 10, 640, 180},  // 23 rows -> 12
        {1, 1, 23 * 5, 320, 360},   // 40 columns -> 20
        {2, 1, 23 * 5, 320, 360},
        {1, 2, 23 * 10, 640, 360},  // neither
        {0, 0, 23 * 10, 640, 360},  // half_mode off
    };
    for (const HalfCase& c : cases) {
        BitWriter w;
        Header h;
        h.half_mode = c.half_mode;
        h.half_direction = c.direction;
        writeFirstHeader(w, 640, 360, h);
        zvctest::writeEmptyGroups(w, c.groups);
        StreamDecoder d(w.finish());
        ASSERT_GE(d.next(), 0) << c.half_mode << "/" << c.direction;
        EXPECT_EQ(d.widths[0], c.width);
        EXPECT_EQ(d.widths[1], c.width / 2);
        EXPECT_EQ(d.heights[0], c.height);
        EXPECT_EQ(d.heights[1], c.height / 2);
        EXPECT_EQ(d.next(), -1);
        EXPECT_EQ(d.dec.status, ZVC_STATUS_END) << c.half_mode << "/" << c.direction;
    }
}

TEST(ZvcPictures, SizesBeyondTheBuffersAreRefused) {
    const struct {
        int width, height, display;
    } refused[] = {{1921, 16, 0}, {1984, 64, 1920}, {16, 1089, 0}, {0, 16, 0}, {64, 0, 0}, {640, 368, 656}};
    for (const auto& c : refused) {
        BitWriter w;
        Header h;
        h.display_width = c.display;
        writeFirstHeader(w, c.width, c.height, h);
        zvctest::writeEmptyGroups(w, 4);
        StreamDecoder d(w.finish());
        EXPECT_EQ(d.next(), -1) << c.width << "x" << c.height;
        EXPECT_EQ(d.dec.status, ZVC_STATUS_REFUSED);
        EXPECT_EQ(d.next(), -1);  // and it stays refused
    }
    // The largest picture the buffers hold.
    BitWriter w;
    writeFirstHeader(w, 1920, 1088, Header{});
    zvctest::writeEmptyGroups(w, 68 * 30);
    StreamDecoder d(w.finish());
    EXPECT_GE(d.next(), 0);
    EXPECT_EQ(d.dec.ctx->mb_columns, 120);
    EXPECT_EQ(d.next(), -1);
    EXPECT_EQ(d.dec.status, ZVC_STATUS_END);
}

// A group of inter macroblocks with one DC coefficient in luma block 0 and Cb block 0. On the
// grey first reference the sample value shows the QP: DC 1 dequantises to LevelScale << (QP/6 - 4)
// and adds (d + 32) >> 6.
TEST(ZvcPictures, QuantisationParameterRules) {
    struct QpCase {
        int half_mode;
        int qps[4];
        int luma[4];
        int chroma;
    };
    const QpCase cases[] = {
        {0, {30, 31, 32, 33}, {134, 134, 134, 134}, 132},  // luma at the average 31, chroma 28 -> 27
        {1, {30, 31, 32, 33}, {133, 134, 135, 135}, 132},  // luma at each macroblock's own QP
        {0, {10, 10, 10, 10}, {129, 129, 129, 129}, 129},  // chroma 7 -> 10
    };
    for (const QpCase& c : cases) {
        BitWriter w;
        Header h;
        h.half_mode = c.half_mode;
        h.half_direction = 2;
        writeFirstHeader(w, 64, 16, h);
        std::array<Mb, 4> mbs;
        for (int i = 0; i < 4; ++i) {
            mbs[i].qp = c.qps[i];
            mbs[i].luma.assign(16, Block{});
            mbs[i].luma[0][0] = 1;
            mbs[i].chroma[0][0] = 1;
        }
        zvctest::writeGroup(w, mbs, c.half_mode != 0);
        StreamDecoder d(w.finish());
        ASSERT_GE(d.next(), 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.sample(0, 16 * i + 2, 1), c.luma[i]) << "slot " << i;
            EXPECT_EQ(d.sample(0, 16 * i + 6, 1), 128);
            EXPECT_EQ(d.sample(1, 8 * i + 3, 3), c.chroma) << "slot " << i;
            EXPECT_EQ(d.sample(2, 8 * i + 3, 3), 128);
        }
    }
}

// Chroma blocks are mostly empty and a group whose 32 are all empty is recognised at once; a
// single coded one anywhere among them (the first, one inside, the very last bit of the pattern)
// must still land in its own block, and the group after it must parse from the right bit.
TEST(ZvcPictures, OneCodedChromaBlockAmongEmptyOnes) {
    struct Where {
        int slot, block;  // block 0..3 Cb, 4..7 Cr, raster order
    };
    for (const Where& c : {Where{0, 0}, Where{1, 6}, Where{3, 7}}) {
        BitWriter w;
        writeFirstHeader(w, 128, 16, Header{});
        std::array<Mb, 4> mbs;
        mbs[c.slot].chroma[c.block][0] = 4;
        zvctest::writeGroup(w, mbs, false);
        zvctest::writeGroup(w, std::array<Mb, 4>{}, false);
        StreamDecoder d(w.finish());
        ASSERT_GE(d.next(), 0);
        EXPECT_EQ(d.dec.picture_errors, 0);
        for (int i = 0; i < 8; ++i) {
            for (int b = 0; b < 8; ++b) {
                const int x = 8 * i + 4 * (b % 2) + 1, y = 4 * ((b % 4) / 2) + 1;
                const bool coded = i == c.slot && b == c.block;
                EXPECT_EQ(d.sample(1 + b / 4, x, y) != 128, coded) << "slot " << i << " block " << b;
            }
        }
        EXPECT_EQ(d.next(), -1);
        EXPECT_EQ(d.dec.status, ZVC_STATUS_END);
    }
}

// The k-th luma block of a group takes nC from the cell of block k of the standard order,
// whatever its position. Slot 0 is an intra macroblock of eight blocks; the counts written by
// its blocks 1 (3 coefficients) and 2 (4 coefficients) decide the tables of later blocks, and
// the empty blocks' codes below are written for the nC worked out by hand. A wrong table would
// desynchronise the parse.
TEST(ZvcPictures, LumaNcFollowsTheGroupBlockCounter) {
    BitWriter w;
    Header h;
    h.half_mode = 0;
    writeFirstHeader(w, 64, 16, h);
    w.putBits("01 00 11 00 11 00 11");   // slot 0 intra, slots 1..3 inter with zero differences
    for (int i = 0; i < 4; ++i) w.put(26, 6);
    w.putBits("1111 1111");              // slot 0: eight predicted modes
    Block three{}, four{};
    three[0] = three[1] = three[2] = 1;
    four[0] = 2;
    four[1] = four[2] = four[3] = 1;
    auto empty = [&](int nc) { zvctest::writeBlock(w, Block{}, nc); };
    // Slot 0, counters 0..7: cells (1,1) (1,2) (2,1) (2,2) (1,3) (1,4) (2,3) (2,4).
    empty(0);
    zvctest::writeBlock(w, three, 0);
    zvctest::writeBlock(w, four, 0);
    empty(4);  // nA = 4 (counter 2), nB = 3 (counter 1): (4 + 3 + 1) >> 1
    empty(2);  // nA = 3 (counter 1)
    empty(0);
    empty(0);
    empty(0);
    // Slot 1: counter 8 is block 8, whose cell lies below the cell of counter 2.
    empty(2);
    for (int b = 1; b < 16; ++b) empty(0);
    for (int b = 0; b < 32; ++b) empty(0);  // slots 2 and 3
    for (int b = 0; b < 32; ++b) empty(0);  // chroma
    StreamDecoder d(w.finish());
    ASSERT_GE(d.next(), 0);
    EXPECT_EQ(d.dec.picture_errors, 0);
    EXPECT_EQ(d.next(), -1);
    EXPECT_EQ(d.dec.status, ZVC_STATUS_END);
    EXPECT_EQ(d.dec.ctx->luma_counts[0][1], 3);
    EXPECT_EQ(d.dec.ctx->luma_counts[0][2], 4);
}

// Full-size intra macroblocks are coded at half vertical resolution: every second line repeats
// the one above it (before deblocking), and chroma without coefficients is plain grey.
TEST(ZvcPictures, HalfVerticalIntraDoublesLines) {
    std::mt19937 rng(5);
    BitWriter w;
    Header h;
    h.half_mode = 0;
    writeFirstHeader(w, 128, 32, h);
    for (int g = 0; g < 4; ++g) {
        std::array<Mb, 4> mbs;
        for (Mb& mb : mbs) {
            mb.type = 1;
            mb.qp = 20 + static_cast<int>(rng() % 20);
            mb.modes.assign(8, -1);
            for (int j = 0; j < 8; ++j) {
                mb.luma.push_back(Block{});
                if (rng() % 2) mb.luma.back()[rng() % 16] = static_cast<int16_t>(static_cast<int>(rng() % 9) - 4);
            }
        }
        zvctest::writeGroup(w, mbs, false);
    }
    StreamDecoder d(w.finish());
    ASSERT_GE(d.next(), 0);
    EXPECT_EQ(d.dec.picture_errors, 0);
    for (int y = 0; y < 32; y += 2)
        for (int x = 0; x < 128; ++x) ASSERT_EQ(d.sample(0, x, y), d.sample(0, x, y + 1)) << x << "," << y;
    for (int p = 1; p < 3; ++p)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 64; ++x) ASSERT_EQ(d.sample(p, x, y), 128);
}

// mb_type 2 and 3 add the previous vector again, so vectors grow without bound; the copies stay
// inside the plane buffers (ASan watches) and the decoder goes on.
TEST(ZvcPictures, RepeatedVectorsGrowButCopiesStayInTheBuffers) {
    for (int sign : {1, -1}) {
        BitWriter w;
        Header h;
        writeFirstHeader(w, 64, 64, h);
        for (int picture = 0; picture < 400; ++picture) {
            if (picture > 0) writeLaterHeader(w, 64, h);
            for (int g = 0; g < 4; ++g) {
                std::array<Mb, 4> mbs;
                for (Mb& mb : mbs) {
                    mb.type = picture == 0 && g == 0 ? 0 : 2;
                    mb.mvd[0] = mb.mvd[1] = 127 * sign;
                }
                zvctest::writeGroup(w, mbs, true);
            }
        }
        StreamDecoder d(w.finish());
        int largest = 0;
        for (int picture = 0; picture < 400; ++picture) {
            ASSERT_GE(d.next(), 0) << picture;
            for (const auto& mv : d.dec.ctx->slot_mv) largest = std::max({largest, std::abs(mv[0]), std::abs(mv[1])});
        }
        EXPECT_GT(largest, 4 * 1000);  // far outside any plane
        EXPECT_EQ(d.next(), -1);
        EXPECT_EQ(d.dec.status, ZVC_STATUS_END);
    }
}

TEST(ZvcPictures, OutOfRangeCodesAreCountedAndDecodingGoesOn) {
    // One group row: the header is read near the end of the data, bit by bit; four rows: the
    // first group's header is read with the rest of the stream in the ring.
    for (int height : {16, 64}) {
        BitWriter w;
        writeFirstHeader(w, 64, height, Header{});
        // Slots 0 and 1: inter with an eight-zero mvd_x (read as 0) and mvd_y 0.
        w.putBits("00 00000000 1 00 00000000 1 00 1 1 00 1 1");
        for (int i = 0; i < 4; ++i) w.put(26, 6);
        for (int b = 0; b < 96; ++b) w.put(1, 1);
        zvctest::writeEmptyGroups(w, height / 16 - 1);
        const uint64_t bits = w.bitCount();
        StreamDecoder d(w.finish());
        EXPECT_GE(d.next(), 0) << height;
        EXPECT_EQ(d.dec.picture_errors, 2) << height;  // one log line, two counted
        EXPECT_EQ(zvc_decoder_consumed_bits(&d.dec), bits) << height;  // each bad code took its eight zeros
        EXPECT_EQ(d.next(), -1);
        EXPECT_EQ(d.dec.status, ZVC_STATUS_END);
    }
}

TEST(ZvcPictures, StreamEndingInsideAPictureIsTruncated) {
    BitWriter w;
    writeFirstHeader(w, 64, 32, Header{});
    zvctest::writeEmptyGroups(w, 2);
    writeLaterHeader(w, 64, Header{});
    zvctest::writeEmptyGroups(w, 1);  // one of two groups
    StreamDecoder d(w.finish());
    EXPECT_GE(d.next(), 0);
    EXPECT_EQ(d.next(), -1);
    EXPECT_EQ(d.dec.status, ZVC_STATUS_TRUNCATED);
    EXPECT_EQ(d.next(), -1);
}

// Writers end a stream with zero bits: the rest of a word, or look-ahead bytes for the FIFO. Whatever
// their amount, the pictures before them decode as without them and the stream ends without a log
// line; a picture cut short and followed by such zeros is still reported as damaged.
TEST(ZvcPictures, ZeroPaddingAfterTheLastPictureEndsTheStreamQuietly) {
    std::vector<uint64_t> starts;
    const std::vector<uint8_t> stream = zvctest::mixedStream(&starts);
    std::vector<std::vector<uint8_t>> expected;
    {
        StreamDecoder d(stream);
        expected = zvctest::decodeAll(&d.dec, 4);
    }
    ASSERT_EQ(expected.size(), 3u);
    // 264 bytes end inside the bits that show the padding is no picture; 5000 exceed the ring.
    for (size_t padding : {4, 40, 264, 300, 512, 5000}) {
        zvctest::LogCapture log;
        std::vector<uint8_t> padded = stream;
        padded.resize(stream.size() + padding, 0);
        StreamDecoder d(padded);
        EXPECT_EQ(zvctest::decodeAll(&d.dec, 4), expected) << padding;
        EXPECT_EQ(d.dec.status, ZVC_STATUS_END) << padding;
        EXPECT_EQ(log.text().find("ZVC picture"), std::string::npos) << padding << ": " << log.text();
    }

    // The third picture cut halfway through its macroblocks, then the padding.
    const size_t cut = static_cast<size_t>((starts[2] + 2200 + stream.size() * 8) / 16) & ~size_t{3};
    std::vector<uint8_t> damaged(stream.begin(), stream.begin() + static_cast<long>(cut));
    damaged.resize(cut + 512, 0);
    zvctest::LogCapture log;
    StreamDecoder d(damaged);
    const auto got = zvctest::decodeAll(&d.dec, 4);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], expected[0]);
    EXPECT_EQ(got[1], expected[1]);
    EXPECT_NE(log.text().find("ZVC picture 2: "), std::string::npos) << log.text();
}

}  // namespace
