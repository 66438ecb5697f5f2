// The settings of a page's image steps, taken when a worker starts the page,
// and the progress line that names the running step.

#include "app/jobs/BatchJobs.hpp"

#include "app/interface/MainInterface.hpp"
#include "app/jobs/PagePipeline.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/UserDefaults.hpp"

using platform::localizedString;
using platform::stringWithFormat;

void BatchJobs::processImageJob(image_job& job, const image_job* front)
{
    const SettingsWindow& s = settings;
    PageSteps steps;
    // The scan-settings model's modes and steps; they read its controls,
    // which are safe from any thread.
    steps.cropDeskew = pageSettings.cropDeskew();
    steps.emptyPage = pageSettings.emptyPage();
    steps.emptyPageSensitivity = pageSettings.emptyPageSensitivity();
    steps.useHWGamma = pageSettings.useHWGamma();
    const platform::Rect window = pageSettings.scanWindow();
    steps.scanWindow = {window.x, window.y, window.width, window.height};
    steps.applyGamma = [this](Image& image, int side) { pageSettings.applyGammaOnImage(image, side, nullptr); };
    steps.applyEnhancements = [this](Image& image, const std::string& info, bool downScale, int side) {
        pageSettings.applyEnhancementsOnImage(image, info, downScale, side);
    };
    steps.colourStepsTouch = [this](const Image& image, bool gamma, bool downScale, int side) {
        return pageSettings.colourStepsTouch(image, gamma, downScale, side);
    };
    steps.rotation = s.prefRotate->indexOfSelectedItem();
    steps.rotateEverySecondPage = s.prefRotate2->isOn();
    steps.contentDeskew = s.prefDeskew2->isOn();
    steps.edgeFill = s.prefEdgeFill->isOn();
    steps.duplex = hooks.sourceIsDuplex();
    steps.rawData = platform::UserDefaults::standard().boolForKey("raw-data");
    steps.info = info2String(job);
    steps.showStep = [this, &job](const std::string& step) { updateInfo2(step, job); };
    ::processImageJob(job, front, steps);
}

std::string BatchJobs::pageText(int page)
{
    return hooks.sourceIsDuplex()
               ? stringWithFormat("%d (%@)", {(page + 1) / 2, localizedString(page % 2 ? "frontside" : "backside")})
               : stringWithFormat("%d", {page});
}

std::string BatchJobs::info2String(const image_job& job)
{
    // The step's name fills the second placeholder later.
    return stringWithFormat(localizedString("Page %@: %@ ..."), {pageText(job.page), std::string("%@")});
}

void BatchJobs::updateInfo2(const std::string& step, const image_job& job, PageStage stage)
{
    // The panel draws the step of the page the batch is at from the meter:
    // workers that write the panel themselves would show pages out of order.
    meter.stage(job.meterBatch, job.page, stage, step);
}
