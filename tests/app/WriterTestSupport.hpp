// Helpers of the writer tests: pages made in memory, jobs around them, and
// a controller over a fresh interface whose writers the tests call directly.

#ifndef ONDREL_TESTS_APP_WRITER_TEST_SUPPORT_HPP
#define ONDREL_TESTS_APP_WRITER_TEST_SUPPORT_HPP

#include "app/AppController.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace writertest {

// A page of soft shapes (grey and colour, 8 and 16 bits) or of stripes and
// blocks (fewer than 8 bits), at `dpi` (0: no resolution).
std::unique_ptr<Image> page(int w, int h, int spp, int bps, int dpi);
// A page read from a file through the codec registry, at `dpi`.
std::unique_ptr<Image> pageFromFile(const std::string& path, int dpi);

// A page job of `format` as the queue makes it: quality from the slider (the
// JPEG rule included), multifile from the format.
std::unique_ptr<image_job> job(std::unique_ptr<Image> image, int format, int page, float slider = 0.8f);

// hOCR of one line of words at the top left of a page.
std::string hocrLine(const std::string& words);

// Runs a judge and answers its output; a failing judge fails the test.
std::string judge(const std::string& command);

class WriterTest : public testing::Test
{
protected:
    WriterTest();
    ~WriterTest() override;

    std::string file(const std::string& name) const { return dir.file(name); }
    // The files in the scratch folder, sorted.
    std::vector<std::string> files() const;

    testsupport::TempDir dir;
    MainInterface ui = buildMainInterface();
    AppController controller{ui};
};

}  // namespace writertest

#endif
