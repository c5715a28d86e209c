/*
 * Turns a request header and its body into the bytes to post, and the bytes of a reply back into a
 * header with a typed body. Outgoing, the body is serialised, zipped and encrypted, placed in the
 * header, and the packet around it is zipped once more; incoming, the steps run in reverse. A
 * register maps command numbers to factories, and a reply's factory must be registered before that
 * reply is parsed, or its body is left out. Failures come back as an empty result with the error
 * filled in, and standard exceptions thrown while encoding or decoding are caught here.
 */
#include "sdk/fenwix/FenwixPackages.h"

#include "codec/hyx/Obn.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/storage/Cipher.h"
#include "platform/storage/Gzip.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixSettings.h"

namespace fenwix {

namespace {
// One sequence for the whole process. Atomic because a request of priority 2 may build its packet
// while another request builds its own.
std::atomic<int32_t> gRequestCounter{0};
}

// Returns whether an error was written, not whether the operation went well. A null pointer is
// allowed for callers that do not want the details.
bool FenwixErrorPopulator::populateError(platform::Error* error, int code, const std::string& description) {
    if (!error) return false;
    *error = platform::Error::withDescription(kAnalyticsErrorDomain, code, description);
    return true;
}

// ---- request header ----

std::shared_ptr<FenwixRequestPackage> FenwixRequestPackage::initWithData(int cmd, std::shared_ptr<FenwixBody> body) {
    // Works on its own copy of the model's fields. The SDK id and version are not set here;
    // FenwixAnaNetRequest::initWithUrl adds them. The body may be null, and the request then goes
    // out with an empty buffer.
    const AnaModelFields m = FenwixAnaModel::getDefualtFenwixAnaModel()->fields();
    auto p = std::make_shared<FenwixRequestPackage>();
    p->platformId = 2;
    p->appkey = m.appId;
    p->appVersion = m.appVersion;
    p->model = m.hardwareModel;
    p->osVer = m.osVer;
    p->cmd = cmd;
    p->sBuffer = std::move(body);
    return p;
}

// Copies encryType and zipType as they stand, so createReqData has to set them first. The body is
// written plain here; zipping and encryption follow in createReqData, which also catches what the
// serialising throws.
void FenwixRequestPackage::createObnModel(common::RequestPackage& out) const {
    out.platformId = platformId;
    out.appkey = appkey;
    out.appVersion = appVersion;
    out.sdkId = sdkId;
    out.sdkVersion = sdkVersion;
    out.cmd = cmd;
    out.encryType = encryType;
    out.zipType = zipType;
    out.model = model;
    out.osVer = osVer;
    out.reserved = reserved;
    if (sBuffer) {
        HyxOut stream;
        sBuffer->setDataToBuffer(stream);
        out.sBuffer = stream.bytes();
    }
}

// ---- reply header ----

std::shared_ptr<FenwixResponsePackage> FenwixResponsePackage::initWithObnModel(const common::ResponsePackage& header) {
    // Expects header.sBuffer already decrypted and unzipped, as initWithRspData leaves it.
    auto p = std::make_shared<FenwixResponsePackage>();
    p->cmd = header.cmd;
    p->result = header.result;
    p->encryType = header.encryType;
    p->zipType = header.zipType;
    p->serverTime = header.serverTime;
    p->gateWayIp = header.gateWayIp;
    p->encKey = header.encKey;
    p->encPubKey = header.encPubKey;
    // Command 0 has no body to look up; the result, server time and keys are still passed on.
    if (header.cmd == 0) return p;
    auto factory = FenwixProtocolDataRegister::sharedInstance()->getResponseObjectType(header.cmd);
    // An unknown command is logged but still returns the package, so receivers must test sBuffer
    // for null even on success.
    if (!factory) {
        fenwixError("ERROR: SDK internal err, not regist response analyze for type %d", header.cmd);
        return p;
    }
    // The factory must return an object, since it is used at once. A standard exception from
    // reading the body passes up to initWithRspData, which turns it into error 7.
    auto body = factory();
    HyxIn in(header.sBuffer.data(), header.sBuffer.size());
    body->initLocalObjWithObnBuffer(in);
    p->sBuffer = std::move(body);
    return p;
}

// ---- data package ----

FenwixReqDataPackage::FenwixReqDataPackage() {
    // Both keys come from one copy of the settings, so a change of settings in between cannot mix
    // them.
    const FenwixSettings settings = FenwixSettings::current();
    encKey = settings.requestKey;
    encPubKey = settings.storeKey;
}

// The id the next packet will take, without using it up.
int32_t FenwixReqDataPackage::peekRequestCounter() { return gRequestCounter.load(); }
void FenwixReqDataPackage::resetRequestCounter() { gRequestCounter = 0; }

std::optional<platform::Data> FenwixReqDataPackage::createReqData(platform::Error* error) const {
    if (!requestPackage) {
        FenwixErrorPopulator::populateError(error, 8, "error requestPackage is nil ");
        return std::nullopt;
    }
    // Must come before createObnModel, which copies both values into the header that tells the
    // receiver how to open the body. They are written into the shared request package, although
    // this method is const.
    requestPackage->encryType = static_cast<int8_t>(encAlg);
    requestPackage->zipType = static_cast<int8_t>(zipAlg);
    common::RequestPackage header;
    try {
        requestPackage->createObnModel(header);
    } catch (const std::exception& e) {
        fenwixError("ERROR: create obn request protocol meet crash %s", std::string(e.what()));
        FenwixErrorPopulator::populateError(error, 7, std::string("error create req obn model ") + e.what());
        return std::nullopt;
    }
    // An empty body is neither zipped nor encrypted; initWithRspData skips both steps for an empty
    // reply body in the same way.
    if (!header.sBuffer.empty()) {
        platform::Data working = std::move(header.sBuffer);
        // Zipping comes before encryption because encrypted bytes hardly compress. The value -1
        // turns the step off, and any other value means gzip.
        if (zipAlg != -1) {
            auto zipped = FenwixZipUtil::zip(working);
            if (!zipped) {
                fenwixError("ERROR: error zip data");
                FenwixErrorPopulator::populateError(error, 5, "error zip data");
                return std::nullopt;
            }
            working = std::move(*zipped);
        }
        // The value -1 sends the body unencrypted. Of the others only 1 is supported, and an
        // unsupported one fails the request instead of sending the body in the open.
        if (encAlg != -1) {
            if (!FenwixEncryptUtil::supported(encAlg)) {
                FenwixErrorPopulator::populateError(error, 5, "error got encrypt util");
                return std::nullopt;
            }
            const std::string key =
                FenwixEncryptUtil::effectiveKey(encKey, FenwixSettings::current().requestKey);
            auto sealed = FenwixEncryptUtil::enCryptDES(working, key);
            if (!sealed) {
                fenwixError("ERROR: error encrypt data");
                FenwixErrorPopulator::populateError(error, 5, "error encrypt data");
                return std::nullopt;
            }
            working = std::move(*sealed);
            header.encryType = static_cast<int8_t>(encAlg);
        }
        header.sBuffer = std::move(working);
    }
    analyticskpf::Bytes packetBytes;
    try {
        ObnPacket packet;
        // fetch_add returns the old value, so the first packet gets id 0. The number is taken only
        // once the body is ready: a failed zip or encryption uses none, while a failed encode
        // does.
        packet.requestId = gRequestCounter.fetch_add(1);
        packet.ServantName = reqServant;
        packet.FuncName = reqFunc;
        packet.put(reqKey, header);
        packet.encode(packetBytes);
    } catch (const std::exception& e) {
        fenwixError("ERROR: create obn request protocol meet crash %s", std::string(e.what()));
        FenwixErrorPopulator::populateError(error, 7, std::string("error encode req packet ") + e.what());
        return std::nullopt;
    }
    // The whole packet is zipped whatever zipAlg says, since that value covers only the body. The
    // reply side likewise always unzips the outer layer first.
    auto out = FenwixZipUtil::zip(packetBytes);
    if (!out) {
        fenwixError("ERROR: error zip data");
        FenwixErrorPopulator::populateError(error, 5, "error zip data");
        return std::nullopt;
    }
    return out;
}

namespace {
// A reply that unpacks past what any reply holds is a hostile one: said whatever the log level.
void refuseInflated(platform::Error* error) {
    // Shared by the outer and the inner unzip, so both give the same error 5 and the same text.
    const std::string why = "the reply inflates past " +
                            std::to_string(FenwixReqDataPackage::kMaxInflatedReplyBytes) + " bytes; it is refused";
    fenwixAlways("ERROR: %@", why);
    FenwixErrorPopulator::populateError(error, 5, why);
}
}  // namespace

// Undoes the layers from the outside in: unzip the packet, decode it, decrypt the body, unzip the
// body, then build the typed reply. Returns null with the error filled in as soon as one step
// fails.
std::shared_ptr<FenwixResponsePackage> FenwixReqDataPackage::initWithRspData(const platform::Data& data,
                                                                             platform::Error* error) const {
    bool tooLarge = false;
    auto plainPacket = FenwixZipUtil::unzip(data, kMaxInflatedReplyBytes, &tooLarge);
    // Tested before the general failure below, so that an oversized reply gets its own message and
    // not the plain unzip error.
    if (tooLarge) {
        refuseInflated(error);
        return nullptr;
    }
    // An empty reply is refused here even if unzipping it yields a result.
    if (!plainPacket || data.empty()) {
        fenwixError("ERROR: error unzip  data");
        FenwixErrorPopulator::populateError(error, 5, "error unzip data");
        return nullptr;
    }
    common::ResponsePackage header;
    try {
        ObnPacket packet;
        packet.decode(*plainPacket);
        header = packet.get<common::ResponsePackage>(reqKey);
        if (!header.sBuffer.empty()) {
            platform::Data working = std::move(header.sBuffer);
            // The reply's own header says how its body was packed, so the algorithms used for the
            // request play no part here.
            if (header.encryType != -1) {
                if (!FenwixEncryptUtil::supported(header.encryType)) {
                    FenwixErrorPopulator::populateError(error, 5, "error got encrypt util");
                    return nullptr;
                }
                // A reply is opened with the encPubKey from its own header, or with the settings'
                // storeKey when that is too short. Requests use encKey and requestKey instead, so
                // the two pairs must not be swapped.
                const std::string key =
                    FenwixEncryptUtil::effectiveKey(header.encPubKey, FenwixSettings::current().storeKey);
                auto opened = FenwixEncryptUtil::deCryptDES(working, key);
                if (!opened) {
                    fenwixError("ERROR: error decrypt  data");
                    FenwixErrorPopulator::populateError(error, 5, "error decrypt data");
                    return nullptr;
                }
                working = std::move(*opened);
            }
            if (header.zipType != -1) {
                // The limit applies again to the body: a packet that unpacks to a modest size can
                // still carry a body that inflates far beyond it.
                auto plain = FenwixZipUtil::unzip(working, kMaxInflatedReplyBytes, &tooLarge);
                if (tooLarge) {
                    refuseInflated(error);
                    return nullptr;
                }
                if (!plain) {
                    fenwixError("ERROR: error unzip  data");
                    FenwixErrorPopulator::populateError(error, 5, "error unzip data");
                    return nullptr;
                }
                working = std::move(*plain);
            }
            header.sBuffer = std::move(working);
        }
    } catch (const std::exception& e) {
        fenwixError("ERROR: create obn response protocol meet crash %s", std::string(e.what()));
        FenwixErrorPopulator::populateError(error, 7, std::string("error decode rsp packet ") + e.what());
        return nullptr;
    }
    // A separate try block, so that the error text tells a packet that could not be decoded from a
    // body that could not be read. After the catch, control falls through to the null return.
    try {
        return FenwixResponsePackage::initWithObnModel(header);
    } catch (const std::exception& e) {
        fenwixError("ERROR: create obn response protocol meet crash %s", std::string(e.what()));
        FenwixErrorPopulator::populateError(error, 7, std::string("error create rsp local model ") + e.what());
    }
    return nullptr;
}

// ---- zip and cipher ----

std::optional<platform::Data> FenwixZipUtil::zip(const platform::Data& data) { return platform::gzipCompress(data); }
std::optional<platform::Data> FenwixZipUtil::unzip(const platform::Data& data, size_t maxOutput, bool* tooLarge) {
    return platform::gzipDecompress(data, maxOutput, tooLarge);
}

// Does not accept -1, the value for no encryption, so callers test for that first.
bool FenwixEncryptUtil::supported(int type) {
    if (type == 1) return true;
    fenwixError("ERROR: unsupported enc type");
    return false;
}

// Only the length decides: an 8-character key is used as it is, and one of 7 gives way to the
// fallback. The fallback's own length is not checked here; a text that desKeyFromText cannot use
// makes the cipher calls return nullopt.
std::string FenwixEncryptUtil::effectiveKey(const std::string& key, const std::string& fallback) {
    return key.size() >= 8 ? key : fallback;
}

// The key block also serves as the CBC initial vector, so both sides need nothing but the key.
// deCryptDES must pass the same pair, or the first block comes out wrong.
std::optional<platform::Data> FenwixEncryptUtil::enCryptDES(const platform::Data& data, const std::string& key) {
    auto block = platform::desKeyFromText(key);
    if (!block) {
        platform::Console::log("error encrypt");
        return std::nullopt;
    }
    return platform::desCbcEncrypt(data, *block, *block);
}

// An unusable key and a failed decryption look the same to the caller: nullopt and one log line.
std::optional<platform::Data> FenwixEncryptUtil::deCryptDES(const platform::Data& data, const std::string& key) {
    auto block = platform::desKeyFromText(key);
    std::optional<platform::Data> out;
    if (block) out = platform::desCbcDecrypt(data, *block, *block);
    if (!out) platform::Console::log("error decrpt");
    return out;
}

// ---- register ----

namespace {
// Guards the shared pointer; the factory maps have the register's own mutex_.
std::mutex gRegisterMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<FenwixProtocolDataRegister>> gRegisterHeld;
std::shared_ptr<FenwixProtocolDataRegister>& gRegister = gRegisterHeld.value;
}  // namespace

std::shared_ptr<FenwixProtocolDataRegister> FenwixProtocolDataRegister::sharedInstance() {
    std::lock_guard lock(gRegisterMutex);
    if (!gRegister) gRegister = std::make_shared<FenwixProtocolDataRegister>();
    return gRegister;
}

void FenwixProtocolDataRegister::resetShared() {
    std::lock_guard lock(gRegisterMutex);
    gRegister.reset();
}

// An empty factory is ignored and leaves an earlier one in place, while a second one for the same
// key replaces the first.
void FenwixProtocolDataRegister::registRequestObjectType(Factory factory, int key) {
    if (!factory) return;
    std::lock_guard lock(mutex_);
    requests_[key] = std::move(factory);
}

void FenwixProtocolDataRegister::registResponseObjectType(Factory factory, int key) {
    if (!factory) return;
    std::lock_guard lock(mutex_);
    responses_[key] = std::move(factory);
}

FenwixProtocolDataRegister::Factory FenwixProtocolDataRegister::getRequestObjectType(int key) const {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(key);
    return it == requests_.end() ? Factory() : it->second;
}

// Returns a copy, so the caller runs the factory outside the lock. An unknown key gives an empty
// function, which throws when called, so it has to be tested first as initWithObnModel does.
FenwixProtocolDataRegister::Factory FenwixProtocolDataRegister::getResponseObjectType(int key) const {
    std::lock_guard lock(mutex_);
    auto it = responses_.find(key);
    return it == responses_.end() ? Factory() : it->second;
}

// The keys are a snapshot; factories registered afterwards do not appear in it.
std::vector<int> FenwixProtocolDataRegister::getRequestObjectTypeKeys() const {
    std::lock_guard lock(mutex_);
    std::vector<int> keys;
    for (const auto& [key, factory] : requests_) keys.push_back(key);
    return keys;
}

}  // namespace fenwix
