// The job queue between the threads that deliver pages and the worker
// threads, and the ordering lock that makes the workers write in queue order.
//
// image_jobs_lock guards the queue and the byte count of the raw pages queued
// or in work. Its condition is 0 until the first worker opens the queue, then
// 1 while a producer may add and 2 while a job waits for a worker: a producer
// adds only at 1 and leaves 2, a worker takes at 2 and leaves 1 (2 when a job
// is left behind, such as the marker after an odd last page), so at most one
// page or duplex pair waits unclaimed. image_jobs_seq's condition is the
// sequence number of the job whose turn it is to name and write output: a
// worker waits for its job's number at each output step, unlocks without
// changing it between steps, and passes the turn on only in the release step.
//
// Work slots bound how many takes do their page work (decoding, image steps,
// barcode search, recognition) at once: a worker gets a slot before it takes
// and gives it back when it first waits for its turn, so workers that wait
// to write hold no slot and the next pages get the processors, while no more
// pages are decoded at once than there are slots.
//
// A producer holds back while more than kByteLimit bytes of raw pages are in
// the system (markers never do); each wait lasts at most a second and ends as
// soon as the queue changes. Meanwhile it keeps its run loop turning: a main
// thread that produces keeps serving calls posted to it, so a worker waiting
// for the main thread still gets its answer.
//
// Threads: producers call queue from any thread; workers take, wait for
// their turn and release. Nothing here holds one lock while waiting for the
// other.

#ifndef ONDREL_APP_JOBS_JOB_QUEUE_HPP
#define ONDREL_APP_JOBS_JOB_QUEUE_HPP

#include "app/page/ImageJob.hpp"
#include "platform/foundation/ConditionLock.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What one take hands a worker: a page or marker, and the back side taken
// with its front.
struct TakenJobs {
    std::unique_ptr<image_job> front;
    std::unique_ptr<image_job> back;
    // The front job's sequence number: its turn.
    int seq = 0;
    // The sequence number whose turn follows these jobs.
    int next = 0;
    // This worker holds the ordering lock.
    bool holdsTurn = false;
    // This worker holds a work slot.
    bool holdsSlot = false;
    // The release step has run.
    bool released = false;
};

class JobQueue
{
public:
    // Raw bytes of pages allowed in the system before producers hold back:
    // 1 GiB less one byte.
    static constexpr std::uint64_t kByteLimit = 0x3FFFFFFF;
    // The longest single wait of a held-back producer.
    static constexpr std::chrono::seconds kProducerWait{1};

    JobQueue() = default;
    // Frees the jobs still queued.
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    // The producer step: waits while the byte limit is passed (pages only)
    // and until a producer may add, then numbers the job, counts its bytes
    // and appends it.
    void queue(std::unique_ptr<image_job> job);

    // A worker's start: the first opens the queue for producers.
    void open();
    // How many takes do their page work at once; unlimited until set. Set
    // before the workers start.
    void setWorkSlots(int count);
    // The take step, once the worker has a work slot. `pairsSides` is asked,
    // with the queue locked, whether the sides of a duplex sheet go together;
    // when it says so for a page, the worker waits for the next job and takes
    // both (a marker behind the page is left for the next worker). Nothing
    // once the queue is shut down.
    std::optional<TakenJobs> take(const std::function<bool()>& pairsSides);

    // The ordering protocol: gives back the work slot, waits for the turn of
    // the taken jobs (nothing when already held), and ends one output step
    // keeping the turn.
    void waitForTurn(TakenJobs& jobs);
    void endTurnStep(TakenJobs& jobs);
    // The release step: frees the jobs, subtracts their bytes and passes the
    // turn on; waits for the turn first when it is not held.
    void release(TakenJobs& jobs);
    // Subtracts the bytes of a page that left the queue's count early (a back
    // side merged into its front).
    void subtractBytes(std::uint64_t bytes);

    // Jobs wait in the queue.
    bool processing() const;
    // Nothing is queued and no worker holds a job.
    bool idle() const;
    // Raw bytes of pages queued or in work.
    std::uint64_t pendingBytes() const;

    // Ends every take, now and later (tests and destruction: in the
    // application the workers never end).
    void shutdown();
    // Tests: lower the byte limit.
    void setByteLimit(std::uint64_t limit) { byteLimit = limit; }

private:
    // Waits until the queue changed after `seen`, at most kProducerWait,
    // turning the calling thread's run loop.
    void waitForChange(std::uint64_t seen);
    std::uint64_t changes() const;
    // Tells waiting producers that the queue changed.
    void changed();
    // Waits for a free work slot and takes it; false once the queue is shut down.
    bool takeSlot();
    void giveBackSlot(TakenJobs& jobs);

    // Guarded by image_jobs_lock.
    std::vector<std::unique_ptr<image_job>> image_jobs;
    std::uint64_t image_jobs_size = 0;
    int sequence = 0;  // the next seq to give out; never reset
    int inWork = 0;    // takes not released yet
    bool closed = false;

    mutable platform::ConditionLock image_jobs_lock{0};
    platform::ConditionLock image_jobs_seq{0};

    std::atomic<std::uint64_t> byteLimit{kByteLimit};
    mutable std::mutex changeLock;
    std::condition_variable changeSignal;
    std::uint64_t changeCount = 0;          // guarded by changeLock
    std::atomic<int> mainThreadWaiting{0};  // main-thread producers waiting

    std::mutex slotLock;
    std::condition_variable slotFreed;
    int freeSlots = std::numeric_limits<int>::max();  // guarded by slotLock
    bool slotsClosed = false;                          // guarded by slotLock
};

#endif
