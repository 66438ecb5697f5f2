// What the scripted driver's tests share: a delegate that records the page
// events, bundles holding a driver script, the test driver script as source
// and as the build's chunk, the pages the script test device's sheets should
// give, and ImageMagick's judgement of a page.

#ifndef ONDREL_TESTS_SCANNERS_SCRIPTED_SCRIPTED_TEST_SUPPORT_HPP
#define ONDREL_TESTS_SCANNERS_SCRIPTED_SCRIPTED_TEST_SUPPORT_HPP

#include "TestSupport.hpp"
#include "backend/ScannerManager.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scriptedtest {

// The page events of scans, in order; taken on any thread.
class PageRecorder : public ScanEventDelegate
{
public:
    struct Page {
        std::unique_ptr<Image> image;
        int cancelled = 0;
        std::uint32_t valid = 0;
        std::string reason;
        bool stopped = false;
    };
    // How the last scan ended.
    struct End {
        int result = -1;
        std::string reason;
        bool stopped = false;
    };

    void scanPageStarted(const std::shared_ptr<ScanState>& state) override;
    void scanPageNewData(const std::shared_ptr<ScanState>& state) override;
    void scanPageDone(const std::shared_ptr<ScanState>& state) override;
    void scanDone(const std::shared_ptr<ScanState>& state) override;

    // Waits (at most `limit`) for the next scanDone; its result, nothing
    // when none came.
    std::optional<int> waitForScanDone(std::chrono::seconds limit = std::chrono::seconds(60));

    // "started", "data", "done R" and "scan R", in order.
    std::vector<std::string> events() const;
    // The pages that ended, taken out of the recorder.
    std::vector<Page> takePages();
    End lastEnd() const;
    // Runs inside each scanPageNewData, on the thread that sends it.
    std::function<void()> onNewData;

private:
    void add(std::string event);

    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> log;
    std::vector<Page> done;
    int scansDone = 0;
    int scansTaken = 0;
    std::optional<int> lastResult;
    End end;
};

// A bundle in a scratch folder whose GL.vxr holds `script` (none when the
// script is empty).
class ScriptBundle
{
public:
    explicit ScriptBundle(const std::string& script);
    const std::string& path() const { return folder.path(); }

private:
    testsupport::TempDir folder;
};

// The test driver script's source, and the bundle the build compiled it into.
std::string testDriverSource();
std::string testDriverBundle();

// The page that side `side` of sheet `sheet` of the script test device gives
// at width x height with 1 or 3 channels, through `transfer` (identity when
// empty) per sample.
Image sheetPage(int sheet, int side, int width, int height, int channels,
                const std::function<std::uint8_t(std::uint8_t)>& transfer = {});

// How many pixels ImageMagick's compare finds differing between the two
// pages (-1 when it cannot compare them).
long differingPixels(const Image& page, const Image& expected);

// Writes an 8-bit gray or RGB image as binary PNM.
void writePnm(const std::string& path, const Image& image);

}  // namespace scriptedtest

#endif
