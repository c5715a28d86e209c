// Entropy decoding: Exp-Golomb codes and CAVLC residual blocks.
#include <cstdio>
#include <cstring>

#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/zvc/zvc_internal.h"
#include "pelvaro/zvc/zvc_tables.h"

namespace {

void add_code(zvc_vlc* vlc, int* second_tables, int length, int code, int symbol) {
    if (length <= 8) {
        const int base = code << (8 - length);
        for (int i = 0; i < (1 << (8 - length)); ++i) vlc->first[base + i] = {static_cast<int16_t>(symbol), static_cast<int8_t>(length)};
        return;
    }
    const int prefix = code >> (length - 8);
    zvc_vlc_entry& head = vlc->first[prefix];
    if (head.length != -1) {
        if (*second_tables == 8) return;  // cannot happen with the fixed tables; tests decode every code
        head = {static_cast<int16_t>(*second_tables), -1};
        ++*second_tables;
    }
    zvc_vlc_entry* second = vlc->second[head.symbol];
    const int rest = length - 8;
    const int base = (code & ((1 << rest) - 1)) << (8 - rest);
    for (int i = 0; i < (1 << (8 - rest)); ++i) second[base + i] = {static_cast<int16_t>(symbol), static_cast<int8_t>(length)};
}

void build(zvc_vlc* vlc, const uint8_t* lengths, const uint8_t* codes, int count) {
    std::memset(vlc, 0, sizeof *vlc);
    int second_tables = 0;
    for (int s = 0; s < count; ++s) {
        if (lengths[s] == 0) continue;
        add_code(vlc, &second_tables, lengths[s], codes[s], s);
        if (lengths[s] > vlc->max_length) vlc->max_length = lengths[s];
    }
}

// The short level codes: prefix zeros, a one, then suffix_length bits; prefixes 14 and 15 (the
// escapes) never fit in the look.
void build_levels(zvc_cavlc_tables* t) {
    std::memset(t->level, 0, sizeof t->level);
    for (int index = 0; index < 9; ++index) {
        const int suffix_length = index < 7 ? index : index - 7;
        const int offset = index < 7 ? 0 : 2;
        for (int look = 0; look < (1 << kLevelLookBits); ++look) {
            if (look == 0) continue;
            const int prefix = __builtin_clz(static_cast<uint32_t>(look)) - (32 - kLevelLookBits);
            const int length = prefix + 1 + suffix_length;
            if (length > kLevelLookBits) continue;
            const int suffix = (look >> (kLevelLookBits - length)) & ((1 << suffix_length) - 1);
            const int level_code = (prefix << suffix_length) + suffix + offset;
            const int level = (level_code & 1) ? (-level_code - 1) >> 1 : (level_code + 2) >> 1;
            int next = suffix_length == 0 ? 1 : suffix_length;
            const int magnitude = level < 0 ? -level : level;
            if (magnitude > (3 << (next - 1)) && next < 6) ++next;
            t->level[index][look] = {static_cast<int16_t>(level), static_cast<uint8_t>(length),
                                     static_cast<uint8_t>(next)};
        }
    }
}

}  // namespace

void zvc_build_cavlc_tables(zvc_cavlc_tables* t) {
    for (int i = 0; i < 4; ++i) build(&t->coeff_token[i], zvc_coeff_token_len[i], zvc_coeff_token_code[i], 17 * 4);
    for (int i = 0; i < 15; ++i) build(&t->total_zeros[i], zvc_total_zeros_len[i], zvc_total_zeros_code[i], 16);
    for (int i = 0; i < 7; ++i) build(&t->run_before[i], zvc_run_before_len[i], zvc_run_before_code[i], 15);
    build_levels(t);
    for (int z = 0; z < 6; ++z) {
        for (int look = 0; look < 256; ++look) {
            const zvc_vlc_entry e = t->run_before[z].first[look];
            t->run_short[z][look] = static_cast<uint8_t>(e.symbol | e.length << 4);
        }
    }
}

void zvc_syntax_error(zvc_decoder* dec, const char* what, int value) {
    if (dec->picture_errors++ == 0) {
        pelvaro_printf("ZVC picture %u: %s %d at macroblock (%d, %d)\n", dec->pictures, what, value, dec->ctx->mb_x,
                    dec->ctx->mb_y);
    }
}

namespace {

// The reader's position in registers for the length of one block. A block takes at most
// 16 + 3 + 16 * 28 + 9 + 15 * 11 = 641 bits (malformed codes skip no more than that); with at least
// kBlockBudget bits in the ring the block is read without checks, otherwise every look is checked.
constexpr int kBlockBudget = 768;

// The unchecked reader keeps the next bits in a 64-bit register (at least 32 of them after every
// skip), so that a look costs a shift; the checked one looks into the ring each time.
template <bool Checked>
class BlockBits;

template <>
class BlockBits<false> {
public:
    BlockBits(zvc_decoder*, zvc_bit_reader* br) : br_(br), ring_(br->ring), start_(br->bit_position) { refill(); }
    ~BlockBits() {
        br_->valid_bits -= static_cast<int32_t>(used_);
        br_->bit_position = position();
    }
    uint32_t show(int n) const { return static_cast<uint32_t>(cache_ >> (64 - n)); }
    // Fresh is true for reads that start within the first 3 bits after the register was loaded
    // (the coeff_token and the trailing ones' signs: at most 19 bits): those leave at least 38 of
    // its 57 or more bits and need no reload check.
    template <bool Fresh = false>
    void skip(int n) {
        cache_ <<= n;
        used_ += static_cast<uint32_t>(n);
        if (!Fresh && used_ > refill_after_) refill();
    }
    template <bool Fresh = false>
    int vlc(const zvc_vlc& t) {
        zvc_vlc_entry e = t.first[show(8)];
        if (e.length <= 0) {  // a longer code (-1) or none (0)
            if (e.length == -1) e = t.second[e.symbol][show(16) & 0xff];
            if (e.length <= 0) {
                skip<Fresh>(t.max_length);
                return -1;
            }
        }
        skip<Fresh>(e.length);
        return e.symbol;
    }

private:
    int32_t position() const { return (start_ + static_cast<int32_t>(used_)) & (kRingBits - 1); }
    // The register holds 64 - (pos & 7) stream bits after a load; it is loaded again once fewer
    // than 32 are left, which is when the bits used pass refill_after_ (one compare a skip).
    void refill() {
        const int32_t pos = position();
        uint64_t v;
        __builtin_memcpy(&v, ring_ + (pos >> 3), 8);
        cache_ = __builtin_bswap64(v) << (pos & 7);
        refill_after_ = used_ + 32 - static_cast<uint32_t>(pos & 7);
    }

    zvc_bit_reader* br_;
    const uint8_t* ring_;
    int32_t start_;
    uint32_t used_ = 0;
    uint32_t refill_after_ = 0;
    uint64_t cache_ = 0;
};

template <>
class BlockBits<true> {
public:
    BlockBits(zvc_decoder* dec, zvc_bit_reader* br) : dec_(dec), br_(br) {}
    uint32_t show(int n) { return bs_peek(dec_, br_, n); }
    template <bool = false>
    void skip(int n) { bs_skip(br_, n); }
    template <bool = false>
    int vlc(const zvc_vlc& t) { return zvc_read_vlc(dec_, br_, t); }

private:
    zvc_decoder* dec_;
    zvc_bit_reader* br_;
};

template <bool Checked>
int read_block(zvc_decoder* dec, int16_t* block, int nc) {
    zvc_context* ctx = dec->ctx;
    BlockBits<Checked> bits(dec, &ctx->br);
    static constexpr uint8_t kTable[17] = {0, 0, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    const int table = kTable[nc > 16 ? 16 : nc];
    const int token = bits.template vlc<true>(ctx->vlc.coeff_token[table]);
    if (token <= 0) {
        if (token < 0) zvc_syntax_error(dec, "coeff_token without a code, nC", nc);
        return 0;
    }
    const int total = token >> 2;
    const int trailing = token & 3;

    // The trailing ones' signs without a branch: three signs are looked at and as many as there are
    // trailing ones taken; the level loop overwrites the extra entries (or they are never read).
    int levels[16];
    const uint32_t signs = bits.show(3);
    bits.template skip<true>(trailing);
    levels[0] = 1 - static_cast<int>((signs >> 1) & 2);
    levels[1] = 1 - static_cast<int>(signs & 2);
    levels[2] = 1 - static_cast<int>((signs << 1) & 2);

    int suffix_length = (total > 10 && trailing < 3) ? 1 : 0;
    // The first level after fewer than three trailing ones has its own tables (level code + 2).
    int index = suffix_length + (trailing < 3 ? 7 : 0);
    for (int i = trailing; i < total; ++i, index = suffix_length) {
        // level_prefix and level_suffix come from one look: at most 16 + 12 bits.
        const uint32_t look = bits.show(32);
        const zvc_level_entry quick = ctx->vlc.level[index][look >> (32 - kLevelLookBits)];
        if (quick.length != 0) {
            levels[i] = quick.level;
            suffix_length = quick.suffix_length;
            bits.skip(quick.length);
            continue;
        }
        if ((look >> 16) == 0) {
            // The format stays within the 16 prefixes of the level tables.
            zvc_syntax_error(dec, "level_prefix above", 15);
            bits.skip(16);
            return total;  // the levels are lost; nothing is placed
        }
        const int prefix = __builtin_clz(look);
        int level_code = prefix << suffix_length;
        int size = suffix_length;
        if (prefix >= 14 && suffix_length == 0) size = prefix == 14 ? 4 : 12;
        else if (prefix == 15) size = 12;
        if (size > 0) level_code += static_cast<int>((look << (prefix + 1)) >> (32 - size));
        bits.skip(prefix + 1 + size);
        if (prefix == 15 && suffix_length == 0) level_code += 15;
        if (i == trailing && trailing < 3) level_code += 2;
        // Even codes are positive, odd ones negative; both have the magnitude level_code / 2 + 1.
        const int sign = -(level_code & 1);
        const int level = (((level_code >> 1) + 1) ^ sign) - sign;
        levels[i] = level;
        if (suffix_length == 0) suffix_length = 1;
        const int magnitude = level < 0 ? -level : level;
        if (magnitude > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
    }

    int zeros_left = 0;
    if (total < 16) {
        zeros_left = bits.vlc(ctx->vlc.total_zeros[total - 1]);
        if (zeros_left < 0) {
            zvc_syntax_error(dec, "total_zeros without a code, TotalCoeff", total);
            zeros_left = 0;
        }
    }
    // Place from the last coefficient down; each run is bounded by the zeros left, so every
    // position stays within the block.
    int position = total + zeros_left - 1;
    for (int i = 0; i < total - 1; ++i) {
        block[position] = static_cast<int16_t>(levels[i]);
        int run = 0;
        if (!Checked && zeros_left > 0 && zeros_left <= 6) {
            const uint8_t e = ctx->vlc.run_short[zeros_left - 1][bits.show(8)];
            run = e & 15;
            bits.skip(e >> 4);
            zeros_left -= run;
        } else if (zeros_left > 0) {
            run = bits.vlc(ctx->vlc.run_before[(zeros_left < 7 ? zeros_left : 7) - 1]);
            if (static_cast<unsigned>(run) > static_cast<unsigned>(zeros_left)) {  // also no code (-1)
                zvc_syntax_error(dec, "run_before beyond the zeros left", run);
                run = run < 0 ? 0 : zeros_left;
            }
            zeros_left -= run;
        }
        position -= run + 1;
    }
    block[position] = static_cast<int16_t>(levels[total - 1]);
    return total;
}

}  // namespace

int zvc_read_residual_block(zvc_decoder* dec, int16_t* block, int nc) {
    if (dec->ctx->br.valid_bits >= kBlockBudget) return read_block<false>(dec, block, nc);
    return read_block<true>(dec, block, nc);
}
