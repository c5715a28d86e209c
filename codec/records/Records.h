#pragma once

// Every record schema of the crash-report and analytics SDKs, over the Hyx streams
// (codec/hyx/HyxStream.h) and the Obn envelope (codec/hyx/Obn.h).
//
// Each record is a value type with a default constructor holding its defaults, `writeTo` (its
// fields in ascending tag order as a bare sequence) and `readFrom` (which first resets the fields
// it defines, then reads them by tag). Header records also carry their attribute-map type name.
// Errors are thrown: analyticskpf::HyxDecodeException for stream errors, std::runtime_error for
// envelope and attribute-map errors.
//
// SDK code refers to some of these by other names:
//   X::read / X::write                      -> X::readFrom / X::writeTo
//   crix::ExpObj                            -> crix::ExceptionUpload
//   crix::ExpAttachment                     -> crix::Attachment
//   crix::ExpObj's second AppInfo list      -> crix::ExceptionUpload::spareAppInfoList
//   fenwix::EventRecord                     -> eventrecord::EventRecord
//   writeStructList<fenwix::EventRecord>    -> EventRecordPackage (its one list, tag 0)
//   fenwix::MixPackage                      -> MixPackage
//   fenwix::LocalStrategy                   -> strategy::LocalStrategy
//   fenwix::ModuleStrategy                  -> strategy::ModuleStrategy
//   fenwix::SpeedMonitorStrategy            -> strategy::SpeedMonitorStrategy
//   fenwix::IPSource                        -> strategy::IpSource
//   fenwix::DomainSource                    -> strategy::DomainSource
//   fenwix::HostSource                      -> strategy::KxHostSource
//   fenwix::SpeedMonitorPackage             -> SpeedMonitorPackage
//   fenwix::IPMonitor                       -> speedmonitor::IpMonitor
//   fenwix::DomainMonitor                   -> speedmonitor::DomainMonitor
//   fenwix::HostMonitor                     -> speedmonitor::KxHostMonitor
//   fenwix::ZoridPackage                    -> ZoridInfo
//   UniAttribute::put/get on a packet       -> ObnPacket inherits UniAttribute::put/get

#include "codec/hyx/HyxStream.h"
#include "codec/hyx/Obn.h"
#include "codec/records/CrixRecords.h"
#include "codec/records/EventRecords.h"
#include "codec/records/Headers.h"
#include "codec/records/StrategyRecords.h"
