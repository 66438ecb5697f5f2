// PDF imports on several threads at once share nothing: each has its own
// Lua state, page script, stream and renderer children (ThreadSanitizer runs
// this file again).

#include "PdfFixtures.hpp"
#include "TestSupport.hpp"

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "kanlo/Kanlo.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(PDFImportThreads, PagesImportedAtOnceOnThreeThreads)
{
    registerKanloModule();
    testsupport::TempDir dir;
    const std::string pdf = dir.file("three.pdf");
    ASSERT_TRUE(pdftest::makeThreePagePdf(pdf));

    testing::internal::CaptureStderr();  // one renderer line per page
    struct Outcome {
        int result = 0;
        int w = 0, h = 0;
    };
    std::vector<Outcome> outcomes(3);
    std::vector<std::thread> threads;
    for (int index = 0; index < 3; ++index)
        threads.emplace_back([&, index] {
            Image image;
            outcomes[index].result = ImageCodec::Read(pdf, image, "", index);
            if (image.getRawData()) {
                outcomes[index].w = image.w;
                outcomes[index].h = image.h;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    testing::internal::GetCapturedStderr();

    for (const Outcome& outcome : outcomes) {
        EXPECT_EQ(outcome.result, -3);
        EXPECT_EQ(outcome.w, 2550);
        EXPECT_EQ(outcome.h, 3300);
    }
}
