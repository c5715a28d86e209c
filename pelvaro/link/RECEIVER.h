#pragma once

#include "pelvaro/link/link_core.h"
#include "pelvaro/link/udp.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

// The phone's end of the stream link: link-up handshake, in-order delivery through the 64-slot
// window and the acknowledgement thread. One object serves every stream of the process; each stream
// calls linkUp once and close once, both on the reading thread. terminate may come from any thread.
class RECEIVER {
public:
    RECEIVER();
    ~RECEIVER();
    RECEIVER(const RECEIVER&) = delete;
    RECEIVER& operator=(const RECEIVER&) = delete;

    // Waits for the sender's hello on port (0 picks a free port, see localPort). Returns 0 when
    // linked up, -1 when terminated first or when the link could not be set up.
    int linkUp(int port);

    // Copies the next in-order payload into buffer (at least 1400 bytes) and returns its length.
    // *delivered (when given) tells a delivered empty payload apart from nothing ready.
    int recvData(unsigned char* buffer, bool* delivered = nullptr);

    void sendAck();
    static void* sendAck_wrapper(void* object);

    int setAckEcho(unsigned char value);
    int getBandwidth();

    // Ends a link-up that waits for a hello. The request holds until resetTerminate, so one made
    // before the reading thread reaches linkUp is not lost.
    void terminate();
    void resetTerminate();

    int close();

    // Settings. The expected host (dotted IPv4 text; nullptr or "" for any) is the box that the
    // application is linked to: a hello from any other host is ignored. The ACK port defaults to
    // the link port + 1. Both apply from the next linkUp. setExpectedHost returns -1 for text that
    // is not a dotted IPv4 address (the setting is then left as it was).
    int setExpectedHost(const char* host);
    void setAckPort(int port);

    // Port the receiving endpoint is bound to while open, else 0; readable from any thread.
    int localPort() const { return localPort_.load(std::memory_order_acquire); }
    // The receiving socket while open (else -1), for measuring against bare reads of it.
    int receiveSocket() const { return recvEndpoint_.sock; }

    // Parameters; ENABLE_HID and ENABLE_DEBUG_LOG are set by the stream layer before linkUp.
    pelvaro::LinkParams& params() { return core_.params(); }

    // Inspection (reading thread only while linked).
    const pelvaro::LinkCore& core() const { return core_; }

private:
    void printParameters();
    void stopAckThread();
    bool waitCycle(int microseconds);

    pelvaro::LinkCore core_;
    udp_endpoint recvEndpoint_{};
    udp_endpoint sendEndpoint_{};
    bool recvOpen_ = false;
    bool sendOpen_ = false;
    char peerAddress_[16] = {};
    std::atomic<bool> terminate_{false};
    std::atomic<uint32_t> expectedHost_{0};
    std::atomic<int> ackPort_{0};
    std::atomic<int> localPort_{0};

    std::mutex mutex_;   // window sequence records, sequences, flags, gap ring, bandwidth state
    std::thread ackThread_;
    std::atomic<bool> running_{false};
    std::mutex cycleMutex_;
    std::condition_variable cycleWake_;

    unsigned char receiveArea_[2048];
};
