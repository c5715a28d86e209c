/*
 * Turns the crash-report structs into tagged fields and back. Each writeTo emits its members under
 * ascending tags from 0, and the matching readFrom asks for the same tags with the same wire
 * types, so the two must change together. Nested structs and list elements go through their own
 * writeTo and readFrom, where the tags start again at 0. Resets before the reads matter because an
 * absent optional field leaves its member as it was.
 */
#include "codec/records/CrixRecords.h"

// Records that this program only writes are read back (by the simulated servers and tests) with
// every field optional after a reset, the tolerant reading a server gives a request body.

using analyticskpf::HyxReader;
using analyticskpf::HyxWriter;

namespace crix {

void StrategyKeys::writeTo(HyxWriter& os) const {
    os.writeString(encKey, 0);
    os.writeString(encPubKey, 1);
}

// The reads run in tag order, so a decode that fails on a missing tag 1 has already stored encKey.
// A caller that catches the error holds a half-filled object.
void StrategyKeys::readFrom(HyxReader& is) {
    encKey.clear();
    encPubKey.clear();
    is.readString(encKey, 0, true);
    is.readString(encPubKey, 1, true);
}

void LocalStrategy::writeTo(HyxWriter& os) const {
    // Each switch travels as a char of 0 or 1. A received value of 2 is read as true and would be
    // written back as 1, so re-encoding need not reproduce the received bytes.
    os.writeChar(enable ? 1 : 0, 0);
    os.writeChar(userInfoEnable ? 1 : 0, 1);
    os.writeChar(queryEnable ? 1 : 0, 2);
    os.writeString(url, 3);
    os.writeString(expUrl, 4);
    os.writeStruct(keys, 5);
    os.writeStringMap(valueMap, 6);
}

void LocalStrategy::readFrom(HyxReader& is) {
    // These defaults are no fallback for a missing switch: tags 0 to 2 are required below, so
    // leaving one out is a decode error, not a silent true.
    enable = true;
    userInfoEnable = true;
    queryEnable = true;
    url.clear();
    expUrl.clear();
    is.readBool(enable, 0, true);
    is.readBool(userInfoEnable, 1, true);
    is.readBool(queryEnable, 2, true);
    is.readString(url, 3, false);
    is.readString(expUrl, 4, false);
    is.readStruct(keys, 5, false);
    is.readStringMap(valueMap, 6, false);
}

void SummaryInfo::writeTo(HyxWriter& os) const {
    os.writeInt64(startTime, 0);
    os.writeChar(startType, 1);
    os.writeString(userid, 2);
    os.writeString(proc, 3);
    os.writeString(sessionId, 4);
}

// Resets by whole assignment, so a struct that carries only tag 0 yields its startTime with
// startType 0 and three empty strings.
void SummaryInfo::readFrom(HyxReader& is) {
    *this = SummaryInfo();
    is.readInt64(startTime, 0, false);
    is.readChar(startType, 1, false);
    is.readString(userid, 2, false);
    is.readString(proc, 3, false);
    is.readString(sessionId, 4, false);
}

void UserInfoPackage::writeTo(HyxWriter& os) const {
    os.writeChar(type, 0);
    os.writeString(proceName, 1);
    os.writeString(deviceId, 2);
    // Each summary is a struct of its own, so its tags 0 to 4 do not clash with the package's tags
    // 0 to 4.
    os.writeStructList(summaryInfos, 3);
    os.writeStringMap(valueMap, 4);
}

void UserInfoPackage::readFrom(HyxReader& is) {
    *this = UserInfoPackage();
    is.readChar(type, 0, false);
    is.readString(proceName, 1, false);
    is.readString(deviceId, 2, false);
    is.readStructList(summaryInfos, 3, false);
    is.readStringMap(valueMap, 4, false);
}

void AppSession::writeTo(HyxWriter& os) const {
    os.writeString(sessionId, 0);
    os.writeStringList(events, 1);
}

void AppSession::readFrom(HyxReader& is) {
    sessionId.clear();
    // Without this, a session with no tag 1 would keep the events of whatever was decoded into the
    // object before.
    events.clear();
    is.readString(sessionId, 0, false);
    is.readStringList(events, 1, false);
}

void AppInfo::writeTo(HyxWriter& os) const {
    os.writeString(processName, 0);
    os.writeString(cpuArchVersion, 1);
    os.writeString(processUUID, 2);
    os.writeString(processBaseAddr, 3);
    os.writeString(version, 4);
    os.writeStringMap(detailMap, 5);
}

void AppInfo::readFrom(HyxReader& is) {
    // Cleared rather than reassigned so that a list read over existing elements keeps their
    // string storage.
    processName.clear();
    // Every member needs its own clear here, so a member added to the struct needs one too.
    // Otherwise an image without that tag would show the value of the element it was read over.
    cpuArchVersion.clear();
    processUUID.clear();
    processBaseAddr.clear();
    version.clear();
    detailMap.clear();
    is.readString(processName, 0, false);
    is.readString(cpuArchVersion, 1, false);
    is.readString(processUUID, 2, false);
    is.readString(processBaseAddr, 3, false);
    is.readString(version, 4, false);
    is.readStringMap(detailMap, 5, false);
}

void Attachment::writeTo(HyxWriter& os) const {
    os.writeChar(type, 0);
    os.writeString(fileName, 1);
    os.writeBytes(data, 2);
}

void Attachment::readFrom(HyxReader& is) {
    type = 0;
    fileName.clear();
    data.clear();
    is.readChar(type, 0, false);
    is.readString(fileName, 1, false);
    is.readBytes(data, 2, false);
}

void ExceptionUpload::writeTo(HyxWriter& os) const {
    os.writeString(crashType, 0);
    os.writeInt64(cashTime, 1);
    os.writeString(exceptionType, 2);
    os.writeString(causedBy, 3);
    os.writeString(excepitonAddress, 4);
    os.writeString(threadName, 5);
    os.writeString(callStack, 6);
    os.writeStringMap(allStacks, 7);
    os.writeString(expUid, 8);
    // The session and, at tag 13, the process are written even when they hold only defaults. The
    // reader still accepts a record without them.
    os.writeStruct(sessionInfo, 9);
    os.writeInt32(dcount, 10);
    os.writeString(userId, 11);
    os.writeString(deviceId, 12);
    os.writeStruct(appInfo, 13);
    os.writeStructList(appInfoList, 14);
    os.writeStructList(spareAppInfoList, 15);
    os.writeStructList(attachmentList, 16);
    os.writeStringMap(valueMap, 17);
    os.writeStringMap(userMap, 18);
}

// The fresh object also empties the nested structs, lists and maps, so a record that omits
// appInfoList cannot inherit the images of an earlier one.
void ExceptionUpload::readFrom(HyxReader& is) {
    *this = ExceptionUpload();
    is.readString(crashType, 0, false);
    is.readInt64(cashTime, 1, false);
    is.readString(exceptionType, 2, false);
    is.readString(causedBy, 3, false);
    is.readString(excepitonAddress, 4, false);
    is.readString(threadName, 5, false);
    is.readString(callStack, 6, false);
    is.readStringMap(allStacks, 7, false);
    is.readString(expUid, 8, false);
    is.readStruct(sessionInfo, 9, false);
    is.readInt32(dcount, 10, false);
    is.readString(userId, 11, false);
    is.readString(deviceId, 12, false);
    is.readStruct(appInfo, 13, false);
    // Tags 14 and 15 carry the same element type, so swapping them would still decode and would
    // only show up as images in the wrong list.
    is.readStructList(appInfoList, 14, false);
    is.readStructList(spareAppInfoList, 15, false);
    is.readStructList(attachmentList, 16, false);
    is.readStringMap(valueMap, 17, false);
    is.readStringMap(userMap, 18, false);
}

void ExceptionUploadPackage::writeTo(HyxWriter& os) const {
    os.writeStructList(list, 0);
}

void ExceptionUploadPackage::readFrom(HyxReader& is) {
    list.clear();
    is.readStructList(list, 0, false);
}

}  // namespace crix
