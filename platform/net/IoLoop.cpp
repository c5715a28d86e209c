#include "platform/net/IoLoop.h"

#include <pthread.h>

#include <chrono>
#include <cstdlib>

namespace platform::net_detail {

IoLoop& IoLoop::shared() {
    static IoLoop* loop = new IoLoop();  // never destroyed, see the header
    return *loop;
}

IoLoop::IoLoop() : guard_(asio::make_work_guard(context_)) {
    // The loop's handlers compare error codes of these categories, which are statics destroyed at
    // exit. Made before the exit hook is registered, they are destroyed only after it has run and
    // the thread has stopped (a comparison with a destroyed category is undefined).
    (void)asio::system_category();
    (void)asio::error::get_misc_category();
    (void)asio::error::get_netdb_category();
    (void)asio::error::get_addrinfo_category();
    std::promise<std::thread::id> started;
    auto id = started.get_future();
    thread_ = std::thread([this, &started] {
        pthread_setname_np(pthread_self(), "platform.net");
        started.set_value(std::this_thread::get_id());
        context_.run();
        std::lock_guard lock(exitMutex_);
        left_ = true;
        exitChanged_.notify_all();
    });
    threadId_ = id.get();
    thread_.detach();
    std::atexit([] { shared().stopAtExit(); });
}

void IoLoop::stopAtExit() {
    if (onIoThread()) return;  // exit called from a handler: the loop cannot wait for itself
    context_.stop();
    std::unique_lock lock(exitMutex_);
    // A handler that never returns keeps the thread: the process ends around it as before.
    if (exitChanged_.wait_for(lock, std::chrono::seconds(2), [this] { return left_; }))
        stopped_.store(true, std::memory_order_release);
}

Error socketError(AsyncSocketError code, const std::string& description) {
    return Error::withDescription(kAsyncSocketErrorDomain, static_cast<long long>(code), description);
}

Error systemError(const asio::error_code& ec) {
    return Error(kAsyncSocketErrorDomain, static_cast<long long>(AsyncSocketError::Other),
                 {{Error::kLocalizedDescriptionKey, Value(ec.message())},
                  {"NSPOSIXErrorCode", Value(static_cast<long long>(ec.value()))}});
}

ResolvedHost resolveV4(const std::string& host) {
    // Every peer of this system is named by its address (boxes by the sender address of their
    // discovery reply, servers by settings), so only dotted addresses and "localhost" are taken:
    // no name lookup ever sends a query off the machine.
    ResolvedHost out;
    if (host == "localhost") {
        out.address = asio::ip::address_v4::loopback();
        return out;
    }
    asio::error_code ec;
    if (!host.empty()) {
        out.address = asio::ip::make_address_v4(host, ec);
        if (!ec) return out;
    }
    out.error = socketError(AsyncSocketError::BadParam,
                            host.empty() ? "No host given" : "Not an IPv4 address: " + host);
    return out;
}

ResolvedHost resolveInterface(const std::string& host) {
    return host.empty() ? ResolvedHost{asio::ip::address_v4::any(), std::nullopt} : resolveV4(host);
}

bool resolved(const ResolvedHost& host, Error* error) {
    if (!host.error) return true;
    if (error) *error = *host.error;
    return false;
}

SocketAddress toSocketAddress(const asio::ip::address& address, uint16_t port) {
    return SocketAddress{address.to_string(), port};
}

}  // namespace platform::net_detail
