// LinkScope: how far the box link reaches.
//
// By default discovery and the heartbeat use every interface, as a phone on its home network does.
// Restricted to loopback, both bind their sockets to 127.0.0.1 and discovery takes replies only
// from 127.0.0.0/8, so nothing beyond the machine is heard or linked. A socket bound to 127.0.0.1
// still receives the unicast replies to broadcasts sent to 127.255.255.255, which is how boxes on
// loopback are found.
//
// Set it before the first search or link: sockets take the binding when they are made, the
// discovery filter reads the flag for every datagram. Any thread may read it.
#pragma once

#include <string>
#include <string_view>

namespace quendle {

class LinkScope {
public:
    static constexpr const char* kLoopbackInterface = "127.0.0.1";

    static bool loopbackOnly();
    static void setLoopbackOnly(bool loopbackOnly);

    // True for dotted IPv4 text inside 127.0.0.0/8.
    static bool isLoopbackHost(std::string_view host);
    // Whether datagrams from `host` are taken: always, or only from loopback when restricted.
    static bool admits(std::string_view host);
    // The interface the link's sockets bind to: 127.0.0.1 when restricted, empty (all) otherwise.
    static std::string bindInterface();
};

}  // namespace quendle
