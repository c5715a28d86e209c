/*
 * Works out seat numbers on demand from the list of linked phones and a count of phones seated
 * elsewhere; link() and nextFree() both rest on taken().
 */
#include "sim/box/Seats.h"

#include <algorithm>

namespace sim {

void Seats::setSeated(int64_t count) { seated_ = std::max<int64_t>(0, count); }

bool Seats::taken(int64_t number) const {
  // Numbers below `number` that no linked phone holds go to the phones seated
  // elsewhere first.
  int64_t heldByLinked = 0;
  for (const auto &[phone, n] : linked_) {
    if (n == number)
      return true;
    if (n < number)
      ++heldByLinked;
  }
  // With linked numbers 0 and 2 and two phones seated elsewhere, 1 and 3 are taken (1 - 1 and 3 -
  // 2 are below 2) and 4 is free (4 - 2 is not).
  return number - heldByLinked < seated_;
}

int64_t Seats::nextFree() const {
  int64_t n = 0;
  while (taken(n))
    ++n;
  return n;
}

int64_t Seats::link(const platform::SocketAddress &phone) {
  if (auto held = number(phone))
    return *held;
  const int64_t n = nextFree();
  if (n < kPlayerLimit)
    linked_.emplace_back(phone, n);
  return n;
}

void Seats::unlink(const platform::SocketAddress &phone) {
  std::erase_if(linked_, [&](const auto &seat) { return seat.first == phone; });
}

std::optional<int64_t>
Seats::number(const platform::SocketAddress &phone) const {
  for (const auto &[p, n] : linked_)
    if (p == phone)
      return n;
  return std::nullopt;
}

} // namespace sim
