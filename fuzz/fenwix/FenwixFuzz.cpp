// Fuzz target over what the analytics SDK and its simulated server read from outside.
//
// Byte 0 picks the reader: the reply parser (gzip, envelope, header, DES, gzip, the strategy
// body), the strategy body alone, the stored-row decoder (decipher, then the keyed archive of an
// event record or a strategy), or the server's request reader. Byte 1 picks raw mode (the rest as
// it is) or splice mode (a valid input of that reader, overwritten, cut or extended at an offset
// the input chooses), so that the deterministic driver of ordinary builds reaches past the first
// checks.
//
// A crash, a sanitizer report or an exception escaping a reader (other than the strategy body's
// codec exception, which is how it refuses) is a finding.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixPackages.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixStrategy.h"
#include "platform/storage/AppContainer.h"
#include "sim/analyticsserver/AnalyticsServer.h"

using platform::Data;

namespace {

constexpr const char* kRequestKey = "Fw7kQm2d";
constexpr const char* kReplyKey = "Hx4pRt8n";

struct Samples {
    std::vector<Data> replies, strategyBodies, rows, requests;
};

const Samples& samples() {
    static const Samples s = [] {
        // The SDK's settings and identifiers are stored: in a container of the run's own, not the user's.
        static platform::TemporaryAppContainer container;
        Samples out;
        fenwix::FenwixProtocolDataRegister::sharedInstance()->registResponseObjectType(
            [] { return std::make_shared<fenwix::FenwixLocalStrategy>(); }, 101);
        analyticsserver::AnalyticsServer server(kRequestKey, kReplyKey);
        analyticsserver::Request asked;
        asked.header.cmd = 100;
        auto line = analyticsserver::parseScriptLine("detail.realNumUp=3 block=login sample=a,1,10 module=2:on",
                                                     server.defaultStrategy());
        out.replies.push_back(server.replyBody(asked, *line));
        analyticsserver::Reply plain = *line;
        plain.encryType = -1;
        plain.zipType = -1;
        out.replies.push_back(server.replyBody(asked, plain));
        fenwix::HyxOut body;
        line->strategy->writeTo(body);
        out.strategyBodies.push_back(body.bytes());

        auto event = fenwix::FenwixEventRecord::initWithEName("e", "A8=1&", "wifi", "127.0.0.1", 1, 2, 3, true);
        event->params = platform::Value::Dictionary{{"crixEC", platform::Value(1)}};
        out.rows.push_back(*event->encodeData());
        auto strategy = std::make_shared<fenwix::FenwixLocalStrategy>();
        strategy->addModuleStrategy(fenwix::FenwixModuleStrategy::initWithObnMSModel(line->strategy->moduleStrategys[0]));
        out.rows.push_back(*strategy->encodeData());

        auto package = std::make_shared<fenwix::FenwixReqDataPackage>();
        auto events = std::make_shared<fenwix::FenwixEventRecordPackage>();
        events->list = {event};
        package->requestPackage = fenwix::FenwixRequestPackage::initWithData(2, events);
        out.requests.push_back(*package->createReqData(nullptr));
        return out;
    }();
    return s;
}

Data pick(const std::vector<Data>& pool, const uint8_t* data, size_t size, bool splice) {
    if (!splice || pool.empty()) return Data(data, data + size);
    Data base = pool[size ? data[0] % pool.size() : 0];
    if (size < 3 || base.empty()) return base;
    const size_t at = (size_t(data[1]) << 8 | data[2]) % base.size();
    const uint8_t mode = size > 3 ? data[3] % 3 : 0;
    const uint8_t* rest = data + std::min<size_t>(size, 4);
    const size_t restSize = size - std::min<size_t>(size, 4);
    if (mode == 0) {
        for (size_t i = 0; i < restSize && at + i < base.size(); ++i) base[at + i] ^= rest[i];
    } else if (mode == 1) {
        base.resize(at);
    } else {
        base.insert(base.begin() + static_cast<std::ptrdiff_t>(at), rest, rest + restSize);
    }
    return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Samples& s = samples();
    const uint8_t which = data[0] % 4;
    const bool splice = data[1] & 1;
    data += 2;
    size -= 2;
    switch (which) {
        case 0: {
            fenwix::FenwixReqDataPackage package;
            platform::Error error;
            package.initWithRspData(pick(s.replies, data, size, splice), &error);
            break;
        }
        case 1: {
            const Data body = pick(s.strategyBodies, data, size, splice);
            fenwix::HyxIn in(body.data(), body.size());
            fenwix::FenwixLocalStrategy strategy;
            try {
                strategy.initLocalObjWithObnBuffer(in);
            } catch (const analyticskpf::HyxException&) {
                // refused: the query fails
            }
            break;
        }
        case 2: {
            const Data row = pick(s.rows, data, size, splice);
            fenwix::FenwixEventRecord event;
            event.setEncodeData(row);
            fenwix::FenwixLocalStrategy strategy;
            strategy.setEncodeData(row);
            fenwix::FenwixEncryptUtil::deCryptDES(row, kReplyKey);
            break;
        }
        default: {
            static const analyticsserver::AnalyticsServer server(kRequestKey, kReplyKey);
            server.read(pick(s.requests, data, size, splice));
            break;
        }
    }
    return 0;
}
