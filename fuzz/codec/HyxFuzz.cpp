// Fuzz target over everything that reads outside input in the codec: the Obn envelope decode with
// the header lookups, and every record's readFrom both as a top-level body and as a nested struct.
//
// The first input byte picks the mode. Raw mode feeds the rest as it is. Splice mode takes one of
// a set of valid encodings (seeded random records, and packets carrying them) and overwrites,
// truncates or inserts at an offset chosen by the input, so that the deterministic driver used
// in ordinary builds also reaches deep into valid structures.
//
// Any exception other than the codec's own errors, a crash, or a sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "codec/hyx/HyxLog.h"
#include "codec/records/Records.h"
#include "tests/codec/RecordFill.h"

using analyticskpf::Bytes;

namespace {

template <class T>
void readAsBodyAndStruct(const uint8_t* data, size_t size) {
    try {
        T record;
        analyticskpf::decodeBody(record, data, size);
        // Re-encoding what was read must work (no string is over the limit after a read).
        (void)analyticskpf::encodeBody(record);
    } catch (const std::runtime_error&) {
    }
    try {
        analyticskpf::HyxReader is(data, size);
        T record;
        is.readStruct(record, 0, true);
    } catch (const std::runtime_error&) {
    }
}

template <class... T>
void readAll(const uint8_t* data, size_t size) {
    (readAsBodyAndStruct<T>(data, size), ...);
}

template <class T>
void getHeader(ObnPacket& p) {
    try {
        (void)p.get<T>("detail");
    } catch (const std::runtime_error&) {
    }
}

void decodeEverything(const uint8_t* data, size_t size) {
    try {
        ObnPacket p;
        p.decode(data, size);
        getHeader<crix::RequestPkg>(p);
        getHeader<crix::ResponsePkg>(p);
        getHeader<common::RequestPackage>(p);
        getHeader<common::ResponsePackage>(p);
    } catch (const std::runtime_error&) {
    }
    readAll<crix::RequestPkg, crix::ResponsePkg, common::RequestPackage, common::ResponsePackage,
            crix::StrategyKeys, crix::LocalStrategy, crix::SummaryInfo, crix::UserInfoPackage, crix::AppSession,
            crix::AppInfo, crix::Attachment, crix::ExceptionUpload, crix::ExceptionUploadPackage,
            strategy::IpSource, strategy::DomainSource, strategy::KxHostSource, strategy::SpeedMonitorStrategy,
            strategy::ModuleStrategy, strategy::LocalStrategy, eventrecord::EventRecord, EventRecordPackage,
            ZoridInfo, MixPackage, speedmonitor::IpMonitor, speedmonitor::DomainMonitor,
            speedmonitor::KxHostMonitor, SpeedMonitorPackage, UploadLog>(data, size);
}

template <class T>
void addSamples(std::vector<Bytes>& out, codectest::Rand& r) {
    T record;
    codectest::fill(r, record);
    out.push_back(analyticskpf::encodeBody(record));
}

template <class Header, class Body>
void addPacket(std::vector<Bytes>& out, codectest::Rand& r) {
    Header header;
    codectest::fill(r, header);
    Body body;
    codectest::fill(r, body);
    header.sBuffer = analyticskpf::encodeBody(body);
    ObnPacket p;
    p.ServantName = "upload";
    p.FuncName = "access";
    p.put("detail", header);
    Bytes bytes;
    p.encode(bytes);
    out.push_back(std::move(bytes));
}

const std::vector<Bytes>& samples() {
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> out;
        codectest::Rand r(7);
        addSamples<crix::LocalStrategy>(out, r);
        addSamples<crix::UserInfoPackage>(out, r);
        addSamples<crix::ExceptionUploadPackage>(out, r);
        addSamples<strategy::LocalStrategy>(out, r);
        addSamples<EventRecordPackage>(out, r);
        addSamples<ZoridInfo>(out, r);
        addSamples<MixPackage>(out, r);
        addSamples<SpeedMonitorPackage>(out, r);
        addSamples<common::ResponsePackage>(out, r);
        addSamples<crix::ResponsePkg>(out, r);
        addPacket<crix::RequestPkg, crix::ExceptionUploadPackage>(out, r);
        addPacket<common::RequestPackage, MixPackage>(out, r);
        addPacket<crix::ResponsePkg, crix::LocalStrategy>(out, r);
        addPacket<common::ResponsePackage, strategy::LocalStrategy>(out, r);
        return out;
    }();
    return all;
}

Bytes splice(const uint8_t* data, size_t size) {
    const std::vector<Bytes>& all = samples();
    if (size == 0) return all[0];
    Bytes out = all[data[0] % all.size()];
    if (size < 4 || out.empty()) return out;
    const size_t offset = (size_t{data[1]} << 8 | data[2]) % out.size();
    const uint8_t* payload = data + 4;
    const size_t n = size - 4;
    switch (data[3] % 3) {
        case 0:
            for (size_t i = 0; i < n && offset + i < out.size(); ++i) out[offset + i] = payload[i];
            break;
        case 1: out.resize(offset); break;
        default: out.insert(out.begin() + static_cast<std::ptrdiff_t>(offset), payload, payload + n); break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Malformed GB 18030 texts are logged; the fuzzer meets many of them.
    analyticskpf::setHyxLogHandler([](std::string_view) {});
    (void)samples();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool spliced = data[0] & 0x80;
    const Bytes input = spliced ? splice(data + 1, size - 1) : Bytes(data + 1, data + size);
    // Storage of exactly the input's size, so that a read past the end is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[input.size() + (input.empty() ? 1 : 0)]);
    std::copy(input.begin(), input.end(), exact.get());
    decodeEverything(exact.get(), input.size());
    return 0;
}
