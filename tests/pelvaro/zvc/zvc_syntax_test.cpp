// The bit reader and the entropy codes: bit order, ring wrap, refills from the FIFO, CAVLC tables
// and residual blocks (golden bit strings worked out from the standard's tables), and the bounds
// on malformed codes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pelvaro/zvc/zvc_internal.h"
#include "pelvaro/zvc/zvc_tables.h"
#include "tests/pelvaro/zvc/zvc_stream_writer.h"

namespace {

using zvctest::BitWriter;
using zvctest::Block;

class MemoryReader : public ::testing::Test {
protected:
    void open(std::vector<uint8_t> bytes) {
        data = std::move(bytes);
        ASSERT_EQ(zvc_decoder_open_memory(&dec, data.data(), data.size()), 0);
    }
    void openBits(const std::string& bits) {
        BitWriter w;
        w.putBits(bits);
        open(w.finish());
    }
    void TearDown() override { zvc_decoder_close(&dec); }
    uint32_t read(int n) { return bs_read(&dec, &dec.ctx->br, n); }

    zvc_decoder dec;
    std::vector<uint8_t> data;
};

TEST_F(MemoryReader, BitsComeMostSignificantFirst) {
    open({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    for (uint32_t v = 1; v <= 5; ++v) EXPECT_EQ(read(4), v);
    zvc_decoder_close(&dec);

    open({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    EXPECT_EQ(read(24), 0x123456u);
    EXPECT_EQ(read(12), 0x789u);  // the low byte of one word and the top nibble of the next
    EXPECT_EQ(read(0), 0u);
    EXPECT_EQ(read(28), 0xABCDEF0u);
}

TEST_F(MemoryReader, PositionWrapsAfter32768Bits) {
    std::vector<uint8_t> bytes;
    for (uint32_t i = 0; i < 1500; ++i) {
        const uint32_t v = i * 2654435761u;
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<uint8_t>(v >> s));
    }
    open(bytes);
    zvc_bit_reader* br = &dec.ctx->br;
    for (uint32_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(bs_fill(&dec), 0);
        ASSERT_EQ(read(32), i * 2654435761u) << i;
    }
    EXPECT_EQ(br->bit_position, 0);
    EXPECT_EQ(br->bit_position >> 5, 0);  // ring word 0
    EXPECT_EQ(read(7), (1024u * 2654435761u) >> 25);
    EXPECT_EQ(read(25), (1024u * 2654435761u) & 0x1FFFFFFu);
    EXPECT_EQ(bs_consumed_bits(br), 1025u * 32);
}

TEST_F(MemoryReader, ReadingPastTheEndGivesZerosAndAnOverrun) {
    open({0xFF, 0xFF, 0xFF});  // three bytes: the last word is completed with zeros
    EXPECT_EQ(bs_peek(&dec, &dec.ctx->br, 32), 0xFFFFFF00u);
    EXPECT_EQ(read(24), 0xFFFFFFu);
    EXPECT_EQ(bs_peek(&dec, &dec.ctx->br, 32), 0u);  // looking ahead is no overrun
    EXPECT_FALSE(bs_overrun(&dec.ctx->br));
    EXPECT_EQ(read(1), 0u);
    EXPECT_TRUE(bs_overrun(&dec.ctx->br));
    EXPECT_EQ(read(32), 0u);
}

TEST(ExpGolomb, CodesAndTheirLimit) {
    BitWriter w;
    w.putBits("1 010 011 00100 00101 000000011111110");  // 0, 1, 2, 3, 4, 253 (seven zeros)
    w.putBits("00000000 1");                              // eight zeros: outside the format
    w.putBits("011");
    const std::vector<uint8_t> data = w.finish();
    zvc_decoder dec;
    ASSERT_EQ(zvc_decoder_open_memory(&dec, data.data(), data.size()), 0);
    EXPECT_EQ(zvc_read_ue(&dec), 0);
    EXPECT_EQ(zvc_read_se(&dec), 1);
    EXPECT_EQ(zvc_read_se(&dec), -1);
    EXPECT_EQ(zvc_read_se(&dec), 2);
    EXPECT_EQ(zvc_read_se(&dec), -2);
    EXPECT_EQ(zvc_read_se(&dec), 127);
    EXPECT_EQ(dec.picture_errors, 0);
    EXPECT_EQ(zvc_read_se(&dec), 0);  // the eight zeros are skipped
    EXPECT_EQ(dec.picture_errors, 1);
    EXPECT_EQ(zvc_read_ue(&dec), 0);  // the "1" after them
    EXPECT_EQ(zvc_read_ue(&dec), 2);
    zvc_decoder_close(&dec);
}

// Every table is a prefix code, and every code decodes to its own symbol.
TEST(CavlcTables, PrefixFreeAndDecodable) {
    struct Table {
        const uint8_t* len;
        const uint8_t* code;
        int count;
        int which;  // 0 coeff_token, 1 total_zeros, 2 run_before
        int index;
    };
    zvc_decoder dec;
    std::vector<Table> tables;
    for (int i = 0; i < 4; ++i) tables.push_back({zvc_coeff_token_len[i], zvc_coeff_token_code[i], 68, 0, i});
    for (int i = 0; i < 15; ++i) tables.push_back({zvc_total_zeros_len[i], zvc_total_zeros_code[i], 16 - i + 0, 1, i});
    const int runs[7] = {2, 3, 4, 5, 6, 7, 15};
    for (int i = 0; i < 7; ++i) tables.push_back({zvc_run_before_len[i], zvc_run_before_code[i], runs[i], 2, i});

    for (const Table& t : tables) {
        double kraft = 0;
        for (int a = 0; a < t.count; ++a) {
            if (t.len[a] == 0) continue;
            kraft += 1.0 / (1 << t.len[a]);
            for (int b = 0; b < t.count; ++b) {
                if (a == b || t.len[b] == 0 || t.len[b] < t.len[a]) continue;
                EXPECT_NE(t.code[b] >> (t.len[b] - t.len[a]), t.code[a])
                    << "table " << t.which << "/" << t.index << ": code of " << a << " prefixes " << b;
            }
        }
        EXPECT_LE(kraft, 1.0);

        // All codes of the table one after the other, decoded in order.
        BitWriter w;
        for (int s = 0; s < t.count; ++s) {
            if (t.len[s] != 0) w.put(t.code[s], t.len[s]);
        }
        w.put(0xFFFF, 16);
        const std::vector<uint8_t> data = w.finish();
        ASSERT_EQ(zvc_decoder_open_memory(&dec, data.data(), data.size()), 0);
        const zvc_cavlc_tables& v = dec.ctx->vlc;
        const zvc_vlc& vlc = t.which == 0 ? v.coeff_token[t.index] : t.which == 1 ? v.total_zeros[t.index] : v.run_before[t.index];
        uint64_t bits = 0;
        for (int s = 0; s < t.count; ++s) {
            if (t.len[s] == 0) continue;
            EXPECT_EQ(zvc_read_vlc(&dec, &dec.ctx->br, vlc), s) << "table " << t.which << "/" << t.index;
            bits += t.len[s];
            EXPECT_EQ(bs_consumed_bits(&dec.ctx->br), bits);
        }
    }
    zvc_decoder_close(&dec);
    // Each coeff_token table covers TotalCoeff 0..16 with up to three trailing ones.
    for (int i = 0; i < 4; ++i) {
        int codes = 0;
        for (int s = 0; s < 68; ++s) codes += zvc_coeff_token_len[i][s] != 0;
        EXPECT_EQ(codes, 62);
    }
}

// The unchecked block reader takes run_before with up to six zeros left from a one-byte look
// without a range check: every look must start a code (1..3 bits) whose run fits the zeros left,
// and give what the full table gives.
TEST(CavlcTables, ShortRunLookAlwaysDecodesWithinTheZerosLeft) {
    auto tables = std::make_unique<zvc_cavlc_tables>();
    zvc_build_cavlc_tables(tables.get());
    for (int z = 0; z < 6; ++z) {
        for (int look = 0; look < 256; ++look) {
            const int run = tables->run_short[z][look] & 15, length = tables->run_short[z][look] >> 4;
            ASSERT_GE(length, 1) << "zeros left " << z + 1 << ", look " << look;
            ASSERT_LE(length, 3);
            ASSERT_LE(run, z + 1);
            const zvc_vlc_entry e = tables->run_before[z].first[look];
            EXPECT_EQ(run, e.symbol);
            EXPECT_EQ(length, e.length);
        }
    }
}

struct BlockCase {
    const char* name;
    std::string bits;
    int nc;
    int total;
    Block expected;
    int errors;
};

class ResidualBlock : public MemoryReader, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ResidualBlock, DecodesToItsCoefficients) {
    const BlockCase& c = GetParam();
    openBits(c.bits + " 1111 1111");  // something after the block
    int16_t block[16] = {};
    EXPECT_EQ(zvc_read_residual_block(&dec, block, c.nc), c.total);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(block[k], c.expected[k]) << "position " << k;
    EXPECT_EQ(dec.picture_errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Cavlc, ResidualBlock,
    ::testing::Values(
        BlockCase{"empty", "1", 0, 0, {}, 0},
        BlockCase{"empty_nc2", "11", 2, 0, {}, 0},
        BlockCase{"empty_nc4", "1111", 5, 0, {}, 0},
        BlockCase{"empty_nc8", "000011", 12, 0, {}, 0},
        BlockCase{"one_dc", "01 0 1", 0, 1, {1}, 0},
        // Five coefficients, three trailing ones, total_zeros 3, runs 1, 0, 0, 1.
        BlockCase{"textbook", "0000100 011 1 0010 111 10 1 1 01", 0, 5, {0, 3, 0, 1, -1, -1, 0, 1}, 0},
        // level_prefix 14 with its 4-bit suffix, and 15 with its 12-bit suffix.
        BlockCase{"prefix14", "000101 000000000000001 0000 1", 0, 1, {9}, 0},
        BlockCase{"prefix15", "000101 0000000000000001 000000000000 1", 0, 1, {17}, 0},
        BlockCase{"negative_after_ones", "000100 0 01 101 1", 0, 2, {0, 0, -2, 1}, 0},
        // Malformed: sixteen zeros are no level_prefix of the format; nothing is placed.
        BlockCase{"prefix_beyond_tables", "000101 0000000000000000", 0, 1, {}, 1},
        // A run of 14 with 7 zeros left is bounded to the zeros left.
        BlockCase{"run_beyond_zeros", "001 00 0011 00000000001", 0, 2, {1, 0, 0, 0, 0, 0, 0, 0, 1}, 1},
        // No coeff_token has sixteen leading zeros.
        BlockCase{"no_token", "0000000000000000", 0, 0, {}, 1}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// Blocks through the test writer and back, with levels that drive the suffix length up.
TEST(CavlcRoundTrip, RandomBlocksAtEveryTable) {
    std::mt19937 rng(11);
    const int ncs[4] = {0, 2, 5, 9};
    std::vector<Block> blocks;
    std::vector<int> totals;
    std::vector<uint64_t> ends;
    BitWriter w;
    for (int trial = 0; trial < 400; ++trial) {
        Block block{};
        const int density = 1 + static_cast<int>(rng() % 16);
        for (int k = 0; k < 16; ++k) {
            if (static_cast<int>(rng() % 16) >= density) continue;
            const int magnitude = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 2000) : 1 + static_cast<int>(rng() % 4);
            block[k] = static_cast<int16_t>(rng() % 2 ? magnitude : -magnitude);
        }
        blocks.push_back(block);
        totals.push_back(zvctest::writeBlock(w, block, ncs[trial % 4]));
        ends.push_back(w.bitCount());
    }
    w.put(0xFFFFFFFF, 32);
    const std::vector<uint8_t> data = w.finish();
    zvc_decoder dec;
    ASSERT_EQ(zvc_decoder_open_memory(&dec, data.data(), data.size()), 0);
    for (size_t trial = 0; trial < blocks.size(); ++trial) {
        int16_t out[16] = {};
        EXPECT_EQ(zvc_read_residual_block(&dec, out, ncs[trial % 4]), totals[trial]);
        ASSERT_EQ(bs_consumed_bits(&dec.ctx->br), ends[trial]);
        for (int k = 0; k < 16; ++k) ASSERT_EQ(out[k], blocks[trial][k]) << "trial " << trial << " position " << k;
    }
    EXPECT_EQ(dec.picture_errors, 0);
    zvc_decoder_close(&dec);
}

// Refills from the FIFO: the decoder takes everything the FIFO holds up to the ring's free space.
class FifoReader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bs_fifo_open(&dec.fifo, 16384), 0);
        ASSERT_EQ(zvc_decoder_open(&dec), 0);
    }
    void TearDown() override {
        zvc_decoder_close(&dec);
        bs_fifo_close(&dec.fifo);
    }
    void write(int n) {
        std::vector<uint8_t> bytes(static_cast<size_t>(n), 0x3C);
        ASSERT_EQ(bs_fifo_write(&dec.fifo, bytes.data(), n), n);
    }
    zvc_decoder dec;
};

TEST_F(FifoReader, FillAndTopUpMoveWhatTheRulesSay) {
    write(100);
    EXPECT_EQ(bs_top_up(&dec), 0);
    EXPECT_EQ(bs_available(&dec.ctx->br), 0);  // fewer than 128 bytes: nothing moves
    write(2900);
    EXPECT_EQ(bs_fill(&dec), 0);
    EXPECT_EQ(bs_available(&dec.ctx->br), 3000);
    EXPECT_EQ(dec.fifo.count.load(), 0);

    write(4000);
    EXPECT_EQ(bs_fill(&dec), 0);  // 128 or more available: the FIFO is not touched
    EXPECT_EQ(dec.fifo.count.load(), 4000);
    EXPECT_EQ(bs_top_up(&dec), 0);
    EXPECT_EQ(bs_available(&dec.ctx->br), 4096);
    EXPECT_EQ(dec.fifo.count.load(), 4000 - 1096);
}

TEST_F(FifoReader, TerminatedFillGivesUpWithinAboutOneSecond) {
    write(100);
    zvc_decoder_terminate(&dec);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bs_fill(&dec), -1);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.5);
}

}  // namespace
