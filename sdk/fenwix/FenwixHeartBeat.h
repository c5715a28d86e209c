// Companions of the event module: one "crix_heartbeat" a day sent in its own command-2 request
// (10 s after the module is enabled, then 1..600 s after each local midnight, every 10 s again
// while there is no network or the request fails), and every 600 s a usage event with the use
// times and, when the server asks ("cpuMemOnOff"), a resource event from minute samples of CPU and
// memory. Samples not reported yet survive a restart in the user defaults ("CACHE_CPU_DATA").
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/runtime/Timer.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixNetRequest.h"

namespace fenwix {

class FenwixHearBeatUploader : public FenwixNetRequestDelegate,
                               public std::enable_shared_from_this<FenwixHearBeatUploader> {
public:
    static std::shared_ptr<FenwixHearBeatUploader> sharedInstance();
    static void resetShared();

    void nextTryHeartbeat();
    void nextTryHeartbeatWhatever();
    void nextDayHeartBeat();
    void stopHeartBeatTask();
    bool startReportHearBeatEvent();
    bool startReportHearBeatEventWhatever();
    void uploadBeatEvent(const std::shared_ptr<FenwixEventRecord>& event);

    void finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                            std::shared_ptr<FenwixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error, std::shared_ptr<FenwixRequestPackage> request) override;

private:
    bool report(bool checkDay);
    void arm(std::shared_ptr<platform::Timer>& slot, double seconds, bool whatever);

    std::mutex mutex_;
    std::shared_ptr<platform::Timer> retryTimer_;
    std::shared_ptr<platform::Timer> nextDayTimer_;
};

class FenwixAppUsageEventReporter : public std::enable_shared_from_this<FenwixAppUsageEventReporter> {
public:
    static std::shared_ptr<FenwixAppUsageEventReporter> sharedInstance();
    static void resetShared();

    void startAppUsageReportTask();
    void stopAppUsageTask();
    bool reportAppUsageEvent();
    bool reportAppUsageEvent2();
    void reportCpuEvent();
    void openCpuCollect();
    void closeCpuCollect();
    void recordCpuMem();
    void cacheCpuData();
    void clearCpuData();

    bool isReportCpuMem() const { return isReportCpuMem_.load(); }
    std::vector<double> cpuList() const;
    std::vector<double> memoryList() const;
    // Sample sources (tests replace them).
    static void setSampler(std::function<double()> cpu, std::function<double()> memory);
    // Told by the core when the application moves to the background and back. The usage timer
    // rests in the background; back in the foreground it fires where it was due, or 2 s after the
    // return when its tick fell in the background (one report however long the stay).
    static void setInBackground(bool background);
    static bool inBackground();

private:
    std::recursive_mutex mutex_;
    std::atomic<bool> isReportCpuMem_{false};
    std::optional<std::vector<double>> cpuList_, memoryList_;
    void pauseUsageTimer();
    void resumeUsageTimer();
    void scheduleUsageTimer(double firstInSeconds);

    std::shared_ptr<platform::Timer> usageTimer_, sampleTimer_;
    int64_t lastReport_ = 0;
    // Up-time at which the resting usage timer was due; a report asked for in the background.
    std::optional<double> pausedDue_;
    bool reportPending_ = false;
};

}  // namespace fenwix
