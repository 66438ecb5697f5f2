// The per-page image steps on the worker pool: 100 skewed gray A4 feeder
// pages through crop and deskew, edge fill and the blank-page test, timed
// beside unpaper doing deskew and border removal on the same pages, with the
// skew left on the pages afterwards.
//
// Both sides are whole programs reading the 100 page files and writing the
// results: unpaper once over its sheet range, ours this program started
// again with --pipeline, which queues every page on the worker pool and
// writes each result. The residual skew is measured on both first pages by
// the orientation detector's text-line skew.

#include "app/jobs/JobQueue.hpp"
#include "app/jobs/PagePipeline.hpp"
#include "app/jobs/Workers.hpp"
#include "image/ImageCodec.hpp"
#include "pdf/PDFCodec.hpp"
#include "processing/Orientation.hpp"

#include "support/FeederScan.hpp"
#include "support/PeerBench.hpp"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// Runs the steps on each page it takes and writes the result in page order.
class PipelineWorkers : public JobProcessor
{
public:
    PipelineWorkers(JobQueue& queue, std::vector<std::string> outputs) : queue(queue), outputs(std::move(outputs))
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
        const bool written =
            ImageCodec::Write(outputs[std::size_t(jobs.front->page - 1)], *jobs.front->image, 75, "");
        queue.release(jobs);
        pageDone(written);
    }
    // A page whose steps threw counts as done and failed, so that the run ends.
    void jobsDropped(TakenJobs&, const std::string& why) override
    {
        std::fprintf(stderr, "pipeline: page dropped: %s\n", why.c_str());
        pageDone(false);
    }
    // True when every page was written.
    bool waitForAll()
    {
        std::unique_lock guard(lock);
        finished.wait(guard, [&] { return done >= int(outputs.size()); });
        return !failed;
    }

private:
    void pageDone(bool written)
    {
        std::lock_guard guard(lock);
        ++done;
        failed = failed || !written;
        finished.notify_all();
    }

    JobQueue& queue;
    const std::vector<std::string> outputs;
    PageSteps steps;
    std::mutex lock;
    std::condition_variable finished;
    int done = 0;
    bool failed = false;
};

// The --pipeline side: IN-OUT pairs of page files, pages numbered in order.
int runPipeline(int count, char** files)
{
    registerAllCodecs();
    std::vector<std::string> outputs;
    for (int i = 1; i < count; i += 2)
        outputs.push_back(files[i]);
    JobQueue queue;
    PipelineWorkers processor(queue, outputs);
    WorkerPool workers(queue, processor, WorkerPool::defaultWorkerCount());
    for (int page = 1; page <= int(outputs.size()); ++page) {
        auto job = std::make_unique<image_job>();
        job->image = std::make_unique<Image>();
        if (ImageCodec::Read(files[2 * (page - 1)], *job->image) <= 0)
            return 1;
        job->page = page;
        job->fromADF = true;
        job->topRef = job->bottomRef = kStrip;
        job->bytes = std::uint64_t(job->image->stride()) * std::uint64_t(job->image->h);
        queue.queue(std::move(job));
    }
    return processor.waitForAll() ? 0 : 1;
}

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
    if (argc > 2 && std::strcmp(argv[1], "--pipeline") == 0)
        return runPipeline(argc - 2, argv + 2);
    initBenchmarks(argc, argv);
    registerAllCodecs();
    const ScratchDir dir;
    std::vector<std::string> ours = {std::filesystem::read_symlink("/proc/self/exe").string(), "--pipeline"};
    for (int page = 1; page <= kPages; ++page) {
        char name[32];
        std::snprintf(name, sizeof name, "scan%03d.pgm", page);
        if (dir.path().empty() || !ImageCodec::Write(dir.file(name), scan(page), 75, "")) {
            std::fprintf(stderr, "cannot make the test pages\n");
            return 1;
        }
        ours.push_back(dir.file(name));
        std::snprintf(name, sizeof name, "ours%03d.pgm", page);
        ours.push_back(dir.file(name));
    }
    benchProgram("ours/100 pages on the worker pool", ours);
    benchProgram("peer/unpaper deskew and border, 100 pages",
                 {"unpaper", "-q", "--overwrite", "--start-sheet", "1", "--end-sheet", std::to_string(kPages),
                  "--no-blackfilter", "--no-noisefilter", "--no-blurfilter", "--no-grayfilter",
                  dir.file("scan%03d.pgm"), dir.file("out%03d.pgm")});

    Collector c;
    runBenchmarks(c);

    std::printf("\n100 gray A4 feeder pages at 300 dpi skewed by -2 to 2 degrees, ours / unpaper:\n");
    printComparison(c, "deskew and border vs unpaper", "ours/100 pages on the worker pool",
                    "peer/unpaper deskew and border, 100 pages");
    Image ours1, theirs1;
    if (ImageCodec::Read(dir.file("out001.pgm"), theirs1) > 0 && ImageCodec::Read(dir.file("ours001.pgm"), ours1) > 0)
        std::printf("  residual skew of page 1 (%.2f degrees before): ours %.3f, unpaper %.3f degrees\n",
                    pageAngle(1), residualSkew(ours1), residualSkew(theirs1));
    return 0;
}
