// What the simulated report servers (crash, analytics, ZTA) share: replies taken in the order a
// test or script queued them, then the default one; every request recorded and handed to a
// printer; replies held back ("slow") until released or 30 s have passed; the hostile answers
// (HostileReplies.h), which end as held replies do; and the listener on 127.0.0.1 that refuses a
// port already in use.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sim/scripted/HostileReplies.h"
#include "sim/scripted/HttpListener.h"

namespace simscripted {

// The words of a script line as (name, value) pairs, "name=value" or a bare "name" (empty value),
// up to a word that starts a comment ('#').
inline std::vector<std::pair<std::string, std::string>> scriptWords(const std::string& line) {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream words(line);
    for (std::string word; words >> word;) {
        if (word[0] == '#') break;
        const size_t eq = word.find('=');
        out.emplace_back(word.substr(0, eq), eq == std::string::npos ? "" : word.substr(eq + 1));
    }
    return out;
}

template <class Request, class Reply>
class ScriptedServer {
public:
    using Printer = std::function<void(const std::string&)>;

    ScriptedServer() = default;
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return port_.load(); }

    // Replies are taken in order; when none is queued the default answers.
    void pushReply(Reply reply) {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(reply));
    }
    void setDefaultReply(Reply reply) {
        std::lock_guard lock(mutex_);
        fallback_ = std::move(reply);
    }
    // Ends every held reply now (and every later one).
    void releaseSlow() {
        std::lock_guard lock(mutex_);
        releaseSlow_ = true;
        changed_.notify_all();
    }
    // Called with each request's lines as it is recorded.
    void setPrinter(Printer printer) {
        std::lock_guard lock(mutex_);
        printer_ = std::move(printer);
    }

    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }
    bool waitForRequests(size_t count, double seconds) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                                 [&] { return requests_.size() >= count; });
    }
    void clearRequests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }

protected:
    ~ScriptedServer() = default;

    // Records the request; the reply it gets (a default-made one when nothing is scripted) and
    // the printer of the moment.
    std::pair<Reply, Printer> take(const Request& request) {
        std::lock_guard lock(mutex_);
        Reply reply{};
        if (!queued_.empty()) {
            reply = std::move(queued_.front());
            queued_.pop_front();
        } else if (fallback_) {
            reply = *fallback_;
        }
        requests_.push_back(request);
        changed_.notify_all();
        return {std::move(reply), printer_};
    }
    // Holds the calling worker until `releaseSlow` (or 30 s, past every client's time-out).
    void holdSlow() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [&] { return releaseSlow_; });
    }
    // Makes `res` a stalling answer that ends once held replies are released (or the server stops).
    void stall(httplib::Response& res, StallPlan plan) {
        serveStall(res, plan, [this] {
            std::lock_guard lock(mutex_);
            return releaseSlow_;
        });
    }
    // Binds and serves the routes set on `listener_.http()`.
    bool listen(uint16_t port) {
        const uint16_t bound = listener_.start(port);
        port_ = bound;
        return bound != 0;
    }
    // Releases held replies, then stops serving. Derived servers call it from their destructor,
    // while the routes' captures are still alive.
    void stopListening() {
        releaseSlow();
        listener_.stop();
    }

    HttpListener listener_;
    // Guards the script and the record; derived servers may keep their own settings under it.
    mutable std::mutex mutex_;

private:
    mutable std::condition_variable changed_;
    std::deque<Reply> queued_;
    std::optional<Reply> fallback_;
    std::vector<Request> requests_;
    Printer printer_;
    bool releaseSlow_ = false;
    // Set once serving has begun: the handlers (which read it for their URLs) may already run.
    std::atomic<uint16_t> port_{0};
};

}  // namespace simscripted
