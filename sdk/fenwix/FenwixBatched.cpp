#include "sdk/fenwix/FenwixBatched.h"

#include "platform/runtime/DispatchQueue.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {

// The state the two entry points share, under one lock.
struct PathState {
    std::recursive_mutex mutex;
    FenwixDataPersistQueue queue;
    std::weak_ptr<AnaPersistListener> listener;
    std::shared_ptr<platform::Timer> timer;
    bool timerRequested = false;
    std::atomic<bool> persisting{false};
};

std::mutex gInstanceMutex;
std::shared_ptr<PathState> gState;
std::shared_ptr<FenwixLocalDataRecordInterface> gPlain;
std::shared_ptr<FenwixLocalDataRecordInterfaceWithEventMerge> gMerge;

std::shared_ptr<PathState> state() {
    std::lock_guard lock(gInstanceMutex);
    if (!gState) gState = std::make_shared<PathState>();
    return gState;
}

int dbMaxSize() {
    auto strategy = FenwixAnalytics::getDefualtAnalytics()->localStrategy();
    return strategy ? strategy->dbMaxSize : 400;
}

}  // namespace

bool FenwixStoreCap::saveObjects(const PersistList& records, const char* source) {
    if (records.empty()) return true;
    auto store = FenwixSqlitePersistHandler::getDefaultHandler();
    platform::Error error;
    const int count = store->getObjectCount(&error);
    if (count < 0) {
        fenwixError("ERROR: get current db size failed %@", error.localizedDescription());
        return false;
    }
    const int cap = dbMaxSize();
    if (count >= cap) {
        fenwixWarn("WARN: store holds %d records (cap %d), %d records of the %s dropped", count, cap,
                   static_cast<int>(records.size()), std::string(source));
        return false;
    }
    if (!store->saveObjects(records, &error)) {
        fenwixError("ERROR: flush to db failed %@", error.localizedDescription());
        return false;
    }
    return true;
}

// ---- queue ----

void FenwixDataPersistQueue::setMaxSize(int size) {
    std::lock_guard lock(mutex_);
    maxSize_ = size;
}
int FenwixDataPersistQueue::getMaxSize() const {
    std::lock_guard lock(mutex_);
    return maxSize_;
}
int FenwixDataPersistQueue::getCurrSize() const {
    std::lock_guard lock(mutex_);
    return currSize_;
}
bool FenwixDataPersistQueue::isFUll() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(headList_.size() + tailList_.size()) >= maxSize_;
}
size_t FenwixDataPersistQueue::headCount() const {
    std::lock_guard lock(mutex_);
    return headList_.size();
}
size_t FenwixDataPersistQueue::tailCount() const {
    std::lock_guard lock(mutex_);
    return tailList_.size();
}

std::shared_ptr<FenwixPersistObject> FenwixDataPersistQueue::addObject(std::shared_ptr<FenwixPersistObject> object) {
    if (!object) return nullptr;
    std::lock_guard lock(mutex_);
    if (static_cast<int>(headList_.size()) >= maxSize_ && currSize_ >= maxSize_) return object;
    if (object->priority == 2 || object->priority == 3) return addToTailList(std::move(object));
    if (object->priority == 0 || object->priority == 1) return addToHeadList(std::move(object));
    return nullptr;  // no path makes other priorities: never queued, never stored
}

std::shared_ptr<FenwixPersistObject> FenwixDataPersistQueue::addToTailList(std::shared_ptr<FenwixPersistObject> object) {
    if (currSize_ >= maxSize_) return object;
    tailList_.push_back(std::move(object));
    ++currSize_;
    return nullptr;
}

std::shared_ptr<FenwixPersistObject> FenwixDataPersistQueue::addToHeadList(std::shared_ptr<FenwixPersistObject> object) {
    if (currSize_ < maxSize_) {
        headList_.push_back(std::move(object));
        ++currSize_;
        return nullptr;
    }
    if (static_cast<int>(headList_.size()) < maxSize_ && !tailList_.empty()) {
        auto displaced = std::move(tailList_.back());
        tailList_.pop_back();
        headList_.push_back(std::move(object));
        return displaced;
    }
    return object;
}

PersistList FenwixDataPersistQueue::fetchAllObjectsAndClean() {
    std::lock_guard lock(mutex_);
    PersistList all = std::move(headList_);
    all.insert(all.end(), tailList_.begin(), tailList_.end());
    headList_.clear();
    tailList_.clear();
    currSize_ = 0;
    return all;
}

std::shared_ptr<FenwixEventRecord> FenwixDataPersistQueue::findEventByName(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto* list : {&headList_, &tailList_})
        for (const auto& object : *list)
            if (auto e = std::dynamic_pointer_cast<FenwixEventRecord>(object); e && e->eventName == name) return e;
    return nullptr;
}

// ---- entry points ----

std::shared_ptr<FenwixLocalDataRecordInterface> FenwixLocalDataRecordInterface::sharedInstance() {
    state();
    std::lock_guard lock(gInstanceMutex);
    if (!gPlain) gPlain = std::make_shared<FenwixLocalDataRecordInterface>();
    return gPlain;
}

std::shared_ptr<FenwixLocalDataRecordInterfaceWithEventMerge>
FenwixLocalDataRecordInterfaceWithEventMerge::sharedInstance() {
    state();
    std::lock_guard lock(gInstanceMutex);
    if (!gMerge) gMerge = std::make_shared<FenwixLocalDataRecordInterfaceWithEventMerge>();
    return gMerge;
}

void FenwixLocalDataRecordInterface::resetShared() {
    std::shared_ptr<PathState> old;
    {
        std::lock_guard lock(gInstanceMutex);
        old = std::move(gState);
        gPlain.reset();
        gMerge.reset();
    }
    if (old) {
        std::lock_guard lock(old->mutex);
        if (old->timer) old->timer->invalidate();
    }
}

FenwixDataPersistQueue& FenwixLocalDataRecordInterface::queue() { return state()->queue; }

void FenwixLocalDataRecordInterface::setPersistListener(std::weak_ptr<AnaPersistListener> listener) {
    auto s = state();
    std::lock_guard lock(s->mutex);
    s->listener = std::move(listener);
}

void FenwixLocalDataRecordInterface::setMaxTriggerTime(int seconds) { maxTime_ = seconds; }

// A record that finds the queue full while a batch is written goes straight into the store
// (`keepOverflow`), so the path is full only when that write would be refused: the store is at its
// cap (or its size cannot be read).
bool FenwixLocalDataRecordInterface::isFull() const {
    auto s = state();
    if (!s->queue.isFUll() || !s->persisting.load()) return false;
    const int count = FenwixSqlitePersistHandler::getDefaultHandler()->getObjectCount(nullptr);
    return count < 0 || count >= dbMaxSize();
}

bool FenwixLocalDataRecordInterface::saveObject(std::shared_ptr<FenwixPersistObject> object) {
    auto s = state();
    std::shared_ptr<FenwixPersistObject> overflow;
    {
        std::lock_guard lock(s->mutex);
        overflow = queueObject(object);
    }
    return keepOverflow(overflow) || overflow != object;
}

std::shared_ptr<FenwixPersistObject> FenwixLocalDataRecordInterface::queueObject(
    std::shared_ptr<FenwixPersistObject> object) {
    auto s = state();
    if (!s->timerRequested) {
        s->timerRequested = true;
        auto self = shared_from_this();
        platform::performOnMainThread([self] { self->initTimer(); });
    }
    auto overflow = s->queue.addObject(std::move(object));
    if (s->queue.getCurrSize() == s->queue.getMaxSize() && !s->persisting.load()) notifyToPersist();
    return overflow;
}

bool FenwixLocalDataRecordInterface::keepOverflow(const std::shared_ptr<FenwixPersistObject>& overflow) {
    if (!overflow) return false;
    return FenwixStoreCap::saveObjects({overflow}, "batched path's overflow");
}

void FenwixLocalDataRecordInterface::saveObjects(const PersistList& objects) {
    auto s = state();
    PersistList overflow;
    {
        std::lock_guard lock(s->mutex);
        for (const auto& o : objects)
            if (auto left = queueObject(o)) overflow.push_back(std::move(left));
    }
    FenwixStoreCap::saveObjects(overflow, "batched path's overflow");
}

void FenwixLocalDataRecordInterface::initTimer() {
    auto s = state();
    std::lock_guard lock(s->mutex);
    if (s->timer || !s->timerRequested) return;
    std::weak_ptr<FenwixLocalDataRecordInterface> weak = shared_from_this();
    s->timer = platform::Timer::scheduled(maxTime_.load(), false, [weak](platform::Timer&) {
        if (auto self = weak.lock()) self->notifyToPersist();
    });
}

void FenwixLocalDataRecordInterface::clearTimer() {
    auto s = state();
    std::lock_guard lock(s->mutex);
    if (s->timer) s->timer->invalidate();
    s->timer.reset();
    s->timerRequested = false;
}

void FenwixLocalDataRecordInterface::notifyToPersist() {
    auto s = state();
    std::lock_guard lock(s->mutex);
    clearTimer();
    if (s->persisting.exchange(true)) return;
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self] { self->doPersist(); });
}

void FenwixLocalDataRecordInterface::doPersist() {
    auto s = state();
    PersistList batch;
    {
        std::lock_guard lock(s->mutex);
        batch = s->queue.fetchAllObjectsAndClean();
        if (batch.empty()) {
            s->persisting = false;
            return;
        }
    }
    if (FenwixStoreCap::saveObjects(batch, "batched path")) {
        std::shared_ptr<AnaPersistListener> listener;
        {
            std::lock_guard lock(s->mutex);
            listener = s->listener.lock();
        }
        if (listener) platform::DispatchQueue::global()->async([listener] { listener->onPersist(); });
    }
    std::lock_guard lock(s->mutex);
    s->persisting = false;
}

void FenwixLocalDataRecordInterface::flushObjectsToDB() {
    auto s = state();
    PersistList batch;
    {
        std::lock_guard lock(s->mutex);
        clearTimer();
        batch = s->queue.fetchAllObjectsAndClean();
    }
    FenwixStoreCap::saveObjects(batch, "background flush");
}

bool FenwixLocalDataRecordInterfaceWithEventMerge::saveObject(std::shared_ptr<FenwixPersistObject> object) {
    auto event = std::dynamic_pointer_cast<FenwixEventRecord>(object);
    if (!event) {
        fenwixError(
            "ERROR: obj is not a eventrecord ,will not save using FenwixLocalDataRecordInterfaceWithEventMerge");
        return false;
    }
    auto s = state();
    std::shared_ptr<FenwixPersistObject> overflow;
    {
        std::lock_guard lock(s->mutex);
        auto handler = FenwixEventRecordHandler::getDefaultHandler();
        if (auto queued = s->queue.findEventByName(event->eventName)) {
            handler->mergeEvent(queued, event);
            return true;
        }
        handler->initMergeEvent(event);
        overflow = queueObject(event);
    }
    return keepOverflow(overflow) || overflow != object;
}

}  // namespace fenwix
