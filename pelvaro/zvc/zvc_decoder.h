#pragma once
// ZVC video decoder: turns the ZVC bit stream into 8-bit YUV 4:2:0 pictures, one per call.
//
// Two inputs:
//  - the bitstream FIFO that is the first member of the record (the stream's decoder thread:
//    bs_fifo_open on `fifo`, then zvc_decoder_open), or
//  - a whole stream in memory (files, tests, benchmarks: zvc_decoder_open_memory).
//
// Calling order: open -> zvc_decode_frame repeatedly -> close, all on one thread;
// zvc_decoder_terminate may be called from any thread while a decode waits for bytes, and the
// decode then returns -1 within about 1 s. After -1 the caller stops calling (every later call
// returns -1 again); `status` tells why.
//
// After a non-negative zvc_decode_frame the picture is readable until the next call: plane p has
// heights[p] rows of widths[p] samples starting at planes[p], rows strides[p] bytes apart.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "pelvaro/fifo/bs_fifo.h"

struct zvc_context;

enum zvc_status : int32_t {
    ZVC_STATUS_OK = 0,         // the latest call decoded a picture
    ZVC_STATUS_TERMINATED = 1, // zvc_decoder_terminate was called, or the FIFO refill failed
    ZVC_STATUS_END = 2,        // no further picture: fewer than 32 bits of a memory stream left, or
                               // zero padding where a picture would start (any input)
    ZVC_STATUS_TRUNCATED = 3,  // memory input: the picture runs past the end of the data
    ZVC_STATUS_REFUSED = 4,    // coded size or display width beyond what the decoder holds
    ZVC_STATUS_CLOSED = 5,     // not open
};

struct zvc_decoder {
    bs_fifo fifo;                       // first: the stream library opens and closes both as one

    // The current picture (valid after a non-negative zvc_decode_frame, until the next call).
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};   // Y, Cb, Cr sample (0, 0)
    int32_t strides[3] = {0, 0, 0};                     // line strides in bytes

    int32_t coded_width = 0;            // fixed by the first picture; 0 before it
    int32_t coded_height = 0;
    // The screen the current picture shows: its size before a half mode halved it (the adjusted
    // display width by the coded height). A half-size picture is this screen at half resolution,
    // so it is drawn at this shape; 0 before the first picture.
    int32_t screen_width = 0;
    int32_t screen_height = 0;
    int32_t status = ZVC_STATUS_CLOSED; // why the latest call returned what it did
    int32_t picture_errors = 0;         // syntax elements out of range in the latest picture
    uint32_t pictures = 0;              // pictures decoded since opening

    std::atomic<int32_t> terminate{0};  // set by zvc_decoder_terminate, read at every refill
    zvc_context* ctx = nullptr;         // everything else; owned, made by open, freed by close
};

// Opens the decoder on its FIFO (which must be open already). 0, or -1 when memory is short.
// Opening a decoder that is still open starts it over on the new input, reusing its buffers.
int32_t zvc_decoder_open(zvc_decoder* dec);
// Opens the decoder on a stream in memory; `data` must stay valid until the decoder closes.
int32_t zvc_decoder_open_memory(zvc_decoder* dec, const uint8_t* data, size_t size);
// Decodes the next picture. Returns the bits its header fields and macroblocks took divided by
// 1024 (0 or more), or -1 (see `status`). widths = {W, W/2, W/2}, heights = {H, H/2, H/2}.
int32_t zvc_decode_frame(zvc_decoder* dec, int32_t widths[3], int32_t heights[3]);
// Bits of the stream consumed so far (memory input: where the next picture starts after a
// non-negative zvc_decode_frame); 0 when not open.
uint64_t zvc_decoder_consumed_bits(const zvc_decoder* dec);
// Asks a running or waiting decode to stop. Any thread; returns 0.
int32_t zvc_decoder_terminate(zvc_decoder* dec);
// Frees the decoder's buffers (not the FIFO). Returns 0.
int32_t zvc_decoder_close(zvc_decoder* dec);
