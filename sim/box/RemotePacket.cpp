/*
 * Decodes a remote-control datagram into a RemotePacket and renders it as a log line. The decoder
 * works from the outside in: header, length field, type, size for that type, then the body, and
 * each check makes the reads after it stay inside the buffer. A failed check sets problem and
 * returns with wellFormed still false, keeping the fields read so far. wellFormed is set only at
 * the end of a branch, and summary() relies on it to choose between the fields and the problem
 * text.
 */
#include "sim/box/RemotePacket.h"

#include <cstdio>

namespace sim {
namespace {

// Big-endian: the bytes 80 03 give 0x8003. The caller must have checked that the bytes exist, as
// these helpers do not know the buffer's size.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t u32(const uint8_t* p) {
    // Each byte is widened to unsigned before shifting, since a first byte of 0x80 or more shifted
    // by 24 would not fit a signed int.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
// Reinterprets the bits as two's complement, so FF FF FF FF becomes -1.
int32_t s32(const uint8_t* p) { return static_cast<int32_t>(u32(p)); }
int16_t s16(const uint8_t* p) { return static_cast<int16_t>(u16(p)); }

// The fixed size of each packet type; 0 for the multi-touch packet, whose size follows its count.
size_t fixedSize(uint16_t type) {
    switch (static_cast<RemotePacketType>(type)) {
        case RemotePacketType::Sensor: return 24;
        case RemotePacketType::Key:
        case RemotePacketType::JoystickKey: return 14;
        case RemotePacketType::DelayStatistics: return 22;
        case RemotePacketType::PointStatus:
        case RemotePacketType::KeepAwake: return 10;
        case RemotePacketType::Rocker: return 12;
        case RemotePacketType::MultiTouch: return 0;
    }
    // Reached for values outside the enum, which the cast from uint16_t allows.
    return 0;
}

// A new packet type must be added here as well as in fixedSize() and the decoder's switch, or its
// datagrams are rejected as unknown.
bool knownType(uint16_t type) {
    switch (static_cast<RemotePacketType>(type)) {
        case RemotePacketType::MultiTouch:
        case RemotePacketType::Sensor:
        case RemotePacketType::Key:
        case RemotePacketType::DelayStatistics:
        case RemotePacketType::PointStatus:
        case RemotePacketType::JoystickKey:
        case RemotePacketType::Rocker:
        case RemotePacketType::KeepAwake: return true;
    }
    return false;
}

}  // namespace

std::string RemotePacket::typeName() const {
    switch (static_cast<RemotePacketType>(type)) {
        case RemotePacketType::MultiTouch: return "multi-touch";
        case RemotePacketType::Sensor: return "sensor";
        case RemotePacketType::Key: return "key";
        case RemotePacketType::DelayStatistics: return "delay statistics";
        case RemotePacketType::PointStatus: return "point status";
        case RemotePacketType::JoystickKey: return "joystick key";
        case RemotePacketType::Rocker: return "rocker";
        case RemotePacketType::KeepAwake: return "keep-awake";
    }
    char text[8];
    // Six characters and the terminator fit the 8-byte buffer because type has 16 bits, at most
    // four hex digits.
    std::snprintf(text, sizeof text, "0x%04X", type);
    return text;
}

// Returns null for a code outside the table; summary() then prints the number alone.
const char* keyName(uint32_t keyCode) {
    switch (keyCode) {
        case 3: return "home";
        case 4: return "back";
        case 19: return "up";
        case 20: return "down";
        case 21: return "left";
        case 22: return "right";
        case 23: return "centre";
        case 66: return "enter";
        case 82: return "menu";
        case 96: return "A";
        case 97: return "B";
        case 99: return "X";
        case 100: return "Y";
        case 102: return "LT";
        case 103: return "RT";
        case 104: return "LB";
        case 105: return "RB";
        case 108: return "start";
        case 168: return "zoom in";
        case 169: return "zoom out";
        default: return nullptr;
    }
}

std::string RemotePacket::summary() const {
    char text[160];
    std::string line = typeName();
    // Fields of a malformed packet are not printed, as they may hold defaults. A 3-byte datagram
    // has type 0 and reads "0x0000 (malformed: shorter than the header (3 bytes))".
    if (!wellFormed) return line + " (malformed: " + problem + ")";
    switch (static_cast<RemotePacketType>(type)) {
        case RemotePacketType::MultiTouch:
            std::snprintf(text, sizeof text, " seq %u touch type %u, %u touches, current %u, up-time %lld ms", sequence,
                          touchType, touchCount, currentIndex, static_cast<long long>(uptimeMillis));
            line += text;
            for (const auto& touch : touches) {
                // Each touch is formatted by itself and appended, so the number of touches does
                // not have to fit the buffer. A pid of 0x0201 prints as slot 1, gen 2.
                std::snprintf(text, sizeof text, " [slot %u gen %u at %u,%u]", touch.slot(), touch.generation(),
                              touch.x, touch.y);
                line += text;
            }
            return line;
        case RemotePacketType::Sensor:
            std::snprintf(text, sizeof text, " type %u x %d y %d z %d accuracy %d", sensorType, sensorX, sensorY,
                          sensorZ, accuracy);
            return line + text;
        case RemotePacketType::Key:
        case RemotePacketType::JoystickKey:
            std::snprintf(text, sizeof text, " %s code %u", keyAction == 0 ? "press" : keyAction == 1 ? "release" : "action",
                          keyCode);
            line += text;
            if (const char* name = keyName(keyCode)) line += std::string(" (") + name + ")";
            return line;
        case RemotePacketType::Rocker:
            std::snprintf(text, sizeof text, " type %d at %d,%d", rockerType, rockerX, rockerY);
            return line + text;
        case RemotePacketType::PointStatus:
            std::snprintf(text, sizeof text, " seq %u mask 0x%X", sequence, static_cast<unsigned>(pointStatus));
            return line + text;
        case RemotePacketType::KeepAwake:
            std::snprintf(text, sizeof text, " seq %u up-time %lld ms", sequence, static_cast<long long>(uptimeMillis));
            return line + text;
        case RemotePacketType::DelayStatistics: return line;
    }
    return line;
}

RemotePacket decodeRemotePacket(const platform::Data& datagram) {
    RemotePacket packet;
    const size_t size = datagram.size();
    if (size < 6) {
        packet.problem = "shorter than the header (" + std::to_string(size) + " bytes)";
        return packet;
    }
    const uint8_t* p = datagram.data();
    packet.length = u16(p);
    packet.type = u16(p + 2);
    packet.sequence = u16(p + 4);
    // The length field leaves out its own two bytes, so a 14-byte datagram must carry 12. Both
    // truncated datagrams and ones with extra bytes stop here.
    if (size_t{packet.length} + 2 != size) {
        packet.problem = "length field " + std::to_string(packet.length) + " in a packet of " + std::to_string(size) +
                         " bytes";
        return packet;
    }
    if (!knownType(packet.type)) {
        packet.problem = "unknown type";
        return packet;
    }
    const auto type = static_cast<RemotePacketType>(packet.type);
    if (type == RemotePacketType::MultiTouch) {
        // The fixed part ends at byte 16, and the reads below reach its last byte.
        if (size < 16) {
            packet.problem = "multi-touch packet of " + std::to_string(size) + " bytes";
            return packet;
        }
        packet.touchType = u16(p + 6);
        packet.touchCount = u16(p + 8);
        packet.currentIndex = u16(p + 10);
        packet.uptimeMillis = u32(p + 12);
        if (packet.touchCount > 8) {
            packet.problem = "count " + std::to_string(packet.touchCount) + " above 8";
            return packet;
        }
        // Six bytes per touch follow the fixed part: two touches need 16 + 12 = 28 bytes. This
        // equality is what keeps the loop below inside the datagram.
        if (size != 16 + 6 * size_t{packet.touchCount}) {
            packet.problem = "count " + std::to_string(packet.touchCount) + " in a packet of " + std::to_string(size) +
                             " bytes";
            return packet;
        }
        for (size_t i = 0; i < packet.touchCount; ++i) {
            const uint8_t* t = p + 16 + 6 * i;
            packet.touches.push_back({u16(t), u16(t + 2), u16(t + 4)});
        }
        // With no touches the index has nothing to point at, so any value passes. Otherwise it
        // must be below the count: index 2 with two touches fails, though the touches stay in the
        // packet.
        if (packet.touchCount > 0 && packet.currentIndex >= packet.touchCount) {
            packet.problem = "current index " + std::to_string(packet.currentIndex) + " past the touches";
            return packet;
        }
        packet.wellFormed = true;
        return packet;
    }
    // From here each type has one exact size, so the offsets in the switch need no further checks.
    if (size != fixedSize(packet.type)) {
        packet.problem = packet.typeName() + " packet of " + std::to_string(size) + " bytes";
        return packet;
    }
    switch (type) {
        case RemotePacketType::Sensor:
            packet.sensorType = u16(p + 6);
            packet.sensorX = s32(p + 8);
            packet.sensorY = s32(p + 12);
            packet.sensorZ = s32(p + 16);
            packet.accuracy = s32(p + 20);
            break;
        case RemotePacketType::Key:
        case RemotePacketType::JoystickKey:
            packet.keyAction = u16(p + 6);
            packet.keyCode = u16(p + 8);
            // The action and the code are already stored, so a packet rejected for its tail still
            // carries them.
            if (u32(p + 10) != 0) {
                packet.problem = "non-zero tail";
                return packet;
            }
            break;
        case RemotePacketType::Rocker:
            packet.rockerType = s16(p + 6);
            packet.rockerX = s16(p + 8);
            packet.rockerY = s16(p + 10);
            break;
        case RemotePacketType::PointStatus: packet.pointStatus = s32(p + 6); break;
        // Sign-extended, unlike the multi-touch up-time: FF FF FF FF gives -1 here and 4294967295
        // there.
        case RemotePacketType::KeepAwake: packet.uptimeMillis = s32(p + 6); break;
        case RemotePacketType::DelayStatistics:
            // The 16 bytes after the header must all be zero; none of them is stored.
            for (size_t i = 6; i < size; ++i) {
                if (p[i] != 0) {
                    packet.problem = "non-zero body";
                    return packet;
                }
            }
            break;
        case RemotePacketType::MultiTouch: break;
    }
    packet.wellFormed = true;
    return packet;
}

}  // namespace sim
