// Splitting one page's work into bands of rows over the processor cores.
//
// A page operation whose output rows depend only on the (unchanged) source
// hands its row loop to forEachBand. When fewer pages are in work than there
// are cores, the rows are cut into bands that a process-wide pool of threads
// shares with the calling thread; when every core already has a page, the
// whole loop runs on the caller. Each output row is computed by the same code
// from the same inputs whichever band holds it, so the result is the same
// byte for byte whatever the split.
//
// The caller works on its own bands too and only waits for bands that a pool
// thread is running, so a call never waits on a busy pool, and bands may
// call forEachBand again.

#ifndef ONDREL_PROCESSING_BANDS_HPP
#define ONDREL_PROCESSING_BANDS_HPP

#include <cstdint>
#include <functional>

// Runs `rows(first, end)` over [0, height) cut into consecutive bands; the
// calls may run at once on several threads. `rowPixels` (the pixels a row
// costs) keeps bands from being cut finer than is worth a thread. The first
// exception a band throws is rethrown here once every started band ended;
// bands not yet started are then skipped.
void forEachBand(int height, int64_t rowPixels, const std::function<void(int first, int end)>& rows);

// The job queue's count of pages in work (decoding, steps, recognition): a
// page gets about cores / pages-in-work bands. Without any page counted (a
// tool, a preview) a page has every core.
void pageWorkStarted();
void pageWorkEnded();

// How the split is sized: the cores a page may use at most (0: those this
// process may run on) and the fewest pixels worth a band of their own.
// Tests and benchmarks choose both to compare splits; returns the layout it
// replaced.
struct BandLayout {
    int cores = 0;
    int64_t minBandPixels = 0;
};
BandLayout setBandLayout(BandLayout layout);
BandLayout bandLayout();

#endif
