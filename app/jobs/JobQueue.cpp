// The job queue: the producer step, the take step with duplex pairing, the
// ordering lock and the release step.

#include "app/jobs/JobQueue.hpp"

#include "platform/foundation/Contract.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "processing/Bands.hpp"

#include <algorithm>

namespace {

// image_jobs_lock's conditions.
constexpr int kQueueClosed = 0;  // no worker runs yet
constexpr int kQueueFree = 1;    // a producer may add
constexpr int kJobWaiting = 2;   // a job waits for a worker

}  // namespace

JobQueue::~JobQueue() = default;

std::uint64_t JobQueue::changes() const
{
    std::lock_guard guard(changeLock);
    return changeCount;
}

void JobQueue::changed()
{
    {
        std::lock_guard guard(changeLock);
        ++changeCount;
    }
    changeSignal.notify_all();
    // A main thread that waits as a producer turns its run loop: a call
    // posted to it ends that turn.
    if (mainThreadWaiting > 0)
        platform::RunLoop::main().perform([] {}, platform::kDefaultRunLoopMode);
}

void JobQueue::waitForChange(std::uint64_t seen)
{
    if (platform::isMainThread()) {
        ++mainThreadWaiting;
        if (changes() == seen)
            platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, kProducerWait, true);
        --mainThreadWaiting;
        return;
    }
    const platform::RunResult turned =
        platform::RunLoop::current().runMode(platform::kDefaultRunLoopMode, kProducerWait, true);
    if (turned == platform::RunResult::Finished || turned == platform::RunResult::Stopped) {
        // A run loop with nothing to serve returns at once: wait for the queue.
        std::unique_lock guard(changeLock);
        changeSignal.wait_for(guard, kProducerWait, [&] { return changeCount != seen; });
    }
}

void JobQueue::queue(std::unique_ptr<image_job> job)
{
    const bool isPage = job->kind == ImageJobPage;
    for (;;) {
        const std::uint64_t seen = changes();
        if (!isPage || pendingBytes() <= byteLimit)
            break;
        waitForChange(seen);
    }
    for (;;) {
        const std::uint64_t seen = changes();
        if (image_jobs_lock.tryLockWhen(kQueueFree))
            break;
        waitForChange(seen);
    }
    job->seq = sequence++;
    if (isPage)
        image_jobs_size += job->bytes;
    image_jobs.push_back(std::move(job));
    image_jobs_lock.unlockWith(kJobWaiting);
    changed();
}

void JobQueue::open()
{
    image_jobs_lock.lock();
    if (image_jobs_lock.condition() == kQueueClosed) {
        image_jobs_lock.unlockWith(kQueueFree);
        changed();
    } else {
        image_jobs_lock.unlock();
    }
}

void JobQueue::setWorkSlots(int count)
{
    std::lock_guard guard(slotLock);
    freeSlots = std::max(1, count);
}

bool JobQueue::takeSlot()
{
    std::unique_lock guard(slotLock);
    slotFreed.wait(guard, [this] { return freeSlots > 0 || slotsClosed; });
    if (slotsClosed)
        return false;
    --freeSlots;
    return true;
}

void JobQueue::giveBackSlot(TakenJobs& jobs)
{
    if (!jobs.holdsSlot)
        return;
    jobs.holdsSlot = false;
    pageWorkEnded();
    {
        std::lock_guard guard(slotLock);
        ++freeSlots;
    }
    slotFreed.notify_one();
}

std::optional<TakenJobs> JobQueue::take(const std::function<bool()>& pairsSides)
{
    // The slot comes first: the worker that gets one takes the next job in
    // queue order, and a job taken is worked on at once.
    if (!takeSlot())
        return std::nullopt;
    for (;;) {
        image_jobs_lock.lockWhen(kJobWaiting);
        if (closed) {
            image_jobs_lock.unlockWith(kJobWaiting);  // wakes the next worker to end too
            std::lock_guard guard(slotLock);
            ++freeSlots;
            return std::nullopt;
        }
        TakenJobs taken;
        taken.holdsSlot = true;
        image_job& front = *image_jobs.front();
        taken.seq = front.seq;
        taken.next = front.seq + 1;
        std::size_t count = 1;
        if (front.kind == ImageJobPage && pairsSides()) {
            if (image_jobs.size() < 2) {
                // Let the producer add the back side, then look again.
                image_jobs_lock.unlockWith(kQueueFree);
                changed();
                continue;
            }
            if (image_jobs[1]->kind == ImageJobPage) {
                taken.next = image_jobs[1]->seq + 1;
                count = 2;
            }
        }
        taken.front = std::move(image_jobs[0]);
        if (count == 2)
            taken.back = std::move(image_jobs[1]);
        image_jobs.erase(image_jobs.begin(), image_jobs.begin() + std::ptrdiff_t(count));
        ++inWork;
        // A job left behind (the marker after a lone front side) goes to the
        // next worker; an empty queue is free for the producer.
        image_jobs_lock.unlockWith(image_jobs.empty() ? kQueueFree : kJobWaiting);
        changed();
        // The page operations split a page over the cores the other pages
        // in work leave free.
        pageWorkStarted();
        return taken;
    }
}

void JobQueue::waitForTurn(TakenJobs& jobs)
{
    giveBackSlot(jobs);
    if (jobs.holdsTurn)
        return;
    image_jobs_seq.lockWhen(jobs.seq);
    jobs.holdsTurn = true;
}

void JobQueue::endTurnStep(TakenJobs& jobs)
{
    platform::require(jobs.holdsTurn, "an output step ends only after its turn came");
    image_jobs_seq.unlock();
    jobs.holdsTurn = false;
}

void JobQueue::release(TakenJobs& jobs)
{
    waitForTurn(jobs);
    std::uint64_t bytes = 0;
    for (const auto* job : {jobs.front.get(), jobs.back.get()})
        if (job && job->kind == ImageJobPage)
            bytes += job->bytes;
    jobs.front.reset();
    jobs.back.reset();
    image_jobs_lock.lock();
    image_jobs_size -= bytes;
    --inWork;
    image_jobs_lock.unlock();
    changed();
    jobs.released = true;
    jobs.holdsTurn = false;
    image_jobs_seq.unlockWith(jobs.next);
}

void JobQueue::subtractBytes(std::uint64_t bytes)
{
    image_jobs_lock.lock();
    image_jobs_size -= bytes;
    image_jobs_lock.unlock();
    changed();
}

bool JobQueue::processing() const
{
    image_jobs_lock.lock();
    const bool waiting = !image_jobs.empty();
    image_jobs_lock.unlock();
    return waiting;
}

bool JobQueue::idle() const
{
    image_jobs_lock.lock();
    const bool nothing = image_jobs.empty() && inWork == 0;
    image_jobs_lock.unlock();
    return nothing;
}

std::uint64_t JobQueue::pendingBytes() const
{
    image_jobs_lock.lock();
    const std::uint64_t bytes = image_jobs_size;
    image_jobs_lock.unlock();
    return bytes;
}

void JobQueue::shutdown()
{
    {
        std::lock_guard guard(slotLock);
        slotsClosed = true;
    }
    slotFreed.notify_all();
    image_jobs_lock.lock();
    closed = true;
    image_jobs_lock.unlockWith(kJobWaiting);
    changed();
}
