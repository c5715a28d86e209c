/*
 * Ties the protocol core to two UDP sockets and a second thread. linkUp waits for an acceptable
 * hello, opens the sending socket towards the host it names and starts the acknowledgement thread;
 * recvData then feeds datagrams to the core and hands its payloads out in order. The
 * acknowledgement thread runs one core cycle per wake-up, and what the core wants sent leaves
 * through the callback set in the constructor. The two threads share core_ under mutex_, while
 * cycleMutex_ serves only the stop signal.
 */
#include "pelvaro/link/RECEIVER.h"

#include "pelvaro/link/link_clock.h"
#include "pelvaro/link/pelvaro_log.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <system_error>

using pelvaro::DataVerdict;
using pelvaro::HelloVerdict;

// The callback captures this and looks at sendEndpoint_ at each send, so it can be set before
// linkUp opens that endpoint.
RECEIVER::RECEIVER() {
    core_.setOutput([this](const uint8_t* bytes, int length) {
        return udp_send(&sendEndpoint_, bytes, length);
    });
}

RECEIVER::~RECEIVER() {
    if (running_.load() || recvOpen_ || sendOpen_) close();
}

void RECEIVER::printParameters() {
    const pelvaro::LinkParams& p = core_.params();
    pelvaro_printf("Start!\n");
    pelvaro_printf("ACK_BURSTLEN     = %d\n", p.ACK_BURSTLEN);
    pelvaro_printf("MIN_ACK_INTERVAL = %d\n", p.MIN_ACK_INTERVAL);
    pelvaro_printf("MAX_ACK_INTERVAL = %d\n", p.MAX_ACK_INTERVAL);
    pelvaro_printf("INTERVAL_FACTOR  = %d\n", p.INTERVAL_FACTOR);
    pelvaro_printf("INTERVAL_CONST   = %d\n", p.INTERVAL_CONST);
    pelvaro_printf("SEND_SLEEP       = %d\n", p.SEND_SLEEP);
    pelvaro_printf("HID_SLEEP        = %d\n", p.HID_SLEEP);
    pelvaro_printf("ENABLE_HID       = %d\n", p.ENABLE_HID);
    pelvaro_printf("ENABLE_DEBUG_LOG = %d\n", p.ENABLE_DEBUG_LOG);
}

int RECEIVER::linkUp(int port) {
    printParameters();
    // A stream that was not closed leaves its thread and endpoints behind; end them first.
    if (running_.load() || recvOpen_ || sendOpen_) close();
    {
        // The hello wait below may last long, so this reset gives a clean window and startClock
        // sets the times again once the link is up.
        std::lock_guard<std::mutex> lock(mutex_);
        core_.reset(pelvaro_mono_us());
    }
    std::memset(peerAddress_, 0, sizeof peerAddress_);

    if (udp_open(&recvEndpoint_, nullptr, port) < 0) return -1;
    recvOpen_ = true;
    localPort_.store(udp_local_port(&recvEndpoint_), std::memory_order_release);
    const bool debug = core_.params().ENABLE_DEBUG_LOG != 0;

    pelvaro::HelloInfo hello;
    for (;;) {
        // udp_recv gives up after 1 s without a datagram, so a terminate request is noticed within
        // about that time. The -1 leaves the receiving endpoint open; close or the next linkUp
        // ends it.
        if (terminate_.load()) return -1;
        const int length = udp_recv(&recvEndpoint_, receiveArea_);
        if (length <= 0) continue;
        hello = core_.hello(receiveArea_, length, recvEndpoint_.source.sin_addr.s_addr,
                            expectedHost_.load());
        if (hello.verdict == HelloVerdict::Accepted || hello.verdict == HelloVerdict::VersionMismatch) break;
        if (debug && hello.verdict == HelloVerdict::Malformed) pelvaro_printf("malformed hello ignored\n");
        if (debug && hello.verdict == HelloVerdict::WrongSource) {
            char source[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &recvEndpoint_.source.sin_addr, source, sizeof source);
            pelvaro_printf("hello naming %s from %s ignored\n", hello.address, source);
        }
    }
    const uint8_t* v = hello.version;
    if (hello.verdict == HelloVerdict::VersionMismatch) {
        pelvaro_printf("!!!!! PELVARO VERSION (VDP-TX: %d.%d.%d) IS NOT MATCH !!!!!\n", v[0], v[1], v[2]);
        return -1;
    }
    if (v[0] != 0 || v[1] != 0 || v[2] != 0) {
        pelvaro_printf("Pelvaro Version (VDP-TX: %d.%d.%d) is match\n", v[0], v[1], v[2]);
    }

    const int configuredAckPort = ackPort_.load();
    // Built on the bound port rather than the argument, which may be 0: bound to 5000, the ACKs go
    // to 5001.
    const int ackPort = configuredAckPort != 0 ? configuredAckPort : localPort() + 1;
    if (udp_open(&sendEndpoint_, hello.address, ackPort) < 0) return -1;
    sendOpen_ = true;
    std::memcpy(peerAddress_, hello.address, sizeof peerAddress_);
    pelvaro_printf("Linked up. Client IP gotten %s\n", peerAddress_);

    {
        std::lock_guard<std::mutex> lock(mutex_);
        core_.startClock(pelvaro_mono_us());
    }
    // Must be true before the thread starts, or sendAck could find it false and end at once.
    running_.store(true);
    try {
        ackThread_ = std::thread(&RECEIVER::sendAck_wrapper, this);
    } catch (const std::system_error&) {
        running_.store(false);
        pelvaro_printf("NBSOCK: Create thread error\n");
        return -1;
    }
    return 0;
}

// Reads at most one datagram and delivers at most one payload per call. With two or more packets
// in order the socket is left alone. If 5 to 7 are stored and 4 arrives, this call returns 4, the
// next two return 5 and 6 without a read, and the one after reads the socket before it returns 7.
int RECEIVER::recvData(unsigned char* buffer, bool* delivered) {
    if (delivered != nullptr) *delivered = false;
    if (!recvOpen_) return 0;
    if (core_.ready() < 2) {
        const int length = udp_recv(&recvEndpoint_, receiveArea_);
        if (length <= 0) {
            if (core_.params().ENABLE_DEBUG_LOG) pelvaro_printf("udp_recv timeout\n");
        } else if (receiveArea_[0] == pelvaro::LINK_TYPE_DATA) {
            std::lock_guard<std::mutex> lock(mutex_);
            const DataVerdict verdict =
                core_.input(receiveArea_, length, recvEndpoint_.source.sin_addr.s_addr, pelvaro_mono_us());
            if (verdict == DataVerdict::Rejected && core_.params().ENABLE_DEBUG_LOG) {
                pelvaro_printf("data packet dropped: malformed or not from %s\n", peerAddress_);
            }
        }
    }
    int length = 0;
    // Runs without mutex_: the acknowledgement thread looks only at slot sequences, while this
    // changes the full mark and nextDeliver_, which belong to the reading thread.
    if (!core_.deliver(buffer, &length)) return 0;
    if (delivered != nullptr) *delivered = true;
    return length;
}

// True after a full wait, false once running_ is cleared. The predicate also sends a spurious
// wake-up back to waiting.
bool RECEIVER::waitCycle(int microseconds) {
    std::unique_lock<std::mutex> lock(cycleMutex_);
    const auto stopped = [this] { return !running_.load(); };
    return !cycleWake_.wait_for(lock, std::chrono::microseconds(microseconds), stopped);
}

void RECEIVER::sendAck() {
    if (core_.params().ENABLE_DEBUG_LOG) pelvaro_printf("Start recvAck thread\n");
    int interval = 50000;
    while (running_.load()) {
        if (!waitCycle(interval)) break;
        // Held through the send and the interval query, since input changes the same state,
        // including the data-started mark that picks the interval. It is released before the next
        // wait, so recvData is not held up while this thread sleeps.
        std::lock_guard<std::mutex> lock(mutex_);
        core_.update(pelvaro::LinkTime{pelvaro_mono_us(), pelvaro_stamp_us()});
        interval = core_.cycleIntervalUs();
    }
    if (core_.params().ENABLE_DEBUG_LOG) pelvaro_printf("Finish recvAck thread\n");
}

void* RECEIVER::sendAck_wrapper(void* object) {
    static_cast<RECEIVER*>(object)->sendAck();
    return nullptr;
}

int RECEIVER::setAckEcho(unsigned char value) {
    core_.setAckEcho(value);
    return 0;
}

int RECEIVER::getBandwidth() {
    return core_.bandwidth();
}

void RECEIVER::terminate() {
    terminate_.store(true);
}

void RECEIVER::resetTerminate() {
    terminate_.store(false);
}

void RECEIVER::stopAckThread() {
    if (!ackThread_.joinable()) return;
    {
        // Clearing running_ under cycleMutex_ closes the moment between waitCycle's test and its
        // sleep. Without the lock the notify could fall there and the thread would sleep out its
        // interval.
        std::lock_guard<std::mutex> lock(cycleMutex_);
        running_.store(false);
    }
    cycleWake_.notify_all();
    ackThread_.join();
}

int RECEIVER::close() {
    pelvaro_printf("Close!\n");
    // The thread must be joined before the sockets close, because a cycle still running sends
    // through sendEndpoint_.
    stopAckThread();
    if (sendOpen_) udp_close(&sendEndpoint_);
    if (recvOpen_) udp_close(&recvEndpoint_);
    sendOpen_ = false;
    recvOpen_ = false;
    localPort_.store(0, std::memory_order_release);
    return 0;
}

int RECEIVER::setExpectedHost(const char* host) {
    if (host == nullptr || host[0] == '\0') {
        expectedHost_.store(0);
        return 0;
    }
    in_addr address{};
    if (inet_pton(AF_INET, host, &address) != 1) {
        pelvaro_printf("expected host %s is not an IPv4 address\n", host);
        return -1;
    }
    // Kept in network byte order, the form in which the core compares it with the hello's source.
    expectedHost_.store(address.s_addr);
    return 0;
}

// 0 brings back the default of link port + 1.
void RECEIVER::setAckPort(int port) {
    ackPort_.store(port);
}
