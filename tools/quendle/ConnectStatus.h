// The program's status lines about the connection road, read from the application itself: each
// connecting screen's "state" (searching, no box found, asking the box for its network, ...), the
// boxes discovery finds, the heartbeat link's state and its failures. A user and the program tests
// read them on standard output, each as "quendle: <line>":
//
//     searching for boxes on 127.255.255.255:8157     a connecting screen searches (state 1)
//     not searching: the discovery address ...         the same, with discovery held to loopback
//     connecting: no box found, Wi-Fi tips (state 2)   the other states, each with its number
//     found box <Quendle: serialNumber = ...>          a discovery reply (listed or not)
//     linked to 127.0.0.1 (heartbeat state 3)          the heartbeat link is up
//     lost link to 127.0.0.1 (heartbeat state 0)       it went down after being up
//     link failed (code 2): ...                        the link's failure report
#pragma once

#include <functional>
#include <string>

namespace quendle::tool {

// Installs the observers (once, before the application launches); `say` prints one line and may be
// called on any thread.
void startConnectStatus(std::function<void(const std::string& line)> say);

// Whether discovery may send to the configured address (loopback, or the network was allowed).
bool discoveryAllowed();
// The line that says why it may not.
std::string notSearchingLine();

}  // namespace quendle::tool
