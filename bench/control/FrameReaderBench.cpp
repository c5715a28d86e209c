// Throughput of the control-frame reader against memcpy of the same bytes in the same run.
//
//   frames:  10,000 frames of 200 bytes, arriving in 1 KiB pieces
//   garbage: 1 MiB without a magic, arriving in 1 KiB pieces
//
// Each iteration times, on the same pieces, a memcpy into a buffer of the same size, the reader
// reading frames in place from the pieces as they arrive (read, the timed figure), the reader
// reading frames from its own buffer (append + nextFrame) and the reader building owning messages
// (nextMessage); the counters give the rates (medians), their ratios to memcpy, and nanoseconds
// per byte. The reader is linear: the garbage case must cost no more per byte than the frame case.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "app/Libraries/Wire/WireLog.h"
#include "app/Models/DefaultTCP/DefaultTCPFrameReader.h"
#include "app/Models/DefaultTCP/DefaultTCPMessage.h"

namespace {

using quendle::DefaultTCPFrameReader;
using quendle::DefaultTCPMessage;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr size_t kPiece = 1024;

Bytes framesStream() {
    Bytes stream;
    std::mt19937 rng(1);
    for (int i = 0; i < 10000; ++i) {
        DefaultTCPMessage m;
        m.setWhat(quendle::DefaultTCPWhatMessage);
        m.setArgument1(static_cast<uint32_t>(i));
        m.putStringValue("x:SETTING", "__FROM__");
        // 24 head + 29 "__FROM__" record + 16 + payload = 200 bytes.
        Bytes payload(200 - 24 - 29 - 16);
        for (auto& b : payload) b = static_cast<uint8_t>(rng());
        m.putByteArrayValue(payload, "data");
        const Bytes frame = m.dataValue();
        if (frame.size() != 200) std::abort();
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

Bytes garbageStream() {
    Bytes stream(1 << 20);
    std::mt19937 rng(2);
    for (auto& b : stream) {
        b = static_cast<uint8_t>(rng());
        if (b == 0x12) b = 0x13;  // no magic anywhere
    }
    return stream;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What a consumer of each frame reads: the kind, an argument, the module and the data record.
void consume(const quendle::DefaultTCPFrameView& frame) {
    benchmark::DoNotOptimize(frame.what());
    benchmark::DoNotOptimize(frame.argument1());
    benchmark::DoNotOptimize(frame.moduleName());
    benchmark::DoNotOptimize(frame.record(quendle::kDefaultTCPDataKey));
}

// Frames read from the reader's own buffer after each append.
size_t readBuffered(DefaultTCPFrameReader& reader) {
    size_t frames = 0;
    while (auto frame = reader.nextFrame()) {
        consume(*frame);
        ++frames;
    }
    return frames;
}

// The owning messages, as the control channel hands them on to its delegates.
size_t readMessages(DefaultTCPFrameReader& reader) {
    size_t frames = 0;
    while (auto m = reader.nextMessage()) {
        benchmark::DoNotOptimize(m);
        ++frames;
    }
    return frames;
}

// Each iteration: memcpy of the pieces, the reader on frames in place, the reader building owning
// messages. Rates are medians over the iterations (a loaded machine stalls single iterations).
void run(benchmark::State& state, const Bytes& stream, size_t expectedFrames, bool withGoal) {
    quendle::wire::setWireLogHandler([](auto, auto, auto, auto, auto) {});
    Bytes sink(stream.size());
    std::vector<double> memcpyRates, readerRates, bufferedRates, messageRates;
    const double megabytes = static_cast<double>(stream.size()) / 1e6;
    auto feed = [&](DefaultTCPFrameReader& reader, auto&& read) {
        size_t frames = 0;
        for (size_t at = 0; at < stream.size(); at += kPiece) {
            reader.append(quendle::wire::Bytes(stream).subspan(at, std::min(kPiece, stream.size() - at)));
            frames += read(reader);
        }
        return frames;
    };
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (size_t at = 0; at < stream.size(); at += kPiece) {
            const size_t n = std::min(kPiece, stream.size() - at);
            std::memcpy(sink.data() + at, stream.data() + at, n);
        }
        benchmark::DoNotOptimize(sink.data());
        benchmark::ClobberMemory();
        auto t1 = Clock::now();
        DefaultTCPFrameReader reader;
        size_t frames = 0;
        for (size_t at = 0; at < stream.size(); at += kPiece) {
            reader.read(quendle::wire::Bytes(stream).subspan(at, std::min(kPiece, stream.size() - at)),
                        [&](const quendle::DefaultTCPFrameView& frame) {
                            consume(frame);
                            ++frames;
                        });
        }
        auto t2 = Clock::now();
        DefaultTCPFrameReader buffering;
        const size_t buffered = feed(buffering, readBuffered);
        auto t3 = Clock::now();
        DefaultTCPFrameReader owning;
        const size_t messages = feed(owning, readMessages);
        auto t4 = Clock::now();
        if (frames != expectedFrames || buffered != expectedFrames || messages != expectedFrames)
            state.SkipWithError("wrong frame count");

        const double readerTime = std::chrono::duration<double>(t2 - t1).count();
        memcpyRates.push_back(megabytes / std::chrono::duration<double>(t1 - t0).count());
        readerRates.push_back(megabytes / readerTime);
        bufferedRates.push_back(megabytes / std::chrono::duration<double>(t3 - t2).count());
        messageRates.push_back(megabytes / std::chrono::duration<double>(t4 - t3).count());
        state.SetIterationTime(readerTime);
    }
    const double bytes = static_cast<double>(stream.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    const double memcpyRate = median(memcpyRates), readerRate = median(readerRates), messageRate = median(messageRates);
    const double bufferedRate = median(bufferedRates);
    state.counters["reader_MBps"] = readerRate;
    state.counters["buffered_MBps"] = bufferedRate;
    state.counters["messages_MBps"] = messageRate;
    state.counters["memcpy_MBps"] = memcpyRate;
    state.counters["memcpy_over_reader"] = memcpyRate / readerRate;
    state.counters["ns_per_byte"] = 1e3 / readerRate;
    // Summary rows: frames read in place (goal on 200-byte frames: at least a quarter of memcpy's
    // rate) and, for comparison, frames read from the reader's buffer and owning messages.
    state.counters["figure"] = readerRate;
    state.counters["reference"] = memcpyRate;
    state.counters["ratio"] = readerRate / memcpyRate;
    if (withGoal) state.counters["goal"] = 0.25;
    state.counters["figure_buffered"] = bufferedRate;
    state.counters["reference_buffered"] = memcpyRate;
    state.counters["ratio_buffered"] = bufferedRate / memcpyRate;
    state.counters["figure_messages"] = messageRate;
    state.counters["reference_messages"] = memcpyRate;
    state.counters["ratio_messages"] = messageRate / memcpyRate;
    state.SetLabel("MB/s");
    quendle::wire::setWireLogHandler(nullptr);
}

void BM_FrameReader_Frames(benchmark::State& state) {
    static const Bytes stream = framesStream();
    run(state, stream, 10000, true);
}

void BM_FrameReader_Garbage(benchmark::State& state) {
    static const Bytes stream = garbageStream();
    run(state, stream, 0, false);  // the goal is the frames' (here: linear, no worse per byte)
}

BENCHMARK(BM_FrameReader_Frames)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameReader_Garbage)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
