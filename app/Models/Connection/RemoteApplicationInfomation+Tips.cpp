/*
 * Combines the phone's Wi-Fi name, the link's controller mode and the given record into one yes or
 * no.
 */
#include "app/Libraries/Extensions/UIDevice+Easy.h"
#include "app/Models/Application/Quendle.h"
#include "app/Models/Connection/LinkManager.h"
#include "app/Models/Connection/RemoteApplicationInfomation.h"

namespace quendle {

bool RemoteApplicationInfomation::shouldTipsDirectConnectingAPWithRemoteAppInfo(
    const RemoteApplicationInfomation& info) {
    const std::string name = SSID();
    if (name.empty() || Quendle::isValideQuendleAP(name)) return false;
    // A nonzero mode is a secondary controller, so a game with type 0 gives false here.
    if (LinkManager::shared()->controllerMode() != 0) return info.isPlayingMultiplayerGame();
    return info.isPlayingGame();
}

}  // namespace quendle
