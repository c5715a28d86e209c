/*
 * Builds the hub's rows afresh on each call from the box it is given and keeps nothing between
 * calls. A caller that asks again after the box or its user name has changed gets the new list.
 */
#include "app/Controllers/More/MoreRows.h"

#include "app/Models/Application/Quendle.h"
#include "app/Views/Remote/RemoteInput/MainBundleText.h"

namespace quendle {

std::vector<MoreRow> moreRows(const std::shared_ptr<Quendle>& box) {
    const std::string product = Quendle::productName();
    const std::string username = box ? box->username().value_or("") : std::string();
    // A missing box and an empty user name both fall back to the product name, so this row has a
    // subtitle in either case.
    MoreRow mine{mainBundleText("我的") + product, username.empty() ? product : username,
                 "SettingsIndicatorLogo.png", "MyQuendleViewController"};
    MoreRow video{mainBundleText("视频输出"), std::nullopt, "SettingsIndicatorVideoOutput.png",
                  "VideoOutputSettingsViewController"};
    MoreRow volume{mainBundleText("音量控制"), std::nullopt, "SettingsIndicatorVolumeControl.png",
                   "VolumeSettingsViewController"};
    MoreRow network{mainBundleText("网络连接"), std::nullopt, "SettingsIndicatorNetworkConnection.png",
                    "InternetConnectionViewController"};
    MoreRow system{mainBundleText("系统管理"), std::nullopt, "SettingsIndicatorSystemManagement.png",
                   "SystemManagementViewController"};
    MoreRow assist{mainBundleText("游戏辅助"), std::nullopt, "SettingsIndicatorAccessibility.png",
                   "AccessibilityViewController"};
    MoreRow help{mainBundleText("帮助"), std::nullopt, "SettingsIndicatorHelp.png", "HelpViewController"};
    // The pointer is tested first because there may be no box; the full list is then returned.
    if (box && box->simplifySettings()) return {mine, system, assist, help};
    return {mine, video, volume, network, system, assist, help};
}

}  // namespace quendle
