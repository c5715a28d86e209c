// Fuzz target over what the stall monitor reads back from its files: a stall file as the upload
// reads it (keyed archive -> record -> the upload body's record), and today's counters (a property
// list -> the day's counters -> the upload allowance -> a counted upload written back).
//
// Byte 0 picks the file; byte 1 picks raw mode (the rest as it is) or splice mode (a valid file,
// overwritten, cut or extended at an offset the input chooses).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/hyx/HyxStream.h"
#include "platform/storage/AppContainer.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "sdk/crix/CrixBlockConfig.h"
#include "sdk/crix/CrixRecords.h"

using platform::Data;

namespace {

struct Samples {
    Data stallFile, counters;
};

const Samples& samples() {
    static const Samples s = [] {
        Samples out;
        crixsdk::CrixExpObj record;
        record.crashType = "103";
        record.exceptionType = "NotSmoothFrameException";
        record.callStack = "0  quendle  0x0000000000401000 main + 16\n";
        record.allStacks = {{"0|quendle", record.callStack}, {"1|BlockMonitorThr", ""}};
        record.appInfo = std::make_shared<crixsdk::CrixAppInfo>();
        record.appInfoList.push_back(record.appInfo);
        record.sessionInfo = std::make_shared<crixsdk::CrixAppSession>();
        record.valueMap = crixsdk::StringMap{{"A8", "0.5"}};
        out.stallFile = record.encodeData();
        platform::Value::Dictionary counters{{"block_today_config", platform::Value("1445299200")},
                                             {"B9", platform::Value("3")},
                                             {"B10", platform::Value("120")}};
        out.counters = *platform::PropertyList::dataWithPropertyList(platform::Value(counters),
                                                                     platform::PropertyListFormat::XML);
        return out;
    }();
    return s;
}

Data splice(const Data& base, const uint8_t* data, size_t size) {
    if (size < 2) return base;
    Data out = base;
    const size_t at = out.empty() ? 0 : (size_t(data[0]) << 8 | data[1]) % (out.size() + 1);
    data += 2;
    size -= 2;
    if (size > 0 && data[0] % 3 == 0) {
        out.resize(at);  // cut
    } else if (size > 0 && data[0] % 3 == 1) {
        out.insert(out.begin() + static_cast<long>(at), data + 1, data + size);  // extend
    } else {
        for (size_t i = 1; i < size && at + i - 1 < out.size(); ++i) out[at + i - 1] = data[i];  // overwrite
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::TemporaryAppContainer container;
    if (size < 2) return 0;
    const uint8_t which = data[0] % 2;
    const bool spliced = data[1] & 1;
    const Samples& s = samples();
    const Data& base = which == 0 ? s.stallFile : s.counters;
    const Data input = spliced ? splice(base, data + 2, size - 2) : Data(data + 2, data + size);

    if (which == 0) {
        crixsdk::CrixExpObj record;
        if (record.setEncodeData(input)) {
            crixsdk::CrixExceptionUploadPackage package;
            package.list.push_back(std::make_shared<crixsdk::CrixExpObj>(record));
            analyticskpf::HyxWriter out;
            package.setDataToBuffer(&out);
        }
        return 0;
    }
    auto sandbox = crixsdk::CrixSandboxManager::sharedManager();
    if (!platform::writeFileAtomically(sandbox->filePathOfTodayConfig(), input)) std::abort();
    crixsdk::CrixBlockMonitorConfigManager::resetShared();
    auto config = crixsdk::CrixBlockMonitorConfigManager::sharedManager();
    config->updateStrategy(crixsdk::StringMap{{"B2", "1"}, {"B9", "3"}, {"B10", "100"}}, false);
    for (const char* key : {"B7", "B8", "B9", "B10", "block_today_config"}) (void)config->configValueForKey(key);
    (void)config->isLimitToReport();
    config->updateTodayConfig(40 * 1024, 0);
    return 0;
}
