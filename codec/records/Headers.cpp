/*
 * Encodes and decodes the outer request and reply headers, which carry a command number and an
 * already encoded body in sBuffer. The crix and common pairs look alike but differ in tags and
 * wire types, so bytes written by one must be read by its own counterpart. Request readers reset
 * the whole object and accept any field as absent, while reply readers insist on some fields.
 */
#include "codec/records/Headers.h"

using analyticskpf::HyxReader;
using analyticskpf::HyxWriter;

namespace crix {

void RequestPkg::writeTo(HyxWriter& os) const {
    // An int32 here, while common::RequestPackage sends platformId as a char.
    os.writeInt32(platformId, 0);
    os.writeString(productId, 1);
    os.writeString(bundleId, 2);
    os.writeString(productVersion, 3);
    os.writeString(channel, 4);
    os.writeString(sdkVersion, 5);
    // cmd and sBuffer are tags 6 and 7 here but 5 and 6 in common::RequestPackage.
    os.writeInt32(cmd, 6);
    os.writeBytes(sBuffer, 7);
    os.writeString(model, 8);
    os.writeString(hardwareOs, 9);
    os.writeStringMap(reserved, 10);
    os.writeString(sessionId, 11);
}

void RequestPkg::readFrom(HyxReader& is) {
    *this = RequestPkg();
    is.readInt32(platformId, 0, false);
    is.readString(productId, 1, false);
    is.readString(bundleId, 2, false);
    is.readString(productVersion, 3, false);
    is.readString(channel, 4, false);
    is.readString(sdkVersion, 5, false);
    is.readInt32(cmd, 6, false);
    is.readBytes(sBuffer, 7, false);
    is.readString(model, 8, false);
    is.readString(hardwareOs, 9, false);
    is.readStringMap(reserved, 10, false);
    is.readString(sessionId, 11, false);
}

void ResponsePkg::writeTo(HyxWriter& os) const {
    os.writeChar(result, 0);
    os.writeInt32(cmd, 1);
    os.writeBytes(sBuffer, 2);
    os.writeString(gateWayIp, 3);
    os.writeInt64(serverTime, 4);
}

void ResponsePkg::readFrom(HyxReader& is) {
    result = 0;
    cmd = 0;
    serverTime = 0;
    gateWayIp.clear();
    // Only the result and the command are required, so a reply with just tags 0 and 1 decodes,
    // with serverTime 0 and an empty gateWayIp.
    is.readChar(result, 0, true);
    is.readInt32(cmd, 1, true);
    is.readBytes(sBuffer, 2, false);
    is.readString(gateWayIp, 3, false);
    is.readInt64(serverTime, 4, false);
}

}  // namespace crix

namespace common {

void RequestPackage::writeTo(HyxWriter& os) const {
    os.writeChar(platformId, 0);
    os.writeString(appkey, 1);
    os.writeString(appVersion, 2);
    os.writeString(sdkId, 3);
    os.writeString(sdkVersion, 4);
    os.writeInt32(cmd, 5);
    os.writeBytes(sBuffer, 6);
    // Both codes are only carried along: sBuffer has gone out as it stands, so the caller must set
    // them to match the bytes it stored.
    os.writeChar(encryType, 7);
    os.writeChar(zipType, 8);
    os.writeString(model, 9);
    os.writeString(osVer, 10);
    os.writeString(reserved, 11);
}

void RequestPackage::readFrom(HyxReader& is) {
    *this = RequestPackage();
    is.readChar(platformId, 0, false);
    is.readString(appkey, 1, false);
    is.readString(appVersion, 2, false);
    is.readString(sdkId, 3, false);
    is.readString(sdkVersion, 4, false);
    is.readInt32(cmd, 5, false);
    is.readBytes(sBuffer, 6, false);
    is.readChar(encryType, 7, false);
    is.readChar(zipType, 8, false);
    is.readString(model, 9, false);
    is.readString(osVer, 10, false);
    is.readString(reserved, 11, false);
}

void ResponsePackage::writeTo(HyxWriter& os) const {
    os.writeChar(result, 0);
    os.writeInt32(cmd, 1);
    os.writeBytes(sBuffer, 2);
    os.writeString(gateWayIp, 3);
    // These two codes push serverTime to tag 6, whereas crix::ResponsePkg has it at tag 4.
    os.writeChar(encryType, 4);
    os.writeChar(zipType, 5);
    os.writeInt64(serverTime, 6);
    os.writeString(encKey, 7);
    os.writeString(encPubKey, 8);
}

void ResponsePackage::readFrom(HyxReader& is) {
    result = 0;
    cmd = 0;
    gateWayIp.clear();
    encryType = 0;
    zipType = 0;
    serverTime = 0;
    encKey.clear();
    encPubKey.clear();
    is.readChar(result, 0, true);
    is.readInt32(cmd, 1, true);
    is.readBytes(sBuffer, 2, true);
    is.readString(gateWayIp, 3, true);
    is.readChar(encryType, 4, true);
    is.readChar(zipType, 5, true);
    is.readInt64(serverTime, 6, true);
    // The keys are the only optional fields, so an empty encKey or encPubKey after a successful
    // read can mean that the reply carried none. A reply missing any of tags 0 to 6 fails.
    is.readString(encKey, 7, false);
    is.readString(encPubKey, 8, false);
}

}  // namespace common
