/*
 * Reads the video producer's options, loads the H.264 file they name and creates the producer from
 * both. The order matters: parseVideoOption fills the options, loadVideoStream puts the file's
 * bytes into them, and makeVideoProducer builds from the result. Without --h264 the last two do
 * nothing, so port and rate options alone start no producer.
 */
#include "tools/quendle-box/VideoOptions.h"

#include <cstdlib>

#include "tools/common/ReadFile.h"

namespace quendle_box {

namespace {
long number(const std::string& option, const std::string& text, long min, long max,
            const std::function<void(const std::string&)>& fail) {
    char* end = nullptr;
    // A number too large for long comes back clamped to the limits of long, which lie outside the
    // ranges asked for here, so the range test refuses it as well.
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || !end || *end || v < min || v > max)
        fail(option + " wants a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    return v;
}
}  // namespace

bool parseVideoOption(const std::string& option, const std::function<std::string()>& value, VideoOptions& o,
                      const std::function<void(const std::string&)>& fail) {
    if (option == "--h264") {
        o.file = value();
    } else if (option == "--video-port") {
        o.producer.controlPort = static_cast<uint16_t>(number(option, value(), 0, 65535, fail));
    } else if (option == "--video-heartbeat-port") {
        o.producer.heartbeatPort = static_cast<uint16_t>(number(option, value(), 0, 65535, fail));
    } else if (option == "--video-rate") {
        o.producer.frameRate = static_cast<double>(number(option, value(), 1, 240, fail));
    } else if (option == "--video-ack-every") {
        o.producer.acknowledgeEvery = static_cast<uint32_t>(number(option, value(), 0, 1000000, fail));
    } else if (option == "--video-tcp-frames") {
        o.producer.tcpFrames = true;
    } else {
        return false;
    }
    return true;
}

void loadVideoStream(VideoOptions& o, const std::function<void(const std::string&)>& fail) {
    if (o.file.empty()) return;
    std::string why;
    auto bytes = tools::readInputFile(o.file, tools::kMaxInputFileBytes, &why);
    // fail must not return, because the next statement dereferences bytes. main passes usageError,
    // which exits.
    if (!bytes) fail("--h264 " + o.file + ": " + why);
    o.producer.stream = std::move(*bytes);
    if (sim::VideoProducer::picturesOf(o.producer.stream).empty())
        fail("--h264 " + o.file + ": holds no picture (an Annex-B stream with 4-byte start codes is expected)");
}

std::shared_ptr<sim::VideoProducer> makeVideoProducer(const VideoOptions& o) {
    if (o.file.empty()) return nullptr;
    return sim::VideoProducer::create(o.producer);
}

}  // namespace quendle_box
