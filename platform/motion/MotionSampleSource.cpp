/*
 * Keeps the process's current motion source, together with a settable source that also serves as
 * the default. The settable source takes one mutex in its setters and its reads, so a sampling
 * thread sees a reading or an error whole. source() copies the shared pointer under a separate
 * lock, so a caller holding the old source can finish its read after setSource has installed
 * another.
 */
#include "platform/motion/MotionSampleSource.h"

namespace platform {

StaticMotionSampleSource::StaticMotionSampleSource(Acceleration reading) : reading_(reading) {}

void StaticMotionSampleSource::setAccelerometerAvailable(bool available) {
    std::lock_guard lock(mutex_);
    accelerometerAvailable_ = available;
}

void StaticMotionSampleSource::setDeviceMotionAvailable(bool available) {
    std::lock_guard lock(mutex_);
    deviceMotionAvailable_ = available;
}

void StaticMotionSampleSource::setAcceleration(Acceleration reading) {
    std::lock_guard lock(mutex_);
    reading_ = reading;
}

void StaticMotionSampleSource::setError(std::optional<Error> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

size_t StaticMotionSampleSource::readCount() const {
    std::lock_guard lock(mutex_);
    return readCount_;
}

bool StaticMotionSampleSource::isAccelerometerAvailable() const {
    std::lock_guard lock(mutex_);
    return accelerometerAvailable_;
}

bool StaticMotionSampleSource::isDeviceMotionAvailable() const {
    std::lock_guard lock(mutex_);
    return deviceMotionAvailable_;
}

std::variant<Acceleration, Error> StaticMotionSampleSource::readAccelerometer() {
    std::lock_guard lock(mutex_);
    // Counted before the error check, so a failed reading counts too: two samples and one error
    // make 3.
    ++readCount_;
    if (error_) return *error_;
    return reading_;
}

namespace {

// Never destroyed: sampling timers of managers that outlive main may still read the source while
// the process exits.
std::mutex& sourceMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::shared_ptr<MotionSampleSource>& storedSource() {
    static auto* s = new std::shared_ptr<MotionSampleSource>(std::make_shared<StaticMotionSampleSource>());
    return *s;
}

}  // namespace

namespace MotionSensors {

std::shared_ptr<MotionSampleSource> source() {
    std::lock_guard lock(sourceMutex());
    return storedSource();
}

void setSource(std::shared_ptr<MotionSampleSource> source) {
    std::lock_guard lock(sourceMutex());
    // Null installs a newly made default, with its own reading and a count of 0, not the object
    // the process started with.
    storedSource() = source ? std::move(source) : std::make_shared<StaticMotionSampleSource>();
}

}  // namespace MotionSensors

}  // namespace platform
