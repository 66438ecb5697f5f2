// The band pool: threads started on the first split page, shared by every
// page of the process, joined when the process exits.
//
// A split page is one BandJob on the caller's stack. Bands are claimed one at
// a time under the pool's lock, by the caller and by at most `helpers` pool
// threads, so a machine whose cores are busy elsewhere still finishes the
// page on the caller. A job is cut into a few more bands than threads work
// on it, so one thread slowed by the machine's other load leaves its share to
// the others. No pool thread touches a job outside the lock, and the caller
// leaves only after its last band ended, so the job never outlives a reader.

#include "processing/Bands.hpp"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Bands per thread working on a page: enough to even out uneven progress,
// few enough that a band is still a long run of rows.
constexpr int kBandsPerThread = 4;
constexpr int64_t kDefaultMinBandPixels = int64_t(1) << 16;

struct BandJob {
    BandJob(const std::function<void(int, int)>& rows, int height, int bands, int helpers)
        : rows(rows), height(height), bands(bands), helpers(helpers)
    {
    }

    const std::function<void(int, int)>& rows;
    const int height;
    const int bands;
    int helpers;        // pool threads that may still join
    int claimed = 0;    // bands handed out
    int finished = 0;   // bands ended (run or skipped)
    std::exception_ptr failure;
};

int processCores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, int(std::thread::hardware_concurrency()));
}

class BandPool
{
public:
    ~BandPool()
    {
        {
            std::lock_guard guard(lock);
            stopping = true;
        }
        work.notify_all();
        for (std::thread& t : threads)
            t.join();
    }

    // Runs the job with a pool of at least `poolThreads` threads.
    void run(BandJob& job, int poolThreads)
    {
        {
            std::lock_guard guard(lock);
            startThreads(poolThreads);
            waiting.push_back(&job);
        }
        work.notify_all();
        // The caller works through the bands nobody took yet...
        std::unique_lock guard(lock);
        while (job.claimed < job.bands)
            runBand(job, guard);
        // ...then waits for those that pool threads still run.
        bandEnded.wait(guard, [&job] { return job.finished == job.bands; });
    }

    BandLayout layout{0, kDefaultMinBandPixels};  // guarded by lock
    int pagesInWork = 0;                          // guarded by lock
    std::mutex lock;

private:
    // Claims the job's next band, runs it with the lock released and counts
    // it ended; a band after a failure is only counted.
    void runBand(BandJob& job, std::unique_lock<std::mutex>& guard)
    {
        const int band = job.claimed++;
        if (job.claimed == job.bands)
            std::erase(waiting, &job);
        if (!job.failure) {
            const int first = int(int64_t(job.height) * band / job.bands);
            const int end = int(int64_t(job.height) * (band + 1) / job.bands);
            guard.unlock();
            std::exception_ptr failure;
            try {
                job.rows(first, end);
            } catch (...) {
                failure = std::current_exception();
            }
            guard.lock();
            if (failure && !job.failure)
                job.failure = failure;
        }
        if (++job.finished == job.bands)
            bandEnded.notify_all();
    }

    // Grows the pool up to `count` threads; only ever grows. A thread the
    // system refuses leaves more bands to the caller.
    void startThreads(int count)
    {
        try {
            while (int(threads.size()) < count)
                threads.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
        }
    }

    void serve()
    {
        std::unique_lock guard(lock);
        for (;;) {
            work.wait(guard, [this] { return stopping || nextJob(); });
            if (stopping)
                return;
            BandJob& job = *nextJob();
            --job.helpers;
            while (job.claimed < job.bands)
                runBand(job, guard);
        }
    }

    // The oldest waiting job that still takes a helper.
    BandJob* nextJob()
    {
        for (BandJob* job : waiting)
            if (job->helpers > 0 && job->claimed < job->bands)
                return job;
        return nullptr;
    }

    std::condition_variable work;
    std::condition_variable bandEnded;
    std::deque<BandJob*> waiting;  // guarded by lock
    std::vector<std::thread> threads;
    bool stopping = false;  // guarded by lock
};

BandPool& pool()
{
    static BandPool instance;
    return instance;
}

}  // namespace

void forEachBand(int height, int64_t rowPixels, const std::function<void(int first, int end)>& rows)
{
    if (height <= 0)
        return;
    BandPool& p = pool();
    int threads, cores;
    {
        std::lock_guard guard(p.lock);
        static const int available = processCores();
        cores = p.layout.cores > 0 ? p.layout.cores : available;
        threads = cores / std::max(1, p.pagesInWork);
        const int64_t pixels = int64_t(height) * std::max<int64_t>(rowPixels, 1);
        const int64_t worth = p.layout.minBandPixels > 0 ? pixels / p.layout.minBandPixels : pixels;
        threads = int(std::clamp<int64_t>(std::min<int64_t>(threads, worth), 1, height));
    }
    if (threads == 1) {
        rows(0, height);
        return;
    }
    BandJob job(rows, height, std::min(height, threads * kBandsPerThread), threads - 1);
    p.run(job, cores - 1);
    if (job.failure)
        std::rethrow_exception(job.failure);
}

void pageWorkStarted()
{
    std::lock_guard guard(pool().lock);
    ++pool().pagesInWork;
}

void pageWorkEnded()
{
    std::lock_guard guard(pool().lock);
    --pool().pagesInWork;
}

BandLayout setBandLayout(BandLayout layout)
{
    std::lock_guard guard(pool().lock);
    return std::exchange(pool().layout, layout);
}

BandLayout bandLayout()
{
    std::lock_guard guard(pool().lock);
    return pool().layout;
}
