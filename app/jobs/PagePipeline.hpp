// The image steps every scanned or imported page goes through before it is
// searched, recognised and written: crop and deskew, orientation and content
// deskew, edge fill, the cut to the scan window, fixed rotations, software
// gamma, the enhancements of the scan settings, and the blank-page test.
//
// The steps read a snapshot of the settings (PageSteps), taken from the
// settings window's controls and the scan-settings model when the worker
// starts the page, so a page never sees half of a profile change.
//
// Threads: runs on a worker thread (or the bridge's delivering thread)
// without a lock; the job's image belongs to the job alone, and the front job
// handed along with its back side is finished and only read.

#ifndef ONDREL_APP_JOBS_PAGE_PIPELINE_HPP
#define ONDREL_APP_JOBS_PAGE_PIPELINE_HPP

#include "app/page/ImageJob.hpp"

#include <functional>
#include <string>

// The scan window: millimetres from the top left of the scanner's area.
struct ScanWindow {
    double x = 0, y = 0, width = 0, height = 0;
};

// The crop-and-deskew modes.
enum CropDeskewMode : int {
    CropDeskewNone = 0,
    CropDeskewAuto = 1,        // a back side uses its front's result
    CropDeskewIndividual = 2,  // each side measured
};

// Indexes of the rotation pop-up.
enum RotationIndex : int {
    RotateClockwise = 0,
    RotateNone = 1,
    RotateCounterClockwise = 2,
    Rotate180 = 3,
    RotateAutomatic = 4,            // the back side gets the front's opposite
    RotateAutomaticIndividual = 5,  // each side detected
};

struct PageSteps {
    int cropDeskew = CropDeskewNone;  // 0 also while the control is disabled
    int rotation = RotateNone;
    bool rotateEverySecondPage = false;
    bool contentDeskew = false;
    bool edgeFill = false;
    // The blank-page mode (0 off) and its sensitivity in percent.
    int emptyPage = 0;
    double emptyPageSensitivity = 0;
    // The scanner applies the gamma tables itself.
    bool useHWGamma = false;
    // The source scans both sides: odd pages are fronts, even pages backs.
    bool duplex = false;
    ScanWindow scanWindow;
    // Diagnostic: write each page as received to "~/raw-data-<page>.bmp".
    bool rawData = false;

    // The scan-settings model's steps for a side (0 front, 1 back): its gamma
    // tables, and its enhancements with the progress line's format (one "%@"
    // for the step's name) and the reduction to the chosen colour mode.
    std::function<void(Image& image, int side)> applyGamma;
    std::function<void(Image& image, const std::string& info, bool downScale, int side)> applyEnhancements;
    // Whether those two steps (gamma only when `gamma`) would read or change
    // a page of `image`'s format; unset, they are taken to.
    std::function<bool(const Image& image, bool gamma, bool downScale, int side)> colourStepsTouch;
    // Shows a step's name on the progress panel's second line.
    std::function<void(const std::string& step)> showStep;
    // The progress line's format for the page (info2String).
    std::string info;
};

// Runs the steps on `job`'s image; `front` is the processed front side of
// the same sheet when the two sides were taken together, else null. A back
// side without its front measures and detects for itself. A page without
// pixels (none to decode, or none left after the steps) throws
// std::runtime_error saying so, before any step reads it.
void processImageJob(image_job& job, const image_job* front, const PageSteps& steps);

#endif
