/*
 * Holds the records the SDK keeps on the device and converts each between its forms: a keyed
 * archive for storage and a crix record for the wire. encodeWithCoder and initWithCoder form the
 * storage pair and must use the same key strings, while createObnModel fills the upload record and
 * setDataToBuffer writes it to a stream. Crash records also merge: foldRepeat adds a later
 * occurrence to a record, and dropReported takes away what an upload has delivered. Those two
 * share the crash_times.log attachment, a list of times joined by semicolons. The strategy goes
 * the other way, being read from a server reply.
 */
#include "sdk/crix/CrixRecords.h"

#include <algorithm>
#include <cstdlib>

#include "platform/text/Format.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixSettings.h"

namespace crixsdk {

using platform::ArchiveClasses;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

void putString(KeyedArchiver& c, const std::string& value, const char* key) {
    c.encodeObject(Value(value), key);
}

// A missing string and an empty one both come back empty, so the decoders need no check of their
// own.
std::string getString(KeyedUnarchiver& c, const char* key) { return c.decodeStringForKey(key).value_or(""); }

void putMap(KeyedArchiver& c, const StringMap& map, const char* key) {
    Value::Dictionary dict;
    for (const auto& [k, v] : map) dict[k] = v;
    c.encodeObject(Value(std::move(dict)), key);
}

// Returns nullopt both for a map that is absent and for one that is malformed; only the second
// also marks the coder as failed, which is how CrixExpObj::initWithCoder tells them apart.
std::optional<StringMap> getMap(KeyedUnarchiver& c, const char* key) {
    Value value = c.decodeObjectOfClassesForKey(ArchiveClasses::Dictionary | ArchiveClasses::String, key);
    const auto* dict = value.dictionaryIf();
    if (!dict) return std::nullopt;
    StringMap out;
    for (const auto& [k, v] : *dict) {
        // One value that is not a string rejects the whole map rather than dropping that entry.
        if (!v.isString()) {
            c.failWithError(
                platform::Error(platform::Error::kCocoaErrorDomain, KeyedUnarchiver::kReadCorruptError));
            return std::nullopt;
        }
        out[k] = *v.stringIf();
    }
    return out;
}

// Null entries are left out, so the archived list can be shorter than the one in memory and its
// positions can shift.
template <class T>
std::vector<std::shared_ptr<const platform::Coding>> codings(const std::vector<std::shared_ptr<T>>& list) {
    std::vector<std::shared_ptr<const platform::Coding>> out;
    for (const auto& item : list)
        if (item) out.push_back(item);
    return out;
}

// A non-owning handle for archiving an object that is not held by a shared pointer.
std::shared_ptr<const platform::Coding> unowned(const platform::Coding* object) {
    // The aliasing constructor with an empty owner yields a pointer that never deletes the object.
    // The object must therefore outlive every use of the handle.
    return std::shared_ptr<const platform::Coding>(std::shared_ptr<void>(), object);
}

}  // namespace

// ---- CrixLocalObject ----

platform::Data CrixLocalObject::encodeData() {
    auto data = KeyedArchiver::archivedDataWithRootObject(unowned(this));
    if (!data) return {};
    // Set after archiving, so the archive itself still carries the previous encLen.
    // setEncodeDataAs makes up for that by taking the length from the data it reads.
    encLen = static_cast<int64_t>(data->size());
    return *data;
}

// Each record derived from CrixLocalObject calls this before writing its own fields, so a subclass
// must not reuse these four keys for something else.
void CrixLocalObject::encodeBase(KeyedArchiver& c) const {
    c.encodeInt64(md5, "md5");
    c.encodeInt64(time, "time");
    c.encodeInt32(dcount, "dcount");
    c.encodeInt64(encLen, "encLen");
}

void CrixLocalObject::decodeBase(KeyedUnarchiver& c) {
    md5 = c.decodeInt64ForKey("md5");
    time = c.decodeInt64ForKey("time");
    dcount = c.decodeInt32ForKey("dcount");
    encLen = c.decodeInt64ForKey("encLen");
}

// Shared by the setEncodeData methods of the crash, summary and strategy records. On failure it
// returns false and leaves self untouched, because the decoded object is built apart and assigned
// only at the end.
template <class T>
bool CrixLocalObject::setEncodeDataAs(T& self, const platform::Data& data) {
    // Empty data gets only a warning and never reaches the unarchiver, unlike data that fails to
    // decode, which is logged as an error.
    if (data.empty()) {
        crixWarn("data is nil, can not instance %@", std::string(T::kClassName));
        return false;
    }
    platform::Error error;
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<T>(data, &error);
    if (!decoded) {
        crixError("got %@ in CrixPersistObject setEncodeData for %@", error.localizedDescription(),
                  std::string(T::kClassName));
        return false;
    }
    // Replaces the whole object, so fields missing from the archive end up with the decoder's
    // defaults rather than their former values.
    self = *decoded;
    self.encLen = static_cast<int64_t>(data.size());
    return true;
}

// ---- CrixAppInfo ----

void CrixAppInfo::encodeWithCoder(KeyedArchiver& c) const {
    encodeBase(c);
    putString(c, processName, "processName");
    putString(c, cpuArchVersion, "cpuArchVersion");
    putString(c, processUUID, "processUUID");
    putString(c, processBaseAddr, "processBaseAddr");
    putString(c, version, "version");
    putString(c, endAddress, "endAddress");
    putString(c, path, "path");
}

std::shared_ptr<CrixAppInfo> CrixAppInfo::initWithCoder(KeyedUnarchiver& c) {
    auto o = std::make_shared<CrixAppInfo>();
    o->decodeBase(c);
    o->processName = getString(c, "processName");
    o->cpuArchVersion = getString(c, "cpuArchVersion");
    o->processUUID = getString(c, "processUUID");
    o->processBaseAddr = getString(c, "processBaseAddr");
    o->version = getString(c, "version");
    o->endAddress = getString(c, "endAddress");
    o->path = getString(c, "path");
    return o;
}

void CrixAppInfo::createObnModel(crix::AppInfo& out) const {
    out.processName = processName;
    out.processUUID = processUUID;
    out.cpuArchVersion = cpuArchVersion;
    out.processBaseAddr = processBaseAddr;
    out.version = version;
    // The end address and the path have no field of their own in the upload record and go into
    // detailMap, and only when they are not empty.
    if (!endAddress.empty()) out.detailMap["A39"] = endAddress;
    if (!path.empty()) out.detailMap["A40"] = path;
}

std::string CrixAppInfo::description() const {
    return processBaseAddr + " " + processName + " " + cpuArchVersion + " <" + processUUID + "> " + version;
}

// ---- CrixAppSession ----

void CrixAppSession::encodeWithCoder(KeyedArchiver& c) const {
    encodeBase(c);
    putString(c, sessionId, "sessionId");
    Value::Array list;
    // Each event becomes a plain string value, the one kind that initWithCoder accepts back.
    for (const auto& e : events) list.emplace_back(e);
    c.encodeObject(Value(std::move(list)), "events");
}

std::shared_ptr<CrixAppSession> CrixAppSession::initWithCoder(KeyedUnarchiver& c) {
    auto o = std::make_shared<CrixAppSession>();
    o->decodeBase(c);
    o->sessionId = getString(c, "sessionId");
    Value list = c.decodeObjectOfClassesForKey(ArchiveClasses::Array | ArchiveClasses::String, "events");
    // Entries that are not strings are skipped and the rest is kept, which is more lenient than
    // getMap, where one such entry rejects everything.
    if (const auto* array = list.arrayIf())
        for (const auto& e : *array)
            if (e.isString()) o->events.push_back(*e.stringIf());
    return o;
}

void CrixAppSession::createObnModel(crix::AppSession& out) const {
    out.sessionId = sessionId;
    out.events = events;
}

// ---- CrixExpAttachment ----

void CrixExpAttachment::encodeWithCoder(KeyedArchiver& c) const {
    encodeBase(c);
    c.encodeInt32(type, "type");
    putString(c, fileName, "fileName");
    c.encodeObject(Value(data), "data");
}

std::shared_ptr<CrixExpAttachment> CrixExpAttachment::initWithCoder(KeyedUnarchiver& c) {
    auto o = std::make_shared<CrixExpAttachment>();
    o->decodeBase(c);
    // Stored as 32 bits but held as 8, so only values from -128 to 127 come back unchanged.
    o->type = static_cast<int8_t>(c.decodeInt32ForKey("type"));
    o->fileName = getString(c, "fileName");
    o->data = c.decodeDataForKey("data").value_or(platform::Data{});
    return o;
}

void CrixExpAttachment::createObnModel(crix::Attachment& out) const {
    out.type = type;
    out.fileName = fileName;
    out.data = data;
}

// ---- CrixExpObj ----

void CrixExpObj::encodeWithCoder(KeyedArchiver& c) const {
    encodeBase(c);
    putString(c, crashType, "crashType");
    c.encodeInt64(cashTime, "cashTime");
    putString(c, exceptionType, "exceptionType");
    putString(c, excepitonAddress, "excepitonAddress");
    putString(c, callStack, "callStack");
    putString(c, causedBy, "causedBy");
    putString(c, threadName, "threadName");
    putString(c, hash, "hash");
    putMap(c, allStacks, "allStacks");
    // A null image or session writes no key at all.
    if (appInfo) c.encodeObject(std::shared_ptr<const platform::Coding>(appInfo), "appInfo");
    c.encodeObjects(codings(appInfoList), "appInfoList");
    putString(c, deviceId, "deviceId");
    putString(c, userId, "userId");
    putString(c, expUid, "expUid");
    c.encodeObjects(codings(attachmentList), "attachmentList");
    // Written only when set, and read back without a default, so an unset valueMap and an empty
    // one stay different after a round trip. allStacks and userMap have no such distinction.
    if (valueMap) putMap(c, *valueMap, "valueMap");
    putMap(c, userMap, "userMap");
    if (sessionInfo) c.encodeObject(std::shared_ptr<const platform::Coding>(sessionInfo), "sessionInfo");
}

// Reads every field first and checks the coder once at the end, so one malformed nested part
// rejects the whole crash record.
std::shared_ptr<CrixExpObj> CrixExpObj::initWithCoder(KeyedUnarchiver& c) {
    auto o = std::make_shared<CrixExpObj>();
    o->decodeBase(c);
    o->crashType = getString(c, "crashType");
    o->cashTime = c.decodeInt64ForKey("cashTime");
    o->exceptionType = getString(c, "exceptionType");
    o->excepitonAddress = getString(c, "excepitonAddress");
    o->callStack = getString(c, "callStack");
    o->causedBy = getString(c, "causedBy");
    o->threadName = getString(c, "threadName");
    o->hash = getString(c, "hash");
    o->allStacks = getMap(c, "allStacks").value_or(StringMap{});
    o->appInfo = c.decodeObjectOfClass<CrixAppInfo>("appInfo");
    o->appInfoList = c.decodeArrayOfObjectsOfClass<CrixAppInfo>("appInfoList");
    o->deviceId = getString(c, "deviceId");
    o->userId = getString(c, "userId");
    o->expUid = getString(c, "expUid");
    o->attachmentList = c.decodeArrayOfObjectsOfClass<CrixExpAttachment>("attachmentList");
    o->valueMap = getMap(c, "valueMap");
    o->userMap = getMap(c, "userMap").value_or(StringMap{});
    o->sessionInfo = c.decodeObjectOfClass<CrixAppSession>("sessionInfo");
    // Catches what getMap reported through failWithError; without this check a record with a
    // corrupt map would be accepted with that map empty or unset.
    if (c.error()) return nullptr;
    return o;
}

bool CrixExpObj::setEncodeData(const platform::Data& data) { return setEncodeDataAs(*this, data); }

namespace {
// foldRepeat and dropReported find the list of times by this file name, so it must not be used for
// any other attachment.
constexpr const char* kCrashTimes = "crash_times.log";

// Splits the list at its semicolons: 10;20 gives two entries and empty data gives none. A trailing
// separator counts as one more empty entry, so 10; gives two.
std::vector<std::string> splitTimes(const platform::Data& data) {
    std::vector<std::string> times;
    std::string current;
    for (uint8_t c : data) {
        if (c == ';') {
            times.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it is filled
            // again.
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    if (!current.empty() || !times.empty()) times.push_back(std::move(current));
    return times;
}

// Crash types come in pairs, 100 with 200 and 104 with 204; the higher one marks a record that has
// repeats. This test picks the pair.
bool isEngineType(const std::string& type) { return type == "104" || type == "204"; }
}  // namespace

// Merges a later occurrence into this record. The record keeps its own cashTime and stack, takes
// over the repeat's expUid, and appends the repeat's times. With stored times 400 and a repeat at
// 500 that already lists 600;700, the attachment becomes 400;500;600;700.
void CrixExpObj::foldRepeat(const CrixExpObj& repeat) {
    expUid = repeat.expUid;
    // The repeat's own time, then those of the repeats it counted already.
    std::string time = std::to_string(repeat.cashTime);
    for (const auto& a : repeat.attachmentList)
        if (a && a->fileName == kCrashTimes && !a->data.empty())
            time += ";" + std::string(a->data.begin(), a->data.end());
    // Stays false when the record has no list of times yet, which is the case for its first
    // repeat.
    bool updated = false;
    for (auto& a : attachmentList)
        if (a && a->fileName == kCrashTimes) {
            // A copy: an earlier copy of the record (one being sent) may share the attachment.
            auto copy = std::make_shared<CrixExpAttachment>(*a);
            copy->data.push_back(';');
            copy->data.insert(copy->data.end(), time.begin(), time.end());
            a = copy;
            crixInfo("udpate creash times attch ");
            updated = true;
        }
    // The first repeat creates the attachment with its times alone; the record's own time stays in
    // cashTime and is not part of the list.
    if (!updated) {
        auto times = std::make_shared<CrixExpAttachment>();
        times->type = 11;
        times->fileName = kCrashTimes;
        times->data.assign(time.begin(), time.end());
        attachmentList.push_back(times);
        crixInfo("create creash times attch ");
    }
    // The pair follows the type of the repeat, not the one this record had before.
    crashType = isEngineType(repeat.crashType) ? "204" : "200";
    dcount += repeat.crashCount();
}

// Tells whether the record is still as it was when sent went up. Folding in a repeat changes
// expUid and the count, so a record that grew during the upload compares unequal and its newer
// repeats can be kept.
bool CrixExpObj::holdsNoMoreThan(const CrixExpObj& sent) const {
    return dcount == sent.dcount && time == sent.time && expUid == sent.expUid;
}

// Removes from this record what the upload of sent delivered and keeps what was folded in since.
// Take a count of 3, times 10;20;30 and one repeat in sent: 10 goes and the count becomes 2. If
// firstReported is set, 20 then becomes cashTime, 30 stays in the list and the count ends at 1.
void CrixExpObj::dropReported(const CrixExpObj& sent, bool firstReported) {
    const int reported = sent.dcount;  // repeats that went up with `sent`
    // Both stay at their defaults when no list of times exists, and the steps below then work on
    // the count alone.
    std::vector<std::string> times;
    auto slot = attachmentList.end();
    for (auto it = attachmentList.begin(); it != attachmentList.end(); ++it)
        if (*it && (*it)->fileName == kCrashTimes) {
            times = splitTimes((*it)->data);
            slot = it;
        }
    // foldRepeat appends, so the oldest times stand at the front and are the ones sent already
    // held. The bound keeps the erase inside the list when it has fewer entries than the count
    // says.
    const size_t gone = std::min(times.size(), static_cast<size_t>(reported));
    times.erase(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(gone));
    // Held at 0 so that a sent count above the present one cannot turn it negative.
    dcount = std::max(0, dcount - reported);
    if (firstReported && dcount > 0) {
        // The first repeat not yet reported becomes the record's own occurrence.
        if (!times.empty()) {
            cashTime = std::strtoll(times.front().c_str(), nullptr, 10);
            times.erase(times.begin());
        }
        // The promoted repeat is now the record itself and no longer counts as a repeat.
        dcount -= 1;
    }
    // The iterator is still valid, as attachmentList has not been changed since the search.
    if (slot != attachmentList.end()) {
        if (times.empty()) {
            attachmentList.erase(slot);
        } else {
            // Joins without a trailing separator, because splitTimes would read one as an extra
            // empty time.
            std::string text;
            for (const auto& t : times) text += (text.empty() ? "" : ";") + t;
            // Works on a copy for the same reason as foldRepeat: an earlier copy of the record may
            // share this attachment.
            auto copy = std::make_shared<CrixExpAttachment>(**slot);
            copy->data.assign(text.begin(), text.end());
            *slot = copy;
        }
    }
    // With no repeats left the type goes back to its single form: 204 becomes 104 and 200 becomes
    // 100.
    if (dcount == 0 && firstReported) crashType = isEngineType(crashType) ? "104" : "100";
}

// Fills an upload record that is expected to be fresh, since attachments and images are appended
// to its lists. The md5, time, encLen and hash fields are not copied.
void CrixExpObj::createObnModel(crix::ExceptionUpload& out) const {
    out.cashTime = cashTime;
    out.exceptionType = exceptionType;
    out.excepitonAddress = excepitonAddress;
    out.threadName = threadName;
    out.callStack = callStack;
    out.causedBy = causedBy;
    for (const auto& a : attachmentList) {
        // Null entries are skipped, so the uploaded list can be shorter than the local one.
        if (!a) continue;
        crix::Attachment item;
        a->createObnModel(item);
        out.attachmentList.push_back(std::move(item));
    }
    for (const auto& info : appInfoList) {
        if (!info) continue;
        crix::AppInfo item;
        info->createObnModel(item);
        out.appInfoList.push_back(std::move(item));
    }
    if (appInfo) {
        // Only the image's identity: its version and map are not sent for the process itself.
        out.appInfo.processName = appInfo->processName;
        out.appInfo.cpuArchVersion = appInfo->cpuArchVersion;
        out.appInfo.processUUID = appInfo->processUUID;
        out.appInfo.processBaseAddr = appInfo->processBaseAddr;
    }
    // Without a session the upload record keeps its default sessionInfo.
    if (sessionInfo) sessionInfo->createObnModel(out.sessionInfo);
    out.dcount = dcount;
    out.crashType = crashType;
    out.userId = userId;
    out.deviceId = deviceId;
    out.expUid = expUid;
    if (valueMap) out.valueMap = *valueMap;
    out.allStacks = allStacks;
    out.userMap = userMap;
}

// Appends to out without clearing it, so the caller passes an empty vector unless it wants to
// extend one.
void CrixExceptionUploadPackage::createObnModel(std::vector<crix::ExceptionUpload>& out) const {
    for (const auto& e : list) {
        if (!e) continue;
        crix::ExceptionUpload item;
        e->createObnModel(item);
        out.push_back(std::move(item));
    }
}

// Called by CrixRequestPackage::createObnModel to write the body of a request. A null stream is
// logged and nothing is written.
void CrixExceptionUploadPackage::setDataToBuffer(HyxOut* xout) const {
    if (!xout) {
        crixError("CrixExceptionUploadPackage setDataToBuffer meet nil xout");
        return;
    }
    // The records are first converted in full and then written in one call, so a list without
    // usable entries is still written, as an empty one.
    std::vector<crix::ExceptionUpload> records;
    createObnModel(records);
    xout->writeStructList(records, 0);
}

// ---- CrixSummaryInfo ----

void CrixSummaryInfo::encodeWithCoder(KeyedArchiver& c) const {
    encodeBase(c);
    c.encodeInt64(startTime, "startTime");
    c.encodeInt32(startType, "startType");
    putString(c, userid, "userid");
    putString(c, proc, "proc");
    putString(c, sessionId, "sessionId");
}

std::shared_ptr<CrixSummaryInfo> CrixSummaryInfo::initWithCoder(KeyedUnarchiver& c) {
    auto o = std::make_shared<CrixSummaryInfo>();
    o->decodeBase(c);
    o->startTime = c.decodeInt64ForKey("startTime");
    o->startType = c.decodeInt32ForKey("startType");
    o->userid = getString(c, "userid");
    o->proc = getString(c, "proc");
    o->sessionId = getString(c, "sessionId");
    return o;
}

bool CrixSummaryInfo::setEncodeData(const platform::Data& data) { return setEncodeDataAs(*this, data); }

void CrixSummaryInfo::createObnModel(crix::SummaryInfo& out) const {
    out.startTime = startTime;
    // Narrowed to 8 bits for the wire; the archive keeps all 32.
    out.startType = static_cast<int8_t>(startType);
    out.userid = userid;
    out.proc = proc;
    out.sessionId = sessionId;
}

void CrixUserInfoPackage::createObnModel(crix::UserInfoPackage& out) const {
    out.type = static_cast<int8_t>(type);
    out.deviceId = deviceId;
    out.proceName = proceName;
    for (const auto& s : summaryInfos) {
        // A null summary is skipped rather than sent as an empty record.
        if (!s) continue;
        crix::SummaryInfo item;
        s->createObnModel(item);
        out.summaryInfos.push_back(std::move(item));
    }
    if (valueMap) out.valueMap = *valueMap;
}

void CrixUserInfoPackage::setDataToBuffer(HyxOut* xout) const {
    if (!xout) {
        crixError("CrixUserInfoPackage setDataToBuffer meet nil xout");
        return;
    }
    crix::UserInfoPackage record;
    createObnModel(record);
    // Writes the record's fields straight into the stream, not as a list like the crash upload
    // does.
    record.writeTo(*xout);
}

// ---- CrixLocalStrategy ----

CrixLocalStrategy::CrixLocalStrategy() {
    // A new strategy works without any server reply: both addresses start as the default one, and
    // the keys are the built-in pair from the same settings snapshot.
    const CrixSettings settings = CrixSettings::current();
    url = settings.defaultUrl();
    expUrl = url;
    encKey = settings.requestKey;
    encPubKey = settings.replyKey;
}

void CrixLocalStrategy::encodeWithCoder(KeyedArchiver& c) const {
    encodeBase(c);
    c.encodeBool(enable, "enable");
    c.encodeBool(userInfoEnable, "userInfoEnable");
    c.encodeBool(queryEnable, "queryEnable");
    putString(c, url, "url");
    putString(c, expUrl, "expUrl");
    putString(c, encKey, "encKey");
    putString(c, encPubKey, "encPubKey");
    if (valueMap) putMap(c, *valueMap, "valueMap");
}

// The constructor's defaults do not survive decoding: an address or key missing from the archive
// comes back empty, not as the settings' value.
std::shared_ptr<CrixLocalStrategy> CrixLocalStrategy::initWithCoder(KeyedUnarchiver& c) {
    auto o = std::make_shared<CrixLocalStrategy>();
    o->decodeBase(c);
    o->enable = c.decodeBoolForKey("enable");
    o->userInfoEnable = c.decodeBoolForKey("userInfoEnable");
    o->queryEnable = c.decodeBoolForKey("queryEnable");
    o->url = getString(c, "url");
    o->expUrl = getString(c, "expUrl");
    o->encKey = getString(c, "encKey");
    o->encPubKey = getString(c, "encPubKey");
    o->valueMap = getMap(c, "valueMap");
    return o;
}

bool CrixLocalStrategy::setEncodeData(const platform::Data& data) { return setEncodeDataAs(*this, data); }

// Takes over a strategy sent by the server. Everything is read into a local record first, so a
// reply that does not decode leaves the present strategy unchanged.
void CrixLocalStrategy::initLocalObjWithObnBuffer(HyxIn& in) {
    crix::LocalStrategy record;
    try {
        record.readFrom(in);
    } catch (const std::exception& e) {
        crixError("strategy processing occur error: %s", std::string(e.what()));
        // Passed on so that CrixReqDataPackage::initWithRspData reports the reply as failed,
        // instead of delivering a response with an unfilled strategy.
        throw;
    }
    // The addresses arrive unauthenticated: only http and https are taken; anything else leaves
    // the field empty, so the default address serves.
    auto web = [](const std::string& address) {
        const bool ok = address.rfind("http://", 0) == 0 || address.rfind("https://", 0) == 0;
        // An empty address is simply passed on as empty; the warning is for one that was given and
        // not taken.
        if (!ok && !address.empty()) crixWarn("strategy address refused, only http and https are used");
        return ok ? address : std::string();
    };
    enable = record.enable;
    userInfoEnable = record.userInfoEnable;
    queryEnable = record.queryEnable;
    url = web(record.url);
    expUrl = web(record.expUrl);
    // Keys are stored as they came, whatever their length; effectiveKey deals with a short one
    // when a package uses it.
    encKey = record.keys.encKey;
    encPubKey = record.keys.encPubKey;
    valueMap = record.valueMap;
}

// Compares the settings themselves and leaves out the base fields such as md5 and time. Two
// distinct objects are equal only when both have a valueMap, so if either lacks one the answer is
// false; an object always equals itself.
bool CrixLocalStrategy::isEqual(const CrixLocalStrategy* other) const {
    if (other == this) return true;
    if (!other) return false;
    return enable == other->enable && userInfoEnable == other->userInfoEnable &&
           queryEnable == other->queryEnable && url == other->url && expUrl == other->expUrl &&
           encKey == other->encKey && encPubKey == other->encPubKey && valueMap && other->valueMap &&
           *valueMap == *other->valueMap;
}

std::string CrixLocalStrategy::debugDescription() const {
    std::string map = "{";
    if (valueMap)
        for (const auto& [k, v] : *valueMap) map += k + " = " + v + "; ";
    map += "}";
    // Shows only whether a key is set; neither its text nor its length gets into the description.
    auto mask = [](const std::string& key) {
        return key.empty() ? std::string("<empty>") : std::string("********");
    };
    return platform::stringWithFormat("Strategy: [%d, %d, %d] [%@] [%@] keys [%@, %@] %@", int(enable),
                                      int(userInfoEnable), int(queryEnable), url, expUrl, mask(encKey),
                                      mask(encPubKey), map);
}

// ---- CrixCrashMetaData ----

void CrixCrashMetaData::encodeWithCoder(KeyedArchiver& c) const {
    // These names are the archive's format, so they stay as spelled, uplaoded included: under a
    // changed name, entries in existing archives would no longer be found. Here md5 is a string,
    // unlike the number under the same key in CrixLocalObject.
    putString(c, md5, "md5");
    putString(c, file, "file");
    c.encodeInt64(time, "time");
    c.encodeBool(hasNew, "hasNew");
    c.encodeBool(uplaoded, "uplaoded");
}

std::shared_ptr<CrixCrashMetaData> CrixCrashMetaData::initWithCoder(KeyedUnarchiver& c) {
    auto o = std::make_shared<CrixCrashMetaData>();
    o->md5 = getString(c, "md5");
    o->file = getString(c, "file");
    o->time = c.decodeInt64ForKey("time");
    o->hasNew = c.decodeBoolForKey("hasNew");
    o->uplaoded = c.decodeBoolForKey("uplaoded");
    return o;
}

// An archive that cannot be made comes back as empty data, which setEncodeData then refuses.
platform::Data CrixCrashMetaData::encodeData() const {
    return KeyedArchiver::archivedDataWithRootObject(unowned(this)).value_or(platform::Data{});
}

// Same contract as setEncodeDataAs, false with the object unchanged on empty or unreadable data,
// but without an encLen to update.
bool CrixCrashMetaData::setEncodeData(const platform::Data& data) {
    if (data.empty()) {
        crixWarn("data is nil, can not instance %@", std::string(kClassName));
        return false;
    }
    platform::Error error;
    auto decoded = KeyedUnarchiver::unarchivedObjectOfClass<CrixCrashMetaData>(data, &error);
    if (!decoded) {
        crixError("got %@ in CrixCrashMetaData setEncodeData for %@", error.localizedDescription(),
                  std::string(kClassName));
        return false;
    }
    *this = *decoded;
    return true;
}

}  // namespace crixsdk
