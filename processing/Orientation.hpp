// Page orientation and text skew from the shapes of the characters.

#ifndef ONDREL_PROCESSING_ORIENTATION_HPP
#define ONDREL_PROCESSING_ORIENTATION_HPP

#include "image/Image.hpp"
#include "processing/Cluster.hpp"

// The rotation in degrees (0, 90, 180 or 270, clockwise as `rotate` takes
// it) that turns the page's text upright. The page is only read. A turn
// needs a clear margin of votes from the text lines (more than five for it
// and at least twice as many as against it); without one the result is 0
// and the page stays as it is. When `angle` is not null and more than three
// text lines could be measured, it receives the text's skew in degrees
// (positive when the lines climb to the right); otherwise it keeps the value
// the caller preset. `turned` says that only the skew is wanted (content
// deskew without automatic rotation): the result is then always 0. `work`,
// when given, is a bilevel 8-bit gray copy of the page (0 = ink) that the
// call takes over and deletes; without it the call prepares its own copy. A
// page without text yields 0.
int autoRotate2(Image& image, float* angle, bool turned, Image* work);

// Sort order of the candidate characters: top row ascending.
bool clustComp(cluster const* a, cluster const* b);
// Length of the intersection of the column (row) ranges, 0 when disjoint.
int clusterOverlapX(cluster const* a, cluster const* b);
int clusterOverlapY(cluster const* a, cluster const* b);
// Distance between the centres of the bounding boxes.
float clusterDist(cluster const* a, cluster const* b);

#endif
