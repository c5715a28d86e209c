#pragma once

class RECEIVER;

// Stream units over the stream link: every unit is carried by two consecutive payloads; its last
// 12 bytes are the trailer with the echo byte (at L - 12) and the unit type (at L - 4).

inline constexpr int VDP_UNIT_BUFFER = 2048;
inline constexpr int VDP_UNIT_TRAILER = 12;
inline constexpr int VDP_PORT = 10000;

enum : int { VDP_UNIT_VIDEO = 0, VDP_UNIT_AUDIO = 1, VDP_UNIT_DEBUG_TEXT = 2, VDP_UNIT_VERSION = 3 };

// At program start: makes the one receiver and zeroes the bitrate log.
void vdp_static_init();
// The process's receiver (made on first use).
RECEIVER& vdp_receiver();

// Resets the unit layer and links up on port (blocking until the sender's hello). Returns 0 when
// linked, -1 when the link-up failed or was terminated. The second argument is not used.
int vdp_open(int port, int unused, int debug);

// One step of unit assembly into buffer (VDP_UNIT_BUFFER bytes, the same buffer on every call):
// *length is L - 4 for a complete unit and 0 otherwise, *type the unit type or 0. Returns *length.
// Units outside the data model (shorter than the trailer, longer than the buffer, video bytes not
// a multiple of 4) are dropped; a video unit of the wrong length still delivers its echo byte.
int vdp_read_unit(int* type, int* length, unsigned char* buffer);

void vdp_log_bitrate(int length);
void vdp_terminate();
// A fresh stream begins: a terminate request of an earlier stream no longer applies.
void vdp_reset_terminate();
int vdp_close();

// Settings of the link, applied at the next vdp_open: the box the phone is linked to (dotted IPv4;
// nullptr or "" for any), the port the ACKs go to (0: the stream port + 1).
int vdp_set_expected_host(const char* host);
void vdp_set_ack_port(int port);
// Port the stream link listens on while waiting or linked, else 0.
int vdp_local_port();
