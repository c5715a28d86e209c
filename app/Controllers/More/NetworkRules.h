// The box network screen's rules as plain data: which networks of the box's scan are listed, what
// touching one does, and when the password-rejected alert shows.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace quendle {

// The entries of the box's scan list that are shown, in the box's order: no box access point (a
// name starting with the access-point prefix, case-sensitive) and not the current box's own access
// point. Elements that are not dictionaries are left out.
platform::Value::Array filterRouters(const platform::Value& routers,
                                     const std::optional<std::string>& apName);

enum class ConnectChoice {
    Nothing,         // already joined
    ConnectAtOnce,   // saved on the box, or open: request 32 with the position only
    AskForPassword,  // secured and unknown: the password prompt, then request 32 with the password
};
ConnectChoice connectChoice(const platform::Value& router);

// The first entry of `routers` with the selected entry's SSID whose "connectState" is 3 (the box
// rejected the password), or none (also when nothing is selected).
std::optional<platform::Value> rejectedRouter(const platform::Value::Array& routers,
                                              const platform::Value& selected);

// "connectState" 2, 7 and 8: the box is joining.
bool isJoining(const platform::Value& router);

}  // namespace quendle
