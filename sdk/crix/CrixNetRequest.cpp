/*
 * Posts one package over HTTP and reports one outcome to a weakly held delegate, while a shared
 * queue decides when each request starts. startAsync hands the request to the queue, which runs
 * _startAsync on a global queue; the connection callbacks then gather the status and the bytes,
 * and doSuccessOperation or doFailOperation closes the request. The closing block calls the
 * delegate first and requestFinish last, which frees the slot and starts the next waiting request.
 * A path out of _startAsync that reached neither closing method would leave the slot taken.
 */
#include "sdk/crix/CrixNetRequest.h"

#include <algorithm>

#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSettings.h"

namespace crixsdk {

namespace {

// Serves the log line of didFinishLoading only; the delegate never sees this text. The default
// also covers a status of 0 and success codes other than 200.
std::string statusText(long status) {
    switch (status) {
        case 400:
            return "bad request";
        case 403:
            return "forbidden";
        case 404:
            return "not found";
        case 500:
            return "internal server error";
        case 502:
            return "bad gateway";
        case 503:
            return "service unavailable";
        default:
            return "server error";
    }
}

std::shared_ptr<platform::DispatchQueue> callbackQueue() {
    // Never destroyed: requests still finishing while the process exits call back on it.
    static const platform::NeverDestroyed<std::shared_ptr<platform::DispatchQueue>> queue(
        platform::DispatchQueue::create("crix.net.callbacks"));
    return queue.value;
}

// Guards the gQueue pointer, its creation and its reset; the lists inside a queue have their own
// queueLock_.
std::mutex gQueueMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixNetRequestQueue>> gQueueHeld;
std::shared_ptr<CrixNetRequestQueue>& gQueue = gQueueHeld.value;

}  // namespace

// The request must live in a shared_ptr, because startAsync, reqFinished and the closing methods
// call shared_from_this.
std::shared_ptr<CrixNetRequest> CrixNetRequest::initWithUrl(const std::string& url,
                                                            std::shared_ptr<CrixRequestPackage> header,
                                                            std::weak_ptr<CrixNetRequestDelegatge> delegate) {
    auto r = std::make_shared<CrixNetRequest>();
    r->serverUrl = url;
    r->reqDataPkg = std::make_shared<CrixReqDataPackage>();
    r->reqDataPkg->requestPackage = std::move(header);
    auto module = CrixCrashModule::sharedInstance();
    // The encKey of a stored strategy replaces the one the CrixReqDataPackage constructor took
    // from the settings; without a local database or strategy the settings' key stays.
    if (module->hasLocalDB())
        if (auto strategy = module->localStrategy()) r->reqDataPkg->encKey = strategy->encKey;
    r->delegate = std::move(delegate);
    return r;
}

// The queue keeps a strong reference from here until requestFinish, so the caller may drop its
// own.
void CrixNetRequest::startAsync() { CrixNetRequestQueue::defaultQueue()->addOneRequest(shared_from_this()); }

void CrixNetRequest::reqFinished() { CrixNetRequestQueue::defaultQueue()->requestFinish(shared_from_this()); }

void CrixNetRequest::_startAsync() {
    platform::Error error;
    // Each early exit goes through doFailOperation rather than a plain return, since that is what
    // gives the queue slot back.
    if (checkNetStatus && !CrixNetworkUtil::networkAvaliable()) {
        CrixErrorPopulator::populateError(&error, 15, "error request network not avalibale");
        doFailOperation(error);
        return;
    }
    if (serverUrl.empty()) {
        CrixErrorPopulator::populateError(&error, 15, "error request url is nil");
        doFailOperation(error);
        return;
    }
    auto body = reqDataPkg->createReqData(&error);
    if (!body) {
        // The delegate gets code 15 here, whichever code createReqData had put in the error.
        CrixErrorPopulator::populateError(&error, 15, "error create data is nil");
        doFailOperation(error);
        return;
    }
    // With neither link active networkType keeps its initial value of all one bits, which
    // doSuccessOperation copies into the response.
    if (CrixNetworkUtil::activeWLAN())
        networkType = 0;
    else if (CrixNetworkUtil::activeWWAN())
        networkType = 1;

    auto model = CrixModelBase::getDefualtAnaModel();
    platform::UrlRequest request;
    request.url = serverUrl;
    request.method = "POST";
    request.headers["pid"] = model->appId;
    request.headers["pver"] = model->appVersion;
    request.headers["bid"] = model->bundleId;
    request.headers["Content-Type"] = "application/octet-stream";
    request.body = *body;
    request.timeoutSeconds = CrixSettings::current().timeoutSeconds;
    request.maxBodyBytes = kMaxReplyBytes;
    request.idleTimeoutSeconds = kStallSeconds;
    request.minBytesPerIdleWindow = kStallFloorBytes;
    const int cmd = reqDataPkg->requestPackage ? reqDataPkg->requestPackage->cmd : 0;
    crixAlways("<Working>: sdk send an request to server[%@] with %d and data[%d] for %@, %@[%@]", serverUrl,
               cmd, int(body->size()), model->appId, model->bundleId, model->appVersion);
    // The request holds the connection and the connection is given a shared pointer to the
    // request; the closing block resets urlConnection_ to drop the request's side of that link.
    urlConnection_ =
        platform::UrlConnection::create(std::move(request), shared_from_this(), nullptr, callbackQueue());
    urlConnection_->start();
}

void CrixNetRequest::didReceiveResponse(platform::UrlConnection&, const platform::UrlResponse& response) {
    std::lock_guard lock(mutex_);
    statusCode_ = response.statusCode;
}

// A body may come in several pieces, so each is appended; the span is copied, as its bytes belong
// to the caller.
void CrixNetRequest::didReceiveData(platform::UrlConnection&, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    rspData_.insert(rspData_.end(), data.begin(), data.end());
}

void CrixNetRequest::didFailWithError(platform::UrlConnection&, const platform::Error& error) {
    doFailOperation(error);
}

void CrixNetRequest::didFinishLoading(platform::UrlConnection&) {
    long status;
    platform::Data data;
    {
        std::lock_guard lock(mutex_);
        status = statusCode_;
        data = rspData_;
    }
    platform::Error error;
    bool parsed = false;
    // Only a 200 is parsed. Any other status reaches the delegate as a failure with no error
    // object, so failWithResponse has to accept nullopt.
    if (status == 200) {
        auto response = reqDataPkg->initWithRspData(data, &error);
        if (response) {
            doSuccessOperation(response);
            return;
        }
        // Set when a 200 came but its body could not be turned into a response; only then does
        // error hold something to report.
        parsed = true;
    }
    crixError("response data parsing occur error: %@",
              parsed ? error.localizedDescription() : statusText(status));
    doFailOperation(parsed ? std::optional<platform::Error>(error) : std::nullopt);
}

void CrixNetRequest::doFailOperation(std::optional<platform::Error> error) {
    // The first outcome wins: exchange returns true for any later one, so the delegate is called
    // at most once and requestFinish runs once per start.
    if (operationFinished_.exchange(true)) return;
    crixInfo("******failed to crix net request to url %@ with delefate %@ ", serverUrl,
             std::string(delegate.lock() ? "set" : "(null)"));
    auto self = shared_from_this();
    // The block holds self, which keeps the request alive until the slot is freed. The delegate
    // runs before reqFinished, so this request's slot passes on only after the delegate has
    // returned.
    platform::DispatchQueue::global()->async([self, error] {
        if (auto d = self->delegate.lock()) d->failWithResponse(error, self->reqDataPkg->requestPackage);
        self->urlConnection_.reset();
        self->reqFinished();
    });
}

void CrixNetRequest::doSuccessOperation(std::shared_ptr<CrixResponsePackage> response) {
    if (operationFinished_.exchange(true)) return;
    response->networkType = networkType;
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, response] {
        auto model = CrixModelBase::getDefualtAnaModel();
        // The model is updated before the delegate is called, so the delegate already sees the new
        // gateway address and time difference.
        model->setGatewayIP(response->gateWayIp);
        // A serverTime of 0 counts as not given and keeps the earlier difference. With a server
        // time of 1000500 and a local clock of 1000000 the delta is 500, so local time plus delta
        // gives server time.
        if (response->serverTime != 0)
            model->serverTimeDelta = response->serverTime - CrixDeviceUtil::nowMillis();
        if (auto d = self->delegate.lock()) d->finishWithResponse(response, self->reqDataPkg->requestPackage);
        self->urlConnection_.reset();
        self->reqFinished();
    });
}

// ---- queue ----

std::shared_ptr<CrixNetRequestQueue> CrixNetRequestQueue::defaultQueue() {
    std::lock_guard lock(gQueueMutex);
    if (!gQueue) gQueue = std::make_shared<CrixNetRequestQueue>();
    return gQueue;
}

void CrixNetRequestQueue::resetShared() {
    std::lock_guard lock(gQueueMutex);
    gQueue.reset();
}

// Starts the request or parks it. With the limit of 1, a second ordinary request waits, while one
// of priority 2 starts beside the running one; it is still listed in runningQueue_, so ordinary
// requests added meanwhile wait for a free slot.
void CrixNetRequestQueue::addOneRequest(const std::shared_ptr<CrixNetRequest>& request) {
    std::lock_guard lock(queueLock_);
    auto contains = [&](const auto& list) {
        return std::find(list.begin(), list.end(), request) != list.end();
    };
    // Compares pointers, so adding the same request object twice has no effect, but two requests
    // with equal contents both go through.
    if (contains(runningQueue_) || contains(waitingQueue_)) return;
    if (request->priority != 2 && runningQueue_.size() >= maxConcurrentRequest_) {
        waitingQueue_.push_back(request);
        return;
    }
    runningQueue_.push_back(request);
    // Dispatched rather than called, so neither the caller nor queueLock_ is held while the body
    // is built.
    platform::DispatchQueue::global()->async([request] { request->_startAsync(); });
}

// Takes a request off the running list and starts the oldest waiting one in its place. A request
// that is not running is only removed from the waiting list, and nothing new starts.
void CrixNetRequestQueue::requestFinish(const std::shared_ptr<CrixNetRequest>& request) {
    std::lock_guard lock(queueLock_);
    auto it = std::find(runningQueue_.begin(), runningQueue_.end(), request);
    if (it == runningQueue_.end()) {
        std::erase(waitingQueue_, request);
        return;
    }
    runningQueue_.erase(it);
    if (!waitingQueue_.empty()) {
        auto next = waitingQueue_.front();
        waitingQueue_.erase(waitingQueue_.begin());
        runningQueue_.push_back(next);
        platform::DispatchQueue::global()->async([next] { next->_startAsync(); });
    }
}

size_t CrixNetRequestQueue::runningCount() const {
    std::lock_guard lock(queueLock_);
    return runningQueue_.size();
}
size_t CrixNetRequestQueue::waitingCount() const {
    std::lock_guard lock(queueLock_);
    return waitingQueue_.size();
}

}  // namespace crixsdk
