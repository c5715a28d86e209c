#include "pelvaro/fifo/bs_fifo.h"
#include "pelvaro/link/pelvaro_log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Absolute deadline one second from now on the monotonic clock (the events are created on it),
// so a change of the wall clock never stretches or cuts a wait.
timespec deadline_in_one_second() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += 1;
    return ts;
}

// Words move four bytes at a time in memory order; `size` is a multiple of 4, so a word never
// straddles the end of the ring.
void copy_in(bs_fifo* fifo, const uint8_t* src, int32_t n) {
    const int32_t bytes = (n + 3) & ~3;
    const int32_t first = bytes < fifo->size - fifo->write_offset ? bytes : fifo->size - fifo->write_offset;
    std::memcpy(fifo->buffer + fifo->write_offset, src, static_cast<size_t>(first));
    if (bytes > first) std::memcpy(fifo->buffer, src + first, static_cast<size_t>(bytes - first));
    fifo->write_offset = (fifo->write_offset + bytes) % fifo->size;
}

void copy_out(bs_fifo* fifo, uint8_t* dst, int32_t n) {
    const int32_t bytes = (n + 3) & ~3;
    const int32_t first = bytes < fifo->size - fifo->read_offset ? bytes : fifo->size - fifo->read_offset;
    std::memcpy(dst, fifo->buffer + fifo->read_offset, static_cast<size_t>(first));
    if (bytes > first) std::memcpy(dst + first, fifo->buffer, static_cast<size_t>(bytes - first));
    fifo->read_offset = (fifo->read_offset + bytes) % fifo->size;
}

// One bounded wait for `have() >= n`. `threshold` is the waiter's field, cleared by the side that
// signals once the condition holds; a cleared threshold is therefore the "signalled" state, which
// also absorbs spurious wake-ups and a signal that races with the time-out.
template <typename Have>
int32_t wait_for(bs_fifo* fifo, int32_t n, int32_t* threshold, pthread_cond_t* event, Have have) {
    if (fifo->buffer == nullptr) return -1;
    if (n == 0) return have();
    pthread_mutex_lock(&fifo->lock);
    if (have() >= n) {
        pthread_mutex_unlock(&fifo->lock);
        return 1;
    }
    *threshold = n;
    const timespec deadline = deadline_in_one_second();
    int rc = 0;
    while (*threshold != 0 && rc != ETIMEDOUT) rc = pthread_cond_timedwait(event, &fifo->lock, &deadline);
    const bool signalled = *threshold == 0;
    *threshold = 0;
    pthread_mutex_unlock(&fifo->lock);
    return signalled ? 1 : -1;
}

}  // namespace

int32_t bs_fifo_open(bs_fifo* fifo, int32_t size) {
    if (size <= 0 || size % 4 != 0) return -1;
    fifo->read_offset = 0;
    fifo->write_offset = 0;
    fifo->count.store(0);
    fifo->data_threshold = 0;
    fifo->space_threshold = 0;
    fifo->size = size;
    auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (buffer == nullptr) return -1;

    // A platform that refuses a lock or an event fails the open; the caller reports it.
    if (pthread_mutex_init(&fifo->lock, nullptr) != 0) {
        pelvaro_printf("Create mutex error\n");
        std::free(buffer);
        return -1;
    }
    pthread_condattr_t attr;
    bool events = pthread_condattr_init(&attr) == 0;
    if (events && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) != 0) events = false;
    if (events && pthread_cond_init(&fifo->data_event, &attr) != 0) {
        events = false;
    } else if (events && pthread_cond_init(&fifo->space_event, &attr) != 0) {
        pthread_cond_destroy(&fifo->data_event);
        events = false;
    }
    pthread_condattr_destroy(&attr);
    if (!events) {
        pelvaro_printf("Create event error\n");
        pthread_mutex_destroy(&fifo->lock);
        std::free(buffer);
        return -1;
    }
    fifo->buffer = buffer;
    return 0;
}

int32_t bs_fifo_close(bs_fifo* fifo) {
    if (fifo->buffer == nullptr) return 0;
    std::free(fifo->buffer);
    fifo->buffer = nullptr;
    pthread_mutex_destroy(&fifo->lock);
    pthread_cond_destroy(&fifo->data_event);
    pthread_cond_destroy(&fifo->space_event);
    return 0;
}

int32_t bs_fifo_write(bs_fifo* fifo, const void* data, int32_t n) {
    if (fifo->buffer == nullptr || n < 0) return -1;
    if (fifo->size - fifo->count.load() < n) return 0;
    copy_in(fifo, static_cast<const uint8_t*>(data), n);
    pthread_mutex_lock(&fifo->lock);
    const int32_t count = fifo->count.fetch_add(n) + n;
    if (fifo->data_threshold >= 1 && count >= fifo->data_threshold) {
        fifo->data_threshold = 0;
        pthread_cond_signal(&fifo->data_event);
    }
    pthread_mutex_unlock(&fifo->lock);
    return n;
}

int32_t bs_fifo_read(bs_fifo* fifo, void* dst, int32_t n) {
    if (fifo->buffer == nullptr || n < 0) return -1;
    if (fifo->count.load() < n) return 0;
    copy_out(fifo, static_cast<uint8_t*>(dst), n);
    pthread_mutex_lock(&fifo->lock);
    const int32_t space = fifo->size - (fifo->count.fetch_sub(n) - n);
    if (fifo->space_threshold >= 1 && space >= fifo->space_threshold) {
        fifo->space_threshold = 0;
        pthread_cond_signal(&fifo->space_event);
    }
    pthread_mutex_unlock(&fifo->lock);
    return n;
}

int32_t bs_fifo_wait_data(bs_fifo* fifo, int32_t n) {
    return wait_for(fifo, n, &fifo->data_threshold, &fifo->data_event, [fifo] { return fifo->count.load(); });
}

int32_t bs_fifo_wait_space(bs_fifo* fifo, int32_t n) {
    return wait_for(fifo, n, &fifo->space_threshold, &fifo->space_event,
                    [fifo] { return fifo->size - fifo->count.load(); });
}
