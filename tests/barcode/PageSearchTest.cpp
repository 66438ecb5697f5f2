// The per-page search on an A4 page of symbols made by zint, against zbarimg.

#include "barcode/PageSearch.hpp"

#include "BarcodeFixtures.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

using Zebrin::barcode_map_t;
using Zebrin::scanForBarcodes;

namespace {

constexpr int kLinear = 1 | 2 | 4 | 16 | 64 | 512;

// Pastes `symbol` into `page` with its top left corner at (x, y).
void paste(Image& page, const Image& symbol, int x, int y)
{
    if (x + symbol.w > page.w || y + symbol.h > page.h)
        throw std::logic_error("the symbol does not fit on the page");
    for (int row = 0; row < symbol.h; ++row)
        std::memcpy(page.getRawData() + size_t(y + row) * page.stride() + size_t(x),
                    symbol.getRawData() + size_t(row) * symbol.stride(), size_t(symbol.w));
}

// An A4 page at 200 dpi with five symbols, one of them turned to be read
// down the columns and one upside down.
Image a4Page(const testsupport::TempDir& dir)
{
    Image page = fixtures::gray(1654, 2339, 255);
    page.setResolution(200, 200);
    paste(page, fixtures::zintImage(dir, "-b EANX -d 590123412345 --scale=2"), 150, 200);
    paste(page, fixtures::zintImage(dir, "-b CODE128 -d Ondrel-2026 --quietzones --scale=2"), 900, 300);
    paste(page, fixtures::zintImage(dir, "-b CODE39 -d PAGE7 --quietzones --scale=2", 180), 200, 1100);
    paste(page, fixtures::zintImage(dir, "-b C25INTER -d 12345678 --quietzones --scale=2"), 1000, 1500);
    paste(page, fixtures::zintImage(dir, "-b UPCA -d 72527273070 --scale=2", 90), 300, 1700);
    return page;
}

// What zbarimg reads, in our terms: symbology bit and text, less the check
// digit of EAN and UPC.
fixtures::Found fromZbar(const std::set<std::string>& lines)
{
    const std::pair<const char*, int> types[] = {{"EAN-13:", 2}, {"EAN-8:", 1},  {"UPC-A:", 4},
                                                 {"CODE-128:", 16}, {"CODE-39:", 64}, {"I2/5:", 512}};
    fixtures::Found found;
    for (const auto& line : lines)
        for (auto [prefix, type] : types)
            if (line.rfind(prefix, 0) == 0) {
                std::string text = line.substr(std::strlen(prefix));
                if (type <= 4)
                    text.pop_back();
                found.emplace(type, text);
            }
    return found;
}

fixtures::Found keys(const barcode_map_t& map)
{
    fixtures::Found found;
    for (const auto& [result, count] : map)
        found.emplace(result.type, result.code);
    return found;
}

TEST(PageSearch, FindsWhatZbarimgFinds)
{
    testsupport::TempDir dir;
    const Image page = a4Page(dir);
    const std::string pgm = dir.file("page.pgm");
    testsupport::writeFile(pgm, fixtures::toPgm(page));

    const auto zbarStart = std::chrono::steady_clock::now();
    const auto judged = fromZbar(fixtures::zbar(pgm, "-Supca.enable -Si25.min-length=2"));
    const double zbarSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - zbarStart).count();
    EXPECT_EQ(judged.size(), 5u);

    int full = 0, quick = 0;
    barcode_map_t barcodes;
    const auto start = std::chrono::steady_clock::now();
    scanForBarcodes(page, kLinear, true, full, quick, barcodes);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("page search: %.3f s, zbarimg %.3f s, ratio %.2f\n", ours, zbarSeconds, ours / zbarSeconds);

    EXPECT_EQ(keys(barcodes), judged);
    EXPECT_EQ(full, kLinear);
    EXPECT_EQ(quick, 0);
    for (const auto& [result, count] : barcodes) {
        SCOPED_TRACE(result.code);
        EXPECT_GT(count, 1);  // seen by several bands
        EXPECT_TRUE(result.valid);
    }
    // The turned UPC-A symbol is found by the column pass, near its place.
    const auto upca = std::find_if(barcodes.begin(), barcodes.end(), [](auto& e) { return e.first.type == 4; });
    ASSERT_NE(upca, barcodes.end());
    EXPECT_GE(upca->first.x, 300);
    EXPECT_LT(upca->first.x, 600);
    EXPECT_GE(upca->first.y, 1700);

    // The same request again, or a quick one after it, changes nothing.
    const barcode_map_t before = barcodes;
    scanForBarcodes(page, kLinear, true, full, quick, barcodes);
    scanForBarcodes(page, 2 | 16, false, full, quick, barcodes);
    EXPECT_EQ(barcodes.size(), before.size());
    for (const auto& [result, count] : before)
        EXPECT_EQ(barcodes.at(result), count);
    EXPECT_EQ(quick, 0);
}

TEST(PageSearch, DepthsAndCounts)
{
    testsupport::TempDir dir;
    Image page = fixtures::gray(600, 400, 255);
    paste(page, fixtures::zintImage(dir, "-b CODE128 -d Hi --quietzones --scale=2"), 100, 100);

    int full = 0, quick = 0;
    barcode_map_t barcodes;
    scanForBarcodes(page, 0, true, full, quick, barcodes);
    EXPECT_TRUE(barcodes.empty());
    EXPECT_EQ(full | quick, 0);

    scanForBarcodes(page, 16, false, full, quick, barcodes);
    ASSERT_EQ(barcodes.size(), 1u);
    const int quickCount = barcodes.begin()->second;
    EXPECT_EQ(quick, 16);
    EXPECT_EQ(full, 0);

    // A thorough search after a quick one reads again and counts on.
    scanForBarcodes(page, 16, true, full, quick, barcodes);
    ASSERT_EQ(barcodes.size(), 1u);
    EXPECT_GT(barcodes.begin()->second, 2 * quickCount);
    EXPECT_EQ(full, 16);
    const int thoroughCount = barcodes.begin()->second;

    // Asking for Code 39 too searches everything again: Code 128 is counted
    // once more. Nothing of Code 39 is found, but it is recorded as searched.
    scanForBarcodes(page, 16 | 64, true, full, quick, barcodes);
    EXPECT_EQ(barcodes.size(), 1u);
    EXPECT_EQ(barcodes.begin()->second, 2 * thoroughCount - quickCount);
    EXPECT_EQ(full, 16 | 64);

    // The same text in two symbologies is two entries.
    Image two = fixtures::gray(600, 600, 255);
    paste(two, fixtures::zintImage(dir, "-b CODE128 -d HI --quietzones --scale=2"), 50, 20);
    paste(two, fixtures::zintImage(dir, "-b CODE39 -d HI --quietzones --scale=2"), 50, 300);
    int f = 0, q = 0;
    barcode_map_t both;
    scanForBarcodes(two, 16 | 64, false, f, q, both);
    EXPECT_EQ(keys(both), (fixtures::Found{{16, "HI"}, {64, "HI"}}));
}

// Workers search their pages at the same time: the decode tables are
// constants, so every thread finds what one thread alone finds.
TEST(PageSearch, ConcurrentSearches)
{
    testsupport::TempDir dir;
    Image page = fixtures::gray(500, 300, 255);
    paste(page, fixtures::zintImage(dir, "-b EANX -d 400638133393"), 20, 20);
    paste(page, fixtures::zintImage(dir, "-b CODE39 -d THREADS --quietzones"), 20, 140);
    int f = 0, q = 0;
    barcode_map_t alone;
    scanForBarcodes(page, kLinear, false, f, q, alone);
    ASSERT_EQ(alone.size(), 2u);

    std::vector<Image> pages(4);
    for (auto& copy : pages)
        copy = page;
    std::vector<barcode_map_t> maps(pages.size());
    std::vector<std::thread> workers;
    for (size_t i = 0; i < pages.size(); ++i)
        workers.emplace_back([&, i] {
            int full = 0, quick = 0;
            scanForBarcodes(pages[i], kLinear, false, full, quick, maps[i]);
        });
    for (auto& w : workers)
        w.join();
    for (const auto& map : maps) {
        ASSERT_EQ(map.size(), alone.size());
        for (const auto& [result, count] : alone)
            EXPECT_EQ(map.at(result), count);
    }
}

}  // namespace
