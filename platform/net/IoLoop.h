// The socket layer's one I/O thread (internal to platform/net; includes Asio).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <asio.hpp>

#include "platform/core/Error.h"
#include "platform/net/SocketAddress.h"

namespace platform::net_detail {

class IoLoop {
public:
    // Made on first use and kept for the life of the process: sockets may be released by static
    // destructors, and the thread must still be there to close them.
    static IoLoop& shared();

    asio::io_context& context() { return context_; }
    bool onIoThread() const { return std::this_thread::get_id() == threadId_; }

    void post(std::function<void()> work) { asio::post(context_, std::move(work)); }

    // Runs `work` on the I/O thread and returns its result (inline when already there, and once
    // the thread has stopped at the process's exit: nothing else touches the sockets then).
    template <class R>
    R run(const std::function<R()>& work) {
        if (onIoThread() || stopped_.load(std::memory_order_acquire)) return work();
        std::packaged_task<R()> task(work);
        auto result = task.get_future();
        asio::post(context_, [&task] { task(); });
        return result.get();
    }

private:
    IoLoop();
    // At the process's exit, before the error categories the handlers compare against are
    // destroyed: the loop stops after the handler it is in, and later work runs on the caller.
    void stopAtExit();

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
    std::thread::id threadId_;
    std::mutex exitMutex_;
    std::condition_variable exitChanged_;
    bool left_ = false;  // the thread has returned from the loop
    std::atomic<bool> stopped_{false};
};

// Errors of the layer, in its own domain.
Error socketError(AsyncSocketError code, const std::string& description);
Error systemError(const asio::error_code& ec);

// An IPv4 host text (dotted address or name) resolved on the calling thread. Callers resolve before
// they hand work to the I/O thread: it serves every socket, and a name server that is slow to answer
// must not stall them all.
struct ResolvedHost {
    asio::ip::address_v4 address;
    std::optional<Error> error;  // set when the text is neither an address nor a resolvable name
};
ResolvedHost resolveV4(const std::string& host);
// The same, with the empty text meaning every interface (for binding and listening).
ResolvedHost resolveInterface(const std::string& host);

// Copies a failed resolution's error to `error` (when given); true when the host resolved.
bool resolved(const ResolvedHost& host, Error* error);
SocketAddress toSocketAddress(const asio::ip::address& address, uint16_t port);

}  // namespace platform::net_detail
