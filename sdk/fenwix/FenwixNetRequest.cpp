/*
 * Posts one package per request over HTTP and hands the outcome to the sender. A request passes
 * from startAsync through the queue to _startAsync, which builds the body on a global queue thread
 * and then opens the connection on the main run loop. The connection's callbacks end in
 * doFailOperation or doSuccessOperation, which report quality and traffic, tell the delegate and
 * give the queue slot back. A request holding a slot has to reach one of these two, because
 * finishing is what lets a waiting request start. Quality records are collected in a handler of
 * their own and leave in batches.
 */
#include "sdk/fenwix/FenwixNetRequest.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/RunLoop.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixNetFlow.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {
std::mutex gQueueMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixNetRequestQueue>> gQueueHeld;
std::shared_ptr<FenwixNetRequestQueue>& gQueue = gQueueHeld.value;

bool httpScheme(const std::string& url) {
    auto lower = url.substr(0, 8);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}
}  // namespace

// The header is shared with the caller, not copied, so the id and version are written into the
// caller's object. A null header is accepted here and fails later, when createReqData finds no
// request package. The delegate is held weakly: a sender that is gone by the time of the outcome
// is simply not told.
std::shared_ptr<FenwixAnaNetRequest> FenwixAnaNetRequest::initWithUrl(const std::string& url,
                                                                      std::shared_ptr<FenwixRequestPackage> header,
                                                                      std::weak_ptr<FenwixNetRequestDelegate> delegate) {
    auto r = std::make_shared<FenwixAnaNetRequest>();
    r->serverUrl = url;
    if (header) {
        header->sdkId = "fenwixSDK";
        header->sdkVersion = "1.8.7";
    }
    r->reqDataPkg = std::make_shared<FenwixReqDataPackage>();
    r->reqDataPkg->requestPackage = std::move(header);
    // FenwixReqDataPackage starts with the keys of the settings; a local strategy replaces them
    // together with the algorithms.
    if (auto strategy = FenwixAnalytics::getDefualtAnalytics()->localStrategy()) {
        r->reqDataPkg->encKey = strategy->encKey;
        r->reqDataPkg->encPubKey = strategy->encPubKey;
        r->reqDataPkg->encAlg = strategy->encAlg;
        r->reqDataPkg->zipAlg = strategy->zipAlg;
    }
    r->delegate = std::move(delegate);
    return r;
}

// willSendRequest changes serverUrl on the main thread under the same mutex, so other threads take
// a copy through here.
std::string FenwixAnaNetRequest::currentUrl() const {
    std::lock_guard lock(mutex_);
    return serverUrl;
}

void FenwixAnaNetRequest::startAsync() {
    if (auto confirmer = FenwixAnalytics::getDefualtAnalytics()->uploadConfirmer()) {
        if (!confirmer()) {
            fenwixInfo("INFO: upload confirmer declined the request");
            // The sender hears of it as of any failed request, off the caller's thread (senders
            // start requests under their own locks): the real-time package goes back to the
            // store and the uploaders leave their uploading state.
            auto self = shared_from_this();
            // Calls the delegate directly instead of going through doFailOperation: the request
            // was never queued and sent nothing, so there is no slot to give back and no traffic
            // to report.
            platform::DispatchQueue::global()->async([self] {
                platform::Error error;
                FenwixErrorPopulator::populateError(&error, 15, "upload declined by the confirmer");
                if (auto d = self->delegate.lock()) d->failWithResponse(error, self->reqDataPkg->requestPackage);
            });
            return;
        }
    }
    // shared_from_this needs an object owned by a shared_ptr, as initWithUrl makes it.
    FenwixNetRequestQueue::defaultQueue()->addOneRequest(shared_from_this());
}

void FenwixAnaNetRequest::reqFinished() { FenwixNetRequestQueue::defaultQueue()->requestFinish(shared_from_this()); }

// Runs on the global queue once the request is in the running list. Each early exit goes through
// doFailOperation, because a bare return would keep the slot and leave the waiting requests stuck.
void FenwixAnaNetRequest::_startAsync() {
    platform::Error error;
    if (checkNetStatus && !FenwixNetworkUtil::networkAvaliable()) {
        FenwixErrorPopulator::populateError(&error, 15, "error request network not avalibale");
        doFailOperation(error);
        return;
    }
    const std::string url = currentUrl();
    if (url.empty()) {
        FenwixErrorPopulator::populateError(&error, 15, "error request url is nil");
        doFailOperation(error);
        return;
    }
    // Serialising, zipping and encrypting happen here, before the hop to the main thread. On
    // failure the error is rewritten with code 15, so the delegate sees that code whichever step
    // failed.
    auto body = reqDataPkg->createReqData(&error);
    if (!body) {
        FenwixErrorPopulator::populateError(&error, 15, "error create data is nil");
        doFailOperation(error);
        return;
    }
    platform::UrlRequest request;
    request.url = url;
    request.method = "POST";
    request.headers["sdk_platform"] = "2";
    request.headers["Content-Type"] = "application/octet-stream";
    request.body = *body;
    request.timeoutSeconds = 120;
    request.maxBodyBytes = kMaxReplyBytes;
    request.idleTimeoutSeconds = kStallSeconds;
    request.minBytesPerIdleWindow = kStallFloorBytes;
    {
        // The body itself moves away with the connection's request, so a copy stays here for
        // willSendRequest to post again after a redirect.
        std::lock_guard lock(mutex_);
        retryPostData_ = *body;
    }
    // The reported size is the body plus a fixed 430: a body of 1000 bytes counts as 1430.
    upFlow = static_cast<int32_t>(body->size()) + 430;
    // Taken after the body is built and before the hop, so the elapsed time leaves out the
    // building but includes any wait for the main thread.
    reqTime = FenwixDeviceUtil::nowMillis();
    isWiFi = !FenwixNetworkUtil::activeWWAN();
    auto self = shared_from_this();
    // The captured self keeps the request alive until the block has run. The connection is created
    // and started on the main thread with its run loop, where the callbacks are expected.
    platform::DispatchQueue::main()->async([self, request = std::move(request)]() mutable {
        // Reads request.url, so it has to stay ahead of the std::move below.
        fenwixInfo("INFO: ******start crix net request to url %@ with delefate %@ and  data size %d",
                   request.url, std::string(self->delegate.lock() ? "set" : "(null)"), self->upFlow);
        self->urlConnection_ = platform::UrlConnection::create(std::move(request), self, platform::RunLoop::main());
        if (!self->urlConnection_) {
            // There is no error to pass on: the quality record then says "unknown" and the
            // delegate gets an empty optional.
            self->doFailOperation(std::nullopt);
            return;
        }
        self->urlConnection_->start();
    });
}

// Returning nullopt refuses the redirect. The reason is kept in redirectRefused_, so that if the
// connection then finishes normally, didFinishLoading reports a failure instead of parsing the
// redirect's own body.
std::optional<platform::UrlRequest> FenwixAnaNetRequest::willSendRequest(platform::UrlConnection&,
                                                                         platform::UrlRequest redirected,
                                                                         const platform::UrlResponse& response) {
    std::lock_guard lock(mutex_);
    ++hops_;
    const int maxHops = FenwixSettings::current().maxRedirects;
    if (!httpScheme(redirected.url)) {
        redirectRefused_ = platform::Error::withDescription(
            platform::UrlConnection::kErrorDomain, platform::UrlConnection::kErrorUnsupportedURL,
            "redirect to an address that is not http or https");
        return std::nullopt;
    }
    if (hops_ > maxHops) {
        redirectRefused_ = platform::Error::withDescription(
            platform::UrlConnection::kErrorDomain, platform::UrlConnection::kErrorHTTPTooManyRedirects,
            "too many redirects");
        return std::nullopt;
    }
    // HTTP clients commonly turn a redirected POST into a GET without a body, so the method, body
    // and header are set again.
    redirected.method = "POST";
    redirected.body = retryPostData_;
    redirected.headers["sdk_platform"] = "2";
    const auto length = response.headers.count("content-length") ? response.headers.at("content-length") : "-1";
    fenwixInfo("INFO: redirect response to %@ with %lli", redirected.url, std::atoll(length.c_str()));
    finishTime = FenwixDeviceUtil::nowMillis();
    // Later logs and the traffic report name the address that finally answered. Bytes already
    // received belong to the redirect's reply and would corrupt the start of the next one, so they
    // are dropped.
    serverUrl = redirected.url;
    rspData_.clear();
    return redirected;
}

// A reply can arrive in several pieces; they are only joined here and parsed once in
// didFinishLoading.
void FenwixAnaNetRequest::didReceiveData(platform::UrlConnection&, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    rspData_.insert(rspData_.end(), data.begin(), data.end());
}

void FenwixAnaNetRequest::didFailWithError(platform::UrlConnection&, const platform::Error& error) {
    doFailOperation(error);
}

void FenwixAnaNetRequest::didFinishLoading(platform::UrlConnection&) {
    platform::Data data;
    std::optional<platform::Error> refused;
    {
        // Copies what is needed and releases the lock before going on. doFailOperation logs
        // currentUrl, which takes this same non-recursive mutex and would deadlock if it were
        // still held.
        std::lock_guard lock(mutex_);
        data = rspData_;
        refused = redirectRefused_;
    }
    if (refused) {
        doFailOperation(refused);
        return;
    }
    // Set before parsing, so a reply that cannot be parsed still counts as traffic. A fixed 66 is
    // added: 134 bytes count as 200.
    downFlow = static_cast<int32_t>(data.size()) + 66;
    finishTime = FenwixDeviceUtil::nowMillis();
    platform::Error error;
    auto response = reqDataPkg->initWithRspData(data, &error);
    if (!response) {
        fenwixError("ERROR: got exception in createRspData %@", error.localizedDescription());
        doFailOperation(error);
        return;
    }
    doSuccessOperation(response);
}

namespace {
// getQuaEventParams reads these keys with at(), which throws on a missing one, so a key listed
// there must be present here. Without a header, cmd and eventcnt are 0. The times are read from
// the request, so finishTime has to be set first.
platform::Value::Dictionary qualityRecord(const FenwixAnaNetRequest& r, bool success, const std::string& reason) {
    const int32_t cmd = r.reqDataPkg->requestPackage ? r.reqDataPkg->requestPackage->cmd : 0;
    const int32_t count = r.reqDataPkg->requestPackage ? r.reqDataPkg->requestPackage->eventCnt : 0;
    const std::string apn = FenwixModel::getDefualtFenwixAnaModel()->apn();
    return {{"timestamp", platform::Value(static_cast<long long>(r.reqTime))},
            {"cmd", platform::Value(cmd)},
            {"success", platform::Value(success ? "Y" : "N")},
            {"size", platform::Value(r.upFlow)},
            {"elapse", platform::Value(static_cast<long long>(r.finishTime - r.reqTime))},
            {"eventcnt", platform::Value(count)},
            {"network", platform::Value(apn)},
            {"apn", platform::Value(apn)},
            {"retrycnt", platform::Value(0)},
            {"failreason", platform::Value(reason)}};
}
}  // namespace

void FenwixAnaNetRequest::doFailOperation(std::optional<platform::Error> error) {
    // The first outcome wins. The flag is shared with doSuccessOperation, so a later callback of
    // either kind cannot tell the delegate twice or free the slot twice.
    if (operationFinished_.exchange(true)) return;
    finishTime = FenwixDeviceUtil::nowMillis();
    fenwixInfo("INFO: ******faled to crix net request to url %@ with delefate %@  using time %dms", currentUrl(),
               std::string(delegate.lock() ? "set" : "(null)"), static_cast<int>(finishTime - reqTime));
    auto self = shared_from_this();
    // Moves to the global queue so that the delegate's work does not hold up the main thread; self
    // keeps the request alive meanwhile.
    platform::DispatchQueue::global()->async([self, error] {
        if (FenwixSDKQuaEventHandler::isEnable())
            FenwixSDKQuaEventHandler::addQuaRecordWithParam(
                qualityRecord(*self, false, error ? error->domain() : std::string("unknown")));
        FenwixNetFlowRecorder::notifyTransfer(self->serverUrl, "FAIL", self->finishTime - self->reqTime, self->isWiFi,
                                              self->upFlow, self->downFlow, static_cast<double>(self->reqTime));
        // The delegate is told before reqFinished, so the waiting request promoted by this one
        // starts only after the sender has dealt with this outcome.
        if (auto d = self->delegate.lock()) d->failWithResponse(error, self->reqDataPkg->requestPackage);
        self->urlConnection_.reset();
        self->reqFinished();
    });
}

void FenwixAnaNetRequest::doSuccessOperation(std::shared_ptr<FenwixResponsePackage> response) {
    if (operationFinished_.exchange(true)) return;
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, response] {
        auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
        // An empty address leaves the gateway learnt earlier in place. The model is updated before
        // the delegate is called, so the delegate already works with the new values.
        if (!response->gateWayIp.empty())
            model->edit([&](AnaModelFields& f) { f.gatewayIP = response->gateWayIp; });
        // Zero means the reply gave no time, and the old delta stays. Otherwise the delta is
        // server minus device in whole seconds, cut toward zero: 1000500 ms against a device clock
        // of 990 s gives 10.5, stored as 10, and a server 10.5 s behind gives -10.
        if (response->serverTime != 0)
            model->serverTimeDelta = static_cast<int64_t>(
                std::trunc(static_cast<double>(response->serverTime) / 1000.0 - FenwixDeviceUtil::nowSeconds()));
        if (FenwixSDKQuaEventHandler::isEnable())
            FenwixSDKQuaEventHandler::addQuaRecordWithParam(qualityRecord(*self, true, ""));
        FenwixNetFlowRecorder::notifyTransfer(self->serverUrl, "SUCCESS", self->finishTime - self->reqTime,
                                              self->isWiFi, self->upFlow, self->downFlow,
                                              static_cast<double>(self->reqTime));
        if (auto d = self->delegate.lock()) d->finishWithResponse(response, self->reqDataPkg->requestPackage);
        self->urlConnection_.reset();
        self->reqFinished();
    });
}

// ---- queue ----

std::shared_ptr<FenwixNetRequestQueue> FenwixNetRequestQueue::defaultQueue() {
    std::lock_guard lock(gQueueMutex);
    if (!gQueue) gQueue = std::make_shared<FenwixNetRequestQueue>();
    return gQueue;
}

// The next defaultQueue call makes an empty queue. A request admitted by the old one looks up the
// new one when it ends, is found in neither list there, and requestFinish does nothing.
void FenwixNetRequestQueue::resetShared() {
    std::lock_guard lock(gQueueMutex);
    gQueue.reset();
}

// With one ordinary request running, a second ordinary one waits, while one of priority 2 joins
// the running list at once and makes it two long. Adding a request that is already running or
// waiting has no effect.
void FenwixNetRequestQueue::addOneRequest(const std::shared_ptr<FenwixAnaNetRequest>& request) {
    std::lock_guard lock(queueLock_);
    auto contains = [&](const auto& list) { return std::find(list.begin(), list.end(), request) != list.end(); };
    if (contains(runningQueue_) || contains(waitingQueue_)) return;
    if (request->priority != 2 && runningQueue_.size() >= maxConcurrentRequest_) {
        waitingQueue_.push_back(request);
        return;
    }
    runningQueue_.push_back(request);
    // Handed to the global queue so that building the body runs neither under queueLock_ nor on
    // the caller's thread.
    platform::DispatchQueue::global()->async([request] { request->_startAsync(); });
}

// Takes the request off the running list and promotes the one that has waited longest, first in,
// first out. A request that was still waiting is just removed: it held no slot, so nobody is
// promoted.
void FenwixNetRequestQueue::requestFinish(const std::shared_ptr<FenwixAnaNetRequest>& request) {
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

// Includes requests of priority 2, so the result can exceed maxConcurrentRequest_.
size_t FenwixNetRequestQueue::runningCount() const {
    std::lock_guard lock(queueLock_);
    return runningQueue_.size();
}

size_t FenwixNetRequestQueue::waitingCount() const {
    std::lock_guard lock(queueLock_);
    return waitingQueue_.size();
}

// ---- quality records ----

namespace {
// Guards only the shared pointer; the records are guarded by the handler's own mutex_.
std::mutex gQuaMutex;
platform::NeverDestroyed<std::shared_ptr<FenwixSDKQuaEventHandler>> gQuaHeld;
std::shared_ptr<FenwixSDKQuaEventHandler>& gQua = gQuaHeld.value;
}  // namespace

std::shared_ptr<FenwixSDKQuaEventHandler> FenwixSDKQuaEventHandler::getDefaultHandler() {
    std::lock_guard lock(gQuaMutex);
    if (!gQua) gQua = std::make_shared<FenwixSDKQuaEventHandler>();
    return gQua;
}

void FenwixSDKQuaEventHandler::resetShared() {
    std::lock_guard lock(gQuaMutex);
    gQua.reset();
}

// The switch lives in the shared handler, so after resetShared a new handler starts switched off
// again.
void FenwixSDKQuaEventHandler::enable(bool on) { getDefaultHandler()->enable_ = on; }
bool FenwixSDKQuaEventHandler::isEnable() { return getDefaultHandler()->enable_.load(); }

// Does not test the switch itself; the request code asks isEnable first, which also saves building
// the record. The event is recorded after the lock is released, so other threads can add records
// meanwhile.
void FenwixSDKQuaEventHandler::addQuaRecordWithParam(platform::Value::Dictionary record) {
    auto self = getDefaultHandler();
    platform::Value::Dictionary params;
    {
        std::lock_guard lock(self->mutex_);
        self->list_.push_back(std::move(record));
        // The first batch goes at 5 records and later ones at 10, so sends fall on the 5th, 15th
        // and 25th record. Building the parameters and clearing the list under one lock keeps a
        // record from being sent twice or lost.
        const size_t threshold = self->isUploaded_ ? 10 : 5;
        if (self->list_.size() < threshold) return;
        params = self->getQuaEventParams();
        self->isUploaded_ = true;
        self->list_.clear();
    }
    FenwixEventRecordHandler::getDefaultHandler()->recordUserEventAndUpload("crix_up_qua", false, true, 0, 0,
                                                                           platform::Value(params));
}

// Takes no lock; addQuaRecordWithParam calls it with mutex_ held. B1 is the number of records, B2
// the successes and failures per command, B3 the records in full. Two successes and one failure of
// command 1 give "1,2,1;" in B2. The map is ordered by text, so "10" comes before "2".
platform::Value::Dictionary FenwixSDKQuaEventHandler::getQuaEventParams() const {
    std::map<std::string, std::pair<int, int>> byCmd;
    std::string b3;
    for (const auto& r : list_) {
        const std::string cmd = r.at("cmd").description();
        const bool ok = r.at("success").stringOr("") == "Y";
        (ok ? byCmd[cmd].first : byCmd[cmd].second)++;
        // The order of the keys is the order of the fields in B3; "failreason" must stay last
        // because it writes the ";" that ends a record.
        for (const char* key : {"timestamp", "cmd", "success", "size", "elapse", "eventcnt", "network", "apn",
                                "retrycnt", "failreason"}) {
            const platform::Value& v = r.at(key);
            b3 += v.isString() ? *v.stringIf() : v.description();
            b3 += std::string(key) == "failreason" ? ";" : ",";
        }
    }
    std::string b2;
    for (const auto& [cmd, counts] : byCmd)
        b2 += cmd + "," + std::to_string(counts.first) + "," + std::to_string(counts.second) + ";";
    return {{"B1", platform::Value(std::to_string(list_.size()))},
            {"B2", platform::Value(b2)},
            {"B3", platform::Value(b3)}};
}

}  // namespace fenwix
