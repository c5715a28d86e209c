#include "app/Controllers/Connection/Screens/ConnectionScreenScenes.h"

#include "app/Controllers/Connection/Screens/LogoutViewController.h"
#include "app/Controllers/Connection/Screens/QuendleListViewController.h"
#include "app/Controllers/Connection/Screens/RouterListViewController.h"
#include "app/Controllers/Connection/Screens/WiFiSettingsTipsViewController.h"
#include "app/Controllers/More/MoreStoryboard.h"
#include "platform/ui/controllers/Storyboard.h"

namespace quendle {

using namespace platform::ui;

namespace {

template <class T>
SceneDefinition scene() {
    return SceneDefinition{
        [] { return std::static_pointer_cast<ViewController>(std::make_shared<T>()); }, nullptr, {}};
}

}  // namespace

void registerConnectionScreenScenes() {
    Storyboard::registerScene("Connect", "QuendleListViewController", scene<QuendleListViewController>());
    Storyboard::registerScene("Connect", "RouterListViewController", scene<RouterListViewController>());
    Storyboard::registerScene("Connect", "WiFiSettingsTipsViewController",
                              scene<WiFiSettingsTipsViewController>());
    Storyboard::registerScene("Connect", "DirectConnectAPViewController",
                              scene<DirectConnectAPViewController>());
    Storyboard::registerScene("Connect", "LinkQuendlesAPViewController",
                              scene<LinkQuendlesAPViewController>());
    Storyboard::registerScene("Connect", "LogoutViewController", scene<LogoutViewController>());
    MoreStoryboard::addScene("SwitchQuendleViewController", scene<SwitchQuendleViewController>());
    DisconnectToast::registerNib();
}

}  // namespace quendle
