// Layout helpers for translated texts: views moved so that edges stay where
// the layout wants them.

#include "app/settings/InterfaceCategories.hpp"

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
