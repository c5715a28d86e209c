/*
 * Tests a byte ring shared by one writing and one reading thread, through its calls and by looking
 * at its count, offsets and thresholds. Writes and reads move the whole requested count or return
 * 0, and return -1 on a ring that is not open. Given 0, the wait calls return the bytes stored or
 * free; otherwise they return 1 once that many are there and -1 on a timeout. A waiting thread
 * leaves the amount it needs in a threshold field, which the tests poll to learn that it has begun
 * to wait.
 */
#include "pelvaro/fifo/bs_fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

class BsFifoTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(bs_fifo_open(&fifo, 16384), 0); }
    void TearDown() override { bs_fifo_close(&fifo); }

    // Takes the ring's lock because a thread inside bs_fifo_wait_data may set or clear the
    // threshold at the same time.
    int32_t dataThreshold() {
        pthread_mutex_lock(&fifo.lock);
        const int32_t t = fifo.data_threshold;
        pthread_mutex_unlock(&fifo.lock);
        return t;
    }

    bs_fifo fifo;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16384, 0x5A);
};

TEST(BsFifoLifecycle, RefusesBadSizesAndClosedUse) {
    bs_fifo fifo;
    EXPECT_EQ(bs_fifo_open(&fifo, 0), -1);
    EXPECT_EQ(bs_fifo_open(&fifo, 16382), -1);  // not whole words
    uint8_t b[4] = {};
    EXPECT_EQ(bs_fifo_write(&fifo, b, 4), -1);
    EXPECT_EQ(bs_fifo_read(&fifo, b, 4), -1);
    EXPECT_EQ(bs_fifo_wait_data(&fifo, 0), -1);
    EXPECT_EQ(bs_fifo_wait_space(&fifo, 4), -1);
    ASSERT_EQ(bs_fifo_open(&fifo, 64), 0);
    EXPECT_EQ(bs_fifo_wait_space(&fifo, 0), 64);
    EXPECT_EQ(bs_fifo_close(&fifo), 0);
    EXPECT_EQ(fifo.buffer, nullptr);
    EXPECT_EQ(bs_fifo_write(&fifo, b, 4), -1);
}

TEST_F(BsFifoTest, WriteNeedsRoomForTheWholeUnit) {
    ASSERT_EQ(bs_fifo_write(&fifo, bytes.data(), 15000), 15000);
    // 16384 - 15000 leaves 1384 bytes free, so 2048 is refused whole, and the count and offset
    // stay where they were.
    EXPECT_EQ(bs_fifo_write(&fifo, bytes.data(), 2048), 0);
    EXPECT_EQ(fifo.count.load(), 15000);
    EXPECT_EQ(fifo.write_offset, 15000);
    EXPECT_EQ(bs_fifo_write(&fifo, bytes.data(), 1384), 1384);
    EXPECT_EQ(fifo.count.load(), 16384);
    EXPECT_EQ(fifo.write_offset, 0);  // ended exactly at the end of the ring
    EXPECT_EQ(bs_fifo_wait_space(&fifo, 0), 0);
}

TEST_F(BsFifoTest, ReadNeedsTheWholeCount) {
    uint8_t out[64];
    ASSERT_EQ(bs_fifo_write(&fifo, bytes.data(), 32), 32);
    EXPECT_EQ(bs_fifo_read(&fifo, out, 36), 0);
    EXPECT_EQ(fifo.read_offset, 0);
    EXPECT_EQ(bs_fifo_read(&fifo, out, 32), 32);
    EXPECT_EQ(fifo.count.load(), 0);
}

TEST_F(BsFifoTest, WritesWrapAroundTheRingInOrder) {
    std::vector<uint8_t> in(16384), out(16384);
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern, so data displaced by 256 is
    // noticed.
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 7 + i / 251);
    ASSERT_EQ(bs_fifo_write(&fifo, in.data(), 12000), 12000);
    ASSERT_EQ(bs_fifo_read(&fifo, out.data(), 12000), 12000);
    // 6000 bytes from offset 12000: 4384 up to the end, the rest from offset 0.
    ASSERT_EQ(bs_fifo_write(&fifo, in.data() + 100, 6000), 6000);
    EXPECT_EQ(fifo.write_offset, 6000 - 4384);
    ASSERT_EQ(bs_fifo_read(&fifo, out.data(), 6000), 6000);
    EXPECT_EQ(std::memcmp(out.data(), in.data() + 100, 6000), 0);
    EXPECT_EQ(fifo.read_offset, fifo.write_offset);
}

TEST_F(BsFifoTest, WaitWithZeroReturnsTheCountAtOnce) {
    EXPECT_EQ(bs_fifo_wait_data(&fifo, 0), 0);
    ASSERT_EQ(bs_fifo_write(&fifo, bytes.data(), 44), 44);
    EXPECT_EQ(bs_fifo_wait_data(&fifo, 0), 44);
    // Enough data is there, so the wait succeeds at once and returns 1, not the count.
    EXPECT_EQ(bs_fifo_wait_data(&fifo, 44), 1);
    EXPECT_EQ(bs_fifo_wait_space(&fifo, 0), 16384 - 44);
}

TEST_F(BsFifoTest, ReaderWakesOnlyWhenItsThresholdIsReached) {
    std::atomic<int32_t> result{99};
    // The test goes on only after the threshold shows 128. Otherwise the bytes could arrive before
    // the wait began, and no wake-up would be tested. A result of 99 means that the reader has not
    // returned yet.
    std::thread reader([&] { result = bs_fifo_wait_data(&fifo, 128); });
    while (dataThreshold() != 128) std::this_thread::yield();
    ASSERT_EQ(bs_fifo_write(&fifo, bytes.data(), 100), 100);
    EXPECT_EQ(dataThreshold(), 128);  // a signal would have cleared it
    EXPECT_EQ(result.load(), 99);
    ASSERT_EQ(bs_fifo_write(&fifo, bytes.data(), 28), 28);
    reader.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(dataThreshold(), 0);
}

TEST_F(BsFifoTest, WriterWakesWhenTheReaderFreesSpace) {
    // This leaves 384 bytes free while the writer asks for 2048, so it has to wait; the later read
    // of 2048 raises the free space to 2432.
    ASSERT_EQ(bs_fifo_write(&fifo, bytes.data(), 16000), 16000);
    std::atomic<int32_t> result{99};
    std::thread writer([&] { result = bs_fifo_wait_space(&fifo, 2048); });
    for (;;) {
        pthread_mutex_lock(&fifo.lock);
        const bool waiting = fifo.space_threshold == 2048;
        pthread_mutex_unlock(&fifo.lock);
        if (waiting) break;
        std::this_thread::yield();
    }
    uint8_t out[2048];
    ASSERT_EQ(bs_fifo_read(&fifo, out, 2048), 2048);
    writer.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(fifo.space_threshold, 0);
}

// The one real wait of this file: an unsatisfied wait gives up after about 1 s and clears its
// threshold. Data and space waits run side by side on two FIFOs.
TEST_F(BsFifoTest, UnsatisfiedWaitsTimeOutAfterOneSecond) {
    bs_fifo full;
    ASSERT_EQ(bs_fifo_open(&full, 64), 0);
    ASSERT_EQ(bs_fifo_write(&full, bytes.data(), 64), 64);
    const auto start = std::chrono::steady_clock::now();
    // A plain int is enough, since it is read after join, which orders the thread's write before
    // the read.
    int32_t space_result = 0;
    std::thread other([&] { space_result = bs_fifo_wait_space(&full, 4); });
    const int32_t data_result = bs_fifo_wait_data(&fifo, 128);
    other.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(data_result, -1);
    EXPECT_EQ(space_result, -1);
    EXPECT_EQ(fifo.data_threshold, 0);
    EXPECT_EQ(full.space_threshold, 0);
    EXPECT_GE(seconds, 0.95);
    EXPECT_LT(seconds, 3.0);
    bs_fifo_close(&full);
}

// One writer and one reader moving units of many sizes through a small ring, as the stream's two
// threads do; every byte arrives once and in order.
TEST(BsFifoThreads, WriterAndReaderMoveEveryByteInOrder) {
    bs_fifo fifo;
    ASSERT_EQ(bs_fifo_open(&fifo, 4096), 0);
    constexpr uint32_t kWords = 200000;
    std::thread writer([&] {
        std::mt19937 rng(7);
        uint32_t next = 0;
        std::vector<uint32_t> unit;
        while (next < kWords) {
            // Units are 1 to 512 words, at most 2048 bytes, so each fits the 4096-byte ring. The
            // last one is cut to end exactly at kWords.
            const uint32_t n = std::min<uint32_t>(1 + rng() % 512, kWords - next);
            unit.resize(n);
            for (uint32_t i = 0; i < n; ++i) unit[i] = next + i;
            const int32_t bytes = static_cast<int32_t>(4 * n);
            // A wait that times out returns -1, and the loop simply waits again.
            while (bs_fifo_wait_space(&fifo, bytes) != 1) {
            }
            ASSERT_EQ(bs_fifo_write(&fifo, unit.data(), bytes), bytes);
            next += n;
        }
    });
    uint32_t expected = 0;
    std::vector<uint32_t> in(1024);
    while (expected < kWords) {
        if (bs_fifo_wait_data(&fifo, 4) != 1) continue;
        // Takes everything stored at this moment. No other thread reads, so the count cannot fall
        // before the read below. The limit of 4096 is the size of the in buffer, and the mask
        // keeps to whole words.
        const int32_t count = std::min<int32_t>(bs_fifo_wait_data(&fifo, 0), 4096) & ~3;
        ASSERT_EQ(bs_fifo_read(&fifo, in.data(), count), count);
        for (int32_t i = 0; i < count / 4; ++i) ASSERT_EQ(in[i], expected++);
    }
    writer.join();
    EXPECT_EQ(fifo.count.load(), 0);
    bs_fifo_close(&fifo);
}

}  // namespace
