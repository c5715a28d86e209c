/*
 * Keeps the 64-slot receive window and turns its state into acknowledgements. After hello has
 * accepted a peer, input files each packet from it under sequence % 64 and moves firstMissing_
 * past what is complete, and deliver empties the slots in order from nextDeliver_. Along the way
 * input raises flags for events worth reporting. update adds the flags for elapsed time and a
 * changed echo value, and sends an ACK only when at least one flag is set.
 */
#include "pelvaro/link/link_core.h"

#include "pelvaro/link/pelvaro_log.h"

#include <arpa/inet.h>
#include <cstring>

namespace pelvaro {

LinkCore::LinkCore(Output output) : output_(std::move(output)) {
    reset(0);
}

void LinkCore::reset(int64_t nowMonoUs) {
    for (int k = 0; k < LINK_SLOTS; ++k) {
        slots_[k].length = 0;
        // Each slot starts as if it had held the sequence 64 before its first one: slot 5 gets
        // -59, so the first packet it accepts is 5.
        slots_[k].sequence = k - LINK_SLOTS;
        slots_[k].full = false;
    }
    nextDeliver_ = 0;
    firstMissing_ = 0;
    highestSeen_ = -1;

    flags_ = 0;
    ackCounter_ = 0;
    burst_ = static_cast<uint32_t>(params_.ACK_BURSTLEN);
    gapState_ = false;
    echo_.store(0, std::memory_order_relaxed);
    echoLastSent_ = 0;
    lastAckUs_ = nowMonoUs;
    dataStarted_ = false;

    bandwidth_.store(LINK_INITIAL_BANDWIDTH, std::memory_order_relaxed);
    lastPayloadLength_ = LINK_MAX_PAYLOAD;
    previousSequence_ = 0;
    previousArrivalUs_ = nowMonoUs;
    std::memset(gaps_, 0, sizeof gaps_);
    gapWrite_ = 0;
    gapCount_ = 0;

    peerIp_ = 0;
}

// Without this the time spent waiting for the hello would count as time since the last ACK and
// could raise the interval flag in the first cycle.
void LinkCore::startClock(int64_t nowMonoUs) {
    lastAckUs_ = nowMonoUs;
    previousArrivalUs_ = nowMonoUs;
}

HelloInfo LinkCore::hello(const uint8_t* bytes, int length, uint32_t sourceIp, uint32_t expectedIp) {
    HelloInfo info;
    if (length < 1 || bytes[0] != LINK_TYPE_HELLO) return info;
    info.verdict = HelloVerdict::Malformed;
    if (length < LINK_HELLO_SIZE) return info;
    const uint8_t* text = bytes + 24;
    // The terminator must lie within the 16 bytes, so the copy is a proper string for inet_pton
    // and for the caller's log lines.
    if (std::memchr(text, 0, 16) == nullptr) return info;
    std::memcpy(info.address, text, 16);
    info.version[0] = bytes[40];
    info.version[1] = bytes[41];
    info.version[2] = bytes[42];

    // The acknowledgements go to the address the hello names, so that address must be the one the
    // hello really came from (and the linked box, when one is expected).
    in_addr named{};
    if (inet_pton(AF_INET, info.address, &named) != 1 || named.s_addr != sourceIp ||
        (expectedIp != 0 && named.s_addr != expectedIp)) {
        info.verdict = HelloVerdict::WrongSource;
        return info;
    }
    // Version 0.0.0 passes unchecked; otherwise the first two numbers must be 1 and 1, and the
    // third is free. So 1.1.7 is accepted and 1.2.0 is a mismatch.
    const bool unchecked = info.version[0] == 0 && info.version[1] == 0 && info.version[2] == 0;
    const bool match = info.version[0] == 1 && info.version[1] == 1;
    if (!unchecked && !match) {
        info.verdict = HelloVerdict::VersionMismatch;
        return info;
    }
    info.verdict = HelloVerdict::Accepted;
    peerIp_ = sourceIp;
    return info;
}

DataVerdict LinkCore::input(const uint8_t* bytes, int length, uint32_t sourceIp, int64_t nowMonoUs) {
    if (length < 1 || bytes[0] != LINK_TYPE_DATA) return DataVerdict::Ignored;
    if (length < LINK_DATA_HEADER || sourceIp != peerIp_) return DataVerdict::Rejected;
    const int32_t sequence = static_cast<int32_t>(link_get32(bytes + 4));
    const uint32_t burst = link_get32(bytes + 8);
    const uint32_t pair = link_get32(bytes + 12);
    const int32_t payloadLength = static_cast<int32_t>(link_get32(bytes + 16));
    // A sequence with its top bit set turns negative here and would give a negative slot index.
    // The last test keeps the payload copy within the bytes that were received.
    if (sequence < 0 || payloadLength < 0 || payloadLength > LINK_MAX_PAYLOAD ||
        payloadLength > length - LINK_DATA_HEADER) {
        return DataVerdict::Rejected;
    }
    const int64_t s = sequence;

    if (s > highestSeen_) highestSeen_ = s;

    Slot& slot = slots_[s % LINK_SLOTS];
    // A slot takes only the sequence 64 above its last one, and only after that one was delivered.
    // With 5 in slot 5, a second 5 is dropped, and 69 is dropped until 5 has been delivered. This
    // also keeps undelivered payloads from being overwritten.
    if (!slot.full && s == slot.sequence + LINK_SLOTS) {
        std::memcpy(slot.payload, bytes + LINK_DATA_HEADER, static_cast<size_t>(payloadLength));
        slot.length = payloadLength;
        slot.sequence = s;
        slot.full = true;
        burst_ = burst;
        lastPayloadLength_ = payloadLength;
    }

    // Slots keep their sequence after delivery, so this does not depend on how far the reader is.
    // With 0 and 2 stored firstMissing_ is 1; when 1 arrives it moves to 3.
    while (firstMissing_ <= highestSeen_ && slots_[firstMissing_ % LINK_SLOTS].sequence == firstMissing_) {
        ++firstMissing_;
    }

    const bool gap = firstMissing_ < highestSeen_;
    // Raised on the change only, both when a gap opens and when it closes, so a lasting gap does
    // not cause an ACK every cycle.
    if (gap != gapState_) {
        flags_ |= ACK_FLAG_GAP;
        gapState_ = gap;
    }
    if (burst_ == 0) flags_ |= ACK_FLAG_BURST;

    // The packet names the sequence it is paired with, and the gap counts only if that one arrived
    // directly before it. If 8 names 7 and comes 300 us after it, 300 is recorded; with another
    // packet in between, nothing is.
    if (pair != 0xFFFFFFFFu && pair == static_cast<uint32_t>(previousSequence_)) {
        gaps_[gapWrite_] = nowMonoUs - previousArrivalUs_;
        gapWrite_ = (gapWrite_ + 1) % LINK_GAP_RING;
        if (gapCount_ < LINK_GAP_RING) ++gapCount_;
    }
    previousSequence_ = s;
    previousArrivalUs_ = nowMonoUs;
    dataStarted_ = true;
    return DataVerdict::Processed;
}

bool LinkCore::deliver(uint8_t* buffer, int* length) {
    // A full slot here can only hold nextDeliver_, as the next sequence for the slot is refused
    // until this one is taken.
    Slot& slot = slots_[nextDeliver_ % LINK_SLOTS];
    if (!slot.full) return false;
    slot.full = false;
    std::memcpy(buffer, slot.payload, static_cast<size_t>(slot.length));
    *length = slot.length;
    ++nextDeliver_;
    return true;
}

void LinkCore::updateBandwidth() {
    const int n = gapCount_ < LINK_GAP_AVERAGED ? gapCount_ : LINK_GAP_AVERAGED;
    if (n < 1) return;
    int64_t sum = 0;
    // Walks back from the newest entry; adding the ring size keeps the index positive. With
    // gapWrite_ at 0, the first one read is 1023.
    for (int i = 1; i <= n; ++i) sum += gaps_[(gapWrite_ - i + LINK_GAP_RING) % LINK_GAP_RING];
    const int64_t average = sum / n;
    if (average >= 1) {
        // Bytes per microsecond times 8000 is kilobits per second: 1400 bytes at an average gap of
        // 1000 us give 11200. An average below 1 us keeps the previous estimate and avoids a
        // division by zero.
        const int64_t estimate = int64_t(lastPayloadLength_) * 8000 / average;
        bandwidth_.store(static_cast<int>(estimate), std::memory_order_relaxed);
    }
}

void LinkCore::buildAck(uint8_t* out, uint8_t flags, uint32_t stampUs) const {
    std::memset(out, 0, LINK_ACK_SIZE);
    out[0] = LINK_TYPE_ACK;
    out[1] = flags;
    link_put32(out + 4, ackCounter_);
    link_put32(out + 8, static_cast<uint32_t>(bandwidth_.load(std::memory_order_relaxed)));
    link_put32(out + 12, static_cast<uint32_t>(firstMissing_));
    link_put32(out + 16, 8);
    link_put32(out + 20, stampUs);
    link_put32(out + 24, echo_.load(std::memory_order_relaxed));
    link_put32(out + 28, 0xFFFFFFFFu);
    // A stored packet above the first missing one is always within 64 of it, so one pass over the
    // window covers the whole bitmap.
    const int64_t windowEnd = firstMissing_ + LINK_SLOTS - 1;
    const int64_t last = highestSeen_ < windowEnd ? highestSeen_ : windowEnd;
    for (int64_t s = firstMissing_; s <= last; ++s) {
        // Bits are placed by slot number, not by distance from the first missing packet: sequence
        // 75 is slot 11, which is bit 3 of byte 37.
        const int bit = static_cast<int>(s % LINK_SLOTS);
        if (slots_[bit].sequence == s) out[36 + bit / 8] |= uint8_t(1u << (bit % 8));
    }
}

int LinkCore::update(const LinkTime& now) {
    int sent = 0;
    uint8_t datagram[LINK_ACK_SIZE];
    // Repeated each cycle until the first data packet is processed. An ACK can follow in the same
    // cycle if a flag is set, and the result is then 3.
    if (!dataStarted_) {
        std::memset(datagram, 0, sizeof datagram);
        datagram[0] = LINK_TYPE_LINK_ACK;
        link_put32(datagram + 20, now.stampUs);
        if (output_) output_(datagram, LINK_ACK_SIZE);
        if (params_.ENABLE_DEBUG_LOG) pelvaro_printf("send link ack\n");
        sent |= 1;
    }

    if (now.monoUs - lastAckUs_ > params_.MAX_ACK_INTERVAL) flags_ |= ACK_FLAG_INTERVAL;
    const uint32_t echo = echo_.load(std::memory_order_relaxed);
    if (echo != echoLastSent_) flags_ |= ACK_FLAG_ECHO;
    if (flags_ == 0) return sent;

    updateBandwidth();
    buildAck(datagram, flags_, now.stampUs);
    // Writes the value loaded above over the one buildAck read. setAckEcho may run in between, and
    // echoLastSent_ must match what was sent, or the newer value would never raise its flag.
    link_put32(datagram + 24, echo);
    const int result = output_ ? output_(datagram, LINK_ACK_SIZE) : -1;
    if (result >= 0) {
        // The number advances only on a successful send, so a failed ACK leaves no hole in the
        // numbering.
        ++ackCounter_;
    } else if (params_.ENABLE_DEBUG_LOG) {
        pelvaro_printf("udp send (DATA) fail %d\n", static_cast<int>(ackCounter_));
    }
    sent |= 2;
    flags_ = 0;
    echoLastSent_ = echo;
    lastAckUs_ = now.monoUs;
    return sent;
}

} // namespace pelvaro
