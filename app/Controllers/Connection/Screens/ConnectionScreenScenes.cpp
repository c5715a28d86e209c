/*
 * Ties scene names to makers, so a screen can be built by storyboard and scene name without the
 * caller including its class. Registration fills tables only and must run before the first lookup
 * of one of these names.
 */
#include "app/Controllers/Connection/Screens/ConnectionScreenScenes.h"

#include "app/Controllers/Connection/Screens/LogoutViewController.h"
#include "app/Controllers/Connection/Screens/QuendleListViewController.h"
#include "app/Controllers/Connection/Screens/RouterListViewController.h"
#include "app/Controllers/Connection/Screens/WiFiSettingsTipsViewController.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;


void registerConnectionScreenScenes() {
    Storyboard::registerScene("Connect", "QuendleListViewController", sceneOf<QuendleListViewController>());
    Storyboard::registerScene("Connect", "RouterListViewController", sceneOf<RouterListViewController>());
    Storyboard::registerScene("Connect", "WiFiSettingsTipsViewController",
                              sceneOf<WiFiSettingsTipsViewController>());
    Storyboard::registerScene("Connect", "DirectConnectAPViewController",
                              sceneOf<DirectConnectAPViewController>());
    Storyboard::registerScene("Connect", "LinkQuendlesAPViewController",
                              sceneOf<LinkQuendlesAPViewController>());
    Storyboard::registerScene("Connect", "LogoutViewController", sceneOf<LogoutViewController>());
    // This scene belongs to the More storyboard and goes through that storyboard's own helper, so
    // a caller must ask for it there and not in "Connect".
    MoreStoryboard::addScene("SwitchQuendleViewController", sceneOf<SwitchQuendleViewController>());
    // The banner is a view and not a scene, so its maker is registered as a nib;
    // DisconnectToast::viewWithOwner depends on it.
    DisconnectToast::registerNib();
}

}  // namespace quendle
