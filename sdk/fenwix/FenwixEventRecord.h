// Event records: a user action becomes a `FenwixEventRecord` with its event value text, and is
// handed to the batched or the real-time path (plain or merging). The upload policy the host sets
// (Wi-Fi only, closed upload) and the server's sampling table live in `FenwixEventManager`.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/records/EventRecords.h"
#include "platform/core/Value.h"
#include "sdk/fenwix/FenwixPersist.h"

namespace fenwix {

class FenwixEventRecord : public FenwixPersistObject {
public:
    static std::shared_ptr<FenwixEventRecord> initWithEName(std::string name, std::string value, std::string apn,
                                                            std::string srcIp, int64_t time, int64_t elapse,
                                                            int64_t size, bool isSuccess);

    std::string apn;
    std::string srcIp;
    std::string eventName;
    std::string eventValue;
    int64_t eventTime = 0;
    bool isSuccess = true;
    int64_t elapse = 0;
    int64_t packageSize = 0;
    int32_t eventType = 0;
    // Merged records only: the caller's parameters and the merge counters.
    std::optional<platform::Value::Dictionary> params;

    void createObnModel(eventrecord::EventRecord& out) const;

protected:
    void encodeFields(platform::KeyedArchiver& coder) const override;
    void decodeFields(platform::KeyedUnarchiver& coder) override;
};

// Body of request kind 1 (the events part of a mixed upload) and of command 2.
class FenwixEventRecordPackage : public FenwixBody {
public:
    std::vector<std::shared_ptr<FenwixEventRecord>> list;

    void setDataToBuffer(HyxOut& xout) const override;
    bool addPkgElements(const PersistList& records) override;
    PersistList getPkgElements() const override;
};

// Body of command 4: request kind -> that kind's package.
class FenwixMixPackage : public FenwixBody {
public:
    std::map<int32_t, std::shared_ptr<FenwixBody>> mixMap;

    // Every registered request kind that takes records gets the whole list.
    void addUploadElements(const PersistList& records);
    PersistList getUploadElements() const;
    void setDataToBuffer(HyxOut& xout) const override;
    void initLocalObjWithObnBuffer(HyxIn& in) override;
};

class FenwixEventManager {
public:
    static void setIsOnlyWifiUpload(bool on);
    static bool isOnlyWifiUpload();
    static bool isAllowUploadByWifi();
    static void setOnlyWifiUploadEvents(std::vector<std::string> names);
    static bool isOnlyWifiUploadWithEvent(const std::string& name);
    static void setEventUploadClose(bool closed);
    static bool isEventUploadClose();
    // Sampling by the event module strategy's `sampleEvent` rules ("name,numerator,denominator").
    static bool isUploadBySampleEvent(const std::string& name);
    static bool isSample(const std::pair<std::string, std::string>& rule);
    static void resetShared();
};

namespace FenwixFilterUtil {
std::string trimString(const std::string& s, int length);
bool validateEventName(const std::optional<std::string>& name);
}  // namespace FenwixFilterUtil

class FenwixEventRecordHandler {
public:
    static std::shared_ptr<FenwixEventRecordHandler> getDefaultHandler();

    bool recordUserEvent(const std::string& name, bool merge, bool isSucceed, int64_t elapse, int64_t size,
                         const std::optional<platform::Value>& params, bool isOnlyWifiUpload = false);
    bool recordUserEventAndUpload(const std::string& name, bool merge, bool isSucceed, int64_t elapse,
                                  int64_t size, const std::optional<platform::Value>& params,
                                  bool isOnlyWifiUpload = false);
    std::shared_ptr<FenwixEventRecord> createEventObj(const std::string& name, bool isSucceed, int64_t elapse,
                                                      int64_t size, const std::optional<platform::Value>& params,
                                                      bool isOnlyWifiUpload = false);
    // Fills an existing record as a new event of that name (type 2, or 102 for Wi-Fi only;
    // priority 2; now as its time); false, with nothing changed, for an empty name.
    bool createRecordObject(FenwixEventRecord& record, const std::string& name, bool isSucceed, int64_t elapse,
                            int64_t size, const std::optional<platform::Value>& params,
                            bool isOnlyWifiUpload = false) const;
    std::string createEventResultFromParam(const std::optional<platform::Value>& params) const;
    bool initMergeEvent(const std::shared_ptr<FenwixEventRecord>& event) const;
    bool mergeEvent(const std::shared_ptr<FenwixEventRecord>& older,
                    const std::shared_ptr<FenwixEventRecord>& newer) const;
};

// Registers the event record for its store types and the event package for request kind 1.
void registerEventRecordTypes();

}  // namespace fenwix
