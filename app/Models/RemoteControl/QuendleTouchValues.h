// The values the multi-touch sender attaches to each platform touch object: the slot it gave the
// finger, the slot's generation, the position, whether this touch caused the event, and the
// direction a finger holds on a quarter pad. A plain record, so packets can be built and tested
// without the UI layer; the UI layer keeps one per live touch.
#pragma once

#include <cstdint>
#include <string>

namespace quendle {

class QuendleTouchValues {
public:
    // Unset values read as these.
    static constexpr int8_t kUnsetSlot = 127;
    static constexpr double kUnsetPosition = 9223372036854775808.0;  // 2^63
    static constexpr int64_t kUnsetDirection = INT64_MIN;

    int8_t pid() const { return pid_; }
    void setPid(int8_t v) { pid_ = v; }
    int8_t pidStatus() const { return pidStatus_; }
    void setPidStatus(int8_t v) { pidStatus_ = v; }
    // Stored in double precision, read back in single precision.
    float x() const { return static_cast<float>(x_); }
    void setX(double v) { x_ = v; }
    float y() const { return static_cast<float>(y_); }
    void setY(double v) { y_ = v; }
    bool isCurrentPoint() const { return isCurrentPoint_; }
    void setIsCurrentPoint(bool v) { isCurrentPoint_ = v; }
    int64_t direction() const { return direction_; }
    void setDirection(int64_t v) { direction_ = v; }

    // (pidStatus << 8) | (pid & 0xFF), low 16 bits: the touch's identity in the multi-touch packet.
    uint16_t pidForRemote() const {
        return static_cast<uint16_t>((static_cast<uint16_t>(static_cast<uint8_t>(pidStatus_)) << 8) |
                                     static_cast<uint8_t>(pid_));
    }
    // (pidStatus << 4) | (pid & 0x0F), low 8 bits: the same for the accessory form.
    int8_t pidForDongle() const {
        return static_cast<int8_t>(static_cast<uint8_t>((static_cast<uint8_t>(pidStatus_) << 4) |
                                                        (static_cast<uint8_t>(pid_) & 0x0F)));
    }

    std::string description() const;

    friend bool operator==(const QuendleTouchValues&, const QuendleTouchValues&) = default;

private:
    int8_t pid_ = kUnsetSlot;
    int8_t pidStatus_ = kUnsetSlot;
    double x_ = kUnsetPosition;
    double y_ = kUnsetPosition;
    bool isCurrentPoint_ = false;
    int64_t direction_ = kUnsetDirection;
};

}  // namespace quendle
