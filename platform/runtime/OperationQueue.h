// OperationQueue: a queue of operations with a limit on how many run at once.
//
// Operations start in the order they were added; with a limit of 1 they run one at a time, each
// after the previous one has returned (FIFO, as a serial queue). The main operation queue runs
// its operations on the main thread. Operations run on dispatch queues, so the Clock and the test
// environment see them like any other queued work.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

class DispatchQueue;

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static constexpr long kDefaultMaxConcurrentOperationCount = -1;  // no limit

    static std::shared_ptr<OperationQueue> create(std::string name = {});
    // The queue of the main thread (limit 1).
    static std::shared_ptr<OperationQueue> mainQueue();
    // The operation queue whose operation the caller is running (nullptr when none).
    static std::shared_ptr<OperationQueue> currentQueue();

    ~OperationQueue();

    void addOperation(std::function<void()> block);
    // Operations added and not finished yet (waiting or running).
    size_t operationCount() const;
    // Drops the operations that have not started; running ones finish.
    void cancelAllOperations();
    // Waits until no operation is waiting or running (counts as a platform wait for the clock).
    void waitUntilAllOperationsAreFinished();

    void setMaxConcurrentOperationCount(long count);
    long maxConcurrentOperationCount() const;
    void setSuspended(bool suspended);
    bool isSuspended() const;
    std::string name() const;
    void setName(std::string name);

    struct Impl;
    explicit OperationQueue(std::shared_ptr<Impl> impl);

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
