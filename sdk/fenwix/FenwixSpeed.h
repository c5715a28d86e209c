// Speed tests (module key 2): the server's strategy lists TCP endpoints (IP tests: connect, then an
// optional 22-byte echo), HTTP URLs resolved by name (domain tests) and HTTP URLs reached at a given
// address (host tests). Each probe yields one result record in the store (types 0, 1, 5) that the
// mixed upload carries in the speed package (request kind 3), each result in the list of its own
// kind. Probes run on plain sockets with bounded waits (settings), to loopback unless the process
// allows other addresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/records/EventRecords.h"
#include "codec/records/StrategyRecords.h"
#include "platform/core/Error.h"
#include "platform/runtime/Timer.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixPersist.h"

namespace fenwix {

// ---- targets ----

struct FenwixIPSource {
    std::string ip;
    int64_t port = 0;
    int protocolType = 0;  // 1: echo test; else connect only
    bool isTest = true;
    uint32_t cmd = 0;      // echo command word; 0 sends the default
    static FenwixIPSource initWithObnIPModel(const strategy::IpSource& model);
    bool operator==(const FenwixIPSource&) const = default;
};

struct FenwixDomainSource {
    std::string url;
    int protocolType = 0;
    bool onlyDns = true;
    bool isTest = true;
    static FenwixDomainSource initWithObnDomain2Model(const strategy::DomainSource& model);
    bool operator==(const FenwixDomainSource&) const = default;
};

struct FenwixHostSource : FenwixDomainSource {
    std::string ip;
    int64_t port = 0;
    std::string host;  // resolved, sent whole as the request target; its host goes into "Host"
    static FenwixHostSource initWithObnHostModel(const strategy::KxHostSource& model);
    bool operator==(const FenwixHostSource&) const = default;
};

// The targets of a test run; also the reply body of 103 (targets on a mixed reply).
class FenwixSpeedMonitorStrategy : public FenwixBody {
public:
    std::vector<FenwixIPSource> ipList;
    std::vector<FenwixDomainSource> domainList;
    std::vector<FenwixHostSource> hostList;

    static std::shared_ptr<FenwixSpeedMonitorStrategy> initWithObnSMSModel(const strategy::SpeedMonitorStrategy& m);
    strategy::SpeedMonitorStrategy toObnModel() const;
    void setDataToBuffer(HyxOut& xout) const override;
    // A body that does not decode throws (the reply then carries no targets).
    void initLocalObjWithObnBuffer(HyxIn& in) override;
};

// ---- results ----

class NSIPMonitor : public FenwixPersistObject {
public:
    NSIPMonitor();
    std::string apn, srcIp, destIp;
    int64_t destPort = 0, connectTime = 0, testTime = 0, reqSendTime = 0, rspWaitTime = 0, rspReadTime = 0;
    int32_t protocolType = 0;
    int32_t resultCode = -1;
    platform::Data errorInfo;
    std::string extendField;
    int32_t netFlowUsed = 0, upFlow = 0, downFlow = 0;

    int64_t getTestElapse() const { return reqSendTime + connectTime + rspWaitTime + rspReadTime; }
    void createObnModel(speedmonitor::IpMonitor& out) const;
    // Parameters of a user-action event describing this result (keys without a value left out).
    platform::Value::Dictionary createSpeedIpEventParams() const;

protected:
    void encodeFields(platform::KeyedArchiver& coder) const override;
    void decodeFields(platform::KeyedUnarchiver& coder) override;
};

class NSDomainMonitor : public FenwixPersistObject {
public:
    NSDomainMonitor();
    std::string apn, srcIp, destDomain, targetIp, dnsServerIp, extendField;
    int64_t dnsTime = -1, tcpTime = -1, reqSendTime = -1, netWaitTime = -1, rspRecvTime = -1, testTime = 0;
    int32_t protocolType = 0;
    bool resultCode = true;
    platform::Data errorInfo;
    int32_t netFlowUsed = 0, upFlow = 0, downFlow = 0;

    int64_t getTestElapse() const { return reqSendTime + dnsTime + netWaitTime + rspRecvTime + tcpTime; }
    void createObnModel(speedmonitor::DomainMonitor& out) const;
    platform::Value::Dictionary createSpeedDomainEventParams() const;

protected:
    void encodeFields(platform::KeyedArchiver& coder) const override;
    void decodeFields(platform::KeyedUnarchiver& coder) override;
};

class NSHostMonitor : public NSDomainMonitor {
public:
    NSHostMonitor();
    std::string hostIp, destUrl;
    int64_t destPort = 0;

    void createObnModel(speedmonitor::KxHostMonitor& out) const;
    // The domain parameters and the session id.
    platform::Value::Dictionary createHostIpEventParams() const;

protected:
    void encodeFields(platform::KeyedArchiver& coder) const override;
    void decodeFields(platform::KeyedUnarchiver& coder) override;
};

// Request kind 3: every result in exactly one list by its exact kind (IP tag 0, domain tag 1,
// host tag 2).
class NSSpeedMonitorPackage : public FenwixBody {
public:
    std::vector<std::shared_ptr<NSIPMonitor>> ipList;
    std::vector<std::shared_ptr<NSDomainMonitor>> domainList;
    std::vector<std::shared_ptr<NSHostMonitor>> hostList;

    bool addPkgElements(const PersistList& records) override;
    PersistList getPkgElements() const override;
    void createObnModel(SpeedMonitorPackage& out) const;
    void setDataToBuffer(HyxOut& xout) const override;
};

// ---- probes ----

// A probe URL: http or https, a host, an explicit port or the scheme's (80, 443), a path; texts
// with CR, LF, NUL or blanks are refused (they would end up in the request line).
struct SpeedUrl {
    std::string host;
    int port = 0;
    std::string path;
    std::optional<std::string> query;
};
std::optional<SpeedUrl> parseSpeedUrl(const std::string& text);
// The 22-byte echo packet.
platform::Data speedEchoPacket(uint32_t cmd);

class FenwixUrlSpeedTracker {
public:
    static std::shared_ptr<FenwixUrlSpeedTracker> sharedInstance();

    std::shared_ptr<NSIPMonitor> testIPConnection(const FenwixIPSource* source, platform::Error* error);
    std::shared_ptr<NSDomainMonitor> testDomainConnection(const FenwixDomainSource* source, platform::Error* error);
    std::shared_ptr<NSHostMonitor> testHostConnection(const FenwixHostSource* source, platform::Error* error);
    bool testSharedDomainConn(const std::string& url, const std::string& fullpath,
                              const std::optional<std::string>& ip, int64_t port, NSDomainMonitor& result,
                              platform::Error* error);
};

class FenwixSpeedTrackHandler {
public:
    static constexpr int kMaxTestsPerRun = 100;
    static std::shared_ptr<FenwixSpeedTrackHandler> getDefaultHandler();
    static void resetShared();

    void setSpeedsource(std::shared_ptr<FenwixSpeedMonitorStrategy> source);
    std::shared_ptr<FenwixSpeedMonitorStrategy> speedsource() const;
    std::atomic<int> maxDaySpeedTrackCount{-1};
    int daySpeedTrackcount() const;

    bool speedTrackCheck();
    void startSpeedTest();
    std::shared_ptr<NSIPMonitor> runIpTest(const FenwixIPSource& source);
    std::shared_ptr<NSDomainMonitor> runDomainTest(const FenwixDomainSource& source);
    std::shared_ptr<NSHostMonitor> runHostTest(const FenwixHostSource& source);
    void loadSpeedCountData();
    void persistSpeedCountData();
    void resetDaySpeedTrackSwitch();

private:
    void initResetDaySpeedTrackTimer(double seconds);
    void store(const std::shared_ptr<FenwixPersistObject>& record, const std::string& name, bool ipTest,
               double testSeconds, int32_t netFlow, int64_t elapse, int32_t up, int32_t down, int64_t testTime);

    mutable std::recursive_mutex mutex_;
    std::shared_ptr<FenwixSpeedMonitorStrategy> speedsource_;
    std::string dayStr_;
    int daySpeedTrackcount_ = 0;
    bool loaded_ = false;
    std::shared_ptr<platform::Timer> resetTimer_;
};

class FenwixSpeedModule : public AnalyticsModule, public std::enable_shared_from_this<FenwixSpeedModule> {
public:
    static std::shared_ptr<FenwixSpeedModule> sharedInstance();
    static void resetShared();
    FenwixSpeedModule();

    int moduleKey() const override { return 2; }
    bool isEnabled() const override { return enabled_.load(); }
    bool checkAndEnable() override;
    void executeFunction() override;
    bool executeFunctionResult();
    bool uploadModuleHistoryData() override;
    void setModuleStrategy(std::shared_ptr<FenwixModuleStrategy> strategy) override;
    std::shared_ptr<FenwixModuleStrategy> moduleStrategy() const override;
    // Host results (5) leave with IP (0) and domain (1) results.
    std::vector<int> getModuleUploadPersistTypes() const override;
    void enableModule();
    void disableModule();
    bool isRunning() const { return running_.load(); }

    std::atomic<bool> userEnabled{true};

private:
    mutable std::mutex mutex_;
    mutable std::mutex strategyMutex_;
    std::shared_ptr<FenwixModuleStrategy> strategy_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> running_{false};
};

}  // namespace fenwix
