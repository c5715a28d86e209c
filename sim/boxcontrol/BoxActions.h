// What a test or a command script changes on a running box: its foreground
// application, the mirror word, silence, the phones seated elsewhere, the
// "auth" flag (heartbeat replies) and its home network (told to the phones on
// the control channel). Each takes effect at the next reply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

class SimulatedBox;
class ControlServer;

struct BoxApp {
  int64_t id = 0;
  std::string name;
  int64_t mode = 0; // > 0 a game is playing, 0 none, -1 the mirror word tells
  std::optional<int64_t> type; // 1 a multiplayer game; none: no "type" member
};

enum class BoxNetwork { None, Wifi, Ethernet };

// The "appInfor" of the replies; none: replies without it.
void setBoxApp(SimulatedBox &box, const std::optional<BoxApp> &app);
void setBoxMirror(SimulatedBox &box, bool on);
// A silent box hears the phones and answers none.
void setBoxSilent(SimulatedBox &box, bool on);
// Phones seated elsewhere; also turns the numbering of phones on.
void setBoxSeated(SimulatedBox &box, int64_t count);
void setBoxAuth(SimulatedBox &box, bool master);
// Wi-Fi joins the first saved network (else the first the box sees, else a new
// "HomeNet"); the linked phones get the new state at once.
void setBoxNetwork(ControlServer &control, BoxNetwork network);

} // namespace sim
