// The server's strategy: where events go, how often to ask again, blocked and sampled events,
// per-module switches and parameters, and the request and reply keys. The SDK keeps the last one
// it received in the store (type 210), asks for a new one (command 100, reply 101) and applies a
// received one only when it differs from the one in force.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/records/StrategyRecords.h"
#include "platform/storage/KeyedArchive.h"
#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixPersist.h"

namespace fenwix {

// Only http and https addresses are taken from the server.
bool isHttpUrl(const std::string& url);

class FenwixModuleStrategy : public platform::Coding {
public:
    static constexpr const char* kClassName = "FenwixModuleStrategy";
    static std::shared_ptr<FenwixModuleStrategy> initWithCoder(platform::KeyedUnarchiver& coder);
    static std::shared_ptr<FenwixModuleStrategy> initWithObnMSModel(const strategy::ModuleStrategy& model);

    int moduleKey = 0;
    bool onOff = false;
    std::optional<std::string> uploadUrl;
    std::optional<std::map<std::string, std::string>> detail;
    std::optional<std::vector<std::string>> preventEventCode;
    std::optional<strategy::SpeedMonitorStrategy> sms;
    std::optional<std::vector<std::string>> sampleEvent;

    bool isEventCanReport(const std::string& name) const;
    // The integer value of a detail entry; 0 when absent.
    int detailInt(const std::string& key) const;
    bool isEqual(const FenwixModuleStrategy& other) const;
    std::string description() const;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
};

class FenwixLocalStrategy : public FenwixPersistObject, public FenwixBody {
public:
    FenwixLocalStrategy();

    int zipAlg = 2;
    int encAlg = 1;
    std::string encKey;
    std::string encPubKey;
    int dbMaxSize = 400;
    int queryInterval = 360;
    std::string url;
    std::optional<std::map<std::string, std::string>> cloudParas;
    std::map<int, std::shared_ptr<FenwixModuleStrategy>> moduleStrategys;

    bool addModuleStrategy(std::shared_ptr<FenwixModuleStrategy> part);
    std::shared_ptr<FenwixModuleStrategy> getStrategyForKey(int key) const;
    void checkSafe();
    bool isEqual(const FenwixLocalStrategy& other) const;
    std::string description() const;
    // A copy that can be changed without touching the strategy in force.
    std::shared_ptr<FenwixLocalStrategy> copy() const;

    // Reply body 101. A body that does not decode throws: the query fails, nothing is applied.
    void initLocalObjWithObnBuffer(HyxIn& in) override;
    void setDataToBuffer(HyxOut& xout) const override;

protected:
    void encodeFields(platform::KeyedArchiver& coder) const override;
    void decodeFields(platform::KeyedUnarchiver& coder) override;
};

class FenwixStrategyQueryHandler : public FenwixNetRequestDelegate,
                                   public std::enable_shared_from_this<FenwixStrategyQueryHandler> {
public:
    static std::shared_ptr<FenwixStrategyQueryHandler> sharedInstance();
    static void resetShared();

    void checkStrategyQuery(double now);
    void startStrategyQuery();
    void failQuery();
    bool processCommonStrategy(const std::shared_ptr<FenwixResponsePackage>& response);

    void finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                            std::shared_ptr<FenwixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error, std::shared_ptr<FenwixRequestPackage> request) override;

    double lastSuccess() const { return lastSuccess_.load(); }

private:
    std::atomic<double> lastSuccess_{0};
};

class FenwixCommonStrategyProcesser {
public:
    static bool processStrategy(std::shared_ptr<FenwixLocalStrategy> strategy);
    static std::shared_ptr<FenwixLocalStrategy> saveOrUpdateCommonsStrategytoDb(
        std::shared_ptr<FenwixLocalStrategy> strategy);
};

// Applies a strategy's module parts to the core's modules and the mixed uploader's address.
void applyStrategyToModules(const std::shared_ptr<FenwixLocalStrategy>& strategy);

}  // namespace fenwix
