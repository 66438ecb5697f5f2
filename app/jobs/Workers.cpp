// The worker threads' loop over take, processing and release.

#include "app/jobs/Workers.hpp"

#include "platform/foundation/Thread.hpp"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <sched.h>
#include <string>
#include <unistd.h>

namespace {

// The processors this process may run on (a taskset or a container's CPU
// set narrows them), at least 1.
int usableProcessors()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    // Reached when the affinity call fails, for example on a machine with more processors than a
    // cpu_set_t holds; sysconf may return -1, which the max turns into 1.
    return int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

// MemAvailable of /proc/meminfo in bytes; nothing when it cannot be read.
std::optional<std::uint64_t> availableMemory()
{
    std::ifstream meminfo("/proc/meminfo");
    const std::string key = "MemAvailable:";
    for (std::string line; std::getline(meminfo, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;  // given in kB
    return std::nullopt;
}

}  // namespace

int WorkerPool::defaultWorkerCount()
{
    return 2 * usableProcessors();
}

int WorkerPool::defaultWorkSlots()
{
    int slots = usableProcessors();
    // The smaller number is picked in 64 bits, before the cast to int. With 8 processors and 1 GiB
    // available, 1 GiB / 256 MiB gives 4 slots; unreadable memory leaves the processor count.
    if (const auto memory = availableMemory())
        slots = int(std::min<std::uint64_t>(std::uint64_t(slots), *memory / kMemoryPerSlot));
    // Less than 256 MiB available divides to 0 slots, which is raised to 1 here.
    return std::max(1, slots);
}

WorkerPool::WorkerPool(JobQueue& jobQueue, JobProcessor& jobProcessor, int count)
    : queue(jobQueue), processor(jobProcessor)
{
    // A worker may run before the constructor returns: it uses only the queue and processor
    // references, set by then, and not the growing vector.
    for (int i = 0; i < count; ++i) {
        const std::string name = "backgroundThread " + std::to_string(i);
        threads.push_back(platform::startThread(name, [this, i] { backgroundThread(i); }));
    }
}

WorkerPool::~WorkerPool()
{
    // Must precede the joins: a worker leaves its loop only when take returns nothing.
    queue.shutdown();
    for (std::thread& thread : threads)
        thread.join();
}

void WorkerPool::backgroundThread(int)
{
    queue.open();
    while (auto jobs = queue.take([this] { return processor.pairsDuplexSides(); })) {
        std::optional<std::string> failure;
        try {
            processor.processJobs(*jobs);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "unknown exception";
        }
        if (failure)
            platform::callReporting([&] { processor.jobsDropped(*jobs, *failure); }, platform::currentThreadName());
        // processJobs normally releases the jobs itself; this covers a throw before that step, and
        // the flag prevents a second release.
        if (!jobs->released)
            queue.release(*jobs);
    }
}
