// SimulatedAccessory: the far end of an accessory link. Plugging it in hands one end of a socket
// pair to the platform's accessory manager (which announces the accessory); the simulated end
// records every read with the Clock's up-time at which it arrived, and can send bytes to the phone.
// Unplugging (or destroying it) closes its end, which the phone sees as the accessory going away.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/accessory/Accessory.h"

namespace sim {

class SimulatedAccessory {
public:
    struct Arrival {
        double uptime;  // platform::Clock::uptime() when the bytes were read
        std::vector<uint8_t> bytes;
    };

    // Plugs in an accessory with this name, these protocols and this output buffer size.
    static std::unique_ptr<SimulatedAccessory> plugIn(platform::AccessoryDescription description);
    ~SimulatedAccessory();

    const std::shared_ptr<platform::Accessory>& accessory() const { return accessory_; }

    // Writes all of `bytes` to the phone in one write call.
    bool send(const std::vector<uint8_t>& bytes);
    // Closes this end: the phone loses the accessory.
    void unplug();

    std::vector<Arrival> arrivals() const;
    std::vector<uint8_t> received() const;
    size_t receivedCount() const;
    // The up-time at which the byte at `offset` of everything received arrived (-1: not yet).
    double arrivalTimeOfByte(size_t offset) const;

    explicit SimulatedAccessory(int socket);

private:
    void run();

    int fd_;
    std::atomic<bool> stopping_{false};
    std::shared_ptr<platform::Accessory> accessory_;
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    size_t receivedCount_ = 0;
    std::thread reader_;
};

}  // namespace sim
