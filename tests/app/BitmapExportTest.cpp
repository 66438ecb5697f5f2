// The bitmap writers, judged by tiffinfo, ImageMagick and OpenJPEG's tools:
// the multi-page TIFF and its compression table, JPEG quality, blank pages,
// JPEG 2000, the writer for tags outside the menu, pages of every depth in
// every format, and failed writes.

#include "WriterTestSupport.hpp"

#include "app/page/SaveType.hpp"
#include "image/ImageCodec.hpp"

#include <gmock/gmock.h>

#include <unistd.h>

using namespace writertest;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::quoted;

namespace {

class BitmapExportTest : public WriterTest
{
protected:
    // The compression scheme of each TIFF directory, as tiffinfo names it.
    static std::string schemes(const std::string& tif)
    {
        // sed prints only the matching lines, cut down to the scheme, so the result has one line
        // per page in page order.
        return judge("tiffinfo " + quoted(tif) + " | sed -n 's/.*Compression Scheme: //p'");
    }

    // Writes a colour, a bilevel and a gray page to the same path, then closes the document. The
    // slider is the same for all three, so differences in compression come from the pages.
    std::string tiffOfThreePages(const std::string& name, float slider)
    {
        const std::string path = file(name);
        std::vector<std::unique_ptr<image_job>> jobs;
        jobs.push_back(job(page(120, 90, 3, 8, 150), SaveTIFF, 1, slider));
        jobs.push_back(job(page(120, 90, 1, 1, 150), SaveTIFF, 2, slider));
        jobs.push_back(job(page(120, 90, 1, 8, 150), SaveTIFF, 3, slider));
        for (auto& j : jobs)
            controller.writers().exportLQBitmap(*j, path, false);
        // Comes once, after the last page, and with the last job: until then the document is still
        // being collected.
        controller.writers().finishLQBitmap(*jobs.back(), path);
        return path;
    }
};

TEST_F(BitmapExportTest, TiffCollectsADocumentWithTheCompressionOfEachPage)
{
    const std::string tif = tiffOfThreePages("document.tif", 0.8f);
    EXPECT_THAT(files(), ElementsAre("document.tif"));
    EXPECT_EQ(judge("tiffinfo " + quoted(tif) + " 2>/dev/null | grep -c '^TIFF Directory'"), "3\n");
    // Below the top of the slider the kind of page decides: colour and gray are deflated, the
    // bilevel page gets Group 4.
    EXPECT_EQ(schemes(tif), "AdobeDeflate\nCCITT Group 4\nAdobeDeflate\n");

    // At 1.0 compression is off for all three, the bilevel page included.
    EXPECT_EQ(schemes(tiffOfThreePages("uncompressed.tif", 1.0f)), "None\nNone\nNone\n");
}

TEST_F(BitmapExportTest, JpegAtTheBottomOfTheSliderHasQuality30)
{
    const std::string jpg = file("page.jpg");
    auto j = job(page(64, 48, 3, 8, 200), SaveJPEG, 1, 0.0f);
    controller.writers().exportLQBitmap(*j, jpg, false);
    EXPECT_THAT(files(), ElementsAre("page.jpg"));
    EXPECT_EQ(judge("identify -format %Q " + quoted(jpg)), "30");
    // The page's 200 dots per inch must survive in the file, as well as the quality.
    EXPECT_EQ(judge("identify -format %x " + quoted(jpg)), "200");
}

TEST_F(BitmapExportTest, ABlankPageWritesNothing)
{
    for (const int format : {SaveJPEG, SaveTIFF, SavePNG}) {
        SCOPED_TRACE(format);
        auto j = job(page(64, 48, 3, 8, 200), format, 1);
        // The last argument marks the page as blank. Both writers have to honour it, so each is
        // called for each format.
        controller.writers().exportLQBitmap(*j, file(std::string("blank.") + outputFileType[format]), true);
        controller.writers().exportCGBitmap(*j, file("blank.other"), true);
    }
    EXPECT_TRUE(files().empty());
}

TEST_F(BitmapExportTest, Jpeg2000PagesComeBackWithinTheCodecsLoss)
{
    const std::string jp2 = file("page.jp2");
    auto j = job(page(200, 150, 3, 8, 300), SaveJPEG2000, 1, 0.8f);
    // Taken before the export, to be compared with what comes back.
    Image original = *j->image;
    controller.writers().exportLQBitmap(*j, jp2, false);
    EXPECT_THAT(files(), ElementsAre("page.jp2"));
    EXPECT_THAT(judge("opj_dump -i " + quoted(jp2)), HasSubstr("numcomps=3"));
    judge("opj_decompress -quiet -i " + quoted(jp2) + " -o " + quoted(file("back.ppm")));
    // Both sides of the comparison are PPM files, which lose nothing, so the difference measured
    // is that of JPEG 2000 alone.
    ASSERT_TRUE(ImageCodec::Write(file("original.ppm"), original));
    // compare prints its metric on stderr and exits with a failure status when the images differ
    // at all, so the streams are joined and the status is not checked.
    const auto compared = testsupport::run("compare -metric RMSE " + quoted(file("back.ppm")) + " " +
                                           quoted(file("original.ppm")) + " null: 2>&1");
    // The output looks like "655.35 (0.01)"; the number in parentheses is relative to the full
    // range, and stod stops at the closing one. Less than two percent is accepted.
    EXPECT_LT(std::stod(compared.output.substr(compared.output.find('(') + 1)), 0.02) << compared.output;
}

TEST_F(BitmapExportTest, TagsOutsideTheMenuAreWrittenByTheirType)
{
    const struct {
        int format;
        // 42 stands for a tag that matches no format: such a page is written as PNG.
        const char* magic;  // what `identify` calls the file
    } cases[] = {{SaveJPEG, "JPEG"}, {SaveTIFF, "TIFF"}, {SavePNG, "PNG"}, {42, "PNG"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string path = file("page-" + std::to_string(c.format) + ".img");
        auto j = job(page(40, 30, 1, 8, 100), c.format, 1);
        // Each page is to be a file of its own here, TIFF included, so no finishing call follows.
        j->multifile = false;
        controller.writers().exportCGBitmap(*j, path, false);
        EXPECT_EQ(judge("identify -format %m " + quoted(path)), c.magic);
        // A zero result would mean that the temporary name was left behind beside the finished
        // file.
        EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
    }
}

TEST_F(BitmapExportTest, EveryFormatWritesPagesOfEveryDepth)
{
    // A batch of bilevel, 8- and 16-bit gray and 8- and 16-bit colour pages
    // in every bitmap format: a file a page (one TIFF for all), each read
    // back by ImageMagick at the page's size. JPEG holds 8-bit samples only:
    // its pages are written from 8-bit copies, like the platform writer's.
    const struct {
        int spp, bps;
    } depths[] = {{1, 1}, {1, 8}, {1, 16}, {3, 8}, {3, 16}};
    for (const int format : {SaveJPEG, SaveJPEG2000, SaveTIFF, SavePNG, SaveBMP, SavePNM}) {
        SCOPED_TRACE(outputFileType[format]);
        const std::string prefix = std::string("batch-") + outputFileType[format];
        // A complaint from a codec fails the round even if a file came out. The capture must be
        // ended before the next round starts another.
        testing::internal::CaptureStderr();
        std::vector<std::string> written;
        for (size_t i = 0; i < std::size(depths); ++i) {
            auto j = job(page(60, 40, depths[i].spp, depths[i].bps, 150), format, int(i) + 1);
            // A collecting format gets one path for all pages, the others a path with the page's
            // index in it.
            const std::string path =
                file(prefix + (j->multifile ? "" : "-" + std::to_string(i)) + "." + outputFileType[format]);
            controller.writers().exportLQBitmap(*j, path, false);
            // Only the collecting format needs closing, and only after its fifth page.
            if (j->multifile && i + 1 == std::size(depths))
                controller.writers().finishLQBitmap(*j, path);
            // The shared path comes up five times but is listed once, so its pages are not counted
            // again.
            if (written.empty() || written.back() != path)
                written.push_back(path);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        std::string sizes;
        // identify prints a line for each page in a file, so one TIFF with five pages and five
        // single files give the same text.
        for (const std::string& path : written)
            sizes += judge("identify -format '%w %h\\n' " + quoted(path));
        std::string expected;
        for (size_t i = 0; i < std::size(depths); ++i)
            expected += "60 40\n";
        EXPECT_EQ(sizes, expected);
    }
    for (const auto& d : depths) {
        SCOPED_TRACE(d.bps);
        // Every round writes over the same file, so what is checked is always the page just
        // written.
        const std::string path = file("platform.jpg");
        auto j = job(page(60, 40, d.spp, d.bps, 150), SaveJPEG, 1);
        j->multifile = false;
        controller.writers().exportCGBitmap(*j, path, false);
        EXPECT_EQ(judge("identify -format '%m %w %h' " + quoted(path)), "JPEG 60 40");
    }
}

TEST_F(BitmapExportTest, APageTheCodecRefusesLeavesNoFile)
{
    // JPEG cannot hold gray with alpha: the codec refuses it.
    const std::string jpg = file("refused.jpg");
    // Two samples a pixel is gray with alpha.
    auto j = job(page(64, 48, 2, 8, 100), SaveJPEG, 1);
    testing::internal::CaptureStderr();
    controller.writers().exportLQBitmap(*j, jpg, false);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr("Error writing output file\n"));
    // Checks the whole folder, so a partly written file under another name would be noticed as
    // well.
    EXPECT_TRUE(files().empty());
}

}  // namespace
