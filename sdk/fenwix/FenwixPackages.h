// Request and reply packages of the analytics SDK: the header record of a request, the POST body
// built from it (body fields, gzip, DES, header struct, envelope, gzip of the whole envelope) and
// the reply parsed back; the compression and cipher utilities; the register of body classes by
// command; the SDK's error objects.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "codec/hyx/HyxStream.h"
#include "codec/records/Headers.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

namespace fenwix {

using HyxOut = analyticskpf::HyxWriter;
using HyxIn = analyticskpf::HyxReader;

class AnaModelFieldsSource;
class FenwixPersistObject;
using PersistList = std::vector<std::shared_ptr<FenwixPersistObject>>;

inline constexpr const char* kAnalyticsErrorDomain = "AnalyticsErrorDomain";

namespace FenwixErrorPopulator {
bool populateError(platform::Error* error, int code, const std::string& description);
}

// A request or reply body. Every body writes itself into the stream it is handed; a reply body
// reads itself (codec exceptions pass to the caller); a body that packs stored records (the mixed
// upload's parts) takes and gives them.
class FenwixBody {
public:
    virtual ~FenwixBody() = default;
    virtual void setDataToBuffer(HyxOut& xout) const = 0;
    virtual void initLocalObjWithObnBuffer(HyxIn& /*in*/) {}
    // false: this body takes no records.
    virtual bool addPkgElements(const PersistList& /*records*/) { return false; }
    virtual PersistList getPkgElements() const { return {}; }
};

class FenwixRequestPackage {
public:
    // Header from the analytics model: platform 2, app key, version, hardware model and OS.
    static std::shared_ptr<FenwixRequestPackage> initWithData(int cmd, std::shared_ptr<FenwixBody> body);

    int8_t platformId = 2;
    std::string appkey, appVersion, sdkId, sdkVersion;
    int32_t cmd = 0;
    std::shared_ptr<FenwixBody> sBuffer;
    std::string osVer, model;
    int8_t encryType = 0;
    int8_t zipType = 0;
    std::string reserved;
    int32_t eventCnt = 0;

    void createObnModel(common::RequestPackage& out) const;
};

class FenwixResponsePackage {
public:
    // Decodes the reply body with the class registered for the command (codec exceptions pass).
    static std::shared_ptr<FenwixResponsePackage> initWithObnModel(const common::ResponsePackage& header);

    int8_t result = 0;
    int32_t cmd = 0;
    std::shared_ptr<FenwixBody> sBuffer;
    std::string gateWayIp;
    int8_t encryType = 0;
    int8_t zipType = 0;
    int64_t serverTime = 0;
    std::string encKey;
    std::string encPubKey;
};

class FenwixReqDataPackage {
public:
    FenwixReqDataPackage();

    std::shared_ptr<FenwixRequestPackage> requestPackage;
    std::string reqKey = "detail";
    std::string reqServant = "upload";
    std::string reqFunc = "access";
    int32_t zipAlg = 2;
    int32_t encAlg = 1;
    std::string encKey;
    std::string encPubKey;

    // The most a reply's envelope, and then its body fields, may inflate to: a strategy is a few KB,
    // so a reply past this is refused as a hostile one would be, with a line and error code 5.
    static constexpr size_t kMaxInflatedReplyBytes = 256u << 10;

    std::optional<platform::Data> createReqData(platform::Error* error) const;
    std::shared_ptr<FenwixResponsePackage> initWithRspData(const platform::Data& data, platform::Error* error) const;

    static int32_t peekRequestCounter();
    static void resetRequestCounter();
};

namespace FenwixZipUtil {
std::optional<platform::Data> zip(const platform::Data& data);
// Nothing for data that does not unpack, or that unpacks past `maxOutput` (`tooLarge` set).
std::optional<platform::Data> unzip(const platform::Data& data, size_t maxOutput, bool* tooLarge = nullptr);
}  // namespace FenwixZipUtil

namespace FenwixEncryptUtil {
// Cipher number 1 is DES; any other number is refused (logged).
bool supported(int type);
// A key shorter than 8 bytes is never read past its end: the built-in key of its role serves.
std::string effectiveKey(const std::string& key, const std::string& fallback);
std::optional<platform::Data> enCryptDES(const platform::Data& data, const std::string& key);
std::optional<platform::Data> deCryptDES(const platform::Data& data, const std::string& key);
}  // namespace FenwixEncryptUtil

// Body classes by command number: request bodies (kinds of the mixed upload) and reply bodies.
class FenwixProtocolDataRegister {
public:
    using Factory = std::function<std::shared_ptr<FenwixBody>()>;
    static std::shared_ptr<FenwixProtocolDataRegister> sharedInstance();
    static void resetShared();

    void registRequestObjectType(Factory factory, int key);
    void registResponseObjectType(Factory factory, int key);
    Factory getRequestObjectType(int key) const;
    Factory getResponseObjectType(int key) const;
    std::vector<int> getRequestObjectTypeKeys() const;

private:
    mutable std::mutex mutex_;
    std::map<int, Factory> requests_;
    std::map<int, Factory> responses_;
};

}  // namespace fenwix
