/*
 * Serialises a set of touches in two binary layouts: the network packet, with positions scaled to
 * a 1920 by 1080 frame, and the dongle frame, which carries unscaled positions, the screen's sides
 * and a trailing checksum. Both cap the number of touches, send coordinates in tenths and mark one
 * touch by its index. Each layout draws from its own sequence counter, so every serialisation uses
 * up a number.
 */
#include "app/Models/RemoteControl/PVRCMsgMultiTouch.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "app/Libraries/Wire/ByteOrder.h"
#include "app/Libraries/Wire/Conversions.h"

namespace quendle {
namespace {

std::atomic<uint16_t> gDongleSequence{0};

// Integer parts of the main screen's longer and shorter sides, in points.
void screenSides(const RemotePacketEnvironment& env, double& longer, double& shorter) {
    longer = std::trunc(std::max(env.mainScreenWidth, env.mainScreenHeight));
    shorter = std::trunc(std::min(env.mainScreenWidth, env.mainScreenHeight));
}

// A 32-bit signed conversion (toward zero, saturating), of which the low 16 bits travel.
uint16_t low16OfInt32(double v) {
    // Converting to a signed 32-bit value first keeps negative coordinates in two's complement:
    // -5.0 travels as 0xFFFB.
    return static_cast<uint16_t>(static_cast<uint32_t>(wire::truncateSaturating<int32_t>(v)));
}

}  // namespace

void PVRCMsgMultiTouch::setTouchType(int64_t type) {
    touchType_ = type;
    // Every type except a move is marked important; setting the type again recomputes the mark and
    // overrides an earlier setImportant call.
    setImportant(type != PVRCTouchTypeMove);
}

platform::Data PVRCMsgMultiTouch::toData(const RemotePacketEnvironment& environment) {
    const size_t n = std::min(touchArray_.size(), kMaximumTouches);
    platform::Data out;
    out.reserve(16 + 6 * n);
    // The length leaves out its own two bytes: two touches make a 28-byte packet with 26 written
    // here.
    wire::appendU16BE(out, static_cast<uint16_t>(14 + 6 * n));
    wire::appendU16BE(out, PVRCCommandTypeMultiTouch);
    // Only the low 13 bits are sent, so 0x1FFF is followed by 0 while the shared counter runs on.
    wire::appendU16BE(out, PVPacketHelper::commandMsgSequence() & 0x1FFF);

    double longer = 0, shorter = 0;
    screenSides(environment, longer, shorter);
    uint16_t current = 0;
    // Touches are collected apart because the current index, which precedes them in the packet, is
    // known only after the loop. If several are marked the last one wins; if none is, the index
    // stays 0.
    platform::Data touches;
    touches.reserve(6 * n);
    for (size_t i = 0; i < n; ++i) {
        const QuendleTouchValues& t = touchArray_[i];
        if (t.isCurrentPoint()) current = static_cast<uint16_t>(i);
        // Left to right, in double precision, as the box's scaling expects.
        wire::appendU16BE(touches, low16OfInt32(double{t.x()} * 1920.0 / longer * 10.0));
        // On a screen whose shorter side is 390, y = 195 gives 195 * 1080 / 390 * 10 = 5400, half
        // of the full height of 10800.
        wire::appendU16BE(touches, low16OfInt32(double{t.y()} * 1080.0 / shorter * 10.0));
        wire::appendU16BE(touches, t.pidForRemote());
    }
    wire::appendU16BE(out, static_cast<uint16_t>(touchType_));
    wire::appendU16BE(out, static_cast<uint16_t>(n));
    wire::appendU16BE(out, current);
    // Up-time in whole milliseconds, with the fraction cut off: 12.3456 s is sent as 12345.
    wire::appendU32BE(out, wire::truncateSaturating<uint32_t>(environment.systemUptime * 1000.0));
    wire::appendBytes(out, touches);
    return out;
}

uint16_t PVRCMsgMultiTouch::dongleUSBSequence() {
    return gDongleSequence.fetch_add(1, std::memory_order_relaxed);
}

platform::Data PVRCMsgMultiTouch::toDataViaDongle(const RemotePacketEnvironment& environment) {
    const size_t n = std::min(touchArray_.size(), kMaximumTouches);
    double longer = 0, shorter = 0;
    screenSides(environment, longer, shorter);

    platform::Data out = {0x5A, 0x5A, 0xA5, 0xA5};
    out.reserve(17 + 5 * n);
    // Counts what follows this byte, including the checksum: two touches give 22 in a 27-byte
    // frame, the other 5 being the four leading bytes and this one.
    out.push_back(static_cast<uint8_t>(12 + 5 * n));
    out.push_back(0x12);
    wire::appendU16BE(out, dongleUSBSequence());
    out.push_back(static_cast<uint8_t>(touchType_));
    wire::appendU16BE(out, low16OfInt32(longer));
    wire::appendU16BE(out, low16OfInt32(shorter));
    out.push_back(static_cast<uint8_t>(n));
    // Remembers where the current index goes, so the loop can overwrite the 0 placeholder once it
    // meets the marked touch.
    const size_t currentAt = out.size();
    out.push_back(0);
    for (size_t i = 0; i < n; ++i) {
        const QuendleTouchValues& t = touchArray_[i];
        if (t.isCurrentPoint()) out[currentAt] = static_cast<uint8_t>(i);
        wire::appendU16BE(out, low16OfInt32(double{t.x()} * 10.0));
        wire::appendU16BE(out, low16OfInt32(double{t.y()} * 10.0));
        out.push_back(static_cast<uint8_t>(t.pidForDongle()));
    }
    uint16_t sum = 0;
    // The sum skips the four fixed leading bytes, starts at the length byte and wraps at 16 bits;
    // it must be taken after the index has been filled in.
    for (size_t i = 4; i < out.size(); ++i) sum = static_cast<uint16_t>(sum + out[i]);
    wire::appendU16BE(out, sum);
    return out;
}

std::string PVRCMsgMultiTouch::desForType(int64_t type) {
    switch (type) {
        case PVRCTouchTypeDown: return "Down";
        case PVRCTouchTypeUp: return "Up";
        case PVRCTouchTypeMove: return "Move";
        case PVRCTouchTypePointDown: return "PointDown";
        case PVRCTouchTypePointUp: return "PointUp";
        default: return "";
    }
}

std::string PVRCMsgMultiTouch::description() const {
    std::string touches = "(";
    for (size_t i = 0; i < touchArray_.size(); ++i)
        touches += (i ? ",\n    " : "\n    ") + touchArray_[i].description();
    touches += touchArray_.empty() ? ")" : "\n)";
    return "\nMutilTouchMsg: " + desForType(touchType_) + "\n" + touches;
}

}  // namespace quendle
