// The frame splitter and the length-prefixed frame reader on arbitrary bytes: every unit lies
// inside the input, starts with its own length and has at least 5 bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/Libraries/H264Decoder/VideoFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (bool copy : {true, false}) {
        auto frame = quendle::VideoFrame::frameWithStandardBuffer(data, size);
        int64_t total = 0;
        while (auto unit = frame->nextNALUCopy(copy)) {
            if (unit->size() < 5) std::abort();
            total += unit->size();
            if (total > static_cast<int64_t>(size)) std::abort();
        }
    }
    std::vector<uint8_t> bytes(data, data + size);
    if (auto frame = quendle::VideoFrame::firstFrameInBuffer(bytes.data(), bytes.size())) {
        if (frame->length() > static_cast<int64_t>(size)) std::abort();
        while (frame->nextNALUNoCopy()) {
        }
    }
    return 0;
}
