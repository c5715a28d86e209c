// NSNotificationCenter(Quendle): posting from a worker thread.
#pragma once

#include <memory>
#include <string>

#include "platform/core/Value.h"

namespace platform {
class NotificationCenter;
class Object;
}  // namespace platform

namespace quendle {

// Queues the posting of a notification through the center on the default-priority worker queue
// and returns at once. Observers run on a worker thread; two posts from one thread may arrive in
// either order.
void globalPostNotificationName(platform::NotificationCenter& center, std::string name,
                                std::shared_ptr<platform::Object> object);
void globalPostNotificationName(platform::NotificationCenter& center, std::string name,
                                std::shared_ptr<platform::Object> object, platform::Value::Dictionary userInfo);

}  // namespace quendle
