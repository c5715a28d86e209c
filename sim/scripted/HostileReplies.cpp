#include "sim/scripted/HostileReplies.h"

#include <httplib.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/Clock.h"

namespace simscripted {

namespace {

constexpr size_t kAnnounced = 1000000;
// A silent answer ends by itself after this much real time, so that a client that left does not
// hold a serving thread for good.
constexpr auto kSilenceLimit = std::chrono::seconds(120);
// Header bytes an endless section sends at most (far past any client's bound) before it gives up.
constexpr size_t kEndlessHeaderCap = size_t(64) << 20;

// Waits, in short real steps, until the clock reaches `due`; false when released first.
bool waitForClock(double due, const std::function<bool()>& released) {
    while (platform::Clock::uptime() < due) {
        if (released()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !released();
}

}  // namespace

Bytes gzipBomb(size_t inflated) {
    z_stream s{};
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    static const uint8_t zeros[65536] = {};
    uint8_t chunk[16384];
    Bytes out;
    size_t left = inflated;
    int flush = Z_NO_FLUSH;
    do {
        const size_t piece = std::min(left, sizeof zeros);
        left -= piece;
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = const_cast<Bytef*>(zeros);
        s.avail_in = static_cast<uInt>(piece);
        do {
            s.next_out = chunk;
            s.avail_out = sizeof chunk;
            deflate(&s, flush);
            out.insert(out.end(), chunk, chunk + (sizeof chunk - s.avail_out));
        } while (s.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&s);
    return out;
}

std::optional<StallPlan> stallNamed(const std::string& word) {
    if (word == "drip") return StallPlan{Stall::Drip};
    if (word == "silent") return StallPlan{Stall::Silent};
    if (word == "headers") return StallPlan{Stall::EndlessHeaders};
    return std::nullopt;
}

void serveStall(httplib::Response& res, const StallPlan& plan, std::function<bool()> released) {
    static const std::string filler(4096, 'x');
    switch (plan.kind) {
        case Stall::Drip: {
            // The first drop goes at once; drop n at the clock's start plus n intervals.
            auto start = std::make_shared<double>(-1);
            res.set_content_provider(
                kAnnounced, "application/octet-stream",
                [plan, released, start](size_t offset, size_t length, httplib::DataSink& sink) {
                    if (*start < 0) *start = platform::Clock::uptime();
                    const size_t drop = std::max<size_t>(plan.dripBytes, 1);
                    const double due = *start + static_cast<double>(offset / drop) * plan.dripSeconds;
                    if (!waitForClock(due, released)) return false;
                    return sink.write(filler.data(), std::min({drop, length, filler.size()}));
                });
            return;
        }
        case Stall::Silent:
            res.set_content_provider(
                kAnnounced, "application/octet-stream",
                [released](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset == 0) return sink.write(filler.data(), 16);
                    const auto until = std::chrono::steady_clock::now() + kSilenceLimit;
                    while (!released() && std::chrono::steady_clock::now() < until)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return false;
                });
            return;
        case Stall::EndlessHeaders:
            // The library writes its own header section: an interim answer's, whose "body" the
            // client reads as the final answer's header section.
            res.status = 100;
            res.set_content_provider(
                kEndlessHeaderCap, "text/plain", [released](size_t offset, size_t, httplib::DataSink& sink) {
                    if (offset == 0) {
                        static const std::string status = "HTTP/1.1 200 OK\r\n";
                        return sink.write(status.data(), status.size());
                    }
                    if (released() || offset > kEndlessHeaderCap - 1024) return false;
                    const std::string line = "X-Endless-" + std::to_string(offset) + ": " + filler.substr(0, 40) + "\r\n";
                    return sink.write(line.data(), line.size());
                });
            return;
    }
}

}  // namespace simscripted
