// Speed of the crash SDK's hot paths, each against a reference measured in the same run:
//   - the POST body of a 30 KB crash upload (record fields, gzip, DES, header, envelope) against
//     zlib's gzip deflate plus Nettle's DES-CBC of the same body bytes called directly (goal <= 1.3);
//   - `addSessionEvent` on the caller's thread against a mutex-guarded vector append (goal <= 3).
// Counters: figure and reference in microseconds or nanoseconds (medians), ratio, goal_max.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <nettle/cbc.h>
#include <nettle/des.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/console/Console.h"
#include "sdk/crix/CrashReporter.h"
#include "sdk/crix/CrixCrashData.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixPackages.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void report(benchmark::State& state, std::vector<double>& figures, std::vector<double>& references,
            double goalMax, const char* label) {
    const double figure = median(figures), reference = median(references);
    state.counters["figure"] = figure;
    state.counters["reference"] = reference;
    state.counters["ratio"] = figure / reference;
    state.counters["goal_max"] = goalMax;
    state.SetLabel(label);
}

std::shared_ptr<crixsdk::CrixExpObj> crashOf30k() {
    auto e = std::make_shared<crixsdk::CrixExpObj>();
    e->crashType = "100";
    e->exceptionType = "SIGSEGV";
    std::string stack;
    for (int i = 0; stack.size() < 30000; ++i)
        stack += std::to_string(i % 64) + "  quendle                        0x00000001000" +
                 std::to_string(1000 + i) + " -[BoxLinkManager sendHeartbeat:] + " + std::to_string(i % 300) +
                 "\n";
    e->callStack = stack;
    e->valueMap = crixsdk::StringMap{{"A1", "2147483648"}, {"A23", "1.0(1)"}, {"A24", "iPhone OS 9.3.2"}};
    e->appInfo = std::make_shared<crixsdk::CrixAppInfo>();
    return e;
}

platform::Data referenceBody(const platform::Data& fields) {
    z_stream s{};
    deflateInit2(&s, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    platform::Data zipped(deflateBound(&s, static_cast<uLong>(fields.size())));
    s.next_in = const_cast<Bytef*>(fields.data());
    s.avail_in = static_cast<uInt>(fields.size());
    s.next_out = zipped.data();
    s.avail_out = static_cast<uInt>(zipped.size());
    deflate(&s, Z_FINISH);
    zipped.resize(zipped.size() - s.avail_out);
    deflateEnd(&s);
    const size_t padding = 8 - zipped.size() % 8;
    zipped.insert(zipped.end(), padding, static_cast<uint8_t>(padding));
    des_ctx ctx;
    const uint8_t key[8] = {'Q', 'n', '4', 'd', 'L', 'e', '7', 'x'};
    uint8_t iv[8];
    std::copy(key, key + 8, iv);
    des_set_key(&ctx, key);
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(des_encrypt), DES_BLOCK_SIZE, iv, zipped.size(),
                zipped.data(), zipped.data());
    return zipped;
}

void BM_CrashUploadBodyVsZlibAndDes(benchmark::State& state) {
    platform::Console::setSink([](const std::string&) {});
    auto body = std::make_shared<crixsdk::CrixExceptionUploadPackage>();
    body->list = {crashOf30k()};
    crixsdk::CrixReqDataPackage package;
    package.requestPackage =
        crixsdk::CrixRequestPackage::initWithData(*crixsdk::CrixModelBase::getDefualtAnaModel(), 530, body);
    crixsdk::HyxOut os;
    body->setDataToBuffer(&os);
    const platform::Data fields = os.bytes();
    std::vector<double> sdk, reference;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(referenceBody(fields));
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(package.createReqData(nullptr));
        auto t2 = Clock::now();
        reference.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        sdk.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    report(state, sdk, reference, 1.3, "us (median)");
}

void BM_AddSessionEventVsMutexVector(benchmark::State& state) {
    auto reporter = crixsdk::CrashReporter::sharedInstance();
    std::mutex mutex;
    std::vector<std::string> events;
    const std::string event = "opened the remote control";
    std::vector<double> sdk, reference;
    constexpr int kBatch = 1000;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::lock_guard lock(mutex);
            if (events.size() >= 100) events.erase(events.begin());
            events.push_back(event);
        }
        auto t1 = Clock::now();
        for (int i = 0; i < kBatch; ++i) reporter->addSessionEvent(event);
        auto t2 = Clock::now();
        reference.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
        sdk.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch);
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    report(state, sdk, reference, 3.0, "ns per event (median)");
}

}  // namespace

BENCHMARK(BM_CrashUploadBodyVsZlibAndDes)->UseManualTime()->Iterations(200);
BENCHMARK(BM_AddSessionEventVsMutexVector)->UseManualTime()->Iterations(2000);

// Both sides allocate zlib's quarter-megabyte state per call; with the allocator's defaults that
// state is mapped and unmapped each time and whichever side runs first pays the page faults. Keeping
// freed memory in the process makes the two sides pay alike.
int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
