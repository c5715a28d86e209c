/*
 * Builds the JSON object of each kind of event. toJsonString writes the common keys from the
 * event, the environment and the settings, then calls the virtual encode, whose values replace
 * common ones under the same key. Environment and settings are read at that moment, so one event
 * serialised twice may differ, while its index and time were set when it was constructed.
 */
#include "sdk/chirra/ZTA/ZQOZTAEvent.h"

#include "platform/core/Clock.h"
#include "platform/net/Reachability.h"
#include "sdk/chirra/ZTA/ZQOZTADataConfig.h"
#include "sdk/chirra/ZTA/ZQOZTAHelper.h"

namespace chirra::zta {

using platform::Value;
using Dict = Value::Dictionary;

namespace {
// An unset value adds no key, not even a null, and leaves an earlier value under that key alone.
void put(Dict& d, const char* key, const Text& value) {
    if (value) d[key] = *value;
}

int32_t userType() {
    auto user = ZQOZTAHelper::getInstance()->getUser();
    return user ? user->userType : 0;
}

Text appVersionText(const ZQOZTAEnv& env) {
    // The version set by the customer wins over the one found in the environment.
    if (auto v = ZQOZTAConfig::getInstance()->customerAppVersion()) return v;
    return env.app_version;
}

// The environment keys the session-environment and error events share.
void putEnvironment(Dict& d, const ZQOZTAEnv& env, const ZQOZTAConfig& config) {
    put(d, "pl", env.platform);
    put(d, "tz", env.timezone);
    put(d, "ov", env.os_version);
    put(d, "av", appVersionText(env));
    d["os"] = 2;
    put(d, "sv", env.sdk_version);
    put(d, "lg", env.language);
    put(d, "sr", env.resolution);
    put(d, "op", env.mccmnc);
    put(d, "md", env.devicename);
    put(d, "mf", env.modulename);
    put(d, "ch", config.channel());
    put(d, "cn", currentNetworkKind());
}
}  // namespace

Text currentNetworkKind() {
    const auto status = platform::Reachability::reachabilityForInternetConnection()->currentReachabilityStatus();
    if (status == platform::NetworkStatus::ReachableViaWiFi) return std::string("WIFI");
    if (status == platform::NetworkStatus::ReachableViaWWAN) return std::string("CellNetwork");
    // With neither link, put leaves "cn" out.
    return std::nullopt;
}

// The index is drawn at construction, so an event that is never sent still uses one up.
ZQOZTAEvent::ZQOZTAEvent()
    : eventIndex(ZQOZTAHelper::nextEventIndex()),
      ts(static_cast<uint32_t>(platform::Clock::wallMillis() / 1000)) {}

std::string ZQOZTAEvent::toJsonString() const {
    auto helper = ZQOZTAHelper::getInstance();
    auto config = ZQOZTAConfig::getInstance();
    const ZQOZTAEnv env = helper->getEnv();
    const int32_t type = getType();
    Dict d;
    d["idx"] = eventIndex;
    d["ts"] = ts;
    d["si"] = sid;
    // The session-environment event (type 2) carries "sv", "ch" and "av" inside its "ev" object
    // and writes "ut" itself.
    if (type != 2) {
        put(d, "sv", env.sdk_version);
        d["ut"] = userType();
        put(d, "ch", config->channel());
        put(d, "av", appVersionText(env));
    }
    d["mc"] = ZQOZTAHelper::getMacAddress();
    put(d, "cui", config->customerUserID());
    put(d, "cav", config->customerAppVersion());
    put(d, "ui", env.deviceid);
    put(d, "ifa", config->ifa());
    // Unlike the keys written by put, this one is present even without a token, as "none".
    d["mid"] = config->pushDeviceToken().value_or("none");
    put(d, "ifv", env.ifv);
    d["et"] = type;
    put(d, "ky", appkey ? appkey : config->appkey());
    // Must follow the common keys, so that the event's own values win.
    encode(d);
    return ZQOZTAHelper::getJson(Value(std::move(d)));
}

void ZQOZTAPageView::encode(Dict& d) const {
    put(d, "pi", page);
    d["du"] = duration;
    Text referrer = refer;
    // A page that refers to itself is reported as "-": page "home" with refer "home" gives "rf"
    // "-". Only the local copy changes.
    if (page && referrer && *page == *referrer) referrer = std::string("-");
    put(d, "rf", referrer);
}

void ZQOZTASessionEnv::encode(Dict& d) const {
    auto helper = ZQOZTAHelper::getInstance();
    auto config = ZQOZTAConfig::getInstance();
    const ZQOZTAEnv env = helper->getEnv();
    Dict ev;
    putEnvironment(ev, env, *config);
    ev["wf"] = helper->fetchSSIDInfo();
    d["ev"] = Value(std::move(ev));
    d["ut"] = userType();
    if (env.jailbroken) d["jb"] = 1;
    // Empty entries for both configuration types, sent as they are while there is no holder.
    Dict cfg{{"1", Value(Dict{})}, {"2", Value(Dict{})}};
    if (auto holder = ZQOZTADataConfigHolder::getInstance()) {
        Value::Dictionary encoded;
        holder->encode(encoded);
        // Replaces both defaults at once; the holder has to store "cfg" as a dictionary.
        if (encoded.count("cfg")) cfg = *encoded["cfg"].dictionaryIf();
    }
    d["cfg"] = Value(std::move(cfg));
}

void ZQOZTAErrorEvent::encode(Dict& d) const {
    if (error) {
        std::string cut;
        size_t start = 0;
        for (int line = 0; line < 100; ++line) {
            const size_t nl = error->find('\n', start);
            if (line) cut += '\n';
            cut += error->substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
        d["er"] = cut;
    }
    d["ea"] = attr;
    d["ut"] = userType();
    auto config = ZQOZTAConfig::getInstance();
    const ZQOZTAEnv env = ZQOZTAHelper::getInstance()->getEnv();
    Dict kv;
    putEnvironment(kv, env, *config);
    put(kv, "cui", config->customerUserID());
    put(kv, "ui", env.deviceid);
    Text lumo = config->account();
    // The `lumo` setting wins; the account is used only when it is unset.
    if (auto number = config->lumo()) lumo = number;
    put(kv, "lumo", lumo);
    put(kv, "pcn", processName);
    // strtoll stops at the first character that is not a digit and gives 0 for a text without a
    // leading number.
    if (availableMemory) kv["fram"] = std::strtoll(availableMemory->c_str(), nullptr, 10);
    if (freeDiskSpace) kv["from"] = std::strtoll(freeDiskSpace->c_str(), nullptr, 10);
    // Stored as JSON text, not as a nested object, so a reader has to parse it separately.
    d["errkv"] = ZQOZTAHelper::getJson(Value(std::move(kv)));
}

void ZQOZTACustomEvent::encode(Dict& d) const {
    put(d, "ei", eventID);
    // An array or dictionary that is set but empty is still written; a duration of 0 is not,
    // unlike in a page view.
    if (args) d["ar"] = *args;
    if (kvs) d["kv"] = *kvs;
    if (duration != 0) d["du"] = duration;
}

// Shares type 1001 with the account event, but writes no "acc".
void ZQOZTAAdditionEvent::encode(Dict& d) const { put(d, "lumo", ZQOZTAConfig::getInstance()->lumo()); }

void ZQOZTAAccountEvent::encode(Dict& d) const {
    auto config = ZQOZTAConfig::getInstance();
    Dict acc;
    put(acc, "a", config->account());
    acc["t"] = int{config->accountType()};
    put(acc, "e", config->accountExt());
    d["acc"] = Value(std::move(acc));
    // Here "lumo" is the account, whatever the `lumo` setting holds.
    put(d, "lumo", config->account());
}

void ZQOZTAMonitorStatEvent::encode(Dict& d) const {
    // Without a statistic or its interface, only the common keys go out.
    if (!stat || !stat->interface) return;
    // Changes the shared object itself, which other holders of `stat` will see.
    if (stat->sampling == 0) stat->sampling = 1;
    d["na"] = *stat->interface;
    d["rq"] = stat->requestPackageSize;
    d["rp"] = stat->responsePackageSize;
    d["tm"] = stat->consumedMilliseconds;
    d["rc"] = stat->returnCode;
    d["sp"] = stat->sampling;
    d["rt"] = stat->resultType;
    put(d, "op", ZQOZTAHelper::getInstance()->getEnv().mccmnc);
    put(d, "cn", currentNetworkKind());
}

void ZQOZTAGameUserEvent::encode(Dict& d) const {
    put(d, "gid", uid);
    put(d, "wod", world);
    put(d, "lev", level);
}

void ZQOZTATestSpeedEvent::encode(Dict& d) const {
    // A text value, so a JSON array in it travels as a string. All three come from the event's
    // fields, not from the current settings.
    put(d, "sp", sp);
    put(d, "op", op);
    put(d, "cn", cn);
}

}  // namespace chirra::zta
