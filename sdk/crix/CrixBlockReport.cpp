/*
 * Uploads saved stall reports when the application becomes active again, and tidies them when it
 * goes to the background. The manager checks the switches and the remaining traffic allowance,
 * then gives its one task a file list and a byte limit; the task reads files until the limit is
 * reached and posts them in one request. The reply comes back to the task, which clears its batch
 * and, on success, deletes the sent files and charges their size to the day. The running flag,
 * tested by doUpload(), keeps a second batch from starting over an open one.
 */
#include "sdk/crix/CrixBlockReport.h"

#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/Thread.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/KeptFile.h"
#include "sdk/common/KeptDatabase.h"
#include "sdk/crix/CrixBlockConfig.h"
#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixPackages.h"

namespace crixsdk {

namespace {
constexpr size_t kMaxReportBytes = 64u << 20;
}  // namespace

namespace {
std::mutex gSharedMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixBlockReportManager>> gSharedHeld;
std::shared_ptr<CrixBlockReportManager>& gShared = gSharedHeld.value;

// Gives "()" for no items. Two items a and b give an opening bracket, each item on its own
// indented line with a comma after a, and the closing bracket on a last line.
std::string listText(const std::vector<std::string>& items) {
    std::string text = "(";
    for (size_t i = 0; i < items.size(); ++i) text += (i ? ",\n    " : "\n    ") + items[i];
    return text + (items.empty() ? ")" : "\n)");
}
}  // namespace

// ------------------------------------------------------------------------------------- the task

std::vector<std::string> CrixReportTask::files() const {
    std::lock_guard lock(mutex_);
    return files_;
}

void CrixReportTask::setFiles(std::vector<std::string> files) {
    std::lock_guard lock(mutex_);
    files_ = std::move(files);
}

int64_t CrixReportTask::sizeLimit() const {
    std::lock_guard lock(mutex_);
    return sizeLimit_;
}

void CrixReportTask::setSizeLimit(int64_t limit) {
    std::lock_guard lock(mutex_);
    sizeLimit_ = limit;
}

void CrixReportTask::start() {
    std::vector<std::shared_ptr<CrixExpObj>> records;
    {
        std::lock_guard lock(mutex_);
        crixInfo("BlockReporter: report files: %@", listText(files_));
        for (const auto& path : files_) {
            // A report that cannot be read now stays for a later run; one that is read and refused
            // is moved aside (the kept-file rule).
            const auto file = platform::readKeptFile(path, kMaxReportBytes);
            if (!file.read() && !file.damaged()) {
                crixWarn("BlockReporter: fail to read data from the file: %@", path);
                continue;
            }
            const auto length = static_cast<int64_t>(file.bytes.size());
            // The first file always goes, whatever its size; later ones only within the limit.
            if (file.read() && fileSize_ + length > sizeLimit_ && fileSize_ > 0) break;
            auto record = std::make_shared<CrixExpObj>();
            if (!file.read() || !record->setEncodeData(file.bytes)) {
                platform::setAsideDamagedFile(path, "stall report", file.read() ? "is not a stall report" : file.reason,
                                              sdkcommon::taggedLog("CRIX <ERROR>: "));
                continue;
            }
            // Size, record and path are added together, so the reply deletes and counts just the
            // files that went into the request; refused files add nothing to the size.
            fileSize_ += length;
            records.push_back(std::move(record));
            fileArray_.push_back(path);
        }
        crixInfo("BlockReporter: send the data count : %lu", static_cast<unsigned long>(records.size()));
    }
    sendRequest(records);
}

void CrixReportTask::sendRequest(const std::vector<std::shared_ptr<CrixExpObj>>& records) {
    // With nothing to send the task stays idle: no flag is set and no reply follows, though
    // doUpload() still returns true.
    if (records.empty()) return;
    auto body = std::make_shared<CrixExceptionUploadPackage>();
    body->list = records;
    auto header = CrixRequestPackage::createPackageForBlockData(body);
    // Set before startAsync(), because a request that fails at once clears the flag from inside
    // that call; setting it afterwards would leave the task marked as running for good.
    running_ = true;
    crixInfo("BlockReporter: send the request in the thread %@", platform::Thread::current()->description());
    // Started without the task's lock: a request that fails at once answers on this thread.
    auto request = CrixNetRequest::initWithUrl(CrixCrashModule::sharedInstance()->targetUrl(), header,
                                               weak_from_this());
    request->startAsync();
}

void CrixReportTask::finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                                        std::shared_ptr<CrixRequestPackage>) {
    std::vector<std::string> sent;
    int64_t size = 0;
    {
        std::lock_guard lock(mutex_);
        // The batch is taken and reset before the reply is judged, so a refused upload also leaves
        // the task ready for the next start(), which counts from zero.
        sent = std::move(fileArray_);
        size = fileSize_;
        fileArray_.clear();
        fileSize_ = 0;
        running_ = false;
    }
    if (!response) {
        crixError("BlockReporter: fail to upload the data with nil response");
        return;
    }
    // The request got through but was refused: the files stay on disk and nothing is charged to
    // the day's allowance.
    if (response->result != 0) {
        crixWarn("BlockReporter: fail to upload the data with error code: %d", int(response->result));
        return;
    }
    crixInfo("BlockReporter: success to upload the data size: %lu Kb", static_cast<unsigned long>(size / 1024));
    CrixSandboxManager::sharedManager()->removeFiles(sent);
    CrixBlockMonitorConfigManager::sharedManager()->updateTodayConfig(size,
                                                                      static_cast<int64_t>(response->networkType));
}

void CrixReportTask::failWithResponse(std::optional<platform::Error> error, std::shared_ptr<CrixRequestPackage>) {
    {
        std::lock_guard lock(mutex_);
        // Forgets the batch, not the files: they remain on disk and can be picked up by a later
        // search.
        fileArray_.clear();
        fileSize_ = 0;
        running_ = false;
    }
    crixError("BlockReporter: fail to upload the data with error: %@",
              error ? error->localizedDescription() : std::string("unknown"));
}

// ---------------------------------------------------------------------------------- the manager

std::shared_ptr<CrixBlockReportManager> CrixBlockReportManager::sharedManager() {
    std::shared_ptr<CrixBlockReportManager> made;
    {
        std::lock_guard lock(gSharedMutex);
        if (gShared) return gShared;
        made = gShared = std::make_shared<CrixBlockReportManager>();
    }
    // Done by the caller that created the manager, after the lock is released. It cannot move into
    // the constructor, since shared_from_this() works only once make_shared has built the object.
    made->addNotificationObservers();
    return made;
}

void CrixBlockReportManager::resetShared() {
    std::shared_ptr<CrixBlockReportManager> old;
    {
        std::lock_guard lock(gSharedMutex);
        old = std::move(gShared);
    }
    if (old) platform::NotificationCenter::defaultCenter().removeObserver(old.get());
}

void CrixBlockReportManager::addNotificationObservers() {
    {
        std::lock_guard lock(mutex_);
        if (notificationObservered_) return;
        notificationObservered_ = true;
    }
    auto& center = platform::NotificationCenter::defaultCenter();
    auto self = shared_from_this();
    center.addObserver(self, &CrixBlockReportManager::onEnterBackground, CrixCrashModule::kDidEnterBackground);
    center.addObserver(self, &CrixBlockReportManager::onEnterForeground, CrixCrashModule::kDidBecomeActive);
    center.addObserver(self, &CrixBlockReportManager::onWillTerminate, CrixCrashModule::kWillTerminate);
}

std::shared_ptr<CrixReportTask> CrixBlockReportManager::reportTask() const {
    std::lock_guard lock(mutex_);
    return reportTask_;
}

bool CrixBlockReportManager::shouldUpload() const {
    return reporterEnable_ && CrixBlockMonitorConfigManager::sharedManager()->isReporterEnable();
}

bool CrixBlockReportManager::doUpload() {
    auto task = reportTask();
    if (!task) return false;  // after will-terminate nothing more is sent
    // start() appends to the open batch, so calling it during an upload would mix new files into
    // the batch that the pending reply deletes.
    if (task->isRunning()) {
        crixInfo("BlockReporter: report task is running");
        return false;
    }
    const uint64_t limit = CrixBlockMonitorConfigManager::sharedManager()->isLimitToReport();
    if (limit == 0) {
        crixWarn("BlockReporter: report traffic up to the limit");
        return false;
    }
    crixInfo("BlockReporter: report limit size %ld Kb", static_cast<long>(limit / 1024));
    task->setFiles(CrixSandboxManager::sharedManager()->searchBlockDumpDataFile());
    task->setSizeLimit(static_cast<int64_t>(limit));
    task->start();
    return true;
}

bool CrixBlockReportManager::checkLocalDataAndReport() {
    // Tests just the configured switch; reporterEnable_ is left out here, unlike in
    // shouldUpload().
    if (!CrixBlockMonitorConfigManager::sharedManager()->isReporterEnable()) {
        crixWarn("BlockReporter: reporter is disable");
        return false;
    }
    return doUpload();
}

void CrixBlockReportManager::onEnterBackground(const platform::Notification&) {
    crixInfo("BlockReporter: enter background");
    // Never set back, so the activation at launch sends nothing, while each one after the first
    // trip to the background may.
    appResumed_ = true;
    CrixSandboxManager::sharedManager()->deleteBlockData();
}

void CrixBlockReportManager::onEnterForeground(const platform::Notification&) {
    if (appResumed_ && shouldUpload()) doUpload();
}

void CrixBlockReportManager::onWillTerminate(const platform::Notification&) {
    crixInfo("BlockReporter: will terminate");
    std::shared_ptr<CrixReportTask> task;
    {
        std::lock_guard lock(mutex_);
        // Taking the task out makes reportTask() return null from here on, which is what stops
        // later uploads.
        task = std::move(reportTask_);
    }
    if (task) task->cancel();
}

}  // namespace crixsdk
