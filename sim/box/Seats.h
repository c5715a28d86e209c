// Seats: the numbers the box gives the phones linked to it ("host" in its
// heartbeat replies).
//
// A phone gets its number when it links: the lowest number neither a linked
// phone nor a phone seated elsewhere holds, 0 being the main phone. Phones
// seated elsewhere (`setSeated`) hold the lowest numbers the linked phones
// leave free. A number at or above the player limit goes to the phone but holds
// no seat: a phone over the limit is turned away, it does not stay. A plain
// value; the heartbeat responder keeps one under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/net/SocketAddress.h"

namespace sim {

class Seats {
public:
  static constexpr int64_t kPlayerLimit = 8;

  // Phones already seated that this box does not hear (0 or more).
  void setSeated(int64_t count);
  int64_t seated() const { return seated_; }

  // The phone's number: the one it holds, or the lowest free one.
  int64_t link(const platform::SocketAddress &phone);
  // The phone's seat is free again.
  void unlink(const platform::SocketAddress &phone);
  std::optional<int64_t> number(const platform::SocketAddress &phone) const;
  // The number the next phone to link would get.
  int64_t nextFree() const;
  size_t linkedCount() const { return linked_.size(); }
  void clear() { linked_.clear(); }

private:
  bool taken(int64_t number) const;

  int64_t seated_ = 0;
  std::vector<std::pair<platform::SocketAddress, int64_t>> linked_;
};

} // namespace sim
