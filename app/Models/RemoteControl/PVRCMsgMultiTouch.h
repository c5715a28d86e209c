// The multi-touch packet (0x8003): the fingers on the mirrored screen, sent by its touch view.
//
//   0      2      4           6      8      10       12            16 + 6i
//   +------+------+-----------+------+------+--------+-------------+----+----+--------------+
//   |14+6n |0x8003|seq&0x1FFF | type |  n   | current| uptime (ms) | x' | y' | pidForRemote | x n
//   +------+------+-----------+------+------+--------+-------------+----+----+--------------+
//
// Positions are rescaled to a 19200 x 10800 grid by the main screen's longer (L) and shorter (S)
// side: x' = x * 1920 / L * 10, y' = y * 1080 / S * 10. At most 8 touches travel; extra ones are
// left out of the count and the length as well as the body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/Models/RemoteControl/BaseRemoteMessage.h"
#include "app/Models/RemoteControl/QuendleTouchValues.h"

namespace quendle {

enum PVRCTouchType : int64_t {
    PVRCTouchTypeDown = 0,
    PVRCTouchTypeUp = 1,
    PVRCTouchTypeMove = 2,
    PVRCTouchTypePointDown = 5,
    PVRCTouchTypePointUp = 6,
};

class PVRCMsgMultiTouch : public BaseRemoteMessage {
public:
    static constexpr size_t kMaximumTouches = 8;

    // Never reads a packet (the box sends none): no message, whatever the bytes.
    static std::optional<PVRCMsgMultiTouch> fromData(wire::Bytes) { return std::nullopt; }

    struct Size {
        double width = 0;
        double height = 0;
    };

    int64_t touchType() const { return touchType_; }
    // Also sets important: every type but Move is sent twice.
    void setTouchType(int64_t type);
    const std::vector<QuendleTouchValues>& touchArray() const { return touchArray_; }
    void setTouchArray(std::vector<QuendleTouchValues> touches) { touchArray_ = std::move(touches); }
    // Kept for the sender; neither writer reads it (they read the main screen's bounds).
    Size screenSize() const { return screenSize_; }
    void setScreenSize(Size size) { screenSize_ = size; }

    platform::Data toData(const RemotePacketEnvironment& environment) override;

    // The accessory form (no packet header; nothing sends it over the network):
    //   5A 5A A5 A5, u8 12+5n, u8 0x12, u16 accessory counter, u8 type, u16 L, u16 S, u8 n,
    //   u8 current, n x (u16 x*10, u16 y*10, u8 pidForDongle), u16 sum of bytes 4 .. 14+5n.
    platform::Data toDataViaDongle(const RemotePacketEnvironment& environment);
    // The accessory counter: the current value, then adds 1.
    uint16_t dongleUSBSequence();

    static std::string desForType(int64_t type);
    std::string description() const;

private:
    int64_t touchType_ = 0;
    std::vector<QuendleTouchValues> touchArray_;
    Size screenSize_;
};

}  // namespace quendle
