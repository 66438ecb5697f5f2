// The worker threads' loop over take, processing and release.

#include "app/jobs/Workers.hpp"

#include "platform/foundation/Thread.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>

int WorkerPool::defaultWorkerCount()
{
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return 2 * int(std::max(1L, online));
}

WorkerPool::WorkerPool(JobQueue& jobQueue, JobProcessor& jobProcessor, int count)
    : queue(jobQueue), processor(jobProcessor)
{
    for (int i = 0; i < count; ++i) {
        const std::string name = "backgroundThread " + std::to_string(i);
        threads.push_back(platform::startThread(name, [this, i] { backgroundThread(i); }));
    }
}

WorkerPool::~WorkerPool()
{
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
        if (!jobs->released)
            queue.release(*jobs);
    }
}
