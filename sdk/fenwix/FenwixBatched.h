// The batched path: records wait in a small two-list queue (head: priorities 0 and 1, tail: 2 and
// 3; 20 records) and move into the store in batches: when 20 were accepted, 30 s after the first
// record of a batch, or when the app goes to the background. After each timed or full batch the
// persist listener (the mixed uploader) is told. The plain and the merging entry points share one
// queue and one lock.
//
// A record the path accepts is kept: it is answered yes only when it has a place, counted with
// everything already stored against the store's cap (the strategy's `dbMaxSize`), and from then on
// it is written to the store or waits in memory until it can be: a record that finds the queue
// full, or a batch the store does not take (it cannot be opened, a full disk, a file-size limit),
// waits for the next batch, which comes 30 s later at the latest. What has no place is refused
// (answered no) and never stored, so the store never passes its cap. The real-time path takes its
// places from the same count (`reserve`): its events are counted until the server took them or they
// came here.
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

class FenwixDataPersistQueue {
public:
    void setMaxSize(int size);
    int getMaxSize() const;
    int getCurrSize() const;
    // Head and tail records together fill the queue.
    bool isFUll() const;
    // Queues the record; returns the record that found no room (the new one, or the newest
    // ordinary record a head record displaced), or null.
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
    // True when a record would find no place: the store and what is kept on its way there fill
    // the cap. Reads counts kept in memory; never waits for the store.
    bool isFull() const;
    // False when the record is not kept: the path is full, its priority is none the queue takes, or
    // (merging variant) it is no event.
    virtual bool saveObject(std::shared_ptr<FenwixPersistObject> object);
    // Each record as `saveObject`; those without a place are refused with a line.
    void saveObjects(const PersistList& objects, const char* source = "batched path");
    // Records that hold a place already (`reserve`): queued without asking again.
    void keepReserved(const PersistList& objects);
    // A place for a record of the real-time path; false when there is none.
    bool reserve();
    // Places of real-time records the server took.
    void release(int count);
    // Writes what waits into the store at once (no listener call).
    void flushObjectsToDB();
    void notifyToPersist();

    // Records kept on their way to the store (queued, waiting, being written, in the real-time path).
    static int keptCount();
    // The queue shared by both entry points (tests look into it).
    static FenwixDataPersistQueue& queue();

protected:
    // Under the path's lock: takes a place for `object` (unless it holds one) and queues it; what
    // the queue cannot hold waits for the next batch.
    bool keep(std::shared_ptr<FenwixPersistObject> object, bool placed);
    void requestTimer();
    void initTimer();
    void clearTimer();
    void doPersist();
    // Takes everything waiting and writes what the store has room for; the rest waits again.
    void writeOut(bool notify);

    std::atomic<int> maxTime_{30};
};

class FenwixLocalDataRecordInterfaceWithEventMerge : public FenwixLocalDataRecordInterface {
public:
    static std::shared_ptr<FenwixLocalDataRecordInterfaceWithEventMerge> sharedInstance();
    bool saveObject(std::shared_ptr<FenwixPersistObject> object) override;
};

}  // namespace fenwix
