// Accounting of the SDK's own traffic. The HTTP layer and the speed tests report each transfer;
// `FenwixNetFlowRecorder` keeps day and month counters (Wi-Fi and other networks apart) in the key
// store and raises one overload report a day when the month's bytes sent outside Wi-Fi pass the
// maximum; `FenwixNetFlowEventRecorder` keeps a running total that is reported as an event at the
// next start and turns overload reports into events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/runtime/Timer.h"

namespace fenwix {

class AnaCommunicationNetFlowDelegate {
public:
    virtual ~AnaCommunicationNetFlowDelegate() = default;
    virtual void onNetFlowHappened(const std::string& /*name*/, const std::string& /*status*/, int64_t /*elapse*/,
                                   bool /*isWiFi*/, int64_t /*up*/, int64_t /*down*/, double /*reqTime*/) {}
    virtual void onDayNetFlowOverload(const std::string& /*day*/, int32_t /*counts*/, int64_t /*up*/,
                                      int64_t /*down*/) {}
    virtual void recordFlowEventWithIsWifi(bool /*isWiFi*/, int64_t /*up*/, int64_t /*down*/) {}
    virtual void uploadFlowEvent() {}
    virtual void saveFlowData() {}
};

class FenwixNetFlowRecorder : public AnaCommunicationNetFlowDelegate,
                              public std::enable_shared_from_this<FenwixNetFlowRecorder> {
public:
    static constexpr int64_t kDefaultMaxDayFlow = 0x200000;
    static std::shared_ptr<FenwixNetFlowRecorder> sharedInstance();
    static void resetShared();
    // One transfer of the SDK's own: to the traffic delegate, then to the traffic event recorder
    // (nothing without a delegate).
    static void notifyTransfer(const std::string& name, const std::string& status, int64_t elapse, bool isWiFi,
                               int64_t up, int64_t down, double reqTime);
    static std::shared_ptr<AnaCommunicationNetFlowDelegate> otherNotifier();

    bool enable(bool on);
    void setOtherNotifier(std::shared_ptr<AnaCommunicationNetFlowDelegate> other);
    bool loadData();
    bool persistData();
    bool clean();
    bool cleanPersistData();
    void onNetFlowHappened(const std::string& name, const std::string& status, int64_t elapse, bool isWiFi,
                           int64_t up, int64_t down, double reqTime) override;
    void resetDayFlowSwitch();

    bool enabled() const { return enabled_.load(); }
    std::atomic<int64_t> maxDayFlow{kDefaultMaxDayFlow};
    bool dayFlowRetained() const { return dayFlowRetained_.load(); }

    struct Counters {
        int64_t toDayFlow = 0, toDayDownFlow = 0, toDayWiFiFlow = 0, toDayDownWiFiFlow = 0;
        int32_t todayCount = 0, todayWifiCount = 0;
        int64_t totalFlow = 0, totalDownFlow = 0, totalWiFiFlow = 0, totalDownWiFiFlow = 0;
        int32_t totalCount = 0, totalWifiCount = 0;
        std::string dayStr, monthStr;
    };
    Counters counters() const;

private:
    void loadLocked();
    void persistLocked();
    void initResetDayFlowTimer(double seconds);

    mutable std::mutex mutex_;
    Counters c_;
    bool loaded_ = false;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> dayFlowRetained_{false};
    std::shared_ptr<platform::Timer> resetTimer_;
};

class FenwixEventRecord;

class FenwixNetFlowEventRecorder : public AnaCommunicationNetFlowDelegate,
                                   public std::enable_shared_from_this<FenwixNetFlowEventRecorder> {
public:
    // Store types of the running traffic events.
    static constexpr int kWiFiEventType = 32;
    static constexpr int kOtherEventType = 33;

    static std::shared_ptr<FenwixNetFlowEventRecorder> sharedInstance();
    static void resetShared();

    bool enable(bool on);
    // Forgets the running traffic event of that network kind.
    bool clean(bool isWiFi);
    // Whether the store still holds the running event of that kind; when it does not (uploaded and
    // deleted), the running sums start again.
    bool checkNetFlowEvent(bool isWiFi);
    // Adds the transfer to the running event of its kind ("crix_upload_wifi_consumed" or
    // "crix_upload_nowifi_consumed"), kept as one stored record of type 32 or 33 that the mixed
    // upload carries. Only reached when this recorder is made the traffic delegate.
    void onNetFlowHappened(const std::string& name, const std::string& status, int64_t elapse, bool isWiFi,
                           int64_t up, int64_t down, double reqTime) override;
    void recordFlowEventWithIsWifi(bool isWiFi, int64_t up, int64_t down) override;
    void saveFlowData() override;
    void uploadFlowEvent() override;
    void onDayNetFlowOverload(const std::string& day, int32_t counts, int64_t up, int64_t down) override;
    void cleanFlowData();

    std::atomic<bool> enabled{false};
    // Added to from the HTTP layer's threads and the speed tests at once.
    std::atomic<int64_t> needReportFlow{0};
    std::atomic<int64_t> needReportNotWifiFlow{0};

    // The running traffic event of one network kind.
    struct Running {
        std::shared_ptr<FenwixEventRecord> event;
        int64_t startTime = 0;  // ms since 1970
        int32_t count = 0;
        int64_t upFlow = 0, downFlow = 0;
    };
    Running running(bool isWiFi) const;

private:
    mutable std::mutex mutex_;
    Running wifi_, other_;
};

}  // namespace fenwix
