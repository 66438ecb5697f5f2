// Buttons sized to their titles, for windows whose texts change with the
// translation: the application's and the back-ends' own (such as a
// back-end's device browser).
//
// Geometry is in view coordinates (points, origin at the lower left). The
// operations change only a frame's x and width; y and height are what the
// button's own sizeToFit gives. Main thread.

#ifndef ONDREL_BACKEND_BUTTON_FITTING_HPP
#define ONDREL_BACKEND_BUTTON_FITTING_HPP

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

#endif
