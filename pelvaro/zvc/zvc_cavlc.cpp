// Entropy decoding: Exp-Golomb codes and CAVLC residual blocks.
#include <cstdio>
#include <cstring>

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

}  // namespace

int zvc_read_vlc(zvc_decoder* dec, const zvc_vlc& vlc) {
    zvc_bit_reader* br = &dec->ctx->br;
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

void zvc_build_cavlc_tables(zvc_cavlc_tables* t) {
    for (int i = 0; i < 4; ++i) build(&t->coeff_token[i], zvc_coeff_token_len[i], zvc_coeff_token_code[i], 17 * 4);
    for (int i = 0; i < 15; ++i) build(&t->total_zeros[i], zvc_total_zeros_len[i], zvc_total_zeros_code[i], 16);
    for (int i = 0; i < 7; ++i) build(&t->run_before[i], zvc_run_before_len[i], zvc_run_before_code[i], 15);
}

void zvc_syntax_error(zvc_decoder* dec, const char* what, int value) {
    if (dec->picture_errors++ == 0) {
        std::printf("ZVC picture %u: %s %d at macroblock (%d, %d)\n", dec->pictures, what, value, dec->ctx->mb_x,
                    dec->ctx->mb_y);
    }
}

// Exp-Golomb codes of the format have at most 7 leading zeros (15 bits). A longer code is out of
// range: its eight zeros are skipped and the value is 0.
int zvc_read_ue(zvc_decoder* dec) {
    zvc_bit_reader* br = &dec->ctx->br;
    const uint32_t bits = bs_peek(dec, br, 16);
    if (bits < 0x100) {
        zvc_syntax_error(dec, "Exp-Golomb code with leading zeros above", 7);
        bs_skip(br, 8);
        return 0;
    }
    const int zeros = __builtin_clz(bits) - 16;
    const int length = 2 * zeros + 1;
    bs_skip(br, length);
    return static_cast<int>(bits >> (16 - length)) - 1;
}

int zvc_read_se(zvc_decoder* dec) {
    const int k = zvc_read_ue(dec);
    return (k & 1) ? (k + 1) / 2 : -(k / 2);
}

int zvc_read_residual_block(zvc_decoder* dec, int16_t* block, int nc) {
    zvc_context* ctx = dec->ctx;
    zvc_bit_reader* br = &ctx->br;
    const int table = nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3;
    const int token = zvc_read_vlc(dec, ctx->vlc.coeff_token[table]);
    if (token < 0) {
        zvc_syntax_error(dec, "coeff_token without a code, nC", nc);
        return 0;
    }
    const int total = token >> 2;
    const int trailing = token & 3;
    if (total == 0) return 0;

    int levels[16];
    const uint32_t signs = bs_read(dec, br, trailing);
    for (int i = 0; i < trailing; ++i) levels[i] = (signs >> (trailing - 1 - i)) & 1 ? -1 : 1;

    int suffix_length = (total > 10 && trailing < 3) ? 1 : 0;
    for (int i = trailing; i < total; ++i) {
        // level_prefix: the format stays within the 16 prefixes of the level tables.
        const uint32_t look = bs_peek(dec, br, 16);
        if (look == 0) {
            zvc_syntax_error(dec, "level_prefix above", 15);
            bs_skip(br, 16);
            return total;  // the levels are lost; nothing is placed
        }
        const int prefix = __builtin_clz(look) - 16;
        bs_skip(br, prefix + 1);
        int level_code = prefix << suffix_length;
        if (suffix_length > 0 || prefix >= 14) {
            const int size = (prefix == 14 && suffix_length == 0) ? 4 : prefix == 15 ? 12 : suffix_length;
            level_code += static_cast<int>(bs_read(dec, br, size));
        }
        if (prefix == 15 && suffix_length == 0) level_code += 15;
        if (i == trailing && trailing < 3) level_code += 2;
        const int level = (level_code & 1) ? (-level_code - 1) >> 1 : (level_code + 2) >> 1;
        levels[i] = level;
        if (suffix_length == 0) suffix_length = 1;
        const int magnitude = level < 0 ? -level : level;
        if (magnitude > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
    }

    int zeros_left = 0;
    if (total < 16) {
        zeros_left = zvc_read_vlc(dec, ctx->vlc.total_zeros[total - 1]);
        if (zeros_left < 0) {
            zvc_syntax_error(dec, "total_zeros without a code, TotalCoeff", total);
            zeros_left = 0;
        }
    }
    // Place from the last coefficient down; each run is bounded by the zeros left, so every
    // position stays within the block.
    int position = total + zeros_left - 1;
    for (int i = 0; i < total; ++i) {
        block[position] = static_cast<int16_t>(levels[i]);
        int run = 0;
        if (i < total - 1 && zeros_left > 0) {
            run = zvc_read_vlc(dec, ctx->vlc.run_before[(zeros_left < 7 ? zeros_left : 7) - 1]);
            if (run < 0 || run > zeros_left) {
                zvc_syntax_error(dec, "run_before beyond the zeros left", run);
                run = run < 0 ? 0 : zeros_left;
            }
        } else if (i == total - 1) {
            run = zeros_left;
        }
        zeros_left -= run;
        position -= run + 1;
    }
    return total;
}
