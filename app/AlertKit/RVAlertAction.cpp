/*
 * Builds action objects through a factory that moves the title and handler into place, and logs
 * when one is freed.
 */
#include "app/AlertKit/RVAlertAction.h"

#include "platform/console/Console.h"

namespace quendle {

void logKitDealloc(const char* className) { platform::Console::logFormat("dealloc called in %@", className); }

std::shared_ptr<RVAlertAction> RVAlertAction::actionWithTitle(std::string title, int64_t style,
                                                              RVAlertActionHandler handler) {
    // std::make_shared needs the public default constructor; the private fields can be set here
    // because the factory is a member.
    auto action = std::make_shared<RVAlertAction>();
    action->title_ = std::move(title);
    action->style_ = style;
    action->handler_ = std::move(handler);
    return action;
}

RVAlertAction::~RVAlertAction() { logKitDealloc("RVAlertAction"); }

std::string RVAlertAction::description() const { return "<RVAlertAction: " + title_ + ">"; }

}  // namespace quendle
