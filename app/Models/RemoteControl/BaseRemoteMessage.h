// Remote-control packets: one UDP datagram per input event, sent to the box's remote-control port.
// Every multi-byte field is big-endian. Every packet begins with the same 6-byte header:
//
//   0        2              4          6
//   +--------+--------------+----------+------------------
//   | length | command type | sequence | body ...
//   | total-2| PVRCCommand  | 0 or per | per packet type
//   +--------+--------------+----------+------------------
//
// Packets are values: a sender makes one, sets its fields and hands it to the remote-control
// channel, which serialises it with toData() and sends the bytes. Writers that use a sequence
// counter advance it on each toData() call, so serialise each packet once per datagram sent.
#pragma once

#include <cstdint>
#include <typeinfo>

#include "app/Libraries/Wire/ByteOrder.h"
#include "platform/core/Value.h"

namespace quendle {

enum PVRCCommandType : uint16_t {
    PVRCCommandTypeMultiTouch = 0x8003,
    PVRCCommandTypeSensor = 0x8004,
    PVRCCommandTypeKeycode = 0x8006,
    PVRCCommandTypeDelayStatisticsRequest = 0x8010,
    PVRCCommandTypePointStatusUpdate = 0x8011,
    PVRCCommandTypeJoystickKeycode = 0x8012,
    PVRCCommandTypeRocker = 0x8013,
    PVRCCommandTypeMakeNetworkNotSleep = 0x9999,
};

// What a packet reads of the phone at the moment it is serialised: the monotonic up-time and the
// main screen's bounds in points (the multi-touch packet scales positions by the screen). The
// channel fills it from the platform's clock and screen for each packet.
struct RemotePacketEnvironment {
    double systemUptime = 0;
    double mainScreenWidth = 0;
    double mainScreenHeight = 0;
};

class BaseRemoteMessage {
public:
    BaseRemoteMessage() = default;
    // The box sends the phone nothing on this channel, so its readers read nothing: this one
    // ignores the bytes and makes a message that is not important, and `classFromData` names no
    // message class whatever the bytes.
    explicit BaseRemoteMessage(wire::Bytes) {}
    static const std::type_info* classFromData(wire::Bytes) { return nullptr; }
    virtual ~BaseRemoteMessage() = default;

    // The channel sends an important packet twice (only the multi-touch packet sets it).
    bool important() const { return important_; }
    void setImportant(bool v) { important_ = v; }

    // The packet's bytes, built fresh on each call; empty for a message that is not sent.
    virtual platform::Data toData(const RemotePacketEnvironment& environment);

private:
    bool important_ = false;
};

// The process-wide command sequence, shared by the packets that carry one in their header.
class PVPacketHelper {
public:
    // The current value, then adds 1 (wrapping from 0xFFFF to 0).
    static uint16_t commandMsgSequence();
    static void resetMsgSequence();
};

}  // namespace quendle
