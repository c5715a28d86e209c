/*
 * Performs one HTTP request with libcurl on a global-queue thread and reports to a delegate on a
 * run loop or queue. start() arms the timers and queues run(), which makes one transfer per hop,
 * collects the reply in a Transfer and asks the delegate about redirects. Timers and cancel() only
 * set flags and wake the transfer; run() reads the flags and decides the outcome. The mutex guards
 * the multi handle, the timer ids and the movement records. The ended flag lets one ending
 * through, and reply data reaches the delegate only then, in one block.
 */
#include "platform/net/UrlConnection.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <sstream>

#include "platform/console/Console.h"
#include "platform/core/Clock.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/DispatchSemaphore.h"
#include "platform/runtime/RunLoop.h"

namespace platform {

namespace {

// Atomic because transfer threads read it at each hop while another thread may set it. While it is
// false, only loopback hosts are accepted.
std::atomic<bool> gNetworkAllowed{false};

// Called from the constructor and from urlAllowed(), since the latter is static and may run before
// a connection exists.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Error urlError(long long code, const std::string& description, const std::string& url) {
    Value::Dictionary info;
    info[Error::kLocalizedDescriptionKey] = description;
    info["NSErrorFailingURLStringKey"] = url;
    return Error(UrlConnection::kErrorDomain, code, std::move(info));
}

// Write errors caused by the Transfer callbacks refusing data do not get this far: run() checks
// the overflow flags first. Codes not listed, TLS failures among them, become the unknown error.
long long codeForCurl(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return UrlConnection::kErrorCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return UrlConnection::kErrorCannotConnectToHost;
        case CURLE_OPERATION_TIMEDOUT:
            return UrlConnection::kErrorTimedOut;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            return UrlConnection::kErrorNetworkConnectionLost;
        case CURLE_URL_MALFORMAT:
            return UrlConnection::kErrorBadURL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return UrlConnection::kErrorUnsupportedURL;
        default:
            return UrlConnection::kErrorUnknown;
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Where a request goes, for the console: its query and fragment may carry tokens and stay out.
std::string logged(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

// Stream formatting drops trailing zeros: 30.0 prints as "30" and 2.5 as "2.5", where
// std::to_string would give "30.000000".
std::string seconds(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

// One hop's reply as it arrives (transfer thread).
struct UrlConnection::Transfer {
    // A plain pointer is enough: the Transfer lives on the stack of run(), and the block that runs
    // it holds the connection.
    UrlConnection* owner = nullptr;
    UrlResponse response;
    Data body;
    std::string location;
    CURLcode code = CURLE_OK;
    size_t limit = UrlRequest::kDefaultMaxBodyBytes;
    size_t headerLimit = UrlRequest::kDefaultMaxHeaderBytes;
    size_t headerBytes = 0;
    bool overflowed = false;        // the body went past `limit`; the transfer stopped there
    bool headersOverflowed = false;  // the header section went past `headerLimit`

    static size_t onBody(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const size_t length = size * count;
        transfer->owner->noteMoved(length, true);
        // The min keeps the unsigned subtraction from wrapping. With a limit of 1000 and 900 bytes
        // held, room is 100: a chunk of 100 is taken whole, while a chunk of 300 leaves its first
        // 100 bytes and ends the transfer.
        const size_t room = transfer->limit - std::min(transfer->body.size(), transfer->limit);
        if (length > room) {
            // Only what fits is kept; answering less than was given stops the transfer.
            transfer->body.insert(transfer->body.end(), data, data + room);
            transfer->overflowed = true;
            return 0;
        }
        transfer->body.insert(transfer->body.end(), data, data + length);
        return length;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const size_t length = size * count;
        transfer->owner->noteMoved(length, true);
        // Every line counts, interim answers' too: a server that starts answer after answer
        // sends an endless header section all the same.
        transfer->headerBytes += length;
        // The count belongs to the Transfer, so each redirect hop starts again from zero. A header
        // section of exactly the limit is accepted.
        if (transfer->headerBytes > transfer->headerLimit) {
            transfer->headersOverflowed = true;
            return 0;
        }
        std::string line(data, length);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.rfind("HTTP/", 0) == 0) {
            transfer->response.headers.clear();  // a new status line (after 100 Continue)
        } else if (auto colon = line.find(':'); colon != std::string::npos) {
            // Names are stored in lower case, so lookups must use lower case too, and a repeated
            // header keeps its last value. For a blank value find_first_not_of gives npos, and the
            // erase then empties the string.
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            transfer->response.headers[lower(line.substr(0, colon))] = value;
        }
        return length;
    }
};

void UrlConnection::setNetworkAllowed(bool allowed) { gNetworkAllowed = allowed; }
bool UrlConnection::networkAllowed() { return gNetworkAllowed; }

bool UrlConnection::urlAllowed(const std::string& url, std::string* reason) {
    globalInit();
    auto refuse = [&](const char* why) {
        if (reason) *reason = why;
        return false;
    };
    CURLU* parsed = curl_url();
    if (!parsed) return refuse("no URL parser");
    char* scheme = nullptr;
    char* host = nullptr;
    // libcurl's own parser is used, so the check reads the URL as the transfer will. Flags of 0
    // ask for no guessed scheme, so "example/path" fails here.
    bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
              curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK;
    std::string schemeText = scheme ? lower(scheme) : "";
    std::string hostText = host ? lower(host) : "";
    // The strings returned by curl_url_get belong to the caller; they have been copied above, and
    // curl_free accepts null for a part that was not obtained.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(parsed);
    if (!ok) return refuse("not a URL");
    if (schemeText != "http" && schemeText != "https") return refuse("only http and https are spoken");
    if (gNetworkAllowed) return true;
    if (hostText == "localhost" || hostText == "[::1]") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, hostText.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127) return true;
    return refuse("host outside loopback refused (the network is not allowed)");
}

std::shared_ptr<UrlConnection> UrlConnection::create(UrlRequest request,
                                                     std::shared_ptr<UrlConnectionDelegate> delegate,
                                                     std::shared_ptr<RunLoop> runLoop,
                                                     std::shared_ptr<DispatchQueue> queue) {
    // Ownership by a shared_ptr is required: start() and the delivery methods call
    // weak_from_this() and shared_from_this().
    return std::shared_ptr<UrlConnection>(
        new UrlConnection(std::move(request), std::move(delegate), std::move(runLoop), std::move(queue)));
}

UrlConnection::UrlConnection(UrlRequest request, std::shared_ptr<UrlConnectionDelegate> delegate,
                             std::shared_ptr<RunLoop> runLoop, std::shared_ptr<DispatchQueue> queue)
    : request_(std::move(request)),
      delegate_(std::move(delegate)),
      runLoop_(std::move(runLoop)),
      queue_(std::move(queue)) {
    globalInit();
}

// No lock is needed, as no other owner is left; the timer blocks hold only weak references.
UrlConnection::~UrlConnection() { cancelDeadlines(); }

void UrlConnection::start() {
    // A second start does nothing, nor does a start after cancel(), which sets the same flag.
    if (started_.exchange(true)) return;
    std::weak_ptr<UrlConnection> weak = weak_from_this();
    const double timeout =
        request_.timeoutSeconds > 0 ? request_.timeoutSeconds : UrlRequest::kDefaultTimeout;
    {
        // Held while the timers are armed, so that a timer firing at once waits in its callback
        // until its id is stored. Otherwise checkIdle() could store a new id and have it
        // overwritten by the old one.
        std::lock_guard lock(mutex_);
        // Armed once for the whole request, so all redirect hops and the delegate's answers share
        // this one time-out.
        deadline_ = Clock::schedule(Clock::uptimeAfter(timeout), [weak] {
            if (auto self = weak.lock()) {
                self->timedOut_ = true;
                std::lock_guard lock(self->mutex_);
                if (self->multi_) curl_multi_wakeup(static_cast<CURLM*>(self->multi_));
            }
        });
        // idleDue() needs at least one record; this baseline marks the time at which zero bytes
        // had moved.
        moved_ = {{Clock::uptime(), 0}};
        if (request_.idleTimeoutSeconds > 0)
            idleDeadline_ = Clock::schedule(idleDue(Clock::uptime()), [weak] {
                if (auto self = weak.lock()) self->checkIdle();
            });
    }
    // The strong reference keeps the connection alive until run() returns, even if its creator
    // lets go of it.
    auto self = shared_from_this();
    DispatchQueue::global()->async([self] { self->run(); });
}

void UrlConnection::noteMoved(uint64_t bytes, bool received) {
    // Only received bytes enter this count, and they do so even when no idle time-out is set;
    // uploads count only as movement.
    if (received) received_ += bytes;
    if (bytes == 0 || request_.idleTimeoutSeconds <= 0) return;
    std::lock_guard lock(mutex_);
    movedTotal_ += bytes;
    const double now = Clock::uptime();
    // Bytes within one 1/32 of the window share a record, stamped with the later time: that can
    // keep a transfer on a little longer, never stop it early. The slices are fixed, so a record
    // never slides along with a steady trickle and takes earlier bytes with it.
    const double grain = request_.idleTimeoutSeconds / 32;
    // With a 32 s window a slice is 1 s: bytes at 10.2 and 10.7 share a record stamped 10.7, and
    // bytes at 11.0 open a new one. This bounds the list to a few dozen records. The size test
    // spares the first record, the baseline from which the oldest bytes are measured.
    if (moved_.size() > 1 && std::floor(now / grain) == std::floor(moved_.back().at / grain))
        moved_.back() = {now, movedTotal_};
    else
        moved_.push_back({now, movedTotal_});
    idleDue(now);  // drops what no window reaches any more
}

// The running total goes on; only the history is cut to one record. An idle timer that fires later
// works from that record and rearms itself if the window is not yet over.
void UrlConnection::restartMovement() {
    std::lock_guard lock(mutex_);
    moved_ = {{Clock::uptime(), movedTotal_}};
}

// Returns the time at which the window will hold too little, if nothing more moves. Take a window
// of 10 s, a floor of 100 and records (0 s, 0), (2 s, 60), (5 s, 150). 60 + 100 exceeds 150, so
// the answer is 2 + 10 = 12 s: the window from 2 to 12 holds only 90 bytes. The caller holds the
// mutex, and the list must not be empty.
double UrlConnection::idleDue(double now) {
    const double window = request_.idleTimeoutSeconds;
    // The window ending at t holds what moved after t - window: the total now less the total of the
    // last record at or before t - window. Only the newest such record matters.
    while (moved_.size() > 1 && moved_[1].at <= now - window) moved_.pop_front();
    const uint64_t floor = std::max<size_t>(request_.minBytesPerIdleWindow, 1);
    // Once the window starts at or after the first record whose total is within the floor of the
    // total now, it holds fewer bytes than the floor.
    for (const Moved& record : moved_)
        if (record.total + floor > movedTotal_) return record.at + window;
    return now + window;  // not reached: the last record holds the total now
}

void UrlConnection::checkIdle() {
    std::lock_guard lock(mutex_);
    // This timer has fired, so its id is cleared before anything could try to cancel it.
    idleDeadline_ = 0;
    if (ended_ || cancelled_) return;
    const double now = Clock::uptime();
    const double due = idleDue(now);
    if (now >= due) {
        // idleDue() has just dropped the older records, so the front one marks the window's start.
        // In the example at idleDue() that gives 150 - 60 = 90 bytes, the figure run() logs.
        idleWindowBytes_ = movedTotal_ - moved_.front().total;
        idledOut_ = true;
        if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
        return;
    }
    std::weak_ptr<UrlConnection> weak = weak_from_this();
    // Bytes that arrived since the timer was set have moved the due time. Rearming here, rather
    // than at each chunk, keeps noteMoved() free of timer work.
    idleDeadline_ = Clock::schedule(due, [weak] {
        if (auto self = weak.lock()) self->checkIdle();
    });
}

void UrlConnection::cancelDeadlines() {
    // Callers hold the mutex, except the destructor. An id of 0 means no timer, so repeated calls
    // do nothing.
    for (uint64_t* id : {&deadline_, &idleDeadline_}) {
        if (*id) Clock::cancel(*id);
        *id = 0;
    }
}

void UrlConnection::cancel() {
    // Set before the mutex is taken. run() publishes the multi handle under that mutex and then
    // tests the flag, so either the handle is seen here and woken, or the loop sees the flag
    // before it polls. Blocks already queued test the flag too, and stay silent.
    cancelled_ = true;
    // Never started: no transfer will let go of the delegate, and a later start does nothing.
    if (!started_.exchange(true)) {
        ended_ = true;
        delegate_.reset();
        return;
    }
    std::lock_guard lock(mutex_);
    cancelDeadlines();
    if (multi_) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

// The ending without a callback, used by run() once it sees the cancellation.
void UrlConnection::release() {
    if (ended_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        cancelDeadlines();
    }
    // A delegate that keeps its connection would otherwise keep both alive for good.
    delegate_.reset();
}

void UrlConnection::deliver(std::function<void()> block) {
    // The run loop has precedence over the queue, and the global queue serves when neither was
    // given. The wake-up lets a sleeping loop notice the new block.
    if (runLoop_) {
        runLoop_->perform(std::move(block));
        runLoop_->wakeUp();
    } else if (queue_) {
        queue_->async(std::move(block));
    } else {
        DispatchQueue::global()->async(std::move(block));
    }
}

void UrlConnection::finish(std::function<void(UrlConnectionDelegate&)> last) {
    if (ended_.exchange(true)) return;
    {
        std::lock_guard lock(mutex_);
        cancelDeadlines();
    }
    auto self = shared_from_this();
    // Moved out, so the connection no longer holds its delegate; the queued block keeps it alive
    // until the last call is made. The cancelled flag is tested when the block runs, not when it
    // is queued.
    auto delegate = std::move(delegate_);
    deliver([self, delegate, last = std::move(last)] {
        if (delegate && !self->cancelled_) last(*delegate);
    });
}

std::optional<UrlRequest> UrlConnection::askRedirect(const UrlRequest& next, const UrlResponse& response) {
    auto answer = std::make_shared<std::optional<UrlRequest>>();
    auto done = DispatchSemaphore::create(0);
    auto self = shared_from_this();
    auto delegate = delegate_;
    // The block signals even when cancelled or without a delegate, since the transfer thread is
    // blocked until it does. The run loop or queue must therefore be free to run it. The answer is
    // shared between both threads, and the semaphore orders its write before the read.
    deliver([self, delegate, answer, done, next, response] {
        if (delegate && !self->cancelled_) *answer = delegate->willSendRequest(*self, next, response);
        done->signal();
    });
    done->wait();
    return *answer;
}

void UrlConnection::fail(const Error& error) {
    finish([self = shared_from_this(), error](UrlConnectionDelegate& d) { d.didFailWithError(*self, error); });
}

int UrlConnection::onProgress(void* user, int64_t, int64_t, int64_t ulTotal, int64_t ulNow) {
    auto* self = static_cast<UrlConnection*>(user);
    // libcurl calls this repeatedly, often with unchanged numbers, so only growth counts. From
    // 1000 to 1500 it notes 500 bytes and reports 500 written of 1500 so far. noteMoved() must
    // come first, because reportUpload() advances the stored count. Returning 0 lets the transfer
    // go on.
    if (ulNow > self->uploaded_) {
        self->noteMoved(static_cast<uint64_t>(ulNow - self->uploaded_), false);
        self->reportUpload(ulNow, ulTotal);
    }
    return 0;
}

void UrlConnection::reportUpload(int64_t total, int64_t expected) {
    const int64_t written = total - uploaded_;
    uploaded_ = total;
    auto self = shared_from_this();
    auto delegate = delegate_;
    deliver([self, delegate, written, total, expected] {
        if (delegate && !self->cancelled_) delegate->didSendBodyData(*self, written, total, expected);
    });
}

void UrlConnection::run() {
    // A redirect answer replaces this copy, and the size limits follow it. The total and idle
    // time-outs are read from the original request throughout.
    UrlRequest current = request_;
    for (int redirects = 0;; ++redirects) {
        // Tested on every hop, and each hop's URL then goes through urlAllowed(), so a redirect
        // target meets the same rules as the first URL.
        if (cancelled_) return release();
        std::string reason;
        if (!urlAllowed(current.url, &reason)) {
            // The error code is chosen by words in the reason, so rewording a text in urlAllowed()
            // can change the code. "refused" is looked for first.
            const long long code = reason.find("refused") != std::string::npos ? kErrorNotAllowed
                                   : reason.find("http") != std::string::npos  ? kErrorUnsupportedURL
                                                                               : kErrorBadURL;
            return fail(urlError(code, reason, current.url));
        }

        restartMovement();  // a hop starts afresh (a redirect's answer may have taken a while)
        Transfer received;
        received.owner = this;
        received.limit = current.maxBodyBytes > 0 ? current.maxBodyBytes : UrlRequest::kDefaultMaxBodyBytes;
        received.headerLimit = current.maxHeaderBytes > 0 ? current.maxHeaderBytes : UrlRequest::kDefaultMaxHeaderBytes;
        CURL* easy = curl_easy_init();
        CURLM* multi = curl_multi_init();
        // An empty "Expect:" stops libcurl from adding "Expect: 100-continue" and waiting for the
        // interim answer before it sends a larger body.
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        // "Name;" is how libcurl sends a header whose value is empty ("Name:" would drop it).
        for (const auto& [name, value] : current.headers)
            headers = curl_slist_append(headers, (value.empty() ? name + ";" : name + ": " + value).c_str());
        curl_easy_setopt(easy, CURLOPT_URL, current.url.c_str());
        // Keeps libcurl from using signals, which do not suit a threaded program. The empty proxy
        // string below also overrides proxy settings from the environment.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        // Redirects are followed by this loop instead, so that the delegate is asked about each
        // one.
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &received);
        if (!current.body.empty()) {
            // Each hop sends its body from the beginning, so the progress count starts again.
            uploaded_ = 0;
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &UrlConnection::onProgress);
            curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
        }
        if (current.method == "POST") {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            // An explicit size lets the body contain zero bytes and makes an empty body a POST of
            // length 0. libcurl does not copy the body, so the current request must stay unchanged
            // until the handle is cleaned up.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(current.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS,
                             current.body.empty() ? "" : reinterpret_cast<const char*>(current.body.data()));
        } else if (current.method != "GET") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, current.method.c_str());
        }
        curl_multi_add_handle(multi, easy);
        {
            std::lock_guard lock(mutex_);
            multi_ = multi;
        }
        // Starts at 1 so that a time-out flag set before the loop, perhaps while the delegate
        // considered a redirect, skips the loop and still counts as stopped below.
        int running = 1;
        {
            ForeignWaitScope waiting;
            while (running && !cancelled_ && !timedOut_ && !idledOut_) {
                if (curl_multi_perform(multi, &running) != CURLM_OK) break;
                // Returns on socket activity, on curl_multi_wakeup() or after 1000 ms at the
                // latest, and then the flags are tested again.
                if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
            }
        }
        {
            // Cleared under the mutex before the handle is destroyed, so a timer or cancel()
            // cannot wake a freed handle.
            std::lock_guard lock(mutex_);
            multi_ = nullptr;
        }
        int left = 0;
        // Stands if libcurl posts no completion message, as when the loop was left early.
        received.code = CURLE_OPERATION_TIMEDOUT;
        while (CURLMsg* message = curl_multi_info_read(multi, &left))
            if (message->msg == CURLMSG_DONE) received.code = message->data.result;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &received.response.statusCode);
        char* location = nullptr;
        // With following turned off, libcurl still works out the absolute target here. The string
        // belongs to the easy handle, so it is copied before the clean-up.
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
            received.location = location;
        received.response.url = current.url;
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        // Freed last, because the easy handle refers to this list without copying it.
        curl_slist_free_all(headers);

        if (cancelled_) return release();
        // Comes before the result code, which would be only a write error. The delegate gets the
        // response and the part that fitted, then the failure, and no didFinishLoading.
        if (received.overflowed) {
            const std::string bound = "longer than " + std::to_string(received.limit) + " bytes";
            Console::log("UrlConnection: the reply of " + logged(current.url) + " is " + bound +
                         "; the transfer is stopped");
            Error error = urlError(kErrorDataLengthExceedsMaximum, "the reply is " + bound, current.url);
            finish([self = shared_from_this(), response = std::move(received.response), body = std::move(received.body),
                    error](UrlConnectionDelegate& d) {
                d.didReceiveResponse(*self, response);
                if (!body.empty()) d.didReceiveData(*self, body);
                d.didFailWithError(*self, error);
            });
            return;
        }
        if (received.headersOverflowed) {
            const std::string bound = "longer than " + std::to_string(received.headerLimit) + " bytes";
            Console::log("UrlConnection: the headers of " + logged(current.url) + " are " + bound +
                         "; the transfer is stopped");
            return fail(urlError(kErrorBadServerResponse, "the reply's headers are " + bound, current.url));
        }
        // A transfer that ended by itself keeps its outcome, though a time-out fell due meanwhile.
        const bool stopped = running != 0;
        // The total time-out is tested before the idle one, so if both fell due the log names the
        // total; the error code is the same.
        if (stopped && timedOut_) {
            Console::log("UrlConnection: the request to " + logged(current.url) + " timed out after " +
                         seconds(request_.timeoutSeconds > 0 ? request_.timeoutSeconds : UrlRequest::kDefaultTimeout) +
                         " s");
            return fail(urlError(kErrorTimedOut, "The request timed out.", current.url));
        }
        if (stopped && idledOut_) {
            uint64_t moved;
            {
                std::lock_guard lock(mutex_);
                moved = idleWindowBytes_;
            }
            const size_t floor = std::max<size_t>(request_.minBytesPerIdleWindow, 1);
            Console::log("UrlConnection: the transfer of " + logged(current.url) + " moved " + std::to_string(moved) +
                         (moved == 1 ? " byte" : " bytes") + " in the last " + seconds(request_.idleTimeoutSeconds) +
                         " s (fewer than " + std::to_string(floor) + "); it is stopped as idle");
            return fail(urlError(kErrorTimedOut, "The request timed out.", current.url));
        }
        if (received.code != CURLE_OK)
            return fail(urlError(codeForCurl(received.code), curl_easy_strerror(received.code), current.url));
        const long status = received.response.statusCode;
        if (status >= 300 && status < 400 && !received.location.empty()) {
            // The counter is 0 for the first reply, so 16 redirects can be followed and a
            // seventeenth fails.
            if (redirects >= 16) return fail(urlError(kErrorHTTPTooManyRedirects, "too many HTTP redirects", current.url));
            UrlRequest next = current;
            next.url = received.location;
            auto decision = askRedirect(next, received.response);
            if (cancelled_) return release();
            // Without a decision the redirect is not followed, and its own reply is delivered
            // below as the final result. A decision replaces the whole request, not just the URL.
            if (decision) {
                current = std::move(*decision);
                continue;
            }
        }
        // One block makes all the calls, so they arrive together and in order; an empty body skips
        // didReceiveData.
        finish([self = shared_from_this(), response = std::move(received.response),
                body = std::move(received.body)](UrlConnectionDelegate& d) {
            d.didReceiveResponse(*self, response);
            if (!body.empty()) d.didReceiveData(*self, body);
            d.didFinishLoading(*self);
        });
        return;
    }
}

}  // namespace platform
