// An HTTP server of a simulated peer on 127.0.0.1, serving on a thread of its own. A port that is
// already taken cannot be bound, as with any ordinary server: the HTTP library's own socket set-up
// would share the port (SO_REUSEPORT), so a second server on it would silently take half of the
// first one's traffic.
#pragma once

#include <cstdint>
#include <memory>

namespace httplib {
class Server;
}

namespace simscripted {

class HttpListener {
public:
    HttpListener();
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Where the routes are set, before `start`.
    httplib::Server& http();
    // Binds 127.0.0.1:`port` (0: any free port) and serves; the port, or 0 when it cannot bind.
    uint16_t start(uint16_t port);
    // Stops serving and waits for the serving thread (requests in progress finish first).
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace simscripted
