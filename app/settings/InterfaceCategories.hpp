// Layout helpers for texts whose width changes with the translation: buttons
// sized to their titles and views placed beside one another.
//
// Geometry is in view coordinates (points, origin at the lower left). The
// operations change only a frame's x and width; y and height are what the
// control's own sizeToFit gives. Main thread, as every change of the
// interface's layout. Items of a pop-up are added with PopUpButton::addItem,
// which already gives the last item its tag and drops an older item of the
// same title.

#ifndef ONDREL_APP_SETTINGS_INTERFACE_CATEGORIES_HPP
#define ONDREL_APP_SETTINGS_INTERFACE_CATEGORIES_HPP

#include "platform/ui/Button.hpp"
#include "platform/ui/View.hpp"

// The margin the fitting operations add to a button's fitted width, and the
// default gap sizeToFitLeftOf leaves.
constexpr int kButtonFitMargin = 8;

// Sizes the button to its title, widens it by `distance` and places it so
// that it ends 2 points before `view`.
void sizeToFitLeftOf(platform::Button& button, const platform::View& view, int distance = kButtonFitMargin);
// Sizes the button to its title plus kButtonFitMargin, keeping its right edge.
void sizeToFitRightAligned(platform::Button& button);
// Sizes the button to its title plus kButtonFitMargin, keeping its left edge.
void sizeToFitLeftAligned(platform::Button& button);

// Places the view `distance` points left of `other`, keeping its width.
void setFrameLeftOf(platform::View& view, const platform::View& other, int distance);
// Places the view so that its right edge lines up with `other`'s.
void setFrameRightAlignedOf(platform::View& view, const platform::View& other);
// Moves the view `dx` points to the right (left for a negative dx).
void setFrameMovedBy(platform::View& view, long dx);

#endif
