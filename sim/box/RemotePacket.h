// The remote-control packets as the box reads them off its UDP port.
//
// Every packet starts with three big-endian 16-bit words: length (the bytes after this word),
// packet type and sequence; the body depends on the type. The decoder checks each packet's size
// against its type and keeps every field it finds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace sim {

enum class RemotePacketType : uint16_t {
    MultiTouch = 0x8003,
    Sensor = 0x8004,
    Key = 0x8006,
    DelayStatistics = 0x8010,
    PointStatus = 0x8011,
    JoystickKey = 0x8012,
    Rocker = 0x8013,
    KeepAwake = 0x9999,
};

struct RemoteTouch {
    uint16_t x = 0;     // 0..19200 across the longer side of the phone's screen
    uint16_t y = 0;     // 0..10800 across the shorter side
    uint16_t pid = 0;   // generation << 8 | slot
    uint8_t slot() const { return static_cast<uint8_t>(pid & 0xFF); }
    uint8_t generation() const { return static_cast<uint8_t>(pid >> 8); }
    friend bool operator==(const RemoteTouch&, const RemoteTouch&) = default;
};

struct RemotePacket {
    // Header.
    uint16_t length = 0;
    uint16_t type = 0;
    uint16_t sequence = 0;
    bool wellFormed = false;   // the size fits the type and the length field
    std::string problem;       // why not

    // Multi-touch (0x8003).
    uint16_t touchType = 0;    // 0 down, 1 up, 2 move, 5 point down, 6 point up
    uint16_t touchCount = 0;
    uint16_t currentIndex = 0;
    std::vector<RemoteTouch> touches;

    // Multi-touch (unsigned) and keep-awake (signed): the phone's up-time in milliseconds.
    int64_t uptimeMillis = 0;

    // Sensor (0x8004): values as sent (metres per second squared times -10000; accuracy times 10000).
    uint16_t sensorType = 0;
    int32_t sensorX = 0, sensorY = 0, sensorZ = 0;
    int32_t accuracy = 0;

    // Key (0x8006) and joystick key (0x8012).
    uint16_t keyAction = 0;    // 0 press, 1 release
    uint16_t keyCode = 0;

    // Rocker (0x8013).
    int16_t rockerType = 0;    // 0 horizontal, 1 vertical, 2 released
    int16_t rockerX = 0, rockerY = 0;

    // Point status (0x8011): bit s set while touch slot s is down.
    int32_t pointStatus = 0;

    // "key", "joystick key", "multi-touch" ...; "0x...." for an unknown type.
    std::string typeName() const;
    // One line for logs: the type and its fields; key packets also name their key
    // ("key press code 22 (right)").
    std::string summary() const;
};

RemotePacket decodeRemotePacket(const platform::Data& datagram);

// The name of an Android key code the phone sends ("right", "enter", "zoom in"); none for others.
const char* keyName(uint32_t keyCode);

}  // namespace sim
