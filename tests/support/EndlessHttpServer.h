// A loopback HTTP server whose replies never end, for tests that show a client keeps its bound.
//
// Every request (its headers and a body of the length it announces are read) is answered with
// status 200, the given content type and then, by mode:
//   - Chunked: an endless chunked body, sent until the client goes away (or, as a safety net for a
//     client that keeps reading, `cap` bytes have gone out: the body then ends properly);
//   - Silent: "Content-Length: 1000000" and 16 bytes of it, then nothing until the client goes
//     away or the server stops;
//   - Paced: "Content-Length: `cap`", then body bytes only as the test releases them (`release`),
//     so that a test on the virtual clock decides at what time each byte goes; the body ends once
//     `cap` bytes went.
// Each connection has a thread of its own; everything is written from one static buffer, so the
// server allocates nothing per byte it sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class EndlessHttpServer {
public:
    enum class Mode { Chunked, Silent, Paced };

    explicit EndlessHttpServer(Mode mode, std::string contentType = "application/octet-stream",
                               size_t cap = size_t(128) << 20)
        : mode_(mode), contentType_(std::move(contentType)), cap_(cap) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~EndlessHttpServer() {
        {
            std::lock_guard lock(paceMutex_);
            stopping_ = true;
        }
        paced_.notify_all();
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (auto& t : connections_) t.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Requests whose headers were read, and body bytes sent over all connections.
    int requests() const { return requests_; }
    size_t bytesSent() const { return sent_; }
    // Every byte written, headers included (what a client has once it read all that came).
    size_t bytesWritten() const { return written_; }
    // Paced: lets `bytes` more of the body go.
    void release(size_t bytes) {
        {
            std::lock_guard lock(paceMutex_);
            released_ += bytes;
        }
        paced_.notify_all();
    }

private:
    static constexpr size_t kChunk = 32768;

    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            std::lock_guard lock(mutex_);
            connections_.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Waits (in short steps, so that a stop is seen) until `fd` is ready for `events`.
    bool ready(int fd, short events) {
        while (!stopping_) {
            pollfd p{fd, events, 0};
            const int n = ::poll(&p, 1, 20);
            if (n < 0) return false;
            if (n == 0) continue;
            return (p.revents & (POLLERR | POLLNVAL)) == 0;
        }
        return false;
    }

    bool sendAll(int fd, const char* data, size_t length) {
        while (length > 0) {
            if (!ready(fd, POLLOUT)) return false;
            const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
            if (n <= 0) return false;
            written_ += static_cast<size_t>(n);
            data += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        // The request: headers up to the blank line, then the body it announces.
        std::string head;
        char buffer[4096];
        size_t end;
        while ((end = head.find("\r\n\r\n")) == std::string::npos) {
            if (!ready(fd, POLLIN)) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<size_t>(n));
        }
        size_t body = head.size() - end - 4;
        size_t announced = 0;
        for (const char* name : {"Content-Length:", "content-length:"})
            if (auto at = head.find(name); at != std::string::npos && at < end)
                announced = std::strtoull(head.c_str() + at + std::strlen(name), nullptr, 10);
        while (body < announced) {
            if (!ready(fd, POLLIN)) return;
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            body += static_cast<size_t>(n);
        }
        ++requests_;

        static const std::string filler(kChunk, 'x');
        if (mode_ == Mode::Paced) {
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ +
                                      "\r\nContent-Length: " + std::to_string(cap_) + "\r\n\r\n";
            if (!sendAll(fd, reply.data(), reply.size())) return;
            for (size_t done = 0; done < cap_;) {
                size_t now;
                {
                    std::unique_lock lock(paceMutex_);
                    paced_.wait(lock, [&] { return stopping_ || released_ > done; });
                    if (stopping_) return;
                    now = std::min({released_, cap_, done + kChunk}) - done;
                }
                if (!sendAll(fd, filler.data(), now)) return;
                sent_ += now;
                done += now;
            }
            return;
        }
        if (mode_ == Mode::Silent) {
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ +
                                      "\r\nContent-Length: 1000000\r\n\r\n" + filler.substr(0, 16);
            if (!sendAll(fd, reply.data(), reply.size())) return;
            sent_ += 16;
            // Quiet until the client goes or the server stops.
            while (ready(fd, POLLIN))
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
            return;
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: " + contentType_ + "\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (!sendAll(fd, reply.data(), reply.size())) return;
        static const std::string chunk = [] {
            char size[16];
            std::snprintf(size, sizeof size, "%zx\r\n", kChunk);
            return std::string(size) + std::string(kChunk, 'x') + "\r\n";
        }();
        for (size_t total = 0; total < cap_; total += kChunk) {
            if (!sendAll(fd, chunk.data(), chunk.size())) return;
            sent_ += kChunk;
        }
        sendAll(fd, "0\r\n\r\n", 5);
    }

    Mode mode_;
    std::string contentType_;
    size_t cap_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> requests_{0};
    std::atomic<size_t> sent_{0};
    std::atomic<size_t> written_{0};
    std::mutex paceMutex_;
    std::condition_variable paced_;
    size_t released_ = 0;  // Paced: body bytes the test let go, over all connections
    std::mutex mutex_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace testsupport
