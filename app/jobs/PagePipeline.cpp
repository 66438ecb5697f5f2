// The per-page image steps, in their order and with their constants.

#include "app/jobs/PagePipeline.hpp"

#include "app/jobs/StoredPages.hpp"
#include "deskew/Deskew.hpp"
#include "image/ImageCodec.hpp"
#include "processing/BlankPage.hpp"
#include "processing/Composition.hpp"
#include "processing/Crop.hpp"
#include "processing/Orientation.hpp"
#include "processing/Rotate.hpp"
#include "platform/foundation/Strings.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Skews up to this many degrees are not worth a second cut.
constexpr float kNegligibleSkew = 0.0001f;
// The border the edge fill covers: 0.75 mm.
constexpr double kEdgeFillMillimetres = 0.75;
constexpr double kMillimetresPerInch = 25.4;

bool detectsOrientation(int rotation)
{
    return rotation == RotateAutomatic || rotation == RotateAutomaticIndividual;
}

// The page as received, as a diagnostic; write errors are ignored.
void dumpRawData(Image& image, int page)
{
    const char* home = std::getenv("HOME");
    const std::string file = std::string(home ? home : "") + "/raw-data-" + std::to_string(page) + ".bmp";
    ImageCodec::Write(file, image, 75, "");
}

// The longest side a page may have: 5.5 m of paper at 300 dpi, beyond the
// longest sheet a scanner feeds, and the most a JPEG (so a compressed PDF)
// can hold. A file claiming a longer page (a JPEG 2000 codestream of
// 524345 x 46 pixels) is refused before any step, rather than worked
// through steps and writers that cannot give a document of it.
constexpr int kMaxPageSide = 65500;

void requirePageShape(const Image& image)
{
    if (image.w > kMaxPageSide || image.h > kMaxPageSide)
        throw std::runtime_error("a page of " + std::to_string(image.w) + " x " + std::to_string(image.h) +
                                 " pixels: a side past the " + std::to_string(kMaxPageSide) +
                                 " pixels a scanned page can have");
}

// Every step reads pixels: a page without them (a PDF page the renderer
// could not render) is refused before any step, and a step that left none
// is not passed on to the output.
void requirePixels(Image& image, const char* why)
{
    // Decoded first: a lazily read page learns its size only then.
    if (!image.getRawData() || image.w < 1 || image.h < 1)
        throw std::runtime_error(why);
}

void showStep(const PageSteps& steps, const std::string& step)
{
    if (steps.showStep)
        steps.showStep(step);
}

// A page still held by its codec (read lazily, or turned by its codec) and
// unchanged since: the writer can pass its encoded data on as it stands.
bool heldByCodec(const Image& image)
{
    return image.getCodec() && !image.modified && !image.isDecoded() && image.w >= 1 && image.h >= 1;
}

// Whether a step before the fixed turn (steps 2 to 8) reads the pixels.
bool readsPixelsBeforeTurn(const PageSteps& steps)
{
    return steps.rawData || steps.cropDeskew != CropDeskewNone || detectsOrientation(steps.rotation) ||
           steps.contentDeskew || steps.edgeFill;
}

// Step 9's turn in degrees clockwise, 0 to 359: the rotation pop-up's, or
// the detected one for the automatic modes, and every second page a half
// turn more.
int pageTurn(const PageSteps& steps, const image_job& job, int detected)
{
    int degrees = detected;
    switch (steps.rotation) {
    case RotateClockwise: degrees = 90; break;
    case RotateNone: degrees = 0; break;
    case RotateCounterClockwise: degrees = -90; break;
    case Rotate180: degrees = 180; break;
    default: break;
    }
    if (job.page % 2 == 0 && steps.rotateEverySecondPage)
        degrees += 180;
    return (degrees % 360 + 360) % 360;
}

// Turns the page clockwise by `degrees`, filling what the turn uncovers
// with the colour of its first pixel (top left).
void turnPage(Image& image, int degrees)
{
    Image::iterator background(&image, false);
    *background;
    rotate(image, degrees, background);
}

}  // namespace

void processImageJob(image_job& job, const image_job* front, const PageSteps& steps)
{
    using platform::localizedString;
    Image& image = *job.image;

    // 1. The side, and the pixels decoded now, unless the page's codec
    // holds it and no step before the fixed turn reads it. Then a
    // (right-angle) turn is the codec's, on its encoded data (a JPEG turns
    // its coefficients, without a decode and without loss), and a page that
    // no later step reads or changes is never decoded: the writer passes its
    // data on as the file held it.
    const int side = steps.duplex ? (job.page - 1) % 2 : 0;
    const bool isBack = side == 1;
    const char* const noPixels = "the page has no pixels (it could not be read or rendered)";
    const bool undecoded = !readsPixelsBeforeTurn(steps) && heldByCodec(image);
    // A lazily read page knows its size from its header: checked before it
    // is decoded, and again once decoded.
    requirePageShape(image);
    if (!undecoded)
        requirePixels(image, noPixels);
    requirePageShape(image);
    // 2.
    if (steps.rawData)
        dumpRawData(image, job.page);
    // 3.
    const ScanWindow window = steps.scanWindow;
    const int xres = image.xres;
    const int yres = image.yres;

    // 4. Crop and deskew; the job keeps its uncut image until step 6.
    std::unique_ptr<Image> cut;
    if (steps.cropDeskew != CropDeskewNone) {
        showStep(steps, localizedString("Auto crop and de-skew"));
        if (job.fromADF && isBack && steps.cropDeskew == CropDeskewAuto && front) {
            job.deskew = front->deskew;
            cut.reset(deskewApply(image, job.deskew, true));
        } else {
            job.deskew = job.fromADF ? deskewParameters(image, job.topRef, job.bottomRef) : deskewFlatbed(image);
            cut.reset(deskewApply(image, job.deskew, false));
        }
    }

    // 5. Orientation and content deskew.
    int rotation = 0;
    if (detectsOrientation(steps.rotation) || steps.contentDeskew) {
        showStep(steps, localizedString(detectsOrientation(steps.rotation) ? "Auto rotate by page content"
                                                                           : "De-skew based on page content"));
        float skew = std::numeric_limits<float>::quiet_NaN();
        // A back side borrows from its front; without one it detects itself.
        const bool detect = !isBack || steps.rotation == RotateAutomaticIndividual || steps.contentDeskew || !front;
        job.rotation = 0;
        if (detect) {
            job.rotation = autoRotate2(cut ? *cut : image, &skew, !detectsOrientation(steps.rotation), nullptr);
            job.angle = skew;
        }
        if (isBack && front) {
            if (steps.rotation == RotateAutomatic) {
                job.rotation = -front->rotation;
                if (std::isnan(skew))
                    skew = -front->angle;
            } else if (std::isnan(skew)) {
                job.rotation = -front->rotation;
                skew = -front->angle;
            }
        }
        if (detectsOrientation(steps.rotation))
            rotation = job.rotation;
        if (steps.contentDeskew && std::fabs(skew) > kNegligibleSkew) {
            deskew_rect rect{0, 0, image.w, image.h, 0, 0, 0};
            if (cut)
                rect = job.deskew;
            rect.angle += skew;
            cut.reset(deskewApply(image, rect, isBack));
        }
    }

    // 6.
    if (cut)
        image.copyTransferOwnership(*cut);
    cut.reset();

    // 7. Edge fill, at the page's current resolution.
    if (steps.edgeFill)
        borderfill(image, int(image.xres * kEdgeFillMillimetres / kMillimetresPerInch),
                   int(image.yres * kEdgeFillMillimetres / kMillimetresPerInch));

    // 8. The scan window, only after crop and deskew.
    if (steps.cropDeskew != CropDeskewNone) {
        const double width = window.width * xres / kMillimetresPerInch;
        const double height = window.height * yres / kMillimetresPerInch;
        if (width > 0 && height > 0)
            crop(image, int(xres * window.x / kMillimetresPerInch), int(yres * window.y / kMillimetresPerInch),
                 unsigned(width), unsigned(height));
    }

    // 9. Fixed rotations; every second page a half turn more.
    const int degrees = pageTurn(steps, job, rotation);
    if (degrees != 0 && !(undecoded && image.getCodec()->rotate(image, degrees))) {
        requirePixels(image, noPixels);  // the codec declined: the first step to read the page
        turnPage(image, degrees);
    }

    // A page no step changed, perhaps turned by its codec, stays undecoded
    // only when the writers take the data its codec kept as stored. Any other
    // page is decoded now, before the colour steps judge its format (a page
    // a PDF holds is a placeholder until it is rendered); one its codec
    // cannot read or render is refused here rather than written without pixels.
    if (heldByCodec(image) && !writtenAsStored(image, job.format))
        requirePixels(image, noPixels);

    // 10. and 11., unless neither reads nor changes a page of this format
    // (straight tone curves and no enhancement leave it as it is).
    const bool gamma = (job.applyGamma || !steps.useHWGamma) && steps.applyGamma;
    const bool colourSteps = (gamma || steps.applyEnhancements) &&
                             (!steps.colourStepsTouch || steps.colourStepsTouch(image, gamma, job.downScale, side));
    if (colourSteps) {
        requirePixels(image, noPixels);
        if (gamma)
            steps.applyGamma(image, side);
        if (steps.applyEnhancements)
            steps.applyEnhancements(image, steps.info, job.downScale, side);
    }
    // 12.
    if (steps.emptyPage != 0) {
        requirePixels(image, noPixels);
        job.empty = detect_empty_page(image, steps.emptyPageSensitivity / 100, image.w * 8 / 100, image.h / 20, nullptr);
    }
    if (!heldByCodec(image))
        requirePixels(image, "the image steps left the page without pixels");
}
