// Online configuration of the ZTA module: a successful report reply may carry a newer SDK
// configuration (type 1: strategy, sleep, switch-off rules, a connect-time test) and application
// configuration (type 2: free properties). ZQOZTADataConfigHolder keeps the ones in force, stores
// them and applies them again at every start.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/core/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace platform {
class DispatchQueue;
}

namespace chirra::zta {

struct ZQOZTADataConfig {
    uint32_t type = 0;
    uint32_t version = 0;
    std::string content;  // the configuration object as compact JSON text
    std::string md5;      // kept as received

    // Reads "c" (object), "v" (number) and "m" (string); false when one is missing or mistyped.
    bool decode(const platform::Value& dictionary);
    // Adds "v" = version.
    void encodeWithNoContent(platform::Value::Dictionary& dictionary) const;
};

class ZQOZTADataConfigHolder {
public:
    // Creates the singleton (loading and applying the stored configurations, then calling `done`)
    // unless there is one; the existing one ignores `done`.
    static std::shared_ptr<ZQOZTADataConfigHolder> initSingleton(const std::function<void()>& done);
    // nullptr before initSingleton.
    static std::shared_ptr<ZQOZTADataConfigHolder> getInstance();
    static void resetForTesting();

    ~ZQOZTADataConfigHolder();

    void setConfig(const ZQOZTADataConfig& config);
    std::shared_ptr<const ZQOZTADataConfig> getConfig(uint32_t type) const;
    void updateConfig(const platform::Value& dictionary, uint32_t type);
    void updateOnlineConfig(const platform::Value& reply);
    void encode(platform::Value::Dictionary& dictionary) const;
    platform::Value getAppProperty(const std::string& key) const;

    std::shared_ptr<platform::DispatchQueue> queue() const { return queue_; }
    // Waits until the connect-time jobs queued so far have run (tests).
    void drain();

    // The connect-time test job for one "__ZTA_TEST_SPEED__" text (runs on the caller's thread).
    void runSpeedTestJob(const std::string& text);

    // The holder's own connection to the store's file (opened on demand).
    sqlite3* getDB();
    void closeDB();

    ZQOZTADataConfigHolder();

private:
    void initWithBlock(const std::function<void()>& done);
    void applySdkConfig(const platform::Value& object);

    mutable std::mutex mutex_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    std::shared_ptr<const ZQOZTADataConfig> sdkCfg_, appCfg_;
    platform::Value::Dictionary appProperties_;
    sqlite3* db_ = nullptr;  // guarded by the store's lock
    sqlite3_stmt* insertSlot_ = nullptr;
};

}  // namespace chirra::zta
