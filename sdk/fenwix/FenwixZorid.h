// The device identifier (the Zorid) handed out by the analytics server: asked for with command 104,
// answered with 105, kept in the model, its key store ("ana_zorid") and a keychain item that the
// crash SDK reads too. The same utility keeps the locally made open udid and makes session ids.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "codec/records/EventRecords.h"
#include "platform/core/Error.h"
#include "sdk/common/KeychainUtils.h"
#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixPackages.h"

namespace fenwix {

inline constexpr const char* kZoridService = "kavrin.mlumo.analytics";
inline constexpr const char* kZoridAccount = "crix.zorid";
inline constexpr const char* kOpenUdidAccount = "crix.uuid";

// Keychain items: the crash SDK's helper, so that each SDK finds the items the other writes.
using FenwixKeychain = sdkcommon::KeychainUtils;

// (getZorid, getAnaOpenUdid and getSessionId are declared with the model.)
namespace FenwixBundleUtil {
bool saveZorid(const std::optional<std::string>& zorid);
std::string createOpenUdid();
void saveOpenUdid(const std::optional<std::string>& udid);
// Seconds since the 2001 reference date, rounded, then `random` (below 100000) in five digits.
std::string sessionIdAt(double absoluteTime, uint32_t random);
}  // namespace FenwixBundleUtil

// Request body of command 104 and reply body of 105. Only field 0 is kept from a reply.
class FenwixZoridPackage : public FenwixBody {
public:
    std::optional<std::string> zORID, vendorId, mac, openuuid, advId, guid, userid, model, osver, sFromat, appKey,
        Lumo;

    // From the shared models.
    static std::shared_ptr<FenwixZoridPackage> fromModel();
    void createObnModel(ZoridInfo& out) const;
    void initWithObnModel(const ZoridInfo& in);
    void setDataToBuffer(HyxOut& xout) const override;
    // A reply that stops part way keeps what was read (logged, not passed on).
    void initLocalObjWithObnBuffer(HyxIn& in) override;
};

class FenwixZoridSyncHandler : public FenwixNetRequestDelegate,
                               public std::enable_shared_from_this<FenwixZoridSyncHandler> {
public:
    static std::shared_ptr<FenwixZoridSyncHandler> sharedInstance();
    static void resetShared();
    // Registers the body classes of 104 and 105.
    static void registerBodies();

    // True when a request was started.
    static bool requestZorid();

    void finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                            std::shared_ptr<FenwixRequestPackage> request) override;
    void failWithResponse(std::optional<platform::Error> error, std::shared_ptr<FenwixRequestPackage> request) override;

    // Seconds since 1970 of the last good reply; 0 until then.
    std::atomic<double> lastZoridTime{0};
};

}  // namespace fenwix
