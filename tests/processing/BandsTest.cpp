// The band split: every row once, failures and nesting, several pages at
// once, and the page operations that split their rows giving the same bytes
// with one band as with many. Run again under ThreadSanitizer.

#include "processing/Bands.hpp"
#include "processing/Bilevel.hpp"
#include "processing/Convolution.hpp"
#include "processing/CropRotate.hpp"
#include "processing/Median.hpp"
#include "processing/Rotate.hpp"
#include "processing/Scale.hpp"

#include "FilterImages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace filtertest;

namespace {

// Sets the split for one test and puts the previous one back.
class Layout
{
public:
    Layout(int cores, int64_t minBandPixels) : previous(setBandLayout({cores, minBandPixels})) {}
    ~Layout() { setBandLayout(previous); }

private:
    BandLayout previous;
};

// The rows each call saw, and the threads that ran them.
struct Coverage {
    std::mutex lock;
    std::vector<int> timesSeen;
    std::set<std::thread::id> threads;

    explicit Coverage(int height) : timesSeen(size_t(height), 0) {}
    void note(int first, int end)
    {
        std::lock_guard guard(lock);
        for (int y = first; y < end; ++y)
            ++timesSeen[size_t(y)];
        threads.insert(std::this_thread::get_id());
    }
};

constexpr auto kDeadline = std::chrono::seconds(60);

}  // namespace

TEST(Bands, EveryRowOnceWhateverTheSplit)
{
    for (int cores : {1, 2, 3, 8})
        for (int height : {1, 2, 5, 7, 31, 1000}) {
            SCOPED_TRACE(std::to_string(cores) + " cores, height " + std::to_string(height));
            const Layout layout(cores, 0);
            Coverage seen(height);
            forEachBand(height, 1, [&](int first, int end) {
                EXPECT_LT(first, end);
                seen.note(first, end);
            });
            EXPECT_EQ(seen.timesSeen, std::vector<int>(size_t(height), 1));
        }
    forEachBand(0, 100, [](int, int) { ADD_FAILURE() << "no rows, no band"; });
}

TEST(Bands, SmallWorkAndFullQueueStayOnTheCaller)
{
    const auto threadsFor = [](int height, int64_t rowPixels) {
        Coverage seen(height);
        forEachBand(height, rowPixels, [&](int first, int end) { seen.note(first, end); });
        return seen.threads;
    };
    const std::set<std::thread::id> caller{std::this_thread::get_id()};
    {
        // Less than one band's worth of pixels in the whole page.
        const Layout layout(8, 1000);
        EXPECT_EQ(threadsFor(9, 100), caller);
    }
    {
        // Every core has a page of its own.
        const Layout layout(4, 0);
        for (int i = 0; i < 4; ++i)
            pageWorkStarted();
        EXPECT_EQ(threadsFor(400, 1000), caller);
        for (int i = 0; i < 4; ++i)
            pageWorkEnded();
    }
}

TEST(Bands, FirstFailureRethrownAfterEveryBandEnded)
{
    const Layout layout(4, 0);
    std::atomic<int> running{0}, ran{0};
    try {
        forEachBand(64, 1, [&](int first, int) {
            ++running;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --running;
            ++ran;
            if (first == 0)
                throw std::runtime_error("band 0 failed");
        });
        ADD_FAILURE() << "the failure was not rethrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "band 0 failed");
    }
    EXPECT_EQ(running.load(), 0);  // no band still running after the call
    EXPECT_GE(ran.load(), 1);

    // The pool still serves.
    Coverage seen(50);
    forEachBand(50, 1, [&](int first, int end) { seen.note(first, end); });
    EXPECT_EQ(seen.timesSeen, std::vector<int>(50, 1));
}

TEST(Bands, NestedAndConcurrentPagesFinish)
{
    const Layout layout(4, 0);
    // Six pages at once, each splitting its rows and each band splitting
    // again: nothing waits on a busy pool, so every page ends.
    std::vector<std::future<std::vector<int>>> pages;
    for (int p = 0; p < 6; ++p)
        pages.push_back(std::async(std::launch::async, [] {
            Coverage seen(40 * 30);
            forEachBand(40, 1, [&](int first, int end) {
                for (int y = first; y < end; ++y)
                    forEachBand(30, 1, [&](int a, int b) { seen.note(y * 30 + a, y * 30 + b); });
            });
            return seen.timesSeen;
        }));
    for (auto& page : pages) {
        ASSERT_EQ(page.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(page.get(), std::vector<int>(40 * 30, 1));
    }
}

namespace {

struct PageFormat {
    int spp, bps;
};
constexpr PageFormat kPageFormats[] = {{1, 1}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {4, 8}, {3, 16}};

std::string describe(const PageFormat& f, int w, int h)
{
    return std::to_string(f.spp) + " x " + std::to_string(f.bps) + " bits, " + std::to_string(w) + " x " +
           std::to_string(h);
}

// A noisy page with dark strokes, padded rows so a band reading the wrong row shows.
Image page(const PageFormat& f, int w, int h)
{
    const int max = (1 << f.bps) - 1;
    std::vector<int> samples = noise(size_t(w) * h * f.spp, max, uint32_t(w * 31 + h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if ((x + 2 * y) % 11 < 2)
                for (int c = 0; c < f.spp; ++c)
                    samples[(size_t(y) * w + x) * f.spp + c] = 0;
    const unsigned packed = unsigned((w * f.spp * f.bps + 7) / 8);
    Image image = makeImage(w, h, f.spp, f.bps, samples, packed + 3);
    image.xres = image.yres = 300;
    return image;
}

std::vector<uint8_t> bytesOf(const Image& image)
{
    const uint8_t* data = image.getRawData();
    std::vector<uint8_t> bytes;
    for (int y = 0; y < image.h; ++y)
        bytes.insert(bytes.end(), data + uint64_t(y) * image.stride(),
                     data + uint64_t(y) * image.stride() + image.stridefill());
    return bytes;
}

struct Operation {
    const char* name;
    std::function<std::unique_ptr<Image>(Image&)> apply;  // the result, in place or new
};

std::unique_ptr<Image> inPlace(Image& image)
{
    return std::make_unique<Image>(image);
}

const double kSharpenKernel[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

const Operation kOperations[] = {
    {"median 1", [](Image& i) { median(i, 1); return inPlace(i); }},
    {"median 2", [](Image& i) { median(i, 2); return inPlace(i); }},
    {"convolution", [](Image& i) { convolution_matrix(i, kSharpenKernel, 3, 3, 1); return inPlace(i); }},
    {"rotate 7.5", [](Image& i) {
         Image::iterator background(&i, false);
         background.value[0] = background.value[1] = background.value[2] = background.value[3] = 200;
         rotate(i, 7.5, background);
         return inPlace(i);
     }},
    {"bilinear 0.7", [](Image& i) { bilinear_scale(i, 0.7, 0.7, false); return inPlace(i); }},
    {"bilinear 1.6", [](Image& i) { bilinear_scale(i, 1.6, 1.3, false); return inPlace(i); }},
    {"box 0.4", [](Image& i) { box_scale(i, 0.4, 0.3, false); return inPlace(i); }},
    {"bilevelize2", [](Image& i) { bilevelize2(i); return inPlace(i); }},
    {"crop rotate", [](Image& i) {
         const Image::iterator background(&i, false);
         return std::unique_ptr<Image>(copy_crop_rotate(i, 3, 2, unsigned(i.w - 2), unsigned(i.h), 3.25, background));
     }},
    {"crop shear", [](Image& i) {
         const Image::iterator background(&i, false);
         return std::unique_ptr<Image>(copy_crop_shear(i, 1, 0, unsigned(i.w), unsigned(i.h), -0.08, 0, background));
     }},
};

}  // namespace

TEST(Bands, PageOperationsGiveTheSameBytesWhateverTheSplit)
{
    // Pages of one and two rows have fewer rows than bands; 61 rows split
    // unevenly; a wide page is cut into bands of a few rows each.
    const int sizes[][2] = {{37, 1}, {23, 2}, {41, 61}, {300, 40}};
    for (const Operation& op : kOperations)
        for (const PageFormat& f : kPageFormats)
            for (const auto& size : sizes) {
                SCOPED_TRACE(std::string(op.name) + ", " + describe(f, size[0], size[1]));
                std::vector<uint8_t> single;
                for (int cores : {1, 3, 8}) {
                    const Layout layout(cores, 0);
                    Image image = page(f, size[0], size[1]);
                    const std::unique_ptr<Image> result = op.apply(image);
                    ASSERT_TRUE(result);
                    if (cores == 1)
                        single = bytesOf(*result);
                    else
                        EXPECT_EQ(bytesOf(*result), single) << cores << " cores";
                }
            }
}

// A page of fewer than 8 bits a sample comes out of every operation with the
// bits past each row's last pixel zero, whatever its new buffer held (under
// AddressSanitizer new memory is filled with 0xbe): a file written from the
// page is the same on every run.
TEST(Bands, RowsOfFewerThanEightBitsEndInZeroBits)
{
    for (const Operation& op : kOperations)
        for (const PageFormat& f : kPageFormats) {
            if (f.spp * f.bps >= 8)
                continue;
            SCOPED_TRACE(std::string(op.name) + ", " + describe(f, 41, 9));
            Image image = page(f, 41, 9);
            // The page's own bits past its pixels are zero too: an operation
            // that leaves the page as it is keeps them.
            const int inputUsed = (image.w * f.spp * f.bps) % 8;
            for (int y = 0; y < image.h; ++y)
                image.getRawData()[size_t(y) * image.stride() + image.stridefill() - 1] &= uint8_t(0xFF << (8 - inputUsed));
            const std::unique_ptr<Image> result = op.apply(image);
            ASSERT_TRUE(result);
            if (result->spp * result->bps >= 8 || result->w < 1)
                continue;  // the operation made a deeper page
            const int used = (result->w * result->spp * result->bps) % 8;
            if (used == 0)
                continue;
            for (int y = 0; y < result->h; ++y) {
                const uint8_t last = result->getRawData()[size_t(y) * result->stride() + result->stridefill() - 1];
                EXPECT_EQ(last & (0xFF >> used), 0) << "row " << y;
            }
        }
}
