// Helpers of the scripted driver's tests.

#include "ScriptedTestSupport.hpp"

#include "sim/ScriptDevice.hpp"
#include "tests/scanners/FilterTestSupport.hpp"

#include <filesystem>
#include <fstream>

namespace scriptedtest {

// Records scan events under one mutex so a test can wait for a scan's end, and builds the expected
// pages to judge its images by. The delegate methods pass each event to add(), which takes no lock
// itself: its caller must hold the mutex. Each event wakes waitForScanDone(). sheetPage() computes
// an expected image, and differingPixels() hands it with the real one to an external tool through
// writePnm().
void PageRecorder::add(std::string event)
{
    log.push_back(std::move(event));
    changed.notify_all();
}

void PageRecorder::scanPageStarted(const std::shared_ptr<ScanState>&)
{
    std::lock_guard guard(lock);
    add("started");
}

void PageRecorder::scanPageNewData(const std::shared_ptr<ScanState>&)
{
    {
        std::lock_guard guard(lock);
        add("data");
    }
    // Runs after the lock is released: the mutex is not recursive, so a callback that asks for
    // events() would otherwise deadlock.
    if (onNewData)
        onNewData();
}

void PageRecorder::scanPageDone(const std::shared_ptr<ScanState>& state)
{
    std::lock_guard guard(lock);
    add("done " + std::to_string(state->cancelled));
    done.push_back({std::move(state->image), state->cancelled, state->valid_data, state->reason, state->stopped});
}

void PageRecorder::scanDone(const std::shared_ptr<ScanState>& state)
{
    std::lock_guard guard(lock);
    ++scansDone;
    lastResult = state->cancelled;
    end = {state->cancelled, state->reason, state->stopped};
    add("scan " + std::to_string(state->cancelled));
}

PageRecorder::End PageRecorder::lastEnd() const
{
    std::lock_guard guard(lock);
    return end;
}

// Counts ends instead of waiting for a signal, so a scanDone that came before the call is still
// found. A timeout takes nothing, and a late end then satisfies the next call.
std::optional<int> PageRecorder::waitForScanDone(std::chrono::seconds limit)
{
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, limit, [this] { return scansDone > scansTaken; }))
        return std::nullopt;
    ++scansTaken;
    return lastResult;
}

std::vector<std::string> PageRecorder::events() const
{
    std::lock_guard guard(lock);
    return log;
}

// Leaves the page list empty but not the log: events() goes on growing over several scans.
std::vector<PageRecorder::Page> PageRecorder::takePages()
{
    std::lock_guard guard(lock);
    return std::move(done);
}

ScriptBundle::ScriptBundle(const std::string& script)
{
    const std::string resources = folder.path() + "/Contents/Resources";
    std::filesystem::create_directories(resources);
    if (!script.empty())
        testsupport::writeFile(resources + "/GL.vxr", script);
}

std::string testDriverSource()
{
    return testsupport::readFile(testsupport::fromEnvironment("ONDREL_SOURCE_DIR") +
                                 "/tests/scanners/scripted/GLTest.lua");
}

std::string testDriverBundle()
{
    return testsupport::fromEnvironment("ONDREL_GLTEST_BUNDLE");
}

// Samples are written back to back, row after row, so this relies on the image having no padding
// between rows.
Image sheetPage(int sheet, int side, int width, int height, int channels,
                const std::function<std::uint8_t(std::uint8_t)>& transfer)
{
    Image page;
    page.spp = uint8_t(channels);
    page.bps = 8;
    page.resize(width, height);
    std::uint8_t* at = page.getRawData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const std::uint8_t sample = scannersim::scriptSheetSample(sheet, side, x, y, c);
                *at++ = transfer ? transfer(sample) : sample;
            }
    return page;
}

// Steps by stride() but writes stridefill() bytes, as PNM rows carry no padding. A gray page of
// 200 x 120 starts "P5", "200 120", "255".
void writePnm(const std::string& path, const Image& image)
{
    std::ofstream out(path, std::ios::binary);
    out << (image.spp == 3 ? "P6\n" : "P5\n") << image.w << " " << image.h << "\n255\n";
    for (int y = 0; y < image.h; ++y)
        out.write(reinterpret_cast<const char*>(image.getRawData() + size_t(y) * image.stride()),
                  std::streamsize(image.stridefill()));
}

long differingPixels(const Image& page, const Image& expected)
{
    testsupport::TempDir folder;
    writePnm(folder.file("page.pnm"), page);
    writePnm(folder.file("expected.pnm"), expected);
    // compare writes the count of differing pixels on standard error.
    const filtertest::Judged judged = filtertest::judge("compare -metric AE " + folder.file("page.pnm") + " " +
                                                        folder.file("expected.pnm") + " null: 2>&1");
    // compare exits with 0 for equal and 1 for differing images; higher means it failed.
    if (judged.status > 1)
        return -1;
    try {
        return std::stol(judged.output);
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace scriptedtest
