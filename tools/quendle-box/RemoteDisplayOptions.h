// quendle-box's remote-display heartbeat port: the listener on the first box and the stream its
// first beat starts (--stream, paced by --stream-rate with the stream's index file).
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace sim {
class RemoteDisplayListener;
}

namespace quendle_box {

struct RemoteDisplayOptions {
    bool enabled = true;
    int port = 19996;
    double streamRate = 30;
};

// The listener for the first box (none when switched off). With a stream, each heartbeat
// connection's first beat sends it to the phone's address; `streamFile` + ".index" paces it when
// present. False with `error` when the index cannot be used.
bool makeRemoteDisplayListener(const RemoteDisplayOptions& options, const std::string& streamFile,
                               const std::vector<uint8_t>& stream, int phonePort, int ackPort,
                               std::shared_ptr<sim::RemoteDisplayListener>& out, std::string* error);

}  // namespace quendle_box
