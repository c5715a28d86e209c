// Hyx against Protocol Buffers (libprotobuf, the equivalent schema in codec_bench.proto) on the
// same field contents, in the same run:
//   - a crash upload of 20 records, each with 300 loaded-image entries;
//   - an analytics strategy of 10 modules, each with 50 speed-test targets.
// Encoding writes into a reused buffer (both sides); decoding reads into a fresh record or message
// per iteration, as the SDKs do. Throughput is the encoded bytes of each side per second; the
// summary after the table gives the time ratio protobuf / Hyx for each pair (above 1: Hyx faster).
// A hostile count must fail in microseconds without allocating: its benchmark reports the bytes
// that operator new handed out per failed decode.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "codec/records/Records.h"
#include "codec_bench.pb.h"
#include "tests/support/AllocationCounter.h"

namespace {

using analyticskpf::Bytes;
using analyticskpf::HyxWriter;

// Pads to 16 hex digits, so the text is 18 characters for any value and fits the buffer with its
// terminator: 0x100040000 becomes "0x0000000100040000".
std::string hexWord(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
    return text;
}

// Builds entry k from k alone, so the content is the same in every run while names, identifiers
// and addresses differ between entries.
crix::AppInfo image(int k) {
    crix::AppInfo a;
    a.processName = "libsystem_module_" + std::to_string(k) + ".dylib";
    a.cpuArchVersion = "arm64e";
    char uuid[40];
    // The text is 36 characters plus the terminator, within the 40 of the buffer. k = 1 gives
    // 5A000001-1A2B-3C4D-5E6F-000000001007.
    std::snprintf(uuid, sizeof uuid, "%08X-1A2B-3C4D-5E6F-%012X", 0x5A000000 + k, 0x1000 + k * 7);
    a.processUUID = uuid;
    a.processBaseAddr = hexWord(0x100000000ULL + static_cast<uint64_t>(k) * 0x40000);
    // Only k = 0, 3, 6 and so on get a version; the others keep the record's default, so the list
    // mixes set and unset fields.
    if (k % 3 == 0) a.version = "1.0." + std::to_string(k);
    // The address lies 0x3F000 above the entry's base, which stays below the 0x40000 step to the
    // next entry's base.
    a.detailMap = {{"A39", hexWord(0x100000000ULL + static_cast<uint64_t>(k) * 0x40000 + 0x3F000)},
                   {"A40", "/usr/lib/system/libsystem_module_" + std::to_string(k) + ".dylib"}};
    return a;
}

// Fills the 20 records with fixed or index-derived values, without clock or random input, so runs
// can be compared. The image entries dominate: 20 times 300 makes 6000 of them.
crix::ExceptionUploadPackage makeCrashUpload() {
    crix::ExceptionUploadPackage pkg;
    for (int i = 0; i < 20; ++i) {
        crix::ExceptionUpload e;
        e.crashType = "100";
        e.cashTime = 1700000000000LL + i * 1000;
        e.exceptionType = "EXC_BAD_ACCESS";
        e.causedBy = "KERN_INVALID_ADDRESS at 0x0000000000000010";
        e.excepitonAddress = "0x0000000000000010";
        e.threadName = "com.quendle.main";
        for (int f = 0; f < 40; ++f)
            e.callStack += std::to_string(f) + "  libsystem_module_" + std::to_string(f * 7) + ".dylib  " +
                           hexWord(0x100000000ULL + static_cast<uint64_t>(f) * 0x1234) + " + " + std::to_string(f * 13) +
                           "\n";
        // Starting at 10 keeps the suffix at two digits (10 to 29), so the identifier has the same
        // length in every record.
        e.expUid = "0F2D3C4B-5A69-4788-9AA6-B5C4D3E2F1" + std::to_string(10 + i);
        e.sessionInfo.sessionId = "session-" + std::to_string(i);
        for (int s = 0; s < 10; ++s) e.sessionInfo.events.push_back("screen_" + std::to_string(s) + ":open");
        e.dcount = i;
        e.userId = "10000";
        e.deviceId = "6B1F2E3D-4C5B-4A69-8877-665544332211";
        e.appInfo = image(0);
        // The record's own image goes without details; the 300 list entries below keep theirs.
        e.appInfo.detailMap.clear();
        for (int k = 0; k < 300; ++k) e.appInfoList.push_back(image(k));
        crix::Attachment log;
        log.type = 11;
        log.fileName = "crash.log";
        log.data.assign(4096, 0x41);
        e.attachmentList.push_back(log);
        for (int v = 1; v <= 20; ++v) e.valueMap["A" + std::to_string(v)] = "value-" + std::to_string(v * 31);
        e.userMap = {{"screen", "trackpad"}, {"box", "QB-2000"}, {"mode", "remote"}};
        pkg.list.push_back(std::move(e));
    }
    return pkg;
}

// Each module gets 20 addresses, 20 domains and 10 hosts, its 50 targets, so the whole record
// holds 500 small structs and measures per-struct cost more than long strings.
strategy::LocalStrategy makeStrategy() {
    strategy::LocalStrategy s;
    for (int m = 0; m < 10; ++m) {
        strategy::ModuleStrategy mod;
        mod.moduleKey = static_cast<int8_t>(m % 2 + 1);
        mod.onOff = 1;
        mod.uploadUrl = "https://127.0.0.1:8443/upload/module/" + std::to_string(m);
        mod.detail = {{"realDelayUp", "30"}, {"realNumUp", "20"}, {"cpuMemOnOff", "1"},
                      {"maxCount", "500"},   {"interval", "600"}, {"level", std::to_string(m)}};
        for (int p = 0; p < 8; ++p) mod.preventEventCode.push_back("blocked_event_" + std::to_string(p));
        for (int p = 0; p < 4; ++p) mod.sampleEvent.push_back("event_" + std::to_string(p) + ",0.5,100");
        for (int t = 0; t < 20; ++t) {
            strategy::IpSource ip;
            // With m up to 9 and t + 1 from 1 to 20 the octets stay valid; the hosts further down
            // use 127.1 instead, so the two lists share no address.
            ip.ip = "127.0." + std::to_string(m) + "." + std::to_string(t + 1);
            ip.port = 8000 + t;
            ip.protocolType = t % 3;
            ip.isTest = t % 2;
            mod.sms.ipList.push_back(ip);
            strategy::DomainSource d;
            d.url = "http://speed" + std::to_string(t) + ".test/probe";
            d.protocolType = 1;
            d.onlyDns = t % 2;
            mod.sms.domainList.push_back(d);
        }
        for (int t = 0; t < 10; ++t) {
            strategy::KxHostSource h;
            h.ip = "127.1." + std::to_string(m) + "." + std::to_string(t + 1);
            h.port = 9000 + t;
            h.url = "http://host" + std::to_string(t) + ".test/probe";
            h.host = "host" + std::to_string(t) + ".test";
            mod.sms.hostList.push_back(h);
        }
        s.moduleStrategys.push_back(std::move(mod));
    }
    s.queryInterval = 360;
    s.url = "https://127.0.0.1:8443/strategy";
    for (int p = 0; p < 10; ++p) s.cloudParas["param" + std::to_string(p)] = "value" + std::to_string(p);
    return s;
}

// Copies entry by entry because the two map types are unrelated. A key already in the target would
// be overwritten; an empty source adds nothing.
void copyMap(const std::map<std::string, std::string>& from, google::protobuf::Map<std::string, std::string>* to) {
    for (const auto& [k, v] : from) (*to)[k] = v;
}

// Fills a message the parent already owns, so the same code serves the single image and both image
// lists without a temporary copy.
void toProto(const crix::AppInfo& a, codecbench::AppInfo* p) {
    p->set_processname(a.processName);
    p->set_cpuarchversion(a.cpuArchVersion);
    p->set_processuuid(a.processUUID);
    p->set_processbaseaddr(a.processBaseAddr);
    p->set_version(a.version);
    copyMap(a.detailMap, p->mutable_detailmap());
}

// Copies field by field. A field newly filled in makeCrashUpload must be copied here too, or the
// two codecs would no longer be timed on the same contents.
codecbench::ExceptionUploadPackage toProto(const crix::ExceptionUploadPackage& pkg) {
    codecbench::ExceptionUploadPackage out;
    for (const crix::ExceptionUpload& e : pkg.list) {
        // The new element belongs to out and is filled in place, so there is nothing to free here.
        codecbench::ExceptionUpload* p = out.add_list();
        p->set_crashtype(e.crashType);
        p->set_cashtime(e.cashTime);
        p->set_exceptiontype(e.exceptionType);
        p->set_causedby(e.causedBy);
        p->set_excepitonaddress(e.excepitonAddress);
        p->set_threadname(e.threadName);
        p->set_callstack(e.callStack);
        copyMap(e.allStacks, p->mutable_allstacks());
        p->set_expuid(e.expUid);
        p->mutable_sessioninfo()->set_sessionid(e.sessionInfo.sessionId);
        for (const auto& ev : e.sessionInfo.events) p->mutable_sessioninfo()->add_events(ev);
        p->set_dcount(e.dcount);
        p->set_userid(e.userId);
        p->set_deviceid(e.deviceId);
        toProto(e.appInfo, p->mutable_appinfo());
        for (const auto& a : e.appInfoList) toProto(a, p->add_appinfolist());
        // makeCrashUpload sets neither this list nor allStacks; copying them anyway keeps both
        // sides equal if it ever does.
        for (const auto& a : e.spareAppInfoList) toProto(a, p->add_spareappinfolist());
        for (const auto& a : e.attachmentList) {
            codecbench::Attachment* pa = p->add_attachmentlist();
            pa->set_type(a.type);
            pa->set_filename(a.fileName);
            pa->set_data(a.data.data(), a.data.size());
        }
        copyMap(e.valueMap, p->mutable_valuemap());
        copyMap(e.userMap, p->mutable_usermap());
    }
    return out;
}

// The strategy's counterpart of the conversion above, under the same rule: what makeStrategy fills
// has to be copied here.
codecbench::LocalStrategy toProto(const strategy::LocalStrategy& s) {
    codecbench::LocalStrategy out;
    for (const strategy::ModuleStrategy& m : s.moduleStrategys) {
        codecbench::ModuleStrategy* p = out.add_modulestrategys();
        p->set_modulekey(m.moduleKey);
        p->set_onoff(m.onOff);
        p->set_uploadurl(m.uploadUrl);
        copyMap(m.detail, p->mutable_detail());
        for (const auto& t : m.preventEventCode) p->add_preventeventcode(t);
        for (const auto& ip : m.sms.ipList) {
            // mutable_sms() creates the submessage on its first call and returns the same one
            // afterwards, so the three target loops add to one object.
            codecbench::IpSource* q = p->mutable_sms()->add_iplist();
            q->set_ip(ip.ip);
            q->set_port(ip.port);
            q->set_protocoltype(ip.protocolType);
            q->set_istest(ip.isTest);
        }
        for (const auto& d : m.sms.domainList) {
            codecbench::DomainSource* q = p->mutable_sms()->add_domainlist();
            q->set_url(d.url);
            q->set_protocoltype(d.protocolType);
            q->set_onlydns(d.onlyDns);
            q->set_istest(d.isTest);
        }
        for (const auto& h : m.sms.hostList) {
            codecbench::KxHostSource* q = p->mutable_sms()->add_hostlist();
            q->set_ip(h.ip);
            q->set_port(h.port);
            q->set_url(h.url);
            q->set_host(h.host);
        }
        for (const auto& t : m.sampleEvent) p->add_sampleevent(t);
    }
    out.set_queryinterval(s.queryInterval);
    out.set_url(s.url);
    copyMap(s.cloudParas, out.mutable_cloudparas());
    return out;
}

// Built on first use and then kept for the whole process. The library may call a benchmark
// function several times to settle its iteration count, and the Hyx and protobuf sides must start
// from the same record.
const crix::ExceptionUploadPackage& crashUpload() {
    static const crix::ExceptionUploadPackage pkg = makeCrashUpload();
    return pkg;
}
const strategy::LocalStrategy& strategyRecord() {
    static const strategy::LocalStrategy s = makeStrategy();
    return s;
}

// Times repeated encodings into one writer, created outside the loop so that its buffer can be
// reused.
template <class Record>
void hyxEncode(benchmark::State& state, const Record& record) {
    HyxWriter os;
    for (auto _ : state) {
        // Without this reset each pass would append to the last, and the length read after the
        // loop would cover all passes instead of one.
        os.setLength(0);
        record.writeTo(os);
        benchmark::DoNotOptimize(os.data());
    }
    // The length is that of the last pass, and the record does not change, so length times
    // iterations is the total written.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * os.length()));
}

// Encodes once before the loop, outside the measured time. The fresh record is built and destroyed
// inside it, so allocating and freeing its contents counts towards decoding.
template <class Record>
void hyxDecode(benchmark::State& state, const Record& record) {
    const Bytes body = analyticskpf::encodeBody(record);
    for (auto _ : state) {
        Record back;
        analyticskpf::decodeBody(back, body.data(), body.size());
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// SerializeToString replaces the string's contents but keeps its capacity, which matches the
// reused writer on the Hyx side; out.size() is therefore one encoding.
template <class Message>
void protoEncode(benchmark::State& state, const Message& message) {
    std::string out;
    for (auto _ : state) {
        message.SerializeToString(&out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

// Mirrors hyxDecode with a new message per pass. Protobuf reports a failed parse by its return
// value, so it is checked here and turned into a benchmark error.
template <class Message>
void protoDecode(benchmark::State& state, const Message& message) {
    const std::string bytes = message.SerializeAsString();
    for (auto _ : state) {
        Message back;
        if (!back.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

// RatioReporter finds its pairs by name: the common prefix plus _Hyx or _Protobuf. A renamed
// function drops its row from the summary unless the list in Finalize is changed as well.
void CrashUpload_Encode_Hyx(benchmark::State& state) {
    hyxEncode(state, crashUpload());
}
void CrashUpload_Encode_Protobuf(benchmark::State& state) {
    // The conversion is an argument, so it is finished before the timed loop starts, and the
    // temporary message lives until protoEncode returns.
    protoEncode(state, toProto(crashUpload()));
}
void CrashUpload_Decode_Hyx(benchmark::State& state) {
    hyxDecode(state, crashUpload());
}
void CrashUpload_Decode_Protobuf(benchmark::State& state) {
    protoDecode(state, toProto(crashUpload()));
}
void Strategy_Encode_Hyx(benchmark::State& state) {
    hyxEncode(state, strategyRecord());
}
void Strategy_Encode_Protobuf(benchmark::State& state) {
    protoEncode(state, toProto(strategyRecord()));
}
void Strategy_Decode_Hyx(benchmark::State& state) {
    hyxDecode(state, strategyRecord());
}
void Strategy_Decode_Protobuf(benchmark::State& state) {
    protoDecode(state, toProto(strategyRecord()));
}

// A crash upload body whose list claims 2^31-1 records, followed by one real record.
void HostileCount_Decode_Hyx(benchmark::State& state) {
    // The body is put together by hand because encoding a real package would write its true count.
    HyxWriter os;
    os.writeHead(analyticskpf::kHyxList, 0);
    os.writeInt32(INT32_MAX, 0);
    os.writeStruct(crashUpload().list[0], 0);
    const Bytes body = os.bytes();
    benchmark::IterationCount failures = 0;
    // Counting starts once the body and the shared record exist, so their own allocations stay out
    // of the figure.
    testsupport::allocations::start();
    for (auto _ : state) {
        crix::ExceptionUploadPackage back;
        try {
            analyticskpf::decodeBody(back, body.data(), body.size());
        } catch (const analyticskpf::HyxDecodeException&) {
            // The exception is the expected outcome, and the time of throwing and catching it is
            // part of the result.
            ++failures;
        }
    }
    const size_t allocated = testsupport::allocations::stop();
    // Every pass has to fail; a single accepted decode turns the run into an error.
    if (failures != state.iterations()) state.SkipWithError("the hostile count was accepted");
    // A plain counter is printed as given, so the division is done here: 6400 bytes over 100
    // passes shows as 64.
    state.counters["alloc_bytes_per_op"] =
        benchmark::Counter(static_cast<double>(allocated) / static_cast<double>(state.iterations()));
}

// Both halves of a pair need the same unit, since the reporter divides their adjusted times, which
// are expressed in the registered unit.
BENCHMARK(CrashUpload_Encode_Hyx)->Unit(benchmark::kMicrosecond);
BENCHMARK(CrashUpload_Encode_Protobuf)->Unit(benchmark::kMicrosecond);
BENCHMARK(CrashUpload_Decode_Hyx)->Unit(benchmark::kMicrosecond);
BENCHMARK(CrashUpload_Decode_Protobuf)->Unit(benchmark::kMicrosecond);
BENCHMARK(Strategy_Encode_Hyx)->Unit(benchmark::kMicrosecond);
BENCHMARK(Strategy_Encode_Protobuf)->Unit(benchmark::kMicrosecond);
BENCHMARK(Strategy_Decode_Hyx)->Unit(benchmark::kMicrosecond);
BENCHMARK(Strategy_Decode_Protobuf)->Unit(benchmark::kMicrosecond);
BENCHMARK(HostileCount_Decode_Hyx)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration and prints protobuf / Hyx ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Called as results come in; the base class prints the usual table row first. With repetitions
    // the same name comes again, and the last run's values replace the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Skips failed runs and the aggregate rows (mean, median, deviation), so only measured
            // iterations reach the summary.
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            const auto bytes = run.counters.find("bytes_per_second");
            // Decimal megabytes: 104857600 bytes per second are stored as 104.9.
            if (bytes != run.counters.end()) rates_[run.benchmark_name()] = bytes->second.value / 1e6;
        }
    }
    // Runs after the last benchmark, when both halves of each pair that was selected have been
    // stored.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-22s %12s %12s %14s\n", "pair", "Hyx MB/s", "proto MB/s", "proto/Hyx time");
        for (const char* pair : {"CrashUpload_Encode", "CrashUpload_Decode", "Strategy_Encode", "Strategy_Decode"}) {
            const std::string hyx = std::string(pair) + "_Hyx", proto = std::string(pair) + "_Protobuf";
            // A filter on the command line or a failed run can leave a half missing. The row is
            // then left out; otherwise operator[] would insert a zero time and the ratio would
            // mean nothing.
            if (!times_.count(hyx) || !times_.count(proto)) continue;
            // With 30 us for protobuf and 20 us for Hyx the last column reads 1.50x. The MB/s
            // columns use each side's own encoded size, so their quotient can differ from it.
            std::printf("%-22s %12.1f %12.1f %13.2fx\n", pair, rates_[hyx], rates_[proto], times_[proto] / times_[hyx]);
        }
    }

private:
    // Keyed by full benchmark name; time per iteration in the unit of the registration.
    std::map<std::string, double> times_;
    std::map<std::string, double> rates_;
};

}  // namespace

// Written out instead of BENCHMARK_MAIN because the reporter has to be passed in. Initialize must
// come first: it removes the flags it knows, and whatever is left over ends the program with 1.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
