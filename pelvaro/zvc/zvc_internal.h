#pragma once
// Internals of the ZVC decoder, shared by its sources and its tests.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "pelvaro/zvc/zvc_decoder.h"
#include "pelvaro/zvc/zvc_dsp.h"

// ---------------------------------------------------------------------------------------------
// Bit reader: a ring of 1024 big-endian words refilled from the FIFO (or from memory) at the
// refill points of the syntax. The parser only reads bits that are in the ring: a read that needs
// more than the ring holds refills on the spot (bs_need), and when no data can come (the decoder
// was terminated, or a memory stream has ended) zeros are supplied; bs_overrun then ends the
// picture at its next refill point instead of parsing stale ring words.

constexpr int kRingWords = 1024;
constexpr int kRingBytes = kRingWords * 4;
constexpr int kRingBits = kRingBytes * 8;

// The ring holds the stream's bytes in order (each group of four is one big-endian word); its
// first 8 bytes are repeated after its end so that a read never has to wrap.
struct zvc_bit_reader {
    uint8_t* ring = nullptr;        // kRingBytes + 8 bytes, owned
    int32_t valid_bits = 0;         // bits in the ring from the read position on
    int32_t write_index = 0;        // next ring word to fill
    int32_t bit_position = 0;       // next bit, 0..32767, wraps
    int32_t failed = 0;             // a read found no data from the FIFO (terminated)
    int32_t quick_floor = INT32_MAX;  // valid_bits at or above this: 128 bytes in the ring and no overrun
    uint64_t appended = 0;          // bytes appended since opening (consumed bits follow from it)
    const uint8_t* mem = nullptr;   // memory input, or null for the FIFO
    size_t mem_size = 0;
    size_t mem_pos = 0;
    uint8_t staging[kRingBytes];    // bytes just taken from the FIFO
};

int32_t bs_fill(zvc_decoder* dec);
int32_t bs_top_up(zvc_decoder* dec);
void bs_append(zvc_bit_reader* br, const uint8_t* bytes, int32_t m);
void bs_need(zvc_decoder* dec, int n);
// Bytes of the ring not yet consumed, counting the word being read as a whole.
inline int32_t bs_available(const zvc_bit_reader* br) { return (br->valid_bits + (br->bit_position & 31)) >> 3; }
// Bits consumed since opening.
inline uint64_t bs_consumed_bits(const zvc_bit_reader* br) {
    return br->appended * 8 - static_cast<uint64_t>(br->valid_bits);
}
// True when the parse has read bits that never came: after termination, or past the end of a
// memory stream.
inline bool bs_overrun(const zvc_bit_reader* br) {
    return br->failed || (br->mem != nullptr && bs_consumed_bits(br) > static_cast<uint64_t>(br->mem_size) * 8);
}

// Recomputes quick_floor after bytes were appended or the reader failed. Consumed bits stay within
// a memory stream exactly while valid_bits >= appended * 8 - mem_size * 8.
inline void bs_update_floor(zvc_bit_reader* br) {
    int64_t floor = 8 * 128;
    if (br->failed) floor = INT32_MAX;
    else if (br->mem != nullptr)
        floor = std::max<int64_t>(floor, static_cast<int64_t>(br->appended * 8) - static_cast<int64_t>(br->mem_size) * 8);
    br->quick_floor = static_cast<int32_t>(std::min<int64_t>(floor, INT32_MAX));
}

// The next n bits (1..32), most significant first, without consuming them; the caller has made
// sure that the ring holds them.
inline uint32_t bs_show(const zvc_bit_reader* br, int n) {
    uint64_t v;
    __builtin_memcpy(&v, br->ring + (br->bit_position >> 3), 8);
    v = __builtin_bswap64(v);
    return static_cast<uint32_t>((v << (br->bit_position & 7)) >> (64 - n));
}

// The next n bits (0..32) without consuming them.
inline uint32_t bs_peek(zvc_decoder* dec, zvc_bit_reader* br, int n) {
    if (n == 0) return 0;
    if (br->valid_bits < n) bs_need(dec, n);
    return bs_show(br, n);
}

inline void bs_skip(zvc_bit_reader* br, int n) {
    br->bit_position = (br->bit_position + n) & (kRingBits - 1);
    br->valid_bits -= n;
}

inline uint32_t bs_read(zvc_decoder* dec, zvc_bit_reader* br, int n) {
    const uint32_t v = bs_peek(dec, br, n);
    bs_skip(br, n);
    return v;
}

// ---------------------------------------------------------------------------------------------
// CAVLC lookup tables: 8 bits per step, at most two steps (codes are at most 16 bits long).

struct zvc_vlc_entry {
    int16_t symbol;  // the value, or the index of the second-step table
    int8_t length;   // code length; 0: no code; -1: look up the next 8 bits in table `symbol`
};

struct zvc_vlc {
    zvc_vlc_entry first[256];
    zvc_vlc_entry second[8][256];
    int max_length;
};

// A level whose prefix, suffix and all fit into kLevelLookBits bits, decoded by one look: indexed by
// the suffix length (0..6; 7 and 8 are lengths 0 and 1 for the first level after fewer than three
// trailing ones, whose level code is 2 higher) and the next kLevelLookBits bits.
constexpr int kLevelLookBits = 8;
struct zvc_level_entry {
    int16_t level;
    uint8_t length;         // bits taken; 0: not decodable from this look
    uint8_t suffix_length;  // the suffix length for the next level
};

struct zvc_cavlc_tables {
    zvc_vlc coeff_token[4];
    zvc_vlc total_zeros[15];
    zvc_vlc run_before[7];
    zvc_level_entry level[9][1 << kLevelLookBits];
    // run_before with 1..6 zeros left, by the next 8 bits: run | length << 4. These codes are at
    // most 3 bits long and every bit pattern starts one of them, so the look always decodes.
    uint8_t run_short[6][256];
};

void zvc_build_cavlc_tables(zvc_cavlc_tables* t);
// Decodes one code; -1 when the bits are no code of the table (the longest code length is then
// skipped, which keeps the parse moving forward).
inline int zvc_read_vlc(zvc_decoder* dec, zvc_bit_reader* br, const zvc_vlc& vlc) {
    const uint32_t bits = bs_peek(dec, br, 16);
    zvc_vlc_entry e = vlc.first[bits >> 8];
    if (e.length == -1) e = vlc.second[e.symbol][bits & 0xff];
    if (e.length <= 0) {
        bs_skip(br, vlc.max_length);
        return -1;
    }
    bs_skip(br, e.length);
    return e.symbol;
}

// ---------------------------------------------------------------------------------------------
// Plane buffers: every plane lives in its own buffer; sample (0, 0) sits kPlaneOrigin bytes in,
// which leaves border rows above and below and 128 border bytes between rows.

constexpr size_t kPlaneBufferBytes = 2478080;
constexpr ptrdiff_t kPlaneOrigin = 122944 & ~15;
constexpr int kMaxMbColumns = 120;
constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1088;

// Where the top-left corner of a block x block source rectangle may lie so that the copy stays
// inside its plane's buffer: x within -128 .. stride - block, y within the border rows.
struct zvc_source_limits {
    int x_min, x_max, y_min, y_max;
};
zvc_source_limits zvc_source_limits_for(int stride, int block);

struct zvc_context {
    zvc_bit_reader br;
    zvc_cavlc_tables vlc;
    const zvc_dsp* dsp = nullptr;

    // Header of the latest picture.
    int half_direction = 0;
    int logged_field1 = 0;
    int logged_field2 = 0;
    int deblock_flag = 0;
    int picture_qp = 0;
    int half_mode = 0;
    int display_width = 0;       // adjusted
    int size_known = 0;
    int previous_half_mode = -1;

    // Sizes fixed by the first picture.
    int width[3] = {0, 0, 0};
    int height[3] = {0, 0, 0};
    int stride[3] = {0, 0, 0};
    int mb_columns = 0;
    int mb_rows = 0;
    zvc_source_limits source_limits[3] = {};  // for 16 x 16 luma and 8 x 8 chroma copies

    uint8_t* buffer[2][3] = {};  // owned allocations
    uint8_t* plane[2][3] = {};   // sample (0, 0) of each
    int current = 1;             // index of the current picture (swapped before each picture)

    // Macroblock group: four slots.
    uint8_t slot_intra[4] = {1, 1, 1, 1};
    int16_t slot_mv[4][2] = {};
    uint8_t mb_qp[4] = {};
    uint8_t above_intra[4] = {1, 1, 1, 1};
    int16_t above_mv[4][2] = {};
    uint8_t modes[4][16] = {};          // prediction modes in decoding order
    uint8_t luma_counts[4][16] = {};    // TotalCoeff per block in decoding order
    uint8_t chroma_counts[4][8] = {};   // Cb 0..3, Cr 4..7, raster order

    // Per-column state; entry j holds column j - 1.
    uint8_t column_intra[kMaxMbColumns + 4] = {};
    int16_t column_mv[kMaxMbColumns + 4][2] = {};
    uint8_t above_modes[kMaxMbColumns * 4] = {};

    // Group caches.
    uint8_t mode_cache[5][20] = {};     // row 0: above, column 0: left, four columns per slot
    uint8_t count_cache[4][16] = {};    // luma TotalCoeff by position, four columns per slot
    uint8_t nc_table[5][5] = {};        // counts by block counter, for nC
    int nc_counter = 0;
    alignas(16) int16_t coeffs[4][24][16] = {};

    uint8_t deblock[4] = {};
    int16_t clamp_x_min[4] = {-28, -28, -28, -28};
    int16_t clamp_x_max[4] = {28, 28, 28, 28};
    int16_t clamp_y_min = -28;
    int16_t clamp_y_max = 28;

    // Position of the macroblock being parsed, for log lines.
    int mb_x = 0;
    int mb_y = 0;
};

// Picture geometry of the latest header.
struct zvc_geometry {
    int rows;            // macroblock rows decoded
    int columns;         // macroblock columns decoded
    int excess;          // coded width beyond the output width
    bool widths_differ;  // coded and (adjusted) display width differ
    int out_width;       // W and H of the output
    int out_height;
};

// Decoding steps, in the order the picture loop runs them; exposed for tests.
void zvc_set_coded_size(zvc_decoder* dec, int width, int height);
zvc_geometry zvc_picture_geometry(const zvc_context* ctx);
void zvc_prepare_reference(zvc_context* ctx);
void zvc_begin_row(zvc_context* ctx, int row, int rows);
void zvc_begin_group(zvc_context* ctx, int column, const zvc_geometry& g);
void zvc_load_group_context(zvc_context* ctx, int column);
int zvc_parse_group(zvc_decoder* dec, int column, int row);
void zvc_predict_motion(zvc_context* ctx, int column, int columns);
void zvc_reconstruct_group(zvc_context* ctx, int column, int row);
void zvc_reconstruct_intra_full(zvc_context* ctx, int slot, uint8_t* dst, int qp);
void zvc_reconstruct_intra_half(zvc_context* ctx, int slot, uint8_t* dst, int qp);
void zvc_reconstruct_inter_luma(zvc_context* ctx, int slot, uint8_t* dst, int x, int y, int qp);
void zvc_reconstruct_chroma(zvc_context* ctx, int slot, int x, int y, int qp);
void zvc_deblock_mb(zvc_context* ctx, int slot, int column, uint8_t* pixels);
void zvc_store_group_modes(zvc_context* ctx, int column);

// Records a syntax element out of range; logs the first one of each picture.
void zvc_syntax_error(zvc_decoder* dec, const char* what, int value);

// Exp-Golomb codes of the format have at most 7 leading zeros (15 bits). A longer code is out of
// range: its eight zeros are skipped and the value is 0.
// The code at the front of the next 16 bits; *length: the bits it takes.
inline int zvc_ue_from_bits(zvc_decoder* dec, uint32_t bits, int* length) {
    if (bits < 0x100) {
        zvc_syntax_error(dec, "Exp-Golomb code with leading zeros above", 7);
        *length = 8;
        return 0;
    }
    const int zeros = __builtin_clz(bits) - 16;
    *length = 2 * zeros + 1;
    return static_cast<int>(bits >> (16 - *length)) - 1;
}

inline int zvc_se_from_ue(int k) { return (k & 1) ? (k + 1) / 2 : -(k / 2); }

inline int zvc_read_ue(zvc_decoder* dec) {
    zvc_bit_reader* br = &dec->ctx->br;
    int length;
    const int value = zvc_ue_from_bits(dec, bs_peek(dec, br, 16), &length);
    bs_skip(br, length);
    return value;
}

inline int zvc_read_se(zvc_decoder* dec) { return zvc_se_from_ue(zvc_read_ue(dec)); }

// Reads one CAVLC residual block with the given nC into `block` (16 coefficients, zero on entry);
// returns TotalCoeff.
int zvc_read_residual_block(zvc_decoder* dec, int16_t* block, int nc);
// Maps the coded display width to the output width.
int zvc_adjust_display_width(int display_width, int coded_height);
// Boundary strength of one segment of a macroblock edge, from the rules of the deblocking.
int zvc_edge_strength_mb(bool intra, bool other_intra, bool coded, const int16_t mv[2], const int16_t other_mv[2]);
int zvc_edge_strength_inner(bool intra, bool coded_p, bool coded_q);
