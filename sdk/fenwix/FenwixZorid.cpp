/*
 * Obtains, stores and exchanges the identifiers that analytics requests carry. The stored ones are
 * looked up in the model's key store first and the keychain second, and a keychain hit is written
 * back; the open udid is made locally when both lack it. fillMissingIdentifiers copies the results
 * into the shared model, from which a request body is built. requestZorid sends that body, and the
 * shared handler takes the reply and updates model and stores when the identifier changed.
 * registerBodies ties both commands to the package class.
 */
#include "sdk/fenwix/FenwixZorid.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/core/Clock.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/core/Random.h"
#include "platform/text/Uuid.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixSettings.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {
std::mutex gHandlerMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixZoridSyncHandler>> gHandlerHeld;
std::shared_ptr<FenwixZoridSyncHandler>& gHandler = gHandlerHeld.value;
std::mutex gUdidMutex;

std::optional<std::string> nonEmpty(const std::optional<std::string>& s) {
    return s && !s->empty() ? s : std::nullopt;
}

// A value of another type reads as absent, which sends the callers on to the keychain; an empty
// string still counts as stored.
std::optional<std::string> storedString(const char* key) {
    auto v = FenwixAnaModel::getDefualtFenwixAnaModel()->getKey(key);
    if (v && v->isString()) return *v->stringIf();
    return std::nullopt;
}
}  // namespace

// ---- identifiers ----

namespace FenwixBundleUtil {

// False only for a missing value: a failed keychain write still returns true. An empty string
// would be stored, so finishWithResponse filters it out before calling.
bool saveZorid(const std::optional<std::string>& zorid) {
    if (!zorid) return false;
    FenwixAnaModel::getDefualtFenwixAnaModel()->setKey("ana_zorid", platform::Value(*zorid));
    std::optional<platform::Error> ignored;  // the key store still holds it for this installation
    FenwixKeychain::storeUsername(std::string(kZoridAccount), zorid, std::string(kZoridService), true, &ignored);
    return true;
}

std::optional<std::string> getZorid() {
    if (auto stored = storedString("ana_zorid")) return stored;
    std::optional<platform::Error> error;
    auto kept = FenwixKeychain::getPasswordForUsername(std::string(kZoridAccount), std::string(kZoridService), &error);
    if (!kept) return std::nullopt;
    // Copies the keychain's value into the key store, so the next call ends at the first lookup.
    saveZorid(kept);
    return kept;
}

std::string createOpenUdid() {
    std::lock_guard lock(gUdidMutex);
    return platform::newUUIDString();
}

void saveOpenUdid(const std::optional<std::string>& udid) {
    if (!udid) return;
    FenwixAnaModel::getDefualtFenwixAnaModel()->setKey("ana_open_udid", platform::Value(*udid));
    std::optional<platform::Error> ignored;
    FenwixKeychain::storeUsername(std::string(kOpenUdidAccount), udid, std::string(kZoridService), true, &ignored);
}

std::optional<std::string> getAnaOpenUdid() {
    if (auto stored = storedString("ana_open_udid")) return stored;
    std::optional<platform::Error> error;
    auto udid =
        FenwixKeychain::getPasswordForUsername(std::string(kOpenUdidAccount), std::string(kZoridService), &error);
    // Unlike getZorid, this ends with a value even when nothing was stored.
    if (!udid) udid = createOpenUdid();
    saveOpenUdid(udid);
    return udid;
}

// The padding keeps the random part at five digits: 700000000.4 with 42 gives "700000000" and
// "00042", joined as 70000000000042. The remainder holds a larger random value to the same width.
std::string sessionIdAt(double absoluteTime, uint32_t random) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f%05u", absoluteTime, static_cast<unsigned>(random % 100000));
    return text;
}

std::optional<std::string> getSessionId() {
    return sessionIdAt(platform::Clock::absoluteTime(), platform::Random::uniform(100000));
}

void fillMissingIdentifiers(bool withSession, bool log) {
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    // Works on a snapshot, so the key store and keychain lookups run before edit and not inside
    // its callback, and only for fields that were missing.
    const AnaModelFields before = model->fields();
    std::optional<std::string> zorid, openudid, sessionid, vendor;
    if (!before.zorid) zorid = getZorid();
    if (!before.openudid) openudid = getAnaOpenUdid();
    if (withSession && !before.sessionid) sessionid = getSessionId();
    if (before.osVerFloat >= 6.0f && !before.udidVendor) vendor = FenwixDeviceUtil::vendorIdentifier();
    model->edit([&](AnaModelFields& f) {
        // Another thread may have filled a field meanwhile: what it wrote stays.
        if (!f.zorid && zorid) f.zorid = zorid;
        if (!f.openudid && openudid) f.openudid = openudid;
        if (!f.sessionid && sessionid) f.sessionid = sessionid;
        if (!f.udidVendor && vendor) f.udidVendor = vendor;
    });
    if (!log) return;
    // Logs what this call found, which may not be what the model holds if another thread filled
    // the field first.
    if (zorid) fenwixInfo("INFO: zorid by keychain udid %@", *zorid);
    if (openudid) fenwixInfo("INFO: open udid %@", *openudid);
    if (sessionid) fenwixInfo("INFO: sessionid %@", *sessionid);
}

}  // namespace FenwixBundleUtil

// ---- package ----

std::shared_ptr<FenwixZoridPackage> FenwixZoridPackage::fromModel() {
    // One copy of the fields, so later edits to the model cannot mix into this body. advId is not
    // set here.
    const AnaModelFields m = FenwixAnaModel::getDefualtFenwixAnaModel()->fields();
    auto runtime = FenwixModel::getDefualtFenwixAnaModel();
    auto p = std::make_shared<FenwixZoridPackage>();
    p->zORID = m.zorid;
    p->openuuid = m.openudid;
    p->guid = m.guid;
    p->userid = m.qua;
    p->osver = m.osVer;
    p->model = m.hardwareModel;
    p->vendorId = m.udidVendor;
    p->mac = runtime->macadd();
    p->sFromat = runtime->mbCarrier();
    p->Lumo = m.Lumo;
    p->appKey = m.appId;
    return p;
}

void FenwixZoridPackage::createObnModel(ZoridInfo& out) const {
    auto put = [](std::string& field, const std::optional<std::string>& v) {
        if (v) field = *v;
    };
    put(out.zorid, zORID);
    put(out.openuuid, openuuid);
    put(out.guid, guid);
    put(out.userid, userid);
    put(out.osver, osver);
    put(out.model, model);
    put(out.vendorId, vendorId);
    put(out.advId, advId);
    put(out.mac, mac);
    put(out.sFromat, sFromat);
    put(out.LUMO, Lumo);
    put(out.appKey, appKey);
}

// Assigns a plain string, so zORID has a value after decoding even if the string is empty;
// finishWithResponse has to test for that.
void FenwixZoridPackage::initWithObnModel(const ZoridInfo& in) { zORID = in.zorid; }

void FenwixZoridPackage::setDataToBuffer(HyxOut& xout) const {
    ZoridInfo info;
    createObnModel(info);
    info.writeTo(xout);
}

void FenwixZoridPackage::initLocalObjWithObnBuffer(HyxIn& in) {
    // Declared outside the try block, so the fields read before an exception are still there for
    // initWithObnModel.
    ZoridInfo info;
    try {
        info.readFrom(in);
    } catch (const std::exception& e) {
        fenwixError("ERROR: got FenwixZoridPackage initLocalObjWithObnBuffer exception %s", e.what());
    }
    initWithObnModel(info);
}

// ---- exchange ----

std::shared_ptr<FenwixZoridSyncHandler> FenwixZoridSyncHandler::sharedInstance() {
    std::lock_guard lock(gHandlerMutex);
    if (!gHandler) gHandler = std::make_shared<FenwixZoridSyncHandler>();
    return gHandler;
}

// Drops the shared reference only: whoever still holds the old handler can finish with it, and the
// next sharedInstance call makes a new one with lastZoridTime at 0.
void FenwixZoridSyncHandler::resetShared() {
    std::lock_guard lock(gHandlerMutex);
    gHandler.reset();
}

void FenwixZoridSyncHandler::registerBodies() {
    auto reg = FenwixProtocolDataRegister::sharedInstance();
    reg->registRequestObjectType([] { return std::make_shared<FenwixZoridPackage>(); }, 104);
    reg->registResponseObjectType([] { return std::make_shared<FenwixZoridPackage>(); }, 105);
}

bool FenwixZoridSyncHandler::requestZorid() {
    const AnaModelFields m = FenwixAnaModel::getDefualtFenwixAnaModel()->fields();
    // An identifier alone is not enough to skip the request: the event module can still ask for a
    // new one.
    if (nonEmpty(m.zorid) && !FenwixEventModule::sharedInstance()->isNeedNewZorid()) {
        fenwixInfo("INFO: Don't need new zorid");
        return false;
    }
    auto request = FenwixRequestPackage::initWithData(104, FenwixZoridPackage::fromModel());
    auto strategy = FenwixAnalytics::getDefualtAnalytics()->localStrategy();
    const std::string url =
        strategy && !strategy->url.empty() ? strategy->url : FenwixSettings::current().defaultStrategyUrl();
    FenwixAnaNetRequest::initWithUrl(url, request, sharedInstance())->startAsync();
    return true;
}

void FenwixZoridSyncHandler::finishWithResponse(std::shared_ptr<FenwixResponsePackage> response,
                                                std::shared_ptr<FenwixRequestPackage>) {
    if (!response || response->result != 0) {
        fenwixWarn("WARN: CRIX failed gen zorid with nil rsp or without OK resultcode");
        return;
    }
    // Set before the body is checked, so an OK result without a package also updates the time.
    lastZoridTime = FenwixDeviceUtil::nowSeconds();
    auto body = std::dynamic_pointer_cast<FenwixZoridPackage>(response->sBuffer);
    if (!body) {
        fenwixWarn("WARN: rsp does not contain zoridpackage object");
        return;
    }
    fenwixInfo("INFO: got zorid %@ ", body->zORID.value_or(""));
    auto model = FenwixAnaModel::getDefualtFenwixAnaModel();
    // An empty or unchanged identifier is ignored, which spares the key store and keychain a
    // rewrite and keeps a known identifier from being blanked.
    if (auto received = nonEmpty(body->zORID); received && received != model->fields().zorid) {
        model->edit([&](AnaModelFields& f) { f.zorid = received; });
        fenwixInfo("INFO: save new zorid %@ ", *received);
        FenwixBundleUtil::saveZorid(received);
    }
    fenwixInfo("INFO: CRIX finish gen zorid...finish ");
}

// Only logs: the model and lastZoridTime stay as they were, and nothing is sent again from here.
void FenwixZoridSyncHandler::failWithResponse(std::optional<platform::Error> error,
                                              std::shared_ptr<FenwixRequestPackage>) {
    if (error)
        fenwixError("ERROR: CRIX FenwixZoridSyncHandler failed with eror %@", error->localizedDescription());
    else
        fenwixError("ERROR: CRIX FenwixZoridSyncHandler failed with unkown eror");
}

}  // namespace fenwix
