// The per-page image steps on the worker pool: 100 skewed gray A4 feeder
// pages through crop and deskew, edge fill and the blank-page test, timed
// beside unpaper doing deskew and border removal on the same pages, with the
// skew left on the pages afterwards.
//
// unpaper runs once over the 100 files (its own sheet range), so its time
// includes starting the program once and reading and writing every page;
// ours includes neither reading nor writing. The residual skew is measured
// on both results by the orientation detector's text-line skew.

#include "app/jobs/JobQueue.hpp"
#include "app/jobs/PagePipeline.hpp"
#include "app/jobs/Workers.hpp"
#include "image/ImageCodec.hpp"
#include "processing/Orientation.hpp"

#include "support/FeederScan.hpp"
#include "support/PeerBench.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 100;
constexpr int kSheetWidth = 2480;
constexpr int kSheetHeight = 3508;
constexpr int kStrip = 60;
constexpr int kWidth = 2600;
constexpr int kHeight = 3700;

// Skews from -2 to 2 degrees, a few pages apart.
double pageAngle(int page)
{
    return -2.0 + 4.0 * (page % 9) / 8.0;
}

// Nine distinct pages, used in turn.
Image& scan(int page)
{
    static std::vector<std::unique_ptr<Image>> built = [] {
        std::vector<std::unique_ptr<Image>> pages;
        for (int i = 0; i < 9; ++i) {
            pages.push_back(std::make_unique<Image>());
            *pages.back() = makeFeederScan(kWidth, kHeight, kSheetWidth, kSheetHeight, pageAngle(i), uint32_t(i + 1));
        }
        return pages;
    }();
    return *built[std::size_t(page % 9)];
}

// Runs the steps on each page it takes and keeps the last result.
class PipelineWorkers : public JobProcessor
{
public:
    explicit PipelineWorkers(JobQueue& queue) : queue(queue)
    {
        steps.cropDeskew = CropDeskewAuto;
        steps.edgeFill = true;
        steps.emptyPage = 1;
        steps.emptyPageSensitivity = 1;
        steps.useHWGamma = true;
    }

    bool pairsDuplexSides() override { return false; }
    void processJobs(TakenJobs& jobs) override
    {
        processImageJob(*jobs.front, nullptr, steps);
        queue.waitForTurn(jobs);
        if (jobs.front->page == 1)
            last = *jobs.front->image;
        queue.release(jobs);
        std::lock_guard guard(lock);
        ++done;
        finished.notify_all();
    }
    void waitFor(int count)
    {
        std::unique_lock guard(lock);
        finished.wait(guard, [&] { return done >= count; });
    }

    Image last;

private:
    JobQueue& queue;
    PageSteps steps;
    std::mutex lock;
    std::condition_variable finished;
    int done = 0;
};

// The skew the text lines of a result still show, in degrees.
double residualSkew(Image& page)
{
    float skew = 0;
    autoRotate2(page, &skew, true, nullptr);
    return std::isnan(skew) ? 0 : std::fabs(skew);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    registerStandardCodecs();
    const ScratchDir dir;
    for (int page = 1; page <= kPages; ++page) {
        char name[32];
        std::snprintf(name, sizeof name, "scan%03d.pgm", page);
        if (dir.path().empty() || !ImageCodec::Write(dir.file(name), scan(page), 75, "")) {
            std::fprintf(stderr, "cannot make the test pages\n");
            return 1;
        }
    }
    Image ours;
    timeMs("ours/100 pages on the worker pool", [&](benchmark::State& s) {
        for (auto _ : s) {
            JobQueue queue;
            PipelineWorkers processor(queue);
            WorkerPool workers(queue, processor, WorkerPool::defaultWorkerCount());
            for (int page = 1; page <= kPages; ++page) {
                auto job = std::make_unique<image_job>();
                job->image = std::make_unique<Image>(scan(page));
                job->page = page;
                job->fromADF = true;
                job->topRef = job->bottomRef = kStrip;
                job->bytes = std::uint64_t(job->image->stride()) * std::uint64_t(job->image->h);
                queue.queue(std::move(job));
            }
            processor.waitFor(kPages);
            ours = processor.last;
        }
    });
    const std::string unpaper = "unpaper -q --overwrite --start-sheet 1 --end-sheet " + std::to_string(kPages) +
                                " --no-blackfilter --no-noisefilter --no-blurfilter --no-grayfilter '" +
                                dir.file("scan%03d.pgm") + "' '" + dir.file("out%03d.pgm") + "' 2>/dev/null";
    timeMs("peer/unpaper deskew and border, 100 pages", [=](benchmark::State& s) { runCommand(s, unpaper); });

    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    std::printf("\n100 gray A4 feeder pages at 300 dpi skewed by -2 to 2 degrees, ours / unpaper:\n");
    if (c.ms.count("ours/100 pages on the worker pool") && c.ms.count("peer/unpaper deskew and border, 100 pages"))
        std::printf("  time ratio: %.3f\n",
                    c.ms["ours/100 pages on the worker pool"] / c.ms["peer/unpaper deskew and border, 100 pages"]);
    Image theirs;
    if (ImageCodec::Read(dir.file("out001.pgm"), theirs) > 0 && ours.w > 0)
        std::printf("  residual skew of page 1 (%.2f degrees before): ours %.3f, unpaper %.3f degrees\n",
                    pageAngle(1), residualSkew(ours), residualSkew(theirs));
    return 0;
}
