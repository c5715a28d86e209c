#include "pelvaro/stream/vdp.h"

#include "pelvaro/link/RECEIVER.h"
#include "pelvaro/link/link_clock.h"
#include "pelvaro/link/pelvaro_log.h"

#include <cstring>

namespace {

constexpr int kVersion[3] = {1, 1, 25};

// Unit-layer state, touched by the bitstream thread only.
struct UnitLayer {
    bool haveFirst = false;   // the first payload of a unit is in the buffer (it may be empty)
    int bytes = 0;            // bytes of the current unit in the buffer
    int debug = 0;
    int units = 0;            // bitrate log: units since the last check
    int64_t bitrateBytes = 0;
    int64_t lastLineUs = 0;
    unsigned char second[pelvaro::LINK_MAX_PAYLOAD];
};

UnitLayer g_units;

void printUnit(int type, const unsigned char* unit, int L) {
    if (type == VDP_UNIT_VERSION) {
        const int major = unit[3], minor = unit[4], patch = unit[5];
        if (major == 0 && minor == 0) return;
        if (major == 1 && minor == 1) {
            pelvaro_printf("Pelvaro Version (ENCODER: %d.%d.%d) is match\n", major, minor, patch);
        } else {
            pelvaro_printf("!!!!! PELVARO VERSION (ENCODER: %d.%d.%d) IS NOT MATCH !!!!!\n", major, minor, patch);
        }
    } else if (type == VDP_UNIT_DEBUG_TEXT && g_units.debug) {
        pelvaro_printf("[box board] %.*s", L - 4, reinterpret_cast<const char*>(unit));
    }
}

} // namespace

RECEIVER& vdp_receiver() {
    // Never destroyed: the library's threads may still use it while the process exits.
    static RECEIVER* const receiver = new RECEIVER;
    return *receiver;
}

void vdp_static_init() {
    vdp_receiver();
    g_units.lastLineUs = 0;
}

int vdp_open(int port, int /*unused*/, int debug) {
    pelvaro_printf("Pelvaro Version @ VDP: %d.%d.%d (%s)\n", kVersion[0], kVersion[1], kVersion[2], __DATE__);
    g_units.haveFirst = false;
    g_units.bytes = 0;
    g_units.units = 0;
    g_units.bitrateBytes = 0;
    g_units.debug = debug;
    RECEIVER& receiver = vdp_receiver();
    receiver.params().ENABLE_HID = 0;
    receiver.params().ENABLE_DEBUG_LOG = debug;
    const int result = receiver.linkUp(port);
    g_units.lastLineUs = pelvaro_mono_us();
    return result;
}

int vdp_read_unit(int* type, int* length, unsigned char* buffer) {
    *type = 0;
    *length = 0;
    RECEIVER& receiver = vdp_receiver();
    bool delivered = false;
    if (!g_units.haveFirst) {
        const int n = receiver.recvData(buffer, &delivered);
        if (delivered) {
            g_units.haveFirst = true;
            g_units.bytes = n;
        }
        return 0;
    }

    // The second payload goes straight behind the first when it cannot overrun the buffer.
    const int first = g_units.bytes;
    const bool direct = first + pelvaro::LINK_MAX_PAYLOAD <= VDP_UNIT_BUFFER;
    const int n = receiver.recvData(direct ? buffer + first : g_units.second, &delivered);
    if (!delivered) return 0;
    g_units.haveFirst = false;
    g_units.bytes = 0;
    const int L = first + n;
    if (L < VDP_UNIT_TRAILER || L > VDP_UNIT_BUFFER) {
        if (g_units.debug) pelvaro_printf("unit of %d bytes dropped\n", L);
        return 0;
    }
    if (!direct) std::memcpy(buffer + first, g_units.second, static_cast<size_t>(n));

    const int unitType = buffer[L - 4];
    // The echo is readable whatever the unit holds: a sender waiting for it must get it.
    receiver.setAckEcho(buffer[L - VDP_UNIT_TRAILER]);
    // The FIFO moves whole words: video bytes that are not a multiple of 4 would corrupt it.
    if (unitType == VDP_UNIT_VIDEO && (L - VDP_UNIT_TRAILER) % 4 != 0) {
        if (g_units.debug) pelvaro_printf("video unit of %d bytes dropped\n", L);
        return 0;
    }
    printUnit(unitType, buffer, L);
    if (g_units.debug) vdp_log_bitrate(L - 4);
    *type = unitType;
    *length = L - 4;
    return *length;
}

void vdp_log_bitrate(int length) {
    ++g_units.units;
    g_units.bitrateBytes += length;
    if (g_units.units < 100) return;
    const int64_t now = pelvaro_mono_us();
    if (now - g_units.lastLineUs > 2000000) {
        const int kbits = static_cast<int>(g_units.bitrateBytes / 256);
        pelvaro_printf("br:%d bw:%d\n", kbits, vdp_receiver().getBandwidth());
        g_units.bitrateBytes = 0;
        g_units.lastLineUs = now;
    }
    g_units.units = 0;
}

void vdp_terminate() {
    vdp_receiver().terminate();
}

void vdp_reset_terminate() {
    vdp_receiver().resetTerminate();
}

int vdp_close() {
    return vdp_receiver().close();
}

int vdp_set_expected_host(const char* host) {
    return vdp_receiver().setExpectedHost(host);
}

void vdp_set_ack_port(int port) {
    vdp_receiver().setAckPort(port);
}

int vdp_local_port() {
    return vdp_receiver().localPort();
}
