// Connected components of an 8-bit gray image, shared by the page analyses.
//
// A segmentation owns the pixels and a visit map of one byte per pixel
// (0 untouched, 1 queued, 2 taken) and creates the clusters; each cluster
// points into both, so they must outlive its growth. Clusters of one visit
// map never share a pixel.

#ifndef ONDREL_PROCESSING_CLUSTER_HPP
#define ONDREL_PROCESSING_CLUSTER_HPP

#include <cstdint>
#include <utility>
#include <vector>

struct cluster {
    // A cluster whose bounding box starts at the seed (x, y); advance() grows it.
    cluster(uint8_t* pixels, uint8_t* visited, int stride, int map_width, int width, int height, int x, int y);

    // Takes the 8-connected component of (x, y) among the pixels whose value
    // lies in [lo, hi] and that no cluster of the same visit map has taken.
    // The seed itself is taken whatever its value.
    void advance(int x, int y, unsigned char lo, unsigned char hi);

    int clusterWidth() const { return x2 - x1 + 1; }
    int clusterHeight() const { return y2 - y1 + 1; }

    uint8_t* pixels;   // first byte of the image being segmented (not owned)
    uint8_t* visited;  // the segmentation's visit map (not owned)
    int stride;        // bytes per row of `pixels`
    int map_width;     // row length of `visited`
    int width;
    int height;
    int x1, y1, x2, y2;  // inclusive bounding box of the taken pixels
    cluster* anchor;     // the character a mark above or below belongs to, or null
    std::vector<std::pair<int, int>> points;  // every taken pixel, in the order taken
};

#endif
