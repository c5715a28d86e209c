/*
 * Posts notifications from a worker thread: the form without user info passes an empty dictionary
 * to the other, which queues the post.
 */
#include "app/Libraries/Extensions/NSNotificationCenter+Quendle.h"

#include "platform/runtime/DispatchQueue.h"
#include "platform/runtime/NotificationCenter.h"

namespace quendle {

void globalPostNotificationName(platform::NotificationCenter& center, std::string name,
                                std::shared_ptr<platform::Object> object) {
    globalPostNotificationName(center, std::move(name), std::move(object), {});
}

void globalPostNotificationName(platform::NotificationCenter& center, std::string name,
                                std::shared_ptr<platform::Object> object, platform::Value::Dictionary userInfo) {
    // The block owns the name, object and user info, but refers to the center, which must stay
    // alive until the block has run.
    platform::DispatchQueue::global(platform::DispatchQueue::Priority::Default)
        ->async([&center, name = std::move(name), object = std::move(object), userInfo = std::move(userInfo)] {
            center.post(name, object, userInfo);
        });
}

}  // namespace quendle
