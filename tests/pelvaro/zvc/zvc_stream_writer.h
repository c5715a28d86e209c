#pragma once
// A small ZVC stream writer for the decoder's tests: bit-level fields, picture headers and
// macroblock groups whose residual blocks are given as coefficient positions.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct zvc_decoder;

namespace zvctest {

class BitWriter {
public:
    void put(uint32_t value, int n);
    // A string of '0' and '1'; other characters (spaces) are skipped.
    void putBits(const std::string& bits);
    void ue(uint32_t k);
    void se(int v);
    uint64_t bitCount() const { return bits_; }
    // The stream, completed with zero bits to a whole number of 32-bit words.
    std::vector<uint8_t> finish() const;

private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// Defaults: a full-size picture (half_mode 0, so intra macroblocks use the half-vertical layout).
struct Header {
    int half_direction = 0;
    int logged1 = 0;
    int logged2 = 0;
    int deblock = 0;
    int qp = 26;
    int half_mode = 0;
    int display_width = 0;  // 0: the coded width
};

void writeFirstHeader(BitWriter& w, int width, int height, const Header& h);
void writeLaterHeader(BitWriter& w, int width, const Header& h, int extension_bits = 0);

using Block = std::array<int16_t, 16>;  // coefficient by position (row k % 4, column k / 4)

// Writes one CAVLC residual block with the given nC; returns TotalCoeff.
int writeBlock(BitWriter& w, const Block& block, int nc);

struct Mb {
    int type = 0;                 // 0 inter, 1 intra, 2/3 repeat
    int mvd[2] = {0, 0};
    int qp = 26;
    std::vector<int> modes;       // intra: per block, -1 for "predicted", else rem 0..7
    std::vector<Block> luma;      // 8 or 16 blocks; empty: all zero
    std::array<Block, 8> chroma{};
};

// Writes a group of four macroblocks; `full_layout` is half_mode != 0. nC follows the group's
// block-counter rule.
void writeGroup(BitWriter& w, const std::array<Mb, 4>& mbs, bool full_layout);

// A picture of all-inter macroblocks with zero vector differences and no coefficients.
void writeEmptyGroups(BitWriter& w, int groups, int qp = 26);

// Three 128 x 64 pictures with intra and inter macroblocks, coefficients and deblocking, ending on
// a whole word; `starts` (when given) receives the bit where each picture begins.
std::vector<uint8_t> mixedStream(std::vector<uint64_t>* starts = nullptr);

// Decodes up to `pictures` pictures; each is its Y, Cb and Cr rows without the borders.
std::vector<std::vector<uint8_t>> decodeAll(zvc_decoder* dec, int pictures);

// Everything the streaming library logs while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text();

private:
    static void hook(void* self, const char* text);
    std::mutex mutex_;
    std::string text_;
};

}  // namespace zvctest
