// The worker threads: each opens the job queue, then takes jobs, has them
// processed and makes sure they are released, for as long as the queue runs.
//
// A job whose processing throws is handed to the processor's jobsDropped
// (which tells the client of its batch), then freed, its bytes subtracted and
// its turn passed on, so one bad page never stops the pages after it.

#ifndef ONDREL_APP_JOBS_WORKERS_HPP
#define ONDREL_APP_JOBS_WORKERS_HPP

#include "app/jobs/JobQueue.hpp"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

// What the workers do with what they take (the application controller).
class JobProcessor
{
public:
    virtual ~JobProcessor() = default;
    // Whether the two sides of a duplex sheet are taken together; asked with
    // the queue locked.
    virtual bool pairsDuplexSides() = 0;
    // Processes and writes the taken jobs, keeping to the ordering protocol,
    // and ends with the queue's release step.
    virtual void processJobs(TakenJobs& jobs) = 0;
    // processJobs threw `why`: the pages still held in `jobs` (none when
    // they were released already) are lost; reports them and tells their
    // batches. Runs on the worker before the release step, holding the turn
    // or not, so it must not wait for the turn.
    virtual void jobsDropped(TakenJobs& jobs, const std::string& why) = 0;
};

class WorkerPool
{
public:
    // 2 x the processors this process may run on, at least 2: while some
    // workers wait for their turn to write, others work on the next pages.
    static int defaultWorkerCount();
    // The work slots (JobQueue::setWorkSlots): one a processor, fewer when
    // the available memory holds fewer pages in work (a page in work with
    // its copies and its OCR program takes up to kMemoryPerSlot); at least 1.
    static int defaultWorkSlots();
    static constexpr std::uint64_t kMemoryPerSlot = std::uint64_t(256) << 20;

    // Starts `count` threads named "backgroundThread N", N from 0. The queue
    // and the processor outlive the pool.
    WorkerPool(JobQueue& queue, JobProcessor& processor, int count);
    // Shuts the queue down and waits for the workers.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int size() const { return int(threads.size()); }

private:
    // backgroundThread: one worker's life.
    void backgroundThread(int number);

    JobQueue& queue;
    JobProcessor& processor;
    std::vector<std::thread> threads;
};

#endif
