// Peers for the analytics SDK's speed tests, on 127.0.0.1 only: a TCP echo server whose answer can
// be the packet itself, the packet with one byte changed, nothing at all (the connection is held
// open) or a few bytes and a close; and an HTTP server that records each request line and its
// Host header, answers a short page and closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace probes {

enum class EchoMode { Echo, OneByteChanged, Silent, Short };

// Accepts on 127.0.0.1 in its own thread; each connection is served in a thread of its own.
class ProbeListener {
public:
    virtual ~ProbeListener();
    bool start(uint16_t port = 0);
    void stop();
    uint16_t port() const { return port_; }
    size_t connections() const { return connections_.load(); }
    // Called with one line per connection served (from the serving thread); set before start.
    void setPrinter(std::function<void(const std::string&)> printer) { printer_ = std::move(printer); }

protected:
    virtual void serve(int fd) = 0;
    void print(const std::string& line) const {
        if (printer_) printer_(line);
    }
    // Waits for readable data or the stop; false when stopping.
    bool waitReadable(int fd) const;
    std::atomic<bool> stopping_{false};

private:
    void acceptLoop();
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::vector<Worker> workers_;
    std::atomic<size_t> connections_{0};
    std::function<void(const std::string&)> printer_;
};

class EchoServer : public ProbeListener {
public:
    ~EchoServer() override { stop(); }
    void setMode(EchoMode mode) { mode_ = mode; }
    // The bytes of the last packet received (up to 22).
    std::vector<uint8_t> lastReceived() const;

protected:
    void serve(int fd) override;

private:
    std::atomic<EchoMode> mode_{EchoMode::Echo};
    mutable std::mutex dataMutex_;
    std::vector<uint8_t> last_;
};

struct HttpProbeRequest {
    std::string requestLine;  // "GET /a?b=1  HTTP/1.1"
    std::string target;       // "/a?b=1"
    std::string host;         // the Host header's value
};

class HttpProbeServer : public ProbeListener {
public:
    ~HttpProbeServer() override { stop(); }
    std::vector<HttpProbeRequest> requests() const;

protected:
    void serve(int fd) override;

private:
    mutable std::mutex dataMutex_;
    std::vector<HttpProbeRequest> requests_;
};

}  // namespace probes
