// Buttons fitted to their titles.

#include "backend/ButtonFitting.hpp"

namespace {

// The platform's fit, widened by `margin`; answers the new frame.
platform::Rect fitWidened(platform::Button& button, double margin)
{
    // Fitting first discards the old width, so repeated calls do not add up margins.
    button.sizeToFit();
    platform::Rect frame = button.frame();
    frame.width += margin;
    return frame;
}

}  // namespace

void sizeToFitLeftOf(platform::Button& button, const platform::View& view, int distance)
{
    platform::Rect frame = fitWidened(button, distance);
    // With the view at x 100, a fitted width of 60 and distance 8, the width is 68 and x is 30,
    // ending at 98.
    frame.x = view.frame().x - frame.width - 2;
    button.setFrame(frame);
}

void sizeToFitRightAligned(platform::Button& button)
{
    // Read before fitting, which changes the width and would lose the right edge.
    const platform::Rect before = button.frame();
    platform::Rect frame = fitWidened(button, kButtonFitMargin);
    frame.x = before.x + before.width - frame.width;
    button.setFrame(frame);
}

void sizeToFitLeftAligned(platform::Button& button)
{
    button.setFrame(fitWidened(button, kButtonFitMargin));
}
