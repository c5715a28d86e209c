/*
 * Takes records from callers, keeps them in memory and moves them into the store in batches. A
 * record first takes a place in the shared `kept` count, then goes into the queue or the waiting
 * list; `writeOut` drains both and gives places back for what was written or dropped. The plain
 * and the merging entry points work on one PathState, so they share its lock, timer and cap. A
 * full queue or the timer starts a write on a global dispatch queue, while a flush writes on the
 * caller's thread. Locks nest in one order: the path's lock first, then the instance or queue
 * lock.
 */
#include "sdk/fenwix/FenwixBatched.h"

#include "platform/core/NeverDestroyed.h"
#include "platform/runtime/DispatchQueue.h"
#include "sdk/fenwix/FenwixAnalytics.h"
#include "sdk/fenwix/FenwixEventRecord.h"
#include "sdk/fenwix/FenwixLog.h"
#include "sdk/fenwix/FenwixStrategy.h"

namespace fenwix {

namespace {

// The state the two entry points share, under one lock.
struct PathState {
    // Recursive because `saveObject`, `keep`, `notifyToPersist` and `clearTimer` each rely on it
    // or lock it again in one call chain.
    std::recursive_mutex mutex;
    FenwixDataPersistQueue queue;
    // Records that left the queue without reaching the store: those the full queue could not hold,
    // and batches the store did not take. Written with the next batch.
    PersistList waiting;
    // Records holding a place: queued, waiting, being written, or in the real-time path.
    std::atomic<int> kept{0};
    // Weak, so registering a listener does not keep it alive; a listener that is gone is skipped.
    std::weak_ptr<AnaPersistListener> listener;
    std::shared_ptr<platform::Timer> timer;
    // Set before the main thread creates the timer, so records arriving in between do not ask for
    // a second one.
    bool timerRequested = false;
    // True from the scheduling of a background write until `doPersist` ends. Flushes do not set
    // it.
    std::atomic<bool> persisting{false};
    // Limits the "store is full" warning to one per full period; the next place granted arms it
    // again.
    std::atomic<bool> saidFull{false};
};

// Guards creation and reset of the three shared pointers below, not the contents of the state.
std::mutex gInstanceMutex;
// Never destroyed, with every object of the SDK that its queues, threads and timers use: a
// block may still run while the process exits.
platform::NeverDestroyed<std::shared_ptr<PathState>> gStateHeld;
std::shared_ptr<PathState>& gState = gStateHeld.value;
platform::NeverDestroyed<std::shared_ptr<FenwixLocalDataRecordInterface>> gPlainHeld;
std::shared_ptr<FenwixLocalDataRecordInterface>& gPlain = gPlainHeld.value;
platform::NeverDestroyed<std::shared_ptr<FenwixLocalDataRecordInterfaceWithEventMerge>> gMergeHeld;
std::shared_ptr<FenwixLocalDataRecordInterfaceWithEventMerge>& gMerge = gMergeHeld.value;

// Returns a shared pointer by value, so a call already running keeps its state alive across
// `resetShared`; the next call after a reset gets a fresh one.
std::shared_ptr<PathState> state() {
    std::lock_guard lock(gInstanceMutex);
    if (!gState) gState = std::make_shared<PathState>();
    return gState;
}

int dbMaxSize() {
    auto strategy = FenwixAnalytics::getDefualtAnalytics()->localStrategy();
    return strategy ? strategy->dbMaxSize : 400;
}

// Rows in the store (none known while it is not open: the cap then bounds what waits in memory).
int storedRows() { return std::max(0, FenwixSqlitePersistHandler::storeRowCount()); }

// Takes `count` places when the cap has room for them.
bool takePlaces(PathState& s, int count) {
    // With a cap of 400, 390 stored rows and 9 kept, one more record makes 400 and fits; the one
    // after it would make 401 and is refused. When another thread changes `kept` first, the failed
    // exchange reloads it and the test is repeated.
    const int cap = dbMaxSize();
    int kept = s.kept.load();
    do {
        if (storedRows() + kept + count > cap) {
            if (!s.saidFull.exchange(true))
                fenwixWarn("WARN: store holds %d records and %d more are on their way (cap %d): events are refused "
                           "until the server takes some",
                           storedRows(), kept, cap);
            return false;
        }
    } while (!s.kept.compare_exchange_weak(kept, kept + count));
    s.saidFull = false;
    return true;
}

// Must accept the same priorities as `addObject`, which answers null both for a queued record and
// for one it discards.
bool queueable(const FenwixPersistObject& object) { return object.priority >= 0 && object.priority <= 3; }

}  // namespace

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
    // Head records alone fill the queue, so there is no tail record to displace and the new one
    // comes back whatever its priority.
    if (static_cast<int>(headList_.size()) >= maxSize_ && currSize_ >= maxSize_) return object;
    if (object->priority == 2 || object->priority == 3) return addToTailList(std::move(object));
    if (object->priority == 0 || object->priority == 1) return addToHeadList(std::move(object));
    return nullptr;  // no path makes other priorities: never queued, never stored
}

std::shared_ptr<FenwixPersistObject> FenwixDataPersistQueue::addToTailList(std::shared_ptr<FenwixPersistObject> object) {
    // A tail record does not push out another record: without room it is handed back itself.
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
    // With a size of 20, 5 head and 15 tail records, a new head record gives 6 and 14 and returns
    // the newest tail record. One goes in and one comes out, so `currSize_` stays at 20.
    if (static_cast<int>(headList_.size()) < maxSize_ && !tailList_.empty()) {
        auto displaced = std::move(tailList_.back());
        tailList_.pop_back();
        headList_.push_back(std::move(object));
        return displaced;
    }
    return object;
}

// Head records come first in the result, so they are written before the tail ones when the store
// has room for just a part of the batch.
PersistList FenwixDataPersistQueue::fetchAllObjectsAndClean() {
    std::lock_guard lock(mutex_);
    PersistList all = std::move(headList_);
    all.insert(all.end(), tailList_.begin(), tailList_.end());
    headList_.clear();
    tailList_.clear();
    currSize_ = 0;
    return all;
}

// Returns the queued object itself, so a merge changes it in place. The caller must hold the
// path's lock until it is done, or a batch could take the record away meanwhile. Records in the
// waiting list are not searched.
std::shared_ptr<FenwixEventRecord> FenwixDataPersistQueue::findEventByName(const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto* list : {&headList_, &tailList_})
        for (const auto& object : *list)
            if (auto e = std::dynamic_pointer_cast<FenwixEventRecord>(object); e && e->eventName == name) return e;
    return nullptr;
}

// ---- entry points ----

std::shared_ptr<FenwixLocalDataRecordInterface> FenwixLocalDataRecordInterface::sharedInstance() {
    // Called before the lock is taken, because `state()` locks the same non-recursive mutex and
    // would deadlock inside it.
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

// The old state is detached under the instance lock, but its own lock is taken after that one is
// released. Other methods call `state()` while holding the path's lock, so nesting the two here
// the other way round could deadlock.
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

// The reference points into the current state, so it must not be kept across `resetShared`.
FenwixDataPersistQueue& FenwixLocalDataRecordInterface::queue() { return state()->queue; }

int FenwixLocalDataRecordInterface::keptCount() { return state()->kept.load(); }

void FenwixLocalDataRecordInterface::setPersistListener(std::weak_ptr<AnaPersistListener> listener) {
    auto s = state();
    std::lock_guard lock(s->mutex);
    s->listener = std::move(listener);
}

// Read when a timer is created; one already running keeps its delay.
void FenwixLocalDataRecordInterface::setMaxTriggerTime(int seconds) { maxTime_ = seconds; }

// A momentary answer: places can go or come back right after it, so the result of `saveObject` or
// `reserve` is the one that counts.
bool FenwixLocalDataRecordInterface::isFull() const {
    auto s = state();
    return storedRows() + s->kept.load() >= dbMaxSize();
}

bool FenwixLocalDataRecordInterface::reserve() { return takePlaces(*state(), 1); }

void FenwixLocalDataRecordInterface::release(int count) {
    if (count > 0) state()->kept -= count;
}

bool FenwixLocalDataRecordInterface::saveObject(std::shared_ptr<FenwixPersistObject> object) {
    auto s = state();
    std::lock_guard lock(s->mutex);
    return keep(std::move(object), false);
}

bool FenwixLocalDataRecordInterface::keep(std::shared_ptr<FenwixPersistObject> object, bool placed) {
    auto s = state();
    // A record that cannot be queued gives back the place it came with, otherwise the count would
    // stay too high for good.
    if (!object || !queueable(*object)) {
        if (placed) s->kept -= 1;  // no path makes other priorities: never queued, never stored
        return false;
    }
    if (!placed && !takePlaces(*s, 1)) return false;
    // The first record of a batch starts the delay; later ones do not extend it.
    if (!s->timerRequested) requestTimer();
    // The record returned may be an older tail record instead of the new one. Either way it keeps
    // its place and moves to the waiting list.
    if (auto overflow = s->queue.addObject(std::move(object))) s->waiting.push_back(std::move(overflow));
    // While a background write is running, a full queue starts no second one; further records
    // collect in the waiting list.
    if (s->queue.getCurrSize() == s->queue.getMaxSize() && !s->persisting.load()) notifyToPersist();
    return true;
}

void FenwixLocalDataRecordInterface::saveObjects(const PersistList& objects, const char* source) {
    auto s = state();
    int refused = 0;
    {
        std::lock_guard lock(s->mutex);
        for (const auto& o : objects) refused += !keep(o, false);
    }
    // Logged after the lock is released, so writing the line does not hold up other callers.
    if (refused) fenwixWarn("WARN: %d records of the %s refused: no place under the store's cap", refused, std::string(source));
}

void FenwixLocalDataRecordInterface::keepReserved(const PersistList& objects) {
    auto s = state();
    std::lock_guard lock(s->mutex);
    for (const auto& o : objects) keep(o, true);
}

void FenwixLocalDataRecordInterface::requestTimer() {
    auto s = state();
    s->timerRequested = true;
    auto self = shared_from_this();
    platform::performOnMainThread([self] { self->initTimer(); });
}

void FenwixLocalDataRecordInterface::initTimer() {
    auto s = state();
    std::lock_guard lock(s->mutex);
    // A write that began before this block ran has cleared the request, so the late block creates
    // nothing.
    if (s->timer || !s->timerRequested) return;
    // Weak, so a pending timer does not keep the entry point alive after a reset.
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
    // The exchange lets one caller schedule the write; others leave, as the flag stays up until
    // `doPersist` lowers it.
    if (s->persisting.exchange(true)) return;
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self] { self->doPersist(); });
}

void FenwixLocalDataRecordInterface::doPersist() {
    writeOut(true);
    state()->persisting = false;
}

void FenwixLocalDataRecordInterface::writeOut(bool notify) {
    auto s = state();
    PersistList batch;
    {
        std::lock_guard lock(s->mutex);
        // Waiting records go ahead of the queued ones, so leftovers of earlier batches are tried
        // first. The lock is held just for this hand-over, and callers can go on saving during the
        // store write, with the batch still counted in `kept`.
        batch = std::move(s->waiting);
        s->waiting.clear();
        for (auto& o : s->queue.fetchAllObjectsAndClean()) batch.push_back(std::move(o));
    }
    if (batch.empty()) return;
    // Opening the store (the first time, or again after it could not be opened) happens here, on
    // the writer's thread.
    auto store = FenwixSqlitePersistHandler::getDefaultHandler();
    const int rows = store->cachedObjectCount();
    // Never past the cap: what finds no room (the store filled by other writers meanwhile) waits.
    const size_t room = rows < 0 ? 0 : static_cast<size_t>(std::max(0, dbMaxSize() - rows));
    const size_t take = std::min(room, batch.size());
    size_t written = 0, dropped = 0;
    if (take > 0) {
        platform::Error error;
        const PersistList part(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(take));
        // The part is a prefix of the batch, so `written` is also the index of the record that
        // failed. If 3 of 10 were written, the record at index 3 is dropped, `kept` falls by 4,
        // and the rest from index 4 on waits again.
        if (!store->saveObjects(part, &error, &written) && written < take && error.code() == 5) {
            // A record no store can take (no registered type, nothing to encode): it goes.
            fenwixError("ERROR: flush to db failed %@", error.localizedDescription());
            dropped = 1;
        }
    }
    std::shared_ptr<AnaPersistListener> listener;
    {
        std::lock_guard lock(s->mutex);
        s->kept -= static_cast<int>(written + dropped);
        // Put at the front, ahead of records that began to wait during the write.
        s->waiting.insert(s->waiting.begin(), batch.begin() + static_cast<std::ptrdiff_t>(written + dropped),
                          batch.end());
        // What waits is tried again with the next batch, 30 s from now at the latest.
        if (!s->waiting.empty() && !s->timerRequested) requestTimer();
        if (notify && written > 0) listener = s->listener.lock();
    }
    // Called from a queue without the path's lock, so the listener may use this path freely.
    if (listener) platform::DispatchQueue::global()->async([listener] { listener->onPersist(); });
}

// Blocks the caller until the write is done. It may run beside a background write: each takes its
// own batch under the lock, so no record is in both.
void FenwixLocalDataRecordInterface::flushObjectsToDB() {
    clearTimer();
    writeOut(false);
}

bool FenwixLocalDataRecordInterfaceWithEventMerge::saveObject(std::shared_ptr<FenwixPersistObject> object) {
    auto event = std::dynamic_pointer_cast<FenwixEventRecord>(object);
    if (!event) {
        fenwixError(
            "ERROR: obj is not a eventrecord ,will not save using FenwixLocalDataRecordInterfaceWithEventMerge");
        return false;
    }
    auto s = state();
    // Held from the search to the merge, so that no batch can carry off the found record in
    // between.
    std::lock_guard lock(s->mutex);
    auto handler = FenwixEventRecordHandler::getDefaultHandler();
    // A merge adds no record, so it needs no new place under the cap.
    if (auto queued = s->queue.findEventByName(event->eventName)) {
        handler->mergeEvent(queued, event);
        return true;
    }
    if (!takePlaces(*s, 1)) return false;
    handler->initMergeEvent(event);
    // The place was taken above, hence `placed` is true; `keep` must not count the record twice.
    return keep(event, true);
}

}  // namespace fenwix
