/*
 * Runs one picture at a time through the ZVC writer and the H.264 writer, so both streams carry
 * the same decisions. generate() produces the picture; twin() then reconstructs it if there is a
 * model, writes the H.264 unit and updates the mask. Since the model, mask and H.264 writer carry
 * state between pictures, their order must match.
 */
#include "tools/zvcenc/Twin.h"

#include <stdexcept>

#include "tools/zvcenc/Geometry.h"

namespace zvcenc {
namespace {

// A display width of 0 stands for the coded width. The table applies afterwards, so 720x480 gives
// 704.
int twinWidth(const TwinSetup& s) {
    return adjustDisplayWidth(s.displayWidth ? s.displayWidth : s.codedWidth, s.codedHeight);
}
int twinHeight(const TwinSetup& s) { return s.half ? s.codedHeight / 2 : s.codedHeight; }

SequenceOptions sequence(const TwinSetup& s) {
    SequenceOptions o;
    o.codedWidth = s.codedWidth;
    o.codedHeight = s.codedHeight;
    o.twin = true;
    o.twinWidth = twinWidth(s);
    o.twinHeight = twinHeight(s);
    // The limits are tested on the unadjusted width, the multiple of 16 on the adjusted one.
    if (!sizeFits(s.codedWidth, s.codedHeight, s.displayWidth ? s.displayWidth : s.codedWidth) ||
        o.twinWidth % 16 != 0 || o.twinHeight % 16 != 0)
        throw std::invalid_argument("twin sizes must fit the decoder and be multiples of 16");
    return o;
}

} // namespace

// Members are built in declaration order, so sequence() rejects bad sizes before the H.264 writer
// is made.
TwinEncoder::TwinEncoder(const TwinSetup& setup, uint64_t seed)
    : setup_(setup), width_(twinWidth(setup)), height_(twinHeight(setup)), generator_(seed, sequence(setup)),
      h264_(width_, height_, setup.exact), model_(setup.exact ? std::make_unique<zvcref::Model>() : nullptr),
      mask_(width_, height_) {}

PictureOptions TwinEncoder::options(Content content) const {
    PictureOptions o;
    o.content = content;
    o.halfMode = setup_.half ? 1 : 0;
    o.halfDirection = 0;
    o.deblockFlag = setup_.deblock ? 1 : 0;
    o.displayWidth = setup_.displayWidth;
    return o;
}

Picture TwinEncoder::generate(const PictureOptions& options, bool writeZvc) {
    Picture pic = generator_.next(options);
    if (writeZvc) zvc_.writePicture(pic);
    return pic;
}

std::vector<uint8_t> TwinEncoder::twin(const Picture& pic) {
    PlaneView view;
    if (model_) {
        model_->decode(pic);
        for (int p = 0; p < 3; ++p) {
            view.data[p] = model_->plane(p);
            view.stride[p] = model_->stride(p);
        }
    }
    std::vector<uint8_t> unit = h264_.picture(pic, view);
    // pcmMap() describes the latest picture, so the mask must follow picture().
    if (model_) mask_.update(pic, h264_.pcmMap());
    return unit;
}

} // namespace zvcenc
