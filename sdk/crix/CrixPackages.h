// Request and reply packages: the header record of a request, the POST body built from it (body
// fields, gzip, DES, header struct, envelope) and the reply parsed back; the compression and
// cipher utilities; the error objects; the register of reply-body classes by command.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "codec/records/Headers.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "sdk/crix/CrixRecords.h"

namespace crixsdk {

class CrixModelBase;

inline constexpr const char* kCrixErrorDomain = "CrixErrorDomain";

namespace CrixErrorPopulator {
bool populateError(platform::Error* error, int code, const std::string& description);
}

class CrixRequestPackage {
public:
    static std::shared_ptr<CrixRequestPackage> initWithData(
        const CrixModelBase& model, int cmd, std::shared_ptr<CrixObjTransToHyxBufferProtocol> body);
    static std::shared_ptr<CrixRequestPackage> createPackageForBlockData(
        std::shared_ptr<CrixObjTransToHyxBufferProtocol> body);

    int8_t platformId = 2;
    std::string productId, bundleId, productVersion, channel, sdkVersion;
    int32_t cmd = 0;
    std::shared_ptr<CrixObjTransToHyxBufferProtocol> sBuffer;
    std::string hardwareOs, model;
    std::optional<StringMap> reserved;
    std::string sessionId;

    void createObnModel(crix::RequestPkg& out) const;
};

class CrixResponsePackage {
public:
    static std::shared_ptr<CrixResponsePackage> initWithObnModel(const crix::ResponsePkg& header);

    int8_t result = 0;
    int32_t cmd = 0;
    std::shared_ptr<CrixLocalObjInitWithObnProtocol> sBuffer;
    std::string gateWayIp;
    int64_t serverTime = 0;
    uint64_t networkType = ~uint64_t(0);
};

class CrixReqDataPackage {
public:
    CrixReqDataPackage();

    std::shared_ptr<CrixRequestPackage> requestPackage;
    std::string reqKey = "detail";
    std::string reqServant = "CrixServer";
    std::string reqFunc = "sync";
    std::string encKey;
    std::string encPubKey;

    // The most a reply's body fields may inflate to: a strategy is a few hundred bytes, so a
    // body past this is refused as a hostile one would be, with a line and error code 5.
    static constexpr size_t kMaxInflatedReplyBytes = 256u << 10;

    // The POST body, or nullopt with the error set.
    std::optional<platform::Data> createReqData(platform::Error* error) const;
    std::shared_ptr<CrixResponsePackage> initWithRspData(const platform::Data& data,
                                                         platform::Error* error) const;

    // The request id the next envelope takes (process-wide, from 0).
    static int32_t peekRequestCounter();
};

// Compression type 2 (gzip) and cipher type 1 (DES) are the only ones the SDK speaks.
class CrixZip {
public:
    virtual ~CrixZip() = default;
    virtual std::optional<platform::Data> zip(const platform::Data& data) const = 0;
    // Nothing for data that does not unpack, or that unpacks past `maxOutput` (`tooLarge` set).
    virtual std::optional<platform::Data> unzip(const platform::Data& data, size_t maxOutput,
                                                bool* tooLarge = nullptr) const = 0;
};
class GZipCrixZipUtil : public CrixZip {
public:
    std::optional<platform::Data> zip(const platform::Data& data) const override;
    std::optional<platform::Data> unzip(const platform::Data& data, size_t maxOutput,
                                        bool* tooLarge = nullptr) const override;
};
namespace CrixZipUtil {
const CrixZip* getCrixZipUtil(int type);
}

class CrixEncrypt {
public:
    virtual ~CrixEncrypt() = default;
    virtual std::optional<platform::Data> encrypt(const platform::Data& data,
                                                  const std::string& key) const = 0;
    virtual std::optional<platform::Data> decrypt(const platform::Data& data,
                                                  const std::string& key) const = 0;
};
class DESCrixEncryptUtil : public CrixEncrypt {
public:
    std::optional<platform::Data> encrypt(const platform::Data& data, const std::string& key) const override;
    std::optional<platform::Data> decrypt(const platform::Data& data, const std::string& key) const override;
};
namespace CrixEncryptUtil {
const CrixEncrypt* getEncrypt(int type);
// 32 upper-case hexadecimal digits of the text's bytes up to its first NUL.
std::string MD5(const std::string& text);
// A key shorter than 8 bytes is never used as it stands: the built-in key of the same role
// (request or reply) takes its place, so nothing is read past a key's end.
std::optional<platform::Data> enCryptDES(const platform::Data& data, const std::string& key);
std::optional<platform::Data> deCryptDES(const platform::Data& data, const std::string& key);
// The 8 key bytes used for `key` (itself, or the fallback when it is shorter than 8 bytes).
std::string effectiveKey(const std::string& key, const std::string& fallback);
}  // namespace CrixEncryptUtil

// Reply-body classes by command.
class CrixProtocolDataRegister {
public:
    using Factory = std::function<std::shared_ptr<CrixLocalObjInitWithObnProtocol>()>;
    static std::shared_ptr<CrixProtocolDataRegister> sharedInstance();
    static void resetShared();

    void registResponseObjectType(Factory factory, int cmd);
    Factory getResponseObjectType(int cmd) const;

private:
    mutable std::mutex mutex_;
    std::map<int, Factory> types_;
};

}  // namespace crixsdk
