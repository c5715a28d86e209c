// RVAlertAction: one button of an alert, action sheet, progress panel or prompt: its title, a style
// that the product skin gives a meaning (the kit only stores it) and the handler that runs once the
// controller has been dismissed by that button.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/core/Object.h"

namespace quendle {

class RVAlertController;
class RVAlertAction;

// Receives the controller and the action after the controller has closed.
using RVAlertActionHandler =
    std::function<void(const std::shared_ptr<RVAlertController>&, const std::shared_ptr<RVAlertAction>&)>;

class RVAlertAction : public platform::Object {
public:
    static std::shared_ptr<RVAlertAction> actionWithTitle(std::string title, int64_t style,
                                                          RVAlertActionHandler handler = nullptr);
    ~RVAlertAction() override;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    int64_t style() const { return style_; }
    void setStyle(int64_t style) { style_ = style; }
    const RVAlertActionHandler& handler() const { return handler_; }
    void setHandler(RVAlertActionHandler handler) { handler_ = std::move(handler); }

    std::string description() const override;

    RVAlertAction() = default;  // use actionWithTitle

private:
    std::string title_;
    int64_t style_ = 0;
    RVAlertActionHandler handler_;
};

// Every class of the kit writes this line with its class name when it is freed.
void logKitDealloc(const char* className);

}  // namespace quendle
