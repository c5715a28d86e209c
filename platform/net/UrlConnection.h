// UrlConnection: one HTTP request over a libcurl easy handle, with a delegate.
//
// The transfer runs on a worker thread of the global queue, inside a ForeignWaitScope (the
// virtual clock does not wait for the network). The delegate's calls arrive on the run loop or the
// dispatch queue given at creation, in order: redirects (`willSendRequest`), then either the
// response, its data and the finish, or one failure. Every started connection ends with exactly
// one `didFinishLoading` or `didFailWithError`, also when it times out, is refused or is
// cancelled (a cancelled connection reports nothing further).
//
// The time-out is measured on platform::Clock, so tests move it with the virtual clock. Redirects
// are not followed by libcurl: each 3xx answer with a location is offered to the delegate, which
// returns the request to send instead or nothing to take the 3xx answer as the reply.
//
// Every request carries a bound on its reply's body (`maxBodyBytes`), kept while the bytes arrive:
// a longer body stops the transfer at the bound with a console line, and the delegate hears the
// response, the bytes up to the bound and then didFailWithError (kErrorDataLengthExceedsMaximum).
// The reply's header section is bounded too (`maxHeaderBytes`, interim answers included): a server
// that sends header lines without end stops there with a console line (kErrorBadServerResponse).
//
// A request may also ask that its transfer keep moving (`idleTimeoutSeconds`): over every window
// of that many seconds it must move at least `minBytesPerIdleWindow` bytes, sent and received
// together, or it stops as timed out. The window slides with the clock, so a server that sends
// a byte every few seconds stays on while it does (with the floor at 1), and one that drips below
// the floor stops one window after the bytes that met it. A transfer that times out either way
// says so on the console.
//
// Hosts outside loopback (127.0.0.0/8, "localhost", ::1) are refused unless the process allows
// the network (`setNetworkAllowed`, the program's --allow-network). Only http and https are spoken.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace platform {

class DispatchQueue;
class RunLoop;

struct UrlRequest {
    static constexpr double kDefaultTimeout = 120.0;
    static constexpr size_t kDefaultMaxBodyBytes = 16u << 20;
    // Real servers send a few hundred bytes of headers; a few KB with cookies.
    static constexpr size_t kDefaultMaxHeaderBytes = 64u << 10;

    std::string url;
    std::string method = "POST";
    std::map<std::string, std::string> headers;
    Data body;
    // Seconds on platform::Clock from start to the end of the transfer.
    double timeoutSeconds = kDefaultTimeout;
    // The most bytes of each reply's body the transfer takes (0: kDefaultMaxBodyBytes).
    size_t maxBodyBytes = kDefaultMaxBodyBytes;
    // The idle window: seconds on platform::Clock over which the transfer must move at least
    // `minBytesPerIdleWindow` bytes, sent and received together, or stop as timed out (0: no such
    // limit, only `timeoutSeconds`).
    double idleTimeoutSeconds = 0;
    // The floor over the idle window (0 counts as 1: a window without a byte is always idle).
    size_t minBytesPerIdleWindow = 1;
    // The most bytes of each reply's header section, status lines and interim answers included
    // (0: kDefaultMaxHeaderBytes).
    size_t maxHeaderBytes = kDefaultMaxHeaderBytes;
};

struct UrlResponse {
    std::string url;
    long statusCode = 0;
    std::map<std::string, std::string> headers;  // names in lower case
};

class UrlConnection;

class UrlConnectionDelegate {
public:
    virtual ~UrlConnectionDelegate() = default;
    // A 3xx answer that names a `location`: the request to send next (the default keeps method,
    // headers and body and goes to the new URL), or nullopt to take `response` as the reply.
    virtual std::optional<UrlRequest> willSendRequest(UrlConnection&, UrlRequest redirected,
                                                      const UrlResponse& /*response*/) {
        return redirected;
    }
    // Upload progress of a request body: the bytes sent since the last call, in all, and expected.
    virtual void didSendBodyData(UrlConnection&, int64_t /*bytesWritten*/, int64_t /*totalBytesWritten*/,
                                 int64_t /*totalBytesExpectedToWrite*/) {}
    virtual void didReceiveResponse(UrlConnection&, const UrlResponse&) {}
    virtual void didReceiveData(UrlConnection&, std::span<const uint8_t>) {}
    virtual void didFinishLoading(UrlConnection&) {}
    virtual void didFailWithError(UrlConnection&, const Error&) {}
};

class UrlConnection : public std::enable_shared_from_this<UrlConnection> {
public:
    // Error domain and codes of the failures (the platform's URL error numbers).
    static constexpr const char* kErrorDomain = "NSURLErrorDomain";
    static constexpr long long kErrorUnknown = -1;
    static constexpr long long kErrorCancelled = -999;
    static constexpr long long kErrorBadURL = -1000;
    static constexpr long long kErrorTimedOut = -1001;
    static constexpr long long kErrorUnsupportedURL = -1002;
    static constexpr long long kErrorCannotFindHost = -1003;
    static constexpr long long kErrorCannotConnectToHost = -1004;
    static constexpr long long kErrorNetworkConnectionLost = -1005;
    static constexpr long long kErrorHTTPTooManyRedirects = -1007;
    static constexpr long long kErrorNotAllowed = -1009;  // "not connected": refused host
    static constexpr long long kErrorBadServerResponse = -1011;  // a header section past `maxHeaderBytes`
    static constexpr long long kErrorDataLengthExceedsMaximum = -1103;  // a body past `maxBodyBytes`

    // The delegate is held strongly until the connection ends. Exactly one of `runLoop` and
    // `queue` carries the callbacks; with neither, they run on the global queue.
    static std::shared_ptr<UrlConnection> create(UrlRequest request,
                                                 std::shared_ptr<UrlConnectionDelegate> delegate,
                                                 std::shared_ptr<RunLoop> runLoop,
                                                 std::shared_ptr<DispatchQueue> queue = nullptr);
    ~UrlConnection();

    // Starts the transfer once; later calls do nothing.
    void start();
    // Stops the transfer; no callback follows.
    void cancel();

    const UrlRequest& originalRequest() const { return request_; }
    // Bytes received so far, headers and bodies of every hop (any thread): what a test waits for
    // before it moves the clock past a transfer that is under way.
    uint64_t bytesReceived() const { return received_.load(); }

    // Whether hosts outside loopback may be reached (off by default).
    static void setNetworkAllowed(bool allowed);
    static bool networkAllowed();
    // Whether `url` is http(s) on an allowed host; the reason when not.
    static bool urlAllowed(const std::string& url, std::string* reason = nullptr);

private:
    struct Transfer;
    UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate,
                  std::shared_ptr<RunLoop> runLoop, std::shared_ptr<DispatchQueue> queue);
    void run();
    void deliver(std::function<void()> block);
    // Waits on the callback context for a block's answer (redirect decisions).
    std::optional<UrlRequest> askRedirect(const UrlRequest& next, const UrlResponse& response);
    void finish(std::function<void(UrlConnectionDelegate&)> last);
    // The end of a cancelled transfer (worker thread): the time-out and the delegate go, nothing is
    // delivered.
    void release();
    void reportUpload(int64_t total, int64_t expected);
    static int onProgress(void* user, int64_t, int64_t, int64_t ulTotal, int64_t ulNow);
    // Notes `bytes` moved either way now (transfer thread).
    void noteMoved(uint64_t bytes, bool received);
    // Starts the idle windows afresh from now (a new hop).
    void restartMovement();
    // When the last idle window will have moved fewer bytes than the floor if nothing more moves
    // (under mutex_). Drops records that no window can reach any more.
    double idleDue(double now);
    // The idle check (clock thread): stops a transfer whose last idle window moved fewer bytes than
    // the floor, or looks again when that can next be so.
    void checkIdle();
    void cancelDeadlines();
    void fail(const Error& error);

    UrlRequest request_;
    std::shared_ptr<UrlConnectionDelegate> delegate_;
    std::shared_ptr<RunLoop> runLoop_;
    std::shared_ptr<DispatchQueue> queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> timedOut_{false};
    std::atomic<bool> idledOut_{false};
    std::atomic<bool> ended_{false};
    std::mutex mutex_;
    void* multi_ = nullptr;  // CURLM* of the running transfer, for wake-ups
    uint64_t deadline_ = 0;
    uint64_t idleDeadline_ = 0;
    // Bytes moved either way by up-time, oldest first, as (time, bytes moved in all by then): one
    // record at or before the start of the last idle window, then at most one per 1/32 of the
    // window (bytes in one such slice share a record, stamped with the later time). Under mutex_.
    struct Moved {
        double at;
        uint64_t total;
    };
    std::deque<Moved> moved_;
    uint64_t movedTotal_ = 0;
    uint64_t idleWindowBytes_ = 0;  // what the window that stopped the transfer moved
    std::atomic<uint64_t> received_{0};
    int64_t uploaded_ = 0;  // body bytes reported as sent (transfer thread)
};

}  // namespace platform
