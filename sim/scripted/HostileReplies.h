// Answers of a hostile server, for every simulated HTTP server: a gzip stream that stands for far
// more than it weighs, and three ways of keeping a client waiting (a body that drips, a body that
// goes silent, a header section that never ends).
//
// The drip follows platform::Clock, so a test on the virtual clock gets one drop per step of the
// clock it takes (a drop reaches the client as soon as the socket carries it). The waits in
// between watch `released` (the server stops or lets held replies go) and a client that left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Response;
}

namespace simscripted {

using Bytes = std::vector<uint8_t>;

// A gzip stream of `inflated` zero bytes, deflated a piece at a time: making it never holds more
// than a few KB besides the stream. 32 MiB weigh 32 KiB.
Bytes gzipBomb(size_t inflated);
inline constexpr size_t kBombBytes = size_t(32) << 20;

enum class Stall {
    // "Content-Length: 1000000", then `dripBytes` bytes every `dripSeconds` of the clock.
    Drip,
    // "Content-Length: 1000000" and 16 bytes of it, then nothing.
    Silent,
    // An interim "100 Continue" answer, then a final answer whose header lines never end.
    EndlessHeaders,
};

struct StallPlan {
    Stall kind = Stall::Drip;
    size_t dripBytes = 1;
    double dripSeconds = 1.0;
};

// Whether a stall waits for the clock (a drip or silence); endless headers end by the byte.
inline bool needsClock(const std::optional<StallPlan>& plan) {
    return plan && plan->kind != Stall::EndlessHeaders;
}

// The stall a script names: "drip", "silent" or "headers"; nullopt for any other word.
std::optional<StallPlan> stallNamed(const std::string& word);

// Makes `res` the stalling answer. `released` is asked between drops and while silent; once it
// says yes the answer ends (the connection closes short of what it announced).
void serveStall(httplib::Response& res, const StallPlan& plan, std::function<bool()> released);

}  // namespace simscripted
