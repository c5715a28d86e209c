/*
 * Builds the bytes of the key, stick, sensor, status, keep-awake and delay packets, and reads the
 * time stamp out of a delay response. Each toData starts with the shared six-byte header and then
 * appends its fields in wire order, so the order of the append calls is the packet layout. Two
 * packet types number themselves from process-wide atomic counters; the others send sequence 0.
 */
#include "app/Models/RemoteControl/RemoteControlMessages.h"

#include <atomic>
#include <cstdio>

#include "app/Libraries/Wire/Conversions.h"

namespace quendle {
namespace {

std::atomic<uint16_t> gPointStatusSequence{0};
std::atomic<uint16_t> gKeepAwakeSequence{0};

// Expects an empty buffer and the size of the whole packet. The length field leaves out its own
// two bytes, so a 14-byte packet announces 12, and the caller must then append exactly totalBytes
// - 6 bytes.
void appendHeader(platform::Data& out, size_t totalBytes, uint16_t type, uint16_t sequence) {
    out.reserve(totalBytes);
    wire::appendU16BE(out, static_cast<uint16_t>(totalBytes - 2));
    wire::appendU16BE(out, type);
    wire::appendU16BE(out, sequence);
}

// Goes through a signed 32-bit integer so that negative values keep their two's complement bits:
// -1.0 becomes 0xFFFFFFFF.
uint32_t int32Bits(double v) { return static_cast<uint32_t>(wire::truncateSaturating<int32_t>(v)); }

}  // namespace

// ---- RemoteKeycodeMessage ------------------------------------------------------------------------

RemoteKeycodeMessage RemoteKeycodeMessage::keyCodeMessageWithKeyAction(int64_t keyAction, int64_t keyCode) {
    RemoteKeycodeMessage m;
    m.keyAction_ = keyAction;
    m.keyCode_ = keyCode;
    m.type_ = PVRCCommandTypeKeycode;
    return m;
}

RemoteKeycodeMessage RemoteKeycodeMessage::joystickKeycodeMessageWithKeyAction(int64_t keyAction,
                                                                               int64_t keyCode) {
    RemoteKeycodeMessage m = keyCodeMessageWithKeyAction(keyAction, keyCode);
    // Both key packets share one layout; just the type in the header tells them apart.
    m.type_ = PVRCCommandTypeJoystickKeycode;
    return m;
}

platform::Data RemoteKeycodeMessage::toData(const RemotePacketEnvironment&) {
    platform::Data out;
    appendHeader(out, 14, type_, 0);
    // Action and code are held in 64 bits, but their low 16 bits are what travels.
    wire::appendU16BE(out, static_cast<uint16_t>(keyAction_));
    wire::appendU16BE(out, static_cast<uint16_t>(keyCode_));
    wire::appendU32BE(out, 0);
    return out;
}

// ---- RockerMessage -------------------------------------------------------------------------------

RockerMessage RockerMessage::rockerMessageWithLocation(double x, double y, int16_t type) {
    RockerMessage m;
    // Fractions are dropped, then the low 16 bits are kept: 12.9 gives 12, and 40000 wraps to
    // -25536.
    m.x_ = static_cast<int16_t>(wire::truncateSaturating<int32_t>(x));
    m.y_ = static_cast<int16_t>(wire::truncateSaturating<int32_t>(y));
    m.type_ = type;
    return m;
}

platform::Data RockerMessage::toData(const RemotePacketEnvironment&) {
    platform::Data out;
    appendHeader(out, 12, PVRCCommandTypeRocker, 0);
    wire::appendU16BE(out, static_cast<uint16_t>(type_));
    wire::appendU16BE(out, static_cast<uint16_t>(x_));
    wire::appendU16BE(out, static_cast<uint16_t>(y_));
    return out;
}

// ---- PVRCMsgSensor -------------------------------------------------------------------------------

platform::Data PVRCMsgSensor::toData(const RemotePacketEnvironment&) {
    platform::Data out;
    appendHeader(out, 24, PVRCCommandTypeSensor, 0);
    wire::appendU16BE(out, static_cast<uint16_t>(type_));
    // Fixed point with the sign flipped: a reading of 0.5 is sent as -5000. The accuracy below is
    // scaled by the same factor but keeps its sign.
    wire::appendU32BE(out, int32Bits(sensorX_ * -10000));
    wire::appendU32BE(out, int32Bits(sensorY_ * -10000));
    wire::appendU32BE(out, int32Bits(sensorZ_ * -10000));
    // An integer product: wraps like the box's 32-bit field rather than overflowing.
    wire::appendU32BE(out, static_cast<uint32_t>(static_cast<uint64_t>(accuracy_) * 10000u));
    return out;
}

std::string PVRCMsgSensor::description() const {
    char buf[128];
    std::snprintf(buf, sizeof buf, "PVSensor: %f    %f    %f", sensorX_, sensorY_, sensorZ_);
    return buf;
}

// ---- PVRCMsgPointStatusUpdate --------------------------------------------------------------------

void PVRCMsgPointStatusUpdate::resetSeq() { gPointStatusSequence.store(0, std::memory_order_relaxed); }

platform::Data PVRCMsgPointStatusUpdate::toData(const RemotePacketEnvironment&) {
    platform::Data out;
    // Thirteen bits of the counter are sent, so 8191 is followed by 0. The 16-bit counter wraps at
    // a multiple of 8192, which keeps that cycle unbroken.
    appendHeader(out, 10, PVRCCommandTypePointStatusUpdate,
                 gPointStatusSequence.fetch_add(1, std::memory_order_relaxed) & 0x1FFF);
    wire::appendU32BE(out, static_cast<uint32_t>(pointStatus_));
    return out;
}

// ---- MakeNetworkNotSleepRequest ------------------------------------------------------------------

platform::Data MakeNetworkNotSleepRequest::toData(const RemotePacketEnvironment& environment) {
    platform::Data out;
    appendHeader(out, 10, PVRCCommandTypeMakeNetworkNotSleep,
                 gKeepAwakeSequence.fetch_add(1, std::memory_order_relaxed));
    // Seconds become whole milliseconds: an up-time of 12.5 is sent as 12500.
    wire::appendU32BE(out, int32Bits(environment.systemUptime * 1000.0));
    return out;
}

// ---- Delay statistics ----------------------------------------------------------------------------

platform::Data PVRCMsgDelaySatisticsRequest::toData(const RemotePacketEnvironment&) {
    platform::Data out;
    appendHeader(out, 22, PVRCCommandTypeDelayStatisticsRequest, 0);
    // Fills the 16 bytes after the header with zeros, to match the announced length.
    out.resize(22, 0);
    return out;
}

PVRCMsgDelaySatisticsResponse::PVRCMsgDelaySatisticsResponse(wire::Bytes bytes) : BaseRemoteMessage(bytes) {
    // Too short for a time stamp: the field keeps its initial value.
    if (bytes.size() < 8) return;
    uint64_t v = 0;
    // Byte 0 is the least significant, unlike the big-endian packets above: 01 02 followed by six
    // zero bytes gives 513. Bytes after the eighth are not read here.
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[static_cast<size_t>(i)];
    remoteTimeStamp_ = static_cast<int64_t>(v);
}

}  // namespace quendle
