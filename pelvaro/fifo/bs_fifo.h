#pragma once
// Bitstream FIFO between the stream's bitstream thread (one writer) and the decoder thread (one
// reader). The ring moves whole 32-bit words, so callers pass lengths that are multiples of 4.
//
// Copies run outside the lock: the writer only touches free space and the reader only filled
// space; the count changes after the copy, so neither side ever sees a word before it is complete.
// The count is atomic because both sides test it without the lock before copying. Waits are
// bounded to 1 s on the monotonic clock, so a worker can always check its run flag again.
//
// All operations return 0 (or a count) on success and -1 on failure.
#include <pthread.h>

#include <atomic>
#include <cstdint>

struct bs_fifo {
    uint8_t* buffer = nullptr;           // ring storage of `size` bytes; null while closed
    int32_t read_offset = 0;             // next word to read, a multiple of 4 in [0, size)
    int32_t write_offset = 0;            // next word to write, a multiple of 4 in [0, size)
    int32_t size = 0;                    // capacity in bytes, a multiple of 4
    std::atomic<int32_t> count{0};       // bytes written and not yet read
    int32_t data_threshold = 0;          // 0, or the bytes a waiting reader needs (under lock)
    int32_t space_threshold = 0;         // 0, or the free bytes a waiting writer needs (under lock)
    pthread_mutex_t lock;
    pthread_cond_t data_event;
    pthread_cond_t space_event;
};

// Opens the FIFO with `size` bytes (a positive multiple of 4). -1 when the buffer, the lock or an
// event cannot be made (nothing is left allocated then).
int32_t bs_fifo_open(bs_fifo* fifo, int32_t size);
// Frees everything. Both threads must have ended first.
int32_t bs_fifo_close(bs_fifo* fifo);
// Stores n bytes: n on success, 0 when fewer than n bytes are free (nothing stored), -1 closed.
int32_t bs_fifo_write(bs_fifo* fifo, const void* data, int32_t n);
// Takes n bytes: n on success, 0 when fewer than n bytes are held (nothing moved), -1 closed.
int32_t bs_fifo_read(bs_fifo* fifo, void* dst, int32_t n);
// n = 0: the current count. Otherwise 1 once at least n bytes are held (waiting at most 1 s),
// -1 on time-out or when closed.
int32_t bs_fifo_wait_data(bs_fifo* fifo, int32_t n);
// The same on the free space.
int32_t bs_fifo_wait_space(bs_fifo* fifo, int32_t n);
