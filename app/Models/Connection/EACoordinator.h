// EACoordinator: a paced byte transport to an external accessory that speaks a given protocol.
//
// It takes the first connected accessory whose protocol strings hold the class-wide protocol (or
// the first such accessory to connect later), opens a session with it on the one operation thread
// that all coordinators share (a thread named "EACoordinator" whose run loop never runs dry; both
// streams are scheduled there), and then:
//   - sends: `sendData` queues a packet (empty data is ignored); packets are written one after the
//     other by a send operation queue that runs one drain at a time. With `sendTimeinterval` above
//     0, a packet starts no sooner than that many seconds after the previous write, waited for on
//     platform::Clock. When the output stream's space runs out inside a packet, the unwritten rest
//     stays at the head of the queue and goes on at the next space-available event; the delegate
//     hears `coordinatorDidSendData` only once all of a packet went. A write that fails (the
//     stream is closed or gone) drops that packet without reporting it sent;
//   - receives: at each bytes-available event it reads in steps of at most 128 bytes while the
//     stream has bytes and hands the whole run to the delegate at once;
//   - follows the accessory: its disconnect closes the session, empties the queue and tells the
//     delegate; so does the coordinator's end.
//
// Threads: the write queue is touched only on the serial queue "com.kavrin.ea.data.queue";
// `lastWriteTime` only by the drain on the send queue; streams live on the operation thread.
// Delegate calls come from the thread that ran the step (operation thread or send queue).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/accessory/Accessory.h"
#include "platform/core/Value.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"
#include "platform/runtime/OperationQueue.h"
#include "platform/runtime/Thread.h"

namespace quendle {

class EACoordinator;

struct EACoordinatorPacket {
    EACoordinatorPacket(platform::Data data, int64_t tag) : buffer(std::move(data)), tag(tag) {}
    platform::Data buffer;
    int64_t tag;
    size_t written = 0;  // bytes of `buffer` already handed to the stream
};

class EACoordinatorDelegate {
public:
    virtual ~EACoordinatorDelegate() = default;
    virtual void coordinatorDidConnectToAccessoryProtocol(EACoordinator&, const std::string& /*protocol*/) {}
    virtual void coordinatorDidDisconnectToAccessoryProtocol(EACoordinator&, const std::string& /*protocol*/) {}
    virtual void coordinatorDidReceiveData(EACoordinator&, const platform::Data&) {}
    virtual void coordinatorDidSendData(EACoordinator&, const platform::Data&, int64_t /*tag*/) {}
};

class EACoordinator : public platform::AccessoryDelegate,
                      public platform::StreamDelegate,
                      public std::enable_shared_from_this<EACoordinator> {
public:
    static constexpr size_t kReadStep = 128;

    static void setAccessoryProtocol(std::string protocol);
    static std::string accessoryProtocol();
    static std::shared_ptr<EACoordinator> shared();
    // A coordinator set up as `init` does: observing accessory connections, registered for
    // accessory notifications, with the operation thread running and an accessory already
    // connected taken.
    static std::shared_ptr<EACoordinator> create();
    // The thread all coordinators' streams live on.
    static std::shared_ptr<platform::Thread> operationThread();
    ~EACoordinator() override;

    bool isConnected() const;
    void sendData(platform::Data data, int64_t tag);
    double sendTimeinterval() const { return sendTimeinterval_.load(); }
    void setSendTimeinterval(double seconds) { sendTimeinterval_.store(seconds); }
    std::shared_ptr<EACoordinatorDelegate> delegate() const;
    void setDelegate(std::weak_ptr<EACoordinatorDelegate> delegate);

    // Platform callbacks.
    void accessoryDidConnect(const platform::Notification& notification);
    void accessoryDidDisconnect(platform::Accessory& accessory) override;
    void streamHandleEvent(platform::Stream& stream, platform::StreamEvent event) override;

    EACoordinator();

private:
    void takeAccessory(const std::shared_ptr<platform::Accessory>& accessory);
    void openSession();                // on the operation thread
    void closeSession(bool tellDelegate);
    void readAvailableBytes();         // on the operation thread
    void startWrite();
    void drain();                      // on the send queue
    bool drainOnce();
    void waitForSpacing();             // on the send queue
    std::shared_ptr<platform::OutputStream> outputStream() const;

    mutable std::mutex mutex_;  // accessory_, session_, delegate_
    std::shared_ptr<platform::Accessory> accessory_;
    std::shared_ptr<platform::AccessorySession> session_;
    std::weak_ptr<EACoordinatorDelegate> delegate_;

    std::shared_ptr<platform::DispatchQueue> dataQueue_;
    std::deque<EACoordinatorPacket> writeBuffer_;  // on dataQueue_ only
    std::shared_ptr<platform::OperationQueue> sendQueue_;
    std::atomic<bool> draining_{false};
    std::atomic<bool> writeRequested_{false};
    double lastWriteTime_ = 0;  // up-time of the last write; 0: never (drain only)
    std::atomic<double> sendTimeinterval_{0};
};

}  // namespace quendle
