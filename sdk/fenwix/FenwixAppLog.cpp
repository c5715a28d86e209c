/*
 * Keeps application log text in numbered files and uploads it, either file by file or directly as
 * realtime text, within a daily traffic budget. One request runs at a time: isUploading_ marks it,
 * isRealtimeUploading_ tells which kind it is, and the network callbacks use both to decide what
 * to delete, save or send next. A file upload that succeeds deletes its file and starts the next
 * one, while realtime text that fails is written to the files so that a later round can send it.
 * The upload state is guarded by mutex_, which must be recursive because locked methods call one
 * another.
 */
#include "sdk/fenwix/FenwixAppLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "codec/records/EventRecords.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/UserDefaults.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {
// Guards the handler pointer only; the handler's files and upload state are under its own mutex_.
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixAppLogUploadHandler>> gHandlerHeld;
std::shared_ptr<FenwixAppLogUploadHandler>& gHandler = gHandlerHeld.value;
constexpr const char* kDayFlowKey = "kLogFileDayFlow";

void debugLine(const char* function, int line, const std::string& text) {
    fenwixLog(5, "<%@ %s @ %@: %d> DEBUG: %@",
              std::string(platform::DispatchQueue::isMainThread() ? "Main Thread" : ""), function,
              std::string("FenwixAppLog.cpp"), line, text);
}
// Has to be a macro, so that __func__ and __LINE__ name the calling place and not debugLine.
#define APPLOG_DEBUG(text) debugLine(__func__, __LINE__, text)

bool sameDay(double a, double b) {
    return FenwixDeviceUtil::getDayTimeStrBy(a) == FenwixDeviceUtil::getDayTimeStrBy(b);
}

// Read from the event module's strategy on each call, so a replaced strategy takes effect with the
// next upload. A missing strategy, a missing address and an empty one all give nullopt.
std::optional<std::string> uploadUrl() {
    auto s = FenwixEventModule::sharedInstance()->moduleStrategy();
    if (!s || !s->uploadUrl || s->uploadUrl->empty()) return std::nullopt;
    return s->uploadUrl;
}

int64_t fileSize(const std::string& path) {
    struct stat st {};
    // A file that cannot be examined counts as 0 bytes, so getSaveFilePath sees a missing file as
    // one with room left.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// A stored {"date", "flow"} pair: the date, when it holds one.
std::optional<double> storedFlowDate(uint64_t* flow) {
    auto stored = platform::UserDefaults::standardUserDefaults()->dictionaryForKey(kDayFlowKey);
    if (!stored) return std::nullopt;
    auto date = stored->find("date");
    if (date == stored->end() || !date->second.dateIf()) return std::nullopt;
    // Without a "flow" entry the caller's variable keeps its value, so it must be initialised; an
    // entry that is not a number gives 0.
    if (flow)
        if (auto f = stored->find("flow"); f != stored->end()) *flow = f->second.asUInt64().value_or(0);
    return date->second.dateIf()->secondsSince1970;
}
}  // namespace

void FenwixUploadLogPackage::setDataToBuffer(HyxOut& xout) const {
    UploadLog body;
    if (log) body.log = *log;
    body.writeTo(xout);
}

std::shared_ptr<FenwixAppLogUploadHandler> FenwixAppLogUploadHandler::getDefaultHandler() {
    std::lock_guard lock(gMutex);
    // The constructor runs under gMutex, so it must not call getDefaultHandler or any static entry
    // point that does.
    if (!gHandler) gHandler = std::make_shared<FenwixAppLogUploadHandler>();
    return gHandler;
}

void FenwixAppLogUploadHandler::resetShared() {
    std::lock_guard lock(gMutex);
    gHandler.reset();
}

FenwixAppLogUploadHandler::FenwixAppLogUploadHandler() {
    if (auto s = FenwixEventModule::sharedInstance()->moduleStrategy(); s && s->detail) {
        const auto& d = *s->detail;
        auto take = [&](const char* key, int& field) {
            // Keys absent from the strategy leave the handler's default in place. The limits are
            // read while the handler is built, so a strategy arriving later does not by itself
            // change them.
            if (d.count(key)) field = s->detailInt(key);
        };
        take("applogMaxSaveDay", maxSaveDay);
        take("applogMaxFileNum", maxFileNum);
        take("applogMaxDayFlow", maxDayFlow);
        take("applogMaxFileSize", maxFileSize);
        if (auto it = d.find("applogNoRealtime"); it != d.end()) {
            const std::string appId = FenwixAnaModel::getDefualtFenwixAnaModel()->fields().appId;
            // The added comma closes the last entry, so "12,34" is scanned as "12," and "34,".
            // Entries are compared whole: "12" does not match "123", and spaces are not trimmed.
            std::string list = it->second + ",";
            for (size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1)
                if (list.substr(start, comma - start) == appId) isNoRealtime = true;
        }
    }
    dirPath_ = platform::stringByAppendingPathComponent(platform::AppContainer::current().documentsPath(),
                                                        "files/appLog");
    platform::createDirectoryAtPath(dirPath_, true);
    uint64_t flow = 0;
    // A count saved on another day is ignored, so the new day starts from 0.
    if (auto date = storedFlowDate(&flow); date && sameDay(*date, FenwixDeviceUtil::nowSeconds())) dayFlow_ = flow;
    // Needs dirPath_ and maxSaveDay, so it runs after both are settled.
    deletePastLogFile();
}

// ---- class entry points ----

void FenwixAppLogUploadHandler::setAppLogUserId(const std::optional<std::string>& userId) {
    auto self = getDefaultHandler();
    std::lock_guard lock(self->mutex_);
    self->userId_ = userId;
}

void FenwixAppLogUploadHandler::doUploadAppLogRecords() { doUploadAppLogRecordsWithResult(nullptr); }

void FenwixAppLogUploadHandler::doUploadAppLogRecordsWithResult(Result result) {
    auto self = getDefaultHandler();
    {
        std::lock_guard lock(self->mutex_);
        self->applogResult_ = std::move(result);
        // getLogStr refuses the file it handed out last. Without this reset, a file the server had
        // rejected could not be tried again in a new round.
        self->filePath_.reset();
        self->numOnceUpload_ = 0;
    }
    self->uploadApplog();
}

bool FenwixAppLogUploadHandler::onAppLogUploadAction(const std::optional<std::string>& text, bool isRealTime) {
    auto self = getDefaultHandler();
    // For realtime text, true means only that it was taken over, not that it was delivered.
    // Otherwise the result tells whether the text reached a file; missing text gives false.
    if (isRealTime && !self->isNoRealtime) {
        self->realtimeUploadApplog(text);
        return true;
    }
    return text && self->appString(*text);
}

// ---- files ----

std::vector<std::string> FenwixAppLogUploadHandler::listing() const {
    // The folder is listed again whenever its modification time moved, and always while that time
    // is recent (file times tick coarsely, so two changes close together may share one).
    std::lock_guard lock(mutex_);
    struct stat st {};
    // A folder that cannot be examined looks empty to the callers, and the remembered listing is
    // left as it was.
    if (::stat(dirPath_.c_str(), &st) != 0) return {};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // With now at 100.05 s and the folder changed at 99.98 s, this is 1 + (-0.93) = 0.07, below
    // 0.1, so the folder is read again. A modification time in the future gives a negative age and
    // is also read again.
    const double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) +
                       static_cast<double>(now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    const bool same = listingValid_ && st.st_mtim.tv_sec == listingTime_.tv_sec &&
                      st.st_mtim.tv_nsec == listingTime_.tv_nsec;
    if (!same || age < 0.1) {
        listing_ = platform::contentsOfDirectoryAtPath(dirPath_).value_or(std::vector<std::string>{});
        // The stored time was taken before the folder is read, so a change during the reading
        // shows up as a newer time on the next call.
        listingTime_ = st.st_mtim;
        listingValid_ = true;
    }
    return listing_;
}

void FenwixAppLogUploadHandler::deletePastLogFile() {
    // With maxSaveDay at 3 and a clock of 1,000,000, the limit is 740,800; files created earlier
    // are removed. A file whose creation date cannot be read is kept.
    const double limit = FenwixDeviceUtil::nowSeconds() - maxSaveDay * 86400.0;
    for (const auto& name : listing()) {
        const std::string path = platform::stringByAppendingPathComponent(dirPath_, name);
        if (auto made = platform::creationDateOfItemAtPath(path); made && made->secondsSince1970 < limit)
            platform::removeItemAtPath(path);
    }
}

std::string FenwixAppLogUploadHandler::getSaveFilePath() {
    // Held through the choice and the clean-up; listing takes the same mutex again.
    std::lock_guard lock(mutex_);
    auto names = listing();
    if (names.empty()) return platform::stringByAppendingPathComponent(dirPath_, "00001");
    if (names.size() > static_cast<size_t>(maxFileNum) && names.size() >= 2) {
        // Drops the front half in one go, rounded down: of 7 files the first 3 go. This relies on
        // the listing being in name order, where the zero-padded names put the oldest files first.
        const size_t drop = names.size() / 2;
        for (size_t i = 0; i < drop; ++i) platform::removeItemAtPath(platform::stringByAppendingPathComponent(dirPath_, names[i]));
        names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(drop));
    }
    std::string name = names.back();
    // The file being uploaded is deleted when the upload succeeds, so text appended to it now
    // would be lost. Writing moves on to the number after it: with 00003 on its way, new text goes
    // to 00004.
    if (isUploading_ && !isRealtimeUploading_ && filePath_) {
        name = filePath_->size() >= 5 ? filePath_->substr(filePath_->size() - 5) : *filePath_;
    } else {
        const std::string path = platform::stringByAppendingPathComponent(dirPath_, name);
        // The division rounds down, so with a limit of 100 a file of 103,423 bytes still takes
        // text and one of 103,424 does not. The size is checked before the append, so one long
        // text can carry a file past the limit.
        if (fileSize(path) / 1024 <= maxFileSize) return path;
    }
    char next[16];
    // Padding to five digits keeps name order equal to number order up to 99999; "00009" is
    // followed by "00010".
    std::snprintf(next, sizeof next, "%05d", std::atoi(name.c_str()) + 1);
    return platform::stringByAppendingPathComponent(dirPath_, next);
}

bool FenwixAppLogUploadHandler::appString(const std::string& text) {
    const std::string path = getSaveFilePath();
    // Opened without O_CREAT on purpose: a missing file gives ENOENT and falls through to the
    // atomic write that creates it, while other errors end here with false.
    if (const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); fd >= 0 || errno != ENOENT) {
        if (fd < 0) {
            fenwixError("Open of file for writing failed");
            return false;
        }
        const ssize_t n = ::write(fd, text.data(), text.size());
        ::close(fd);
        // A partial write counts as a failure too, although the bytes already written stay in the
        // file.
        if (n != static_cast<ssize_t>(text.size())) {
            fenwixError("Failed to write data");
            return false;
        }
        return true;
    }
    if (!platform::writeFileAtomically(path, std::string_view(text))) {
        fenwixError("ERROR: writeToFile error");
        return false;
    }
    return true;
}

// ---- budget ----

bool FenwixAppLogUploadHandler::checkFileFlow() const {
    std::lock_guard lock(mutex_);
    // maxDayFlow is in units of 1,048,576 bytes, so 2 allows 2,097,152. The cast comes before the
    // shift to keep the arithmetic in 64 bits. Only what was used so far is compared, so the
    // upload that crosses the limit still goes out.
    return dayFlow_ < (static_cast<uint64_t>(maxDayFlow) << 20);
}

uint64_t FenwixAppLogUploadHandler::dayFlow() const {
    std::lock_guard lock(mutex_);
    return dayFlow_;
}

bool FenwixAppLogUploadHandler::isUploading() const {
    std::lock_guard lock(mutex_);
    return isUploading_;
}

void FenwixAppLogUploadHandler::recordFileFlow(uint64_t bytes) {
    // Traffic over WLAN does not count against the daily budget.
    if (FenwixNetworkUtil::activeWLAN()) return;
    std::lock_guard lock(mutex_);
    const double now = FenwixDeviceUtil::nowSeconds();
    auto date = storedFlowDate(nullptr);
    // The stored date decides when a day ends: if it is from another day, 5,000 bytes already
    // counted plus 300 new ones leave 300.
    if (!date || !sameDay(*date, now)) dayFlow_ = 0;
    // With bytes at 0 and a file chosen, the size of that file is charged instead.
    dayFlow_ += bytes == 0 && filePath_ ? static_cast<uint64_t>(fileSize(*filePath_)) : bytes;
    platform::UserDefaults::standardUserDefaults()->setObject(
        platform::Value(platform::Value::Dictionary{{"date", platform::Value(platform::Date{now})},
                                                    {"flow", platform::Value(static_cast<unsigned long long>(dayFlow_))}}),
        kDayFlowKey);
}

// ---- uploads ----

std::string FenwixAppLogUploadHandler::withUser(const std::string& text) const {
    // "abc" with user id "u1" becomes "abc|u1". Reads userId_ without locking, so the caller must
    // hold mutex_.
    return userId_ ? text + "|" + *userId_ : text;
}

void FenwixAppLogUploadHandler::result(bool success) {
    // The callers hold mutex_, so the callback should return quickly and must not wait for another
    // thread that needs this handler. It can also run before doUploadAppLogRecordsWithResult
    // returns, for instance when there is no file.
    if (applogResult_) applogResult_(success, 0);
}

std::optional<std::string> FenwixAppLogUploadHandler::getLogStr() {
    auto names = listing();
    if (names.empty()) return std::nullopt;
    const std::string path = platform::stringByAppendingPathComponent(dirPath_, names.front());
    // The same file coming up again means it was not removed after its upload. Stopping here keeps
    // the chain of uploads from sending it repeatedly.
    if (filePath_ && *filePath_ == path) return std::nullopt;
    filePath_ = path;
    auto bytes = platform::readFile(path);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

bool FenwixAppLogUploadHandler::send(const std::string& body) {
    auto url = uploadUrl();
    if (!url) {
        fenwixError("ERROR: app log upload's uploadUrl = nil");
        return false;
    }
    auto package = std::make_shared<FenwixUploadLogPackage>();
    package->log = body;
    auto request = FenwixRequestPackage::initWithData(5, package);
    // Set before the request starts, with mutex_ held by the caller, so its callbacks find the
    // flag in place. False from this method means that nothing was started.
    isUploading_ = true;
    FenwixAnaNetRequest::initWithUrl(*url, request, weak_from_this())->startAsync();
    return true;
}

void FenwixAppLogUploadHandler::uploadApplog() {
    std::lock_guard lock(mutex_);
    if (isUploading_) {
        APPLOG_DEBUG("uploadApplog isUploading");
        // A running upload, like an empty folder further down, is reported as success; a spent
        // budget is reported as failure.
        return result(true);
    }
    if (!checkFileFlow()) {
        APPLOG_DEBUG("uploadApplog checkFileFlow fail");
        return result(false);
    }
    auto content = getLogStr();
    if (!content) {
        APPLOG_DEBUG("uploadApplog no logfile");
        return result(true);
    }
    const std::string body = withUser(*content);
    // Charged before sending, so the traffic counts even if the upload fails later.
    recordFileFlow(body.size());
    if (!uploadUrl()) {
        fenwixError("ERROR: app log upload's uploadUrl = nil");
        return;
    }
    APPLOG_DEBUG("uploadApplog Uploader start");
    // Tells finishWithResponse to delete the file on success instead of treating the body as
    // realtime text.
    isRealtimeUploading_ = false;
    send(body);
}

void FenwixAppLogUploadHandler::realtimeUploadApplog(const std::optional<std::string>& text) {
    std::lock_guard lock(mutex_);
    if (!text) {
        APPLOG_DEBUG("logStr is empty, return.");
        return;
    }
    if (isUploading_) {
        APPLOG_DEBUG("realtimeUploadApplog isUploading");
        // Text arriving during an upload is joined in order, so "a" and then "b" wait as "ab".
        // When a realtime upload succeeds, the joined text goes out as one request.
        waitingLog_ = waitingLog_.value_or("") + *text;
        return;
    }
    if (!checkFileFlow()) {
        APPLOG_DEBUG("realtimeUploadApplog checkFileFlow fail");
        // With the budget spent the text is kept in the files for a later round.
        appString(*text);
        return;
    }
    APPLOG_DEBUG("AnaRealtimeEvent Uploader start");
    // Kept without the user id, because a failure writes it to a file and the id is added again
    // when that file is uploaded.
    realtimeLog_ = text;
    const std::string body = withUser(*text);
    isRealtimeUploading_ = true;
    if (!send(body)) {
        isRealtimeUploading_ = false;
        return;
    }
    recordFileFlow(body.size());
}

void FenwixAppLogUploadHandler::realtimeLogToFile() {
    // The failed text goes first and the waiting text after it, which keeps the order of arrival.
    // Both are cleared afterwards, so neither is written a second time.
    if (realtimeLog_) appString(*realtimeLog_ + waitingLog_.value_or(""));
    realtimeLog_.reset();
    waitingLog_.reset();
}

void FenwixAppLogUploadHandler::resetSomething() {
    filePath_.reset();
    isUploading_ = false;
    isRealtimeUploading_ = false;
}

void FenwixAppLogUploadHandler::deleteLogFile() {
    if (!filePath_) return;
    platform::Error error;
    // A failed removal is only logged. filePath_ keeps its value, which is how getLogStr
    // recognises the leftover file.
    if (!platform::removeItemAtPath(*filePath_, &error))
        fenwixError("ERROR: Fenwix deleteLogFile failed error = %@", error.localizedDescription());
}

void FenwixAppLogUploadHandler::finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                                                   std::shared_ptr<FenwixRequestPackage>) {
    std::lock_guard lock(mutex_);
    isUploading_ = false;
    // An answer with a non-zero result code is handled like no answer: realtime text is saved to a
    // file, and a log file stays where it is.
    if (!response || response->result != 0) {
        fenwixWarn("WARN: Fenwix failed app log uploading with nil rsp or without OK resultcode");
        if (isRealtimeUploading_) realtimeLogToFile();
        isRealtimeUploading_ = false;
        return result(false);
    }
    if (!isRealtimeUploading_) {
        fenwixInfo("INFO: Fenwix finish logfile uploading...success");
        deleteLogFile();
        // Each success starts the next file, and the counter moves from 0 to 10, so a round sends
        // at most eleven files: the first and ten more. If the files run out earlier, uploadApplog
        // reports success through the callback.
        if (numOnceUpload_ <= 9) {
            ++numOnceUpload_;
            uploadApplog();
        }
        return;
    }
    fenwixInfo("INFO: Fenwix finish realtime log uploading...success");
    isRealtimeUploading_ = false;
    if (waitingLog_) {
        // Emptied before sending, so text arriving during the new upload gathers in a fresh
        // buffer. Both upload flags are already false here; otherwise realtimeUploadApplog would
        // only queue the text again.
        auto next = std::exchange(waitingLog_, std::nullopt);
        realtimeUploadApplog(next);
    }
}

void FenwixAppLogUploadHandler::failWithResponse(std::optional<platform::Error> error,
                                                 std::shared_ptr<FenwixRequestPackage>) {
    std::lock_guard lock(mutex_);
    if (error)
        fenwixError("ERROR: Fenwix AppLogUpload failed with eror %@", error->localizedDescription());
    else
        fenwixError("ERROR: Fenwix AppLogUpload failed with unkown eror");
    APPLOG_DEBUG("@@@@@@@@@@@@@finish app log uploading...failed");
    // Must come before resetSomething, which clears the flag tested here; in the other order the
    // realtime text would not be saved.
    if (isRealtimeUploading_) realtimeLogToFile();
    resetSomething();
    result(false);
}

void FenwixAppLogUploadHandler::canceled() {
    std::lock_guard lock(mutex_);
    APPLOG_DEBUG("FenwixAppLogUploadHandler canceld");
    APPLOG_DEBUG("@@@@@@@@@@@@@finish app log uploading...canceld");
    // A cancelled realtime upload is treated like a failed one: its text, and any text waiting
    // behind it, is saved to a file before the state is cleared.
    if (isRealtimeUploading_) realtimeLogToFile();
    resetSomething();
    result(false);
}

}  // namespace fenwix
