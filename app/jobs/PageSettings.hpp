// What the batch reads of the scan-settings model for each page: the modes
// of its page steps and its colour steps. The model reads its controls,
// which are safe from any thread, and copies its tables first, so a worker
// may call any of these.

#ifndef ONDREL_APP_JOBS_PAGE_SETTINGS_HPP
#define ONDREL_APP_JOBS_PAGE_SETTINGS_HPP

#include "image/Image.hpp"
#include "platform/ui/Geometry.hpp"

#include <optional>
#include <string>

class PageSettings
{
public:
    virtual ~PageSettings() = default;

    // The scan area in millimetres: left, top, width, height.
    virtual platform::Rect scanWindow() const = 0;
    // The crop and de-skew entry when that pop-up is enabled, else 0.
    virtual int cropDeskew() const = 0;
    virtual int emptyPage() const = 0;
    virtual float emptyPageSensitivity() const = 0;
    // The scanner's own tables get the corrections (no software crop and
    // de-skew, and no individual back side).
    virtual bool useHWGamma() const = 0;
    // The side's tone curves, from `source` (null: the target itself) into `target`.
    virtual void applyGammaOnImage(Image& target, int side, const Image* source) const = 0;
    // The enhancements and, with `downScale`, the colour mode's conversion,
    // in place; `info` formats the progress line's step.
    virtual void applyEnhancementsOnImage(Image& image, const std::optional<std::string>& info, bool downScale,
                                          int side) const = 0;
    // Whether the two steps above would read or change a page of `image`'s format.
    virtual bool colourStepsTouch(const Image& image, bool gamma, bool downScale, int side) const = 0;
};

#endif
