// Stored and sent records of the crash SDK: the persisted base `CrixLocalObject` (a keyed archive
// of its fields, keyed by their names), the upload record `CrixExpObj` with its nested records,
// the session summary, the strategy, the crash index entry and the two request bodies.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/hyx/HyxStream.h"
#include "codec/records/CrixRecords.h"
#include "platform/storage/KeyedArchive.h"

namespace crixsdk {

using HyxOut = analyticskpf::HyxWriter;
using HyxIn = analyticskpf::HyxReader;
using StringMap = std::map<std::string, std::string>;

// A request body writes its fields into the stream (a bare field sequence).
class CrixObjTransToHyxBufferProtocol {
public:
    virtual ~CrixObjTransToHyxBufferProtocol() = default;
    virtual void setDataToBuffer(HyxOut* xout) const = 0;
};

// A reply body reads itself; codec errors are thrown to the caller.
class CrixLocalObjInitWithObnProtocol {
public:
    virtual ~CrixLocalObjInitWithObnProtocol() = default;
    virtual void initLocalObjWithObnBuffer(HyxIn& in) = 0;
};

class CrixLocalObject : public platform::Coding {
public:
    int64_t md5 = 0;
    int64_t time = 0;
    int32_t dcount = 0;
    int64_t encLen = 0;

    // The keyed archive of the object; empty on failure. Sets `encLen`.
    platform::Data encodeData();
    std::vector<std::string> classHierarchyForArchiver() const override {
        return {classNameForArchiver(), "CrixLocalObject", "NSObject"};
    }

protected:
    void encodeBase(platform::KeyedArchiver& coder) const;
    void decodeBase(platform::KeyedUnarchiver& coder);
    // Fills `self` from an archive of class T; logs and answers false when it does not decode.
    template <class T>
    static bool setEncodeDataAs(T& self, const platform::Data& data);
};

class CrixAppInfo : public CrixLocalObject {
public:
    static constexpr const char* kClassName = "CrixAppInfo";
    std::string processName, cpuArchVersion, processUUID, processBaseAddr, version, endAddress, path;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<CrixAppInfo> initWithCoder(platform::KeyedUnarchiver& coder);
    void createObnModel(crix::AppInfo& out) const;
    std::string description() const;
};

class CrixAppSession : public CrixLocalObject {
public:
    static constexpr const char* kClassName = "CrixAppSession";
    std::string sessionId;
    std::vector<std::string> events;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<CrixAppSession> initWithCoder(platform::KeyedUnarchiver& coder);
    void createObnModel(crix::AppSession& out) const;
};

class CrixExpAttachment : public CrixLocalObject {
public:
    static constexpr const char* kClassName = "CrixExpAttachment";
    int8_t type = 0;
    std::string fileName;
    platform::Data data;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<CrixExpAttachment> initWithCoder(platform::KeyedUnarchiver& coder);
    void createObnModel(crix::Attachment& out) const;
};

class CrixExpObj : public CrixLocalObject {
public:
    static constexpr const char* kClassName = "CrixExpObj";
    std::string crashType;
    int64_t cashTime = 0;
    std::string exceptionType;
    std::string excepitonAddress;
    std::string callStack;
    std::string causedBy;
    std::string threadName;
    std::string hash;
    StringMap allStacks;
    std::shared_ptr<CrixAppInfo> appInfo;
    std::vector<std::shared_ptr<CrixAppInfo>> appInfoList;
    std::string deviceId;
    std::string userId;
    std::string expUid;
    std::vector<std::shared_ptr<CrixExpAttachment>> attachmentList;
    std::optional<StringMap> valueMap;
    StringMap userMap;
    std::shared_ptr<CrixAppSession> sessionInfo;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<CrixExpObj> initWithCoder(platform::KeyedUnarchiver& coder);
    bool setEncodeData(const platform::Data& data);
    void createObnModel(crix::ExceptionUpload& out) const;

    // The crashes the record stands for: its own occurrence and the repeats counted in it.
    int crashCount() const { return 1 + dcount; }
    // Counts a repeat of this crash (same hash) in the record: its crashes added to `dcount` (one
    // for a new occurrence; all it holds for a record of its own), their times to the
    // "crash_times.log" attachment, the merged type ("200", or "204" for engine exceptions), the
    // repeat's occurrence id.
    void foldRepeat(const CrixExpObj& repeat);
    // Whether `sent` is this record as it is now: no repeat was folded in since (count, time and
    // occurrence id unchanged).
    bool holdsNoMoreThan(const CrixExpObj& sent) const;
    // Takes out what `sent` (an earlier copy of this record) reported, leaving the repeats folded in
    // since. `firstReported`: the record's own occurrence went up with it (outside merge mode); the
    // first repeat left then stands as the record's occurrence. Otherwise (merge mode, where a
    // record once reported stands for its further occurrences) only the counted repeats go.
    void dropReported(const CrixExpObj& sent, bool firstReported);
};

// Body of command 530.
class CrixExceptionUploadPackage : public CrixObjTransToHyxBufferProtocol {
public:
    std::vector<std::shared_ptr<CrixExpObj>> list;
    void createObnModel(std::vector<crix::ExceptionUpload>& out) const;
    void setDataToBuffer(HyxOut* xout) const override;
};

class CrixSummaryInfo : public CrixLocalObject {
public:
    static constexpr const char* kClassName = "CrixSummaryInfo";
    int64_t startTime = 0;
    int startType = 0;
    std::string userid, proc, sessionId;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<CrixSummaryInfo> initWithCoder(platform::KeyedUnarchiver& coder);
    bool setEncodeData(const platform::Data& data);
    void createObnModel(crix::SummaryInfo& out) const;
};

// Body of commands 520 and 540.
class CrixUserInfoPackage : public CrixObjTransToHyxBufferProtocol {
public:
    int type = 0;
    std::string proceName;
    std::string deviceId;
    std::vector<std::shared_ptr<CrixSummaryInfo>> summaryInfos;
    std::optional<StringMap> valueMap;
    void createObnModel(crix::UserInfoPackage& out) const;
    void setDataToBuffer(HyxOut* xout) const override;
};

class CrixLocalStrategy : public CrixLocalObject, public CrixLocalObjInitWithObnProtocol {
public:
    static constexpr const char* kClassName = "CrixLocalStrategy";
    CrixLocalStrategy();
    bool enable = false;
    bool userInfoEnable = false;
    bool queryEnable = false;
    std::string url;
    std::string expUrl;
    std::string encKey;
    std::string encPubKey;
    std::optional<StringMap> valueMap;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<CrixLocalStrategy> initWithCoder(platform::KeyedUnarchiver& coder);
    bool setEncodeData(const platform::Data& data);
    // Throws the codec's exception on a body that does not decode; the object is then unchanged.
    void initLocalObjWithObnBuffer(HyxIn& in) override;
    bool isEqual(const CrixLocalStrategy* other) const;
    // One line; the two keys are masked.
    std::string debugDescription() const;
};

// Index entry of a stored crash.
class CrixCrashMetaData : public platform::Coding {
public:
    static constexpr const char* kClassName = "CrixCrashMetaData";
    std::string md5;
    std::string file;
    int64_t time = 0;
    bool hasNew = false;
    bool uplaoded = false;

    std::string classNameForArchiver() const override { return kClassName; }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    static std::shared_ptr<CrixCrashMetaData> initWithCoder(platform::KeyedUnarchiver& coder);
    platform::Data encodeData() const;
    bool setEncodeData(const platform::Data& data);
};

}  // namespace crixsdk
