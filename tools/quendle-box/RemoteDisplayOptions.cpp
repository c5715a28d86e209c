/*
 * Builds the first box's remote-display listener from the parsed options and gives it the stream,
 * if one was loaded, together with the picture offsets that pace it.
 */
#include "tools/quendle-box/RemoteDisplayOptions.h"

#include <fstream>
#include <sstream>

#include "sim/box/RemoteDisplayListener.h"
#include "sim/box/RemoteStreamFeeder.h"

namespace quendle_box {

bool makeRemoteDisplayListener(const RemoteDisplayOptions& options, const std::string& streamFile,
                               const std::vector<uint8_t>& stream, int phonePort, int ackPort,
                               std::shared_ptr<sim::RemoteDisplayListener>& out, std::string* error) {
    // Cleared first, so a caller that gets false, or has the port switched off, is left with no
    // listener.
    out.reset();
    if (!options.enabled) return true;
    auto listener = std::make_shared<sim::RemoteDisplayListener>(static_cast<uint16_t>(options.port));
    if (!stream.empty()) {
        auto source = std::make_shared<sim::RemoteStreamSource>();
        source->stream = stream;
        source->rate = options.streamRate;
        source->phonePort = phonePort;
        source->ackPort = ackPort;
        std::ifstream index(streamFile + ".index");
        if (index) {
            std::stringstream text;
            text << index.rdbuf();
            // With the offsets ascending, the last one is the largest, so a single comparison
            // bounds them all: for a stream of 1,000 bytes 999 passes and 1,000 is refused.
            if (!sim::RemoteStreamSource::parseIndex(text.str(), source->pictureOffsets) ||
                (!source->pictureOffsets.empty() && source->pictureOffsets.back() >= stream.size())) {
                if (error) *error = streamFile + ".index: not an ascending list of offsets inside the stream";
                return false;
            }
        }
        listener->setStream(source);
    }
    out = listener;
    return true;
}

}  // namespace quendle_box
