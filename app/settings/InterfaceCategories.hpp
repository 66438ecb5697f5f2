// Layout helpers for texts whose width changes with the translation: buttons
// sized to their titles (ButtonFitting.hpp, shared with the back-ends) and
// views placed beside one another.
//
// Geometry is in view coordinates (points, origin at the lower left). The
// operations change only a frame's x and width. Main thread, as every change
// of the interface's layout. Items of a pop-up are added with
// PopUpButton::addItem, which already gives the last item its tag and drops
// an older item of the same title.

#ifndef ONDREL_APP_SETTINGS_INTERFACE_CATEGORIES_HPP
#define ONDREL_APP_SETTINGS_INTERFACE_CATEGORIES_HPP

#include "backend/ButtonFitting.hpp"
#include "platform/ui/View.hpp"

// Places the view `distance` points left of `other`, keeping its width.
void setFrameLeftOf(platform::View& view, const platform::View& other, int distance);
// Places the view so that its right edge lines up with `other`'s.
void setFrameRightAlignedOf(platform::View& view, const platform::View& other);
// Moves the view `dx` points to the right (left for a negative dx).
void setFrameMovedBy(platform::View& view, long dx);

#endif
