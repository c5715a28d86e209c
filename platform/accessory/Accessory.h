// Accessory: external hardware accessories, their sessions and byte streams, headless.
//
// The phone side, as applications use it:
//   - `AccessoryManager::shared()` lists the connected accessories and, while an application has
//     registered for accessory notifications, posts kDidConnectNotification and
//     kDidDisconnectNotification (object: the accessory) on the main thread;
//   - an `Accessory` names the protocol strings it speaks and tells its delegate when it goes;
//   - an `AccessorySession` for an accessory and one of its protocols carries an input and an
//     output stream. Streams are scheduled on a run loop and report their events there:
//     OpenCompleted, HasBytesAvailable, HasSpaceAvailable, ErrorOccurred, EndEncountered.
//
// The hardware side: `AccessoryManager::attach` plugs in an accessory whose far end is a connected
// stream socket (simulated peers hold the other end of a socket pair); the far end closing unplugs
// it. Each connection has its own I/O thread between the socket and the streams' buffers:
//   - the input buffer holds at most kInputBufferBytes; the socket is not read while it is full;
//   - the output buffer holds at most `outputBufferBytes` (a setting of the accessory), so a
//     write may take only part of what it is given, and a write into a full buffer takes nothing.
//     HasSpaceAvailable follows the open, and again once space is free after a write or a space
//     test found none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/Object.h"
#include "platform/runtime/RunLoop.h"

namespace platform {

class Accessory;
class AccessoryLink;

class AccessoryDelegate {
public:
    virtual ~AccessoryDelegate() = default;
    virtual void accessoryDidDisconnect(Accessory&) {}
};

struct AccessoryDescription {
    std::string name;
    std::vector<std::string> protocolStrings;
    size_t outputBufferBytes = 4096;
};

class Accessory : public Object {
public:
    uint64_t connectionID() const { return connectionID_; }
    const std::string& name() const { return description_.name; }
    const std::vector<std::string>& protocolStrings() const { return description_.protocolStrings; }
    bool speaks(const std::string& protocol) const;
    bool isConnected() const;

    void setDelegate(std::weak_ptr<AccessoryDelegate> delegate);
    std::shared_ptr<AccessoryDelegate> delegate() const;

    Accessory(uint64_t connectionID, AccessoryDescription description, std::shared_ptr<AccessoryLink> link);
    ~Accessory() override;
    const std::shared_ptr<AccessoryLink>& link() const { return link_; }

private:
    uint64_t connectionID_;
    AccessoryDescription description_;
    std::shared_ptr<AccessoryLink> link_;
    std::shared_ptr<struct AccessoryDelegateSlot> delegate_;
};

class AccessoryManager {
public:
    static constexpr const char* kDidConnectNotification = "AccessoryDidConnectNotification";
    static constexpr const char* kDidDisconnectNotification = "AccessoryDidDisconnectNotification";
    static constexpr size_t kInputBufferBytes = 64 * 1024;

    static AccessoryManager& shared();

    std::vector<std::shared_ptr<Accessory>> connectedAccessories() const;
    // Notifications are posted only while at least one registration is held.
    void registerForLocalNotifications();
    void unregisterForLocalNotifications();

    // The hardware side: plugs in an accessory whose far end is `socket` (a connected stream
    // socket, taken over and closed when the connection ends).
    std::shared_ptr<Accessory> attach(AccessoryDescription description, int socket);

    // Called by a connection whose far end went.
    void connectionEnded(AccessoryLink& link);

private:
    AccessoryManager() = default;
    struct State;
    State& state() const;
};

// ---------------------------------------------------------------- streams

enum class StreamEvent : uint32_t {
    None = 0,
    OpenCompleted = 1u << 0,
    HasBytesAvailable = 1u << 1,
    HasSpaceAvailable = 1u << 2,
    ErrorOccurred = 1u << 3,
    EndEncountered = 1u << 4,
};

enum class StreamStatus { NotOpen, Open, AtEnd, Closed, Error };

class Stream;

class StreamDelegate {
public:
    virtual ~StreamDelegate() = default;
    virtual void streamHandleEvent(Stream&, StreamEvent) {}
};

class Stream : public Object {
public:
    ~Stream() override;
    void setDelegate(std::weak_ptr<StreamDelegate> delegate);
    std::shared_ptr<StreamDelegate> delegate() const;
    // Events are reported on `runLoop` in `mode` (one loop at a time).
    void scheduleInRunLoop(const std::shared_ptr<RunLoop>& runLoop, const RunLoop::Mode& mode);
    void removeFromRunLoop(const std::shared_ptr<RunLoop>& runLoop, const RunLoop::Mode& mode);
    void open();
    void close();
    StreamStatus streamStatus() const;

    // Marks `event` pending and wakes the loop it is scheduled on.
    void signal(StreamEvent event);

protected:
    Stream(std::shared_ptr<AccessoryLink> link, bool isInput);
    std::shared_ptr<AccessoryLink> link_;
    bool isInput_;
    struct State;
    std::shared_ptr<State> state_;
    static void signalState(const std::shared_ptr<State>& state, StreamEvent event);
};

class InputStream : public Stream {
public:
    // Copies up to `maxLength` bytes; the count, 0 at the end, -1 when not open.
    long read(uint8_t* buffer, size_t maxLength);
    bool hasBytesAvailable() const;
    InputStream(std::shared_ptr<AccessoryLink> link) : Stream(std::move(link), true) {}
};

class OutputStream : public Stream {
public:
    // Takes as many of the bytes as the output buffer has room for: the count (0 when full),
    // -1 when not open or the connection is gone.
    long write(const uint8_t* bytes, size_t length);
    bool hasSpaceAvailable() const;
    OutputStream(std::shared_ptr<AccessoryLink> link) : Stream(std::move(link), false) {}
};

class AccessorySession : public Object {
public:
    // A session for one of the accessory's protocols; nullptr when the accessory is not connected
    // or does not speak the protocol.
    static std::shared_ptr<AccessorySession> create(const std::shared_ptr<Accessory>& accessory,
                                                    const std::string& protocolString);
    const std::shared_ptr<Accessory>& accessory() const { return accessory_; }
    const std::string& protocolString() const { return protocolString_; }
    const std::shared_ptr<InputStream>& inputStream() const { return input_; }
    const std::shared_ptr<OutputStream>& outputStream() const { return output_; }

    AccessorySession(std::shared_ptr<Accessory> accessory, std::string protocolString);

private:
    std::shared_ptr<Accessory> accessory_;
    std::string protocolString_;
    std::shared_ptr<InputStream> input_;
    std::shared_ptr<OutputStream> output_;
};

}  // namespace platform
