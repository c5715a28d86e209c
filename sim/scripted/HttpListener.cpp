/*
 * Runs an HTTP library server on a thread of its own, bound to the loopback address. Routes are
 * set through http() first, then start() binds on the caller's thread, so a failure can be
 * returned, and hands only the serving to the new thread.
 */
#include "sim/scripted/HttpListener.h"

#include <httplib.h>
#include <sys/socket.h>

#include <thread>

namespace simscripted {

struct HttpListener::Impl {
    httplib::Server http;
    std::thread thread;
};

HttpListener::HttpListener() : impl_(std::make_unique<Impl>()) {
    // Only SO_REUSEADDR: a restarted server binds past connections in TIME_WAIT, and a port
    // another server listens on stays refused.
    impl_->http.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

HttpListener::~HttpListener() { stop(); }

httplib::Server& HttpListener::http() { return impl_->http; }

// Returns 0 if already started. It waits until the server reports that it is running, so a stop()
// right afterwards has a running server to act on.
uint16_t HttpListener::start(uint16_t port) {
    if (impl_->thread.joinable()) return 0;
    const int bound =
        port == 0 ? impl_->http.bind_to_any_port("127.0.0.1") : (impl_->http.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) return 0;
    impl_->thread = std::thread([this] { impl_->http.listen_after_bind(); });
    while (!impl_->http.is_running()) std::this_thread::yield();
    return static_cast<uint16_t>(bound);
}

void HttpListener::stop() {
    if (!impl_->thread.joinable()) return;
    impl_->http.stop();
    impl_->thread.join();
}

}  // namespace simscripted
