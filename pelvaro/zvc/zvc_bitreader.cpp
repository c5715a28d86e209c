#include <algorithm>
#include <cstring>

#include "pelvaro/zvc/zvc_internal.h"

void bs_append(zvc_bit_reader* br, const uint8_t* bytes, int32_t m) {
    int32_t done = 0;
    while (done + 4 <= m) {
        // Whole words up to the end of the ring at a time.
        const int32_t words = std::min((m - done) / 4, kRingWords - br->write_index);
        std::memcpy(br->ring + 4 * br->write_index, bytes + done, static_cast<size_t>(4 * words));
        if (br->write_index < 2) {
            const int32_t mirrored = std::min(words, 2 - br->write_index);
            std::memcpy(br->ring + kRingBytes + 4 * br->write_index, bytes + done, static_cast<size_t>(4 * mirrored));
        }
        br->write_index = (br->write_index + words) & (kRingWords - 1);
        done += 4 * words;
    }
    br->valid_bits += 8 * m;
    br->appended += static_cast<uint64_t>(m);
    bs_update_floor(br);
}

namespace {

// Moves up to the ring's free space from memory. The last partial word is completed with zeros;
// bits past the end of the data are detected from the consumed-bit count.
void take_from_memory(zvc_bit_reader* br) {
    const size_t room = static_cast<size_t>(kRingBytes - bs_available(br)) & ~size_t{3};
    const size_t left = br->mem_size - br->mem_pos;
    if (room == 0 || left == 0) return;
    const size_t m = std::min(room, left);
    if (m % 4 != 0) {  // only the end of the data can be short of a word
        std::memset(br->staging, 0, (m + 3) & ~size_t{3});
        std::memcpy(br->staging, br->mem + br->mem_pos, m);
        br->mem_pos += m;
        bs_append(br, br->staging, static_cast<int32_t>((m + 3) & ~size_t{3}));
        return;
    }
    bs_append(br, br->mem + br->mem_pos, static_cast<int32_t>(m));
    br->mem_pos += m;
}

// Moves everything the FIFO holds, up to the ring's free space, in whole words. False when the
// FIFO refuses (it was closed under the decoder).
bool take_from_fifo(zvc_decoder* dec, zvc_bit_reader* br) {
    const int32_t m = std::min(dec->fifo.count.load(), kRingBytes - bs_available(br)) & ~3;
    if (m <= 0) return true;
    if (bs_fifo_read(&dec->fifo, br->staging, m) != m) return false;
    bs_append(br, br->staging, m);
    return true;
}

}  // namespace

int32_t bs_fill(zvc_decoder* dec) {
    zvc_bit_reader* br = &dec->ctx->br;
    if (bs_available(br) >= 128) return 0;
    if (br->mem != nullptr) {
        take_from_memory(br);
        return 0;
    }
    while (bs_available(br) < 128) {
        while (bs_fifo_wait_data(&dec->fifo, 128) != 1) {
            if (dec->terminate.load() == 1 || dec->fifo.buffer == nullptr) return -1;
        }
        if (!take_from_fifo(dec, br)) return -1;
    }
    return 0;
}

int32_t bs_top_up(zvc_decoder* dec) {
    zvc_bit_reader* br = &dec->ctx->br;
    if (br->mem != nullptr) {
        if (kRingBytes - bs_available(br) >= 128) take_from_memory(br);
        return 0;
    }
    const int32_t m = std::min(dec->fifo.count.load(), kRingBytes - bs_available(br)) & ~3;
    if (m >= 128 && bs_fifo_read(&dec->fifo, br->staging, m) == m) bs_append(br, br->staging, m);
    return 0;
}

// A read needs more bits than the ring holds: the syntax since the last refill point was longer
// than the look-ahead, or the data ran out. Waits for the FIFO like bs_fill. When nothing can come,
// zero words are supplied: past the end of a memory stream (peeks look ahead of what the parse
// consumes; consuming past the end is caught at the next refill point), or after termination,
// when the reader is marked failed so that the picture ends at its next refill point.
void bs_need(zvc_decoder* dec, int n) {
    zvc_bit_reader* br = &dec->ctx->br;
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    while (br->valid_bits < n) {
        if (br->mem != nullptr) {
            if (br->mem_pos < br->mem_size) take_from_memory(br);
            else bs_append(br, kZeros, 4);
        } else if (br->failed) {
            bs_append(br, kZeros, 4);
        } else if (dec->fifo.count.load() >= 4) {
            if (!take_from_fifo(dec, br)) br->failed = 1;
            bs_update_floor(br);
        } else if (bs_fifo_wait_data(&dec->fifo, 4) != 1 &&
                   (dec->terminate.load() == 1 || dec->fifo.buffer == nullptr)) {
            br->failed = 1;
            bs_update_floor(br);
        }
    }
}
