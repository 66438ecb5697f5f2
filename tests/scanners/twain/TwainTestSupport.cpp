// Helpers of the TWAIN tests.

#include "TwainTestSupport.hpp"

#include "MainLoop.hpp"
#include "platform/foundation/RunLoop.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace twaintest {

// The length-prefixed strings are temporaries that last until the base constructor returns, so the
// pointers passed here are good during that call only.
TestHandler::TestHandler(const char* name)
    : TWAINHandler(lengthPrefixed("Ondrel Tests").data(), lengthPrefixed("Ondrel").data(), lengthPrefixed(name).data(),
                   lengthPrefixed("1.0").data())
{
}

TW_UINT16 TestHandler::managerCondition()
{
    TW_STATUS status{};
    // The null destination addresses the manager itself instead of the open source, whose
    // condition code is kept separately.
    DSM_Entry(&appIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

void writePages(const std::string& folder, const std::vector<PageSpec>& pages)
{
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const PageSpec& page = pages[n];
        const std::string magic = page.magic;
        const int samples = magic == "P6" ? 3 : 1;
        // P4 has one bit per pixel whatever page.bits says.
        const int bits = magic == "P4" ? 1 : page.bits;
        std::ostringstream out;
        out << magic << '\n' << page.width << ' ' << page.height << '\n';
        // A PBM header has no maxval line; writing one would shift the pixel data.
        if (magic != "P4")
            out << (bits == 16 ? 65535 : 255) << '\n';
        // Rows are rounded up to whole bytes: 10 lineart pixels take (10 + 7) / 8 = 2 bytes, 10
        // pixels of 8-bit colour (240 + 7) / 8 = 30.
        const std::size_t rowBytes = (std::size_t(page.width) * samples * bits + 7) / 8;
        for (int y = 0; y < page.height; ++y) {
            // The page index is part of the pattern, so pages of equal size differ too: byte 2 of
            // row 1 on the second page is 14 + 13 + 31 = 58.
            for (std::size_t x = 0; x < rowBytes; ++x)
                out.put(char((x * 7 + std::size_t(y) * 13 + n * 31) & 0xFF));
        }
        std::ofstream(folder + "/page-" + std::to_string(n + 1) + ".pnm", std::ios::binary) << out.str();
    }
}

TestSourceSetup::TestSourceSetup(const std::vector<PageSpec>& pageSpecs, const std::string& quirks,
                                 const std::vector<std::string>& names)
    : pages(dir.file("pages")), logFile(dir.file("source.log"))
{
    fs::create_directories(pages);
    writePages(pages, pageSpecs);
    // Read before the variable is overridden below; unset counts as empty.
    const char* suiteSources = std::getenv("ONDREL_TWAIN_SOURCES");
    sources = suiteSources ? suiteSources : "";
    if (!names.empty()) {
        // Taken from the suite's folder before sources is redirected to the scratch folder.
        const fs::path original = fs::path(sources) / "TestSource.ds";
        sources = dir.file("sources");
        for (const std::string& name : names) {
            const fs::path bundle = fs::path(sources) / (name + ".ds");
            fs::create_directories(bundle / "Contents/MacOS");
            fs::copy_file(original / "Contents/Info.plist", bundle / "Contents/Info.plist");
            // A copy, not a link: the loader would take a link to a loaded
            // module for that module, name and all.
            fs::copy_file(original / "Contents/MacOS/TestSource", bundle / "Contents/MacOS/TestSource");
        }
    }
    // Set last, once pages and bundles are on disk. As the last member declared it is also
    // destroyed first, so the variables are restored before dir goes.
    environment = std::make_unique<testsupport::ScopedEnvironment>(std::initializer_list<std::pair<const char*, const char*>>{
        {"ONDREL_TEST_SOURCE_PAGES", pages.c_str()},
        {"ONDREL_TEST_SOURCE_QUIRKS", quirks.c_str()},
        {"ONDREL_TEST_SOURCE_LOG", logFile.c_str()},
        {"ONDREL_TWAIN_SOURCES", sources.c_str()}});
}

// The file is read afresh on each call, so a test can look at the log between steps. A log that
// does not exist yet gives no lines.
std::vector<std::string> TestSourceSetup::log() const
{
    std::vector<std::string> lines;
    std::ifstream in(logFile);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> TestSourceSetup::logLines(const std::string& prefix) const
{
    std::vector<std::string> matching;
    for (const std::string& line : log()) {
        // Searching backwards from position 0 can match at the start of the line only.
        if (line.rfind(prefix, 0) == 0)
            matching.push_back(line);
    }
    return matching;
}

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    return testsupport::serveMainUntil(done, platform::kDefaultRunLoopMode, limit);
}

long differingPixels(const std::string& a, const std::string& b)
{
    // compare prints the count on standard error and exits 1 when they differ.
    // It runs, shell and all, without the preloads of the suite's simulated
    // bus: the ThreadSanitizer runtime among them stops a shell that was not
    // built for it.
    const testsupport::ScopedEnvironment noPreload({{"LD_PRELOAD", nullptr}});
    // The null: output discards the difference image, and 2>&1 brings the count from standard
    // error into the captured output.
    const testsupport::CommandResult result = testsupport::run(
        "compare -metric AE " + testsupport::quoted(a) + " " + testsupport::quoted(b) + " null: 2>&1", false);
    // Status 0 means equal and 1 different, both with a usable count; other values mean that no
    // comparison took place.
    if (result.status != 0 && result.status != 1)
        return -1;
    // atol stops at the first character that is not part of the number, so text after the count
    // does no harm.
    return std::atol(result.output.c_str());
}

}  // namespace twaintest
