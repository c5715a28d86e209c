// Fuzz target over the crash SDK's readers and the simulated server's reader.
//
// Byte 0 picks the reader: the reply parser (envelope, header, DES, gzip, strategy body), the
// strategy body alone, the keyed-archive decoders of stored crashes, summaries, strategies and
// index entries, or the server's request reader. Byte 1 picks raw mode (the rest as it is) or
// splice mode (a valid input of that reader, overwritten, cut or extended at an offset the input
// chooses), so that the deterministic driver of ordinary builds reaches past the first checks.
//
// A crash, a sanitizer report or an exception escaping a reader is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/crix/CrixCrashModule.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixPackages.h"
#include "sdk/crix/CrixRecords.h"
#include "sim/crixserver/CrixServer.h"

using platform::Data;

namespace {

constexpr const char* kRequestKey = "Qn4dLe7x";
constexpr const char* kReplyKey = "Vr2kWp9s";

struct Samples {
    std::vector<Data> replies, strategyBodies, archives, requests;
};

const Samples& samples() {
    static const Samples s = [] {
        Samples out;
        crixsdk::CrixCrashModule::sharedInstance();  // registers the strategy reader
        crixserver::CrixServer server(kRequestKey, kReplyKey);
        crixserver::Request asked;
        asked.header.cmd = 510;
        crixserver::Reply reply;
        reply.strategy = server.defaultStrategy();
        reply.strategy->valueMap["queryInterval"] = "3600";
        out.replies.push_back(server.replyBody(asked, reply));
        reply.strategyWithoutKeys = true;
        out.replies.push_back(server.replyBody(asked, reply));

        analyticskpf::HyxWriter os;
        reply.strategy->writeTo(os);
        out.strategyBodies.push_back(os.bytes());

        auto exp = std::make_shared<crixsdk::CrixExpObj>();
        exp->crashType = "100";
        exp->hash = "ABCDEF";
        exp->valueMap = crixsdk::StringMap{{"A23", "1.0"}};
        exp->appInfo = std::make_shared<crixsdk::CrixAppInfo>();
        exp->sessionInfo = std::make_shared<crixsdk::CrixAppSession>();
        exp->sessionInfo->events = {"a", "b"};
        auto attachment = std::make_shared<crixsdk::CrixExpAttachment>();
        attachment->data = {1, 2, 3};
        exp->attachmentList.push_back(attachment);
        out.archives.push_back(exp->encodeData());
        crixsdk::CrixCrashMetaData meta;
        meta.md5 = "ABCDEF";
        meta.file = ".crash_x.data";
        out.archives.push_back(meta.encodeData());

        crixsdk::CrixReqDataPackage package;
        auto body = std::make_shared<crixsdk::CrixExceptionUploadPackage>();
        body->list = {exp};
        package.requestPackage = crixsdk::CrixRequestPackage::initWithData(
            *crixsdk::CrixModelBase::getDefualtAnaModel(), 530, body);
        if (auto data = package.createReqData(nullptr)) out.requests.push_back(*data);
        return out;
    }();
    return s;
}

Data splice(const std::vector<Data>& pool, const uint8_t* data, size_t size) {
    if (pool.empty() || size < 3) return Data(data, data + size);
    Data base = pool[data[0] % pool.size()];
    const size_t offset = base.empty() ? 0 : (size_t(data[1]) << 8 | data[2]) % base.size();
    const uint8_t mode = size > 3 ? data[3] % 3 : 0;
    const uint8_t* rest = data + 4;
    const size_t restSize = size > 4 ? size - 4 : 0;
    if (mode == 0) {  // overwrite
        for (size_t i = 0; i < restSize && offset + i < base.size(); ++i) base[offset + i] = rest[i];
    } else if (mode == 1) {  // cut
        base.resize(offset);
    } else {  // insert
        base.insert(base.begin() + static_cast<long>(offset), rest, rest + restSize);
    }
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Samples& s = samples();
    const uint8_t reader = data[0] % 4;
    const bool spliced = data[1] & 1;
    const uint8_t* rest = data + 2;
    const size_t restSize = size - 2;
    auto input = [&](const std::vector<Data>& pool) {
        return spliced ? splice(pool, rest, restSize) : Data(rest, rest + restSize);
    };
    switch (reader) {
        case 0: {
            crixsdk::CrixReqDataPackage package;
            platform::Error error;
            (void)package.initWithRspData(input(s.replies), &error);
            break;
        }
        case 1: {
            const Data body = input(s.strategyBodies);
            crixsdk::CrixLocalStrategy strategy;
            try {
                crixsdk::HyxIn in(body.data(), body.size());
                strategy.initLocalObjWithObnBuffer(in);
            } catch (const std::runtime_error&) {
            }
            (void)strategy.debugDescription();
            break;
        }
        case 2: {
            const Data archive = input(s.archives);
            crixsdk::CrixExpObj exp;
            exp.setEncodeData(archive);
            crixsdk::CrixCrashMetaData meta;
            meta.setEncodeData(archive);
            crixsdk::CrixSummaryInfo summary;
            summary.setEncodeData(archive);
            crixsdk::CrixLocalStrategy strategy;
            strategy.setEncodeData(archive);
            break;
        }
        default: {
            static crixserver::CrixServer server(kRequestKey, kReplyKey);
            (void)server.read(input(s.requests)).summary();
            break;
        }
    }
    return 0;
}
