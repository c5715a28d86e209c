#include "sdk/crix/CrixFilePersistHandler.h"

#include <algorithm>

#include "platform/core/NeverDestroyed.h"
#include "platform/storage/FileManager.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/KeptFile.h"
#include "sdk/common/KeptDatabase.h"
#include "sdk/crix/CrixFiles.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSettings.h"

namespace crixsdk {

using platform::Value;

namespace {
std::mutex gMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixFilePersistHandler>> gHandlerHeld;
std::shared_ptr<CrixFilePersistHandler>& gHandler = gHandlerHeld.value;
constexpr size_t kMaxFileSize = 64u << 20;

// The folder's files follow the kept-file rule; their lines carry the SDK's tag and are written at
// every log level (and reach the application's log).
const platform::KeptFileLog& say() {
    // Never destroyed: the SDK's queues may still log while the process exits.
    static const platform::NeverDestroyed<platform::KeptFileLog> log(sdkcommon::taggedLog("CRIX <ERROR>: "));
    return log.value;
}

platform::KeptFileRead read(const std::string& path) { return platform::readKeptFile(path, kMaxFileSize); }

// Moves a damaged file of the folder aside; false when it stays.
bool setAside(const std::string& path, std::string_view what, std::string_view reason) {
    return platform::setAsideDamagedFile(path, what, reason, say()).has_value();
}

// One of the folder's property lists: nullopt when it is missing, damaged (moved aside, or left in
// place when it cannot be) or cannot be read now; `unread` then tells the last two apart.
std::optional<Value> readList(const std::string& path, std::string_view what, bool dictionary, bool* unread) {
    *unread = false;
    const auto file = read(path);
    if (file.missing()) return std::nullopt;
    if (file.unreadable()) {
        platform::reportUnreadableFile(path, what, file.reason, say());
        *unread = true;
        return std::nullopt;
    }
    std::string damage = file.reason;
    if (file.read()) {
        if (auto plist = platform::PropertyList::propertyListWithData(file.bytes))
            if (dictionary ? plist->dictionaryIf() != nullptr : plist->arrayIf() != nullptr) return plist;
        damage = dictionary ? "is not a property-list dictionary" : "is not a property-list array";
    }
    *unread = !setAside(path, what, damage);
    return std::nullopt;
}

bool isRecordFileName(const std::string& name) {
    return name.rfind(".crash_", 0) == 0 && name != ".crash_meta.data" && !platform::isDamagedCopyName(name);
}
}  // namespace

std::shared_ptr<CrixFilePersistHandler> CrixFilePersistHandler::sharedInstance() {
    std::lock_guard lock(gMutex);
    if (!gHandler) gHandler = std::make_shared<CrixFilePersistHandler>();
    return gHandler;
}

void CrixFilePersistHandler::resetShared() {
    std::lock_guard lock(gMutex);
    gHandler.reset();
}

CrixFilePersistHandler::CrixFilePersistHandler() {
    folderPath_ = CrixFiles::defaultFolder();
    CrixFiles::ensurePrivateFolder(folderPath_);
    crashMetaFile_ = platform::stringByAppendingPathComponent(folderPath_, ".crash_meta.data");
    userinfoFile_ = platform::stringByAppendingPathComponent(folderPath_, ".user_info.data");
    cmmstrategyFile_ = platform::stringByAppendingPathComponent(folderPath_, ".new_strategy.data");
}

std::string CrixFilePersistHandler::folderPath() {
    std::lock_guard lock(mutex_);
    return folderPath_;
}

std::map<std::string, std::shared_ptr<CrixCrashMetaData>> CrixFilePersistHandler::crashMetas() {
    std::lock_guard lock(mutex_);
    return allCrashMetas_;
}

bool CrixFilePersistHandler::changeDbPath(const std::string& path) {
    if (path.empty()) return false;
    std::lock_guard lock(mutex_);
    if (!platform::fileExistsAtPath(path)) {
        crixInfo("create dir %@", path);
        if (!CrixFiles::ensurePrivateFolder(path)) {
            crixError("error reset db path");
            return false;
        }
    }
    folderPath_ = path;
    crixInfo("**reset default crash data path %@ ", path);
    crashMetaFile_ = platform::stringByAppendingPathComponent(path, ".crash_meta.data");
    userinfoFile_ = platform::stringByAppendingPathComponent(path, ".user_info.data");
    cmmstrategyFile_ = platform::stringByAppendingPathComponent(path, ".new_strategy.data");
    return true;
}

void CrixFilePersistHandler::loadAllDatas() {
    std::lock_guard lock(mutex_);
    if (dataLoaded_ && userInfosLoaded_) return;
    if (CrixModelBase::getDefualtAnaModel()->isVersionChanged() && !versionCleaned_) {
        crixInfo("clean old version userinfo and crashes");
        if (platform::fileExistsAtPath(userinfoFile_)) {
            platform::Error error;
            if (!platform::removeItemAtPath(userinfoFile_, &error))
                crixError("clean old version userinfo file failed %@", error.localizedDescription());
        }
        deleteAllCrashes();
        versionCleaned_ = userInfosLoaded_ = dataLoaded_ = true;
        return;
    }
    if (!userInfosLoaded_) {
        bool unread = false;
        auto plist = readList(userinfoFile_, "session summaries", false, &unread);
        // What this run added before the file could be read stays, after what the file holds.
        auto added = std::move(allUserInfos_);
        allUserInfos_.clear();
        if (plist)
            for (const auto& item : *plist->arrayIf()) {
                auto info = std::make_shared<CrixSummaryInfo>();
                if (const auto* bytes = item.dataIf()) info->setEncodeData(*bytes);
                allUserInfos_.push_back(info);
            }
        allUserInfos_.insert(allUserInfos_.end(), added.begin(), added.end());
        // Summaries that could not be read are read again at the next call; until then the file
        // is not written over.
        userInfosLoaded_ = !unread;
        crixInfo("**CRIX File Persist**LOADED %d userinfos", int(allUserInfos_.size()));
    }
    if (dataLoaded_) return;
    bool unread = false;
    auto plist = readList(crashMetaFile_, "crash index", true, &unread);
    if (unread) return;  // the index stays as it is, and nothing is written over it
    // What this run saved before the index could be read stays, over what the file holds.
    auto saved = std::move(allCrashMetas_);
    allCrashMetas_.clear();
    bool rebuilt = false;
    if (plist)
        for (const auto& [key, value] : *plist->dictionaryIf()) {
            const auto* bytes = value.dataIf();
            auto meta = std::make_shared<CrixCrashMetaData>();
            // An entry that does not decode names no record: the record is found again below.
            if (!bytes || !meta->setEncodeData(*bytes) || meta->file.empty()) {
                rebuilt = true;
                continue;
            }
            allCrashMetas_[key] = meta;
        }
    for (auto& [key, meta] : saved) allCrashMetas_[key] = meta;
    dataLoaded_ = true;
    if (adoptRecordFiles() || rebuilt || !saved.empty()) persistAllCrashMetaDatas();
    crixInfo("**CRIX File Persist**LOADED %d crashes", int(allCrashMetas_.size()));
}

// A record file that no index entry names (the index was lost, cut short or had entries that did
// not decode) would otherwise never be sent: it is read and put back into the index. One that
// cannot be read now is left for a later start; one that is read and refused is moved aside.
// True when the index changed.
bool CrixFilePersistHandler::adoptRecordFiles() {
    auto names = platform::contentsOfDirectoryAtPath(folderPath_);
    if (!names) return false;
    bool changed = false;
    for (const auto& name : *names) {
        if (!isRecordFileName(name)) continue;
        bool named = false;
        for (const auto& [key, meta] : allCrashMetas_) named = named || meta->file == name;
        if (named) continue;
        const std::string path = platform::stringByAppendingPathComponent(folderPath_, name);
        const auto file = read(path);
        if (file.missing() || file.unreadable()) continue;
        auto exp = std::make_shared<CrixExpObj>();
        if (!file.read() || !exp->setEncodeData(file.bytes) || exp->hash.empty()) {
            setAside(path, "crash record", file.read() ? "is not a crash record" : file.reason);
            continue;
        }
        if (unindexed_.count(exp->expUid)) continue;  // saved this run beside an unreadable record
        if (auto old = allCrashMetas_.find(exp->hash); old != allCrashMetas_.end()) {
            // Another file of an indexed crash. One with occurrences of its own (saved while the
            // indexed record could not be read) is counted in that record. Of two copies of one
            // record (same first occurrence) the one that counts more is the record; the other is
            // left, to be removed as invalid.
            auto indexed = recordOf(old->second);
            if (!indexed) continue;
            if (indexed->cashTime != exp->cashTime) {
                indexed->foldRepeat(*exp);
                if (!updateOneCrash(indexed)) continue;
                platform::removeItemAtPath(path);
                platform::sayKeptFileLine("CRIX <WARN>: crash record " + path +
                                          " counted in the stored record of its crash");
                continue;
            }
            if (exp->dcount <= indexed->dcount) continue;
        }
        auto meta = std::make_shared<CrixCrashMetaData>();
        meta->md5 = exp->hash;
        meta->file = name;
        meta->time = exp->time;
        meta->hasNew = true;
        allCrashMetas_[exp->hash] = meta;
        platform::sayKeptFileLine("CRIX <WARN>: crash record " + path + " was missing from the index; indexed again");
        changed = true;
    }
    return changed;
}

void CrixFilePersistHandler::loadStrategys() {
    std::lock_guard lock(mutex_);
    if (strategyLoaded_) return;
    const auto file = read(cmmstrategyFile_);
    if (file.unreadable()) {
        // Read again at the next call; the SDK runs meanwhile as if none were stored.
        platform::reportUnreadableFile(cmmstrategyFile_, "strategy", file.reason, say());
        return;
    }
    strategyLoaded_ = true;
    if (file.missing()) return;
    auto strategy = std::make_shared<CrixLocalStrategy>();
    if (!file.read() || !strategy->setEncodeData(file.bytes)) {
        // A damaged strategy file is not applied: the SDK runs as if none were stored, and the
        // next strategy from the server is written in its place.
        setAside(cmmstrategyFile_, "load crix strategy failed: strategy",
                 file.read() ? "is not a strategy archive" : file.reason);
        return;
    }
    commonStrategyData_ = strategy;
}

std::shared_ptr<CrixLocalStrategy> CrixFilePersistHandler::loadCommonStrategyFile() {
    std::lock_guard lock(mutex_);
    loadStrategys();
    return commonStrategyData_;
}

bool CrixFilePersistHandler::saveCommonStrategy(const std::shared_ptr<CrixLocalStrategy>& strategy) {
    if (!strategy) return false;
    std::lock_guard lock(mutex_);
    commonStrategyData_ = strategy;
    auto data = strategy->encodeData();
    if (data.empty()) {
        crixWarn("fail to encode common strategy");
        return false;
    }
    CrixFiles::ensurePrivateFolder(folderPath_);
    if (CrixFiles::writePrivate(cmmstrategyFile_, data))
        crixInfo("saved common strategy ");
    else
        crixWarn("fail to save common strategy");
    return false;
}

void CrixFilePersistHandler::persistAllCrashMetaDatas() {
    std::lock_guard lock(mutex_);
    // An index that could not be read yet is read again first, never written over unread; the
    // record files saved meanwhile are found by their names once it reads.
    loadAllDatas();
    if (!dataLoaded_) return;
    Value::Dictionary dict;
    for (const auto& [key, meta] : allCrashMetas_) {
        auto data = meta->encodeData();
        if (!data.empty()) dict[key] = Value(std::move(data));
    }
    auto plist = platform::PropertyList::dataWithPropertyList(Value(std::move(dict)),
                                                              platform::PropertyListFormat::Binary);
    if (plist) CrixFiles::writePrivate(crashMetaFile_, *plist);
    crixInfo("persistcrash meta data with count %d", int(allCrashMetas_.size()));
}

bool CrixFilePersistHandler::hasCrash() {
    std::lock_guard lock(mutex_);
    return !allCrashMetas_.empty();
}

// Crashes within one second would share the time-stamped name; a suffix keeps each one. The stored
// record of the crash may be written over, unless the new file is to stand `beside` it.
std::string CrixFilePersistHandler::fileNameFor(const CrixExpObj& exp, bool beside) {
    const std::string stamp = CrixDeviceUtil::getFullTimeFileStrBy(double(exp.cashTime / 1000));
    auto taken = [&](const std::string& name) {
        for (const auto& [key, meta] : allCrashMetas_)
            if (meta->file == name && (beside || key != exp.hash)) return true;
        return platform::fileExistsAtPath(platform::stringByAppendingPathComponent(folderPath_, name)) &&
               (beside || !(allCrashMetas_.count(exp.hash) && allCrashMetas_[exp.hash]->file == name));
    };
    std::string name = ".crash_" + stamp + ".data";
    for (int n = 1; taken(name); ++n) name = ".crash_" + stamp + "-" + std::to_string(n) + ".data";
    return name;
}

bool CrixFilePersistHandler::saveOneCrash(const std::shared_ptr<CrixExpObj>& exp) {
    if (!exp) return false;
    std::lock_guard lock(mutex_);
    auto meta = std::make_shared<CrixCrashMetaData>();
    meta->md5 = exp->hash;
    meta->time = exp->time;
    meta->hasNew = true;
    meta->file = fileNameFor(*exp);
    auto data = exp->encodeData();
    if (data.empty()) {
        crixError("**CRIX File Persist**faield to save crash in encoding");
        return false;
    }
    CrixFiles::ensurePrivateFolder(folderPath_);
    const std::string path = platform::stringByAppendingPathComponent(folderPath_, meta->file);
    if (!CrixFiles::writePrivate(path, data)) {
        crixError("**CRIX File Persist**failed sace crash to path %@", path);
        return false;
    }
    if (auto old = allCrashMetas_.find(exp->hash);
        old != allCrashMetas_.end() && old->second->file != meta->file)
        platform::removeItemAtPath(platform::stringByAppendingPathComponent(folderPath_, old->second->file));
    allCrashMetas_[exp->hash] = meta;
    enforceCap();
    persistAllCrashMetaDatas();
    crixInfo("**CRIX File Persist**SAVED one crash with uid %@ and md5 %@ to path %@", exp->expUid, exp->hash,
             path);
    return true;
}

bool CrixFilePersistHandler::saveOrFoldCrash(std::shared_ptr<CrixExpObj>& exp) {
    if (!exp) return false;
    std::lock_guard lock(mutex_);
    std::shared_ptr<CrixExpObj> stored;
    if (auto it = allCrashMetas_.find(exp->hash); it != allCrashMetas_.end()) {
        bool unreadable = false;
        stored = recordOf(it->second, &unreadable);
        if (unreadable) {
            // The stored record of this crash cannot be read now: the new one is written beside
            // it, unindexed, and counted in it when a later start finds it (or deleted once sent).
            const std::string name = fileNameFor(*exp, true);
            CrixFiles::ensurePrivateFolder(folderPath_);
            const auto data = exp->encodeData();
            if (data.empty() ||
                !CrixFiles::writePrivate(platform::stringByAppendingPathComponent(folderPath_, name), data))
                return false;
            unindexed_[exp->expUid] = name;
            return true;
        }
    }
    if (!stored) {
        crixInfo("save one crash");
        return saveOneCrash(exp);
    }
    stored->foldRepeat(*exp);
    exp = stored;
    crixInfo("merge save one crash with %d attaches ", int(stored->attachmentList.size()));
    return updateOneCrash(stored);
}

bool CrixFilePersistHandler::settleUploaded(const std::vector<std::shared_ptr<CrixExpObj>>& sent, bool mergeMode,
                                            int64_t todayStart) {
    std::lock_guard lock(mutex_);
    bool ok = true;
    for (const auto& exp : sent) {
        if (!exp) continue;
        if (auto u = unindexed_.find(exp->expUid); u != unindexed_.end()) {
            platform::removeItemAtPath(platform::stringByAppendingPathComponent(folderPath_, u->second));
            unindexed_.erase(u);
            continue;
        }
        auto it = allCrashMetas_.find(exp->hash);
        if (it == allCrashMetas_.end()) continue;  // gone meanwhile (the cap, a version change)
        // A record that cannot be read now stays: sent again later rather than lost.
        auto stored = recordOf(it->second);
        if (!stored) continue;
        if (!stored->holdsNoMoreThan(*exp)) {
            // Repeats came while the record was out: what was sent goes, they stay to be sent.
            const int before = stored->crashCount();
            stored->dropReported(*exp, !mergeMode);
            crixInfo("%d crashes came while their record was sent; kept for the next upload",
                     before - exp->crashCount());
            ok = updateOneCrash(stored, mergeMode) && ok;
        } else if (!mergeMode) {
            ok = deleteCrash(stored) && ok;
        } else if (exp->time >= todayStart) {
            stored->dcount = 0;
            ok = updateOneCrash(stored, true) && ok;
            crixInfo("update exp with count to %d", 0);
        } else {
            crixInfo("cleaned exp with count %d", exp->dcount);
            ok = deleteCrash(stored) && ok;
        }
    }
    return ok;
}

// While the server is away stored crashes would grow without end: the oldest go beyond the cap.
void CrixFilePersistHandler::enforceCap() {
    const size_t cap = static_cast<size_t>(std::max(1, CrixSettings::current().crashCap));
    while (allCrashMetas_.size() > cap) {
        auto oldest =
            std::min_element(allCrashMetas_.begin(), allCrashMetas_.end(),
                             [](const auto& a, const auto& b) { return a.second->time < b.second->time; });
        crixWarn("stored crashes over the cap of %d, removed the oldest %@", int(cap), oldest->second->file);
        if (!oldest->second->file.empty())
            platform::removeItemAtPath(
                platform::stringByAppendingPathComponent(folderPath_, oldest->second->file));
        allCrashMetas_.erase(oldest);
    }
}

bool CrixFilePersistHandler::updateOneCrash(const std::shared_ptr<CrixExpObj>& exp) {
    std::lock_guard lock(mutex_);
    if (!exp) {
        crixError("error update crash for exp is nil");
        return false;
    }
    auto it = allCrashMetas_.find(exp->hash);
    if (it == allCrashMetas_.end()) {
        crixError("error update crash for meta is nil");
        return false;
    }
    return updateOneCrash(exp, it->second->uplaoded);
}

bool CrixFilePersistHandler::updateOneCrash(const std::shared_ptr<CrixExpObj>& exp, bool uplaoded) {
    std::lock_guard lock(mutex_);
    if (!exp) {
        crixError("error update crash for exp is nil");
        return false;
    }
    // A record saved beside the unreadable stored record of its crash is updated in its own file,
    // never over the stored record (which holds the earlier occurrences).
    if (auto u = unindexed_.find(exp->expUid); u != unindexed_.end()) {
        const auto data = exp->encodeData();
        const std::string path = platform::stringByAppendingPathComponent(folderPath_, u->second);
        return !data.empty() && CrixFiles::writePrivate(path, data);
    }
    auto it = allCrashMetas_.find(exp->hash);
    if (it == allCrashMetas_.end()) {
        crixError("error update crash for meta is nil");
        return false;
    }
    auto meta = it->second;
    meta->hasNew = exp->dcount != 0;
    meta->uplaoded = uplaoded;
    meta->time = exp->time;
    meta->md5 = exp->hash;
    if (meta->file.empty()) meta->file = fileNameFor(*exp);
    auto data = exp->encodeData();
    if (data.empty()) {
        crixError("**CRIX File Persist**failed to Update crash in encoding");
        return false;
    }
    const std::string path = platform::stringByAppendingPathComponent(folderPath_, meta->file);
    if (!CrixFiles::writePrivate(path, data)) {
        crixError("**CRIX File Persist**failed Update crash to path %@", path);
        return false;
    }
    persistAllCrashMetaDatas();
    crixInfo("**CRIX File Persist**Update one crash with uid %@ md5 %@ to path %@", exp->expUid, exp->hash,
             path);
    return true;
}

bool CrixFilePersistHandler::deleteAllCrashes() {
    std::lock_guard lock(mutex_);
    auto names = platform::contentsOfDirectoryAtPath(folderPath_);
    if (!names) return true;
    for (const auto& name : *names) {
        // Damaged copies set aside are kept for a look: they are no records of this folder.
        if (name.rfind(".crash_", 0) != 0 || platform::isDamagedCopyName(name)) continue;
        crixInfo("delete crash file %@", name);
        platform::Error error;
        if (!platform::removeItemAtPath(platform::stringByAppendingPathComponent(folderPath_, name), &error))
            crixError("clean crash file %@ failed %@", name, error.localizedDescription());
    }
    return true;
}

bool CrixFilePersistHandler::deleteAllInvalidCrashes() {
    std::lock_guard lock(mutex_);
    loadAllDatas();
    if (!dataLoaded_) return true;
    if (adoptRecordFiles()) persistAllCrashMetaDatas();
    auto names = platform::contentsOfDirectoryAtPath(folderPath_);
    if (!names) return true;
    for (const auto& name : *names) {
        if (!isRecordFileName(name)) continue;
        bool named = false;
        for (const auto& [key, meta] : allCrashMetas_)
            if (meta->file == name) named = true;
        if (named) continue;
        // Every record file that could be read is indexed now or counted in its crash's record:
        // what is left is an older copy of an indexed record, or a file that could not be read now
        // (kept for the next start).
        const std::string path = platform::stringByAppendingPathComponent(folderPath_, name);
        const auto file = read(path);
        auto exp = std::make_shared<CrixExpObj>();
        if (!file.read() || !exp->setEncodeData(file.bytes) || !allCrashMetas_.count(exp->hash)) continue;
        if (unindexed_.count(exp->expUid)) continue;  // saved this run beside an unreadable record
        const auto indexed = recordOf(allCrashMetas_[exp->hash]);
        if (!indexed || indexed->cashTime != exp->cashTime || exp->dcount > indexed->dcount) continue;
        crixInfo("delete invalid crash file %@", name);
        platform::Error error;
        if (!platform::removeItemAtPath(path, &error))
            crixError("clean crash file %@ failed %@", name, error.localizedDescription());
    }
    return true;
}

std::shared_ptr<CrixExpObj> CrixFilePersistHandler::getByMeta(
    const std::shared_ptr<CrixCrashMetaData>& meta) {
    if (!meta || meta->file.empty()) return nullptr;
    const auto file = read(platform::stringByAppendingPathComponent(folderPath_, meta->file));
    if (!file.read()) return nullptr;
    auto exp = std::make_shared<CrixExpObj>();
    if (!exp->setEncodeData(file.bytes)) return nullptr;
    return exp;
}

// The record an entry names. One that cannot be read now is skipped (entry and file stay); one that
// is read and refused loses its entry and is moved aside.
std::shared_ptr<CrixExpObj> CrixFilePersistHandler::recordOf(const std::shared_ptr<CrixCrashMetaData>& meta,
                                                             bool* unreadable) {
    if (unreadable) *unreadable = false;
    if (!meta || meta->file.empty()) return nullptr;
    const std::string path = platform::stringByAppendingPathComponent(folderPath_, meta->file);
    const auto file = read(path);
    if (file.missing()) return nullptr;
    if (file.unreadable()) {
        platform::reportUnreadableFile(path, "crash record", file.reason, say());
        if (unreadable) *unreadable = true;
        return nullptr;
    }
    auto exp = std::make_shared<CrixExpObj>();
    if (file.read() && exp->setEncodeData(file.bytes)) return exp;
    if (!setAside(path, "crash record", file.read() ? "is not a crash record" : file.reason)) return nullptr;
    for (auto it = allCrashMetas_.begin(); it != allCrashMetas_.end(); ++it)
        if (it->second == meta) {
            allCrashMetas_.erase(it);
            persistAllCrashMetaDatas();
            break;
        }
    return nullptr;
}

std::shared_ptr<CrixExpObj> CrixFilePersistHandler::getLatestCrash() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<CrixCrashMetaData> latest;
    for (const auto& [key, meta] : allCrashMetas_)
        if (meta->time > 0 && (!latest || meta->time > latest->time)) latest = meta;
    return latest ? recordOf(latest) : nullptr;
}

std::shared_ptr<CrixExpObj> CrixFilePersistHandler::getCrashWithMd5(const std::string& hash) {
    std::lock_guard lock(mutex_);
    auto it = allCrashMetas_.find(hash);
    if (hash.empty() || it == allCrashMetas_.end()) return nullptr;
    return recordOf(it->second);
}

bool CrixFilePersistHandler::deleteCrashMeta(const std::shared_ptr<CrixCrashMetaData>& meta) {
    if (!meta) return false;
    crixInfo("deleta one crash meta %@", meta->md5);
    std::lock_guard lock(mutex_);
    for (auto it = allCrashMetas_.begin(); it != allCrashMetas_.end(); ++it)
        if (it->second == meta) {
            allCrashMetas_.erase(it);
            persistAllCrashMetaDatas();
            break;
        }
    if (meta->file.empty()) return false;
    const std::string path = platform::stringByAppendingPathComponent(folderPath_, meta->file);
    if (platform::fileExistsAtPath(path)) {
        platform::Error error;
        if (!platform::removeItemAtPath(path, &error))
            crixError("remove crash file when delete meta failed %@", error.localizedDescription());
    }
    return !platform::fileExistsAtPath(path);
}

bool CrixFilePersistHandler::deleteCrash(const std::shared_ptr<CrixExpObj>& exp) {
    if (!exp) {
        crixError("faield delete crash with nil exp");
        return false;
    }
    crixInfo("deleta one crash %@", exp->expUid);
    std::lock_guard lock(mutex_);
    auto it = allCrashMetas_.find(exp->hash);
    if (it == allCrashMetas_.end()) {
        crixError("faield delete crash with hash %@", exp->hash);
        return false;
    }
    const std::string path = platform::stringByAppendingPathComponent(folderPath_, it->second->file);
    if (platform::fileExistsAtPath(path)) {
        platform::Error error;
        if (!platform::removeItemAtPath(path, &error))
            crixError("remove crash file failed %@", error.localizedDescription());
    }
    allCrashMetas_.erase(it);
    persistAllCrashMetaDatas();
    return true;
}

bool CrixFilePersistHandler::deleteCrashes(const std::vector<std::shared_ptr<CrixExpObj>>& exps) {
    if (exps.empty()) {
        crixError("faield delete crashes with nil exps");
        return false;
    }
    std::lock_guard lock(mutex_);
    for (const auto& exp : exps) {
        if (!exp) continue;
        crixInfo("deleta one crash %@", exp->expUid);
        auto it = allCrashMetas_.find(exp->hash);
        if (it == allCrashMetas_.end()) {
            crixError("faield delete crash with hash %@", exp->hash);
            continue;
        }
        const std::string path = platform::stringByAppendingPathComponent(folderPath_, it->second->file);
        if (platform::fileExistsAtPath(path)) {
            platform::Error error;
            if (!platform::removeItemAtPath(path, &error))
                crixError("remove crash file failed %@", error.localizedDescription());
        }
        allCrashMetas_.erase(it);
    }
    persistAllCrashMetaDatas();
    return true;
}

std::vector<std::shared_ptr<CrixExpObj>> CrixFilePersistHandler::getAllCrashed(int max) {
    std::vector<std::shared_ptr<CrixExpObj>> out;
    if (max < 1) return out;
    std::lock_guard lock(mutex_);
    // Oldest first, so that a server back after a long absence gets them in the order they happened.
    std::vector<std::shared_ptr<CrixCrashMetaData>> metas;
    for (const auto& [key, meta] : allCrashMetas_) metas.push_back(meta);
    std::stable_sort(metas.begin(), metas.end(),
                     [](const auto& a, const auto& b) { return a->time < b->time; });
    for (const auto& meta : metas) {
        if (out.size() >= size_t(max)) break;
        if (auto exp = recordOf(meta)) out.push_back(exp);
    }
    return out;
}

std::vector<std::shared_ptr<CrixExpObj>> CrixFilePersistHandler::getCrashesNeedDel() {
    std::lock_guard lock(mutex_);
    const int64_t today = CrixDeviceUtil::getTimeOfTodayStart();
    std::vector<std::shared_ptr<CrixExpObj>> out;
    for (const auto& [key, meta] : allCrashMetas_)
        if (!meta->hasNew && meta->time < today)
            if (auto exp = getByMeta(meta)) out.push_back(exp);
    return out;
}

std::vector<std::shared_ptr<CrixExpObj>> CrixFilePersistHandler::getCrashesNeedUpload(int max) {
    std::vector<std::shared_ptr<CrixExpObj>> out;
    if (max < 1) return out;
    std::lock_guard lock(mutex_);
    const int64_t today = CrixDeviceUtil::getTimeOfTodayStart();
    for (const auto& [key, meta] : allCrashMetas_)
        if (!meta->uplaoded || (meta->time < today && meta->hasNew))
            if (auto exp = getByMeta(meta)) out.push_back(exp);
    return out;
}

bool CrixFilePersistHandler::saveOneData(const std::shared_ptr<CrixSummaryInfo>& info) {
    std::lock_guard lock(mutex_);
    if (info) allUserInfos_.push_back(info);
    userInfoChanged_ = true;
    return true;
}

bool CrixFilePersistHandler::deleteDatas(const std::vector<std::shared_ptr<CrixSummaryInfo>>& infos) {
    std::lock_guard lock(mutex_);
    for (const auto& info : infos) std::erase(allUserInfos_, info);
    userInfoChanged_ = true;
    persistAllUserInfoDatas();
    return true;
}

std::vector<std::shared_ptr<CrixSummaryInfo>> CrixFilePersistHandler::getAllDatas() {
    std::lock_guard lock(mutex_);
    return allUserInfos_;
}

size_t CrixFilePersistHandler::getCurrSize() {
    std::lock_guard lock(mutex_);
    return allUserInfos_.size();
}

void CrixFilePersistHandler::persistAllUserInfoDatas() {
    std::lock_guard lock(mutex_);
    if (!userInfoChanged_) return;
    if (!userInfosLoaded_) loadAllDatas();
    if (!userInfosLoaded_) return;  // kept in memory until the file has been read
    Value::Array array;
    for (const auto& info : allUserInfos_) {
        auto data = info->encodeData();
        if (!data.empty()) array.emplace_back(std::move(data));
    }
    auto plist = platform::PropertyList::dataWithPropertyList(Value(std::move(array)),
                                                              platform::PropertyListFormat::Binary);
    CrixFiles::ensurePrivateFolder(folderPath_);
    if (plist) CrixFiles::writePrivate(userinfoFile_, *plist);
    crixInfo("persist userinfo data with count %d", int(allUserInfos_.size()));
    userInfoChanged_ = false;
}

}  // namespace crixsdk
