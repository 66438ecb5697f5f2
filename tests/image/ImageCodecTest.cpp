// The codec registry: registration order, lookup, probing, file front ends,
// pass-through of unmodified images and the imgtool front end.

#include "FakeCodec.hpp"
#include "Imgtool.hpp"
#include "TestSupport.hpp"

#include "image/ImageCodec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <unistd.h>
#include <vector>

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

std::vector<std::string> registryNames()
{
    std::vector<std::string> names;
    if (ImageCodec::loader)
        for (const auto& e : *ImageCodec::loader)
            names.push_back(e.ext);
    return names;
}

Image grayImage(int w, int h, uint8_t seed)
{
    Image image;
    image.spp = 1, image.bps = 8;
    image.resize(w, h);
    for (int i = 0; i < w * h; ++i)
        image.getRawData()[i] = uint8_t(seed + i);
    return image;
}

// Two fake formats, registered as a codec module would: "faa" with the extra
// name "fab", then "fbb" (probed first).
struct FakeRegistry {
    FakeCodec a{"FA"};
    FakeCodec b{"FB", true};
    FakeRegistry()
    {
        ImageCodec::registerCodec("faa", &a);
        ImageCodec::registerCodec("fab", &a);
        ImageCodec::registerCodec("fbb", &b);
    }
};

// Each of these runs in a fresh copy of the test program (the "threadsafe"
// death-test style re-executes it), so it sees a registry that no other test
// has touched.
int childDestroysEveryPrototype()
{
    {
        FakeRegistry fakes;
    }
    const bool empty = ImageCodec::loader == nullptr;
    testing::internal::CaptureStderr();
    ImageCodec::unregisterCodec(nullptr);
    const bool said =
        testing::internal::GetCapturedStderr() == "unregisterCodec: no codecs, unregister impossible!\n";
    return empty && said ? 0 : 1;
}

int childRegistersTheStandardCodecs()
{
    static FakeCodec pdf("PDF");
    registerStandardCodecs(&pdf);
    registerStandardCodecs(nullptr);  // a second call changes nothing
    // The registry holds exactly these names, in this order: the probe order
    // TIFF, PNG, JPEG, BMP, PDF, PNM, JPEG 2000, each format's first name its
    // codec name.
    const std::vector<std::string> expected = {"tif", "png", "jpg",  "jpeg", "bmp",
                                               "pdf", "pbm", "pgm", "ppm",  "pnm", "jp2"};
    return registryNames() == expected ? 0 : 1;
}


}  // namespace

TEST(CodecRegistry, RegistersAtTheFrontAndMarksPrimaryNames)
{
    FakeRegistry fakes;
    ASSERT_NE(ImageCodec::loader, nullptr);
    std::vector<ImageCodec::loader_ref> front(ImageCodec::loader->begin(), std::next(ImageCodec::loader->begin(), 3));
    EXPECT_STREQ(front[0].ext, "fbb");
    EXPECT_TRUE(front[0].primary_entry);
    EXPECT_STREQ(front[1].ext, "fab");
    EXPECT_FALSE(front[1].primary_entry);
    EXPECT_STREQ(front[2].ext, "faa");
    EXPECT_TRUE(front[2].primary_entry);
}

TEST(CodecRegistry, DestroyingEveryPrototypeEmptiesTheRegistry)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(childDestroysEveryPrototype()), testing::ExitedWithCode(0), "");
}

TEST(CodecRegistry, StandardRegistrationKeepsTheProbeOrderWithThePdfSlot)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(childRegistersTheStandardCodecs()), testing::ExitedWithCode(0), "");
}

TEST(CodecRegistry, NamesAndExtensions)
{
    struct Case {
        const char* file;
        const char* codec;      // getCodec's result
        const char* remaining;  // the name it leaves
        const char* ext;
    } const cases[] = {
        {"page.png", "", "page.png", "png"},
        {"jpeg:page.png", "jpeg", "page.png", "png"},
        {"/tmp/a:b.png", "", "/tmp/a:b.png", "png"},
        {":x.png", "", ":x.png", "png"},
        {"c:x.png", "c", "x.png", "png"},
        {"pnm:-", "pnm", "-", ""},
        {".png", "", ".png", ""},
        {"a/b.d/page", "", "a/b.d/page", "d/page"},
        {"page", "", "page", ""},
        {"page.JPG", "", "page.JPG", "JPG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string name = c.file;
        EXPECT_EQ(ImageCodec::getCodec(name), c.codec);
        EXPECT_EQ(name, c.remaining);
        EXPECT_EQ(ImageCodec::getExtension(name), c.ext);
    }
}

TEST(CodecRegistry, WriteChoosesByCodecNameOrExtension)
{
    FakeRegistry fakes;
    Image image = grayImage(2, 2, 1);
    struct Case {
        const char* codec;
        const char* ext;
        bool ok;
        const char* writer;
    } const cases[] = {
        {"", "faa", true, "FA"},   {"", "FAB", true, "FA"},   {"FBB", "", true, "FB"},
        {"fbb", "faa", true, "FB"}, {"fab", "faa", false, ""}, {"", "", false, ""},
        {"", "fzz", false, ""},    {"nope", "faa", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << "/" << c.ext);
        const int beforeA = fakes.a.counts().writes, beforeB = fakes.b.counts().writes;
        std::ostringstream out;
        EXPECT_EQ(ImageCodec::Write(&out, image, c.codec, c.ext, 80, "opts"), c.ok);
        EXPECT_EQ(fakes.a.counts().writes - beforeA, std::string(c.writer) == "FA" ? 1 : 0);
        EXPECT_EQ(fakes.b.counts().writes - beforeB, std::string(c.writer) == "FB" ? 1 : 0);
    }
    EXPECT_EQ(fakes.a.lastQuality, 80);
    EXPECT_EQ(fakes.a.lastOptions, "opts");
    EXPECT_EQ(ImageCodec::MultiWrite(nullptr, "", "faa"), nullptr);  // a single-image format
}

TEST(CodecRegistry, ProbingSetsTheDecoderIdAndRewinds)
{
    FakeRegistry fakes;
    Image source = grayImage(3, 2, 5);
    std::istringstream in(fakeFile(source));

    Image image;
    EXPECT_EQ(ImageCodec::Read(&in, image), 1);
    EXPECT_EQ(image.decoderID, "FB");  // probed first, and it reads lazily
    EXPECT_EQ(fakes.b.counts().decodes, 0);
    EXPECT_EQ(image.getRawData()[5], 10);
    EXPECT_EQ(fakes.b.counts().decodes, 1);

    // An explicit codec name neither probes nor sets the decoder id; the
    // extra names are no codec names.
    std::istringstream again(fakeFile(source));
    Image named;
    named.decoderID = "before";
    EXPECT_EQ(ImageCodec::Read(&again, named, "FAA"), 1);
    EXPECT_EQ(named.decoderID, "before");
    std::istringstream third(fakeFile(source));
    EXPECT_EQ(ImageCodec::Read(&third, named, "fab"), 0);

    // Index 1 of a single-image format: every codec declines.
    std::istringstream fourth(fakeFile(source));
    EXPECT_EQ(ImageCodec::Read(&fourth, named, "", "", 1), 0);

    std::istringstream garbage("not an image at all");
    EXPECT_EQ(ImageCodec::Read(&garbage, named), 0);
    EXPECT_TRUE(garbage.good());
    EXPECT_EQ(garbage.tellg(), 0);
}

TEST(CodecRegistry, UnmodifiedImagesAreWrittenByTheirOwnCodec)
{
    FakeRegistry fakes;
    TempDir dir;
    writeFile(dir.file("in.fbb"), fakeFile(grayImage(2, 2, 7)));
    Image image;
    ASSERT_EQ(ImageCodec::Read(dir.file("in.fbb"), image), 1);
    auto* attached = static_cast<FakeCodec*>(image.getCodec());

    std::ostringstream same, other;
    EXPECT_TRUE(ImageCodec::Write(&same, image, "fbb", "", 75, ""));
    EXPECT_TRUE(ImageCodec::Write(&other, image, "faa", "", 75, ""));
    EXPECT_EQ(attached->lastQuality, 75);  // the bound codec wrote the first
    EXPECT_EQ(fakes.b.lastQuality, -1);    // and its prototype none
    EXPECT_EQ(fakes.a.counts().writes, 1);

    // Fast paths: the pixel algorithms of later layers offer them only while
    // the image is unmodified; a pixel change sends writes to the prototype.
    image.setRawData();
    std::ostringstream changed;
    EXPECT_TRUE(ImageCodec::Write(&changed, image, "fbb", "", 75, ""));
    EXPECT_EQ(fakes.b.lastQuality, 75);
}

TEST(CodecRegistry, FileWritesReplaceAtomicallyAndLeaveOldFilesOnFailure)
{
    FakeRegistry fakes;
    TempDir dir;
    Image image = grayImage(2, 2, 1);
    const std::string target = dir.file("out.faa");
    writeFile(target, "old contents");

    EXPECT_FALSE(ImageCodec::Write(dir.file("out.unknown"), image));
    EXPECT_FALSE(ImageCodec::Write("fab:" + target, image));  // not a codec name
    EXPECT_EQ(readFile(target), "old contents");

    // A codec that fails after writing part of the file leaves the old one.
    EXPECT_FALSE(ImageCodec::Write(target, image, 90, "fail"));
    EXPECT_EQ(readFile(target), "old contents");

    ASSERT_TRUE(ImageCodec::Write(target, image, 90, ""));
    EXPECT_EQ(readFile(target), fakeFile(image));

    // A folder that does not exist: nothing written, false.
    EXPECT_FALSE(ImageCodec::Write(dir.file("missing/out.faa"), image));

    // No temporary files are left behind.
    const auto listing = testsupport::run("ls -A " + testsupport::quoted(dir.path())).output;
    EXPECT_EQ(listing, "out.faa\n");
}

// Consumes the whole stream and declines, as a codec that looked too far would.
struct GreedyCodec : ImageCodec {
    std::string getID() override { return "GREEDY"; }
    int readImage(std::istream* stream, Image&, const std::string&) override
    {
        stream->ignore(std::numeric_limits<std::streamsize>::max());
        return 0;
    }
    bool writeImage(std::ostream*, Image&, int, const std::string&) override { return false; }
};

int childReadsAPipeOnStandardInput(const std::string& bytes)
{
    GreedyCodec greedy;  // probed first: it consumes the input, so probing must rewind
    ImageCodec::registerCodec("greedy", &greedy);
    int fds[2];
    if (pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        return 2;
    close(fds[1]);
    dup2(fds[0], 0);
    Image image;
    const int result = ImageCodec::Read("-", image);
    return result == 1 && image.w == 4 && image.getRawData()[3] == 6 ? 0 : 1;
}

TEST(CodecRegistry, StandardInputThatCannotSeekIsBufferedForProbing)
{
    FakeRegistry fakes;
    const std::string bytes = fakeFile(grayImage(4, 1, 3));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(childReadsAPipeOnStandardInput(bytes)), testing::ExitedWithCode(0), "");
}

TEST(Imgtool, InfoAndConversionThroughTheRegistry)
{
    FakeRegistry fakes;
    TempDir dir;
    Image image = grayImage(5, 3, 0);
    image.setResolution(150, 300);
    writeFile(dir.file("page.faa"), fakeFile(image));

    std::ostringstream out, err;
    const std::string in = dir.file("page.faa");
    const char* info[] = {"imgtool", "--info", in.c_str()};
    EXPECT_EQ(runImgtool(3, info, out, err), 0);
    EXPECT_EQ(out.str(), "5 3 1 8 150 300 FB\n");

    const std::string converted = dir.file("copy.fab");
    const char* convert[] = {"imgtool", "--quality", "40", "--options", "x", in.c_str(), converted.c_str()};
    EXPECT_EQ(runImgtool(7, convert, out, err), 0);
    EXPECT_EQ(readFile(converted), fakeFile(image));

    const std::string missing = dir.file("missing.faa");
    const char* bad[] = {"imgtool", "--info", missing.c_str()};
    EXPECT_EQ(runImgtool(3, bad, out, err), 1);
    const char* usage[] = {"imgtool", "--quality"};
    EXPECT_EQ(runImgtool(2, usage, out, err), 2);
}
