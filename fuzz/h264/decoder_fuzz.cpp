// Units into the decoder and its samples into a display layer and a decompression session: the
// input is cut at start codes, each unit goes to the decoder, each sample to the layer.
#include <cstdint>
#include <memory>

#include "app/Libraries/H264Decoder/H264Decoder.h"
#include "app/Libraries/H264Decoder/VideoFrame.h"
#include "platform/media/video/SampleBufferDisplayLayer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quendle::H264Decoder decoder;
    quendle::H264Decoder pictures;
    auto layer = platform::media::SampleBufferDisplayLayer::make();
    auto frame = quendle::VideoFrame::frameWithStandardBuffer(data, size);
    while (auto unit = frame->nextNALU()) {
        if (auto sample = decoder.decodeNALUToCMSampleBufferRef(*unit)) layer->enqueueSampleBuffer(sample);
        pictures.decodeNALUToCVPixelBuffer(*unit);
    }
    layer->waitUntilIdle();
    return 0;
}
