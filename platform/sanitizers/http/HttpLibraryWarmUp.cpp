// Under the thread checker, every program that links the HTTP library parses one request on its
// main thread before main() starts, so that the library's function-local statics on that path are
// built before any of its worker threads exist.
//
// Why: the library (cpp-httplib as the distribution builds it: a compiled library, not the header
// alone) keeps its table of request methods as a function-local static set in
// Server::parse_request_line. The first request built it under the C++ runtime's guard, whose
// release the checker sees; later worker threads test the guard byte inline (libcpp-httplib.so
// 0.11.4 at 0x3756e: a load of the guard at 0x8e530, straight to the set when it is set) and never
// call the acquire that the checker would see, so each of their reads of the set was reported
// against its construction on another worker. Built here, before any thread is started, every
// later thread is ordered after it. Nothing of this is in an ordinary build.
#include <httplib.h>

#include <cstring>
#include <string>

#if defined(__SANITIZE_THREAD__)
#define QUENDLE_HTTP_WARM_UP 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDLE_HTTP_WARM_UP 1
#endif
#endif

namespace platform::sanitizers {

extern const char kHttpLibraryAnchor;
const char kHttpLibraryAnchor = 0;

}  // namespace platform::sanitizers

#if defined(QUENDLE_HTTP_WARM_UP)
namespace {

// One request in memory; what the server answers is dropped.
class OneRequest : public httplib::Stream {
public:
    explicit OneRequest(std::string text) : text_(std::move(text)) {}
    bool is_readable() const override { return true; }
    bool is_writable() const override { return true; }
    ssize_t read(char* ptr, size_t size) override {
        const size_t n = std::min(size, text_.size() - at_);
        std::memcpy(ptr, text_.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char*, size_t size) override { return static_cast<ssize_t>(size); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override { get_remote_ip_and_port(ip, port); }
    socket_t socket() const override { return INVALID_SOCKET; }

private:
    std::string text_;
    size_t at_ = 0;
};

class WarmServer : public httplib::Server {
public:
    void parseOne() {
        OneRequest request("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
        bool closed = false;
        process_request(request, true, closed, nullptr);
    }
};

const bool kWarmedUp = [] {
    WarmServer().parseOne();
    return true;
}();

}  // namespace
#endif
