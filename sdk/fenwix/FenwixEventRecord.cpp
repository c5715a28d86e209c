/*
 * Turns reported events into records, merges events of the same name and packs records for upload.
 * An event first passes the server's strategy check, then gets its time, network data and result
 * text, and ends in the batched or the real-time path, each with a plain and a merging variant.
 * The result text is built from the params, so whatever changes the params must rebuild it. The
 * mix package spreads records over the body types known to the protocol register, so the types
 * have to be registered before records are packed. The policy functions decide about Wi-Fi and
 * sampling from process-wide settings.
 */
#include "sdk/fenwix/FenwixEventRecord.h"

#include <cstdlib>

#include "platform/core/NeverDestroyed.h"
#include "platform/core/Random.h"
#include "platform/text/UrlEscaping.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetFlow.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

// ---- record ----

std::shared_ptr<FenwixEventRecord> FenwixEventRecord::initWithEName(std::string name, std::string value,
                                                                    std::string apn, std::string srcIp, int64_t time,
                                                                    int64_t elapse, int64_t size, bool isSuccess) {
    // Takes the value text as given, without adding the model's fields as `createRecordObject`
    // does. Priority 2 puts the record into the tail of the batched queue.
    auto r = std::make_shared<FenwixEventRecord>();
    r->eventName = std::move(name);
    r->eventValue = std::move(value);
    r->apn = std::move(apn);
    r->srcIp = std::move(srcIp);
    r->eventTime = r->time = time;
    r->elapse = elapse;
    r->packageSize = size;
    r->isSuccess = isSuccess;
    r->type = 2;
    r->priority = 2;
    return r;
}

// The params dictionary is not copied: merged counters reach the server just through the text in
// `eventValue`.
void FenwixEventRecord::createObnModel(eventrecord::EventRecord& out) const {
    out.apn = apn;
    out.srcIp = srcIp;
    out.eventName = eventName;
    out.isSuccess = isSuccess;
    out.packageSize = packageSize;
    out.elapse = elapse;
    out.eventValue = eventValue;
    out.eventTime = eventTime;
    out.eventType = eventType;
}

// The keys must stay the same as in `decodeFields`, or records already stored lose those values
// when read back.
void FenwixEventRecord::encodeFields(platform::KeyedArchiver& coder) const {
    coder.encodeObject(platform::Value(apn), "apn");
    coder.encodeObject(platform::Value(srcIp), "srcIp");
    coder.encodeObject(platform::Value(eventName), "eventName");
    coder.encodeObject(platform::Value(eventValue), "eventValue");
    coder.encodeInt64(eventTime, "eventTime");
    coder.encodeBool(isSuccess, "isSuccess");
    coder.encodeInt64(elapse, "elapse");
    coder.encodeInt64(packageSize, "packageSize");
    coder.encodeInt32(eventType, "eventType");
    // Written only when present, so that a record without params is read back without them and not
    // with an empty dictionary.
    if (params) coder.encodeObject(platform::Value(*params), "params");
    FenwixPersistObject::encodeFields(coder);
}

void FenwixEventRecord::decodeFields(platform::KeyedUnarchiver& coder) {
    // A missing string becomes empty, so a record with a gap still loads.
    apn = coder.decodeStringForKey("apn").value_or("");
    srcIp = coder.decodeStringForKey("srcIp").value_or("");
    eventName = coder.decodeStringForKey("eventName").value_or("");
    eventValue = coder.decodeStringForKey("eventValue").value_or("");
    eventTime = coder.decodeInt64ForKey("eventTime");
    isSuccess = coder.decodeBoolForKey("isSuccess");
    elapse = coder.decodeInt64ForKey("elapse");
    packageSize = coder.decodeInt64ForKey("packageSize");
    eventType = coder.decodeInt32ForKey("eventType");
    const platform::Value p = coder.decodeObjectOfClassesForKey(
        platform::ArchiveClasses::PropertyList | platform::ArchiveClasses::Null, "params");
    // Anything but a dictionary leaves `params` as it was.
    if (auto* d = p.dictionaryIf()) params = *d;
    FenwixPersistObject::decodeFields(coder);
}

// ---- packages ----

void FenwixEventRecordPackage::setDataToBuffer(HyxOut& xout) const {
    EventRecordPackage package;
    package.list.reserve(list.size());
    for (const auto& record : list) {
        eventrecord::EventRecord r;
        record->createObnModel(r);
        package.list.push_back(std::move(r));
    }
    package.writeTo(xout);
}

bool FenwixEventRecordPackage::addPkgElements(const PersistList& records) {
    // An empty input keeps the list from an earlier call; any other input replaces it.
    if (records.empty()) return true;
    list.clear();
    // Records of other classes are passed over, since the mix package offers one list to several
    // bodies. The answer is true even when no event was found, which leaves an empty body in the
    // package.
    for (const auto& r : records)
        if (auto e = std::dynamic_pointer_cast<FenwixEventRecord>(r)) list.push_back(e);
    return true;
}

PersistList FenwixEventRecordPackage::getPkgElements() const { return PersistList(list.begin(), list.end()); }

// Each registered body is offered the full list and picks what it understands; it is stored under
// its key if it answers true. A second call with records replaces the bodies it fills again.
void FenwixMixPackage::addUploadElements(const PersistList& records) {
    if (records.empty()) return;
    auto reg = FenwixProtocolDataRegister::sharedInstance();
    for (int key : reg->getRequestObjectTypeKeys()) {
        auto body = reg->getRequestObjectType(key)();
        if (body->addPkgElements(records)) mixMap[key] = std::move(body);
    }
}

// Gathers the records body by body, so their order can differ from the one given, and a record no
// body took is missing.
PersistList FenwixMixPackage::getUploadElements() const {
    PersistList out;
    for (const auto& [key, body] : mixMap) {
        auto part = body->getPkgElements();
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

void FenwixMixPackage::setDataToBuffer(HyxOut& xout) const {
    MixPackage package;
    for (const auto& [key, body] : mixMap) {
        // Each body is encoded into a buffer of its own and nested as bytes, which lets the
        // reading side skip a key it does not know.
        HyxOut part;
        body->setDataToBuffer(part);
        package.mixMap[key] = part.bytes();
    }
    package.writeTo(xout);
}

void FenwixMixPackage::initLocalObjWithObnBuffer(HyxIn& in) {
    MixPackage package;
    try {
        package.readFrom(in);
    } catch (const std::exception& e) {
        // Nothing has been added to `mixMap` at this point, so a package that cannot be read
        // leaves it unchanged.
        fenwixError("ERROR: got FenwixCommonStrategyProcesser processResponse exception %s", std::string(e.what()));
        return;
    }
    auto reg = FenwixProtocolDataRegister::sharedInstance();
    for (const auto& [key, bytes] : package.mixMap) {
        auto factory = reg->getResponseObjectType(key);
        // An unregistered key costs just its own element; the others are still read.
        if (!factory) {
            fenwixError("ERROR: mix data element did not implement protocol AnaLocalObjInitWithObnProtocol");
            continue;
        }
        auto body = factory();
        // Reads from bytes owned by `package`, which has to outlive this loop step.
        HyxIn part(bytes.data(), bytes.size());
        body->initLocalObjWithObnBuffer(part);
        mixMap[key] = std::move(body);
    }
}

// ---- policy ----

namespace {
// The two switches are atomics and are read without the mutex; the name list and the sample table
// need it.
std::atomic<bool> gOnlyWifi{false};
std::atomic<bool> gUploadClose{false};
std::mutex gManagerMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::vector<std::string>> gOnlyWifiEventsHeld;
std::vector<std::string>& gOnlyWifiEvents = gOnlyWifiEventsHeld.value;
platform::NeverDestroyed<std::optional<std::map<std::string, std::pair<std::string, std::string>>>> gSampleTableHeld;
// Without a value as long as no sampling rules were found; once built, the table is kept until
// `resetShared`.
std::optional<std::map<std::string, std::pair<std::string, std::string>>>& gSampleTable = gSampleTableHeld.value;

// Keeps empty parts: "a,,b" gives three parts and an empty text gives one. This matters to the
// caller, which counts them.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(sep, start);
        // For the last part `at` is npos; the count is then huge and `substr` stops at the end of
        // the text.
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}
}  // namespace

void FenwixEventManager::setIsOnlyWifiUpload(bool on) { gOnlyWifi = on; }
bool FenwixEventManager::isOnlyWifiUpload() { return gOnlyWifi.load(); }
// True without the restriction, whatever the network; with it, just while Wi-Fi is active.
bool FenwixEventManager::isAllowUploadByWifi() { return !gOnlyWifi.load() || FenwixNetworkUtil::activeWLAN(); }
void FenwixEventManager::setOnlyWifiUploadEvents(std::vector<std::string> names) {
    std::lock_guard lock(gManagerMutex);
    gOnlyWifiEvents = std::move(names);
}
bool FenwixEventManager::isOnlyWifiUploadWithEvent(const std::string& name) {
    std::lock_guard lock(gManagerMutex);
    for (const auto& n : gOnlyWifiEvents)
        if (n == name) return true;
    return false;
}
void FenwixEventManager::setEventUploadClose(bool closed) { gUploadClose = closed; }
bool FenwixEventManager::isEventUploadClose() { return gUploadClose.load(); }

void FenwixEventManager::resetShared() {
    std::lock_guard lock(gManagerMutex);
    gOnlyWifi = false;
    gUploadClose = false;
    gOnlyWifiEvents.clear();
    gSampleTable.reset();
}

// Decides by chance whether an event is uploaded, following the strategy's rules. An event without
// a rule passes.
bool FenwixEventManager::isUploadBySampleEvent(const std::string& name) {
    std::pair<std::string, std::string> rule;
    {
        std::lock_guard lock(gManagerMutex);
        // While the strategy is absent or has no rules the table stays unset, so the next call
        // looks again.
        if (!gSampleTable) {
            auto strategy = FenwixEventModule::sharedInstance()->moduleStrategy();
            if (strategy && strategy->sampleEvent && !strategy->sampleEvent->empty()) {
                gSampleTable.emplace();
                for (const auto& entry : *strategy->sampleEvent) {
                    auto parts = split(entry, ',');
                    // An entry "login,1,10" becomes the rule 1 of 10 for "login". Entries without
                    // exactly three parts are ignored, and a later entry for the same name
                    // replaces the earlier one.
                    if (parts.size() == 3) (*gSampleTable)[parts[0]] = {parts[1], parts[2]};
                }
            }
        }
        if (!gSampleTable) return true;
        auto it = gSampleTable->find(name);
        if (it == gSampleTable->end()) return true;
        // Copied so that the draw can happen after the lock is released.
        rule = it->second;
    }
    return isSample(rule);
}

bool FenwixEventManager::isSample(const std::pair<std::string, std::string>& rule) {
    // `atoi` gives 0 for text that is no number; with a positive denominator such a numerator lets
    // nothing pass.
    const int numerator = std::atoi(rule.first.c_str());
    const int denominator = std::atoi(rule.second.c_str());
    const uint32_t r = platform::Random::next32();
    // Kept apart because the remainder below would divide by zero.
    if (denominator == 0) return static_cast<int32_t>(r) < numerator;
    // For the rule 1 of 10 the remainder runs from 0 to 9 and just 0 passes, about one event in
    // ten. A numerator equal to or above a positive denominator lets every event pass.
    return static_cast<int32_t>(r % static_cast<uint32_t>(denominator)) < numerator;
}

// Cuts before the first character that would pass the limit, so a character is not split. A length
// of 0 or less means no limit. With length 3, an "a", a four-byte character and a "b" count 1, 2
// and 1 units: the first two are kept, which is 5 bytes.
std::string FenwixFilterUtil::trimString(const std::string& s, int length) {
    if (length <= 0) return s;
    // Lengths count UTF-16 units.
    size_t units = 0, i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 110 in the top bits means two bytes, 1110
        // three. Whatever else is above 0x7F counts as four, so the input is expected to be valid
        // UTF-8.
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        // Four-byte characters lie outside the basic plane and take a surrogate pair in UTF-16.
        const size_t u = len == 4 ? 2 : 1;
        if (units + u > static_cast<size_t>(length)) return s.substr(0, i);
        units += u;
        i += len;
    }
    return s;
}

// Tests just that a name is there; an empty one passes here and is turned down in
// `createRecordObject`.
bool FenwixFilterUtil::validateEventName(const std::optional<std::string>& name) { return name.has_value(); }

// ---- handler ----

std::shared_ptr<FenwixEventRecordHandler> FenwixEventRecordHandler::getDefaultHandler() {
    // Never destroyed: the SDK's queues may still use it while the process exits.
    static const platform::NeverDestroyed<std::shared_ptr<FenwixEventRecordHandler>> handler(
        std::make_shared<FenwixEventRecordHandler>());
    return handler.value;
}

// Null means that no record was made: the day's traffic limit is reached or the name is empty.
// Both recording methods treat that as handled.
std::shared_ptr<FenwixEventRecord> FenwixEventRecordHandler::createEventObj(
    const std::string& name, bool isSucceed, int64_t elapse, int64_t size,
    const std::optional<platform::Value>& params, bool isOnlyWifiUpload) {
    // Today's traffic limit reached: the SDK records nothing more until the day is over.
    if (FenwixNetFlowRecorder::sharedInstance()->dayFlowRetained()) {
        fenwixError("ERROR: got max day flow set ,will not enable event recortd");
        return nullptr;
    }
    auto r = std::make_shared<FenwixEventRecord>();
    if (!createRecordObject(*r, name, isSucceed, elapse, size, params, isOnlyWifiUpload)) return nullptr;
    return r;
}

bool FenwixEventRecordHandler::createRecordObject(FenwixEventRecord& r, const std::string& name, bool isSucceed,
                                                  int64_t elapse, int64_t size,
                                                  const std::optional<platform::Value>& params,
                                                  bool isOnlyWifiUpload) const {
    if (name.empty()) {
        fenwixError("ERROR: got nil event name when create event reocord object");
        return false;
    }
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    const AnaModelFields m = model->fields();
    double now = FenwixDeviceUtil::nowSeconds();
    // The correction is in seconds and is applied once a server time is known; until then the
    // device clock counts alone.
    if (model->gotServerTime) now += static_cast<double>(model->serverTimeDelta.load());
    r.eventName = name;
    r.eventValue = createEventResultFromParam(params);
    r.apn = FenwixModel::getDefualtFenwixAnaModel()->apn();
    r.srcIp = m.gatewayIP;
    // Seconds become whole milliseconds: 12.5 is stored as 12500. `time` and `eventTime` start out
    // equal.
    r.eventTime = r.time = static_cast<int64_t>(now * 1000.0);
    r.elapse = elapse;
    r.packageSize = size;
    r.isSuccess = isSucceed;
    // Wi-Fi-only events differ by their type number; 102 and 2 are both registered for this record
    // class.
    r.type = isOnlyWifiUpload ? 102 : 2;
    r.priority = 2;
    return true;
}

// Builds the text as "key=value&" pairs, ending with "&": model fields first, then the params,
// then the app version. Caller params win over the model's `addParams`, and both win over a
// built-in key of the same name. With `addParams` a=1 and caller params a=2 and A1=x, the text
// holds a=2 and A1=x, and the guid is left out.
std::string FenwixEventRecordHandler::createEventResultFromParam(const std::optional<platform::Value>& callerParams) const {
    const AnaModelFields m = FenwixAnaModel::getDefualtFenwixAnaModel()->fields();
    auto runtime = FenwixModel::getDefualtFenwixAnaModel();
    platform::Value::Dictionary params;
    if (m.addParams)
        if (auto* d = m.addParams->dictionaryIf()) params = *d;
    if (callerParams)
        if (auto* d = callerParams->dictionaryIf())
            for (const auto& [k, v] : *d) params[k] = v;
    std::string out;
    auto append = [&](const std::string& key, const std::string& value) { out += key + "=" + value + "&"; };
    auto builtIn = [&](const char* key, const std::optional<std::string>& value, bool escape = false) {
        // Skipping a key present in the params keeps it from appearing twice. A value that is set
        // but empty is still written, as in "A1=".
        if (!value || params.count(key)) return;
        append(key, escape ? platform::text::percentEscape(*value) : *value);
    };
    // The runtime model returns plain strings; an empty one is turned into no value so that its
    // key is left out.
    auto nonEmpty = [](std::string s) -> std::optional<std::string> {
        if (s.empty()) return std::nullopt;
        return s;
    };
    builtIn("A8", m.qua, true);
    builtIn("A1", m.guid);
    builtIn("A3", m.zorid);
    builtIn("A19", nonEmpty(runtime->apn()));
    builtIn("A23", m.channel_id);
    builtIn("A5", m.openudid);
    builtIn("A6", nonEmpty(runtime->macadd()));
    builtIn("A50", m.udidVendor);
    builtIn("A76", m.sessionid);
    // Unlike the keys above, this one is written even without a value, as "Lumo=".
    if (!params.count("Lumo")) append("Lumo", m.Lumo.value_or(""));
    // Strings go in as they are, other kinds through their description.
    for (const auto& [key, value] : params) append(key, value.isString() ? *value.stringIf() : value.description());
    if (!params.count("prod_ver")) append("prod_ver", m.appVersion);
    return out;
}

// Starts the counters of a record that later events of the same name are merged into. A success
// with elapse 120 and size 300 gives crixEC 1, crixTE 120 and crixTS 300 with the failure counters
// at 0; a failure puts the same numbers into crixFE and crixFS and sets crixFC to 1.
bool FenwixEventRecordHandler::initMergeEvent(const std::shared_ptr<FenwixEventRecord>& event) const {
    if (!event) {
        fenwixError("ERROR:  event is nil, will not init merge event");
        return false;
    }
    if (!event->params) event->params.emplace();
    auto& p = *event->params;
    const bool ok = event->isSuccess;
    p["crixUT"] = platform::Value(static_cast<long long>(event->eventTime));
    p["crixEC"] = platform::Value(1);
    p["crixTE"] = platform::Value(static_cast<long long>(ok ? event->elapse : 0));
    p["crixTS"] = platform::Value(static_cast<long long>(ok ? event->packageSize : 0));
    p["crixFE"] = platform::Value(static_cast<long long>(ok ? 0 : event->elapse));
    p["crixFS"] = platform::Value(static_cast<long long>(ok ? 0 : event->packageSize));
    p["crixFC"] = platform::Value(ok ? 0 : 1);
    // Must follow the counters, since the text is a snapshot of the params.
    event->eventValue = createEventResultFromParam(platform::Value(p));
    return true;
}

// Adds `newer` to `older` in place and leaves `newer` unchanged. The older record keeps its own
// `eventTime` and `isSuccess`; the time of the latest event is in crixUT.
bool FenwixEventRecordHandler::mergeEvent(const std::shared_ptr<FenwixEventRecord>& older,
                                          const std::shared_ptr<FenwixEventRecord>& newer) const {
    if (!older || !newer || older->eventName != newer->eventName) {
        fenwixError("ERROR: two event has not same name, will not merge");
        return false;
    }
    // These sums cover successes and failures together; the split is kept in the counters.
    older->elapse += newer->elapse;
    older->packageSize += newer->packageSize;
    if (!older->params) older->params.emplace();
    auto& p = *older->params;
    // A counter that is missing or no number reads as 0, so a merge can also start from a record
    // without counters.
    auto number = [&](const char* key) -> int64_t {
        auto it = p.find(key);
        if (it == p.end() || !it->second.isNumber()) return 0;
        return it->second.asInt64().value_or(0);
    };
    p["crixUT"] = platform::Value(static_cast<long long>(newer->eventTime));
    auto ec = p.find("crixEC");
    p["crixEC"] = platform::Value(static_cast<long long>(
        ec == p.end() || !ec->second.isNumber() ? 1 : ec->second.asInt64().value_or(0) + 1));
    // If the older record has crixEC 1 and crixTE 120, a success with elapse 80 makes them 2 and
    // 200 and leaves the failure counters alone.
    if (newer->isSuccess) {
        p["crixTE"] = platform::Value(static_cast<long long>(number("crixTE") + newer->elapse));
        p["crixTS"] = platform::Value(static_cast<long long>(number("crixTS") + newer->packageSize));
    } else {
        p["crixFC"] = platform::Value(static_cast<long long>(number("crixFC") + 1));
        p["crixFE"] = platform::Value(static_cast<long long>(number("crixFE") + newer->elapse));
        p["crixFS"] = platform::Value(static_cast<long long>(number("crixFS") + newer->packageSize));
    }
    // These keys were brought up to date above; taking them from the newer params as well would
    // overwrite or count them twice.
    static const char* kCounters[] = {"crixUT", "crixEC", "crixTE", "crixTS", "crixFC", "crixFE", "crixFS"};
    if (newer->params) {
        for (const auto& [key, value] : *newer->params) {
            bool counter = false;
            for (const char* c : kCounters) counter = counter || key == c;
            // Values that are no numbers are not taken over, so the older record's text values
            // stay.
            if (counter || !value.isNumber()) continue;
            auto old = p.find(key);
            // Numbers on both sides are added as doubles: 2 and 3 give 5. If the older side has no
            // number under the key, the newer one takes its place.
            if (old != p.end() && old->second.isNumber())
                p[key] = platform::Value(old->second.asDouble().value_or(0) + value.asDouble().value_or(0));
            else
                p[key] = value;
        }
    }
    // Rebuilt last, because this text and not the params is what gets uploaded.
    older->eventValue = createEventResultFromParam(platform::Value(p));
    return true;
}

namespace {
// A disabled module just logs a warning. The event is held back only when a strategy exists and
// says no to its name.
bool preventedByServer(const std::string& name) {
    if (!FenwixEventModule::isModuleEnabled()) fenwixWarn("WARN: event module not enabled, but still save");
    auto strategy = FenwixEventModule::sharedInstance()->moduleStrategy();
    if (strategy && !strategy->isEventCanReport(name)) {
        fenwixWarn("WARN: event is prevent from server");
        return true;
    }
    return false;
}

// Keeps the caller's own params on the record, since merging adds them up later; the model's
// `addParams` come in when the text is built. Priority 1 places the record in the head list, where
// other records cannot displace it.
void asMerged(FenwixEventRecord& record, const std::optional<platform::Value>& params) {
    record.params.emplace();
    if (params)
        if (auto* d = params->dictionaryIf()) record.params = *d;
    record.eventType = 1;
    record.priority = 1;
}
}  // namespace

bool FenwixEventRecordHandler::recordUserEvent(const std::string& name, bool merge, bool isSucceed, int64_t elapse,
                                               int64_t size, const std::optional<platform::Value>& params,
                                               bool isOnlyWifiUpload) {
    if (preventedByServer(name)) return false;
    std::shared_ptr<FenwixLocalDataRecordInterface> target =
        merge ? FenwixLocalDataRecordInterfaceWithEventMerge::sharedInstance()
              : FenwixLocalDataRecordInterface::sharedInstance();
    // A cheap early answer before a record is built; `saveObject` below still has the last word on
    // the place.
    if (target->isFull()) return false;
    auto record = createEventObj(name, isSucceed, elapse, size, params, isOnlyWifiUpload);
    // Answers true although nothing was stored: false is kept for events that were refused.
    if (!record) return true;
    // Has to come before saving, as the merging path reads the params and queues by priority.
    if (merge) asMerged(*record, params);
    return target->saveObject(record);
}

bool FenwixEventRecordHandler::recordUserEventAndUpload(const std::string& name, bool merge, bool isSucceed,
                                                        int64_t elapse, int64_t size,
                                                        const std::optional<platform::Value>& params,
                                                        bool isOnlyWifiUpload) {
    if (preventedByServer(name)) return false;
    auto record = createEventObj(name, isSucceed, elapse, size, params, isOnlyWifiUpload);
    if (!record) return true;
    // Priority 1 puts the event into the head list if it ends up in the batched queue.
    record->priority = 1;
    // What finds no place under the store's cap is refused rather than lost later.
    if (merge) {
        asMerged(*record, params);
        return FenwixRealTimeMergeEventHandler::sharedInstance()->saveObject(record);
    }
    return FenwixRealTimeEventHandler::sharedInstance()->saveObject(record);
}

// Has to run before the first batch is written, because the store rejects records of an
// unregistered type and the writer then drops them.
void registerEventRecordTypes() {
    auto persist = FenwixPersistObjectRegister::sharedInstance();
    // Four type numbers share one class, so a stored row of any of them is rebuilt as an event
    // record.
    for (int type : {2, 33, 32, 102})
        persist->registPersisteObjectType([] { return std::make_shared<FenwixEventRecord>(); }, type);
    // 1 is the key under which the mix package carries the event list.
    FenwixProtocolDataRegister::sharedInstance()->registRequestObjectType(
        [] { return std::make_shared<FenwixEventRecordPackage>(); }, 1);
}

}  // namespace fenwix
