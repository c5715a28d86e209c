// MotionSampleSource: where the phone's motion sensors get their readings.
//
// Linux has no accelerometer, so the readings come from a source that the process installs: the
// default one reports a phone lying still, face up; tests install a StaticMotionSampleSource and
// set the reading (or an error, or a missing sensor) for the samples that follow. Every motion
// manager of the process reads the same source, each at its own update interval.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include "platform/core/Error.h"

namespace platform {

// An acceleration in units of g along the device's own axes: x to the right of the screen, y to its
// top edge, z out of the screen. A phone held upright and still reads (0, -1, 0).
struct Acceleration {
    double x = 0;
    double y = 0;
    double z = 0;
    friend bool operator==(const Acceleration&, const Acceleration&) = default;
};

// One accelerometer sample as a motion manager delivers it.
struct AccelerometerData {
    Acceleration acceleration;
    double timestamp = 0;  // Clock::uptime() when the sample was taken
};

class MotionSampleSource {
public:
    virtual ~MotionSampleSource() = default;
    virtual bool isAccelerometerAvailable() const = 0;
    virtual bool isDeviceMotionAvailable() const = 0;
    // The accelerometer's reading at this moment, or the error the sensor reports instead.
    // Called from the motion managers' sampling threads.
    virtual std::variant<Acceleration, Error> readAccelerometer() = 0;
};

// A source with settable availability and a settable reading; thread-safe.
class StaticMotionSampleSource : public MotionSampleSource {
public:
    explicit StaticMotionSampleSource(Acceleration reading = {0, 0, -1});

    void setAccelerometerAvailable(bool available);
    void setDeviceMotionAvailable(bool available);
    void setAcceleration(Acceleration reading);
    // While set, every reading reports this error instead of a sample.
    void setError(std::optional<Error> error);
    // Readings taken so far (by every manager together).
    size_t readCount() const;

    bool isAccelerometerAvailable() const override;
    bool isDeviceMotionAvailable() const override;
    std::variant<Acceleration, Error> readAccelerometer() override;

private:
    mutable std::mutex mutex_;
    bool accelerometerAvailable_ = true;
    bool deviceMotionAvailable_ = true;
    Acceleration reading_;
    std::optional<Error> error_;
    size_t readCount_ = 0;
};

namespace MotionSensors {
// The process-wide source (never null).
std::shared_ptr<MotionSampleSource> source();
// Installs a source; null restores the default one. Managers read the new source from their next
// sample on.
void setSource(std::shared_ptr<MotionSampleSource> source);
}  // namespace MotionSensors

}  // namespace platform
