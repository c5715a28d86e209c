/*
 * Keeps two configurations received in report replies, type 1 for the SDK and type 2 for the
 * application, and puts them into effect. Stored copies are replayed through setConfig when the
 * holder is created; a newer one from a reply passes the version check, takes effect the same way
 * and is then stored. Type 1 changes module settings and switches and may queue a connect-time
 * test, while type 2 replaces the properties that getAppProperty serves. The configurations are
 * guarded by mutex_, the database handle and its statement by ZTALock.
 */
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "platform/core/NeverDestroyed.h"
#include "platform/net/Reachability.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/chirra/ZTA/ZQOZTA.h"
#include "sdk/chirra/ZTA/ZQOZTADispatcher.h"
#include "sdk/chirra/ZTA/ZQOZTAEvent.h"
#include "sdk/chirra/ZTA/ZQOZTAStore.h"

namespace chirra::zta {

using platform::Value;

namespace {
std::mutex gHolderMutex;
// Never destroyed: the module's queues use it while the process may be exiting.
platform::NeverDestroyed<std::shared_ptr<ZQOZTADataConfigHolder>> gHolderHeld;
std::shared_ptr<ZQOZTADataConfigHolder>& gHolder = gHolderHeld.value;

// Where and why `text` stops being JSON, without the text itself (a stored configuration may be
// long, and holds what a server put there).
std::string jsonParseError(const std::string& text) {
    try {
        // Every value is discarded as it is read: only the error is wanted.
        (void)nlohmann::json::parse(text, [](int, nlohmann::json::parse_event_t, nlohmann::json&) { return false; });
    } catch (const nlohmann::json::exception& e) {
        std::string error = e.what();
        // The parser's message ends with the token it last read, which may be most of the text.
        if (const size_t at = error.find("; last read:"); at != std::string::npos) error.erase(at);
        return error;
    }
    return "nested too deeply";  // parsed here, refused only for its depth
}
}  // namespace

// Fields are written only after every check has passed, so a refused dictionary leaves the object
// as it was. The type is not part of the input; updateConfig sets it.
bool ZQOZTADataConfig::decode(const Value& dictionary) {
    const Value& c = dictionary["c"];
    const Value& v = dictionary["v"];
    const Value& m = dictionary["m"];
    if (!c.isDictionary() || !v.isNumber() || v.isBool() || !m.isString()) return false;
    auto text = c.toJSON();
    if (!text) return false;
    md5 = *m.stringIf();
    content = *text;
    // A number with no 64-bit integer form becomes version 0, which updateConfig never accepts.
    version = static_cast<uint32_t>(v.asInt64().value_or(0));
    return true;
}

void ZQOZTADataConfig::encodeWithNoContent(Value::Dictionary& dictionary) const { dictionary["v"] = version; }

std::shared_ptr<ZQOZTADataConfigHolder> ZQOZTADataConfigHolder::initSingleton(const std::function<void()>& done) {
    std::shared_ptr<ZQOZTADataConfigHolder> holder;
    {
        std::lock_guard lock(gHolderMutex);
        if (gHolder) return gHolder;
        // The holder is published before it loads, and the lock is released first: a stored type 1
        // configuration can reach applySdkConfig, whose getInstance() takes this same mutex and
        // must find the holder. When a holder already exists, done is not called.
        holder = gHolder = std::make_shared<ZQOZTADataConfigHolder>();
    }
    holder->initWithBlock(done);
    return holder;
}

std::shared_ptr<ZQOZTADataConfigHolder> ZQOZTADataConfigHolder::getInstance() {
    std::lock_guard lock(gHolderMutex);
    return gHolder;
}

void ZQOZTADataConfigHolder::resetForTesting() {
    std::shared_ptr<ZQOZTADataConfigHolder> holder;
    {
        std::lock_guard lock(gHolderMutex);
        holder = std::move(gHolder);
    }
    if (!holder) return;
    // Draining comes before closing because a queued speed-test job calls getDB, which would open
    // the database again.
    holder->drain();
    holder->closeDB();
}

ZQOZTADataConfigHolder::ZQOZTADataConfigHolder() : queue_(platform::DispatchQueue::create("StatStore")) {}

ZQOZTADataConfigHolder::~ZQOZTADataConfigHolder() { closeDB(); }

void ZQOZTADataConfigHolder::drain() { queue_->sync([] {}); }

void ZQOZTADataConfigHolder::initWithBlock(const std::function<void()>& done) {
    // Stored configurations skip the version check and are not written back.
    ZQOZTAStore::getInstance()->loadConfig([this](const ZQOZTADataConfig& config) { setConfig(config); });
    if (done) done();
}

sqlite3* ZQOZTADataConfigHolder::getDB() {
    std::lock_guard lock(ZTALock());
    if (!db_) db_ = ZQOZTAStore::openDatabaseFile();
    return db_;
}

void ZQOZTADataConfigHolder::closeDB() {
    std::lock_guard lock(ZTALock());
    // The statement is finalized before its connection, since sqlite3_close_v2 keeps a connection
    // alive while statements remain. Clearing both pointers lets the destructor call this again
    // after resetForTesting.
    if (insertSlot_) sqlite3_finalize(insertSlot_);
    insertSlot_ = nullptr;
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

std::shared_ptr<const ZQOZTADataConfig> ZQOZTADataConfigHolder::getConfig(uint32_t type) const {
    std::lock_guard lock(mutex_);
    // Other types give null. setConfig replaces the held object instead of editing it, so a
    // returned pointer stays a consistent snapshot.
    return type == 1 ? sdkCfg_ : type == 2 ? appCfg_ : nullptr;
}

Value ZQOZTADataConfigHolder::getAppProperty(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = appProperties_.find(key);
    return it == appProperties_.end() ? Value() : it->second;
}

void ZQOZTADataConfigHolder::encode(Value::Dictionary& dictionary) const {
    Value::Dictionary sdk, app;
    {
        std::lock_guard lock(mutex_);
        if (sdkCfg_) sdkCfg_->encodeWithNoContent(sdk);
        if (appCfg_) appCfg_->encodeWithNoContent(app);
    }
    // With SDK version 5 held and no application configuration, this gives
    // {"cfg":{"1":{"v":5},"2":{}}}.
    dictionary["cfg"] = Value(Value::Dictionary{{"1", Value(std::move(sdk))}, {"2", Value(std::move(app))}});
}

void ZQOZTADataConfigHolder::updateOnlineConfig(const Value& reply) {
    // A reply whose mid is present and not null is ignored whole.
    if (!reply.isDictionary() || !reply["mid"].isNull()) return;
    const Value& cfg = reply["cfg"];
    if (!cfg.isDictionary()) return;
    if (cfg["1"].isDictionary()) updateConfig(cfg["1"], 1);
    if (cfg["2"].isDictionary()) updateConfig(cfg["2"], 2);
}

void ZQOZTADataConfigHolder::updateConfig(const Value& dictionary, uint32_t type) {
    ZQOZTADataConfig config;
    if (!config.decode(dictionary)) return;
    config.type = type;
    auto held = getConfig(type);
    // Only a strictly higher version gets through: with 7 held, 7 is dropped and 8 is applied.
    // Nothing held counts as 0.
    if ((held ? held->version : 0) >= config.version) return;
    setConfig(config);
    ZQOZTAStore::getInstance()->storeConfig(config);
}

void ZQOZTADataConfigHolder::setConfig(const ZQOZTADataConfig& config) {
    // The content is parsed and checked before any state changes, so a refused configuration
    // leaves the former one in force.
    auto parsed = Value::fromJSON(config.content);
    if (!parsed) {
        ZQOZTA::trackError("Decode response config JSON error :" + jsonParseError(config.content));
        return;
    }
    if (!parsed->isDictionary()) {
        ZQOZTA::trackError("Not NSDictionary for decoded response config object:" +
                           std::string(parsed->isArray() ? "NSArray" : parsed->isString() ? "NSString" : "NSNumber"));
        return;
    }
    if (config.type == 2) {
        std::lock_guard lock(mutex_);
        appCfg_ = std::make_shared<ZQOZTADataConfig>(config);
        // The whole map is replaced, so properties absent from the new configuration disappear.
        appProperties_ = *parsed->dictionaryIf();
        return;
    }
    if (config.type != 1) return;
    {
        std::lock_guard lock(mutex_);
        sdkCfg_ = std::make_shared<ZQOZTADataConfig>(config);
    }
    applySdkConfig(*parsed);
}

void ZQOZTADataConfigHolder::applySdkConfig(const Value& c) {
    auto config = ZQOZTAConfig::getInstance();
    const Value& rs = c["rs"];
    if (rs.isInteger() || rs.doubleIf()) {
        // Values below 1 are ignored, and a configuration without rs leaves the current strategy
        // alone.
        if (auto n = rs.asInt64(); n && *n >= 1) config->setReportStrategy(static_cast<int32_t>(*n));
    }
    if (const auto* hibernate = c["__HIBERNATE__"].stringIf()) {
        // A version equal to or above this SDK's turns statistics off; a lower one changes
        // nothing, and nothing here turns them back on.
        if (compareVersions(*hibernate, kSdkVersion) >= 0) config->setStatEnable(false);
    }
    if (const auto* kill = c["__ZTA_KILL__"].dictionaryIf()) {
        auto helper = ZQOZTAHelper::getInstance();
        const ZQOZTAEnv env = helper->getEnv();
        const Value object(*kill);
        auto equals = [&](const char* key, const Text& mine) {
            const auto* s = object[key].stringIf();
            return s && mine && *s == *mine;
        };
        // One match is enough, whatever the other keys hold. A key that is absent or not a string
        // never matches, nor does an environment value that is unset.
        if (equals("sv", env.sdk_version) || equals("md", env.modulename) || equals("av", env.app_version))
            helper->setZTAEnableFlag(false);
    }
    if (const auto* test = c["__ZTA_TEST_SPEED__"].stringIf(); test && !test->empty()) {
        // The job holds only a weak pointer, so it does nothing if the holder is gone by then. The
        // text is copied because the parsed configuration lives only for this call.
        std::weak_ptr<ZQOZTADataConfigHolder> weak = getInstance();
        queue_->async([weak, text = *test] {
            if (auto self = weak.lock()) self->runSpeedTestJob(text);
        });
    }
}

void ZQOZTADataConfigHolder::runSpeedTestJob(const std::string& text) {
    // Without a connection the test is skipped and no event is stored.
    if (!platform::Reachability::reachabilityForInternetConnection()->isReachable()) return;
    ZQOZTADispatcher::getInstance()->speedTest(text);
    auto config = ZQOZTAConfig::getInstance();
    ZQOZTATestSpeedEvent event;
    event.sp = config->sp();
    event.op = config->op();
    event.cn = config->cn();
    const std::string json = event.toJsonString();
    // At the default limit of 4096, an event of 4096 bytes is kept and one of 4097 is dropped.
    if (json.empty() || json.size() > config->maxReportEventLength()) return;
    // Held across both the lookup and the insert, so closeDB cannot finalize the statement or
    // close the handle in between. getDB takes ZTALock again on this thread, so that lock has to
    // be recursive.
    std::lock_guard lock(ZTALock());
    ZQOZTAStore::insertEventRow(getDB(), insertSlot_, json, event.ts);
}

}  // namespace chirra::zta
