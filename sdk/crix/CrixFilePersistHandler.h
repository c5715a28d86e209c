// The crash SDK's files in Documents/.crix: one file per stored crash, the crash index, the
// pending session summaries and the last server strategy. Every method holds the handler's
// (recursive) lock for its whole work.
//
// The files follow the kept-file rule (platform/storage/KeptFile.h). A file that cannot be read now
// is left as it is and read again later: nothing is written over an index or a summary list that
// has not been read, and a record that cannot be read stays with its entry. Damage is moved aside.
// The index is made again from the record files whenever a record file is named by no entry (the
// index was lost or cut short, or an entry did not decode), so an unsent crash is never dropped
// for want of its index.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/crix/CrixRecords.h"

namespace crixsdk {

class CrixFilePersistHandler {
public:
    static std::shared_ptr<CrixFilePersistHandler> sharedInstance();
    static void resetShared();

    CrixFilePersistHandler();

    bool changeDbPath(const std::string& path);
    void loadAllDatas();
    void loadStrategys();
    std::shared_ptr<CrixLocalStrategy> loadCommonStrategyFile();
    bool saveCommonStrategy(const std::shared_ptr<CrixLocalStrategy>& strategy);
    void persistAllCrashMetaDatas();
    bool hasCrash();
    bool saveOneCrash(const std::shared_ptr<CrixExpObj>& exp);
    // Saves a new crash, or counts it in the stored record of the same crash (`foldRepeat`), in one
    // step under the lock, so that a reply settling that record cannot come in between. `exp` is
    // then the stored record.
    bool saveOrFoldCrash(std::shared_ptr<CrixExpObj>& exp);
    // After the server took `sent`: a record still as it was sent is deleted (outside merge mode)
    // or kept marked uploaded with no new occurrences (merge mode; deleted when made before
    // `todayStart`). A record that counted repeats meanwhile keeps them, for the next upload.
    bool settleUploaded(const std::vector<std::shared_ptr<CrixExpObj>>& sent, bool mergeMode, int64_t todayStart);
    bool updateOneCrash(const std::shared_ptr<CrixExpObj>& exp);
    bool updateOneCrash(const std::shared_ptr<CrixExpObj>& exp, bool uplaoded);
    bool deleteAllCrashes();
    bool deleteAllInvalidCrashes();
    std::shared_ptr<CrixExpObj> getLatestCrash();
    std::shared_ptr<CrixExpObj> getCrashWithMd5(const std::string& hash);
    bool deleteCrashMeta(const std::shared_ptr<CrixCrashMetaData>& meta);
    bool deleteCrash(const std::shared_ptr<CrixExpObj>& exp);
    bool deleteCrashes(const std::vector<std::shared_ptr<CrixExpObj>>& exps);
    std::vector<std::shared_ptr<CrixExpObj>> getAllCrashed(int max);
    std::vector<std::shared_ptr<CrixExpObj>> getCrashesNeedDel();
    std::vector<std::shared_ptr<CrixExpObj>> getCrashesNeedUpload(int max);
    std::shared_ptr<CrixExpObj> getByMeta(const std::shared_ptr<CrixCrashMetaData>& meta);

    bool saveOneData(const std::shared_ptr<CrixSummaryInfo>& info);
    bool deleteDatas(const std::vector<std::shared_ptr<CrixSummaryInfo>>& infos);
    std::vector<std::shared_ptr<CrixSummaryInfo>> getAllDatas();
    size_t getCurrSize();
    void persistAllUserInfoDatas();

    std::string folderPath();
    // Index entries by hash (tests and the facade's queries).
    std::map<std::string, std::shared_ptr<CrixCrashMetaData>> crashMetas();

private:
    std::string fileNameFor(const CrixExpObj& exp, bool beside = false);
    bool adoptRecordFiles();
    // `unreadable`: set when the record's file could not be read now.
    std::shared_ptr<CrixExpObj> recordOf(const std::shared_ptr<CrixCrashMetaData>& meta,
                                         bool* unreadable = nullptr);
    void enforceCap();

    std::recursive_mutex mutex_;
    std::string folderPath_, crashMetaFile_, userinfoFile_, cmmstrategyFile_;
    std::vector<std::shared_ptr<CrixSummaryInfo>> allUserInfos_;
    std::map<std::string, std::shared_ptr<CrixCrashMetaData>> allCrashMetas_;
    std::shared_ptr<CrixLocalStrategy> commonStrategyData_;
    bool dataLoaded_ = false;  // the index has been read (it may have been missing or damaged)
    bool userInfosLoaded_ = false;
    bool versionCleaned_ = false;
    bool strategyLoaded_ = false;
    bool userInfoChanged_ = false;
    // Records saved while the stored record of their crash could not be read: expUid -> file.
    std::map<std::string, std::string> unindexed_;
};

}  // namespace crixsdk
