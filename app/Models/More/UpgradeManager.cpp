#include "app/Models/More/UpgradeManager.h"

#include "app/Libraries/Logging/Log.h"
#include "app/Models/Application/Quendle.h"

QUENDLE_LOG_LEVEL(quendle::LogLevelInfo);

namespace quendle {

std::shared_ptr<UpgradeManager> UpgradeManager::sharedManager() {
    static const std::shared_ptr<UpgradeManager> manager = std::make_shared<UpgradeManager>();
    return manager;
}

void UpgradeManager::schedueForceUpgrade() {
    auto box = Quendle::currentQuendle();
    lastVersion_ = box ? box->version().value_or("") : "";
    ++scheduled_;
    QLogInfo("UpgradeManager: box system version %s, no upgrade in this build", lastVersion_.c_str());
}

std::string UpgradeManager::lastVersion() const { return lastVersion_; }

void UpgradeManager::resetRecords() {
    scheduled_ = 0;
    lastVersion_.clear();
}

}  // namespace quendle
