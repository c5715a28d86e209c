// Stream unit assembly (vdp_read_unit) over arbitrary payload sequences. The stream link is
// replaced at link time (see CMakeLists.txt): the receiver's link-up succeeds at once and each
// recvData hands over the input's next payload, or reports nothing ready. Every unit the layer
// returns is compared with the two payloads it was made of.
//
// Input: one flags byte (bit 0: debug lines), then records of [length, 16-bit little-endian]
// [payload]; a length of 0xF000 or more stands for "nothing ready" and carries no bytes; payloads
// are cut at the link's maximum (1400 bytes). Each run opens the unit layer afresh.
//
// Checks: a unit is returned exactly when two delivered payloads make 12 to 2048 bytes (video
// units a whole number of words before the trailer); it holds their bytes in order, its type is
// the byte at L - 4, the length reported is L - 4; the ACK echo is the byte at L - 12 for every unit
// of 12 to 2048 bytes, a video unit dropped for its length included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pelvaro/link/RECEIVER.h"
#include "pelvaro/link/pelvaro_log.h"
#include "pelvaro/stream/vdp.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

struct Script {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    std::vector<uint8_t> last;  // the payload handed over last
    bool lastDelivered = false;
    int echo = -1;  // the echo byte the layer set last
};

Script g_script;

}  // namespace

// The receiver's side of the link, replaced for this target.
extern "C" int __wrap__ZN8RECEIVER6linkUpEi(RECEIVER*, int) { return 0; }

extern "C" int __wrap__ZN8RECEIVER10setAckEchoEh(RECEIVER*, unsigned char value) {
    g_script.echo = value;
    return 0;
}

extern "C" int __wrap__ZN8RECEIVER8recvDataEPhPb(RECEIVER*, unsigned char* buffer, bool* delivered) {
    Script& s = g_script;
    if (delivered) *delivered = false;
    s.last.clear();
    s.lastDelivered = false;
    if (s.at + 2 > s.size) {
        s.at = s.size;  // a lone byte at the end: nothing ready, and the run ends
        return 0;
    }
    const size_t length = s.data[s.at] | size_t(s.data[s.at + 1]) << 8;
    s.at += 2;
    if (length >= 0xF000) return 0;
    const size_t n = std::min({length, s.size - s.at, size_t(pelvaro::LINK_MAX_PAYLOAD)});
    s.last.assign(s.data + s.at, s.data + s.at + n);
    s.at += n;
    if (n > 0) std::memcpy(buffer, s.last.data(), n);
    s.lastDelivered = true;
    if (delivered) *delivered = true;
    return static_cast<int>(n);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pelvaro_set_log_hook([](void*, const char*) {}, nullptr);
    vdp_static_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    g_script = Script{data + 1, size - 1};
    check(vdp_open(0, 0, data[0] & 1) == 0);

    static unsigned char buffer[VDP_UNIT_BUFFER];
    std::vector<uint8_t> unit;  // the payloads of the unit being assembled
    int halves = 0;
    while (g_script.at < g_script.size) {
        g_script.echo = -1;
        int type = -1, length = -1;
        const int got = vdp_read_unit(&type, &length, buffer);
        check(got == length);
        if (!g_script.lastDelivered) {
            check(got == 0 && type == 0);
            continue;
        }
        unit.insert(unit.end(), g_script.last.begin(), g_script.last.end());
        if (++halves < 2) {
            check(got == 0 && type == 0);
            continue;
        }
        const int L = static_cast<int>(unit.size());
        const bool readable = L >= VDP_UNIT_TRAILER && L <= VDP_UNIT_BUFFER;
        const bool whole = readable && (unit[L - 4] != VDP_UNIT_VIDEO || (L - VDP_UNIT_TRAILER) % 4 == 0);
        if (whole) {
            check(got == L - 4 && type == unit[L - 4]);
            check(std::memcmp(buffer, unit.data(), size_t(L)) == 0);
        } else {
            check(got == 0 && type == 0);
        }
        // A dropped video unit of the wrong length still answers its echo; an unreadable one none.
        check(g_script.echo == (readable ? unit[L - VDP_UNIT_TRAILER] : -1));
        unit.clear();
        halves = 0;
    }
    return 0;
}
