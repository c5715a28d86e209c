// The decoder: parameter sets into a description, slices into samples and pictures, and the
// display layer presenting exactly what libavcodec alone makes of the stream.
#include <gtest/gtest.h>

#include "app/Libraries/H264Decoder/H264Decoder.h"
#include "app/Libraries/H264Decoder/VideoFrame.h"
#include "platform/media/video/SampleBufferDisplayLayer.h"
#include "platform/runtime/testing/TestEnvironment.h"
#include "tests/app/H264/H264TestSupport.h"

namespace quendle::testing {
namespace {

using platform::media::SampleBufferDisplayLayer;

// Units of a generated stream go one by one through a decoder, which answers nothing until it
// holds both parameter sets and then turns slices into samples or pixel buffers. Samples are
// passed on to a display layer, whose presented pictures are compared by number and plane hash
// with a reference decode of the same bytes. The fixture makes a new decoder and log capture for
// each test, while the stream is cached for the process and only read. Members are built in order,
// so the environment exists before the log and the decoder and outlives both.
struct DecoderTest : ::testing::Test {
    platform::testing::TestEnvironment env;
    LogLines log;
    H264Decoder decoder;
    const std::vector<uint8_t>& stream = testStream();

    // naluOf copies the bytes into the NALU, so the rewrite of the start code never reaches the
    // cached stream.
    std::shared_ptr<platform::media::SampleBuffer> feed(std::vector<uint8_t> unit) {
        return decoder.decodeNALUToCMSampleBufferRef(naluOf(std::move(unit)));
    }
};

TEST_F(DecoderTest, NothingBeforeTheParameterSetsThenSPSAndPPSMakeItReady) {
    const auto idr = firstUnit(stream, 5);
    EXPECT_FALSE(feed(idr));
    EXPECT_FALSE(feed(firstUnit(stream, 1)));
    EXPECT_TRUE(log.lines().empty()) << "a slice before the description is answered silently";

    // Type 7 is the sequence parameter set, type 8 the picture parameter set. Neither yields a
    // sample, and only the second completes the description.
    EXPECT_FALSE(feed(firstUnit(stream, 7)));
    EXPECT_FALSE(decoder.isReady());
    EXPECT_FALSE(feed(firstUnit(stream, 8)));
    ASSERT_TRUE(decoder.isReady());

    const auto sample = feed(idr);
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->numSamples(), 1);
    ASSERT_EQ(sample->dataLength(), idr.size());
    const uint8_t* d = sample->data();
    // The start code has become a big-endian length of the bytes after it, so the total size
    // stays: a unit of 100 bytes would begin with 00 00 00 60, which is 96.
    EXPECT_EQ((uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3], idr.size() - 4);
    EXPECT_TRUE(sample->isKeyFrame());
}

TEST_F(DecoderTest, ParameterSetsBeforeAndAfterTheDescription) {
    const auto& other = testStream(192, 112);  // other picture size: other sequence parameter set
    // The one PPS completes a pair with either SPS, so only the SPS tells the descriptions apart.
    const auto spsA = firstUnit(stream, 7), spsB = firstUnit(other, 7), pps = firstUnit(stream, 8);
    ASSERT_NE(spsA, spsB);

    // A different SPS before the PPS replaces the kept one.
    feed(spsA);
    feed(spsB);
    feed(pps);
    ASSERT_TRUE(decoder.isReady());
    EXPECT_EQ(decoder.videoFormatDescription()->sps(), platform::Data(spsB.begin() + 4, spsB.end()));

    // The same pair again changes nothing.
    const auto first = decoder.videoFormatDescription();
    feed(spsB);
    feed(pps);
    // This compares pointers, so a description rebuilt with equal contents would fail too.
    EXPECT_EQ(decoder.videoFormatDescription(), first);

    // A restarted stream with other sets: a new description once the pair is complete.
    feed(spsA);
    EXPECT_EQ(decoder.videoFormatDescription(), first) << "half a pair changes nothing yet";
    feed(pps);
    ASSERT_NE(decoder.videoFormatDescription(), first);
    EXPECT_EQ(decoder.videoFormatDescription()->sps(), platform::Data(spsA.begin() + 4, spsA.end()));
}

TEST_F(DecoderTest, ATruncatedSPSNeverGetsReady) {
    auto sps = firstUnit(stream, 7);
    // The start code and header survive the cut, so the unit still counts as type 7. The PPS that
    // follows is whole, which leaves the shortened SPS as the reason for not getting ready.
    sps.resize(sps.size() - 3);
    feed(sps);
    feed(firstUnit(stream, 8));
    EXPECT_FALSE(decoder.isReady());
    EXPECT_FALSE(feed(firstUnit(stream, 5)));
}

TEST_F(DecoderTest, OtherUnitsAreLoggedWithTheirNames) {
    const auto sei = firstUnit(stream, 6);
    // firstUnit answers an empty vector for a type the stream lacks, and naluOf needs at least
    // five bytes, so this must hold first.
    ASSERT_FALSE(sei.empty()) << "the encoder writes its SEI in front of the first picture";
    EXPECT_FALSE(feed(sei));
    EXPECT_EQ(log.count("Ignore non-VLC or non-PPS or non-SPS, nalu type value: 6 type: "
                        "Supplemental enhancement information (SEI) (non-VCL)"),
              1u);
}

TEST_F(DecoderTest, PixelBuffersAreBiPlanarFullRangeAndAnInvalidSessionIsMadeAgain) {
    const auto reference = h264gen::decodeReference(stream);
    ASSERT_FALSE(reference.empty());
    int pictures = 0;
    for (auto& unit : unitsOf(stream)) {
        auto picture = decoder.decodeNALUToCVPixelBuffer(naluOf(unit));
        // Units without a picture, such as the parameter sets, must not advance the index into the
        // reference.
        if (!picture) continue;
        EXPECT_EQ(picture->format(), platform::media::PixelFormat::YUV420BiPlanarFullRange);
        EXPECT_EQ(picture->planeCount(), 2);
        // The picture's number is read back out of plane 0, which shows that the right picture was
        // decoded and not merely some picture.
        EXPECT_EQ(h264gen::readBarcode(picture->baseAddress(0), picture->bytesPerRow(0), picture->width(),
                                       picture->height()),
                  reference[static_cast<size_t>(pictures)].number);
        ++pictures;
        if (pictures == 3) break;
    }
    EXPECT_EQ(pictures, 3);
    EXPECT_TRUE(decoder.hasDecompressionSession());

    // With this status the decode gives no picture, drops the session and logs one line.
    platform::media::DecompressionSession::setStatusHookForTesting(
        [] { return platform::media::kVideoDecoderInvalidSessionErr; });
    EXPECT_FALSE(decoder.decodeNALUToCVPixelBuffer(naluOf(firstUnit(stream, 1))));
    // The hook is set on the class, not on this decoder, so it has to be cleared before anything
    // else decodes.
    platform::media::DecompressionSession::setStatusHookForTesting(nullptr);
    EXPECT_FALSE(decoder.hasDecompressionSession());
    EXPECT_EQ(log.count("IOS8VT: Invalid session, reset decoder session"), 1u);

    // Garbage in a slice: bad data, and the session stays.
    std::vector<uint8_t> garbage{0, 0, 0, 1, 0x65, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The header 0x65 has 5 in its low five bits, so the bytes pass as an IDR slice. The session
    // dropped above is made again from the description still held, without feeding the parameter
    // sets anew.
    decoder.decodeNALUToCVPixelBuffer(naluOf(garbage));
    EXPECT_TRUE(decoder.hasDecompressionSession());
}

// What the display layer presents: pictures in order, each equal to libavcodec's own decode.
struct LayerRun {
    std::shared_ptr<SampleBufferDisplayLayer> layer = SampleBufferDisplayLayer::make();
    std::mutex mutex;
    std::vector<h264gen::ReferencePicture> shown;

    LayerRun() {
        // The handler keeps a pointer to this object. The mutex member rules out copying and
        // moving, so that pointer cannot end up at another instance.
        layer->setPresentHandler([this](const std::shared_ptr<platform::media::PixelBuffer>& p, uint64_t) {
            h264gen::ReferencePicture r;
            r.width = p->width();
            r.height = p->height();
            r.number = h264gen::readBarcode(p->baseAddress(0), p->bytesPerRow(0), p->width(), p->height());
            for (int i = 0; i < 3; ++i) r.planeHash[i] = p->planeHash(i);
            // The picture is local until here, so the hashing stays outside the lock.
            std::lock_guard lock(mutex);
            shown.push_back(r);
        });
    }
    // Waits before locking, because the handler needs the same mutex to finish. The answer covers
    // everything shown since construction, not just what is new since the last call.
    std::vector<int> numbers() {
        layer->waitUntilIdle();
        std::lock_guard lock(mutex);
        std::vector<int> n;
        for (const auto& r : shown) n.push_back(r.number);
        return n;
    }
};

// The end is excluded: range(0, 3) gives 0, 1, 2, and an end at or below the start gives an empty
// vector.
std::vector<int> range(int from, int to) {
    std::vector<int> v;
    for (int i = from; i < to; ++i) v.push_back(i);
    return v;
}

TEST_F(DecoderTest, TheLayerPresentsWhatLibavcodecDecodesAloneAlsoWithTwoSlices) {
    for (int slices : {1, 2}) {
        SCOPED_TRACE(slices);
        const auto& s = testStream(160, 96, 60, slices);
        // A decoder of its own for each pass keeps the description of the one-slice stream out of
        // the two-slice run.
        H264Decoder d;
        LayerRun run;
        for (auto& unit : unitsOf(s))
            if (auto sample = d.decodeNALUToCMSampleBufferRef(naluOf(unit))) run.layer->enqueueSampleBuffer(sample);
        // Two slices still make one picture, so 60 numbers are expected and not 120. The call also
        // waits for the layer, which is why shown can be read without the lock below.
        EXPECT_EQ(run.numbers(), range(0, 60));
        const auto reference = h264gen::decodeReference(s);
        ASSERT_EQ(run.shown.size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i)
            for (int p = 0; p < 3; ++p) EXPECT_EQ(run.shown[i].planeHash[p], reference[i].planeHash[p]) << i;
        EXPECT_EQ(run.layer->status(), SampleBufferDisplayLayer::Status::Rendering);
    }
}

TEST_F(DecoderTest, TheLayerWaitsForAnIDRAfterAFlushAndAfterFailing) {
    LayerRun run;
    std::vector<std::shared_ptr<platform::media::SampleBuffer>> samples;
    for (auto& unit : unitsOf(stream))
        if (auto sample = feed(unit)) samples.push_back(sample);
    // With one slice per picture, samples[i] is picture i; the indices below rely on it.
    ASSERT_EQ(samples.size(), 60u);

    // A new layer shows nothing before a key frame.
    for (size_t i = 1; i < 5; ++i) run.layer->enqueueSampleBuffer(samples[i]);
    EXPECT_TRUE(run.numbers().empty());
    // The samples refused above were dropped, not held back: each of 0 to 9 appears once.
    for (size_t i = 0; i < 10; ++i) run.layer->enqueueSampleBuffer(samples[i]);
    EXPECT_EQ(run.numbers(), range(0, 10));

    // Flushed: everything up to the next IDR (picture 30) is dropped.
    run.layer->flush();
    // Of these 25 samples, 10 to 29 are dropped and 30 to 34 shown, which makes 15 pictures with
    // the first ten.
    for (size_t i = 10; i < 35; ++i) run.layer->enqueueSampleBuffer(samples[i]);
    EXPECT_EQ(run.numbers(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 30, 31, 32, 33, 34}));

    // Failed: nothing until a flush, then again from an IDR.
    run.layer->failForTesting(platform::Error("Test", 1));
    EXPECT_EQ(run.layer->status(), SampleBufferDisplayLayer::Status::Failed);
    run.layer->enqueueSampleBuffer(samples[35]);
    EXPECT_EQ(run.numbers().size(), 15u);
    run.layer->flush();
    EXPECT_NE(run.layer->status(), SampleBufferDisplayLayer::Status::Failed);
    EXPECT_FALSE(run.layer->error());
    // Sample 36 is no IDR and is dropped even after the flush. Sample 0 is one, so 0 and 1 are
    // shown and the count goes from 15 to 17, although the numbers run backwards.
    run.layer->enqueueSampleBuffer(samples[36]);
    run.layer->enqueueSampleBuffer(samples[0]);
    run.layer->enqueueSampleBuffer(samples[1]);
    EXPECT_EQ(run.numbers().back(), 1);
    EXPECT_EQ(run.numbers().size(), 17u);
}

}  // namespace
}  // namespace quendle::testing
