// RemoteControlRootOperations: what the connection screens ask of the root container (the
// controller that hosts the connection flow, the log-out screen and the pads). The root container
// implements it; the screens reach it through the root of the application's window, so they never
// depend on the container's own library.
//
// Every operation may be called on the main thread only; each one replaces the container's content.
#pragma once

#include <memory>

namespace quendle {

class Quendle;

class RemoteControlRootOperations {
public:
    virtual ~RemoteControlRootOperations() = default;
    // A new connecting screen: the search starts again from scratch.
    virtual void transitToInitialization() = 0;
    // The log-out screen; the link is cleared.
    virtual void transitToLogoutViewController() = 0;
    // A new connecting screen aimed at the current box.
    virtual void reLinkQuendle() = 0;
    // Clears the link and shows a new connecting screen aimed at the given box.
    virtual void switchToQuendle(const std::shared_ptr<Quendle>& quendle) = 0;
    // The pad that the controller mode asks for (trackpad, or the secondary phone's pad).
    virtual void transitToTrackPadOrDumbViewController() = 0;
    // The guide that asks the user to join the linked box's own access point.
    virtual void switchToDirectConnectingAP() {}
};

// The root container of the application's window (`remoteControlRootViewController`) as seen by the
// connection screens; none while the window holds no container that implements the operations.
std::shared_ptr<RemoteControlRootOperations> remoteControlRootOperations();

}  // namespace quendle
