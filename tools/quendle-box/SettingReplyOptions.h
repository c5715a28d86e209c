// The box program's scripted settings replies, for trying how the phone takes a box that refuses or
// answers oddly:
//
//   --setting-reply N=TEXT   every reply to settings request N (0-47) carries TEXT as its data: a
//                            JSON object goes as JSON ('34={"ret":"E42","retInfo":"refused"}'),
//                            any other text as it stands (a reply that is not JSON). Repeatable;
//                            the last one given for a number counts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "sim/boxcontrol/ControlServer.h"

namespace quendle_box {

struct SettingReplyOptions {
    std::map<uint32_t, sim::ScriptedReply> replies;
};

inline constexpr const char* kSettingReplyUsage =
    "  --setting-reply N=TEXT   answer settings request N (0-47) with TEXT: a JSON object as JSON,\n"
    "                           other text as it stands (not JSON); repeatable\n";

// Reads `option` when it is this one; false for other options. A bad value leaves a message in
// `error`.
bool parseSettingReplyOption(const std::string& option, const std::function<std::string()>& value,
                             SettingReplyOptions& options, std::string& error);

// Sets the replies on a box's control server; each one is described through `log`.
void applySettingReplyOptions(const SettingReplyOptions& options, sim::ControlServer& control,
                              const std::function<void(const std::string&)>& log);

}  // namespace quendle_box
