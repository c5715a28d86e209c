/*
 * A worker thread accepts loopback connections one at a time, reads one HTTP request from each,
 * records it and answers from a queue of scripted replies or, when that is empty, with JSON built
 * from the form. start() binds the socket and launches the thread, Impl::loop() accepts, and
 * Impl::serve() carries a whole exchange through before the next accept. The worker and the
 * calling threads share the queue, the request log and the printer under one mutex; the stop flag
 * is atomic. stop() joins the worker before it closes the listener, and the destructor calls it.
 */
#include "sim/lumoserver/UploadServer.h"

#include "sim/lumoserver/SharePages.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace lumoserver {

namespace {

std::string lower(std::string s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF, which a plain char above 0x7f can give.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    size_t b = s.find_last_not_of(" \t\r");
    // A string of blanks has no first character and gives an empty result. A lone \r gives a = 0
    // and b = npos, so the length wraps to 0 and the result is empty as well.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The value of `name="..."` in a header line.
std::string quoted(const std::string& line, const std::string& name) {
    const std::string key = name + "=\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return {};
    at += key.size();
    const size_t end = line.find('"', at);
    return end == std::string::npos ? std::string() : line.substr(at, end - at);
}

// Appends what a single recv delivers, after waiting at most ten seconds for it. False stands for
// a timeout, a poll error, a closed peer and a receive error alike; serve() then gives up on the
// request.
bool readSome(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

}  // namespace

std::optional<std::map<std::string, Request::Part>> parseMultipart(const std::string& contentType,
                                                                   const std::string& body) {
    const size_t b = contentType.find("boundary=");
    if (b == std::string::npos) return std::nullopt;
    std::string boundary = trimmed(contentType.substr(b + 9));
    // A quoted boundary loses its quotes: "abc" is five characters with them, and substr(1, 3)
    // leaves abc.
    if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
    const std::string dash = "--" + boundary;
    std::map<std::string, Request::Part> parts;
    size_t at = body.find(dash);
    if (at == std::string::npos) return std::nullopt;
    // Each round starts with `at` on a delimiter and ends with it on the next one. The loop is
    // left only by a return: the parts at the closing boundary, or nothing at the first malformed
    // piece.
    while (true) {
        at += dash.size();
        if (body.compare(at, 2, "--") == 0) return parts;  // the closing boundary; nothing may follow
        if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
        at += 2;
        const size_t headersEnd = body.find("\r\n\r\n", at);
        if (headersEnd == std::string::npos) return std::nullopt;
        std::string name, filename, type;
        size_t line = at;
        while (line < headersEnd) {
            size_t next = body.find("\r\n", line);
            if (next == std::string::npos || next > headersEnd) next = headersEnd;
            const std::string header = body.substr(line, next - line);
            const std::string l = lower(header);
            if (l.rfind("content-disposition:", 0) == 0) {
                name = quoted(header, "name");
                filename = quoted(header, "filename");
            } else if (l.rfind("content-type:", 0) == 0) {
                // 13 is the length of "content-type:". The value is cut from the header as
                // received, not from its lower-case copy, so its case is kept.
                type = trimmed(header.substr(13));
            }
            // The last header ends at headersEnd, so this step goes past it and ends the loop.
            line = next + 2;
        }
        const size_t content = headersEnd + 4;
        // The CRLF before a delimiter belongs to the delimiter, so it is searched for together
        // with the dashes and stays out of the content. CRLFs inside binary content do not end the
        // part.
        const size_t end = body.find("\r\n" + dash, content);
        if (end == std::string::npos) return std::nullopt;
        // A repeated field name keeps its last part, and a part without a name is filed under the
        // empty string.
        parts[name] = {filename, type, body.substr(content, end - content)};
        // Skips only the CRLF, leaving `at` on the dashes, where the top of the loop expects it.
        at = end + 2;
    }
}

struct UploadServer::Impl {
    // -1 means that no listener is open; stop() uses it to avoid closing a descriptor twice.
    int listener = -1;
    uint16_t port = 0;
    std::thread thread;
    std::atomic<bool> stopping{false};
    mutable std::mutex mutex;
    std::deque<Reply> queued;
    std::vector<Request> requests;
    std::function<void(const std::string&)> printer;

    // Handles one accepted connection. loop() closes the descriptor afterwards, so a plain return
    // is enough to drop the client.
    void serve(int fd) {
        std::string data;
        size_t headerEnd;
        while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
            if (!readSome(fd, data)) return;
        Request record;
        const std::string head = data.substr(0, headerEnd);
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        // In "POST /a?b=1 HTTP/1.1" the spaces are at 4 and 11, so the target is the six
        // characters from 5: "/a?b=1".
        const size_t sp1 = requestLine.find(' '), sp2 = requestLine.rfind(' ');
        record.method = requestLine.substr(0, sp1);
        record.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        record.path = record.target.substr(0, record.target.find('?'));
        if (const size_t q = record.target.find('?'); q != std::string::npos)
            record.query = LumoServer::parseQuery(record.target.substr(q + 1));
        // Stays 0 without a Content-Length header, and the body then counts as empty.
        size_t length = 0;
        // lineEnd stands on the CRLF before the next header. It is npos when the request line is
        // all there is, and the loop is skipped.
        while (lineEnd != std::string::npos && lineEnd < head.size()) {
            const size_t next = head.find("\r\n", lineEnd + 2);
            const std::string line = head.substr(lineEnd + 2, next == std::string::npos ? std::string::npos : next - lineEnd - 2);
            const size_t colon = line.find(':');
            if (colon != std::string::npos) {
                const std::string key = line.substr(0, colon), value = trimmed(line.substr(colon + 1));
                record.headers.emplace(key, value);
                if (lower(key) == "content-length") length = std::strtoul(value.c_str(), nullptr, 10);
            }
            lineEnd = next;
        }
        // The reads for the head may have brought the start of the body along, so these bytes
        // count towards the length.
        std::string body = data.substr(headerEnd + 4);
        while (body.size() < length)
            if (!readSome(fd, body)) return;
        // Bytes beyond the announced length are dropped before the form is parsed.
        body.resize(length);
        auto parts = parseMultipart(record.header("Content-Type"), body);
        if (parts) record.parts = *parts;
        else record.body = body;

        Reply reply;
        std::function<void(const std::string&)> print;
        // One lock covers taking the reply, copying the printer and recording the request, so a
        // request is in requests() before its answer goes out. Printing and sending run without
        // the mutex, and a printer may therefore call requests() itself.
        const bool scripted = [&] {
            std::lock_guard lock(mutex);
            print = printer;
            const bool any = !queued.empty();
            if (any) {
                reply = queued.front();
                queued.pop_front();
            }
            requests.push_back(record);
            return any;
        }();
        if (!scripted) {
            if (!parts) {
                reply = {.status = 400, .body = R"({"retcode":-1,"msg":"not a form"})"};
            } else {
                // A form without share_image still gets retcode 0, with a URL that ends in /img/.
                const auto image = parts->find("share_image");
                // The file name is the client's: JSON-escaped so that it cannot end the text.
                reply.body = R"({"retcode":0,"url":)" +
                             scriptJson("http://127.0.0.1/img/" +
                                        (image == parts->end() ? std::string() : image->second.filename)) +
                             "}";
            }
        }
        if (print) {
            const auto image = record.parts.find("share_image");
            print(record.method + " " + record.path + " -> " +
                  (reply.failure == Failure::Close ? std::string("closed") : std::to_string(reply.status)) +
                  (image == record.parts.end() ? std::string()
                                               : " (share_image " + std::to_string(image->second.content.size()) + " bytes)"));
        }
        // Comes after the recording and the printing, so a connection dropped on purpose still
        // shows up in both.
        if (reply.failure == Failure::Close) return;
        const std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " OK\r\nContent-Type: " +
                                   reply.contentType + "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + reply.body;
        size_t sent = 0;
        // send may accept only part of the answer, so the rest is offered again from `sent`.
        // MSG_NOSIGNAL keeps a client that has gone away from raising SIGPIPE, which would by
        // default end the process.
        while (sent < answer.size()) {
            const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
    }

    void loop() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            // The 50 ms limit makes an idle worker look at `stopping` regularly; a longer wait
            // would delay stop() by as much.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            serve(fd);
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }
};

UploadServer::UploadServer() : impl_(std::make_unique<Impl>()) {}
UploadServer::~UploadServer() { stop(); }

bool UploadServer::start(uint16_t port) {
    impl_->listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (impl_->listener < 0) return false;
    int on = 1;
    ::setsockopt(impl_->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    // With port 0 the system picks a free port, and getsockname overwrites addr with the one
    // really bound, which port() and url() then report.
    if (::bind(impl_->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl_->listener, 16) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
        ::close(impl_->listener);
        impl_->listener = -1;
        return false;
    }
    impl_->port = ntohs(addr.sin_port);
    // An earlier stop() leaves the flag set, and loop() would end at once if it were not cleared
    // before the thread starts.
    impl_->stopping = false;
    impl_->thread = std::thread([this] { impl_->loop(); });
    return true;
}

// Can be called repeatedly or without start(), since joinable() and the -1 mark turn the steps
// into no-ops. The join waits for a request in progress, and must come first because the worker
// uses the listener until it ends.
void UploadServer::stop() {
    impl_->stopping = true;
    if (impl_->thread.joinable()) impl_->thread.join();
    if (impl_->listener >= 0) ::close(impl_->listener);
    impl_->listener = -1;
}

uint16_t UploadServer::port() const { return impl_->port; }
std::string UploadServer::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void UploadServer::setPrinter(std::function<void(const std::string&)> printer) {
    std::lock_guard lock(impl_->mutex);
    impl_->printer = std::move(printer);
}

void UploadServer::pushReply(Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued.push_back(std::move(reply));
}

// Returns a copy, which the caller can go through while the worker keeps appending.
std::vector<Request> UploadServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace lumoserver
