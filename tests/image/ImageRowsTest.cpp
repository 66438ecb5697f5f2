// Streamed writes: a lazily read page written row by row from its codec must
// give the very file that decoding it whole and writing it gives, on sound
// and on damaged input, and the page must stay lazy and decode whole after.

#include "CodecTestSupport.hpp"
#include "NetpbmJudge.hpp"
#include "TestSupport.hpp"
#include "TiffProbe.hpp"

#include "image/ImageRows.hpp"
#include "image/PNMCodec.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace codectest;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Wide and tall enough for several bands of every decoder (bands hold at
// least 64 KiB), with odd sides so no band or strip ends on a round row.
constexpr int kWidth = 301;
constexpr int kHeight = 203;

enum class Damage {
    none,
    cutLastStrip,     // the last strip starts 100 bytes before the end of the file
    halfByteCount,    // the middle strip's byte count halved
    garbledStrip,     // 64 bytes in the middle strip overwritten
    truncatedFile,    // the file cut at 60 %
    garbledFile,      // 64 bytes at 50 % of the file overwritten
};

struct Source {
    const char* why;
    int spp;
    int bps;
    const char* make;  // shell command making "in" from "page.pnm"
    Damage damage;
    bool judged;       // sound input that an independent decoder reads the same
    const char* judge;  // that decoder, reading standard input and writing PNM
};

const Source kSources[] = {
    {"uncompressed colour TIFF", 3, 8, "ppm2tiff -r 7 page.pnm in", Damage::none, true, "tifftopnm"},
    {"LZW colour TIFF with predictor", 3, 8, "ppm2tiff -c lzw:2 -r 7 page.pnm in", Damage::none, true, "tifftopnm"},
    {"deflate gray TIFF", 1, 8, "ppm2tiff -c zip -r 5 page.pnm in", Damage::none, true, "tifftopnm"},
    {"PackBits gray TIFF in one strip", 1, 8, "ppm2tiff -c packbits page.pnm in", Damage::none, true, "tifftopnm"},
    {"16-bit colour LZW TIFF with predictor", 3, 16, "ppm2tiff -c lzw:2 -r 3 page.pnm in", Damage::none, true,
     "tifftopnm -byrow"},
    {"uncompressed TIFF whose last strip is cut short", 3, 8, "ppm2tiff -r 7 page.pnm in", Damage::cutLastStrip,
     false, nullptr},
    {"deflate TIFF with a truncated strip", 3, 8, "ppm2tiff -c zip -r 9 page.pnm in", Damage::halfByteCount, false,
     nullptr},
    {"deflate TIFF with bad deflate data", 1, 8, "ppm2tiff -c zip -r 9 page.pnm in", Damage::garbledStrip, false,
     nullptr},
    {"LZW TIFF with bad codes", 3, 8, "ppm2tiff -c lzw -r 9 page.pnm in", Damage::garbledStrip, false, nullptr},
    {"baseline colour JPEG", 3, 8, "cjpeg -quality 85 -outfile in page.pnm", Damage::none, true, "djpeg"},
    {"gray JPEG", 1, 8, "cjpeg -quality 85 -outfile in page.pnm", Damage::none, true, "djpeg"},
    {"progressive 4:4:4 JPEG", 3, 8, "cjpeg -progressive -sample 1x1 -outfile in page.pnm", Damage::none, true,
     "djpeg"},
    {"truncated JPEG", 3, 8, "cjpeg -quality 85 -outfile in page.pnm", Damage::truncatedFile, false, nullptr},
    {"JPEG with damaged entropy data", 3, 8, "cjpeg -restart 2 -outfile in page.pnm", Damage::garbledFile, false,
     nullptr},
};

struct Target {
    const char* codec;
    const char* ext;
    const char* options;
};

const Target kTargets[] = {
    {"", "pnm", ""},
    {"", "tif", "none"},
    {"", "tif", "deflate"},
    {"", "jpg", "recompress"},
};

// Sets the k-th value of an out-of-line SHORT or LONG array of a
// little-endian file.
void storeArrayValue(std::string& bytes, const TiffEntry& e, size_t k, uint32_t v)
{
    const int width = e.type == 3 ? 2 : 4;
    for (int i = 0; i < width; ++i)
        bytes.at(uint64_t(e.valueField) + k * width + i) = char(v >> (8 * i));
}

void damage(std::string& bytes, Damage how)
{
    if (how == Damage::none)
        return;
    if (how == Damage::truncatedFile) {
        bytes.resize(bytes.size() * 6 / 10);
        return;
    }
    if (how == Damage::garbledFile) {
        for (size_t i = 0; i < 64; ++i)
            bytes.at(bytes.size() / 2 + i) = char(0x55 + i);
        return;
    }
    const TiffProbe probe = probeTiff(bytes);
    ASSERT_FALSE(probe.bigEndian);
    const TiffPage& page = probe.pages.at(0);
    const TiffEntry& offsets = page.entries.at(273);
    const TiffEntry& counts = page.entries.at(279);
    ASSERT_GT(offsets.count, 2u);
    const size_t middle = offsets.count / 2;
    switch (how) {
    case Damage::cutLastStrip:
        storeArrayValue(bytes, offsets, offsets.count - 1, uint32_t(bytes.size() - 100));
        break;
    case Damage::halfByteCount:
        storeArrayValue(bytes, counts, middle, uint32_t(counts.values.at(middle) / 2));
        break;
    default:  // garbledStrip
        for (size_t i = 0; i < 64; ++i)
            bytes.at(offsets.values.at(middle) + counts.values.at(middle) / 2 + i) = char(0xA5 ^ i);
        break;
    }
}

struct Written {
    bool ok = false;
    std::string bytes;
};

Written writeThroughRegistry(Image& image, const Target& t)
{
    Written w;
    std::ostringstream out;
    w.ok = ImageCodec::Write(&out, image, t.codec, t.ext, 85, t.options);
    w.bytes = out.str();
    return w;
}

// Writes `streamed` (kept, undecoded) and `whole` (the same page, decoded
// first) to `t` and expects the same file, the same messages, `streamed`
// still undecoded after, and then decoding to the same pixels. Returns the
// streamed file, and in `messages` what the streamed write said.
std::string expectStreamedMatchesWhole(Image& streamed, Image& whole, const Target& t,
                                       std::string* messages = nullptr)
{
    EXPECT_FALSE(streamed.isDecoded()) << "the page should be kept, not decoded";
    testing::internal::CaptureStderr();
    const Written fromRows = writeThroughRegistry(streamed, t);
    const std::string streamedMessages = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(streamed.isDecoded()) << "a streamed write decodes no whole page";
    EXPECT_FALSE(streamed.modified);

    testing::internal::CaptureStderr();
    EXPECT_NE(whole.getRawData(), nullptr);
    const Written fromPixels = writeThroughRegistry(whole, t);
    const std::string wholeMessages = testing::internal::GetCapturedStderr();

    EXPECT_EQ(fromRows.ok, fromPixels.ok);
    EXPECT_TRUE(fromRows.bytes == fromPixels.bytes) << "the streamed file differs";
    EXPECT_EQ(streamedMessages, wholeMessages);
    if (messages)
        *messages = streamedMessages;
    // The page is still there to decode whole, to the same pixels.
    std::string why;
    EXPECT_TRUE(samePixels(streamed, whole, why)) << why;
    return fromRows.bytes;
}

TEST(ImageRows, StreamedWritesMatchWritesAfterAWholeDecode)
{
    registerStandardCodecs();
    TempDir dir;
    for (const Source& s : kSources) {
        SCOPED_TRACE(s.why);
        Image page = patterned(kWidth, kHeight, s.spp, s.bps);
        writeFile(dir.file("page.pnm"), toNetpbm(page));
        ASSERT_EQ(run("cd " + quoted(dir.path()) + " && " + s.make).status, 0);
        std::string input = readFile(dir.file("in"));
        damage(input, s.damage);
        writeFile(dir.file("damaged"), input);

        for (const Target& t : kTargets) {
            SCOPED_TRACE(std::string(t.ext) + " " + t.options);
            // The streamed page is read from the file, which codecs may keep
            // and read again; the whole one from memory, which they copy.
            Image streamed, whole;
            std::istringstream wholeIn(input);
            ASSERT_GT(ImageCodec::Read(dir.file("damaged"), streamed), 0);
            ASSERT_GT(ImageCodec::Read(&wholeIn, whole), 0);
            const std::string written = expectStreamedMatchesWhole(streamed, whole, t);

            if (s.judged && std::string(t.ext) == "pnm") {
                const NetpbmPicture judged = netpbmJudge(s.judge, input);
                const NetpbmPicture ours = netpbmJudge("pamtopnm", written);
                ASSERT_GT(judged.depth, 0);
                EXPECT_EQ(ours.w, judged.w);
                EXPECT_EQ(ours.h, judged.h);
                EXPECT_TRUE(ours.samples == judged.samples) << "the streamed page differs from " << s.judge << "'s";
            }
        }
    }
}

struct PnmSource {
    const char* why;
    int spp;
    int bps;
    const char* make;  // shell command making "in.pnm" from "page.pnm", or null to take it as it is
};

const PnmSource kPnmSources[] = {
    {"8-bit pixmap", 3, 8, nullptr},
    {"8-bit graymap", 1, 8, nullptr},
    {"16-bit pixmap", 3, 16, nullptr},
    {"bitmap", 1, 1, nullptr},
    {"graymap of maximum value 100", 1, 8, "pamdepth 100 page.pnm > in.pnm"},
};

// Raw PNM files read from a file are kept and stream from the file.
TEST(ImageRows, PnmFilesStreamFromTheFile)
{
    registerStandardCodecs();
    TempDir dir;
    const std::string file = dir.file("in.pnm");
    for (const PnmSource& s : kPnmSources) {
        SCOPED_TRACE(s.why);
        Image page = patterned(kWidth, kHeight, s.spp, s.bps);
        writeFile(dir.file("page.pnm"), toNetpbm(page));
        const std::string make = s.make ? s.make : "cp page.pnm in.pnm";
        ASSERT_EQ(run("cd " + quoted(dir.path()) + " && " + make).status, 0);
        for (const Target& t : kTargets) {
            SCOPED_TRACE(std::string(t.ext) + " " + t.options);
            Image streamed, whole;
            ASSERT_GT(ImageCodec::Read(file, streamed), 0);
            ASSERT_GT(ImageCodec::Read(file, whole), 0);
            const std::string written = expectStreamedMatchesWhole(streamed, whole, t);
            if (!s.make && std::string(t.ext) == "tif" && s.bps == 8) {
                const NetpbmPicture judged = netpbmJudge("pamtopnm", readFile(file));
                const NetpbmPicture ours = netpbmJudge("tifftopnm", written);
                ASSERT_GT(judged.depth, 0);
                EXPECT_TRUE(ours.samples == judged.samples) << "tifftopnm reads other pixels";
            }
        }
    }
}

// A format whose pages read from a file keep the file.
struct KeptFormat {
    const char* format;
    const char* make;   // shell command making "in" from "page.pnm" and "other" from "other.pnm"
    const char* label;  // what starts the format's lines on standard error
};

const KeptFormat kKeptFormats[] = {
    {"TIFF", "ppm2tiff -c zip -r 9 other.pnm other && ppm2tiff -c zip -r 9 page.pnm in", "tiff"},
    {"PNM", "cp other.pnm other && cp page.pnm in", "PNM"},
};

struct KeptFileChange {
    const char* why;
    const char* change;  // shell command changing "in" after the page was read
    bool samePage;       // whether the page still decodes to its pixels
};

const KeptFileChange kKeptFileChanges[] = {
    {"unchanged", "true", true},
    {"replaced by name", "cp other next && mv next in", true},
    {"cut short in place", "truncate -s 30000 in", false},
    {"rewritten in place at the same size", "head -c 4096 other | dd of=in bs=4096 seek=4 conv=notrunc status=none",
     false},
};

// A page read from a file keeps the file and reads its data again when it
// decodes. A file replaced by name still gives the page it held; one changed
// where it lies gives a white page, streamed and whole alike, with a line
// that says why, rather than a page pieced together from two files.
TEST(ImageRows, KeptFilesChangedAfterTheReadGiveWhitePages)
{
    registerStandardCodecs();
    TempDir dir;
    Image page = patterned(kWidth, kHeight, 3, 8), other = patterned(kWidth, kHeight, 3, 16);
    writeFile(dir.file("page.pnm"), toNetpbm(page));
    writeFile(dir.file("other.pnm"), toNetpbm(other));
    const std::string file = dir.file("in");
    for (const KeptFormat& f : kKeptFormats) {
        SCOPED_TRACE(f.format);
        // A rewrite must change the file's times.
        const std::string make = "cd " + quoted(dir.path()) + " && " + f.make + " && touch -d 2001-01-01 in";
        for (const KeptFileChange& c : kKeptFileChanges) {
            SCOPED_TRACE(c.why);
            for (const Target& t : kTargets) {
                SCOPED_TRACE(std::string(t.ext) + " " + t.options);
                ASSERT_EQ(run(make).status, 0);
                Image streamed, whole;
                ASSERT_GT(ImageCodec::Read(file, streamed), 0);
                ASSERT_GT(ImageCodec::Read(file, whole), 0);
                ASSERT_EQ(run("cd " + quoted(dir.path()) + " && " + c.change).status, 0);
                std::string messages;
                expectStreamedMatchesWhole(streamed, whole, t, &messages);
                std::string why;
                if (c.samePage) {
                    EXPECT_TRUE(samePixels(whole, page, why)) << why;
                    EXPECT_EQ(messages, "");
                } else {
                    EXPECT_EQ(messages, std::string(f.label) +
                                            ": the file changed after its page was read, rows from 0 left white\n");
                    EXPECT_EQ(pixelAt(whole, 7, 0), (std::vector<unsigned>{255, 255, 255}));
                    EXPECT_EQ(pixelAt(whole, kWidth - 1, kHeight - 1), (std::vector<unsigned>{255, 255, 255}));
                }
            }
        }
    }
}

// A stream that fails under a streamed write fails the write; the page is
// still kept and decodes whole.
TEST(ImageRows, AFailedStreamedWriteLeavesThePageKept)
{
    registerStandardCodecs();
    TempDir dir;
    Image page = patterned(kWidth, kHeight, 3, 8);
    writeFile(dir.file("page.pnm"), toNetpbm(page));
    ASSERT_EQ(run("cd " + quoted(dir.path()) + " && ppm2tiff -c zip -r 7 page.pnm in.tif").status, 0);
    ASSERT_EQ(run("cd " + quoted(dir.path()) + " && cjpeg -outfile in.jpg page.pnm").status, 0);
    ASSERT_EQ(run("cd " + quoted(dir.path()) + " && cp page.pnm in.ppm").status, 0);
    for (const char* file : {"in.tif", "in.jpg", "in.ppm"}) {
        SCOPED_TRACE(file);
        Image image;
        ASSERT_GT(ImageCodec::Read(dir.file(file), image), 0);
        for (const Target& t : kTargets) {
            SCOPED_TRACE(t.ext);
            FullDisk full(1000);
            std::ostream out(&full);
            bool ok = true;
            testing::internal::CaptureStderr();
            try {
                ok = ImageCodec::Write(&out, image, t.codec, t.ext, 85, t.options) && out.flush();
            } catch (const std::runtime_error&) {
                ok = false;
            }
            testing::internal::GetCapturedStderr();
            EXPECT_FALSE(ok);
            EXPECT_FALSE(image.isDecoded());
        }
        ASSERT_NE(image.getRawData(), nullptr);
        std::string why;
        Image decoded;
        ASSERT_GT(ImageCodec::Read(dir.file(file), decoded), 0);
        decoded.getRawData();
        EXPECT_TRUE(samePixels(image, decoded, why)) << why;
    }
}

}  // namespace
