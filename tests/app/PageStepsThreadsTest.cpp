// Pages run through the tone curves and enhancement steps on several threads
// while the main thread changes the corrections: each page works from the
// settings it copied when its steps started.

#include "ScannerModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using apptest::ModelFixture;
using apptest::ScannerSpec;

TEST(PageStepsThreads, WorkersProcessPagesWhileTheUserChangesTheCorrections)
{
    ModelFixture f(ScannerSpec{.colorDropout = true});
    f.model.loadPreferences();
    ModelFixture::pick(*f.panel().colorButton, "Gray");
    f.model.setRendering(false);  // the preview is the main thread's own

    std::atomic<bool> stop{false};
    std::atomic<int> pages{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([&, w] {
            while (!stop) {
                Image page;
                page.bps = 8;
                page.spp = 3;
                page.resize(64, 48);
                std::memset(page.getRawData(), 40 * w + 20, std::size_t(page.stride()) * 48);
                Image mapped;
                f.model.applyGammaOnImage(mapped, w % 2, &page);
                f.model.applyEnhancementsOnImage(mapped, std::string("%@"), true, w % 2);
                EXPECT_EQ(mapped.spp, 1) << "grey mode";
                ++pages;
            }
        });
    }
    // The user drags the sliders and picks a dropout while pages run.
    for (int step = 0; step < 100 || pages < 8; ++step) {
        f.model.changeNumeric(0, Brightness, Sender::value(double(step % 100)));
        f.model.changeNumeric(0, Gamma, Sender::value(1 + (step % 10) / 10.0));
        f.model.changePoint(0, step % 2 == 0, Sender::value(platform::Color{0.1, 0.2, 0.3, 1}));
        f.panel().sides[0].colorDropout->selectItemAt(step % 4);
    }
    stop = true;
    for (std::thread& t : workers)
        t.join();
    EXPECT_GE(pages, 8);
}
