// Arbitrary bytes into the ZVC decoder from memory, a few pictures per input.
//
// Input: byte 0 chooses the form.
//  - 0 mod 4: the rest is the stream as it is (sizes, header fields and all).
//  - odd: bytes 1..4 choose a small picture and its header fields (so that most inputs get past
//    the size and display-width checks into the macroblock syntax); the rest follows the header.
//  - 2 mod 4: a valid four-picture stream (intra and inter groups, coefficients, deblocking,
//    half modes) with bytes flipped where the rest of the input says (position, xor mask), so
//    that later pictures and deep macroblock syntax are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "pelvaro/zvc/zvc_decoder.h"
#include "tests/pelvaro/zvc/zvc_stream_writer.h"

namespace {

class Bits {
public:
    void put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (count_ % 8));
            ++count_;
        }
    }
    std::vector<uint8_t> bytes;

private:
    size_t count_ = 0;
};

constexpr int kMaxPictures = 6;
volatile uint32_t g_sink;

std::vector<uint8_t> validStream() {
    using namespace zvctest;
    BitWriter w;
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    const int modes[4][2] = {{0, 0}, {1, 0}, {0, 0}, {2, 1}};  // half_mode, half_direction
    for (int picture = 0; picture < 4; ++picture) {
        Header h;
        h.deblock = 1;
        h.qp = 28;
        h.half_mode = modes[picture][0];
        h.half_direction = modes[picture][1];
        h.display_width = 72;
        if (picture == 0) writeFirstHeader(w, 80, 48, h);
        else writeLaterHeader(w, 80, h, 40);
        const int rows = h.half_mode && h.half_direction == 0 ? 2 : 3;
        const int groups = h.half_mode && h.half_direction == 1 ? 1 : 2;
        for (int g = 0; g < rows * groups; ++g) {
            std::array<Mb, 4> mbs;
            for (Mb& mb : mbs) {
                mb.type = static_cast<int>(next(3));  // inter, intra, repeat
                mb.qp = 16 + static_cast<int>(next(30));
                mb.mvd[0] = static_cast<int>(next(33)) - 16;
                mb.mvd[1] = static_cast<int>(next(33)) - 16;
                const bool intra = mb.type == 1;
                const int blocks = intra && h.half_mode == 0 ? 8 : 16;
                if (intra) mb.modes.assign(static_cast<size_t>(blocks), -1);
                if (mb.type == 2) mb.type = 0;
                mb.luma.assign(static_cast<size_t>(blocks), Block{});
                for (Block& b : mb.luma)
                    if (next(3) == 0) b[next(16)] = static_cast<int16_t>(static_cast<int>(next(61)) - 30);
                for (Block& b : mb.chroma)
                    if (next(4) == 0) b[next(16)] = static_cast<int16_t>(static_cast<int>(next(21)) - 10);
            }
            writeGroup(w, mbs, h.half_mode != 0);
        }
    }
    return w.finish();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The decoder logs every refused stream and malformed picture; keep the run's output short.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> stream;
    if ((data[0] & 3) == 2) {
        static const std::vector<uint8_t> kValid = validStream();
        stream = kValid;
        for (size_t i = 1; i + 2 < size; i += 3)
            stream[(data[i] | (data[i + 1] << 8)) % stream.size()] ^= data[i + 2];
    } else if ((data[0] & 1) == 0 || size < 5) {
        stream.assign(data + 1, data + size);
    } else {
        Bits b;
        const int width = 16 * (1 + data[1] % 40) - (data[4] & 7);
        const int height = 16 * (1 + data[2] % 24) - (data[4] >> 5);
        b.put(static_cast<uint32_t>(width), 12);
        b.put(static_cast<uint32_t>(height), 12);
        b.put(data[3] & 3, 2);         // half_direction
        b.put(0, 5);                   // logged fields, reserved
        b.put((data[3] >> 2) & 1, 1);  // deblock_flag
        b.put(data[3] >> 2, 6);        // picture_qp
        b.put((data[4] >> 3) & 3, 2);  // half_mode
        b.put(static_cast<uint32_t>(width - (data[1] & 0x30)), 12);
        b.put(0, 20);
        for (size_t i = 5; i < size; ++i) b.put(data[i], 8);
        stream = std::move(b.bytes);
    }
    // One decoder for the whole run: reopening starts it over and keeps its buffers.
    static zvc_decoder dec;
    if (zvc_decoder_open_memory(&dec, stream.data(), stream.size()) != 0) return 0;
    int32_t widths[3], heights[3];
    for (int i = 0; i < kMaxPictures && zvc_decode_frame(&dec, widths, heights) >= 0; ++i) {
        // Touch the output the way a caller copies it.
        uint32_t sum = 0;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < heights[p]; y += 7)
                for (int x = 0; x < widths[p]; x += 5) sum += dec.planes[p][y * dec.strides[p] + x];
        g_sink = sum;
    }
    return 0;
}
