/*
 * Drops the SDK's shared objects, its request counter and its network probe in one call, so that a
 * test does not start with state left by an earlier one.
 */
#include "sdk/fenwix/FenwixTesting.h"

#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixBatched.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixMixUpload.h"
#include "sdk/fenwix/FenwixModel.h"
#include "sdk/fenwix/FenwixNetRequest.h"
#include "sdk/fenwix/FenwixPackages.h"
#include "sdk/fenwix/FenwixPersist.h"
#include "sdk/fenwix/FenwixRealTime.h"
#include "sdk/fenwix/FenwixStrategy.h"
#include "sdk/fenwix/FenwixAppLog.h"
#include "sdk/fenwix/FenwixHeartBeat.h"
#include "sdk/fenwix/FenwixHeatmap.h"
#include "sdk/fenwix/FenwixNetFlow.h"
#include "sdk/fenwix/FenwixSpeed.h"
#include "sdk/fenwix/FenwixZorid.h"

namespace fenwix::testing {

// The resets run one after another without a common lock, so code on another thread can meet a mix
// of old and new objects in between. A new shared object needs its own line here, or its state
// carries over.
void resetSharedState() {
    FenwixAnalytics::resetShared();
    FenwixEventModule::resetShared();
    FenwixSpeedModule::resetShared();
    FenwixSpeedTrackHandler::resetShared();
    FenwixZoridSyncHandler::resetShared();
    FenwixHearBeatUploader::resetShared();
    FenwixAppUsageEventReporter::resetShared();
    FenwixNetFlowRecorder::resetShared();
    FenwixHeatmapHandler::resetShared();
    FenwixAppLogUploadHandler::resetShared();
    // A retry still waiting in failQuery holds only a weak pointer, so it does nothing once the
    // old handler is gone.
    FenwixStrategyQueryHandler::resetShared();
    FenwixMixDataUploader::resetShared();
    FenwixRealTimeEventUploader::resetShared();
    FenwixRealTimeEventHandler::resetShared();
    FenwixLocalDataRecordInterface::resetShared();
    FenwixEventManager::resetShared();
    FenwixSDKQuaEventHandler::resetShared();
    FenwixNetRequestQueue::resetShared();
    FenwixSqlitePersistHandler::resetShared();
    FenwixPersistObjectRegister::resetShared();
    FenwixProtocolDataRegister::resetShared();
    FenwixReqDataPackage::resetRequestCounter();
    FenwixModel::resetShared();
    FenwixAnaModel::resetShared();
    FenwixNetworkUtil::resetProbe();
}

}  // namespace fenwix::testing
