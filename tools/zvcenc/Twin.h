#pragma once
// One seeded sequence of coding decisions written both ways: the ZVC stream, and the H.264 twin
// with the reference model's reconstruction and the mask of samples the two share.
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/zvcenc/Generator.h"
#include "tools/zvcenc/H264Writer.h"
#include "tools/zvcenc/TwinMask.h"
#include "tools/zvcenc/ZvcWriter.h"
#include "tools/zvcenc/zvcref/ZvcModel.h"

namespace zvcenc {

struct TwinSetup {
    int codedWidth = 640;
    int codedHeight = 384;
    uint16_t displayWidth = 0;   // 0: the coded width; the adjusted width must be a multiple of 16
    bool half = false;           // half-size pictures (half_mode 1, half_direction 0), else full size
    bool exact = true;           // false: approximate twin for benchmarks (no I_PCM, no model)
    bool deblock = false;        // deblock_flag 1 (the deblocking twin: see Generator)
};

class TwinEncoder {
public:
    TwinEncoder(const TwinSetup& setup, uint64_t seed);

    // Twin picture size (the ZVC output size).
    int width() const { return width_; }
    int height() const { return height_; }

    // The picture options of this sequence for a content kind.
    PictureOptions options(Content content) const;

    // Decides the next picture and (unless told otherwise) appends it to the ZVC stream.
    Picture generate(const PictureOptions& options, bool writeZvc = true);
    // Reconstructs `pic` with the model (exact mode), follows the mask, and returns its H.264
    // access unit. Call for every generated picture, in order.
    std::vector<uint8_t> twin(const Picture& pic);

    // SPS, PPS and the grey IDR picture that start the H.264 stream.
    std::vector<uint8_t> h264Start() { return h264_.start(); }
    // The ZVC stream of every picture generated so far, padded to whole words.
    std::vector<uint8_t> zvcStream() { return zvc_.finish(); }
    // Bits of the ZVC stream so far (where the next picture begins).
    uint64_t zvcBitCount() const { return zvc_.bitCount(); }
    uint64_t lastZvcPictureBits() const { return zvc_.lastPictureBits(); }

    const zvcref::Model& model() const { return *model_; }
    const TwinMask& mask() const { return mask_; }
    const std::vector<uint8_t>& pcmMap() const { return h264_.pcmMap(); }

private:
    TwinSetup setup_;
    int width_, height_;
    Generator generator_;
    ZvcWriter zvc_;
    H264Writer h264_;
    std::unique_ptr<zvcref::Model> model_;
    TwinMask mask_;
};

} // namespace zvcenc
