// The worker threads' loop over take, processing and release.

#include "app/jobs/Workers.hpp"

#include "platform/foundation/Thread.hpp"

#include <algorithm>
#include <cstdio>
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
        if (!platform::callReporting([&] { processor.processJobs(*jobs); }, platform::currentThreadName()))
            std::fprintf(stderr, "ondrel: job %d dropped\n", jobs->seq);
        if (!jobs->released)
            queue.release(*jobs);
    }
}
