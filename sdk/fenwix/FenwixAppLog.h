// The application's own log text: sent at once (real time) or appended to numbered files
// ("00001", "00002", ...) under Documents/files/appLog, and uploaded on request oldest first, one
// command-5 request per file, at most 11 files a run. Limits: days a file stays, the file count
// (over it the oldest half goes), the file size (KiB) after which a new file starts, and a daily
// byte budget for uploads outside Wi-Fi ("kLogFileDayFlow").
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixPackages.h"

namespace fenwix {

class FenwixUploadLogPackage : public FenwixBody {
public:
    std::optional<std::string> log;
    void setDataToBuffer(HyxOut& xout) const override;
};

class FenwixAppLogUploadHandler : public FenwixNetRequestDelegate,
                                  public std::enable_shared_from_this<FenwixAppLogUploadHandler> {
public:
    using Result = std::function<void(bool success, int always0)>;

    static std::shared_ptr<FenwixAppLogUploadHandler> getDefaultHandler();
    static void resetShared();

    static void setAppLogUserId(const std::optional<std::string>& userId);
    static void doUploadAppLogRecords();
    static void doUploadAppLogRecordsWithResult(Result result);
    static bool onAppLogUploadAction(const std::optional<std::string>& text, bool isRealTime = false);

    FenwixAppLogUploadHandler();

    int maxSaveDay = 7;
    int maxFileNum = 50;
    int maxFileSize = 512;
    int maxDayFlow = 10;
    bool isNoRealtime = false;

    void uploadApplog();
    void realtimeUploadApplog(const std::optional<std::string>& text);
    bool appString(const std::string& text);
    std::string getSaveFilePath();
    bool checkFileFlow() const;
    void recordFileFlow(uint64_t bytes);
    void deletePastLogFile();
    std::string dirPath() const { return dirPath_; }
    uint64_t dayFlow() const;
    bool isUploading() const;

    void finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                            std::shared_ptr<FenwixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error, std::shared_ptr<FenwixRequestPackage> request) override;
    void canceled();

private:
    std::vector<std::string> listing() const;
    std::optional<std::string> getLogStr();
    std::string withUser(const std::string& text) const;
    bool send(const std::string& body);
    void realtimeLogToFile();
    void resetSomething();
    void deleteLogFile();
    void result(bool success);

    mutable std::recursive_mutex mutex_;
    std::string dirPath_;
    std::optional<std::string> filePath_;
    bool isUploading_ = false;
    bool isRealtimeUploading_ = false;
    uint64_t dayFlow_ = 0;
    int numOnceUpload_ = 0;
    std::optional<std::string> realtimeLog_, waitingLog_, userId_;
    Result applogResult_;
    mutable std::vector<std::string> listing_;
    mutable timespec listingTime_{};
    mutable bool listingValid_ = false;
};

}  // namespace fenwix
