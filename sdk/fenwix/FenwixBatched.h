// The batched path: records wait in a small two-list queue (head: priorities 0 and 1, tail: 2 and
// 3; 20 records) and move into the store in batches: when 20 were accepted, 30 s after the first
// record of a batch, or when the app goes to the background. A record that finds the queue full
// (or is displaced by a head record) goes straight into the store, under the store's cap, so a
// record once accepted is not lost while a batch is being written. After each timed or full batch the
// persist listener (the mixed uploader) is told. The plain and the merging entry points share one
// queue and one lock.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/Timer.h"
#include "sdk/fenwix/FenwixPersist.h"

namespace fenwix {

class FenwixEventRecord;

class AnaPersistListener {
public:
    virtual ~AnaPersistListener() = default;
    virtual void onPersist() = 0;
};

// Every write into the store outside the uploads goes through here: a batch that finds the store
// at or above the strategy's `dbMaxSize` is dropped (logged), so a silent server cannot grow the
// store without bound. `source` names the path in the log line.
namespace FenwixStoreCap {
bool saveObjects(const PersistList& records, const char* source);
}

class FenwixDataPersistQueue {
public:
    void setMaxSize(int size);
    int getMaxSize() const;
    int getCurrSize() const;
    // Head and tail records together fill the queue.
    bool isFUll() const;
    // Queues the record; returns the record that found no room (the new one, or the newest
    // ordinary record a head record displaced), which the caller writes to the store, or null.
    std::shared_ptr<FenwixPersistObject> addObject(std::shared_ptr<FenwixPersistObject> object);
    PersistList fetchAllObjectsAndClean();
    std::shared_ptr<FenwixEventRecord> findEventByName(const std::string& name) const;
    size_t headCount() const;
    size_t tailCount() const;

private:
    std::shared_ptr<FenwixPersistObject> addToHeadList(std::shared_ptr<FenwixPersistObject> object);
    std::shared_ptr<FenwixPersistObject> addToTailList(std::shared_ptr<FenwixPersistObject> object);

    mutable std::mutex mutex_;
    PersistList headList_, tailList_;
    int maxSize_ = 20;
    int currSize_ = 0;
};

class FenwixLocalDataRecordInterface : public std::enable_shared_from_this<FenwixLocalDataRecordInterface> {
public:
    static std::shared_ptr<FenwixLocalDataRecordInterface> sharedInstance();
    static void resetShared();
    virtual ~FenwixLocalDataRecordInterface() = default;

    static void setPersistListener(std::weak_ptr<AnaPersistListener> listener);
    void setMaxTriggerTime(int seconds);
    // True when a record could not be kept: the queue is full while a batch is written and the
    // store is at its cap.
    bool isFull() const;
    // False when the record is not kept: not an event for the merging variant, or it found no room
    // in the queue and the store's cap refused it (logged).
    virtual bool saveObject(std::shared_ptr<FenwixPersistObject> object);
    void saveObjects(const PersistList& objects);
    void flushObjectsToDB();
    void notifyToPersist();

    // The queue shared by both entry points (tests look into it).
    static FenwixDataPersistQueue& queue();

protected:
    // Returns the record the queue could not hold (see `FenwixDataPersistQueue::addObject`).
    std::shared_ptr<FenwixPersistObject> queueObject(std::shared_ptr<FenwixPersistObject> object);
    // Writes a record the full queue could not hold to the store, under the cap.
    static bool keepOverflow(const std::shared_ptr<FenwixPersistObject>& overflow);
    void initTimer();
    void clearTimer();
    void doPersist();

    std::atomic<int> maxTime_{30};
};

class FenwixLocalDataRecordInterfaceWithEventMerge : public FenwixLocalDataRecordInterface {
public:
    static std::shared_ptr<FenwixLocalDataRecordInterfaceWithEventMerge> sharedInstance();
    bool saveObject(std::shared_ptr<FenwixPersistObject> object) override;
};

}  // namespace fenwix
