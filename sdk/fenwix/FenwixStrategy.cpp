/*
 * Fetches, decodes, compares, stores and applies the strategy. checkStrategyQuery decides whether
 * a query is due and startStrategyQuery sends it; the reply comes back through finishWithResponse,
 * and processCommonStrategy completes the decoded body with the keys and algorithms of the reply
 * package. processStrategy then compares it with the strategy held by the core and, on a
 * difference, saves it, puts it in force and hands its parts to the modules. The core's hasLocalDB
 * flag and the handler's lastSuccess_ time link the steps: the first stops the retries after a
 * failure, the second spaces out the queries.
 */
#include "sdk/fenwix/FenwixStrategy.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixSettings.h"

namespace fenwix {

bool isHttpUrl(const std::string& url) {
    std::string lower = url.substr(0, 8);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for non-ASCII bytes.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return (lower.rfind("http://", 0) == 0 && url.size() > 7) || (lower.rfind("https://", 0) == 0 && url.size() > 8);
}

namespace {

platform::Value toValue(const std::map<std::string, std::string>& map) {
    platform::Value::Dictionary d;
    for (const auto& [k, v] : map) d[k] = platform::Value(v);
    return platform::Value(std::move(d));
}

platform::Value toValue(const std::vector<std::string>& list) {
    platform::Value::Array a;
    for (const auto& s : list) a.push_back(platform::Value(s));
    return platform::Value(std::move(a));
}

// Returns nullopt when the value is not a dictionary, so an unset field stays distinct from an
// empty map after decoding. Entries whose value is not a string are dropped and the rest are kept;
// stringList treats arrays the same way.
std::optional<std::map<std::string, std::string>> stringMap(const platform::Value& v) {
    auto* d = v.dictionaryIf();
    if (!d) return std::nullopt;
    std::map<std::string, std::string> out;
    for (const auto& [k, value] : *d)
        if (value.isString()) out[k] = *value.stringIf();
    return out;
}

std::optional<std::vector<std::string>> stringList(const platform::Value& v) {
    auto* a = v.arrayIf();
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& value : *a)
        if (value.isString()) out.push_back(*value.stringIf());
    return out;
}

constexpr auto kPlist = platform::ArchiveClasses::PropertyList | platform::ArchiveClasses::Null;

// One-sided on purpose of use: an unset field on the left matches anything, while a set field
// needs an equal one on the right. With mine unset and theirs {"a"} the result is true; swapped,
// it is false. The order of the operands in both isEqual methods therefore matters.
template <class T>
bool equalWhenSet(const std::optional<T>& mine, const std::optional<T>& theirs) {
    return !mine || mine == theirs;
}

// An empty address gives nullopt silently, a wrong scheme gives nullopt with a log line. A module
// part then has no uploadUrl, whereas the whole strategy keeps the url it already had.
std::optional<std::string> checkedUrl(const std::string& url) {
    if (url.empty()) return std::nullopt;
    if (!isHttpUrl(url)) {
        fenwixError("ERROR: strategy names an address that is not http or https, ignored: %@", url);
        return std::nullopt;
    }
    return url;
}

}  // namespace

// ---- module part ----

std::shared_ptr<FenwixModuleStrategy> FenwixModuleStrategy::initWithObnMSModel(const strategy::ModuleStrategy& m) {
    auto s = std::make_shared<FenwixModuleStrategy>();
    s->moduleKey = m.moduleKey;
    s->onOff = m.onOff != 0;
    s->uploadUrl = checkedUrl(m.uploadUrl);
    s->detail = m.detail;
    s->preventEventCode = m.preventEventCode;
    s->sms = m.sms;
    s->sampleEvent = m.sampleEvent;
    return s;
}

// Matches whole names, with case. Without a block list each event may be reported.
bool FenwixModuleStrategy::isEventCanReport(const std::string& name) const {
    if (preventEventCode)
        for (const auto& blocked : *preventEventCode)
            if (blocked == name) return false;
    return true;
}

// std::atoi reads leading digits, so "15s" gives 15 and "abc" gives 0. A result of 0 therefore
// does not tell an absent entry from a zero or non-numeric one.
int FenwixModuleStrategy::detailInt(const std::string& key) const {
    if (!detail) return 0;
    auto it = detail->find(key);
    return it == detail->end() ? 0 : std::atoi(it->second.c_str());
}

// A part without uploadUrl equals only itself, so a newly received strategy containing one counts
// as changed. For the optional fields this object is the left side of equalWhenSet: what it leaves
// unset is not compared.
bool FenwixModuleStrategy::isEqual(const FenwixModuleStrategy& o) const {
    if (this == &o) return true;
    return onOff == o.onOff && moduleKey == o.moduleKey && uploadUrl && uploadUrl == o.uploadUrl &&
           equalWhenSet(detail, o.detail) && equalWhenSet(preventEventCode, o.preventEventCode) &&
           equalWhenSet(sampleEvent, o.sampleEvent) && equalWhenSet(sms, o.sms);
}

std::string FenwixModuleStrategy::description() const {
    std::ostringstream s;
    s << "uploadUrl = " << uploadUrl.value_or("(null)") << ", moduleKey = " << moduleKey << ", onOff = " << onOff
      << ", detail = " << (detail ? toValue(*detail).description() : "(null)")
      << ", preventEventCode = " << (preventEventCode ? toValue(*preventEventCode).description() : "(null)")
      << ", sampleEvent = " << (sampleEvent ? toValue(*sampleEvent).description() : "(null)")
      << ", sms = " << (sms ? "set" : "(null)");
    return s.str();
}

void FenwixModuleStrategy::encodeWithCoder(platform::KeyedArchiver& coder) const {
    coder.encodeInt32(moduleKey, "moduleKey");
    coder.encodeBool(onOff, "onOff");
    if (uploadUrl) coder.encodeObject(platform::Value(*uploadUrl), "uploadUrl");
    if (detail) coder.encodeObject(toValue(*detail), "detail");
    if (preventEventCode) coder.encodeObject(toValue(*preventEventCode), "preventEventCode");
    if (sampleEvent) coder.encodeObject(toValue(*sampleEvent), "sampleEvent");
    // The record is archived as one block of bytes in its wire encoding, which initWithCoder reads
    // back with readFrom.
    if (sms) {
        HyxOut out;
        sms->writeTo(out);
        coder.encodeObject(platform::Value(out.bytes()), "sms");
    }
}

std::shared_ptr<FenwixModuleStrategy> FenwixModuleStrategy::initWithCoder(platform::KeyedUnarchiver& coder) {
    auto s = std::make_shared<FenwixModuleStrategy>();
    s->moduleKey = coder.decodeInt32ForKey("moduleKey");
    s->onOff = coder.decodeBoolForKey("onOff");
    s->uploadUrl = coder.decodeStringForKey("uploadUrl");
    s->detail = stringMap(coder.decodeObjectOfClassesForKey(kPlist, "detail"));
    s->preventEventCode = stringList(coder.decodeObjectOfClassesForKey(kPlist, "preventEventCode"));
    s->sampleEvent = stringList(coder.decodeObjectOfClassesForKey(kPlist, "sampleEvent"));
    // Absent bytes leave sms unset, but bytes that do not decode discard the whole part by
    // returning null. addModuleStrategy refuses null, so such a part does not enter the map.
    if (auto bytes = coder.decodeDataForKey("sms")) {
        try {
            HyxIn in(bytes->data(), bytes->size());
            strategy::SpeedMonitorStrategy sms;
            sms.readFrom(in);
            s->sms = std::move(sms);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return s;
}

// ---- whole strategy ----

FenwixLocalStrategy::FenwixLocalStrategy() {
    const FenwixSettings settings = FenwixSettings::current();
    encKey = settings.requestKey;
    encPubKey = settings.storeKey;
    url = settings.defaultStrategyUrl();
    type = 210;
}

// Refuses null, because isEqual, description, copy and the encoders dereference the parts
// unchecked. Parts put into the public map directly must keep that rule. A second part with the
// same moduleKey replaces the first.
bool FenwixLocalStrategy::addModuleStrategy(std::shared_ptr<FenwixModuleStrategy> part) {
    if (!part) return false;
    moduleStrategys[part->moduleKey] = std::move(part);
    return true;
}

std::shared_ptr<FenwixModuleStrategy> FenwixLocalStrategy::getStrategyForKey(int key) const {
    auto it = moduleStrategys.find(key);
    return it == moduleStrategys.end() ? nullptr : it->second;
}

// Brings values from a reply into the accepted set before they are compared or stored. Any zipAlg
// other than 2 or -1 becomes -1, and likewise any encAlg other than 1 or -1. A dbMaxSize outside
// 100 to 400 becomes 400 even when too small: 50 gives 400, while 100 stays.
void FenwixLocalStrategy::checkSafe() {
    if (zipAlg != 2 && zipAlg != -1) zipAlg = -1;
    if (encAlg != 1 && encAlg != -1) encAlg = -1;
    const FenwixSettings settings = FenwixSettings::current();
    if (encKey.empty()) encKey = settings.requestKey;
    if (encPubKey.empty()) encPubKey = settings.storeKey;
    if (dbMaxSize < 100 || dbMaxSize > 400) dbMaxSize = 400;
}

// Compares a new strategy (this) with the one in force (o). An empty key or url makes two distinct
// objects unequal even if both are empty. dbMaxSize and dbid take no part, so a difference in
// those alone does not lead to a save.
bool FenwixLocalStrategy::isEqual(const FenwixLocalStrategy& o) const {
    if (this == &o) return true;
    if (zipAlg != o.zipAlg || encAlg != o.encAlg || queryInterval != o.queryInterval) return false;
    if (encKey.empty() || encKey != o.encKey || encPubKey.empty() || encPubKey != o.encPubKey || url.empty() ||
        url != o.url)
        return false;
    if (!equalWhenSet(cloudParas, o.cloudParas)) return false;
    // With equal sizes, looking up each key of this map in the other is enough: {1, 2} against {1,
    // 3} fails at key 2, and no extra key can go unnoticed.
    if (moduleStrategys.size() != o.moduleStrategys.size()) return false;
    for (const auto& [key, part] : moduleStrategys) {
        auto other = o.getStrategyForKey(key);
        if (!other || !part->isEqual(*other)) return false;
    }
    return true;
}

// Leaves out encKey and encPubKey, so a log line built from this text does not carry them.
std::string FenwixLocalStrategy::description() const {
    std::ostringstream s;
    s << "zipAlg = " << zipAlg << ", encAlg = " << encAlg << ", dbMaxSize = " << dbMaxSize
      << ", queryInterval = " << queryInterval << ", url = " << url
      << ", cloudParas = " << (cloudParas ? toValue(*cloudParas).description() : "(null)") << ", moduleStrategys = {";
    for (const auto& [key, part] : moduleStrategys) s << " " << key << ": {" << part->description() << "}";
    s << " }";
    return s.str();
}

std::shared_ptr<FenwixLocalStrategy> FenwixLocalStrategy::copy() const {
    auto c = std::make_shared<FenwixLocalStrategy>(*this);
    // The copy constructor copies only the pointers to the parts; without this loop a change to a
    // part of the copy would also change the original.
    for (auto& [key, part] : c->moduleStrategys) part = std::make_shared<FenwixModuleStrategy>(*part);
    return c;
}

void FenwixLocalStrategy::initLocalObjWithObnBuffer(HyxIn& in) {
    // Decoding goes into a temporary, so when readFrom throws, this object still has its former
    // values.
    strategy::LocalStrategy decoded;
    try {
        decoded.readFrom(in);
    } catch (const std::exception& e) {
        fenwixError("ERROR: got FenwixCommonStrategyProcesser processResponse exception %s", std::string(e.what()));
        throw;
    }
    queryInterval = decoded.queryInterval;
    // A refused or empty address leaves url as it was, which on a new object is the default from
    // the settings. The parts below are added to the map without clearing it, so a reused object
    // would keep old parts whose keys the reply does not name.
    if (auto checked = checkedUrl(decoded.url)) url = *checked;
    for (const auto& m : decoded.moduleStrategys) addModuleStrategy(FenwixModuleStrategy::initWithObnMSModel(m));
    cloudParas = decoded.cloudParas;
}

// The wire form carries neither keys, algorithms nor dbMaxSize; encodeFields keeps those for the
// store. Unset optional fields are written as empty ones, so that distinction is lost here.
void FenwixLocalStrategy::setDataToBuffer(HyxOut& xout) const {
    strategy::LocalStrategy wire;
    wire.queryInterval = queryInterval;
    wire.url = url;
    wire.cloudParas = cloudParas.value_or(std::map<std::string, std::string>{});
    for (const auto& [key, part] : moduleStrategys) {
        strategy::ModuleStrategy m;
        m.moduleKey = static_cast<int8_t>(part->moduleKey);
        m.onOff = part->onOff ? 1 : 0;
        m.uploadUrl = part->uploadUrl.value_or("");
        m.detail = part->detail.value_or(std::map<std::string, std::string>{});
        m.preventEventCode = part->preventEventCode.value_or(std::vector<std::string>{});
        if (part->sms) m.sms = *part->sms;
        m.sampleEvent = part->sampleEvent.value_or(std::vector<std::string>{});
        wire.moduleStrategys.push_back(std::move(m));
    }
    wire.writeTo(xout);
}

void FenwixLocalStrategy::encodeFields(platform::KeyedArchiver& coder) const {
    coder.encodeInt32(zipAlg, "zipAlg");
    coder.encodeInt32(encAlg, "encAlg");
    coder.encodeObject(platform::Value(encKey), "encKey");
    coder.encodeObject(platform::Value(encPubKey), "encPubKey");
    coder.encodeInt32(dbMaxSize, "dbMaxSize");
    coder.encodeInt32(queryInterval, "queryInterval");
    coder.encodeObject(platform::Value(url), "url");
    if (cloudParas) coder.encodeObject(toValue(*cloudParas), "cloudParas");
    // The map is archived as a plain list. Its keys need no storage of their own, since
    // decodeFields rebuilds them from each part's moduleKey.
    std::vector<std::shared_ptr<const platform::Coding>> parts;
    for (const auto& [key, part] : moduleStrategys) parts.push_back(part);
    coder.encodeObjects(parts, "moduleStrategys");
    FenwixPersistObject::encodeFields(coder);
}

// Overwrites the constructor's defaults: a missing key or url becomes an empty string, not the
// value from the settings. The field names must stay the same as in encodeFields, or stored
// strategies lose those values.
void FenwixLocalStrategy::decodeFields(platform::KeyedUnarchiver& coder) {
    zipAlg = coder.decodeInt32ForKey("zipAlg");
    encAlg = coder.decodeInt32ForKey("encAlg");
    encKey = coder.decodeStringForKey("encKey").value_or("");
    encPubKey = coder.decodeStringForKey("encPubKey").value_or("");
    dbMaxSize = coder.decodeInt32ForKey("dbMaxSize");
    queryInterval = coder.decodeInt32ForKey("queryInterval");
    url = coder.decodeStringForKey("url").value_or("");
    cloudParas = stringMap(coder.decodeObjectOfClassesForKey(kPlist, "cloudParas"));
    // Cleared first so that decoding into an object already in use does not mix old parts with
    // stored ones.
    moduleStrategys.clear();
    for (auto& part : coder.decodeArrayOfObjectsOfClass<FenwixModuleStrategy>("moduleStrategys"))
        addModuleStrategy(part);
    FenwixPersistObject::decodeFields(coder);
}

// ---- applying ----

void applyStrategyToModules(const std::shared_ptr<FenwixLocalStrategy>& strategy) {
    // A module for which the strategy has no part is handed a null pointer.
    for (const auto& module : FenwixAnalytics::getDefualtAnalytics()->anaModules())
        module->setModuleStrategy(strategy->getStrategyForKey(module->moduleKey()));
    auto uploader = FenwixMixDataUploader::sharedInstance();
    // Key 1 comes last, so when both parts are on and have an address, that of part 1 is the last
    // one set. When neither qualifies, the uploader is not touched.
    for (int key : {2, 1}) {
        auto part = strategy->getStrategyForKey(key);
        if (part && part->onOff && part->uploadUrl) uploader->setUploadUrl(*part->uploadUrl);
    }
}

// Returns false only for a null strategy; a failed save is logged further down and still counts as
// processed. hasLocalDB is also set when nothing changed, which ends the retries of failQuery.
bool FenwixCommonStrategyProcesser::processStrategy(std::shared_ptr<FenwixLocalStrategy> strategy) {
    if (!strategy) return false;
    auto core = FenwixAnalytics::getDefualtAnalytics();
    auto current = core->localStrategy();
    // Taking over the row id makes a later save choose the update branch instead of storing a
    // second object.
    if (current && current->dbid >= 0) strategy->dbid = current->dbid;
    if (current && strategy->isEqual(*current)) {
        fenwixInfo("INFO: fenwix strategy not changed , will not apply and save");
    } else {
        // The returned object may be another one than strategy, namely the one read back from the
        // store, so from here on only keep is put in force.
        auto keep = saveOrUpdateCommonsStrategytoDb(strategy);
        core->setLocalStrategy(keep);
        applyStrategyToModules(keep);
    }
    core->hasLocalDB = true;
    return true;
}

// A negative dbid means not stored yet: the object is saved, then read back by type, and the
// stored object is returned if found. Store errors are logged and s is returned, so the new
// strategy takes effect in memory even when it could not be written.
std::shared_ptr<FenwixLocalStrategy> FenwixCommonStrategyProcesser::saveOrUpdateCommonsStrategytoDb(
    std::shared_ptr<FenwixLocalStrategy> s) {
    auto store = FenwixSqlitePersistHandler::getDefaultHandler();
    platform::Error error;
    if (s->dbid < 0) {
        if (!store->saveObject(s, &error)) fenwixError("ERROR: error when save common strategt %@", error.localizedDescription());
        platform::Error readError;
        auto stored = std::dynamic_pointer_cast<FenwixLocalStrategy>(store->getObjectByType(210, &readError));
        if (!stored && readError.code())
            fenwixError("ERROR: error when get common strategt %@", readError.localizedDescription());
        return stored ? stored : s;
    }
    if (!store->updateObject(s, &error))
        fenwixError("ERROR: error when update common strategt %@", error.localizedDescription());
    return s;
}

// ---- query ----

namespace {
std::mutex gQueryMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixStrategyQueryHandler>> gQueryHeld;
std::shared_ptr<FenwixStrategyQueryHandler>& gQuery = gQueryHeld.value;
}  // namespace

std::shared_ptr<FenwixStrategyQueryHandler> FenwixStrategyQueryHandler::sharedInstance() {
    std::lock_guard lock(gQueryMutex);
    if (!gQuery) gQuery = std::make_shared<FenwixStrategyQueryHandler>();
    return gQuery;
}

// Drops only the shared reference; a handler held elsewhere lives on. The next sharedInstance call
// builds one whose lastSuccess_ is 0, so its first check queries at once.
void FenwixStrategyQueryHandler::resetShared() {
    std::lock_guard lock(gQueryMutex);
    gQuery.reset();
}

// Queries when no success is recorded or the interval has passed; otherwise it uses the occasion
// to upload, unless uploading is closed. A now of 0 stands for the current time.
void FenwixStrategyQueryHandler::checkStrategyQuery(double now) {
    const double last = lastSuccess_.load();
    if (last > 0) {
        auto strategy = FenwixAnalytics::getDefualtAnalytics()->localStrategy();
        const int minutes = strategy ? strategy->queryInterval : 360;
        // queryInterval is in minutes with a floor of one hour: 30 gives 3600 seconds, 90 gives
        // 5400, and without a strategy 360 gives 21600.
        const double interval = minutes < 60 ? 3600.0 : minutes * 60.0;
        if (now == 0) now = FenwixDeviceUtil::nowSeconds();
        if (now - last < interval) {
            if (!FenwixEventManager::isEventUploadClose()) FenwixMixDataUploader::sharedInstance()->doUpload();
            return;
        }
    }
    startStrategyQuery();
}

void FenwixStrategyQueryHandler::startStrategyQuery() {
    auto request = FenwixRequestPackage::initWithData(100, nullptr);
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    // Must come before fields() is copied into m, since later changes to the model would not reach
    // the request.
    FenwixBundleUtil::fillMissingIdentifiers(false, false);
    const AnaModelFields m = model->fields();
    request->reserved = "A8=" + m.qua + "&A3=" + m.zorid.value_or("") + "&A5=" + m.openudid.value_or("") +
                        "&A50=" + m.udidVendor.value_or("") + "&A23=" + m.channel_id.value_or("");
    auto core = FenwixAnalytics::getDefualtAnalytics();
    std::string address;
    // A test server goes first, then the address of the strategy in force, then the default from
    // the settings.
    if (auto test = core->testServerUrl()) {
        address = *test;
    } else if (auto strategy = core->localStrategy(); strategy && !strategy->url.empty()) {
        address = strategy->url;
    } else {
        address = FenwixSettings::current().defaultStrategyUrl();
    }
    // The request receives a weak reference, so the handler must be owned by a shared_ptr, as
    // sharedInstance ensures; otherwise the reference would be empty.
    auto r = FenwixAnaNetRequest::initWithUrl(address, request, weak_from_this());
    r->priority = 2;
    r->startAsync();
}

void FenwixStrategyQueryHandler::finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                                                    std::shared_ptr<FenwixRequestPackage>) {
    auto core = FenwixAnalytics::getDefualtAnalytics();
    if (!response) {
        fenwixError("ERROR: FenwixStrategyQueryHandler failed with nil rsponse");
        core->status = 4;
        failQuery();
        return;
    }
    if (response->result != 0) {
        fenwixError("ERROR: FenwixStrategyQueryHandler failed with  error result code %c ", int(response->result));
        failQuery();
        return;
    }
    fenwixInfo("INFO: FenwixStrategyQueryHandler success");
    // Recorded before the body is looked at, so a reply with an unusable body also starts a new
    // waiting interval.
    lastSuccess_ = FenwixDeviceUtil::nowSeconds();
    core->status = 3;
    core->hasSyncServer = true;
    // The strategy is applied before the modules are checked. The separate loops then let all
    // modules pass checkAndEnable before the first one uploads its history, and executeFunction of
    // module 2 runs last.
    processCommonStrategy(response);
    const auto modules = core->anaModules();
    for (const auto& m : modules) m->checkAndEnable();
    for (const auto& m : modules) m->uploadModuleHistoryData();
    for (const auto& m : modules)
        if (m->moduleKey() == 2) m->executeFunction();
}

void FenwixStrategyQueryHandler::failWithResponse(std::optional<platform::Error> error,
                                                  std::shared_ptr<FenwixRequestPackage>) {
    if (error)
        fenwixError("ERROR: FenwixStrategyQueryHandler failed with eror %@", error->localizedDescription());
    else
        fenwixError("ERROR: FenwixStrategyQueryHandler failed with unkown eror");
    FenwixAnalytics::getDefualtAnalytics()->status = 4;
    failQuery();
}

// Retries after 60 seconds as long as hasLocalDB is not set, and each further failure schedules
// the next attempt. Going through checkStrategyQuery avoids a needless query if another one
// succeeded meanwhile. The weak pointer keeps a waiting block from prolonging the handler's life
// after resetShared.
void FenwixStrategyQueryHandler::failQuery() {
    if (FenwixAnalytics::getDefualtAnalytics()->hasLocalDB) return;
    std::weak_ptr<FenwixStrategyQueryHandler> weak = weak_from_this();
    platform::DispatchQueue::global()->after(60.0, [weak] {
        if (auto self = weak.lock()) self->checkStrategyQuery(0);
    });
}

// Returns false only for a null response; a wrong command or body type is logged and still gives
// true.
bool FenwixStrategyQueryHandler::processCommonStrategy(const std::shared_ptr<FenwixResponsePackage>& response) {
    if (!response) return false;
    auto body = std::dynamic_pointer_cast<FenwixLocalStrategy>(response->sBuffer);
    if (response->cmd == 101 && body) {
        // Empty keys in the reply leave the body's defaults in place, but the algorithms are taken
        // over in any case. checkSafe must run before processStrategy, because isEqual compares
        // these values: an encryType of 5 becomes -1 first.
        if (!response->encKey.empty()) body->encKey = response->encKey;
        if (!response->encPubKey.empty()) body->encPubKey = response->encPubKey;
        body->encAlg = response->encryType;
        body->zipAlg = response->zipType;
        body->checkSafe();
        FenwixCommonStrategyProcesser::processStrategy(body);
    } else {
        fenwixWarn("WARN: error for strategy process");
    }
    return true;
}

}  // namespace fenwix
