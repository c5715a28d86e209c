/*
 * One process-wide flag decides which hosts are heard and where sockets bind.
 */
#include "app/Models/Connection/LinkScope.h"

#include <arpa/inet.h>

#include <atomic>

namespace quendle {
namespace {

// Relaxed access is enough because no other data is published through the flag.
std::atomic<bool> gLoopbackOnly{false};

}  // namespace

bool LinkScope::loopbackOnly() { return gLoopbackOnly.load(std::memory_order_relaxed); }

void LinkScope::setLoopbackOnly(bool loopbackOnly) {
    gLoopbackOnly.store(loopbackOnly, std::memory_order_relaxed);
}

bool LinkScope::isLoopbackHost(std::string_view host) {
    const std::string text(host);
    in_addr address{};
    return inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool LinkScope::admits(std::string_view host) { return !loopbackOnly() || isLoopbackHost(host); }

std::string LinkScope::bindInterface() { return loopbackOnly() ? kLoopbackInterface : ""; }

}  // namespace quendle
