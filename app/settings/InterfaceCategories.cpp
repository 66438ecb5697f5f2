// Layout helpers for translated texts: fit a button to its title, then move
// it or its neighbours so that edges stay where the layout wants them.

#include "app/settings/InterfaceCategories.hpp"

namespace {

// The platform's fit, widened by `margin`; answers the new frame.
platform::Rect fitWidened(platform::Button& button, double margin)
{
    button.sizeToFit();
    platform::Rect frame = button.frame();
    frame.width += margin;
    return frame;
}

}  // namespace

void sizeToFitLeftOf(platform::Button& button, const platform::View& view, int distance)
{
    platform::Rect frame = fitWidened(button, distance);
    frame.x = view.frame().x - frame.width - 2;
    button.setFrame(frame);
}

void sizeToFitRightAligned(platform::Button& button)
{
    const platform::Rect before = button.frame();
    platform::Rect frame = fitWidened(button, kButtonFitMargin);
    frame.x = before.x + before.width - frame.width;
    button.setFrame(frame);
}

void sizeToFitLeftAligned(platform::Button& button)
{
    button.setFrame(fitWidened(button, kButtonFitMargin));
}

void setFrameLeftOf(platform::View& view, const platform::View& other, int distance)
{
    platform::Rect frame = view.frame();
    frame.x = other.frame().x - frame.width - distance;
    view.setFrame(frame);
}

void setFrameRightAlignedOf(platform::View& view, const platform::View& other)
{
    const platform::Rect target = other.frame();
    platform::Rect frame = view.frame();
    frame.x = target.x + target.width - frame.width;
    view.setFrame(frame);
}

void setFrameMovedBy(platform::View& view, long dx)
{
    platform::Rect frame = view.frame();
    frame.x += double(dx);
    view.setFrame(frame);
}
