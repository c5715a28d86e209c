// The fixed-size remote-control packets. Layouts (after the 6-byte header: length, type, sequence):
//
//   key / joystick key  14 bytes  00 0C | 8006 or 8012 | 0000 | action u16 | code u16 | 00000000
//   rocker              12 bytes  00 0A | 8013 | 0000 | type i16 | x i16 | y i16
//   sensor              24 bytes  00 16 | 8004 | 0000 | type u16 | X*-10000 i32 | Y*-10000 i32 |
//                                 Z*-10000 i32 | accuracy*10000 i32
//   point status        10 bytes  00 08 | 8011 | own counter & 1FFF | slot mask i32
//   keep-awake          10 bytes  00 08 | 9999 | own counter (16 bits) | uptime ms i32
//   delay statistics    22 bytes  00 14 | 8010 | 0000 | 16 zero bytes
//
// Integers taken from floating-point values are truncated toward zero and saturate at the bounds of
// their width.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/Libraries/Wire/ByteOrder.h"
#include "app/Models/RemoteControl/BaseRemoteMessage.h"

namespace quendle {

// A key press or release in Android key-code numbering. Game-pad keys travel as joystick keys.
class RemoteKeycodeMessage : public BaseRemoteMessage {
public:
    RemoteKeycodeMessage() = default;
    // Never reads a packet (the box sends none): no message, whatever the bytes.
    static std::optional<RemoteKeycodeMessage> fromData(wire::Bytes) { return std::nullopt; }

    static RemoteKeycodeMessage keyCodeMessageWithKeyAction(int64_t keyAction, int64_t keyCode);
    static RemoteKeycodeMessage joystickKeycodeMessageWithKeyAction(int64_t keyAction, int64_t keyCode);

    int64_t keyCode() const { return keyCode_; }
    void setKeyCode(int64_t v) { keyCode_ = v; }
    // 0 press, 1 release.
    int64_t keyAction() const { return keyAction_; }
    void setKeyAction(int64_t v) { keyAction_ = v; }
    uint16_t type() const { return type_; }
    void setType(uint16_t v) { type_ = v; }

    platform::Data toData(const RemotePacketEnvironment& environment) override;

private:
    int64_t keyCode_ = 0;
    int64_t keyAction_ = 0;
    uint16_t type_ = PVRCCommandTypeKeycode;
};

// The analogue stick: coordinates 0..256 with the centre at 128, and the movement type
// (0 horizontal, 1 vertical, 2 released).
class RockerMessage : public BaseRemoteMessage {
public:
    RockerMessage() = default;
    // Never reads a packet (the box sends none): no message, whatever the bytes.
    static std::optional<RockerMessage> fromData(wire::Bytes) { return std::nullopt; }

    // The point's coordinates become 32-bit integers (toward zero, saturating) cut to 16 bits.
    static RockerMessage rockerMessageWithLocation(double x, double y, int16_t type);

    int16_t x() const { return x_; }
    void setX(int16_t v) { x_ = v; }
    int16_t y() const { return y_; }
    void setY(int16_t v) { y_ = v; }
    int16_t type() const { return type_; }
    void setType(int16_t v) { type_ = v; }

    platform::Data toData(const RemotePacketEnvironment& environment) override;

private:
    int16_t x_ = 0;
    int16_t y_ = 0;
    int16_t type_ = 0;
};

// One accelerometer sample in metres per second squared.
class PVRCMsgSensor : public BaseRemoteMessage {
public:
    // Type 1 (accelerometer), accuracy 3.
    PVRCMsgSensor() = default;
    // Never reads a packet (the box sends none): no message, whatever the bytes.
    static std::optional<PVRCMsgSensor> fromData(wire::Bytes) { return std::nullopt; }

    double SensorX() const { return sensorX_; }
    void setSensorX(double v) { sensorX_ = v; }
    double SensorY() const { return sensorY_; }
    void setSensorY(double v) { sensorY_ = v; }
    double SensorZ() const { return sensorZ_; }
    void setSensorZ(double v) { sensorZ_ = v; }
    int64_t type() const { return type_; }
    void setType(int64_t v) { type_ = v; }
    int64_t accuracy() const { return accuracy_; }
    void setAccuracy(int64_t v) { accuracy_ = v; }

    platform::Data toData(const RemotePacketEnvironment& environment) override;
    std::string description() const;

private:
    double sensorX_ = 0;
    double sensorY_ = 0;
    double sensorZ_ = 0;
    int64_t type_ = 1;
    int64_t accuracy_ = 3;
};

// The set of touch slots that are down: bit s for slot s.
class PVRCMsgPointStatusUpdate : public BaseRemoteMessage {
public:
    // Restarts the packet's own counter at 0 (the touch view does it when it starts).
    static void resetSeq();

    int32_t pointStatus() const { return pointStatus_; }
    void setPointStatus(int32_t v) { pointStatus_ = v; }

    platform::Data toData(const RemotePacketEnvironment& environment) override;

private:
    int32_t pointStatus_ = 0;
};

// A keep-awake beat; its counter runs through all 16 bits.
class MakeNetworkNotSleepRequest : public BaseRemoteMessage {
public:
    platform::Data toData(const RemotePacketEnvironment& environment) override;
};

class PVRCMsgDelaySatisticsRequest : public BaseRemoteMessage {
public:
    // Not written into the packet.
    int64_t remoteTimeStamp() const { return remoteTimeStamp_; }
    void setRemoteTimeStamp(int64_t v) { remoteTimeStamp_ = v; }

    platform::Data toData(const RemotePacketEnvironment& environment) override;

private:
    int64_t remoteTimeStamp_ = 0;
};

// The box's delay-statistics answer: its first 8 bytes, little-endian, as the remote time stamp
// (0 when fewer than 8 bytes came).
class PVRCMsgDelaySatisticsResponse : public BaseRemoteMessage {
public:
    PVRCMsgDelaySatisticsResponse() = default;
    explicit PVRCMsgDelaySatisticsResponse(wire::Bytes bytes);

    int64_t remoteTimeStamp() const { return remoteTimeStamp_; }
    void setRemoteTimeStamp(int64_t v) { remoteTimeStamp_ = v; }

private:
    int64_t remoteTimeStamp_ = 0;
};

}  // namespace quendle
