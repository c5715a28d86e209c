/*
 * Runs small loopback servers that accept connections on one thread and serve each on its own. The
 * base class owns the listening socket and the threads, and a derived class supplies serve(),
 * which reads, records what came, prints a line and answers. Blocking waits go through
 * waitReadable(), which polls in short steps so that stop() can end them. Recorded data has its
 * own mutex, because serving threads write it while a caller may read it.
 */
#include "sim/probes/Probes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace probes {

namespace {
// Repeats because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that could end the process; on an error the rest is dropped.
void sendAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0) return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}
}  // namespace

// Does not stop the threads, because by now the derived part and its serve() are gone. Each
// derived destructor must call stop() itself; destroying a thread that is still joinable would
// terminate the process.
ProbeListener::~ProbeListener() = default;

// Must not be called while already running, since assigning to a joinable std::thread terminates
// the process. After stop() it may be called again.
bool ProbeListener::start(uint16_t port) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return false;
    const int yes = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    // Port 0 lets the system choose, so getsockname is needed to learn the real port.
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 64) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return false;
    }
    port_ = ntohs(addr.sin_port);
    stopping_ = false;
    thread_ = std::thread([this] { acceptLoop(); });
    return true;
}

// The accept thread is joined first, so no worker can be added after the list is taken. Calling
// this when nothing runs does nothing, which lets destructors call it freely.
void ProbeListener::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
    std::vector<Worker> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.thread.join();
    ::close(listenFd_);
    listenFd_ = -1;
}

bool ProbeListener::waitReadable(int fd) const {
    while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms timeout bounds how long a stop goes unnoticed. A closed peer also makes the
        // socket readable, and the following recv then reports it.
        if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
}

void ProbeListener::acceptLoop() {
    while (waitReadable(listenFd_)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard lock(mutex_);
        // Finished workers are joined as new connections come, so a long session keeps only the
        // threads still serving.
        std::erase_if(workers_, [](Worker& w) {
            // The flag is set as a worker's last step, after its socket is closed, so this join
            // hardly waits.
            if (!w.done->load()) return false;
            w.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, fd, done] {
                                serve(fd);
                                ::close(fd);
                                *done = true;
                            }),
                            done});
    }
}

// ---- echo ----

std::vector<uint8_t> EchoServer::lastReceived() const {
    std::lock_guard lock(dataMutex_);
    return last_;
}

void EchoServer::serve(int fd) {
    std::vector<uint8_t> packet;
    uint8_t buffer[64];
    // Never asks for more than is missing: after 10 bytes the next recv takes at most 12, so the
    // packet cannot exceed 22.
    while (packet.size() < 22 && waitReadable(fd)) {
        const ssize_t n = ::recv(fd, buffer, std::min<size_t>(sizeof buffer, 22 - packet.size()), 0);
        if (n <= 0) break;
        packet.insert(packet.end(), buffer, buffer + n);
    }
    {
        std::lock_guard lock(dataMutex_);
        last_ = packet;
    }
    // Indexed by the EchoMode value, so the order must match the enum: Echo, OneByteChanged,
    // Silent, Short.
    static const char* const kAnswers[] = {"echoed", "echoed with one byte changed", "left unanswered",
                                           "answered with 5 bytes"};
    // Read once, so the printed line and the answer agree even if the mode is changed meanwhile.
    const EchoMode mode = mode_.load();
    print("echo peer " + std::to_string(port()) + ": " + std::to_string(packet.size()) + " bytes, " +
          (packet.size() < 22 ? "too few to answer" : kAnswers[static_cast<int>(mode)]));
    if (packet.size() < 22) return;
    switch (mode) {
        case EchoMode::Echo:
            sendAll(fd, packet.data(), packet.size());
            break;
        case EchoMode::OneByteChanged:
            // Flipping all bits guarantees a different last byte, for example 0x01 becomes 0xFE.
            packet[21] ^= 0xFF;
            sendAll(fd, packet.data(), packet.size());
            break;
        case EchoMode::Short:
            sendAll(fd, packet.data(), 5);
            break;
        case EchoMode::Silent:
            break;
    }
    // Held until the peer closes (or the server stops): a silent peer never answers.
    while (waitReadable(fd)) {
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
        // Further data is discarded while the mode is Silent; in the other modes its arrival ends
        // the connection.
        if (mode_.load() != EchoMode::Silent) break;
    }
}

// ---- HTTP ----

std::vector<HttpProbeRequest> HttpProbeServer::requests() const {
    std::lock_guard lock(dataMutex_);
    return requests_;
}

void HttpProbeServer::serve(int fd) {
    std::string head;
    char buffer[512];
    // The size is checked before each read, so the head can pass 8192 by up to 511 bytes.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192 && waitReadable(fd)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        head.append(buffer, static_cast<size_t>(n));
    }
    HttpProbeRequest request;
    const size_t lineEnd = head.find("\r\n");
    request.requestLine = head.substr(0, lineEnd);
    // The target lies between the first space and the last " HTTP/". In "GET /a?b=1  HTTP/1.1"
    // these are at 3 and 11, giving 7 characters, and the loop below trims the extra space.
    if (const size_t first = request.requestLine.find(' '); first != std::string::npos) {
        const size_t version = request.requestLine.rfind(" HTTP/");
        std::string target = request.requestLine.substr(first + 1, version == std::string::npos || version <= first
                                                                       ? std::string::npos
                                                                       : version - first - 1);
        while (!target.empty() && target.back() == ' ') target.pop_back();
        request.target = target;
    }
    if (const size_t at = head.find("\r\nHost: "); at != std::string::npos) {
        // Skips the 8 characters of the line break, "Host:" and the space. The match is
        // case-sensitive, so a header spelled "host:" leaves the field empty.
        const size_t start = at + 8;
        request.host = head.substr(start, head.find("\r\n", start) - start);
    }
    {
        std::lock_guard lock(dataMutex_);
        requests_.push_back(request);
    }
    print("http peer " + std::to_string(port()) + ": \"" + request.requestLine + "\" Host " + request.host);
    static const char kPage[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nprobe";
    // Leaves out the literal's terminating zero, which would exceed the announced 5 bytes.
    sendAll(fd, kPage, sizeof kPage - 1);
}

}  // namespace probes
