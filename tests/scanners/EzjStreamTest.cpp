// The ezj decoder fed a page's bytes as they arrive (EzjStream and the jpeg
// filter) against the decode of the whole page, on cjpeg's files whole,
// cut, damaged and with a wrong frame height; djpeg judges the clean ones.

#include "FilterTestSupport.hpp"

#include "TestSupport.hpp"

#include "scanners/filters/EzjStream.hpp"
#include "scanners/filters/JpegFilters.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

namespace {

using filtertest::Bytes;
using filtertest::Captured;
using testsupport::quoted;

// A decode's result and image (rows packed).
struct PageDecode {
    int result = -1;
    int width = 0, height = 0;
    bool colour = false;
    std::string pixels;
};

PageDecode decodedWhole(const std::string& jpeg)
{
    PageDecode d;
    ezjContext* c = ezjInit();
    d.result = ezjDecode(c, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size());
    if (d.result == kEzjDecoded || d.result == kEzjTruncated) {
        d.width = ezjGetWidth(c);
        d.height = ezjGetHeight(c);
        d.colour = ezjIsColor(c);
        d.pixels.assign(reinterpret_cast<const char*>(ezjGetImage(c)), size_t(d.width) * d.height * (d.colour ? 3 : 1));
    }
    ezjDone(c);
    return d;
}

// Pieces of 1 byte to 16 KiB, the small ones often, so that pieces end
// inside markers, segment headers and the bytes a bit reader reads ahead.
size_t pieceSize(std::mt19937& random)
{
    static const size_t kLargest[] = {2, 16, 300, 16384};
    const size_t largest = kLargest[random() % 4];
    return 1 + random() % largest;
}

// The rows are copied as soon as the stream says they are made: a row
// changed after that would differ from the whole decode.
PageDecode decodedFed(const std::string& jpeg, std::mt19937& random)
{
    PageDecode d;
    const std::unique_ptr<EzjStream> stream = EzjStream::begin();
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return d;
    const auto take = [&](const EzjStream::Progress& p) {
        const size_t stride = size_t(p.width) * (p.colour ? 3 : 1);
        const auto* image = reinterpret_cast<const char*>(p.image);
        for (int y = int(d.pixels.size() / std::max<size_t>(stride, 1)); y < p.rows; ++y)
            d.pixels.append(image + y * stride, stride);
    };
    for (size_t at = 0; at < jpeg.size();) {
        const size_t n = std::min(pieceSize(random), jpeg.size() - at);
        EXPECT_TRUE(stream->add(reinterpret_cast<const uint8_t*>(jpeg.data()) + at, n));
        at += n;
        take(stream->progress(0, false));
    }
    stream->end();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    EzjStream::Progress p;
    do {
        p = stream->progress(p.rows, true);
        take(p);
    } while (!p.done && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(p.done);
    d.result = p.result;
    if (p.result == kEzjDecoded || p.result == kEzjTruncated) {
        d.width = p.width;
        d.height = p.height;
        d.colour = p.colour;
    } else {
        d.pixels.clear();
    }
    return d;
}

size_t threadCount()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(tasks))
            count += e->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

// Whether the process is back to `count` threads within a second.
bool threadsBackTo(size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (threadCount() != count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return threadCount() == count;
}

// Where the coded data begin: after the scan header.
size_t codedDataAt(const std::string& jpeg)
{
    const size_t scan = jpeg.find("\xFF\xDA");
    return scan == std::string::npos ? jpeg.size()
                                     : scan + 2 + size_t(uint8_t(jpeg[scan + 2]) << 8 | uint8_t(jpeg[scan + 3]));
}

// The stream with the frame's height set to `height`.
std::string withFrameHeight(std::string jpeg, int height)
{
    const size_t frame = jpeg.find("\xFF\xC0");
    if (frame != std::string::npos) {
        jpeg[frame + 5] = char(height >> 8);
        jpeg[frame + 6] = char(height);
    }
    return jpeg;
}

class FedDecode : public testing::Test
{
protected:
    testsupport::TempDir dir;
    int files = 0;

    // cjpeg's file of a plasma page.
    std::string plasmaJpeg(int width, int height, bool colour, const std::string& options)
    {
        const std::string page = dir.file(colour ? "plasma.ppm" : "plasma.pgm");
        filtertest::makePlasma(page, width, height, colour);
        return cjpeg(page, options);
    }
    std::string cjpeg(const std::string& page, const std::string& options)
    {
        const std::string path = dir.file("page" + std::to_string(files++) + ".jpg");
        const auto r = filtertest::judge("cjpeg " + options + " " + quoted(page) + " > " + quoted(path));
        EXPECT_EQ(r.status, 0) << r.output;
        return testsupport::readFile(path);
    }
    Image djpeg(const std::string& jpeg)
    {
        const std::string in = dir.file("judged" + std::to_string(files) + ".jpg"),
                          out = dir.file("judged" + std::to_string(files++) + ".pnm");
        testsupport::writeFile(in, jpeg);
        EXPECT_EQ(filtertest::judge("djpeg -pnm " + quoted(in) + " > " + quoted(out)).status, 0);
        return filtertest::readPage(out);
    }
    // The lines handed on are the rows of the whole decode.
    static void expectRowsOf(const PageDecode& whole, const Captured& captured)
    {
        const size_t stride = size_t(whole.width) * (whole.colour ? 3 : 1);
        ASSERT_EQ(captured.lines.size(), size_t(whole.height));
        for (size_t r = 0; r < captured.lines.size(); ++r)
            ASSERT_EQ(std::memcmp(captured.lines[r].data(), whole.pixels.data() + r * stride, stride), 0) << r;
    }
    static Image imageOf(const PageDecode& d)
    {
        Image image;
        image.spp = d.colour ? 3 : 1;
        image.bps = 8;
        image.resize(d.width, d.height);
        std::memcpy(image.getRawData(), d.pixels.data(), d.pixels.size());
        return image;
    }
};

TEST_F(FedDecode, PiecesOfAnySizeGiveTheWholeDecode)
{
    const std::string colour = dir.file("page.ppm"), gray = dir.file("page.pgm");
    filtertest::makePlasma(colour, 333, 219, true);
    filtertest::makePlasma(gray, 333, 219, false);
    std::string damaged = cjpeg(colour, "-sample 2x2 -restart 1");
    std::mt19937 damage(3);
    for (int k = 0; k < 3; ++k)
        damaged[codedDataAt(damaged) + damage() % (damaged.size() - codedDataAt(damaged))] = char(damage());
    std::string wrongRestart = cjpeg(colour, "-sample 2x1 -restart 2");
    wrongRestart[wrongRestart.find("\xFF\xD3", codedDataAt(wrongRestart)) + 1] = '\xD5';
    const std::string whole420 = cjpeg(colour, "-sample 2x2");
    const std::string wholeGray = cjpeg(gray, "-grayscale -restart 3B");
    const struct {
        const char* why;
        std::string jpeg;
        int result;
        double psnr;  // against djpeg's decode; 0: no judge
    } cases[] = {
        {"gray", cjpeg(gray, "-grayscale"), kEzjDecoded, 45},
        {"gray with restart intervals", wholeGray, kEzjDecoded, 45},
        {"colour 1x1", cjpeg(colour, "-sample 1x1"), kEzjDecoded, 45},
        {"colour 2x1", cjpeg(colour, "-sample 2x1"), kEzjDecoded, 45},
        {"colour 1x2", cjpeg(colour, "-sample 1x2"), kEzjDecoded, 45},
        {"colour 2x2", whole420, kEzjDecoded, 45},
        {"colour 2x2, a restart interval a row", cjpeg(colour, "-sample 2x2 -restart 1"), kEzjDecoded, 45},
        // Chroma at a quarter is doubled whole at the end: no row is made early.
        {"colour 4x2", cjpeg(colour, "-sample 4x2"), kEzjDecoded, 38},
        {"colour 2x4", cjpeg(colour, "-sample 2x4"), kEzjDecoded, 38},
        {"colour cut halfway through its data", whole420.substr(0, (codedDataAt(whole420) + whole420.size()) / 2),
         kEzjTruncated, 0},
        {"colour cut inside its first row of units", whole420.substr(0, codedDataAt(whole420) + 8), kEzjSyntaxError,
         0},
        {"gray cut after a third of its data",
         wholeGray.substr(0, codedDataAt(wholeGray) + (wholeGray.size() - codedDataAt(wholeGray)) / 3), kEzjTruncated,
         0},
        {"colour cut inside its headers", whole420.substr(0, codedDataAt(whole420) - 30), kEzjSyntaxError, 0},
        {"damaged coded data", damaged, -1, 0},
        {"a restart marker out of sequence", wrongRestart, kEzjTruncated, 0},
        {"a frame taller than its data", withFrameHeight(whole420, 400), kEzjTruncated, 0},
        {"a frame shorter than its data", withFrameHeight(whole420, 100), kEzjDecoded, 0},
        {"no JPEG", "P6 3 3 255\n", kEzjNotJpeg, 0},
    };
    std::mt19937 random(17);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const PageDecode whole = decodedWhole(c.jpeg);
        if (c.result >= 0) {
            EXPECT_EQ(whole.result, c.result);
        }
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(trial);
            const PageDecode fed = decodedFed(c.jpeg, random);
            EXPECT_EQ(fed.result, whole.result);
            EXPECT_EQ(fed.width, whole.width);
            EXPECT_EQ(fed.height, whole.height);
            EXPECT_TRUE(fed.pixels == whole.pixels) << "the images differ";
            if (c.psnr > 0 && trial == 0) {
                EXPECT_GE(filtertest::psnr(imageOf(fed), djpeg(c.jpeg)), c.psnr);
            }
        }
    }
}

TEST_F(FedDecode, RowsAreMadeBeforeTheLastBytesCome)
{
    const std::string jpeg = plasmaJpeg(320, 480, true, "-sample 2x2");
    const PageDecode whole = decodedWhole(jpeg);
    const std::unique_ptr<EzjStream> stream = EzjStream::begin();
    ASSERT_NE(stream, nullptr);
    // Nine tenths of the data, then the worker has time to catch up.
    const size_t most = jpeg.size() * 9 / 10;
    stream->add(reinterpret_cast<const uint8_t*>(jpeg.data()), most);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EzjStream::Progress p = stream->progress(0, false);
    while (p.rows < 400 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        p = stream->progress(0, false);
    }
    EXPECT_GE(p.rows, 400);
    EXPECT_FALSE(p.done);
    ASSERT_EQ(p.width, 320);
    EXPECT_EQ(std::memcmp(p.image, whole.pixels.data(), size_t(p.rows) * 320 * 3), 0);
    stream->add(reinterpret_cast<const uint8_t*>(jpeg.data()) + most, jpeg.size() - most);
    stream->end();
    p = stream->progress(p.rows, true);
    while (!p.done)
        p = stream->progress(p.rows, true);
    EXPECT_EQ(p.result, kEzjDecoded);
    EXPECT_EQ(std::memcmp(p.image, whole.pixels.data(), whole.pixels.size()), 0);
}

// A stream given up while its worker waits for bytes, or while it decodes,
// ends its worker before it is gone: at once, not after the rest of the
// scan (a whole decode of the page is the measure of that), whether its
// rows are made as they are decoded or, chroma at a quarter, at the end.
// A busy machine only ever adds to a stop's time, so the quickest of a few
// stops is the one weighed against the decode.
TEST_F(FedDecode, AStreamGivenUpEndsItsWorker)
{
    const size_t before = threadCount();
    for (const char* sampling : {"-sample 1x1", "-sample 4x2"}) {
        const std::string jpeg = plasmaJpeg(1200, 1600, true, std::string(sampling) + " -quality 95");
        const auto wholeStart = std::chrono::steady_clock::now();
        decodedWhole(jpeg);
        const auto whole = std::chrono::steady_clock::now() - wholeStart;
        for (const bool ended : {false, true}) {
            SCOPED_TRACE(std::string(sampling) + (ended ? ", decoding" : ", waiting for bytes"));
            auto quickest = std::chrono::steady_clock::duration::max();
            for (int attempt = 0; attempt < 3; ++attempt) {
                std::unique_ptr<EzjStream> stream = EzjStream::begin();
                ASSERT_NE(stream, nullptr);
                stream->add(reinterpret_cast<const uint8_t*>(jpeg.data()), ended ? jpeg.size() : jpeg.size() / 2);
                if (ended) {
                    stream->end();
                    // Under way: some rows of units decoded.
                    std::this_thread::sleep_for(whole / 20);
                }
                const auto start = std::chrono::steady_clock::now();
                stream.reset();
                const auto stopping = std::chrono::steady_clock::now() - start;
                EXPECT_LT(stopping, std::chrono::seconds(1));
                EXPECT_TRUE(threadsBackTo(before));
                quickest = std::min(quickest, stopping);
            }
            EXPECT_LT(quickest, whole / 5);
        }
    }
}

// ---- the jpeg filter ----------------------------------------------------------

TEST_F(FedDecode, TheFilterHandsRowsOnWhileThePageArrives)
{
    const std::string jpeg = plasmaJpeg(256, 400, false, "-grayscale");
    Captured captured;
    filter* head = filter_jpeg_init(filtertest::captureSink(captured), 256);
    // Most of the page in one piece, then a byte at a time until rows have
    // gone on (the worker decodes meanwhile) or the bytes run out.
    size_t at = jpeg.size() * 3 / 4;
    filtertest::push(head, Bytes(jpeg.begin(), jpeg.begin() + long(at)));
    while (captured.lines.empty() && at < jpeg.size()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        filtertest::push(head, Bytes{uint8_t(jpeg[at++])});
    }
    EXPECT_FALSE(captured.lines.empty()) << "no row went on before the page's end";
    filtertest::push(head, Bytes(jpeg.begin() + long(at), jpeg.end()));
    head->finalize(head, 1);
    expectRowsOf(decodedWhole(jpeg), captured);
    EXPECT_EQ(captured.status, 1);
}

// A page that jpeg_fix_sof mends: the frame says twice the page's height.
TEST_F(FedDecode, APageWithItsHeightMendedIsTheWholeDecode)
{
    const std::string jpeg = plasmaJpeg(200, 150, true, "-sample 2x1");
    Captured captured;
    filter* head = filter_jpeg_fix_sof_init(filter_jpeg_init(filtertest::captureSink(captured), 600), 0, 150);
    testing::internal::CaptureStderr();
    const std::string tall = withFrameHeight(jpeg, 300);
    // The first piece holds the frame, as a scanner's first block does.
    std::mt19937 random(5);
    for (size_t at = 0, n = 0; at < tall.size(); at += n) {
        n = at == 0 ? codedDataAt(tall) : std::min(pieceSize(random), tall.size() - at);
        filtertest::push(head, Bytes(tall.begin() + long(at), tall.begin() + long(at + n)));
    }
    head->finalize(head, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Updating JPEG height to: 150 (was: 300)\n");
    expectRowsOf(decodedWhole(jpeg), captured);
}

// The worker may find the data undecodable while bytes still come: the
// error is said once, at the page's end, as for a page decoded there.
TEST_F(FedDecode, ADecodingErrorIsSaidOnce)
{
    Captured captured;
    filter* head = filter_jpeg_init(filtertest::captureSink(captured), 40);
    testing::internal::CaptureStderr();
    filtertest::push(head, {'n', 'o', 't', ' ', 'J', 'P', 'E', 'G'});
    // The worker has long decided when the next bytes come.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    filtertest::push(head, {'!'});
    head->finalize(head, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Jpeg decoding error: 1\n");
    EXPECT_TRUE(captured.lines.empty());
    EXPECT_EQ(captured.status, 0);
}

// Status 0 (a cancelled or failed scan) stops the page's decode: nothing
// more goes on, and the worker is gone when finalize returns.
TEST_F(FedDecode, AFailedPageStopsItsDecode)
{
    const std::string jpeg = plasmaJpeg(1200, 1600, true, "-sample 2x2");
    const size_t before = threadCount();
    for (const size_t given : {jpeg.size() / 2, jpeg.size()}) {
        SCOPED_TRACE(given);
        Captured captured;
        filter* head = filter_jpeg_init(filtertest::captureSink(captured), 3600);
        filtertest::push(head, Bytes(jpeg.begin(), jpeg.begin() + long(given)));
        const size_t handed = captured.lines.size();
        const auto start = std::chrono::steady_clock::now();
        head->finalize(head, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_EQ(captured.lines.size(), handed);
        EXPECT_TRUE(captured.finalized);
        EXPECT_EQ(captured.status, 0);
        EXPECT_TRUE(threadsBackTo(before));
    }
}

}  // namespace
