/*
 * Builds the bytes of a POST from a request header and its body, and turns the bytes of a reply
 * back into objects. On the way out the body is serialized, gzipped and encrypted, then placed in
 * a header that goes into a numbered envelope; a reply takes the same steps backwards and ends in
 * a body object made by the factory registered for its command. Factories therefore have to be
 * registered before a reply with that command arrives. Failures come back as an empty result plus
 * an error: 8 for no package, 7 for encoding or decoding, 5 for compression or cipher.
 */
#include "sdk/crix/CrixPackages.h"

#include <cstring>

#include "codec/hyx/Obn.h"
#include "platform/core/NeverDestroyed.h"
#include "platform/storage/Cipher.h"
#include "platform/storage/Gzip.h"
#include "sdk/crix/CrixLog.h"
#include "sdk/crix/CrixModel.h"
#include "sdk/crix/CrixSettings.h"

namespace crixsdk {

namespace {
// Shared by all packages of the process, hence atomic: two requests built at once still get
// different ids.
std::atomic<int32_t> gRequestCounter{0};
}

// Accepts a null error, so callers can pass on an optional out-parameter unchecked. An error set
// earlier is overwritten; the result tells whether anything was written.
bool CrixErrorPopulator::populateError(platform::Error* error, int code, const std::string& description) {
    if (!error) return false;
    *error = platform::Error::withDescription(kCrixErrorDomain, code, description);
    return true;
}

// ---- request header ----

std::shared_ptr<CrixRequestPackage> CrixRequestPackage::initWithData(
    const CrixModelBase& model, int cmd, std::shared_ptr<CrixObjTransToHyxBufferProtocol> body) {
    // The model's fields are copied into the package, so a later change of the model does not
    // alter a request that is already waiting.
    auto p = std::make_shared<CrixRequestPackage>();
    p->sdkVersion = model.sdkVersion;
    p->platformId = 2;
    p->productId = model.appId;
    p->productVersion = model.appVersion;
    p->cmd = cmd;
    p->sBuffer = std::move(body);
    p->model = model.hardwareModel;
    p->hardwareOs = model.osVer;
    p->bundleId = model.bundleId;
    p->channel = model.channel;
    p->sessionId = model.sessionId;
    return p;
}

std::shared_ptr<CrixRequestPackage> CrixRequestPackage::createPackageForBlockData(
    std::shared_ptr<CrixObjTransToHyxBufferProtocol> body) {
    // Reads the shared model at the time of the call and fixes the command at 530.
    return initWithData(*CrixModelBase::getDefualtAnaModel(), 530, std::move(body));
}

void CrixRequestPackage::createObnModel(crix::RequestPkg& out) const {
    out.platformId = platformId;
    out.productId = productId;
    out.bundleId = bundleId;
    out.productVersion = productVersion;
    out.channel = channel;
    out.sdkVersion = sdkVersion;
    out.cmd = cmd;
    out.model = model;
    out.hardwareOs = hardwareOs;
    // An unset reserved map leaves the output field at whatever the record started with.
    if (reserved) out.reserved = *reserved;
    out.sessionId = sessionId;
    // The body is written to a stream of its own and travels as a byte field of the header. That
    // lets createReqData compress and encrypt the body alone, while the header fields around it
    // stay readable without the key.
    if (sBuffer) {
        HyxOut stream;
        sBuffer->setDataToBuffer(&stream);
        out.sBuffer = stream.bytes();
    }
}

// ---- reply header ----

std::shared_ptr<CrixResponsePackage> CrixResponsePackage::initWithObnModel(const crix::ResponsePkg& header) {
    auto p = std::make_shared<CrixResponsePackage>();
    p->cmd = header.cmd;
    p->result = header.result;
    p->serverTime = header.serverTime;
    p->gateWayIp = header.gateWayIp;
    // Command 0 means a reply without a body: the header fields are all there is, and sBuffer
    // stays null.
    if (header.cmd == 0) return p;
    auto factory = CrixProtocolDataRegister::sharedInstance()->getResponseObjectType(header.cmd);
    // An unregistered command is logged but still yields a response, so a delegate must check
    // sBuffer before using it.
    if (!factory) {
        crixError("SDK internal err, not regist response analyze for type %i", header.cmd);
        return p;
    }
    auto body = factory();
    if (!body) {
        crixError("mix data element did not implement protocol CrixLocalObjInitWithObnProtocol");
        return p;
    }
    // The reader works on the bytes inside header, which stay in place for the whole decode.
    HyxIn in(header.sBuffer.data(), header.sBuffer.size());
    body->initLocalObjWithObnBuffer(in);  // throws on a body that does not decode
    // Assigned only after decoding succeeded, so a response never carries a half-read body.
    p->sBuffer = std::move(body);
    return p;
}

// ---- data package ----

CrixReqDataPackage::CrixReqDataPackage() {
    // One snapshot supplies both keys, so they belong to the same settings.
    const CrixSettings settings = CrixSettings::current();
    encKey = settings.requestKey;
    encPubKey = settings.replyKey;
}

// Only a look at the counter: another thread may take this id before the caller uses it.
int32_t CrixReqDataPackage::peekRequestCounter() { return gRequestCounter.load(); }

// Works on a local header record and leaves the package unchanged apart from the process-wide
// counter, so it can be called again and then yields a new request id.
std::optional<platform::Data> CrixReqDataPackage::createReqData(platform::Error* error) const {
    if (!requestPackage) {
        CrixErrorPopulator::populateError(error, 8, "error requestPackage is nil ");
        return std::nullopt;
    }
    crix::RequestPkg header;
    try {
        // Runs the body's own serializer, which may throw; both handlers turn that into code 7 so
        // that no exception leaves this method.
        requestPackage->createObnModel(header);
    } catch (const std::exception& e) {
        crixError("packet request data occur error: %s", std::string(e.what()));
        CrixErrorPopulator::populateError(error, 7,
                                          std::string("packet request data occur error: ") + e.what());
        return std::nullopt;
    } catch (...) {
        crixError("packet request data occur unknown error");
        CrixErrorPopulator::populateError(error, 7, "packet request data occur unknown error");
        return std::nullopt;
    }
    // An empty body is sent as it is, without gzip or cipher; initWithRspData treats an empty
    // reply body the same way.
    if (!header.sBuffer.empty()) {
        const CrixZip* zip = CrixZipUtil::getCrixZipUtil(2);
        if (!zip) {
            CrixErrorPopulator::populateError(error, 5, "error got zip util");
            return std::nullopt;
        }
        // Compression has to come before encryption, because encrypted bytes hardly shrink, and
        // the receiver undoes the steps in reverse.
        auto zipped = zip->zip(header.sBuffer);
        if (!zipped) {
            crixError("error zip data");
            CrixErrorPopulator::populateError(error, 5, "error zip data");
            return std::nullopt;
        }
        const CrixEncrypt* cipher = CrixEncryptUtil::getEncrypt(1);
        if (!cipher) {
            CrixErrorPopulator::populateError(error, 5, "error got encrypt util");
            return std::nullopt;
        }
        // A key under 8 bytes gives way to the current settings' request key, read now rather than
        // when the package was made.
        const std::string key = CrixEncryptUtil::effectiveKey(encKey, CrixSettings::current().requestKey);
        auto sealed = cipher->encrypt(*zipped, key);
        if (!sealed) {
            crixError("error encrypt data");
            CrixErrorPopulator::populateError(error, 5, "error encrypt data");
            return std::nullopt;
        }
        header.sBuffer = std::move(*sealed);
    }
    try {
        ObnPacket packet;
        // fetch_add returns the value before the increment, so the first envelope carries 0. The
        // id is taken this late so that a failure in compression or encryption uses none up; a
        // failure while encoding does.
        packet.requestId = gRequestCounter.fetch_add(1);
        packet.ServantName = reqServant;
        packet.FuncName = reqFunc;
        packet.put(reqKey, header);
        analyticskpf::Bytes out;
        packet.encode(out);
        return out;
    } catch (const std::exception& e) {
        crixError("encode request data occur error: %s", std::string(e.what()));
        CrixErrorPopulator::populateError(error, 7,
                                          std::string("encode request data occur error: ") + e.what());
    } catch (...) {
        crixError("encode request data occur unknown error");
        CrixErrorPopulator::populateError(error, 7, "encode request data occur unknown error");
    }
    // Reached only from the handlers above, which have already set the error.
    return std::nullopt;
}

// Undoes createReqData: envelope, decryption, gunzip, then the body object. A null result means
// the error has been set if the caller passed one.
std::shared_ptr<CrixResponsePackage> CrixReqDataPackage::initWithRspData(const platform::Data& data,
                                                                         platform::Error* error) const {
    crix::ResponsePkg header;
    try {
        ObnPacket packet;
        packet.decode(data);
        // The reply's header is looked up under the same reqKey that the request was stored under.
        header = packet.get<crix::ResponsePkg>(reqKey);
    } catch (const std::exception& e) {
        crixError("decode response data occur error: %s", std::string(e.what()));
        CrixErrorPopulator::populateError(error, 7,
                                          std::string("decode response data occur error: ") + e.what());
        return nullptr;
    } catch (...) {
        crixError("decode response data occur unknown error");
        CrixErrorPopulator::populateError(error, 7, "decode response data occur unknown error");
        return nullptr;
    }
    if (!header.sBuffer.empty()) {
        const CrixEncrypt* cipher = CrixEncryptUtil::getEncrypt(1);
        if (!cipher) {
            CrixErrorPopulator::populateError(error, 5, "error got encrypt util");
            return nullptr;
        }
        // Replies use their own key pair of encPubKey and replyKey, apart from the encKey and
        // requestKey used for sending.
        const std::string key = CrixEncryptUtil::effectiveKey(encPubKey, CrixSettings::current().replyKey);
        auto opened = cipher->decrypt(header.sBuffer, key);
        if (!opened) {
            crixError("error decrypt  data");
            CrixErrorPopulator::populateError(error, 5, "error decrypt data");
            return nullptr;
        }
        const CrixZip* zip = CrixZipUtil::getCrixZipUtil(2);
        if (!zip) {
            CrixErrorPopulator::populateError(error, 5, "error got zip util");
            return nullptr;
        }
        // Tells an oversized body from a damaged one, as both come back as nullopt. The limit is
        // 256 shifted left by 10, that is 262144 bytes.
        bool tooLarge = false;
        auto plain = zip->unzip(*opened, kMaxInflatedReplyBytes, &tooLarge);
        if (!plain && tooLarge) {
            // A reply that unpacks past what any reply holds is a hostile one: said whatever the log level.
            const std::string why =
                "the reply's body inflates past " + std::to_string(kMaxInflatedReplyBytes) + " bytes; it is refused";
            crixAlways("CRIX <ERROR>: %@", why);
            CrixErrorPopulator::populateError(error, 5, why);
            return nullptr;
        }
        if (!plain) {
            crixError("error unzip  data");
            CrixErrorPopulator::populateError(error, 5, "error unzip data");
            return nullptr;
        }
        // From here on the header holds the plain body, which is what initWithObnModel expects to
        // decode.
        header.sBuffer = std::move(*plain);
    }
    try {
        // Catches what a body's decoder throws, so a malformed body ends as a null response like
        // the other failures.
        return CrixResponsePackage::initWithObnModel(header);
    } catch (const std::exception& e) {
        crixError("packet response data occur error: %s", std::string(e.what()));
        CrixErrorPopulator::populateError(error, 7,
                                          std::string("packet response data occur error: ") + e.what());
    } catch (...) {
        crixError("packet response data occur unknown error");
        CrixErrorPopulator::populateError(error, 7, "");
    }
    return nullptr;
}

// ---- zip and cipher ----

std::optional<platform::Data> GZipCrixZipUtil::zip(const platform::Data& data) const {
    return platform::gzipCompress(data);
}
std::optional<platform::Data> GZipCrixZipUtil::unzip(const platform::Data& data, size_t maxOutput,
                                                     bool* tooLarge) const {
    return platform::gzipDecompress(data, maxOutput, tooLarge);
}

// Returns a pointer to one shared stateless object, which the caller must not delete; any type but
// 2 gives null.
const CrixZip* CrixZipUtil::getCrixZipUtil(int type) {
    static const GZipCrixZipUtil gzip;
    if (type == 2) return &gzip;
    crixError("unsupported zip type");
    return nullptr;
}

std::optional<platform::Data> DESCrixEncryptUtil::encrypt(const platform::Data& data,
                                                          const std::string& key) const {
    return CrixEncryptUtil::enCryptDES(data, key);
}
std::optional<platform::Data> DESCrixEncryptUtil::decrypt(const platform::Data& data,
                                                          const std::string& key) const {
    return CrixEncryptUtil::deCryptDES(data, key);
}

// Same contract as getCrixZipUtil: a shared object for type 1, null for the rest, never owned by
// the caller.
const CrixEncrypt* CrixEncryptUtil::getEncrypt(int type) {
    static const DESCrixEncryptUtil des;
    if (type == 1) return &des;
    crixError("unsupported enc type");
    return nullptr;
}

std::string CrixEncryptUtil::MD5(const std::string& text) {
    // The view ends at the first NUL, so the five bytes a, b, NUL, c, d hash just like ab.
    return platform::md5Hex(std::string_view(text.c_str(), std::strlen(text.c_str())));
}

// Seven bytes give the fallback, eight give the key itself. A longer key is returned whole, and
// the fallback's own length is not checked here.
std::string CrixEncryptUtil::effectiveKey(const std::string& key, const std::string& fallback) {
    return key.size() >= 8 ? key : fallback;
}

std::optional<platform::Data> CrixEncryptUtil::enCryptDES(const platform::Data& data,
                                                          const std::string& key) {
    auto block = platform::desKeyFromText(key);
    if (!block) return std::nullopt;
    // The key block is passed as the initial vector too. deCryptDES does the same, and the two
    // must stay alike or the first block would not decrypt.
    return platform::desCbcEncrypt(data, *block, *block);
}

std::optional<platform::Data> CrixEncryptUtil::deCryptDES(const platform::Data& data,
                                                          const std::string& key) {
    auto block = platform::desKeyFromText(key);
    // A text that yields no key block ends as nullopt, which initWithRspData reports as a
    // decryption failure.
    if (!block) return std::nullopt;
    return platform::desCbcDecrypt(data, *block, *block);
}

// ---- register ----

namespace {
// Guards the gRegister pointer only; the table inside a register has its own mutex_.
std::mutex gRegisterMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<CrixProtocolDataRegister>> gRegisterHeld;
std::shared_ptr<CrixProtocolDataRegister>& gRegister = gRegisterHeld.value;
}  // namespace

// Created on first use. The returned pointer keeps its register alive even if resetShared runs
// meanwhile.
std::shared_ptr<CrixProtocolDataRegister> CrixProtocolDataRegister::sharedInstance() {
    std::lock_guard lock(gRegisterMutex);
    if (!gRegister) gRegister = std::make_shared<CrixProtocolDataRegister>();
    return gRegister;
}

// The next sharedInstance call starts with an empty table, so the factories have to be registered
// again.
void CrixProtocolDataRegister::resetShared() {
    std::lock_guard lock(gRegisterMutex);
    gRegister.reset();
}

void CrixProtocolDataRegister::registResponseObjectType(Factory factory, int cmd) {
    // An empty std::function is refused here, since storing one would look the same as no
    // registration at lookup.
    if (!factory) {
        crixError(
            "CrixProtocolDataRegister::: clazz %@ did not implemnt protocol CrixLocalObjInitWithObnProtocol",
            std::string("(null)"));
        return;
    }
    std::lock_guard lock(mutex_);
    // A second registration for a command replaces the first.
    types_[cmd] = std::move(factory);
}

// Hands out a copy of the factory, so the caller runs it after the lock is released and it may use
// the register itself. An unknown command gives an empty function, which the caller must test
// before calling.
CrixProtocolDataRegister::Factory CrixProtocolDataRegister::getResponseObjectType(int cmd) const {
    std::lock_guard lock(mutex_);
    auto it = types_.find(cmd);
    return it == types_.end() ? Factory() : it->second;
}

}  // namespace crixsdk
