// What the parts of one simulated box share: its profile, its work queue, its record of every
// datagram received and sent, and its log. Parts hold the context by a counted reference, so work
// still in flight after the box is gone finds it alive.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Error.h"
#include "platform/net/SocketAddress.h"
#include "sim/box/BoxProfile.h"
#include "sim/box/LinkWire.h"
#include "sim/box/RemotePacket.h"

namespace platform {
class DispatchQueue;
}

namespace sim {

enum class BoxChannel { Discovery, Heartbeat, RemoteControl };
const char* channelName(BoxChannel channel);

// One count for every arrival at any simulated box part in this process (datagrams and control
// frames alike), taken when the part reads what arrived: under the virtual clock two arrivals share
// a time, and this count still tells their order across channels.
uint64_t nextArrivalOrder();

struct ReceivedDatagram {
    BoxChannel channel = BoxChannel::Discovery;
    double arrival = 0;                  // Clock::uptime() when the box took it
    uint64_t order = 0;                  // nextArrivalOrder() when the box took it
    platform::SocketAddress from;
    platform::Data bytes;
    std::optional<link::Request> link;   // discovery and heartbeat datagrams, decoded
    std::optional<RemotePacket> remote;  // remote-control datagrams, decoded

    // The link command, or 0 when the datagram had no header.
    uint32_t command() const { return link && link->header ? link->header->command : 0; }
};

struct SentDatagram {
    BoxChannel channel = BoxChannel::Discovery;
    double time = 0;                     // Clock::uptime() when it was handed to the socket
    platform::SocketAddress from;        // the box's sending address and port
    platform::SocketAddress to;
    platform::Data bytes;
};

// Thread-safe record of one box's traffic.
class BoxRecorder {
public:
    // Keeps at most about `capacity` datagrams of each direction, dropping the oldest (0: all).
    // Tests keep everything; a long-running program bounds its memory.
    void setCapacity(size_t capacity);
    void addReceived(ReceivedDatagram datagram);
    void addSent(SentDatagram datagram);

    std::vector<ReceivedDatagram> received() const;
    std::vector<ReceivedDatagram> received(BoxChannel channel) const;
    std::vector<SentDatagram> sent() const;
    std::vector<SentDatagram> sent(BoxChannel channel) const;
    // Received link datagrams with this command (valid or not).
    size_t countReceived(uint32_t command) const;
    size_t countReceived(BoxChannel channel) const;
    size_t countSent(BoxChannel channel) const;
    void clear();

private:
    mutable std::mutex mutex_;
    size_t capacity_ = 0;
    std::vector<ReceivedDatagram> received_;
    std::vector<SentDatagram> sent_;
};

class BoxContext {
public:
    explicit BoxContext(BoxProfile profile);

    BoxProfile profile() const;
    void updateProfile(const std::function<void(BoxProfile&)>& change);
    // The serial queue on which every socket callback and delayed reply of this box runs.
    const std::shared_ptr<platform::DispatchQueue>& queue() const { return queue_; }
    BoxRecorder& recorder() { return recorder_; }

    // Log lines go to `logger` (none: nowhere), prefixed with the box's address. `verbose` asks
    // the parts for a line per datagram even on the busy channels. Once this returns, the logger it
    // replaced is neither running nor called again, so a logger may hold references to what its
    // caller destroys after replacing it; it waits for a line on its way there, so the caller must
    // not hold anything that logger waits for.
    void setLogger(std::function<void(const std::string&)> logger, bool verbose);
    void log(const std::string& line) const;
    // Whether log lines go anywhere: parts on a hot path build theirs only then.
    bool logs() const;
    bool verbose() const;

private:
    mutable std::mutex mutex_;
    // Held while a line goes to the logger (the box's threads log one line at a time); recursive, so
    // that a logger may log or replace itself.
    mutable std::recursive_mutex loggerCall_;
    BoxProfile profile_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    BoxRecorder recorder_;
    std::function<void(const std::string&)> logger_;
    bool verbose_ = false;
};

// A part of the box: a responder, the remote-control sink, later the control server.
class BoxPart {
public:
    virtual ~BoxPart() = default;
    virtual const char* name() const = 0;
    // Opens the part's sockets. A part that binds an ephemeral port writes the port it got into the
    // profile, for the parts started after it (discovery announces the heartbeat port).
    virtual bool start(const std::shared_ptr<BoxContext>& box, platform::Error* error) = 0;
    // Closes the sockets; nothing of the part runs after it returns, except work already running
    // on the box's queue.
    virtual void stop() = 0;
};

}  // namespace sim
