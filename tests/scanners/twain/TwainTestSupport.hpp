// Helpers of the TWAIN tests: pages for TestSource, folders of sources, the
// source's log, and the main loop run until something happened.

#ifndef ONDREL_TESTS_SCANNERS_TWAIN_TEST_SUPPORT_HPP
#define ONDREL_TESTS_SCANNERS_TWAIN_TEST_SUPPORT_HPP

#include "scanners/twain/TWAINHandler.hpp"

#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace twaintest {

// A session of an application named `name` (manufacturer "Ondrel Tests").
struct TestHandler : TWAINHandler {
    explicit TestHandler(const char* name = "Tests");
    // The manager's condition code after its last failure.
    TW_UINT16 managerCondition();
};

// A page TestSource serves: "P4" lineart, "P5" grey or "P6" colour, 8 or 16
// bits, filled with a pattern that differs in every row and column.
struct PageSpec {
    const char* magic;
    int width;
    int height;
    int bits = 8;
};
// Writes the pages as page-1.pnm, page-2.pnm ... into `folder`.
void writePages(const std::string& folder, const std::vector<PageSpec>& pages);

// TestSource configured for one test: its pages, quirks and log in a scratch
// folder. With `names`, the manager finds copies of the source under those
// bundle names (each announces its bundle's name) instead of the suite's
// TestSource.ds; the environment is restored on destruction.
class TestSourceSetup
{
public:
    TestSourceSetup(const std::vector<PageSpec>& pages, const std::string& quirks,
                    const std::vector<std::string>& names = {});
    const std::string& pagesFolder() const { return pages; }
    std::string page(int number) const { return pages + "/page-" + std::to_string(number) + ".pnm"; }
    // The lines the source logged so far.
    std::vector<std::string> log() const;
    // The lines that begin with `prefix`.
    std::vector<std::string> logLines(const std::string& prefix) const;
    const std::string& scratch() const { return dir.path(); }

private:
    testsupport::TempDir dir;
    std::string pages;
    std::string logFile;
    std::string sources;
    std::unique_ptr<testsupport::ScopedEnvironment> environment;
};

// Runs the main run loop in its default mode until `done` holds or `limit`
// has passed; answers whether `done` held.
bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// ImageMagick's count of pixels that differ between two image files; -1 when
// compare fails.
long differingPixels(const std::string& a, const std::string& b);

}  // namespace twaintest

#endif
