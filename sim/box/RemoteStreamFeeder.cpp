/*
 * Loads a stream with its optional picture index and sends it from a thread of its own at a steady
 * rate. start() opens the sender and launches run(), which waits for the link, cuts the stream
 * into pieces at the picture offsets and queues each piece as units. The source is shared and
 * read-only; running_ tells the thread to leave, and mutex_ guards only the list of queue times.
 */
#include "sim/box/RemoteStreamFeeder.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/stream/StreamSender.h"

namespace sim {

namespace {

int64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

constexpr size_t kUnitBytes = 2036;  // video bytes of one stream unit (whole words)
constexpr size_t kTailPadding = 512;

}  // namespace

bool RemoteStreamSource::parseIndex(const std::string& text, std::vector<size_t>& offsets) {
    offsets.clear();
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        // Fifteen digits cannot overflow the 64-bit conversion below, and the digit test keeps
        // signs, spaces and carriage returns away from it.
        if (line.size() > 15 || line.find_first_not_of("0123456789") != std::string::npos) return false;
        const size_t value = std::stoull(line);
        // Offsets must rise strictly, so a repeated value fails too. Entries before the bad line
        // remain in offsets.
        if (!offsets.empty() && value <= offsets.back()) return false;
        offsets.push_back(value);
    }
    return true;
}

bool RemoteStreamSource::load(const std::string& path, RemoteStreamSource& out, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    out.stream.assign(std::istreambuf_iterator<char>(file), {});
    // Cleared so that an object loaded before does not keep old offsets when there is no index
    // file.
    out.pictureOffsets.clear();
    std::ifstream index(path + ".index");
    if (index) {
        std::stringstream text;
        text << index.rdbuf();
        // The offsets ascend, so checking the last one against the stream's size covers them all.
        if (!parseIndex(text.str(), out.pictureOffsets) ||
            (!out.pictureOffsets.empty() && out.pictureOffsets.back() >= out.stream.size())) {
            if (error) *error = "malformed index " + path + ".index";
            return false;
        }
    }
    return true;
}

RemoteStreamFeeder::RemoteStreamFeeder(std::shared_ptr<const RemoteStreamSource> source, std::string phoneHost,
                                       std::string boxHost)
    : source_(std::move(source)), phoneHost_(std::move(phoneHost)), boxHost_(std::move(boxHost)) {}

RemoteStreamFeeder::~RemoteStreamFeeder() { stop(); }

bool RemoteStreamFeeder::start() {
    StreamSender::Options options;
    options.phoneHost = phoneHost_;
    options.phonePort = source_->phonePort;
    options.ackPort = source_->ackPort;
    options.sourceHost = boxHost_;
    options.unitVideoBytes = int(kUnitBytes);
    sender_ = std::make_shared<StreamSender>(options);
    if (!sender_->open()) return false;
    // Set before the thread exists, because run() returns early when it finds this false.
    running_.store(true);
    thread_ = std::thread([this] { run(); });
    return true;
}

void RemoteStreamFeeder::stop() {
    running_.store(false);
    // The thread uses sender_, so it is joined before the sender is closed. The sending thread
    // must not call stop() itself, as it would be joining itself.
    if (thread_.joinable()) thread_.join();
    if (sender_) sender_->close();
}

int RemoteStreamFeeder::picturesQueued() const {
    std::lock_guard lock(mutex_);
    return int(queuedUs_.size());
}

std::vector<int64_t> RemoteStreamFeeder::pictureQueuedUs() const {
    std::lock_guard lock(mutex_);
    return queuedUs_;
}

void RemoteStreamFeeder::run() {
    // Hellos until the phone answers (it may open its stream port a little after the first beat).
    while (running_.load() && !sender_->linkUp(500)) {
    }
    const auto& stream = source_->stream;
    const auto& offsets = source_->pictureOffsets;
    // The end of each piece to send: the start of the next picture (rounded up to a whole word), and
    // the stream's end for the last one.
    std::vector<size_t> ends;
    // An offset of 5001 becomes 5004, so up to three bytes of the next picture travel with this
    // one. The first offset is not used: anything before it goes out with the first picture.
    for (size_t i = 1; i < offsets.size(); ++i) ends.push_back(std::min(stream.size(), (offsets[i] + 3) / 4 * 4));
    ends.push_back(stream.size());
    const auto period = std::chrono::microseconds(int64_t(1e6 / (source_->rate > 0 ? source_->rate : 30)));
    auto due = std::chrono::steady_clock::now();
    size_t sent = 0;
    uint8_t echo = 0;
    for (size_t end : ends) {
        if (!running_.load()) return;
        while (sent < end) {
            // A piece of 5004 bytes goes out as units of 2036, 2036 and 932.
            const size_t n = std::min(kUnitBytes, end - sent);
            std::vector<uint8_t> unit(stream.begin() + sent, stream.begin() + sent + n);
            // Pads with zeros to a whole word, which matters only when the stream's own length is
            // not a multiple of 4.
            unit.resize((unit.size() + 3) / 4 * 4, 0);
            sender_->queueUnit(0, unit, echo++);
            sent += n;
        }
        // The decoder reads ahead of a picture's end: zero words after the last one let it finish.
        if (end == stream.size()) sender_->queueUnit(0, std::vector<uint8_t>(kTailPadding, 0), echo++);
        {
            std::lock_guard lock(mutex_);
            queuedUs_.push_back(monotonicUs());
        }
        if (offsets.empty()) break;
        // Deadlines advance from the previous one, not from now, so time spent queueing does not
        // add up as drift. At 30 pictures a second the step is 33333 us.
        due += period;
        // Sleeps are capped at 20 ms so that stop() does not wait out a long period at a low rate.
        while (running_.load() && std::chrono::steady_clock::now() < due)
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
                due - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
}

}  // namespace sim
