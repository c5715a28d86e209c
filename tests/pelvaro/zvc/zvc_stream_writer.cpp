/*
 * Builds synthetic ZVC bitstreams for the decoder tests, decodes pictures into plain byte vectors
 * and collects log text. The writing functions append to one caller-owned BitWriter, so call order
 * is stream order: a header, then that picture's macroblock groups, with finish() last to get
 * padded bytes. A group passes its residual blocks to writeBlock, whose returned coefficient count
 * feeds the table choice for later luma blocks.
 */
#include "tests/pelvaro/zvc/zvc_stream_writer.h"

#include <cstdlib>
#include <random>
#include <stdexcept>

#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/zvc/zvc_decoder.h"
#include "pelvaro/zvc/zvc_tables.h"

namespace zvctest {

// Emits the low n bits of value, most significant first, and ignores higher bits. A new zero byte
// is appended when the bit count reaches a multiple of 8, so only ones need setting; n = 0 writes
// nothing.
void BitWriter::put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
        ++bits_;
    }
}

void BitWriter::putBits(const std::string& bits) {
    for (char c : bits) {
        if (c == '0' || c == '1') put(c == '1' ? 1 : 0, 1);
    }
}

// Exp-Golomb: k + 1 in binary, preceded by one zero for each bit after its leading one. For k = 3,
// v is 4 and length 2, giving 00 100.
void BitWriter::ue(uint32_t k) {
    const uint32_t v = k + 1;
    int length = 0;
    while ((v >> length) > 1) ++length;
    put(0, length);
    put(v, length + 1);
}

// Interleaves signs before the unsigned code: 0, 1, -1, 2, -2 become 0, 1, 2, 3, 4.
void BitWriter::se(int v) { ue(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }

std::vector<uint8_t> BitWriter::finish() const {
    // Padding goes into a copy, so bitCount() is unchanged and writing can continue afterwards.
    std::vector<uint8_t> out = bytes_;
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

namespace {

void writeCommon(BitWriter& w, int width, const Header& h) {
    w.put(h.half_direction, 2);
    w.put(h.logged1, 2);
    w.put(h.logged2, 1);
    w.put(0, 1);
    w.put(h.deblock, 1);
    w.put(h.qp, 6);
    w.put(h.half_mode, 2);
    w.put(h.display_width ? h.display_width : width, 12);
    w.put(0, 12);
    w.put(0, 8);
}

}  // namespace

void writeFirstHeader(BitWriter& w, int width, int height, const Header& h) {
    w.put(width, 12);
    w.put(height, 12);
    writeCommon(w, width, h);
}

void writeLaterHeader(BitWriter& w, int width, const Header& h, int extension_bits) {
    for (int i = 0; i < 128; ++i) w.put(0xA5A5, 16);
    // The count precedes the extension's alternating bits, so it must fit in 16 bits.
    w.put(extension_bits, 16);
    for (int i = 0; i < extension_bits; ++i) w.put(i & 1, 1);
    writeCommon(w, width, h);
}

int writeBlock(BitWriter& w, const Block& block, int nc) {
    // Levels from the highest position down, with the run of zeros below each.
    int levels[16], runs[16], total = 0, last = -1;
    for (int k = 15; k >= 0; --k) {
        if (block[k] != 0) {
            if (last < 0) last = k;
            levels[total++] = block[k];
        }
    }
    // nC below 2, 4 and 8 selects tables 0, 1 and 2; anything higher uses table 3.
    const int table = nc < 2 ? 0 : nc < 4 ? 1 : nc < 8 ? 2 : 3;
    if (total == 0) {
        w.put(zvc_coeff_token_code[table][0], zvc_coeff_token_len[table][0]);
        return 0;
    }
    {
        int i = 0;
        for (int k = last; k >= 0; --k) {
            if (block[k] == 0) continue;
            int run = 0;
            for (int j = k - 1; j >= 0 && block[j] == 0; --j) ++run;
            runs[i++] = run;
        }
    }
    // Up to three leading entries of levels with magnitude 1 are sent as bare sign bits; the token
    // combines their count with the total.
    int trailing = 0;
    while (trailing < total && trailing < 3 && std::abs(levels[trailing]) == 1) ++trailing;
    const int token = total * 4 + trailing;
    w.put(zvc_coeff_token_code[table][token], zvc_coeff_token_len[table][token]);
    for (int i = 0; i < trailing; ++i) w.put(levels[i] < 0 ? 1 : 0, 1);
    int suffix_length = (total > 10 && trailing < 3) ? 1 : 0;
    for (int i = trailing; i < total; ++i) {
        const int level = levels[i];
        // Folds the sign into the low bit: 1, -1, 2, -2 become 0, 1, 2, 3.
        int code = level > 0 ? 2 * level - 2 : -2 * level - 1;
        // With fewer than three trailing ones, this level cannot be 1 or -1, so codes 0 and 1 are
        // free and the range shifts down. A lone 9 gives 16 - 2 = 14, the first code with a 4-bit
        // suffix.
        if (i == trailing && trailing < 3) code -= 2;
        if (suffix_length == 0) {
            if (code < 14) {
                w.put(1, code + 1);
            } else if (code < 30) {
                w.put(1, 15);
                w.put(code - 14, 4);
            } else {
                // The escape suffix has 12 bits, so a larger remainder would be silently truncated
                // by put(). The throw leaves the earlier bits of this block in the writer.
                if (code - 30 >= 4096) throw std::runtime_error("level out of range");
                w.put(1, 16);
                w.put(code - 30, 12);
            }
        } else if (code < (15 << suffix_length)) {
            w.put(1, (code >> suffix_length) + 1);
            w.put(code & ((1 << suffix_length) - 1), suffix_length);
        } else {
            if (code - (15 << suffix_length) >= 4096) throw std::runtime_error("level out of range");
            w.put(1, 16);
            w.put(code - (15 << suffix_length), 12);
        }
        if (suffix_length == 0) suffix_length = 1;
        // Thresholds are 3, 6, 12, 24 and 48. Because the length was just raised from 0 to 1, a
        // first level of 4 moves it straight to 2.
        if (std::abs(level) > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
    }
    // Zeros below the highest coefficient: last = 7 with 5 coefficients leaves 3. A full block has
    // none, so total_zeros is omitted.
    int zeros_left = last + 1 - total;
    if (total < 16) w.put(zvc_total_zeros_code[total - 1][zeros_left], zvc_total_zeros_len[total - 1][zeros_left]);
    // The lowest coefficient's run is whatever zeros remain, so it is never written. Seven or more
    // zeros left share the last table.
    for (int i = 0; i < total - 1 && zeros_left > 0; ++i) {
        const int t = (zeros_left < 7 ? zeros_left : 7) - 1;
        w.put(zvc_run_before_code[t][runs[i]], zvc_run_before_len[t][runs[i]]);
        zeros_left -= runs[i];
    }
    return total;
}

void writeGroup(BitWriter& w, const std::array<Mb, 4>& mbs, bool full_layout) {
    for (const Mb& mb : mbs) {
        w.put(mb.type, 2);
        if (mb.type == 0) {
            w.se(mb.mvd[0]);
            w.se(mb.mvd[1]);
        }
    }
    for (const Mb& mb : mbs) w.put(mb.qp, 6);
    for (const Mb& mb : mbs) {
        for (int m : mb.modes) {
            if (m < 0) {
                w.put(1, 1);
            } else {
                w.put(0, 1);
                w.put(m, 3);
            }
        }
    }
    static const int kX[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
    static const int kY[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
    // Row 0 and column 0 stay zero and stand in for neighbours outside the 4 x 4 grid. Neither the
    // table nor the counter is reset between macroblocks: after one with 8 blocks, the next starts
    // at counter 8 and sees the counts above it.
    int table[5][5] = {};
    int counter = 0;
    for (const Mb& mb : mbs) {
        const bool half_blocks = mb.modes.size() == 8 && !full_layout;
        const int n = half_blocks ? 8 : 16;
        for (int b = 0; b < n; ++b) {
            const int cy = kY[counter] + 1, cx = kX[counter] + 1;
            // Average of the left and upper counts, rounded up: 3 and 0 give 2.
            const int nc = (table[cy][cx - 1] + table[cy - 1][cx] + 1) >> 1;
            // A non-empty luma vector must hold at least n blocks, since the index is unchecked.
            const Block block = mb.luma.empty() ? Block{} : mb.luma[b];
            table[cy][cx] = writeBlock(w, block, nc);
            counter = (counter + 1) & 15;
        }
    }
    for (const Mb& mb : mbs)
        for (const Block& b : mb.chroma) writeBlock(w, b, 0);
}

void writeEmptyGroups(BitWriter& w, int groups, int qp) {
    std::array<Mb, 4> mbs;
    for (Mb& mb : mbs) mb.qp = qp;
    for (int g = 0; g < groups; ++g) writeGroup(w, mbs, true);
}

std::vector<uint8_t> mixedStream(std::vector<uint64_t>* starts) {
    // The fixed seed makes the stream repeatable; adding, removing or reordering draws changes
    // everything after them.
    std::mt19937 rng(9);
    BitWriter w;
    Header h;
    h.deblock = 1;
    for (int picture = 0; picture < 3; ++picture) {
        if (starts != nullptr) starts->push_back(w.bitCount());
        if (picture == 0) writeFirstHeader(w, 128, 64, h);
        else writeLaterHeader(w, 128, h, picture * 20);
        // Eight groups of four cover the 8 x 4 macroblocks of a 128 x 64 picture.
        for (int g = 0; g < 8; ++g) {
            std::array<Mb, 4> mbs;
            for (Mb& mb : mbs) {
                // The first picture is all intra and makes no draw here; later ones are intra
                // about one time in four.
                mb.type = picture == 0 || rng() % 4 == 0 ? 1 : 0;
                mb.qp = 20 + static_cast<int>(rng() % 16);
                mb.mvd[0] = static_cast<int>(rng() % 9) - 4;
                mb.mvd[1] = static_cast<int>(rng() % 9) - 4;
                const int n = mb.type == 1 ? 8 : 16;
                if (mb.type == 1) mb.modes.assign(8, -1);
                mb.luma.assign(n, Block{});
                for (Block& b : mb.luma)
                    if (rng() % 3 == 0) b[rng() % 16] = static_cast<int16_t>(static_cast<int>(rng() % 21) - 10);
                for (Block& b : mb.chroma)
                    if (rng() % 3 == 0) b[rng() % 16] = static_cast<int16_t>(static_cast<int>(rng() % 11) - 5);
            }
            writeGroup(w, mbs, false);
        }
    }
    return w.finish();
}

std::vector<std::vector<uint8_t>> decodeAll(zvc_decoder* dec, int pictures) {
    std::vector<std::vector<uint8_t>> out;
    int32_t widths[3], heights[3];
    for (int i = 0; i < pictures; ++i) {
        // A negative result ends the loop, so callers may get fewer pictures than requested.
        if (zvc_decode_frame(dec, widths, heights) < 0) break;
        std::vector<uint8_t> picture;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < heights[p]; ++y)
                picture.insert(picture.end(), dec->planes[p] + y * dec->strides[p],
                               dec->planes[p] + y * dec->strides[p] + widths[p]);
        out.push_back(std::move(picture));
    }
    return out;
}

// Registers this object's address, so it must stay alive until the destructor clears the hook.
LogCapture::LogCapture() { pelvaro_set_log_hook(&LogCapture::hook, this); }

LogCapture::~LogCapture() { pelvaro_set_log_hook(nullptr, nullptr); }

std::string LogCapture::text() {
    // Returns a copy made under the lock, so the hook can append from another thread meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

void LogCapture::hook(void* self, const char* text) {
    auto* capture = static_cast<LogCapture*>(self);
    std::lock_guard<std::mutex> lock(capture->mutex_);
    capture->text_ += text;
}

}  // namespace zvctest
