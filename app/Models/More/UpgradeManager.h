// UpgradeManager: the box's system upgrade. This build holds a recording stand-in until the settings
// screens arrive: scheduling the forced upgrade logs the current box's system version and upgrades
// nothing; tests read how often it was asked.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Object.h"

namespace quendle {

class UpgradeManager : public platform::Object {
public:
    static std::shared_ptr<UpgradeManager> sharedManager();

    // Logs "UpgradeManager: box system version <v>, no upgrade in this build" (main thread).
    void schedueForceUpgrade();

    size_t scheduledCount() const { return scheduled_.load(); }
    // The version the last call found ("" when there was no box or it announced none).
    std::string lastVersion() const;
    void resetRecords();

private:
    std::atomic<size_t> scheduled_{0};
    std::string lastVersion_;
};

}  // namespace quendle
