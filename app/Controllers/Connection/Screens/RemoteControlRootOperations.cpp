/*
 * Reaches the connection flow's container by casting the application's root controller; a failed
 * cast gives null.
 */
#include "app/Controllers/Connection/Screens/RemoteControlRootOperations.h"

#include "app/Libraries/Extensions/UIApplication+Easy.h"

namespace quendle {

std::shared_ptr<RemoteControlRootOperations> remoteControlRootOperations() {
    return std::dynamic_pointer_cast<RemoteControlRootOperations>(remoteControlRootViewController());
}

}  // namespace quendle
