// Fuzz target over what the ZTA module reads from outside: report replies (deciphered when marked,
// then read and applied as online configuration), configuration texts as stored in the database,
// the connect-time test's target lists, report bodies as the simulated endpoint reads them, and
// stored event rows sent as one batch.
//
// Byte 0: its low three bits pick the reader (modulo 6), bit 3 is the reader's flag; the rest is
// the reader's input:
//   0 reply                 flag: marked "RC4" (deciphered first)
//   1 stored configuration  flag: type 2, else type 1; the version is byte 0
//   2 configuration object  flag: type 2, else type 1
//   3 connect-time targets  ("host,port;host;...")
//   4 report body           flag: "rc4,gzip", else "rc4" (as the endpoint receives it)
//   5 stored event rows     one row's content per line; the rows are loaded as a batch, framed
//                           and read back by the endpoint, which must see the batch's exact text
// The phone is offline so that no connect-time test ever runs (its targets would be looked up by
// name). A crash, a sanitizer report, an exception escaping a reader or a batch that does not
// survive its framing is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/device/WiFi.h"
#include "platform/net/Reachability.h"
#include "platform/storage/AppContainer.h"
#include "sdk/chirra/ZTA/ZQOZTAConfig.h"
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"
#include "sdk/chirra/ZTA/ZQOZTADispatcher.h"
#include "sdk/chirra/ZTA/ZQOZTAStore.h"
#include "sim/ztaserver/ZtaServer.h"

namespace {

using namespace chirra::zta;

std::shared_ptr<ZQOZTADataConfigHolder> setUpOnce() {
    static const auto holder = [] {
        static platform::TemporaryAppContainer container;
        platform::WiFi::setProvider(std::make_shared<platform::StaticWiFiProvider>("en0", std::nullopt));
        platform::Reachability::setCellularAvailable(false);
        auto made = ZQOZTADataConfigHolder::initSingleton({});
        // The rows of one input are thrown away after it: no need to wait for the disk.
        ZQOZTAStore::getInstance()->updateDatabase("PRAGMA synchronous = OFF");
        return made;
    }();
    return holder;
}

const ztaserver::ZtaServer& endpoint() {
    static const ztaserver::ZtaServer server(ZTASettings::current().rc4Key);
    return server;
}

// Stores each line as a waiting event, loads them as the store's next batch, frames the batch as
// the dispatcher sends it and reads it back as the endpoint does.
void sendStoredRows(const std::string& text) {
    auto store = ZQOZTAStore::getInstance();
    sqlite3* db = store->getDB();
    store->updateDatabase("BEGIN TRANSACTION");
    uint32_t ts = 1;
    for (size_t start = 0, count = 0; start <= text.size() && count < 40; ++count) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        ZQOZTAStore::execute(db, kInsertEventSql, {text.substr(start, end - start), 1, 0, ts});
        ts += (count & 1);  // pairs of rows share a time
        start = end + 1;
    }
    store->updateDatabase("END TRANSACTION");
    StoreEvents batch;
    store->loadCachedEvents(batch);
    store->updateDatabase("delete from events");
    if (batch.empty()) return;
    std::string body = "[";
    for (size_t i = 0; i < batch.size(); ++i) body += (i ? "," : "") + batch[i].content;
    body += "]";
    auto framed = ZQOZTADispatcher::frameBody(body);
    if (!framed) return;
    const auto request = endpoint().read(framed->second, framed->first);
    if (request.json != body) {
        std::fprintf(stderr, "a batch of %zu bytes came back as %zu bytes (%s)\n", body.size(), request.json.size(),
                     request.error.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    auto holder = setUpOnce();
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool flag = (data[0] & 8) != 0;
    switch ((data[0] & 7) % 6) {
        case 0: {  // a reply, enciphered or not
            platform::Data body(text.begin(), text.end());
            platform::Value parsed;
            if (ZQOZTADispatcher::readReply(body, flag ? "RC4" : "", &parsed)) holder->updateOnlineConfig(parsed);
            break;
        }
        case 1: {  // a stored configuration of either type
            ZQOZTADataConfig config;
            config.type = flag ? 2 : 1;
            config.version = data[0];
            config.content = text;
            holder->setConfig(config);
            break;
        }
        case 2: {  // a configuration dictionary as a reply names it
            if (auto value = platform::Value::fromJSON(text)) holder->updateConfig(*value, flag ? 2 : 1);
            break;
        }
        case 3: {  // a connect-time target list
            for (const auto& url : ZQOZTADispatcher::splitSpeedString(text)) {
                std::string host;
                int64_t port = 0;
                ZQOZTADispatcher::parseTarget(url, &host, &port);
            }
            break;
        }
        case 4: {  // a report body as the endpoint receives it
            endpoint().read(flag ? "rc4,gzip" : "rc4", ztaserver::Bytes(text.begin(), text.end()));
            break;
        }
        default: sendStoredRows(text); break;
    }
    ZQOZTAConfig::resetForTesting();
    return 0;
}
