// Pages, jobs and the writer tests' controller.

#include "WriterTestSupport.hpp"

#include "app/page/SaveType.hpp"
#include "image/ImageCodec.hpp"
#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"

#include <algorithm>
#include <cmath>

namespace writertest {

// Makes the input of the writer tests and gathers what the writers leave behind. A page is
// computed in memory or decoded from a file, then moved into a job, which owns it from there on.
// The fixture's constructor fills the codec registry, which reading a page from a file goes
// through. The external judge and the folder listing then let a test check the written files.
std::unique_ptr<Image> page(int w, int h, int spp, int bps, int dpi)
{
    auto image = std::make_unique<Image>();
    image->w = w;
    image->h = h;
    image->spp = uint8_t(spp);
    image->bps = uint8_t(bps);
    image->resize(w, h);
    uint8_t* pixels = image->getRawData();
    const uint32_t stride = image->stride();
    for (int y = 0; y < h; ++y) {
        uint8_t* row = pixels + uint64_t(y) * stride;
        // The product of sine and cosine stays within -1 to 1, so values run from 28 to 228 and
        // fit a byte without clipping. The channel index shifts both waves, which keeps the
        // colours of a pixel different.
        const auto soft = [&](int x, int c) { return 128 + 100 * std::sin((x + 9 * c) / 31.0) * std::cos((y - 13 * c) / 41.0); };
        if (bps == 8) {
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < spp; ++c)
                    row[x * spp + c] = uint8_t(soft(x, c));
        } else if (bps == 16) {
            // 257 stretches 8 bits to 16 (255 * 257 = 65535), so the largest sample here is 228 *
            // 257 = 58596.
            auto* samples = reinterpret_cast<uint16_t*>(row);
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < spp; ++c)
                    samples[x * spp + c] = uint16_t(257 * soft(x, c));
        } else {
            // Blocks of every level the depth holds, so the page is not flat.
            const int levels = 1 << bps;
            for (int x = 0; x < w; ++x) {
                const int level = ((x / 16) + (y / 16)) % levels;
                const int bit = x * bps;
                // Samples are OR-ed in below, so the row, padding included, must be zero before
                // its first pixel.
                if (x == 0)
                    std::fill(row, row + stride, 0);
                // The leftmost pixel takes the highest bits. At 2 bits, pixel 5 starts at bit 10:
                // byte 1, shifted left by 8 - 2 - 2 = 4.
                row[bit / 8] |= uint8_t(level << (8 - bps - bit % 8));
            }
        }
    }
    image->setRawData();
    image->setResolution(dpi, dpi);
    return image;
}

std::unique_ptr<Image> pageFromFile(const std::string& path, int dpi)
{
    auto image = std::make_unique<Image>();
    // A failed read marks the test as failed but does not stop it; the image is still returned.
    EXPECT_NE(ImageCodec::Read(path, *image), 0) << path;
    image->setResolution(dpi, dpi);
    return image;
}

std::unique_ptr<image_job> job(std::unique_ptr<Image> image, int format, int page, float slider)
{
    auto j = std::make_unique<image_job>();
    j->image = std::move(image);
    j->format = format;
    j->page = page;
    j->sheet = page;
    j->fileSeq = 1;
    j->multifile = formatHasMultifile(format);
    // For JPEG a slider of 0 to 1 becomes a quality of 0.3 to 1.0; the default 0.8 gives 0.86.
    j->quality = format == SaveJPEG ? float(slider * 0.7 + 0.3) : slider;
    return j;
}

// Each character is 20 pixels wide and words stand 20 apart: "ab cd" gives boxes from 40 to 80 and
// from 100 to 140. The words go into the markup unescaped.
std::string hocrLine(const std::string& words)
{
    std::string hocr = "<div class='ocr_page' title='bbox 0 0 800 600'><span class='ocr_line' title='bbox 40 40 760 80'>";
    int x = 40;
    size_t start = 0;
    while (start < words.size()) {
        size_t end = words.find(' ', start);
        if (end == std::string::npos)
            end = words.size();
        const std::string word = words.substr(start, end - start);
        const int right = x + 20 * int(word.size());
        hocr += "<span class='ocrx_word' title='bbox " + std::to_string(x) + " 40 " + std::to_string(right) +
                " 80'>" + word + "</span> ";
        x = right + 20;
        start = end + 1;
    }
    return hocr + "</span></div>";
}

std::string judge(const std::string& command)
{
    // The output comes back even when the command fails, so the caller's own checks still run.
    const auto result = testsupport::run(command, true);
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

WriterTest::WriterTest()
{
    registerAllCodecs();
    registerKanloModule();
    appVersion = "Ondrel 1.0";
}

WriterTest::~WriterTest() = default;

std::vector<std::string> WriterTest::files() const
{
    std::vector<std::string> names = testsupport::folderEntries(dir.path());
    // Sorting lets a test compare with a fixed list, whatever order the folder gives.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace writertest
