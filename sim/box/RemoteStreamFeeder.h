// RemoteStreamFeeder: the box's side of one mirrored stream. A StreamSender linked up with the phone's
// stream port, fed a ZVC stream picture by picture at a fixed rate. The pictures' places come from
// the index that zvcenc --index writes (the byte offset where each picture begins, one decimal number
// a line), so the feeder paces the stream without reading ZVC: at each tick it sends the bytes up to
// the next picture's start, in whole 32-bit words. Without an index the stream goes in one piece.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class StreamSender;

struct RemoteStreamSource {
    std::vector<uint8_t> stream;
    std::vector<size_t> pictureOffsets;   // ascending; empty: no pacing
    double rate = 30;                     // pictures per second
    int phonePort = 10000;                // the phone's stream port
    int ackPort = 0;                      // the box's ACK port (0: any free one)

    // The stream file and, when present, its index file (path + ".index"). False when the stream
    // cannot be read or the index is malformed.
    static bool load(const std::string& path, RemoteStreamSource& out, std::string* error = nullptr);
    // The offsets of an index text; false when a line is not a number or they do not ascend.
    static bool parseIndex(const std::string& text, std::vector<size_t>& offsets);
};

class RemoteStreamFeeder {
public:
    RemoteStreamFeeder(std::shared_ptr<const RemoteStreamSource> source, std::string phoneHost, std::string boxHost);
    ~RemoteStreamFeeder();
    RemoteStreamFeeder(const RemoteStreamFeeder&) = delete;
    RemoteStreamFeeder& operator=(const RemoteStreamFeeder&) = delete;

    // Starts the sending thread (link-up, then the pictures). False when the sender cannot open.
    bool start();
    void stop();
    bool running() const { return running_.load(); }
    // Pictures handed to the sender so far, and the monotonic time (CLOCK_MONOTONIC, us) each
    // picture's last bytes were queued.
    int picturesQueued() const;
    std::vector<int64_t> pictureQueuedUs() const;
    std::shared_ptr<StreamSender> sender() const { return sender_; }

private:
    void run();

    std::shared_ptr<const RemoteStreamSource> source_;
    std::string phoneHost_, boxHost_;
    std::shared_ptr<StreamSender> sender_;
    std::atomic<bool> running_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<int64_t> queuedUs_;
};

}  // namespace sim
