/* The worker threads behind RunInOrder: the calling thread admits items into
   the window, the workers take admitted items in order and prepare them, and
   the calling thread waits for the oldest one, consumes it and admits more. */
#include "packing/ordered_work.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

struct SharedWork {
    std::mutex Lock;                    // guards everything below
    std::condition_variable Admitted;   // workers wait here for an item to take
    std::condition_variable Prepared;   // the calling thread waits here for the oldest item
    size_t AdmittedCount = 0;           // items [0, AdmittedCount) may be prepared
    size_t TakenCount = 0;              // items [0, TakenCount) have been taken by a worker
    bool Stopping = false;              // no item is taken any more
    std::vector<bool> Done;             // per item: prepare has returned
    std::vector<std::exception_ptr> Failures;   // per item: what prepare threw, or null
};

void WorkerLoop(SharedWork &work, unsigned worker, const std::function<void(size_t, unsigned)> &prepare)
{
    std::unique_lock<std::mutex> lock(work.Lock);
    for (;;) {
        work.Admitted.wait(lock, [&] { return work.Stopping || work.TakenCount < work.AdmittedCount; });
        if (work.Stopping)
            return;
        size_t item = work.TakenCount++;
        lock.unlock();
        std::exception_ptr failure;
        try {
            prepare(item, worker);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        work.Failures[item] = failure;
        work.Done[item] = true;
        work.Prepared.notify_one();
    }
}

// Stops and joins the workers on every way out of RunInOrder, a failure
// included: a worker left running would use the caller's state after it is
// gone.
class WorkerPool {
public:
    explicit WorkerPool(SharedWork &work) : work_(work) {}
    ~WorkerPool()
    {
        {
            std::lock_guard<std::mutex> lock(work_.Lock);
            work_.Stopping = true;
        }
        work_.Admitted.notify_all();
        for (std::thread &thread : threads_)
            thread.join();
    }
    void Start(unsigned worker, const std::function<void(size_t, unsigned)> &prepare)
    {
        threads_.emplace_back(WorkerLoop, std::ref(work_), worker, std::cref(prepare));
    }

private:
    SharedWork &work_;
    std::vector<std::thread> threads_;
};

} // namespace

void RunInOrder(size_t count, unsigned threads, const WorkWindow &window,
                const std::function<uint64_t(size_t)> &weight,
                const std::function<void(size_t, unsigned)> &prepare,
                const std::function<void(size_t)> &consume)
{
    if (threads <= 1 || count <= 1) {
        for (size_t item = 0; item < count; item++) {
            prepare(item, 0);
            consume(item);
        }
        return;
    }

    SharedWork work;
    work.Done.assign(count, false);
    work.Failures.resize(count);
    WorkerPool pool(work);
    for (unsigned worker = 0; worker < threads && worker < count; worker++)
        pool.Start(worker, prepare);

    uint64_t bytesUnderWay = 0;         // weights of the items admitted and not yet consumed
    for (size_t next = 0; next < count; next++) {
        std::unique_lock<std::mutex> lock(work.Lock);
        while (work.AdmittedCount < count) {
            size_t underWay = work.AdmittedCount - next;
            uint64_t itemWeight = weight(work.AdmittedCount);
            if (underWay > 0 && (underWay >= window.MaxItems || bytesUnderWay + itemWeight > window.MaxBytes))
                break;
            bytesUnderWay += itemWeight;
            work.AdmittedCount++;
        }
        work.Admitted.notify_all();
        work.Prepared.wait(lock, [&] { return work.Done[next]; });
        std::exception_ptr failure = work.Failures[next];
        lock.unlock();
        if (failure)
            std::rethrow_exception(failure);
        consume(next);
        bytesUnderWay -= weight(next);
    }
}
