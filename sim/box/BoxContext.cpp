/*
 * Holds what the parts of one box share: records of traffic, which callers read back as copies,
 * and the profile and logger. The recorder and the context have a mutex each, held for one call at
 * a time, so a count and a copy taken one after the other may differ. Logging adds a second lock,
 * kept while the logger runs.
 */
#include "sim/box/BoxContext.h"

#include <atomic>
#include <cstddef>

#include "platform/runtime/DispatchQueue.h"

namespace sim {

uint64_t nextArrivalOrder() {
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

const char* channelName(BoxChannel channel) {
    switch (channel) {
        case BoxChannel::Discovery: return "discovery";
        case BoxChannel::Heartbeat: return "heartbeat";
        case BoxChannel::RemoteControl: return "remote";
    }
    return "?";
}

namespace {

// Drops the oldest entries once the record holds twice its capacity, so that trimming costs
// little per entry.
template <class T>
void trim(std::vector<T>& record, size_t capacity) {
    // With capacity 100, nothing happens up to 199 entries and the 200th leaves the newest 100.
    // Capacity 0 has to return here, or the erase below would empty the record.
    if (capacity == 0 || record.size() < 2 * capacity) return;
    record.erase(record.begin(), record.end() - static_cast<std::ptrdiff_t>(capacity));
}

}  // namespace

void BoxRecorder::setCapacity(size_t capacity) {
    std::lock_guard lock(mutex_);
    capacity_ = capacity;
    trim(received_, capacity_);
    trim(sent_, capacity_);
}

void BoxRecorder::addReceived(ReceivedDatagram datagram) {
    std::lock_guard lock(mutex_);
    received_.push_back(std::move(datagram));
    trim(received_, capacity_);
}

void BoxRecorder::addSent(SentDatagram datagram) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(datagram));
    trim(sent_, capacity_);
}

std::vector<ReceivedDatagram> BoxRecorder::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<ReceivedDatagram> BoxRecorder::received(BoxChannel channel) const {
    std::lock_guard lock(mutex_);
    std::vector<ReceivedDatagram> out;
    for (const auto& d : received_) {
        if (d.channel == channel) out.push_back(d);
    }
    return out;
}

std::vector<SentDatagram> BoxRecorder::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<SentDatagram> BoxRecorder::sent(BoxChannel channel) const {
    std::lock_guard lock(mutex_);
    std::vector<SentDatagram> out;
    for (const auto& d : sent_) {
        if (d.channel == channel) out.push_back(d);
    }
    return out;
}

// Command 0 also matches datagrams without a link header. Entries already trimmed or cleared are
// not counted.
size_t BoxRecorder::countReceived(uint32_t command) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& d : received_) n += d.command() == command ? 1 : 0;
    return n;
}

size_t BoxRecorder::countReceived(BoxChannel channel) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& d : received_) n += d.channel == channel ? 1 : 0;
    return n;
}

size_t BoxRecorder::countSent(BoxChannel channel) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& d : sent_) n += d.channel == channel ? 1 : 0;
    return n;
}

void BoxRecorder::clear() {
    std::lock_guard lock(mutex_);
    received_.clear();
    sent_.clear();
}

// The class declares profile_ before queue_, so the profile is initialised first and its host can
// name the queue.
BoxContext::BoxContext(BoxProfile profile)
    : profile_(std::move(profile)), queue_(platform::DispatchQueue::create("sim.box." + profile_.host)) {}

BoxProfile BoxContext::profile() const {
    std::lock_guard lock(mutex_);
    return profile_;
}

// `change` runs with mutex_ held, and that mutex is not recursive, so it must not call profile(),
// log() or another locking method of this context.
void BoxContext::updateProfile(const std::function<void(BoxProfile&)>& change) {
    std::lock_guard lock(mutex_);
    change(profile_);
}

void BoxContext::setLogger(std::function<void(const std::string&)> logger, bool verbose) {
    // Same lock order as in log(); taking them the other way round could deadlock the two.
    std::lock_guard calling(loggerCall_);
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
    verbose_ = verbose;
}

void BoxContext::log(const std::string& line) const {
    std::lock_guard calling(loggerCall_);
    std::function<void(const std::string&)> logger;
    std::string host;
    {
        // The logger is copied here and called with mutex_ released, so it may read the profile,
        // or replace itself while the copy runs.
        std::lock_guard lock(mutex_);
        logger = logger_;
        host = profile_.host;
    }
    if (logger) logger("[box " + host + "] " + line);
}

bool BoxContext::logs() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(logger_);
}

bool BoxContext::verbose() const {
    std::lock_guard lock(mutex_);
    return verbose_;
}

}  // namespace sim
