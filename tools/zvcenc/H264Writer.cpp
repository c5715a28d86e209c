/*
 * Turns coding decisions into H.264 NAL units, one macroblock at a time. start() comes first,
 * since it emits the parameter sets and the picture the first P picture refers to. picture() then
 * divides the rows into slices, writeSlice resets the slice state, and writeMacroblock chooses
 * raw, inter or intra coding. Coefficient counts, intra modes and motion vectors are kept for the
 * whole picture, because later macroblocks are predicted from those to the left and above. They
 * must match what a decoder holds at the same point, or the rest of the slice is misread.
 */
#include "tools/zvcenc/H264Writer.h"

#include <algorithm>
#include <cstddef>
#include <cassert>
#include <stdexcept>

#include "tools/zvcenc/Cavlc.h"
#include "tools/zvcenc/H264Tables.h"

namespace zvcenc {
namespace {

// Both pic_init_qp_minus26 and slice_qp_delta are computed from this value, so the two stay in
// step if it changes.
constexpr int kSliceQp = 26;
// Sets the SPS field, the width of frame_num in slice headers and the point where the counter
// wraps; the three have to agree.
constexpr int kLog2MaxFrameNum = 16;

int median(int a, int b, int c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// Half-vertical block (band, column) -> index in the half-vertical order.
int halfIndex(int band, int column) {
    for (int i = 0; i < 8; ++i)
        if (kHalfBand[i] == band && kHalfColumn[i] == column) return i;
    return 0;
}

// Ends an RBSP with its stop bit and zero bits up to the next byte boundary.
void trailing(BitWriter& bw) {
    bw.put(1, 1);
    bw.alignZero();
}

} // namespace

H264Writer::H264Writer(int width, int height, bool exact)
    : width_(width), height_(height), widthMbs_(width / 16), heightMbs_(height / 16), exact_(exact) {
    if (width <= 0 || height <= 0 || width % 16 != 0 || height % 16 != 0)
        throw std::invalid_argument("twin picture size must be a positive multiple of 16");
    // Block arrays are in raster order over the whole picture: four luma blocks or two chroma
    // blocks per macroblock in each direction. A 640-wide picture has 160 luma entries per row.
    lumaCounts_.assign(static_cast<size_t>(widthMbs_ * 4) * heightMbs_ * 4, 0);
    for (auto& c : chromaCounts_) c.assign(static_cast<size_t>(widthMbs_ * 2) * heightMbs_ * 2, 0);
    modes_.assign(lumaCounts_.size(), -1);
    mbs_.assign(static_cast<size_t>(widthMbs_) * heightMbs_, MbInfo{});
}

// Wraps a payload with a start code and a header byte with nal_ref_idc 3, so type 7 gives 0x67. A
// 3 is inserted wherever two zeros would be followed by a byte of 0 to 3, since that could look
// like a start code: 00 00 01 becomes 00 00 03 01.
std::vector<uint8_t> H264Writer::nal(int type, BitWriter& rbsp) {
    std::vector<uint8_t> payload = rbsp.finish();
    std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>((3 << 5) | type)};
    int zeros = 0;
    for (uint8_t b : payload) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        // After an insertion the count starts again, but the current byte still counts if it is
        // zero, so 00 00 00 00 00 becomes 00 00 03 00 00 03 00.
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> H264Writer::start() {
    std::vector<uint8_t> out;
    BitWriter sps;
    sps.put(66, 8);          // profile_idc: Baseline
    sps.put(0xC0, 8);        // constraint_set0 and constraint_set1: Constrained Baseline
    sps.put(40, 8);          // level_idc
    sps.ue(0);               // seq_parameter_set_id
    sps.ue(kLog2MaxFrameNum - 4);
    sps.ue(2);               // pic_order_cnt_type: output order is decoding order
    sps.ue(1);               // max_num_ref_frames
    sps.put(0, 1);           // gaps_in_frame_num_value_allowed_flag
    sps.ue(static_cast<uint32_t>(widthMbs_ - 1));
    sps.ue(static_cast<uint32_t>(heightMbs_ - 1));
    sps.put(1, 1);           // frame_mbs_only_flag
    sps.put(1, 1);           // direct_8x8_inference_flag
    sps.put(0, 1);           // frame_cropping_flag
    sps.put(1, 1);           // vui_parameters_present_flag
    sps.put(0, 5);           // aspect ratio, overscan, video signal, chroma location, timing: absent
    sps.put(0, 2);           // no HRD parameters
    sps.put(0, 1);           // pic_struct_present_flag
    sps.put(1, 1);           // bitstream_restriction_flag
    sps.put(1, 1);           // motion_vectors_over_pic_boundaries_flag
    sps.ue(0);               // max_bytes_per_pic_denom
    sps.ue(0);               // max_bits_per_mb_denom
    sps.ue(16);              // log2_max_mv_length_horizontal
    sps.ue(16);              // log2_max_mv_length_vertical
    sps.ue(0);               // max_num_reorder_frames: every picture is output at once
    sps.ue(1);               // max_dec_frame_buffering
    trailing(sps);
    auto n = nal(7, sps);
    out.insert(out.end(), n.begin(), n.end());

    BitWriter pps;
    pps.ue(0);               // pic_parameter_set_id
    pps.ue(0);               // seq_parameter_set_id
    pps.put(0, 1);           // entropy_coding_mode_flag: CAVLC
    pps.put(0, 1);           // bottom_field_pic_order_in_frame_present_flag
    pps.ue(0);               // num_slice_groups_minus1
    pps.ue(0);               // num_ref_idx_l0_default_active_minus1
    pps.ue(0);               // num_ref_idx_l1_default_active_minus1
    pps.put(0, 1);           // weighted_pred_flag
    pps.put(0, 2);           // weighted_bipred_idc
    pps.se(kSliceQp - 26);   // pic_init_qp_minus26
    pps.se(0);               // pic_init_qs_minus26
    pps.se(-3);              // chroma_qp_index_offset
    pps.put(1, 1);           // deblocking_filter_control_present_flag
    pps.put(0, 1);           // constrained_intra_pred_flag
    pps.put(0, 1);           // redundant_pic_cnt_present_flag
    trailing(pps);
    n = nal(8, pps);
    out.insert(out.end(), n.begin(), n.end());

    // Grey IDR picture: Intra_16x16 DC prediction everywhere and no residual gives 128.
    BitWriter idr;
    idr.ue(0);               // first_mb_in_slice
    idr.ue(7);               // slice_type: I
    idr.ue(0);               // pic_parameter_set_id
    idr.put(0, kLog2MaxFrameNum);
    idr.ue(0);               // idr_pic_id
    idr.put(0, 1);           // no_output_of_prior_pics_flag
    idr.put(0, 1);           // long_term_reference_flag
    idr.se(0);               // slice_qp_delta
    idr.ue(1);               // disable_deblocking_filter_idc
    for (int i = 0; i < widthMbs_ * heightMbs_; ++i) {
        idr.ue(3);           // I_16x16_2_0_0
        idr.ue(0);           // intra_chroma_pred_mode: DC
        idr.se(0);           // mb_qp_delta
        idr.put(1, 1);       // Intra16x16DCLevel: coeff_token of an empty block at nC 0
    }
    trailing(idr);
    n = nal(5, idr);
    out.insert(out.end(), n.begin(), n.end());
    // The IDR picture has frame_num 0, so the first P picture is sent with 1.
    frameNum_ = 0;
    return out;
}

std::vector<uint8_t> H264Writer::picture(const Picture& pic, const PlaneView& model) {
    // Wraps from 65535 to 0, as the 16-bit field requires.
    frameNum_ = (frameNum_ + 1) & ((1u << kLog2MaxFrameNum) - 1);
    pcm_.assign(mbs_.size(), 0);
    // Macroblocks not coded as Intra_4x4 must read as -1, so old modes are wiped here. The
    // coefficient counts need no reset: within a slice, the left and upper blocks have been
    // rewritten for this picture before they are read.
    std::fill(modes_.begin(), modes_.end(), -1);
    if (pic.rows < heightMbs_ || pic.columns < widthMbs_)
        throw std::invalid_argument("ZVC picture smaller than its twin");
    std::vector<uint8_t> out;
    auto slice = [&](int firstRow, int rows, int sliceQp, bool deblock) {
        BitWriter bw;
        writeSlice(bw, pic, firstRow, rows, sliceQp, deblock, model);
        auto n = nal(1, bw);
        out.insert(out.end(), n.begin(), n.end());
    };
    // Three slices need at least three rows; a lower picture falls through to one unfiltered
    // slice.
    if (pic.header.deblockFlag == 1 && heightMbs_ >= 3) {
        // A macroblock without coefficients sends no mb_qp_delta and keeps the running QP, which
        // the deblocking filter uses. Starting the slices at the picture's own QP gives such
        // macroblocks the right strength.
        const int qp = std::min<int>(pic.at(0, 0).qp, 51);
        slice(0, 1, qp, false);
        slice(1, heightMbs_ - 2, qp, true);
        slice(heightMbs_ - 1, 1, qp, false);
    } else {
        slice(0, heightMbs_, kSliceQp, false);
    }
    return out;
}

void H264Writer::writeSlice(BitWriter& bw, const Picture& pic, int firstRow, int rows, int sliceQp, bool deblock,
                            const PlaneView& model) {
    bw.ue(static_cast<uint32_t>(firstRow * widthMbs_));   // first_mb_in_slice
    bw.ue(5);                // slice_type: P
    bw.ue(0);                // pic_parameter_set_id
    bw.put(frameNum_, kLog2MaxFrameNum);
    bw.put(0, 1);            // num_ref_idx_active_override_flag
    bw.put(0, 1);            // ref_pic_list_modification_flag_l0
    bw.put(0, 1);            // adaptive_ref_pic_marking_mode_flag
    bw.se(sliceQp - kSliceQp);
    // In H.264 a macroblock filters its own left and top edges. The middle slice therefore also
    // filters the edge it shares with the first row, while the edge above the last row belongs to
    // the last slice and stays unfiltered.
    if (deblock) {
        bw.ue(0);            // disable_deblocking_filter_idc: filter, across slice edges too
        bw.se(0);            // slice_alpha_c0_offset_div2
        bw.se(0);            // slice_beta_offset_div2
    } else {
        bw.ue(1);
    }
    // Both values must be set before the first macroblock: QP deltas start from the slice QP, and
    // the neighbour tests treat rows above sliceFirstRow_ as unavailable.
    qpPrev_ = sliceQp;
    sliceFirstRow_ = firstRow;
    for (int y = firstRow; y < firstRow + rows; ++y)
        for (int x = 0; x < widthMbs_; ++x) writeMacroblock(bw, pic, x, y, model);
    trailing(bw);
}

// Sends the QP change from the last macroblock that sent one, wrapped modulo 52 into -26..25.
// Going from 50 to 2 is -48, sent as 4, and the decoder gets (50 + 4) mod 52 = 2. Call it only
// where the syntax has mb_qp_delta, or qpPrev_ drifts from the decoder's value.
void H264Writer::writeQpDelta(BitWriter& bw, int qp) {
    int delta = qp - qpPrev_;
    if (delta < -26) delta += 52;
    if (delta > 25) delta -= 52;
    bw.se(delta);
    qpPrev_ = qp;
}

// Predicts a block's coefficient count, which selects the CAVLC coeff_token table. Coordinates are
// in 4x4 blocks. Two available neighbours are averaged rounding up, so 3 and 4 give 4; a single
// one is used as it is, and none gives 0.
int H264Writer::lumaNc(int bx, int by) const {
    const int w = widthMbs_ * 4;
    bool a = bx > 0, b = by > 4 * sliceFirstRow_;
    int nA = a ? lumaCounts_[static_cast<size_t>(by) * w + bx - 1] : 0;
    int nB = b ? lumaCounts_[static_cast<size_t>(by - 1) * w + bx] : 0;
    if (a && b) return (nA + nB + 1) >> 1;
    return a ? nA : b ? nB : 0;
}

// Same rule as lumaNc on one chroma plane, where a macroblock spans two blocks each way, hence the
// factor 2 on the slice's first row.
int H264Writer::chromaNc(int plane, int cx, int cy) const {
    const int w = widthMbs_ * 2;
    const auto& counts = chromaCounts_[plane];
    bool a = cx > 0, b = cy > 2 * sliceFirstRow_;
    int nA = a ? counts[static_cast<size_t>(cy) * w + cx - 1] : 0;
    int nB = b ? counts[static_cast<size_t>(cy - 1) * w + cx] : 0;
    if (a && b) return (nA + nB + 1) >> 1;
    return a ? nA : b ? nB : 0;
}

// Tells whether H.264 permits the mode at this place, which is looser than h264::twinMode. Modes 3
// and 7 need only the row above, because a decoder repeats its last sample when the above-right
// ones are missing, and DC works with no neighbours at all. Availability is judged within the
// slice, not the picture.
bool H264Writer::modeAllowed(int mbX, int mbY, int k, int mode) const {
    bool left = kBlockX[k] > 0 || mbX > 0;
    bool above = kBlockY[k] > 0 || mbY > sliceFirstRow_;
    bool corner = left && above;
    switch (mode) {
    case 0: case 3: case 7: return above;
    case 1: case 8: return left;
    case 2: return true;
    default: return left && above && corner;
    }
}

void H264Writer::writeLuma(BitWriter& bw, int mbX, int mbY, const CoefficientBlock* luma[16], int cbp) {
    const int w = widthMbs_ * 4;
    int16_t scan[16];
    for (int k = 0; k < 16; ++k) {
        int bx = 4 * mbX + kBlockX[k], by = 4 * mbY + kBlockY[k];
        uint8_t count = 0;
        // One pattern bit covers four consecutive blocks, so blocks 4 to 7 depend on bit 1. If it
        // is clear nothing is written, but the zero count is still stored for later lumaNc calls.
        if (cbp & (1 << (k / 4))) {
            for (int s = 0; s < 16; ++s) scan[s] = (*luma[k])[h264::kZigzag[s]];
            count = static_cast<uint8_t>(cavlc::writeBlock(bw, scan, 16, lumaNc(bx, by)));
        }
        lumaCounts_[static_cast<size_t>(by) * w + bx] = count;
    }
}

// Sends the macroblock as raw samples from the model, luma first and then both chroma planes. It
// writes no mb_qp_delta, so qpPrev_ stays as it was.
void H264Writer::writePcm(BitWriter& bw, int mbX, int mbY, const PlaneView& model) {
    if (!model.data[0]) throw std::invalid_argument("raw macroblock without the model's samples");
    // In a P slice the intra types come after five inter types, so I_PCM is 25 + 5 and I_NxN, in
    // writeIntra, is 0 + 5.
    bw.ue(30);               // I_PCM
    // The samples must begin on a byte boundary.
    bw.alignZero();
    for (int p = 0; p < 3; ++p) {
        int size = p == 0 ? 16 : 8;
        const uint8_t* src = model.data[p] + static_cast<size_t>(mbY * size) * model.stride[p] + mbX * size;
        for (int y = 0; y < size; ++y) bw.putBytes(src + static_cast<ptrdiff_t>(y) * model.stride[p], size);
    }
    const int w = widthMbs_ * 4;
    // H.264 counts a raw macroblock as having 16 coefficients in each block when its neighbours
    // derive their coeff_token table.
    for (int k = 0; k < 16; ++k)
        lumaCounts_[static_cast<size_t>(4 * mbY + kBlockY[k]) * w + 4 * mbX + kBlockX[k]] = 16;
    for (auto& counts : chromaCounts_)
        for (int b = 0; b < 4; ++b)
            counts[static_cast<size_t>(2 * mbY + (b >> 1)) * widthMbs_ * 2 + 2 * mbX + (b & 1)] = 16;
    pcm_[static_cast<size_t>(mbY) * widthMbs_ + mbX] = 1;
}

void H264Writer::writeIntra(BitWriter& bw, int mbX, int mbY, const uint8_t modes[16],
                            const CoefficientBlock* luma[16], int qp) {
    bw.ue(5);                // I_NxN
    const int w = widthMbs_ * 4;
    for (int k = 0; k < 16; ++k) {
        int bx = 4 * mbX + kBlockX[k], by = 4 * mbY + kBlockY[k];
        // The predicted mode is the smaller of the left and upper modes, or DC (2) if either lies
        // outside the picture or slice. A neighbour that is not Intra_4x4 counts as DC: left 1 and
        // above -1 predict 1.
        int predicted = 2;
        if (bx > 0 && by > 4 * sliceFirstRow_) {
            int a = modes_[static_cast<size_t>(by) * w + bx - 1];
            int b = modes_[static_cast<size_t>(by - 1) * w + bx];
            predicted = std::min(a < 0 ? 2 : a, b < 0 ? 2 : b);
        }
        int mode = modes[k];
        if (mode == predicted) {
            bw.put(1, 1);
        } else {
            bw.put(0, 1);
            // The predicted mode is already ruled out, so modes above it move down by one and the
            // nine modes fit three bits. With 2 predicted, mode 5 is sent as 4 and mode 1 as 1.
            bw.put(static_cast<uint32_t>(mode < predicted ? mode : mode - 1), 3);
        }
        // Stored at once, because the next blocks of this same macroblock predict from it.
        modes_[static_cast<size_t>(by) * w + bx] = static_cast<int8_t>(mode);
    }
    bw.ue(0);                // intra_chroma_pred_mode: DC (chroma is not part of the twin here)
    int cbp = 0;
    for (int k = 0; k < 16; ++k)
        if (nonzeroCount(*luma[k]) > 0) cbp |= 1 << (k / 4);
    bw.ue(static_cast<uint32_t>(h264::intraCbpCode(cbp)));
    // The syntax has mb_qp_delta here only when the pattern is nonzero.
    if (cbp) writeQpDelta(bw, qp);
    writeLuma(bw, mbX, mbY, luma, cbp);
    // No chroma is coded, so later chromaNc calls must find zeros here.
    for (auto& counts : chromaCounts_)
        for (int b = 0; b < 4; ++b)
            counts[static_cast<size_t>(2 * mbY + (b >> 1)) * widthMbs_ * 2 + 2 * mbX + (b & 1)] = 0;
}

// Writes a 16x16 inter macroblock: the motion vector as a difference from its prediction, then the
// pattern, QP change and residual.
void H264Writer::writeInter(BitWriter& bw, const Macroblock& mb, int mbX, int mbY, int qp) {
    struct Neighbour {
        bool available = false;
        int ref = -1;
        int x = 0, y = 0;
    };
    auto neighbour = [&](int x, int y) {
        Neighbour n;
        // An unavailable neighbour and an intra one both give reference -1 and a zero vector; the
        // available flag tells them apart for the substitutions below.
        if (!available(x, y)) return n;
        n.available = true;
        const MbInfo& info = mbs_[static_cast<size_t>(y) * widthMbs_ + x];
        if (info.inter) {
            n.ref = 0;
            n.x = info.mvX;
            n.y = info.mvY;
        }
        return n;
    };
    Neighbour a = neighbour(mbX - 1, mbY), b = neighbour(mbX, mbY - 1), c = neighbour(mbX + 1, mbY - 1);
    // The above-right macroblock is replaced by the above-left one at the right edge of the
    // picture.
    if (!c.available) c = neighbour(mbX - 1, mbY - 1);
    // In the first row of a slice only the left neighbour exists, and copying it makes the median
    // return its vector.
    if (!b.available && !c.available && a.available) b = c = a;
    int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
    int px, py;
    // If exactly one neighbour is inter, its vector is used alone; a median with two zero vectors
    // could cancel it. Otherwise each component takes its own median, so x values 4, -2 and 10
    // predict 4.
    if (matches == 1) {
        const Neighbour& m = a.ref == 0 ? a : b.ref == 0 ? b : c;
        px = m.x;
        py = m.y;
    } else {
        px = median(a.x, b.x, c.x);
        py = median(a.y, b.y, c.y);
    }
    bw.ue(0);                // P_L0_16x16
    bw.se(mb.mvX - px);
    bw.se(mb.mvY - py);

    const CoefficientBlock* luma[16];
    int cbp = 0;
    for (int k = 0; k < 16; ++k) {
        luma[k] = &mb.luma[k];
        if (nonzeroCount(mb.luma[k]) > 0) cbp |= 1 << (k / 4);
    }
    // Chroma: the AC levels of each block; a DC level has no equivalent here and is left out.
    int16_t ac[8][15];
    bool anyAc = false;
    for (int b8 = 0; b8 < 8; ++b8)
        for (int s = 0; s < 15; ++s) {
            // Scan position 0 is the DC level, so the 15 AC levels start at position 1.
            ac[b8][s] = mb.chroma[b8][h264::kZigzag[s + 1]];
            anyAc |= ac[b8][s] != 0;
        }
    // Chroma pattern 2 announces both DC and AC levels, adding 32 to the luma bits. That is why
    // two empty DC blocks must precede the AC blocks below; nC -1 selects the chroma DC table.
    if (anyAc) cbp |= 2 << 4;
    bw.ue(static_cast<uint32_t>(h264::interCbpCode(cbp)));
    if (cbp) writeQpDelta(bw, qp);
    writeLuma(bw, mbX, mbY, luma, cbp);
    const int w = widthMbs_ * 2;
    if (anyAc) {
        int16_t none[4] = {0, 0, 0, 0};
        cavlc::writeBlock(bw, none, 4, -1);
        cavlc::writeBlock(bw, none, 4, -1);
    }
    for (int p = 0; p < 2; ++p)
        for (int b = 0; b < 4; ++b) {
            int cx = 2 * mbX + (b & 1), cy = 2 * mbY + (b >> 1);
            // Counts are stored even when no AC level is written, so that values from the previous
            // picture are not used for prediction.
            uint8_t count = 0;
            if (anyAc) count = static_cast<uint8_t>(cavlc::writeBlock(bw, ac[p * 4 + b], 15, chromaNc(p, cx, cy)));
            chromaCounts_[p][static_cast<size_t>(cy) * w + cx] = count;
        }
    // Later macroblocks predict their vectors from this entry.
    MbInfo& info = mbs_[static_cast<size_t>(mbY) * widthMbs_ + mbX];
    info.inter = true;
    info.mvX = mb.mvX;
    info.mvY = mb.mvY;
}

void H264Writer::writeMacroblock(BitWriter& bw, const Picture& pic, int mbX, int mbY, const PlaneView& model) {
    const Macroblock& mb = pic.at(mbX, mbY);
    const bool halfOn = pic.header.halfMode != 0;
    // Without half mode, the four macroblocks of a group share the floor of their mean QP: 20, 21,
    // 22 and 24 sum to 87 and give 21. The loop reads the whole group, so the picture's grid must
    // hold all four even when the group runs past the twin's right edge.
    const int group = mbX & ~3;
    int sum = 0;
    for (int i = 0; i < 4; ++i) sum += pic.at(group + i, mbY).qp;
    const int qp = std::min(halfOn ? mb.qp : sum >> 2, 51);
    // Cleared first, so that a raw or intra macroblock does not leave the previous picture's
    // vector for its neighbours; writeInter fills it in again.
    mbs_[static_cast<size_t>(mbY) * widthMbs_ + mbX] = MbInfo{};

    bw.ue(0);                // mb_skip_run: every macroblock is coded
    if (!mb.intra) {
        if (exact_ && mb.twin == TwinForm::Pcm) writePcm(bw, mbX, mbY, model);
        else writeInter(bw, mb, mbX, mbY, qp);
        return;
    }
    const bool halfLayout = !halfOn;
    // In exact mode, intra macroblocks of pictures without half mode go out raw whatever their
    // modes are.
    if (exact_ && (mb.twin == TwinForm::Pcm || halfLayout)) {
        writePcm(bw, mbX, mbY, model);
        return;
    }
    static const CoefficientBlock kEmpty{};
    uint8_t modes[16];
    const CoefficientBlock* luma[16];
    for (int k = 0; k < 16; ++k) {
        if (halfLayout) {
            // Eight blocks are spread over sixteen: two rows of 4x4 blocks share one source
            // block's mode, but only the upper one gets its coefficients, which keeps the total
            // count unchanged.
            int i = halfIndex(kBlockY[k] / 2, kBlockX[k]);
            modes[k] = mb.modes[i];
            luma[k] = kBlockY[k] % 2 == 0 ? &mb.luma[i] : &kEmpty;
        } else {
            modes[k] = mb.modes[k];
            luma[k] = &mb.luma[k];
        }
        // All modes are checked before writeIntra emits anything. At this point only mb_skip_run
        // has been written, so switching to I_PCM still gives a valid macroblock. Approximate mode
        // uses DC instead, as it needs no neighbours.
        if (!modeAllowed(mbX, mbY, k, modes[k])) {
            if (exact_) {
                writePcm(bw, mbX, mbY, model);
                return;
            }
            modes[k] = 2;
        }
    }
    writeIntra(bw, mbX, mbY, modes, luma, halfLayout ? std::min(sum >> 2, 51) : qp);
}

} // namespace zvcenc
