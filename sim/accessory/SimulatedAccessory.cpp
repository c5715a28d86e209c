/*
 * Plays the far end of an accessory over a socket pair. One thread reads until the link ends and
 * appends time-stamped chunks, and the query methods copy or scan them under the same mutex.
 */
#include "sim/accessory/SimulatedAccessory.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/Clock.h"

namespace sim {

std::unique_ptr<SimulatedAccessory> SimulatedAccessory::plugIn(platform::AccessoryDescription description) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
    auto simulated = std::make_unique<SimulatedAccessory>(pair[1]);
    simulated->accessory_ = platform::AccessoryManager::shared().attach(std::move(description), pair[0]);
    // The thread holds a raw pointer, which stays valid because the destructor joins the thread
    // before any member goes.
    simulated->reader_ = std::thread([raw = simulated.get()] { raw->run(); });
    return simulated;
}

SimulatedAccessory::SimulatedAccessory(int socket) : fd_(socket) {}

SimulatedAccessory::~SimulatedAccessory() {
    // The order matters: unplugging wakes the reader from a wait without limit, joining lets it
    // finish, and only then can the descriptor be closed without the reader still using its
    // number.
    unplug();
    if (reader_.joinable()) reader_.join();
    ::close(fd_);
}

bool SimulatedAccessory::send(const std::vector<uint8_t>& bytes) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE. A partial write also
    // answers false.
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void SimulatedAccessory::unplug() {
    if (stopping_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the reader and ends the phone's side
}

void SimulatedAccessory::run() {
    std::vector<uint8_t> chunk(64 * 1024);
    while (!stopping_.load()) {
        pollfd fds{fd_, POLLIN, 0};
        if (::poll(&fds, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        const ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
        if (n <= 0) {
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return;
        }
        // Taken before the lock, so waiting for a query to finish does not make the arrival look
        // later.
        const double now = platform::Clock::uptime();
        std::lock_guard lock(mutex_);
        arrivals_.push_back({now, std::vector<uint8_t>(chunk.begin(), chunk.begin() + n)});
        receivedCount_ += static_cast<size_t>(n);
    }
}

std::vector<SimulatedAccessory::Arrival> SimulatedAccessory::arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
}

std::vector<uint8_t> SimulatedAccessory::received() const {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> all;
    for (const auto& arrival : arrivals_) all.insert(all.end(), arrival.bytes.begin(), arrival.bytes.end());
    return all;
}

size_t SimulatedAccessory::receivedCount() const {
    std::lock_guard lock(mutex_);
    return receivedCount_;
}

double SimulatedAccessory::arrivalTimeOfByte(size_t offset) const {
    std::lock_guard lock(mutex_);
    // With arrivals of 10 and 5 bytes, offset 12 is not below 10 but is below 15, so the second
    // time is returned; offset 15 gives -1.
    size_t start = 0;
    for (const auto& arrival : arrivals_) {
        if (offset < start + arrival.bytes.size()) return arrival.uptime;
        start += arrival.bytes.size();
    }
    return -1;
}

}  // namespace sim
