// The ZVC picture loop: header, geometry, macroblock groups (parse, motion-vector prediction,
// reconstruction, deblocking decisions) and the two picture buffers.
#include "pelvaro/zvc/zvc_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/zvc/zvc_internal.h"
#include "pelvaro/zvc/zvc_tables.h"

namespace {

// Position of block b of the standard's 4x4 block order, in blocks.
constexpr int kStdX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
constexpr int kStdY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
// The half-vertical order: (band, column) of the eight blocks of a 16 x 8 half-height macroblock.
constexpr int kHalfBand[8] = {0, 0, 1, 1, 0, 0, 1, 1};
constexpr int kHalfColumn[8] = {0, 1, 0, 1, 2, 3, 2, 3};
// The blocks without above-right samples of their own: column 3 of both bands and column 1 of band 1.
constexpr bool kHalfRepeatsAboveRight[8] = {false, false, false, true, false, true, false, true};
// Offset of block b of the standard order in the group's count cache (16 columns a row).
constexpr uint8_t kCountOffset[16] = {0, 1, 16, 17, 2, 3, 18, 19, 32, 33, 48, 49, 34, 35, 50, 51};

inline int median3(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }
inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void free_context(zvc_context* ctx) {
    if (ctx == nullptr) return;
    for (auto& set : ctx->buffer) {
        for (uint8_t*& b : set) {
            std::free(b);
            b = nullptr;
        }
    }
    std::free(ctx->br.ring);
    delete ctx;
}

// Makes the decoder state for a new stream. A decoder that is still open keeps its buffers and
// starts over; its planes are filled with grey again like new ones.
int32_t open_common(zvc_decoder* dec, const uint8_t* data, size_t size) {
    // The version has no line end of its own: it and the open line are one print, so that no other
    // thread's line lands between them.
    pelvaro_printf("Pelvaro Version @ DECODER: %d.%d.%d (%s)Open ZVC Decoder...\n", 1, 1, 25, __DATE__);
    dec->planes[0] = dec->planes[1] = dec->planes[2] = nullptr;
    dec->strides[0] = dec->strides[1] = dec->strides[2] = 0;
    dec->coded_width = dec->coded_height = 0;
    dec->screen_width = dec->screen_height = 0;
    dec->picture_errors = 0;
    dec->pictures = 0;
    dec->terminate.store(0);
    dec->status = ZVC_STATUS_CLOSED;

    zvc_context* ctx = dec->ctx;
    dec->ctx = nullptr;
    if (ctx != nullptr) {
        uint8_t* buffers[2][3];
        std::memcpy(buffers, ctx->buffer, sizeof buffers);
        uint8_t* ring = ctx->br.ring;
        ctx->~zvc_context();
        new (ctx) zvc_context;
        std::memcpy(ctx->buffer, buffers, sizeof buffers);
        ctx->br.ring = ring;
    } else {
        ctx = new (std::nothrow) zvc_context;
        if (ctx == nullptr) return -1;
        for (int set = 0; set < 2; ++set) {
            for (int p = 0; p < 3; ++p) {
                ctx->buffer[set][p] = static_cast<uint8_t*>(std::malloc(kPlaneBufferBytes));
                if (ctx->buffer[set][p] == nullptr) {
                    pelvaro_printf("malloc%d i=%d error\n", set, p);
                    free_context(ctx);
                    return -1;
                }
            }
        }
        ctx->br.ring = static_cast<uint8_t*>(std::malloc(kRingBytes + 8));
        if (ctx->br.ring == nullptr) {
            pelvaro_printf("rrf malloc error");
            free_context(ctx);
            return -1;
        }
    }
    for (int set = 0; set < 2; ++set) {
        for (int p = 0; p < 3; ++p) {
            std::memset(ctx->buffer[set][p], 128, kPlaneBufferBytes);
            ctx->plane[set][p] = ctx->buffer[set][p] + kPlaneOrigin;
        }
    }
    std::memset(ctx->br.ring, 0, kRingBytes + 8);
    ctx->br.mem = data;
    ctx->br.mem_size = size;
    bs_update_floor(&ctx->br);
    zvc_build_cavlc_tables(&ctx->vlc);
    ctx->dsp = &zvc_dsp_best();
    dec->ctx = ctx;
    dec->status = ZVC_STATUS_OK;
    return 0;
}

// Why a refill point or a read failed: the decoder was terminated (or its FIFO failed), or a
// memory stream ended inside the picture.
int32_t fail_input(zvc_decoder* dec) {
    const zvc_bit_reader& br = dec->ctx->br;
    if (dec->terminate.load() == 1 || br.mem == nullptr) {
        dec->status = ZVC_STATUS_TERMINATED;
    } else {
        dec->status = ZVC_STATUS_TRUNCATED;
        pelvaro_printf("ZVC picture %u: the stream ends inside the picture\n", dec->pictures);
    }
    return -1;
}

int32_t refuse(zvc_decoder* dec) {
    dec->status = ZVC_STATUS_REFUSED;
    return -1;
}

inline bool refill_point(zvc_decoder* dec) {
    const zvc_bit_reader* br = &dec->ctx->br;
    // The common case in one compare: the ring holds 128 bytes and nothing was read past the data.
    if (br->valid_bits >= br->quick_floor) return dec->terminate.load(std::memory_order_relaxed) != 1;
    if (bs_available(br) < 128 && bs_fill(dec) != 0) return false;
    return dec->terminate.load(std::memory_order_relaxed) != 1 && !bs_overrun(br);
}

inline uint32_t read_bits(zvc_decoder* dec, int n) { return bs_read(dec, &dec->ctx->br, n); }

}  // namespace

zvc_geometry zvc_picture_geometry(const zvc_context* ctx) {
    zvc_geometry g{};
    const bool half = ctx->half_mode != 0;
    const bool half_height = half && ctx->half_direction == 0;
    const bool half_width = half && ctx->half_direction == 1;
    g.rows = half_height ? (ctx->mb_rows + 1) / 2 : ctx->mb_rows;
    g.columns = half_width ? (ctx->mb_columns + 1) / 2 : ctx->mb_columns;
    g.excess = half_width ? ctx->width[0] / 2 - ctx->display_width / 2 : ctx->width[0] - ctx->display_width;
    g.widths_differ = ctx->width[0] != ctx->display_width;
    g.out_width = half_width ? ctx->display_width / 2 : ctx->display_width;
    g.out_height = half_height ? ctx->height[0] / 2 : ctx->height[0];
    return g;
}

void zvc_set_coded_size(zvc_decoder* dec, int width, int height) {
    zvc_context* ctx = dec->ctx;
    ctx->width[0] = width;
    ctx->height[0] = height;
    ctx->width[1] = ctx->width[2] = width / 2;
    ctx->height[1] = ctx->height[2] = height / 2;
    ctx->stride[0] = width + 128;
    ctx->stride[1] = ctx->stride[2] = width / 2 + 128;
    ctx->mb_columns = ((width + 63) & ~63) / 16;
    ctx->mb_rows = ((height + 15) & ~15) / 16;
    for (int p = 0; p < 3; ++p) ctx->source_limits[p] = zvc_source_limits_for(ctx->stride[p], p == 0 ? 16 : 8);
    ctx->size_known = 1;
    dec->coded_width = width;
    dec->coded_height = height;
}

namespace {

// Zero bits where a later picture should start are the padding a writer puts after the last
// picture: the stream ends on a whole word, and a sender through the FIFO adds look-ahead bytes so
// that the last picture completes. No picture starts with them: a later picture whose header is all
// zero begins with an inter macroblock whose mvd_x has more than 7 leading zeros. So when the
// header and the next ten bits are zero, or a memory stream ends while only zeros were read, the
// stream has ended; decoding the padding as one more picture would log a damage that is not there.
constexpr int kFirstMacroblockBits = 2 + 8;

int32_t end_of_stream(zvc_decoder* dec) {
    dec->status = ZVC_STATUS_END;
    return -1;
}

// A refill point failed while the header read so far was `seen` (0: only zero bits).
int32_t fail_header(zvc_decoder* dec, bool maybe_padding, uint32_t seen) {
    if (maybe_padding && seen == 0 && dec->ctx->br.mem != nullptr && dec->terminate.load() != 1)
        return end_of_stream(dec);
    return fail_input(dec);
}

// Reads the picture header. Returns 0, or -1 with the status set.
int32_t read_header(zvc_decoder* dec, uint64_t* common_start) {
    zvc_context* ctx = dec->ctx;
    const bool later = ctx->size_known != 0;
    uint32_t seen = 0;  // the header's bits ORed together
    if (!later) {
        if (!refill_point(dec)) return fail_input(dec);
        const int width = static_cast<int>(read_bits(dec, 12));
        const int height = static_cast<int>(read_bits(dec, 12));
        // The per-column state holds 120 macroblock columns and the buffers 1920 x 1088 samples
        // with their borders; a larger (or empty) picture cannot be decoded in place.
        if (width == 0 || height == 0 || width > kMaxWidth || height > kMaxHeight) {
            pelvaro_printf("ZVC stream refused: coded size %dx%d outside 1x1 to %dx%d\n", width, height, kMaxWidth,
                        kMaxHeight);
            return refuse(dec);
        }
        zvc_set_coded_size(dec, width, height);
    } else {
        for (int step = 0; step < 16; ++step) {
            if (!refill_point(dec)) return fail_header(dec, later, seen);
            for (int field = 0; field < 8; ++field) seen |= read_bits(dec, 16);
        }
        const int length = static_cast<int>(read_bits(dec, 16));
        seen |= static_cast<uint32_t>(length);
        for (int step = 0; step < length / 32; ++step) {
            if (!refill_point(dec)) return fail_input(dec);
            read_bits(dec, 32);
        }
        read_bits(dec, length % 32);
    }
    if (!refill_point(dec)) return fail_header(dec, later, seen);
    *common_start = bs_consumed_bits(&ctx->br);
    ctx->half_direction = static_cast<int>(read_bits(dec, 2));
    ctx->logged_field1 = static_cast<int>(read_bits(dec, 2));
    ctx->logged_field2 = static_cast<int>(read_bits(dec, 1));
    const uint32_t reserved = read_bits(dec, 1);
    ctx->deblock_flag = static_cast<int>(read_bits(dec, 1));
    ctx->picture_qp = static_cast<int>(read_bits(dec, 6));
    ctx->half_mode = static_cast<int>(read_bits(dec, 2));
    const uint32_t display_width = read_bits(dec, 12);
    ctx->display_width = zvc_adjust_display_width(static_cast<int>(display_width), ctx->height[0]);
    uint32_t ignored = read_bits(dec, 12);
    ignored |= read_bits(dec, 8);
    if (later) {
        seen |= static_cast<uint32_t>(ctx->half_direction | ctx->logged_field1 | ctx->logged_field2 | ctx->deblock_flag |
                                      ctx->picture_qp | ctx->half_mode) |
                reserved | display_width | ignored;
        if (seen == 0 && bs_peek(dec, &ctx->br, kFirstMacroblockBits) == 0) return end_of_stream(dec);
    }
    if (dec->pictures == 0) {
        pelvaro_printf("dec1: %d,%d(%d),%d(%d),%d,%d,%d\n", ctx->half_direction, ctx->logged_field1, ctx->logged_field2,
                    ctx->width[0], ctx->display_width, ctx->height[0], ctx->deblock_flag, ctx->half_mode);
    }
    if (ctx->display_width > ctx->width[0]) {
        pelvaro_printf("ZVC stream refused: display width %d beyond coded width %d\n", ctx->display_width, ctx->width[0]);
        return refuse(dec);
    }
    return 0;
}

}  // namespace

void zvc_prepare_reference(zvc_context* ctx) {
    uint8_t* const* ref = ctx->plane[1 - ctx->current];
    const bool half = ctx->half_mode != 0;
    const bool half_height = half && ctx->half_direction == 0;
    const int w = ctx->width[0], h = ctx->height[0];
    if (ctx->half_mode == 1 && ctx->previous_half_mode == 0 && ctx->half_direction == 0) {
        // The reference of a half-height picture is the previous full picture's even rows; the
        // chroma planes take as many rows as luma does.
        for (int p = 0; p < 3; ++p) {
            const int row_bytes = p == 0 ? w : w / 2;
            for (int k = 1; k < h / 2; ++k)
                std::memcpy(ref[p] + k * ctx->stride[p], ref[p] + 2 * k * ctx->stride[p], static_cast<size_t>(row_bytes));
        }
    }
    const int luma_band = half_height ? h / 2 : h;
    std::memset(ref[0] + luma_band * ctx->stride[0], 128, static_cast<size_t>(32 * ctx->stride[0]));
    for (int p = 1; p < 3; ++p)
        std::memset(ref[p] + (h / 2) * ctx->stride[p], 128, static_cast<size_t>(16 * ctx->stride[p]));
    if (!half_height) {
        const int n = half && ctx->half_direction == 1 ? w / 2 : w;
        std::memset(ref[0] + (h - 1) * ctx->stride[0], 0, static_cast<size_t>(n));
    }
    ctx->previous_half_mode = ctx->half_mode;
}

namespace {

// ---- Group parsing ---------------------------------------------------------------------------

// The next bits of the stream in a register for the short reads of one stretch between refill
// points (at most four intra modes or four empty-block tests, 24 bits): a read costs a shift.
// Loaded when a read needs it (at least 64 bits in the ring, so every read sees stream bits),
// dropped by a coded block and at `commit`, which hands the bits it passed to the reader before
// any other read.
struct StretchBits {
    uint64_t bits = 0;
    int used = 0;
    bool loaded = false;

    bool load(const zvc_bit_reader* br) {
        used = 0;
        if (br->valid_bits < 64) return false;
        loaded = true;
        uint64_t v;
        __builtin_memcpy(&v, br->ring + (br->bit_position >> 3), 8);
        bits = __builtin_bswap64(v) << (br->bit_position & 7);
        return true;
    }
    uint32_t peek(int n) const { return static_cast<uint32_t>((bits << used) >> (64 - n)); }
    void commit(zvc_bit_reader* br) {
        bs_skip(br, used);
        used = 0;
        loaded = false;
    }
};

// A refill point while a stretch look is loaded: when the ring needs nothing (the common case)
// the look stays loaded across it, as long as what it has left covers the next stretch's looks;
// otherwise its bits are handed back first.
inline bool refill_point(zvc_decoder* dec, StretchBits* look) {
    const zvc_bit_reader* br = &dec->ctx->br;
    if (look->loaded && look->used <= 24 && br->valid_bits - look->used >= br->quick_floor)
        return dec->terminate.load(std::memory_order_relaxed) != 1;
    look->commit(&dec->ctx->br);
    return refill_point(dec);
}

// The flag and the remaining mode come from one look.
inline int read_intra_mode(zvc_decoder* dec, int predicted, StretchBits* bits) {
    zvc_bit_reader* br = &dec->ctx->br;
    if (bits->loaded || bits->load(br)) {
        // Without a branch on the flag: which of the two a block takes is close to random on
        // intra-heavy content.
        const uint32_t look = bits->peek(4);
        const int flag = static_cast<int>(look >> 3);
        const int rem = static_cast<int>(look & 7);
        bits->used += 4 - 3 * flag;
        const int other = rem + (rem >= predicted);
        const int take = -flag;  // all ones where the flag is set
        return (predicted & take) | (other & ~take);
    }
    const uint32_t look = bs_peek(dec, br, 4);
    if (look & 8) {
        bs_skip(br, 1);
        return predicted;
    }
    bs_skip(br, 4);
    const int rem = static_cast<int>(look & 7);
    return rem < predicted ? rem : rem + 1;
}

// coeff_token table for each nC (0..16).
constexpr uint8_t kNcTable[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};

// Most blocks are empty: their coeff_token (TotalCoeff 0) is recognised here without the full
// block decoder.
// The TotalCoeff-0 code as a test on the next 8 bits: (bits & mask) == value; indexed by the sum
// of the two neighbouring counts (nC is that sum plus one, halved), so that nC itself is only
// computed for a coded block.
struct alignas(4) EmptyCode {
    uint8_t length, mask, value, unused;
};
// The code of each coeff_token table, and which table each sum of neighbouring counts uses.
struct EmptyCodes {
    EmptyCode by_table[4];
    uint8_t table[33];
    EmptyCode code[33];
    constexpr EmptyCodes() : by_table{}, table{}, code{} {
        // Lengths and codes of token 0 in the four coeff_token tables.
        constexpr uint8_t kLength[4] = {1, 2, 4, 6};
        constexpr uint8_t kCode[4] = {1, 3, 15, 3};
        for (int t = 0; t < 4; ++t) {
            const int shift = 8 - kLength[t];
            by_table[t] = {kLength[t], static_cast<uint8_t>(((1 << kLength[t]) - 1) << shift),
                           static_cast<uint8_t>(kCode[t] << shift), 0};
        }
        for (int sum = 0; sum <= 32; ++sum) {
            table[sum] = kNcTable[(sum + 1) >> 1];
            code[sum] = by_table[table[sum]];
        }
    }
};
constexpr EmptyCodes kEmptyCodes;

// The TotalCoeff-0 codes of four blocks one after the other, as a test on the next 32 bits, by the
// coeff_token tables of the first three (the fourth always uses table 0).
struct EmptyQuad {
    uint32_t mask, value;
    int length;
};
struct EmptyQuads {
    EmptyQuad quad[4][4][4];
    constexpr EmptyQuads() : quad{} {
        for (int t0 = 0; t0 < 4; ++t0) {
            for (int t1 = 0; t1 < 4; ++t1) {
                for (int t2 = 0; t2 < 4; ++t2) {
                    const EmptyCode codes[4] = {kEmptyCodes.by_table[t0], kEmptyCodes.by_table[t1],
                                                kEmptyCodes.by_table[t2], kEmptyCodes.by_table[0]};
                    EmptyQuad& q = quad[t0][t1][t2];
                    int shift = 24;
                    for (const EmptyCode& e : codes) {
                        q.mask |= static_cast<uint32_t>(e.mask) << shift;
                        q.value |= static_cast<uint32_t>(e.value) << shift;
                        shift -= e.length;
                    }
                    q.length = 24 - shift;
                }
            }
        }
    }
};
constexpr EmptyQuads kEmptyQuads;

// `sum`: the two neighbouring counts added (0 for chroma).
inline int read_block(zvc_decoder* dec, int16_t* block, int sum, StretchBits* look) {
    zvc_bit_reader* br = &dec->ctx->br;
    const EmptyCode e = kEmptyCodes.code[sum];
    if (look->loaded || look->load(br)) {
        if ((look->peek(8) & e.mask) == e.value) {
            look->used += e.length;
            return 0;
        }
        look->commit(br);
        return zvc_read_residual_block(dec, block, (sum + 1) >> 1);
    }
    if (br->valid_bits >= 8 && (bs_show(br, 8) & e.mask) == e.value) {
        bs_skip(br, e.length);
        return 0;
    }
    return zvc_read_residual_block(dec, block, (sum + 1) >> 1);
}

// Cell of the 5 x 5 nC table (row-major, row 0 and column 0 stay 0) that block k of the
// standard order uses.
struct NcCells {
    uint8_t cell[16];
    constexpr NcCells() : cell{} {
        for (int k = 0; k < 16; ++k) cell[k] = static_cast<uint8_t>((kStdY[k] + 1) * 5 + kStdX[k] + 1);
    }
};
constexpr NcCells kNcCells;

// Luma nC comes from a per-group table of counts addressed by a block counter, not by the block's
// real position: the k-th luma block of the group (k wrapping at 16) uses the cell of block k of
// the standard order.
inline int read_luma_block(zvc_decoder* dec, int16_t* block, int* counter, StretchBits* look) {
    zvc_context* ctx = dec->ctx;
    const int k = *counter;
    uint8_t* cells = &ctx->nc_table[0][0];
    const int cell = kNcCells.cell[k];
    const int total = read_block(dec, block, cells[cell - 1] + cells[cell - 5], look);
    cells[cell] = static_cast<uint8_t>(total);
    *counter = (k + 1) & 15;
    return total;
}

// Four empty luma blocks at once. The block counter is a multiple of 4 at every stretch, so the
// stretch's four blocks use a 2 x 2 square of the nC table (cells c, c + 1, c + 5, c + 6). When
// all four are empty their nC come from the cells around the square alone: c - 1 + c - 5, then
// c - 4, then c + 4, then none; the four TotalCoeff-0 codes are then one test on the next 24 bits.
// On success the bits are taken, the square is set to 0 and the counter moves on by 4.
inline bool read_empty_quad(zvc_context* ctx, int* counter, StretchBits* look) {
    if (!look->loaded && !look->load(&ctx->br)) return false;
    uint8_t* cells = &ctx->nc_table[0][0];
    const int c = kNcCells.cell[*counter];
    const EmptyQuad& q = kEmptyQuads.quad[kEmptyCodes.table[cells[c - 1] + cells[c - 5]]]
                                         [kEmptyCodes.table[cells[c - 4]]][kEmptyCodes.table[cells[c + 4]]];
    if ((look->peek(32) & q.mask) != q.value) return false;
    look->used += q.length;
    std::memset(cells + c, 0, 2);
    std::memset(cells + c + 5, 0, 2);
    *counter = (*counter + 4) & 15;
    return true;
}

// True when every count of the nC table is 0.
inline bool nc_table_empty(const zvc_context* ctx) {
    static_assert(sizeof ctx->nc_table == 25);
    const uint8_t* cells = &ctx->nc_table[0][0];
    uint64_t a, b, c;
    __builtin_memcpy(&a, cells, 8);
    __builtin_memcpy(&b, cells + 8, 8);
    __builtin_memcpy(&c, cells + 16, 8);
    return (a | b | c | cells[24]) == 0;
}

// Sixteen empty luma blocks at once: with every count of the nC table 0, each block's nC is 0
// and its coeff_token is the single bit 1, and the table stays all 0. Taken only where the refill
// points of blocks 4, 8 and 12 have nothing to do (they would find 128 bytes and more).
inline bool skip_empty_macroblock(zvc_context* ctx, int slot) {
    zvc_bit_reader* br = &ctx->br;
    if (bs_available(br) < 136 || bs_show(br, 16) != 0xFFFF || !nc_table_empty(ctx)) return false;
    bs_skip(br, 16);
    std::memset(ctx->luma_counts[slot], 0, 16);
    for (int y = 0; y < 4; ++y) std::memset(&ctx->count_cache[y][4 * slot], 0, 4);
    return true;
}

// The group header: four macroblock types with their vectors, then four quantisers; at most
// 4 * (2 + 15 + 15) + 4 * 6 = 152 bits.
template <class Reader>
inline void read_group_header(zvc_decoder* dec, int column, Reader& r) {
    zvc_context* ctx = dec->ctx;
    for (int i = 0; i < 4; ++i) {
        ctx->mb_x = column + i;
        const uint32_t type = r.bits(2);
        if (type == 1) {
            ctx->slot_intra[i] = 1;
            ctx->slot_mv[i][0] = ctx->slot_mv[i][1] = 0;
        } else if (type == 0) {
            ctx->slot_intra[i] = 0;
            ctx->slot_mv[i][0] = static_cast<int16_t>(zvc_se_from_ue(r.ue()));
            ctx->slot_mv[i][1] = static_cast<int16_t>(zvc_se_from_ue(r.ue()));
        }
        // 2 and 3 keep the slot's intra flag and vector of the previous group.
    }
    for (int i = 0; i < 4; ++i) ctx->mb_qp[i] = static_cast<uint8_t>(r.bits(6));
}

struct GroupHeaderChecked {
    zvc_decoder* dec;
    uint32_t bits(int n) { return read_bits(dec, n); }
    int ue() { return zvc_read_ue(dec); }
};

// With this many bits in the ring the header and the look-ahead of its last read are there.
constexpr int kGroupHeaderBudget = 256;

// The header from a register: the look is reloaded whenever a read could run past its 57 sure bits.
class GroupHeaderLook {
public:
    explicit GroupHeaderLook(zvc_decoder* dec) : dec_(dec) { look_.load(&dec->ctx->br); }
    uint32_t bits(int n) {
        ensure(n);
        const uint32_t v = look_.peek(n);
        look_.used += n;
        return v;
    }
    int ue() {
        ensure(16);
        int length;
        const int value = zvc_ue_from_bits(dec_, look_.peek(16), &length);
        look_.used += length;
        return value;
    }
    void commit(zvc_bit_reader* br) { look_.commit(br); }

private:
    void ensure(int n) {
        if (look_.used + n <= 57) return;
        look_.commit(&dec_->ctx->br);
        look_.load(&dec_->ctx->br);
    }
    zvc_decoder* dec_;
    StretchBits look_;
};

}  // namespace

int zvc_parse_group(zvc_decoder* dec, int column, int row) {
    zvc_context* ctx = dec->ctx;
    const bool full_layout = ctx->half_mode != 0;
    if (!refill_point(dec)) return -1;
    ctx->mb_y = row;

    if (ctx->br.valid_bits >= kGroupHeaderBudget) {
        GroupHeaderLook look(dec);
        read_group_header(dec, column, look);
        look.commit(&ctx->br);
    } else {
        GroupHeaderChecked checked{dec};
        read_group_header(dec, column, checked);
    }

    for (int i = 0; i < 4; ++i) {
        ctx->mb_x = column + i;
        const int base = 1 + 4 * i;
        if (!ctx->slot_intra[i]) {
            for (int y = 1; y <= 4; ++y) std::memset(&ctx->mode_cache[y][base], 2, 4);
            continue;
        }
        StretchBits look;
        if (full_layout) {
#pragma GCC unroll 16
            for (int b = 0; b < 16; ++b) {
                if (b % 4 == 0) {
                    if (!refill_point(dec, &look)) return -1;
                }
                const int col = base + kStdX[b], y = kStdY[b];
                const int predicted = std::min(ctx->mode_cache[y + 1][col - 1], ctx->mode_cache[y][col]);
                const int mode = read_intra_mode(dec, predicted, &look);
                ctx->mode_cache[y + 1][col] = static_cast<uint8_t>(mode);
                ctx->modes[i][b] = static_cast<uint8_t>(mode);
            }
        } else {
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) {
                if (j % 4 == 0) {
                    if (!refill_point(dec, &look)) return -1;
                }
                const int col = base + kHalfColumn[j], band = kHalfBand[j];
                const int predicted = std::min(ctx->mode_cache[2 * band + 1][col - 1], ctx->mode_cache[2 * band][col]);
                const int mode = read_intra_mode(dec, predicted, &look);
                ctx->mode_cache[2 * band + 1][col] = ctx->mode_cache[2 * band + 2][col] = static_cast<uint8_t>(mode);
                ctx->modes[i][j] = static_cast<uint8_t>(mode);
            }
        }
        look.commit(&ctx->br);
    }

    std::memset(ctx->nc_table, 0, sizeof ctx->nc_table);
    int counter = 0;  // the block counter that picks the nC cells
    StretchBits look;
    for (int i = 0; i < 4; ++i) {
        ctx->mb_x = column + i;
        if (ctx->slot_intra[i] && !full_layout) {
#pragma GCC unroll 2
            for (int first = 0; first < 8; first += 4) {
                if (!refill_point(dec, &look)) return -1;
#pragma GCC unroll 4
                for (int j = first; j < first + 4; ++j) {
                    const int total = read_luma_block(dec, ctx->coeffs[i][j], &counter, &look);
                    ctx->luma_counts[i][j] = static_cast<uint8_t>(total);
                    const int col = 4 * i + kHalfColumn[j], band = kHalfBand[j];
                    ctx->count_cache[2 * band][col] = ctx->count_cache[2 * band + 1][col] = static_cast<uint8_t>(total);
                }
            }
        } else {
            if (!refill_point(dec)) return -1;
            if (skip_empty_macroblock(ctx, i)) continue;
            uint8_t* counts = &ctx->count_cache[0][4 * i];
#pragma GCC unroll 4
            for (int first = 0; first < 16; first += 4) {
                if (first != 0) {
                    if (!refill_point(dec, &look)) return -1;
                }
                if (read_empty_quad(ctx, &counter, &look)) {
                    // Blocks first..first + 3 of the standard order are one 2 x 2 square of 4x4 blocks.
                    std::memset(&ctx->luma_counts[i][first], 0, 4);
                    std::memset(counts + kCountOffset[first], 0, 2);
                    std::memset(counts + kCountOffset[first] + 16, 0, 2);
                    continue;
                }
#pragma GCC unroll 4
                for (int b = first; b < first + 4; ++b) {
                    const int total = read_luma_block(dec, ctx->coeffs[i][b], &counter, &look);
                    ctx->luma_counts[i][b] = static_cast<uint8_t>(total);
                    counts[kCountOffset[b]] = static_cast<uint8_t>(total);
                }
            }
        }
        look.commit(&ctx->br);
    }
    ctx->nc_counter = counter;

    // The group's 32 chroma blocks all empty (the common case of still content): 32 one-bits (nC 0),
    // one test instead of eight. The refill points between them would find the ring full; the next
    // group's first one runs in full.
    if (!refill_point(dec, &look)) return -1;
    if ((look.loaded || look.load(&ctx->br)) && look.used <= 32 && look.peek(32) == 0xFFFFFFFFu) {
        look.used += 32;
        std::memset(ctx->chroma_counts, 0, sizeof ctx->chroma_counts);
        look.commit(&ctx->br);
        return 0;
    }
    for (int i = 0; i < 4; ++i) {
        ctx->mb_x = column + i;
        for (int plane = 0; plane < 2; ++plane) {
            if (!refill_point(dec, &look)) return -1;
            // Four empty blocks (nC 0: one bit each).
            if (look.loaded || look.load(&ctx->br)) {
                if (look.peek(4) == 0xF) {
                    look.used += 4;
                    std::memset(&ctx->chroma_counts[i][4 * plane], 0, 4);
                    continue;
                }
            } else if (bs_peek(dec, &ctx->br, 4) == 0xF) {
                bs_skip(&ctx->br, 4);
                std::memset(&ctx->chroma_counts[i][4 * plane], 0, 4);
                continue;
            }
#pragma GCC unroll 4
            for (int b = 0; b < 4; ++b) {
                const int n = 4 * plane + b;
                ctx->chroma_counts[i][n] = static_cast<uint8_t>(read_block(dec, ctx->coeffs[i][16 + n], 0, &look));
            }
        }
    }
    look.commit(&ctx->br);
    return 0;
}

void zvc_predict_motion(zvc_context* ctx, int column, int columns) {
    for (int i = 0; i < 4; ++i) {
        const int j = column + i;
        uint8_t& intra = ctx->column_intra[j + 1];
        int16_t* mv = ctx->column_mv[j + 1];
        ctx->above_intra[i] = intra;
        ctx->above_mv[i][0] = mv[0];
        ctx->above_mv[i][1] = mv[1];
        if (ctx->slot_intra[i]) {
            intra = 1;
            mv[0] = mv[1] = 0;
            continue;
        }
        const int16_t* a = ctx->column_mv[j];
        const int16_t* b = mv;
        static const int16_t kZero[2] = {0, 0};
        const int16_t* c = j + 1 < columns ? ctx->column_mv[j + 2] : kZero;
        const int px = clamp_int(median3(a[0], b[0], c[0]), ctx->clamp_x_min[i], ctx->clamp_x_max[i]);
        const int py = clamp_int(median3(a[1], b[1], c[1]), ctx->clamp_y_min, ctx->clamp_y_max);
        ctx->slot_mv[i][0] = static_cast<int16_t>(ctx->slot_mv[i][0] + px);
        ctx->slot_mv[i][1] = static_cast<int16_t>(ctx->slot_mv[i][1] + py);
        mv[0] = ctx->slot_mv[i][0];
        mv[1] = ctx->slot_mv[i][1];
        intra = 0;
    }
}

// ---- Reconstruction --------------------------------------------------------------------------

namespace {

// One intra block: prediction by its mode, then the residual where it is coded.
inline void intra_block(const zvc_dsp& dsp, uint8_t* block, const uint8_t* topright, ptrdiff_t stride, int count,
                        int mode, int16_t* coeffs, int qp) {
    if (dsp.pred4x4_mode != nullptr) {
        dsp.pred4x4_mode(block, topright, stride, count != 0 ? coeffs : nullptr, qp, mode);
    } else {
        dsp.pred4x4_add[count != 0][mode](block, topright, stride, coeffs, qp);
    }
}

}  // namespace

void zvc_reconstruct_intra_full(zvc_context* ctx, int slot, uint8_t* dst, int qp) {
    const zvc_dsp& dsp = *ctx->dsp;
    const ptrdiff_t stride = ctx->stride[0];
#pragma GCC unroll 16
    for (int b = 0; b < 16; ++b) {
        uint8_t* block = dst + kStdY[b] * 4 * stride + kStdX[b] * 4;
        intra_block(dsp, block, block - stride + 4, stride, ctx->luma_counts[slot][b], ctx->modes[slot][b],
                    ctx->coeffs[slot][b], qp);
    }
}

// Half-vertical layout: the eight blocks are predicted on every second picture line (a 16 x 8
// block at twice the stride: its rows are lines 0, 2, .., 14, its left samples those lines' left
// neighbours, its above row line -2), then each even line is copied to the odd line below it.
//
// Three blocks have above-right samples that the half-height block cannot supply: the last column
// of both bands (outside the 16 columns) and the second column of band 1 (its above-right block,
// band 0 column 2, comes later in the order). For these the decoder repeats the block's last
// above sample p[3, -1] into p[4..7, -1], the standard's substitution for above-right samples
// that are not available. Encoders should avoid modes 3 and 7 there: other decoders of the format
// may read different values.
void zvc_reconstruct_intra_half(zvc_context* ctx, int slot, uint8_t* dst, int qp) {
    const zvc_dsp& dsp = *ctx->dsp;
    const ptrdiff_t stride = ctx->stride[0];
    const ptrdiff_t half = 2 * stride;

#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) {
        const int band = kHalfBand[j], col = kHalfColumn[j];
        uint8_t* block = dst + band * 4 * half + col * 4;
        uint8_t repeated[4];
        const uint8_t* topright = block - half + 4;
        if (kHalfRepeatsAboveRight[j]) {
            std::memset(repeated, block[-half + 3], 4);
            topright = repeated;
        }
        intra_block(dsp, block, topright, half, ctx->luma_counts[slot][j], ctx->modes[slot][j], ctx->coeffs[slot][j],
                    qp);
    }
    for (int k = 0; k < 8; ++k) std::memcpy(dst + (2 * k + 1) * stride, dst + 2 * k * stride, 16);
}

void zvc_reconstruct_inter_luma(zvc_context* ctx, int slot, uint8_t* dst, int x, int y, int qp) {
    const zvc_dsp& dsp = *ctx->dsp;
    const int stride = ctx->stride[0];
    int sx = x + (ctx->slot_mv[slot][0] >> 2);
    int sy = y + (ctx->slot_mv[slot][1] >> 2);
    const zvc_source_limits& limits = ctx->source_limits[0];
    sx = clamp_int(sx, limits.x_min, limits.x_max);
    sy = clamp_int(sy, limits.y_min, limits.y_max);
    const uint8_t* src = ctx->plane[1 - ctx->current][0] + sy * stride + sx;
#pragma GCC unroll 16
    for (int r = 0; r < 16; ++r) std::memcpy(dst + r * stride, src + r * stride, 16);
    uint64_t any[2];
    std::memcpy(any, ctx->luma_counts[slot], 16);
    if ((any[0] | any[1]) == 0) return;
    dsp.dequant_idct16_add(dst, ctx->coeffs[slot][0], stride, ctx->luma_counts[slot], qp);
}

// Both chroma planes at once: they share stride, source limits and the vector.
void zvc_reconstruct_chroma(zvc_context* ctx, int slot, int x, int y, int qp) {
    const zvc_dsp& dsp = *ctx->dsp;
    const ptrdiff_t stride = ctx->stride[1];
    const ptrdiff_t offset = (y / 2) * stride + x / 2;
    uint8_t* const dst[2] = {ctx->plane[ctx->current][1] + offset, ctx->plane[ctx->current][2] + offset};
    // Rows four at a time with the row pointers stepped: unrolled all the way, the sixteen row
    // addresses of the two planes were computed up front and most of them spilled to the stack.
    if (ctx->slot_intra[slot]) {
        static constexpr uint64_t kGrey = 0x8080808080808080ull;
        uint8_t* cb = dst[0];
        uint8_t* cr = dst[1];
#pragma GCC unroll 4
        for (int r = 0; r < 8; ++r, cb += stride, cr += stride) {
            std::memcpy(cb, &kGrey, 8);
            std::memcpy(cr, &kGrey, 8);
        }
    } else {
        const zvc_source_limits& limits = ctx->source_limits[1];
        const int sx = clamp_int(x / 2 + ((ctx->slot_mv[slot][0] + 4) >> 3), limits.x_min, limits.x_max);
        const int sy = clamp_int(y / 2 + ((ctx->slot_mv[slot][1] + 4) >> 3), limits.y_min, limits.y_max);
        const ptrdiff_t source = sy * stride + sx;
        const uint8_t* cb = ctx->plane[1 - ctx->current][1] + source;
        const uint8_t* cr = ctx->plane[1 - ctx->current][2] + source;
        uint8_t* to_cb = dst[0];
        uint8_t* to_cr = dst[1];
#pragma GCC unroll 4
        for (int r = 0; r < 8; ++r, to_cb += stride, to_cr += stride, cb += stride, cr += stride) {
            std::memcpy(to_cb, cb, 8);
            std::memcpy(to_cr, cr, 8);
        }
    }
    uint64_t any;
    std::memcpy(&any, ctx->chroma_counts[slot], 8);
    if (any == 0) return;
    for (int p = 0; p < 2; ++p) {
        const uint8_t* counts = &ctx->chroma_counts[slot][4 * p];
        uint32_t plane_any;
        std::memcpy(&plane_any, counts, 4);
        if (plane_any == 0) continue;
        dsp.dequant_idct8_add(dst[p], ctx->coeffs[slot][16 + 4 * p], stride, counts, qp);
    }
}

// ---- Deblocking ------------------------------------------------------------------------------

void zvc_deblock_mb(zvc_context* ctx, int slot, int column, uint8_t* pix) {
    const int qp = ctx->mb_qp[slot];
    if (qp < 16) return;
    const zvc_dsp& dsp = *ctx->dsp;
    const ptrdiff_t stride = ctx->stride[0];
    const int alpha = zvc_alpha[qp], beta = zvc_beta[qp];
    const int8_t* tc0 = zvc_tc0[qp];
    const bool intra = ctx->slot_intra[slot] != 0;
    const int16_t* mv = ctx->slot_mv[slot];
    const uint8_t(*counts)[16] = ctx->count_cache;
    const int base = 4 * slot;
    int8_t tc[4];

    // Left edge: the macroblock to the left is column - 1 of the current row (entry `column`).
    if (intra || ctx->column_intra[column]) {
        dsp.filter_luma_strong(pix, 1, stride, alpha, beta);
    } else {
        for (int s = 0; s < 4; ++s)
            tc[s] = tc0[zvc_edge_strength_mb(false, false, counts[s][base] != 0, mv, ctx->column_mv[column])];
        dsp.filter_luma_v(pix, stride, alpha, beta, tc);
    }
    for (int e = 1; e < 4; ++e) {
        for (int s = 0; s < 4; ++s)
            tc[s] = tc0[zvc_edge_strength_inner(intra, counts[s][base + e - 1] != 0, counts[s][base + e] != 0)];
        dsp.filter_luma_v(pix + 4 * e, stride, alpha, beta, tc);
    }
    if (intra || ctx->above_intra[slot]) {
        dsp.filter_luma_strong(pix, stride, 1, alpha, beta);
    } else {
        for (int s = 0; s < 4; ++s)
            tc[s] = tc0[zvc_edge_strength_mb(false, false, counts[0][base + s] != 0, mv, ctx->above_mv[slot])];
        dsp.filter_luma_h(pix, stride, alpha, beta, tc);
    }
    for (int e = 1; e < 4; ++e) {
        for (int s = 0; s < 4; ++s)
            tc[s] = tc0[zvc_edge_strength_inner(intra, counts[e - 1][base + s] != 0, counts[e][base + s] != 0)];
        dsp.filter_luma_h(pix + 4 * e * stride, stride, alpha, beta, tc);
    }
}

// ---- Picture ---------------------------------------------------------------------------------

void zvc_begin_row(zvc_context* ctx, int row, int rows) {
    uint8_t* const* cur = ctx->plane[ctx->current];
    const int y = row * 16;
    for (int line = 0; line < 16; ++line) std::memset(cur[0] + (y + line) * ctx->stride[0] - 8, 128, 8);
    for (int p = 1; p < 3; ++p)
        for (int line = 0; line < 8; ++line) std::memset(cur[p] + (y / 2 + line) * ctx->stride[p] - 8, 128, 8);
    const int range = ctx->half_mode != 0 ? 28 : 14;
    ctx->clamp_y_min = static_cast<int16_t>(row == 0 ? 0 : -range);
    ctx->clamp_y_max = static_cast<int16_t>(row == rows - 1 ? 0 : range);
    ctx->clamp_x_min[0] = 0;
    for (int16_t& m : ctx->clamp_x_max) m = 28;
    std::memset(ctx->deblock, ctx->deblock_flag == 1 && row != 0 && row != rows - 1 ? 1 : 0, 4);
}

void zvc_begin_group(zvc_context* ctx, int column, const zvc_geometry& g) {
    // The last groups of a row that the output crops: no deblocking, and vectors that do not point
    // further right. Both stay so for the rest of the row.
    if (g.excess >= 65 && column == g.columns - 8) {
        std::memset(ctx->deblock, 0, 4);
        for (int16_t& m : ctx->clamp_x_max) m = 0;
    }
    if (column == g.columns - 4) {
        if (g.widths_differ) {
            std::memset(ctx->deblock, 0, 4);
            for (int16_t& m : ctx->clamp_x_max) m = 0;
        } else {
            ctx->clamp_x_max[3] = 0;
        }
    }
}

void zvc_load_group_context(zvc_context* ctx, int column) {
    for (int k = 1; k <= 4; ++k) ctx->mode_cache[k][0] = column == 0 ? 2 : ctx->mode_cache[k][16];
    std::memcpy(&ctx->mode_cache[0][1], &ctx->above_modes[column * 4], 16);
}

void zvc_store_group_modes(zvc_context* ctx, int column) {
    std::memcpy(&ctx->above_modes[column * 4], &ctx->mode_cache[4][1], 16);
    ctx->clamp_x_min[0] = -28;
}

// The per-macroblock steps are separate functions for the tests; here they are all inlined (no
// call per macroblock and plane, and the constants of each call site folded into their bodies).
__attribute__((flatten)) void zvc_reconstruct_group(zvc_context* ctx, int column, int row) {
    uint8_t* const* cur = ctx->plane[ctx->current];
    const bool half = ctx->half_mode != 0;
    const int y = row * 16;
    const int avg = (ctx->mb_qp[0] + ctx->mb_qp[1] + ctx->mb_qp[2] + ctx->mb_qp[3]) >> 2;
    for (int i = 0; i < 4; ++i) {
        const int x = (column + i) * 16;
        uint8_t* dst = cur[0] + y * ctx->stride[0] + x;
        const int qp = half ? ctx->mb_qp[i] : avg;
        if (!ctx->slot_intra[i]) zvc_reconstruct_inter_luma(ctx, i, dst, x, y, qp);
        else if (half) zvc_reconstruct_intra_full(ctx, i, dst, qp);
        else zvc_reconstruct_intra_half(ctx, i, dst, avg);
    }
    const int chroma_qp = clamp_int(avg - 3, 10, 27);
    for (int i = 0; i < 4; ++i) zvc_reconstruct_chroma(ctx, i, (column + i) * 16, y, chroma_qp);
    for (int i = 0; i < 4; ++i) {
        if (ctx->deblock[i]) zvc_deblock_mb(ctx, i, column + i, cur[0] + y * ctx->stride[0] + (column + i) * 16);
    }
}

namespace {

int decode_picture(zvc_decoder* dec, const zvc_geometry& g) {
    zvc_context* ctx = dec->ctx;
    zvc_prepare_reference(ctx);
    std::memset(ctx->mb_qp, ctx->picture_qp, sizeof ctx->mb_qp);
    std::memset(ctx->column_intra, 1, sizeof ctx->column_intra);
    std::memset(ctx->column_mv, 0, sizeof ctx->column_mv);
    std::memset(ctx->above_modes, 2, sizeof ctx->above_modes);
    std::memset(ctx->mode_cache, 2, sizeof ctx->mode_cache);
    std::memset(ctx->count_cache, 0, sizeof ctx->count_cache);
    std::memset(ctx->chroma_counts, 0, sizeof ctx->chroma_counts);
    std::memset(ctx->coeffs, 0, sizeof ctx->coeffs);

    for (int r = 0; r < g.rows; ++r) {
        zvc_begin_row(ctx, r, g.rows);
        bs_top_up(dec);
        for (int c = 0; c < g.columns; c += 4) {
            zvc_begin_group(ctx, c, g);
            zvc_load_group_context(ctx, c);
            if (zvc_parse_group(dec, c, r) < 0) return -1;
            zvc_predict_motion(ctx, c, g.columns);
            zvc_reconstruct_group(ctx, c, r);
            zvc_store_group_modes(ctx, c);
        }
    }
    return 0;
}

}  // namespace

int zvc_adjust_display_width(int display_width, int coded_height) {
    static const struct {
        int width, height, becomes;
    } kAdjust[] = {{680, 768, 672}, {700, 1050, 672}, {720, 480, 704}, {840, 1050, 832}, {1360, 768, 1344}};
    for (const auto& a : kAdjust) {
        if (a.width == display_width && a.height == coded_height) return a.becomes;
    }
    return display_width;
}

int zvc_edge_strength_mb(bool intra, bool other_intra, bool coded, const int16_t mv[2], const int16_t other_mv[2]) {
    if (intra || other_intra) return 4;
    if (coded) return 2;
    return (std::abs(mv[0] - other_mv[0]) >= 4 || std::abs(mv[1] - other_mv[1]) >= 4) ? 1 : 0;
}

int zvc_edge_strength_inner(bool intra, bool coded_p, bool coded_q) {
    if (intra) return 3;
    return (coded_p || coded_q) ? 2 : 0;
}

// Keeps a block copy inside the plane's buffer. Vectors of valid streams stay well inside these
// limits; only repeated vectors (mb_type 2 and 3 add the previous vector again) can grow past them.
zvc_source_limits zvc_source_limits_for(int stride, int block) {
    zvc_source_limits l{};
    l.x_min = -128;
    l.x_max = stride - block;
    l.y_min = -static_cast<int>((kPlaneOrigin - 128) / stride);
    l.y_max = static_cast<int>((static_cast<ptrdiff_t>(kPlaneBufferBytes) - kPlaneOrigin - stride) / stride) - block + 1;
    return l;
}

int32_t zvc_decoder_open(zvc_decoder* dec) { return open_common(dec, nullptr, 0); }

int32_t zvc_decoder_open_memory(zvc_decoder* dec, const uint8_t* data, size_t size) {
    if (data == nullptr && size != 0) return -1;
    static const uint8_t kEmpty[1] = {0};
    return open_common(dec, data != nullptr ? data : kEmpty, size);
}

int32_t zvc_decode_frame(zvc_decoder* dec, int32_t widths[3], int32_t heights[3]) {
    zvc_context* ctx = dec->ctx;
    if (ctx == nullptr) {
        dec->status = ZVC_STATUS_CLOSED;
        return -1;
    }
    if (dec->status != ZVC_STATUS_OK) return -1;
    if (dec->terminate.load() == 1) {
        dec->status = ZVC_STATUS_TERMINATED;
        return -1;
    }
    zvc_bit_reader* br = &ctx->br;
    if (br->mem != nullptr && static_cast<uint64_t>(br->mem_size) * 8 < bs_consumed_bits(br) + 32) {
        dec->status = ZVC_STATUS_END;
        return -1;
    }
    dec->picture_errors = 0;
    uint64_t start = 0;
    if (read_header(dec, &start) < 0) return -1;
    ctx->current = 1 - ctx->current;
    const zvc_geometry g = zvc_picture_geometry(ctx);
    if (decode_picture(dec, g) < 0) return fail_input(dec);
    const uint64_t end = bs_consumed_bits(br);
    if (bs_overrun(br)) return fail_input(dec);

    for (int p = 0; p < 3; ++p) {
        dec->planes[p] = ctx->plane[ctx->current][p];
        dec->strides[p] = ctx->stride[p];
    }
    widths[0] = g.out_width;
    widths[1] = widths[2] = g.out_width / 2;
    heights[0] = g.out_height;
    heights[1] = heights[2] = g.out_height / 2;
    dec->screen_width = ctx->display_width;
    dec->screen_height = ctx->height[0];
    ++dec->pictures;
    return static_cast<int32_t>((end - start) >> 10);
}

uint64_t zvc_decoder_consumed_bits(const zvc_decoder* dec) {
    return dec->ctx != nullptr ? bs_consumed_bits(&dec->ctx->br) : 0;
}

int32_t zvc_decoder_terminate(zvc_decoder* dec) {
    dec->terminate.store(1);
    return 0;
}

int32_t zvc_decoder_close(zvc_decoder* dec) {
    pelvaro_printf("Close ZVC Decoder...\n");
    if (dec->ctx != nullptr) {
        pelvaro_printf("free rrf\n");
        free_context(dec->ctx);
        dec->ctx = nullptr;
    }
    dec->planes[0] = dec->planes[1] = dec->planes[2] = nullptr;
    dec->status = ZVC_STATUS_CLOSED;
    return 0;
}
