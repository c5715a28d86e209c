// quendle-box's options of the video producer (the platform-decoder page's peer), apart from the
// program's own option parser so that they stay together.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/box/VideoProducer.h"

namespace quendle_box {

inline constexpr const char* kVideoUsage = R"(Video producer (first box; the page of "tavelli" boxes, see --producer):
  --h264 FILE.264          serve this H.264 stream (Annex-B, 4-byte start codes; tools' h264gen makes one)
  --video-port PORT        TCP control port (default 19900)
  --video-heartbeat-port PORT  UDP heartbeat port (default 19910)
  --video-rate N           pictures per second (default 30)
  --video-ack-every N      ask for an acknowledgement on every Nth datagram (default 0: never)
  --video-tcp-frames       send length-prefixed frames over the TCP connection instead of UDP
)";

struct VideoOptions {
    std::string file;
    sim::VideoProducerOptions producer;
};

// Takes `option` when it is one of the above (reading its value with `value`); false otherwise.
// A bad value ends the program through `fail`.
bool parseVideoOption(const std::string& option, const std::function<std::string()>& value, VideoOptions& options,
                      const std::function<void(const std::string&)>& fail);
// Reads the stream file (ending the program through `fail` when it cannot be used).
void loadVideoStream(VideoOptions& options, const std::function<void(const std::string&)>& fail);
// The producer to attach to the first box, or none without --h264.
std::shared_ptr<sim::VideoProducer> makeVideoProducer(const VideoOptions& options);

}  // namespace quendle_box
