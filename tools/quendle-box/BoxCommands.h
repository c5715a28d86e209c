// The line commands of quendle-box (--commands FILE, or standard input with
// "-"): a script that drives the first box's control channel, one command a
// line; blank lines and lines starting with
// "#" are skipped.
//
//   wait-link              wait until a phone has the control channel open
//   wait-connect           wait until a phone has sent its "LoginAndPay" connection
//                          request (from then on it hears the box's pushes)
//   wait-keys N            wait until the box has heard N joystick key packets in all
//   wait-touches N         wait until N multi-touch packets are among the box's last
//                          1,000 datagrams (N up to 1000)
//   wait-stream            wait until the box has streamed its screen to a phone's
//                          mirrored page (its first remote-display beat)
//   sleep S                wait S seconds
//   text-entry JSON        open a text entry with this field description
//   text-update JSON       send a new description of the open field
//   text-end               close the text entry
//   motion show|hide       ask the phone to show or hide the mirrored screen
//   push ID                a "LoginAndPay" message: 10111 (connection response,
//   mirrored screen
//                          started), 10119 (show the mirrored screen), 10114
//                          and 10123 (open a messenger or its scanner), 10125
//                          and 10129 (gift notices), 10131 (share)
//   push qr ID PARAM       10114, 10123 or 10125 with the decimal parameter
//   push gift JSON         10129 with the JSON object (its "mod" picks the messenger)
//   push share TARGET URL FILE|none JSON|none
//                          10131: target (0/2 Chirra, 1/3 Lumo), URL ("-": none),
//                          picture file and share record
//   push share-malformed   10131 whose URL length runs past the message
//   app ID NAME MODE TYPE  the foreground application of the heartbeat replies
//                          (TYPE "none": no type); "app none": no application
//   mirror on|off          the replies' mirror word
//   silent on|off          the box hears the phones and answers none
//   seats N                phones seated elsewhere (the next phone's number)
//   auth yes|no            the replies' "auth" flag
//   network none|wifi|ethernet  the box's home network, pushed to the phones
//   wait-unlink            wait until no phone is linked (heartbeat)
//
// A line that is not a command is reported and skipped; the script goes on.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "sim/boxcontrol/BoxActions.h"

namespace sim {
class ControlServer;
class RemoteDisplayListener;
class SimulatedBox;
}

namespace quendle_box {

struct BoxCommand {
    enum class Kind {
        WaitLink, Sleep, TextEntry, TextUpdate, TextEnd, Motion, Push,
        App, Mirror, Silent, Seats, Auth, Network, WaitUnlink, PushBytes, WaitConnect, WaitKeys, WaitTouches,
        WaitStream
    };
    Kind kind = Kind::WaitLink;
    double seconds = 0;       // sleep
    platform::Value json;     // text-entry, text-update
    bool show = false;        // motion
    uint32_t identifier = 0;  // push
    std::vector<uint8_t> bytes;  // push qr|gift|share|share-malformed: the whole byte message
    std::optional<sim::BoxApp> app;                  // app
    bool on = false;                                 // mirror, silent, auth
    int64_t count = 0;                               // seats, keys
    sim::BoxNetwork network = sim::BoxNetwork::None;  // network
};

// The command of one line; none for a blank line or a comment. `error` tells
// why a line is refused.
std::optional<BoxCommand> parseBoxCommand(const std::string& line, std::string* error);

// Runs the script until its end or until `stopping`; `display`, the box's remote-display listener
// when it has one, answers wait-stream.
void runBoxCommands(std::istream& in, sim::SimulatedBox& box, sim::ControlServer& control,
                    const std::function<void(const std::string&)>& log, const std::atomic<bool>& stopping,
                    const sim::RemoteDisplayListener* display = nullptr);

}  // namespace quendle_box
