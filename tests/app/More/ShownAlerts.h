// The alert kit's alerts on screen now, for the settings screens' tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/AlertKit/RVAlertController.h"
#include "platform/ui/Window.h"

namespace quendle::testing {

inline std::vector<std::shared_ptr<RVAlertController>> shownAlerts() {
    std::vector<std::shared_ptr<RVAlertController>> out;
    for (const auto& w : RVAlertWindowManager::sharedManager()->windows())
        if (auto a = std::dynamic_pointer_cast<RVAlertController>(w->rootViewController())) out.push_back(a);
    return out;
}

inline std::vector<std::string> alertTitles() {
    std::vector<std::string> out;
    for (const auto& a : shownAlerts()) out.push_back(a->title());
    return out;
}

}  // namespace quendle::testing
