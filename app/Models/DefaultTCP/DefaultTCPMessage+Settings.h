// The box's settings module ("SETTING"): 48 numbered requests, each a short text naming an action
// and a method ("AboutAction?method=getSystemInfo"), some with URL-encoded parameters in place of
// their "%@". The request number travels as argument1 and comes back in the reply's argument1; the
// text travels as the byte-array record "data"; the reply's "data" is JSON.
//
// Requests 32 and 34 carry passwords in their parameters (the box's protocol): never log a request
// text or frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/Models/DefaultTCP/DefaultTCPMessage.h"
#include "platform/core/Value.h"

namespace quendle {

// The request number, 0-47; -1 stands for no request (nothing is sent).
using DefaultTCPSettingType = int64_t;
inline constexpr DefaultTCPSettingType DefaultTCPSettingTypeNone = -1;

namespace Settings {

inline constexpr const char* kModuleName = "SETTING";
inline constexpr DefaultTCPSettingType kTypeCount = 48;
inline constexpr const char* kUnsupportedTypeMessage = "DO NOT SUPPRT THIS TYPE.";

// The table text of a request, its "%@" not yet replaced; none outside 0-47.
std::optional<std::string_view> requestText(DefaultTCPSettingType type);

// The text with its "%@" replaced by the parameters' query string (keys in ascending order, both
// sides percent-encoded in UTF-8). The replacement is plain text: nothing in the parameters is read
// as a format. None outside 0-47.
std::optional<std::string> requestTextWithParameters(DefaultTCPSettingType type,
                                                     const platform::Value& parameters);

// The request frame for `host`: module "SETTING", argument1 the type's low 32 bits, "data" the
// request text. A type outside 0-47 is logged ("DO NOT SUPPRT THIS TYPE.") and gets an empty
// "data" record. Not sent: DefaultTCPManager::writeMessage adds the routing records and sends it.
DefaultTCPMessage messageWithSettingType(const std::string& host, DefaultTCPSettingType type,
                                         const platform::Value& parameters = {});

}  // namespace Settings
}  // namespace quendle
