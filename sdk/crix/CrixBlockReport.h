// Stall uploads. Each time the application becomes active again after a trip to the background,
// with the application's and the server's ("B2") upload switches on and today's allowance left,
// the newest stall files up to the allowance are decoded and sent together as one crash upload
// (command 530). A success removes them and counts the upload; a failure keeps them. Expired stall
// files are removed whenever the application enters the background.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/NotificationCenter.h"
#include "sdk/crix/CrixNetRequest.h"
#include "sdk/crix/CrixRecords.h"

namespace crixsdk {

class CrixReportTask : public CrixNetRequestDelegatge, public std::enable_shared_from_this<CrixReportTask> {
public:
    std::vector<std::string> files() const;
    void setFiles(std::vector<std::string> files);
    int64_t sizeLimit() const;
    void setSizeLimit(int64_t limit);
    bool isRunning() const { return running_.load(); }

    // Reads, decodes and sends the newest files up to the limit (the first file always).
    void start();
    void sendRequest(const std::vector<std::shared_ptr<CrixExpObj>>& records);
    void cancel() {}

    void finishWithResponse(std::shared_ptr<CrixResponsePackage> response,
                            std::shared_ptr<CrixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error,
                          std::shared_ptr<CrixRequestPackage> request) override;

private:
    // `running_` is read on the main thread and written by the reply; the file list and the size
    // taken are shared with the reply's thread under the one lock.
    mutable std::mutex mutex_;
    std::vector<std::string> files_;
    int64_t sizeLimit_ = 0;
    int64_t fileSize_ = 0;
    std::vector<std::string> fileArray_;
    std::atomic<bool> running_{false};
};

class CrixBlockReportManager : public std::enable_shared_from_this<CrixBlockReportManager> {
public:
    static std::shared_ptr<CrixBlockReportManager> sharedManager();
    static void resetShared();

    void enableReporter(bool enable) { reporterEnable_ = enable; }
    bool shouldUpload() const;
    bool doUpload();
    bool checkLocalDataAndReport();
    std::shared_ptr<CrixReportTask> reportTask() const;

    void onEnterBackground(const platform::Notification&);
    void onEnterForeground(const platform::Notification&);
    void onWillTerminate(const platform::Notification&);
    void addNotificationObservers();

private:
    std::atomic<bool> reporterEnable_{true};
    mutable std::mutex mutex_;
    std::shared_ptr<CrixReportTask> reportTask_ = std::make_shared<CrixReportTask>();
    bool notificationObservered_ = false;
    std::atomic<bool> appResumed_{false};
};

}  // namespace crixsdk
