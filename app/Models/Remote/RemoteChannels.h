// Where the remote-input coordinator and the pads find the box's two channels
// and this phone's controller mode at the moment of use. By default: the hub's
// control channel and remote-control channel (none while the box is not linked)
// and the heartbeat link's controller mode. A program that drives the pads
// without the link (the tools, tests) installs its own providers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quendle {

class DefaultTCPManager;
class RemoteControlManager;

class RemoteChannels {
public:
    using ControlProvider = std::function<std::shared_ptr<DefaultTCPManager>()>;
    using RemoteControlProvider = std::function<std::shared_ptr<RemoteControlManager>()>;
    using ControllerModeProvider = std::function<int64_t()>;

    static std::shared_ptr<DefaultTCPManager> defaultTCPManager();
    static std::shared_ptr<RemoteControlManager> remoteControlManager();
    // 0 this phone is the master controller, 1 a secondary player's.
    static int64_t controllerMode();

    // Empty providers restore the defaults.
    static void setControlProvider(ControlProvider provider);
    static void setRemoteControlProvider(RemoteControlProvider provider);
    static void setControllerModeProvider(ControllerModeProvider provider);
    static void reset();
};

}  // namespace quendle
