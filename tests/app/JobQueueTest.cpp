// The job queue and the worker threads: pages written in queue order by many
// workers, duplex pairs on one worker, the byte limit, and a worker that
// needs the main thread while the main thread produces.

#include "app/jobs/JobQueue.hpp"
#include "app/jobs/Workers.hpp"

#include "MainLoop.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "processing/Bands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <random>
#include <sched.h>
#include <set>
#include <stdexcept>

using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

std::unique_ptr<image_job> pageJob(int page, std::uint64_t bytes)
{
    auto job = std::make_unique<image_job>();
    job->page = page;
    job->bytes = bytes;
    return job;
}

std::unique_ptr<image_job> markerJob(const char* text = "")
{
    auto job = std::make_unique<image_job>();
    job->kind = ImageJobEndMarker;
    job->text = text;
    return job;
}

// Records what the workers do. Output steps are appended under the ordering
// lock alone: a second writer at once would be a data race.
class RecordingProcessor : public JobProcessor
{
public:
    explicit RecordingProcessor(JobQueue& queue) : queue(queue) {}

    bool pairs = false;
    std::function<void(TakenJobs&)> beforeOutput;  // runs before the first output step
    std::vector<std::pair<int, int>> outputSteps;  // (seq, step) in the order written

    bool pairsDuplexSides() override { return pairs; }

    void processJobs(TakenJobs& jobs) override
    {
        const int backSeq = jobs.back ? jobs.back->seq : -1;
        const int backPage = jobs.back ? jobs.back->page : 0;
        if (beforeOutput)
            beforeOutput(jobs);
        for (int step = 0; step < 2; ++step) {
            queue.waitForTurn(jobs);
            outputSteps.emplace_back(jobs.seq, step);
            queue.endTurnStep(jobs);
        }
        const int seq = jobs.seq;
        const int frontPage = jobs.front->kind == ImageJobPage ? jobs.front->page : 0;
        queue.release(jobs);
        std::lock_guard guard(lock);
        taken.push_back({seq, backSeq, frontPage, backPage});
        done.notify_all();
    }

    void jobsDropped(TakenJobs& jobs, const std::string& why) override
    {
        std::lock_guard guard(lock);
        dropped.push_back({jobs.seq, jobs.front ? jobs.front->page : 0, why});
    }

    struct Take {
        int seq, backSeq, frontPage, backPage;
    };
    struct Drop {
        int seq, page;
        std::string why;
    };

    std::vector<Drop> drops()
    {
        std::lock_guard guard(lock);
        return dropped;
    }

    std::size_t takes()
    {
        std::lock_guard guard(lock);
        return taken.size();
    }

    // Waits until `count` takes were released.
    std::vector<Take> waitForTakes(std::size_t count)
    {
        std::unique_lock guard(lock);
        EXPECT_TRUE(done.wait_for(guard, testsupport::kWaitLimit, [&] { return taken.size() >= count; }))
            << "only " << taken.size() << " of " << count << " takes were released";
        return taken;
    }

private:
    JobQueue& queue;
    std::mutex lock;
    std::condition_variable done;
    std::vector<Take> taken;
    std::vector<Drop> dropped;
};

// Threads named "backgroundThread ..." as the kernel shows them.
int workerThreadsInProc()
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (const dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("backgroundThrea", 0) == 0)
            ++count;
    }
    closedir(tasks);
    return count;
}

}  // namespace

TEST(JobQueue, ManyWorkersWriteInQueueOrderAndReleaseEveryJobOnce)
{
    JobQueue queue;
    RecordingProcessor processor(queue);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> delay(0, 300);
    std::mutex randomLock;
    processor.beforeOutput = [&](TakenJobs&) {
        int micros;
        {
            std::lock_guard guard(randomLock);
            micros = delay(random);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(micros));
    };
    constexpr int kJobs = 2000;
    {
        WorkerPool workers(queue, processor, 16);
        for (int i = 0; i < kJobs; ++i)
            queue.queue(i % 100 == 99 ? markerJob() : pageJob(i + 1, 1000 + std::uint64_t(i)));
        const auto takes = processor.waitForTakes(kJobs);
        std::vector<int> released(kJobs, 0);
        for (const auto& take : takes)
            ++released[std::size_t(take.seq)];
        EXPECT_EQ(std::count(released.begin(), released.end(), 1), kJobs);
        EXPECT_EQ(queue.pendingBytes(), 0u);
        EXPECT_FALSE(queue.processing());
    }
    ASSERT_EQ(processor.outputSteps.size(), std::size_t(2 * kJobs));
    for (std::size_t i = 0; i < processor.outputSteps.size(); ++i)
        ASSERT_EQ(processor.outputSteps[i], std::make_pair(int(i / 2), int(i % 2))) << "output step " << i;
}

TEST(JobQueue, PairedSidesGoTogetherAndAnOddLastPageGoesAlone)
{
    JobQueue queue;
    RecordingProcessor processor(queue);
    processor.pairs = true;
    {
        WorkerPool workers(queue, processor, 4);
        for (int page = 1; page <= 5; ++page)
            queue.queue(pageJob(page, 10));
        queue.queue(markerJob());
        for (int page = 1; page <= 2; ++page)
            queue.queue(pageJob(page, 10));
        queue.queue(markerJob(kRealEndMarker));
        const auto takes = processor.waitForTakes(6);
        std::vector<std::string> seen;
        for (const auto& t : takes)
            seen.push_back(std::to_string(t.frontPage) + "+" + std::to_string(t.backPage));
        std::sort(seen.begin(), seen.end());
        // Pages 1+2, 3+4, 5 alone, the marker, the next batch's 1+2, the final marker.
        EXPECT_THAT(seen, ElementsAre("0+0", "0+0", "1+2", "1+2", "3+4", "5+0"));
        EXPECT_EQ(queue.pendingBytes(), 0u);
    }
}

TEST(JobQueue, TheProducerStallsAtTheByteLimitButAMarkerPasses)
{
    JobQueue queue;
    queue.setByteLimit(1000);
    RecordingProcessor processor(queue);
    std::mutex gateLock;
    std::condition_variable gateSignal;
    bool open = false;
    processor.beforeOutput = [&](TakenJobs& jobs) {
        if (jobs.seq != 0)
            return;
        std::unique_lock guard(gateLock);
        EXPECT_TRUE(gateSignal.wait_for(guard, testsupport::kWaitLimit, [&] { return open; }))
            << "the gate was never opened";
    };
    WorkerPool workers(queue, processor, 2);
    queue.queue(pageJob(1, 600));  // held at the gate
    queue.queue(pageJob(2, 600));  // 1200 bytes in the system now

    std::atomic<bool> thirdQueued{false};
    std::thread producer([&] {
        queue.queue(pageJob(3, 600));
        thirdQueued = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(thirdQueued);
    queue.queue(markerJob());  // not held back by the byte limit
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(thirdQueued);

    {
        std::lock_guard guard(gateLock);
        open = true;
    }
    gateSignal.notify_all();
    producer.join();
    EXPECT_TRUE(thirdQueued);
    processor.waitForTakes(4);
    EXPECT_EQ(queue.pendingBytes(), 0u);
}

TEST(JobQueue, AWorkerWaitingForTheMainThreadWhileItProducesCompletes)
{
    JobQueue queue;
    queue.setByteLimit(100);
    RecordingProcessor processor(queue);
    std::atomic<int> answeredOnMain{0};
    processor.beforeOutput = [&](TakenJobs&) {
        platform::performOnMainThread([&] { answeredOnMain += platform::isMainThread(); }, true);
    };
    WorkerPool workers(queue, processor, 2);
    for (int page = 1; page <= 6; ++page)
        queue.queue(pageJob(page, 100));  // from page 3 on the main thread waits for the workers
    queue.queue(markerJob());
    // The main thread keeps serving the workers until all are done.
    EXPECT_TRUE(testsupport::serveMainUntil([&] { return processor.takes() >= 7; }, platform::kDefaultRunLoopMode));
    EXPECT_EQ(answeredOnMain, 7);
}

TEST(JobQueue, AJobWhoseProcessingThrowsIsReleasedAndTheNextOnesGoOn)
{
    JobQueue queue;
    RecordingProcessor processor(queue);
    processor.beforeOutput = [](TakenJobs& jobs) {
        if (jobs.seq == 2)
            throw std::runtime_error("damaged page");
    };
    WorkerPool workers(queue, processor, 3);
    for (int page = 1; page <= 5; ++page)
        queue.queue(pageJob(page, 50));
    const auto takes = processor.waitForTakes(4);
    std::vector<int> seqs;
    for (const auto& t : takes)
        seqs.push_back(t.seq);
    std::sort(seqs.begin(), seqs.end());
    EXPECT_THAT(seqs, ElementsAre(0, 1, 3, 4));
    // The processor heard of the lost page, with it still in hand, before
    // its release let the turn pass.
    const auto drops = processor.drops();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_EQ(drops[0].seq, 2);
    EXPECT_EQ(drops[0].page, 3);
    EXPECT_EQ(drops[0].why, "damaged page");
    // The thrown job's bytes went with it.
    for (int tries = 0; tries < 1000 && queue.pendingBytes() != 0; ++tries)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(queue.pendingBytes(), 0u);
}

TEST(JobQueue, WorkSlotsBoundThePagesInWorkButNotThoseWaitingToWrite)
{
    JobQueue queue;
    queue.setWorkSlots(2);
    RecordingProcessor processor(queue);
    std::mutex lock;
    std::condition_variable changed;
    int inWork = 0, mostInWork = 0, workDone = 0;
    processor.beforeOutput = [&](TakenJobs& jobs) {
        std::unique_lock guard(lock);
        mostInWork = std::max(mostInWork, ++inWork);
        if (jobs.seq == 0) {
            // The first page's work ends only after four later pages ended
            // theirs: they wait for their turn to write without their slots.
            EXPECT_TRUE(changed.wait_for(guard, testsupport::kWaitLimit, [&] { return workDone >= 4; }))
                << "pages waiting to write kept the work slots";
        } else {
            guard.unlock();
            std::this_thread::sleep_for(2ms);
            guard.lock();
        }
        --inWork;
        ++workDone;
        changed.notify_all();
    };
    {
        WorkerPool workers(queue, processor, 8);
        for (int page = 1; page <= 12; ++page)
            queue.queue(pageJob(page, 10));
        processor.waitForTakes(12);
    }
    EXPECT_EQ(mostInWork, 2);
    ASSERT_EQ(processor.outputSteps.size(), 24u);
    for (std::size_t i = 0; i < processor.outputSteps.size(); ++i)
        EXPECT_EQ(processor.outputSteps[i].first, int(i / 2));
}

namespace {

// The threads that run the bands of a page of 64 rows; each band waits (up
// to `patience`) for a second thread to join the page first.
std::set<std::thread::id> bandThreadsOfAPage(std::chrono::milliseconds patience)
{
    std::mutex lock;
    std::condition_variable joined;
    std::set<std::thread::id> threads;
    forEachBand(64, 1, [&](int, int) {
        std::unique_lock guard(lock);
        threads.insert(std::this_thread::get_id());
        joined.notify_all();
        joined.wait_for(guard, patience, [&] { return threads.size() >= 2; });
    });
    return threads;
}

}  // namespace

TEST(JobQueue, PagesInWorkShareTheCoresOfTheBandSplit)
{
    const BandLayout before = setBandLayout({2, 0});
    JobQueue queue;
    queue.setWorkSlots(2);
    RecordingProcessor processor(queue);
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0, split = 0;
    std::vector<std::size_t> threadsPerPage;
    const auto allOf = [&](int& count) {
        std::unique_lock guard(lock);
        ++count;
        changed.notify_all();
        EXPECT_TRUE(changed.wait_for(guard, testsupport::kWaitLimit, [&] { return count >= 2; }));
    };
    processor.beforeOutput = [&](TakenJobs&) {
        // Two pages in work on two cores: each keeps its bands on its worker.
        allOf(arrived);
        const std::size_t threads = bandThreadsOfAPage(200ms).size();
        {
            std::lock_guard guard(lock);
            threadsPerPage.push_back(threads);
        }
        allOf(split);
    };
    {
        WorkerPool workers(queue, processor, 2);
        queue.queue(pageJob(1, 10));
        queue.queue(pageJob(2, 10));
        processor.waitForTakes(2);
    }
    EXPECT_THAT(threadsPerPage, ElementsAre(1u, 1u));
    // With both pages released, a page alone has both cores again.
    EXPECT_EQ(bandThreadsOfAPage(std::chrono::duration_cast<std::chrono::milliseconds>(testsupport::kWaitLimit)).size(),
              2u);
    setBandLayout(before);
}

TEST(WorkerPool, TwiceTheProcessorsNamedAsTheKernelShowsThem)
{
    JobQueue queue;
    RecordingProcessor processor(queue);
    const int count = WorkerPool::defaultWorkerCount();
    EXPECT_GE(count, 2);
    EXPECT_LE(count, 2 * std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    {
        WorkerPool workers(queue, processor, count);
        // The names are given as each thread starts.
        for (int tries = 0; tries < 1000 && workerThreadsInProc() < count; ++tries)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(workerThreadsInProc(), count);
        std::string name;
        processor.beforeOutput = [&](TakenJobs&) { name = platform::currentThreadName(); };
        queue.queue(pageJob(1, 1));
        processor.waitForTakes(1);
        EXPECT_THAT(name, testing::MatchesRegex("backgroundThread [0-9]+"));
    }
    EXPECT_EQ(workerThreadsInProc(), 0);
}

TEST(WorkerPool, ProcessorsAreThoseTheProcessMayRunOn)
{
    // As under taskset: the processors of the affinity mask count, not all
    // that are online. The mask is the calling thread's, restored after.
    cpu_set_t own;
    ASSERT_EQ(sched_getaffinity(0, sizeof own, &own), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &own))
            allowed.push_back(cpu);
    for (const int count : {1, 2}) {
        if (int(allowed.size()) < count)
            continue;
        SCOPED_TRACE(count);
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int i = 0; i < count; ++i)
            CPU_SET(allowed[std::size_t(i)], &narrowed);
        ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        const int workers = WorkerPool::defaultWorkerCount();
        const int slots = WorkerPool::defaultWorkSlots();
        sched_setaffinity(0, sizeof own, &own);
        EXPECT_EQ(workers, 2 * count);
        EXPECT_GE(slots, 1);
        EXPECT_LE(slots, count);
    }
}
