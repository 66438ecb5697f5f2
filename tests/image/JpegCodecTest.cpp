// The JPEG codec: lazy decoding judged by djpeg, pass-through and rewrite,
// encoding and its options, the height repair, CMYK input, and failures
// that must return instead of ending the process.

#include "CodecTestSupport.hpp"
#include "JpegFixtures.hpp"

#include "image/ImageCodec.hpp"
#include "image/JPEGCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using codectest::FullDisk;
using testing::HasSubstr;
using testsupport::quoted;
using testsupport::readFile;
using testsupport::run;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// The -s3 switch prints bare values, one per line in the order of the tags, so callers compare
// against strings such as "300\n600\n". args goes to the shell unquoted so that it can carry
// several tags; only the path is quoted.
std::string exiftool(const std::string& args, const std::string& path)
{
    return run("exiftool -s3 " + args + " " + quoted(path)).output;
}

}  // namespace

// The order of the checks matters: size, depth and the attached codec are examined before anything
// asks for pixels, so they must come from the header read. netpbmSamples then needs the pixels and
// so brings about the decode, after which modified is checked a second time.
TEST(JpegRead, DecodesLikeDjpegForBaselineProgressiveAndGrayFiles)
{
    TempDir dir;
    Image colour = testPicture(61, 45, 3);
    struct Case {
        const char* why;
        const char* options;
        int spp;
    };
    const Case cases[] = {
        {"baseline, 2x2 chroma", "-quality 85", 3},
        {"progressive", "-progressive -quality 85", 3},
        {"baseline, full chroma, restart markers", "-sample 1x1 -restart 1", 3},
        {"gray", "-grayscale", 1},
        {"arithmetic-free optimised tables", "-optimize -quality 40", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = cjpegFile(dir, "in.jpg", colour, c.options);
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        EXPECT_EQ(image.decoderID, "JPEG");
        EXPECT_EQ(image.w, 61);
        EXPECT_EQ(image.h, 45);
        EXPECT_EQ(image.spp, c.spp);
        EXPECT_EQ(image.bps, 8);
        ASSERT_NE(image.getCodec(), nullptr);
        EXPECT_FALSE(image.modified);
        const NetpbmPicture djpeg = judgeFile("djpeg -pnm", path);
        ASSERT_EQ(djpeg.depth, c.spp);
        // Samples must match exactly, without a tolerance, so any difference from djpeg in
        // upsampling, colour conversion or the inverse transform shows up here.
        EXPECT_EQ(netpbmSamples(image).samples, djpeg.samples);
        EXPECT_FALSE(image.modified) << "a lazy decode leaves the image unchanged";
    }
}

TEST(JpegRead, ResolutionComesFromTheJfifDensity)
{
    TempDir dir;
    Image picture = testPicture(16, 16, 1);
    const std::string path = cjpegFile(dir, "in.jpg", picture, "-grayscale");
    struct Case {
        const char* why;
        const char* exif;
        int xres, yres;
    };
    // JFIF can store dots per centimetre, while the image holds dots per inch: 118 * 2.54 =
    // 299.72, which is cut to 299 and not rounded to 300. Without a unit the two numbers are only
    // an aspect ratio, so 5 by 5 must give 0.
    const Case cases[] = {
        {"dots per inch", "-JFIF:ResolutionUnit=inches -JFIF:XResolution=300 -JFIF:YResolution=150", 300, 150},
        {"dots per centimetre, truncated", "-JFIF:ResolutionUnit=cm -JFIF:XResolution=118 -JFIF:YResolution=118", 299,
         299},
        {"no unit", "-JFIF:ResolutionUnit=None -JFIF:XResolution=5 -JFIF:YResolution=5", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The one file is edited again for each case. That works because every case sets the unit
        // and both densities, leaving nothing over from the case before.
        ASSERT_EQ(run("exiftool -q -overwrite_original " + std::string(c.exif) + " " + quoted(path)).status, 0);
        Image image;
        // Start from a resolution that none of the cases expects, so the zeros of the last case
        // prove that the read overwrote it.
        image.setResolution(1, 1);
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        EXPECT_EQ(image.xres, c.xres);
        EXPECT_EQ(image.yres, c.yres);
        EXPECT_FALSE(image.meta_modified);
    }
}

namespace {

// A progressive file whose second scan asks for coefficients past the
// block's 64: libjpeg stops with an error when it reaches that scan, after
// the header and the first scan were fine.
std::string withBadSecondScan(std::string bytes)
{
    // FF DA starts a scan header. Inside entropy data an FF byte is followed by a stuffed 00 or a
    // restart marker, so the search cannot stop on coded data; the second search begins two bytes
    // on to step over the first marker.
    const size_t first = bytes.find("\xFF\xDA");
    const size_t second = bytes.find("\xFF\xDA", first + 2);
    if (second == std::string::npos)
        return {};
    // After the two marker bytes and two length bytes comes the component count, then two bytes
    // per component, the start of the spectral selection and its end. The end is therefore at 6 +
    // 2n: offset 8 for a scan of one component, 12 for a scan of three. The highest valid
    // coefficient index is 63, so 70 is out of range.
    const size_t components = uint8_t(bytes[second + 4]);
    bytes[second + 6 + 2 * components] = char(70);  // the end of the spectral selection
    return bytes;
}

}  // namespace

// The codec is called directly and not through the registry, so each refusal is its own answer. A
// refused read must also leave no codec attached, since an attached one would promise pixels that
// can be decoded later.
TEST(JpegRead, RefusesWhatIsNoReadableJpeg)
{
    TempDir dir;
    Image picture = testPicture(40, 24, 3);
    const std::string good = readFile(cjpegFile(dir, "in.jpg", picture));
    const std::string progressive = readFile(cjpegFile(dir, "progressive.jpg", picture, "-progressive"));
    struct Case {
        const char* why;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not a JPEG", "P5\n1 1\n255\n\x01"},
        {"only the start marker", "\xFF\xD8"},
        {"no frame header", "\xFF\xD8\xFF\xD9"},
        {"garbage after the marker", std::string("\xFF\xD8") + std::string(100, 'x')},
        {"header cut short", good.substr(0, 40)},
        // Damage past the header is found by the read, not by a later decode.
        {"a later scan that cannot be decoded", withBadSecondScan(progressive)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::istringstream in(c.bytes);
        Image image;
        EXPECT_EQ(jpeg_loader().readImage(&in, image, ""), 0);
        EXPECT_EQ(image.getCodec(), nullptr);
    }
}

// A one-scan file is accepted or refused by the read exactly as djpeg, which
// decodes every scan, succeeds (perhaps with warnings) or fails. The damage
// sits in the entropy data or after it, where the read does not decode.
TEST(JpegRead, DamagedOneScanFilesAreRefusedWhereDjpegFails)
{
    TempDir dir;
    Image picture = testPicture(64, 48, 3);
    const std::string good = readFile(cjpegFile(dir, "good.jpg", picture, "-quality 90"));
    const std::string restarts = readFile(cjpegFile(dir, "restarts.jpg", picture, "-quality 90 -restart 1"));
    // Gives the offset of the first entropy coded byte. The big-endian length after the marker
    // counts its own two bytes but not the marker: a scan of three components has length 12, so
    // its data starts 14 bytes after the marker.
    const auto scanData = [](const std::string& bytes) {
        const size_t sos = bytes.find("\xFF\xDA");
        return sos + 2 + (uint8_t(bytes[sos + 2]) << 8 | uint8_t(bytes[sos + 3]));
    };
    // Inserts ahead of the last two bytes, which are the end marker, so the addition follows the
    // complete entropy data but still lies inside the image.
    const auto beforeEnd = [](const std::string& bytes, const std::string& inserted) {
        return bytes.substr(0, bytes.size() - 2) + inserted + bytes.substr(bytes.size() - 2);
    };
    // Overwrites one byte in every 97, staying 40 bytes clear of the start of the data and of the
    // end of the file. A byte that is already 0x55 becomes 0x12, so each byte touched really
    // changes. The file keeps its length and its headers stay intact.
    const auto scribbled = [&](std::string bytes) {
        for (size_t at = scanData(bytes) + 40; at + 40 < bytes.size(); at += 97)
            bytes[at] = char(uint8_t(bytes[at]) == 0x55 ? 0x12 : 0x55);
        return bytes;
    };
    // Inserts the marker 60 bytes into the scan, so some blocks decode before it is met. The
    // string is taken by value, which leaves good and restarts usable for the other cases.
    const auto withMarker = [&](std::string bytes, const std::string& marker) {
        return bytes.insert(scanData(bytes) + 60, marker);
    };
    // The whole scan header, from its marker up to the first data byte. Inserted before the end
    // marker it announces another scan that has no data.
    const std::string firstScanHeader = good.substr(good.find("\xFF\xDA"), scanData(good) - good.find("\xFF\xDA"));
    // The baseline frame header: two marker bytes plus a length of 8 + 3 * 3 = 17 for three
    // components.
    const std::string frameHeader = good.substr(good.find("\xFF\xC0"), 2 + 17);
    struct Case {
        const char* why;
        std::string bytes;
    };
    // The inserted segments are built with explicit lengths because they contain zero bytes. The
    // Huffman table claims 255 codes for each of the 16 code lengths, 4080 in all, where a table
    // can have at most 256. In the comment segment the literal is split before abc, since those
    // letters are hex digits and would otherwise be read as part of the \x05 escape.
    const Case cases[] = {
        {"undamaged", good},
        {"bytes scribbled over the entropy data", scribbled(good)},
        {"bytes scribbled over data with restart markers", scribbled(restarts)},
        {"a stray marker inside the data", withMarker(good, "\xFF\x50")},
        {"a stray marker inside data with restart markers", withMarker(restarts, "\xFF\x50")},
        {"garbage after the end marker", good + "garbage"},
        {"a second scan after the only one", beforeEnd(good, firstScanHeader)},
        {"a second frame header after the scan", beforeEnd(good, frameHeader)},
        {"a broken Huffman table after the scan", beforeEnd(good, std::string("\xFF\xC4\x00\x14\x00", 5) +
                                                                      std::string(16, '\xFF'))},
        {"a comment after the scan", beforeEnd(good, std::string("\xFF\xFE\x00\x05" "abc", 7))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir.path() + "/damaged.jpg";
        writeFile(path, c.bytes);
        // Only the exit status is wanted, so the picture is thrown away. The assertion after it
        // keeps any other status, such as that of a missing djpeg, from being taken for a verdict
        // on the file.
        const int djpeg = run("djpeg -outfile /dev/null " + quoted(path)).status;
        ASSERT_TRUE(djpeg == 0 || djpeg == 1 || djpeg == 2) << "djpeg: 1 failed, 2 warned";
        Image image;
        // The stderr text is captured only to keep the decoder's complaints out of the test log;
        // this test judges results, not messages.
        testing::internal::CaptureStderr();
        const int read = readThroughRegistry(path, image);
        testing::internal::GetCapturedStderr();
        // A warning counts as readable: status 0 and 2 both require the read to return 1, and only
        // status 1 requires 0.
        EXPECT_EQ(read, djpeg == 1 ? 0 : 1);
        // An accepted file must also deliver pixels when the lazy decode finally runs, since
        // accepting it and failing later would break the promise made by the read.
        if (read == 1) {
            testing::internal::CaptureStderr();
            EXPECT_NE(image.getRawData(), nullptr);
            testing::internal::GetCapturedStderr();
        }
    }
}

TEST(JpegRead, TruncatedDataDecodesAsFarAsItGoes)
{
    TempDir dir;
    Image picture = testPicture(64, 64, 3);
    const std::string path = cjpegFile(dir, "in.jpg", picture, "-quality 95");
    const std::string bytes = readFile(path);
    // Keeps the first two thirds of the file under the same name, so the codec and djpeg both see
    // the same cut. The headers survive, and the loss falls in the entropy data.
    writeFile(path, bytes.substr(0, bytes.size() * 2 / 3));
    Image image;
    // One capture spans the read and the decode, so the warning may come from either of them.
    testing::internal::CaptureStderr();
    ASSERT_EQ(readThroughRegistry(path, image), 1);
    ASSERT_NE(image.getRawData(), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Premature end of JPEG file"));
    // The top rows were in the file and decode as djpeg decodes them.
    const NetpbmPicture djpeg = judgeFile("djpeg -pnm", path);
    const auto ours = netpbmSamples(image).samples;
    ASSERT_EQ(ours.size(), djpeg.samples.size());
    // Compares 64 * 3 * 16 = 3072 samples, the top 16 of the 64 rows. Below that only the total
    // size is checked, because where the data runs out depends on how well the picture compresses.
    EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + 64 * 3 * 16, djpeg.samples.begin()));
}

TEST(JpegRead, FramesTheCodecCannotHoldAreRefusedBeforeDecoding)
{
    TempDir dir;
    Image picture = testPicture(64, 64, 1);
    const std::string gray = readFile(cjpegFile(dir, "in.jpg", picture, "-grayscale -quality 50"));
    const std::size_t sof = gray.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // The component count follows the marker (2 bytes), length (2), precision (1), height (2) and
    // width (2), hence offset 9. The lambda below relies on this count being one when it cuts out
    // the old header.
    ASSERT_EQ(gray[sof + 9], '\x01') << "one component";
    // The frame header with another size, or with more components of the
    // same kind (the one scan codes the first component only).
    auto frame = [&](unsigned w, unsigned h, int components) {
        // Takes the nine bytes up to the component count; the count and the component entries are
        // appended anew.
        std::string header = gray.substr(sof, 4 + 5);
        // The segment length is 8 plus 3 per component: 11 for one, 23 for five. It fits the low
        // byte, so the high byte stays 0.
        header[3] = char(8 + 3 * components);
        // Height comes before width and both are big-endian: 16000 is 0x3E80 and is stored as 3E
        // 80.
        header[5] = char(h >> 8), header[6] = char(h);
        header[7] = char(w >> 8), header[8] = char(w);
        header += char(components);
        // Each entry is an identifier, sampling factors of 1x1 and quantisation table 0. The
        // braces build the string from single characters, so the zero byte is kept and does not
        // end it.
        for (int c = 1; c <= components; ++c)
            header += std::string{char(c), '\x11', '\x00'};
        // Skips the old header, two marker bytes and a length of 11, and joins the unchanged rest
        // of the file to the new one.
        return gray.substr(0, sof) + header + gray.substr(sof + 2 + 11);
    };
    struct Case {
        const char* why;
        std::string bytes;
        const char* message;
    };
    // The two size cases reach different checks. 16000 x 16000 is 256000000 pixels, under the
    // limit of 536870912, so it is refused for having too little data; 60000 x 60000 is 3600000000
    // and fails the limit itself.
    const Case cases[] = {
        {"five components", frame(64, 64, 5), "JPEG: frames of 5 components are not supported"},
        {"two components", frame(64, 64, 2), "JPEG: frames of 2 components are not supported"},
        {"a kilobyte claiming 16000 x 16000 pixels", frame(16000, 16000, 1), "bytes cannot code a frame of 16000 x 16000"},
        {"a frame above the pixel limit", frame(60000, 60000, 1),
         "JPEG: image of 60000 x 60000 pixels exceeds the limit of 536870912 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::istringstream in(c.bytes);
        Image image;
        testing::internal::CaptureStderr();
        const int result = jpeg_loader().readImage(&in, image, "");
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(image.getCodec(), nullptr);
    }
    // The same kilobyte with a frame its blocks can come from reads, the
    // missing data as libjpeg fills it.
    std::istringstream in(frame(1024, 1024, 1));
    Image image;
    testing::internal::CaptureStderr();
    // 1024 x 1024 gray pixels are 128 * 128 = 16384 blocks, against 4000000 blocks for the refused
    // 16000 x 16000. A short file is thus no reason for refusal in itself; the size claimed has to
    // be out of proportion to the data.
    EXPECT_EQ(jpeg_loader().readImage(&in, image, ""), 1);
    EXPECT_NE(image.getRawData(), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("premature end of data segment"));
}

TEST(JpegRead, ExifResolutionWithoutAUnitIsNoResolution)
{
    TempDir dir;
    Image picture = testPicture(16, 16, 1);
    struct Case {
        const char* why;
        const char* exif;
        int dpi;
    };
    const Case cases[] = {
        {"unit none", "-EXIF:ResolutionUnit=None -EXIF:XResolution=1 -EXIF:YResolution=1", 0},
        {"inches", "-EXIF:ResolutionUnit=inches -EXIF:XResolution=200 -EXIF:YResolution=200", 200},
        {"centimetres", "-EXIF:ResolutionUnit=cm -EXIF:XResolution=118 -EXIF:YResolution=118", 299},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The file is encoded afresh for each case, so no EXIF tags of the previous one remain in
        // it.
        const std::string path = cjpegFile(dir, "in.jpg", picture, "-grayscale");
        // The JFIF density is set to 1 by 1 without a unit, so it offers no resolution and any
        // value found must come from EXIF. As with JFIF, 118 per centimetre becomes 299 per inch.
        ASSERT_EQ(run("exiftool -q -overwrite_original -JFIF:ResolutionUnit=None -JFIF:XResolution=1 "
                      "-JFIF:YResolution=1 " + std::string(c.exif) + " " + quoted(path))
                      .status,
                  0);
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        EXPECT_EQ(image.xres, c.dpi);
        EXPECT_EQ(image.yres, c.dpi);
    }
}

TEST(JpegRead, CmykAndYcckFilesBecomeRgbHonouringAdobesInversion)
{
    TempDir dir;
    Image picture = testPicture(32, 24, 3);
    const std::string ppm = dir.file("in.ppm");
    writeFile(ppm, toNetpbm(picture));
    // The empty string leaves ImageMagick's plain CMYK output; the other entry asks for YCCK and
    // ends in a space to keep it apart from the path that follows.
    for (const char* type : {"", "-define jpeg:colorspace=YCCK "}) {
        SCOPED_TRACE(*type ? "YCCK" : "CMYK");
        const std::string path = dir.file("cmyk.jpg");
        ASSERT_EQ(run(std::string("convert ") + quoted(ppm) + " -colorspace CMYK -quality 100 " + type +
                      quoted(path))
                      .status,
                  0);
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        // Three channels are expected both before and after the decode: callers may size buffers
        // by spp while the image is still lazy, so the decode must not change it.
        EXPECT_EQ(image.spp, 3);
        ASSERT_NE(image.getRawData(), nullptr);
        EXPECT_EQ(image.spp, 3);
        // ImageMagick converts the inks to RGB itself.
        const NetpbmPicture magick = judgeOutput("convert " + quoted(path) + " -colorspace sRGB -depth 8 ppm:-");
        const auto ours = netpbmSamples(image).samples;
        ASSERT_EQ(ours.size(), magick.samples.size());
        int worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i)
            worst = std::max(worst, std::abs(ours[i] - magick.samples[i]));
        // Two levels out of 255 are allowed, because two separate ink conversions can round
        // differently. Ignoring the inversion would turn light into dark and miss by far more.
        EXPECT_LE(worst, 2);
    }
}

TEST(JpegRead, HeightRepairRewritesTheFrameHeader)
{
    TempDir dir;
    Image picture = testPicture(24, 40, 3);
    const std::string good = readFile(cjpegFile(dir, "in.jpg", picture));
    const std::size_t sof = good.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    // Patches only the height, big-endian at offsets 5 and 6 of the frame header, in a copy of the
    // good file. The entropy data still codes 40 rows.
    auto withHeight = [&](unsigned h) {
        std::string bytes = good;
        bytes[sof + 5] = char(h >> 8);
        bytes[sof + 6] = char(h & 0xFF);
        return bytes;
    };
    struct Case {
        const char* why;
        std::string bytes;
        std::string options;
        int result;
        int height;
        const char* message;  // "" for none
    };
    // good.substr(0, 2) is the start marker, so the inserted bytes are the first segment the walk
    // meets. A length counts its own two bytes, so 1 is impossible, and a frame header of length 3
    // ends before its height. For 65535 the rewrite is reported although nothing changes, and the
    // read then fails as libjpeg accepts at most 65500 rows. The HEIGHT row shows that the case of
    // the option name does not matter.
    const Case cases[] = {
        {"height 0 repaired", withHeight(0), "height=40", 1, 40, "Updating JPEG height to: 40 (was: 0)"},
        {"already right", good, "HEIGHT=40", 1, 40, ""},
        {"65535 is always rewritten (and beyond libjpeg's limit)", withHeight(0xFFFF), "height=65535", 0, 0,
         "Updating JPEG height to: 65535 (was: 65535)"},
        {"a wrong height", withHeight(12), "height=40", 1, 40, "Updating JPEG height to: 40 (was: 12)"},
        {"height=0 turns the repair off", withHeight(0), "height=0", 0, 0, ""},
        {"not a number", withHeight(0), "height=4x", 0, 0, ""},
        {"segment length below 2", good.substr(0, 2) + std::string("\xFF\xE0\x00\x01", 4) + good.substr(2), "height=40", 0, 0,
         "not a tag"},
        {"frame header too short for its height", std::string("\xFF\xD8\xFF\xC0\x00\x03\x08", 7), "height=40", 0,
         0, "not a tag"},
        {"unknown segment stops the walk", good.substr(0, 2) + "\xFF\xC1" + good.substr(2), "height=40", 0, 0,
         "Unsupported segment type: c1 not setting Height!"},
        {"end of image first", good.substr(0, 2) + "\xFF\xD9" + good.substr(2), "height=40", 0, 0,
         "EOI wo/ SOF segment?"},
        {"length runs past the end", good.substr(0, 2) + "\xFF\xE0\xFF\xF0", "height=40", 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::istringstream in(c.bytes);
        Image image;
        testing::internal::CaptureStderr();
        EXPECT_EQ(jpeg_loader().readImage(&in, image, c.options), c.result);
        const std::string said = testing::internal::GetCapturedStderr();
        // An empty message rules out only a report of a rewrite. Other text may appear, since
        // several of these files go on to fail in the decoder.
        if (*c.message) {
            EXPECT_THAT(said, HasSubstr(c.message));
        } else {
            EXPECT_THAT(said, testing::Not(HasSubstr("Updating")));
        }
        if (c.result) {
            EXPECT_EQ(image.h, c.height);
            if (c.height == 40) {
                // The same picture is encoded again without damage, so the repaired file must
                // decode to exactly the pixels it had before its height was spoiled.
                EXPECT_EQ(netpbmSamples(image).samples, judgeFile("djpeg -pnm", cjpegFile(dir, "again.jpg", picture)).samples);
            }
        }
    }
}

TEST(JpegWrite, UnchangedImagePassesThroughByteForByte)
{
    TempDir dir;
    Image picture = testPicture(50, 30, 3);
    const std::string path = cjpegFile(dir, "in.jpg", picture, "-progressive");
    // Decoding must not count as a change: the kept bytes have to be written both before and after
    // the pixels were asked for.
    for (bool decoded : {false, true}) {
        SCOPED_TRACE(decoded ? "after a decode" : "still lazy");
        Image image;
        ASSERT_EQ(readThroughRegistry(path, image), 1);
        if (decoded)
            image.getRawData();
        const std::string out = dir.file("out.jpg");
        // Quality 20 would give a visibly different file if the image were encoded again, so
        // identical bytes show that the quality is ignored on this path.
        ASSERT_TRUE(ImageCodec::Write(out, image, 20, ""));
        EXPECT_EQ(run("cmp " + quoted(path) + " " + quoted(out)).status, 0);
    }
}

TEST(JpegWrite, ResolutionChangeRewritesTheSameCoefficients)
{
    TempDir dir;
    Image picture = testPicture(50, 30, 3);
    const std::string path = cjpegFile(dir, "in.jpg", picture, "-progressive");
    Image image;
    ASSERT_EQ(readThroughRegistry(path, image), 1);
    // Changes metadata only. The kept bytes no longer fit, as the density is in the header, but
    // the pixels are untouched and need no lossy second encoding.
    image.setResolution(200, 100);
    const std::string out = dir.file("out.jpg");
    testing::internal::CaptureStderr();
    // The very low quality of 5 is a trap: had the pixels been encoded again, the comparison of
    // decoded samples below would fail.
    ASSERT_TRUE(ImageCodec::Write(out, image, 5, "debug"));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Re-encoding DCT coefficients (due meta changes)."));
    EXPECT_EQ(judgeFile("djpeg -pnm", out).samples, judgeFile("djpeg -pnm", path).samples);
    EXPECT_EQ(exiftool("-JFIF:XResolution -JFIF:YResolution -JFIF:ResolutionUnit", out), "200\n100\ninches\n");
    // Quality 5 was not applied: the quantisation tables are the source's.
    EXPECT_EQ(run("djpeg -verbose -verbose " + quoted(out) + " 2>&1 >/dev/null | grep -A8 'Define Quantization'")
                  .output,
              run("djpeg -verbose -verbose " + quoted(path) + " 2>&1 >/dev/null | grep -A8 'Define Quantization'")
                  .output);
}

TEST(JpegWrite, RecompressAndModifiedPixelsEncodeAfresh)
{
    TempDir dir;
    Image picture = testPicture(50, 30, 3);
    const std::string path = cjpegFile(dir, "in.jpg", picture);
    Image image;
    ASSERT_EQ(readThroughRegistry(path, image), 1);
    const std::string out = dir.file("out.jpg");
    // The image is unmodified here, so without the recompress option this write would pass the
    // file through and the two files would be equal.
    ASSERT_TRUE(ImageCodec::Write(out, image, 95, "recompress"));
    EXPECT_NE(readFile(out), readFile(path));
    std::fill(image.getRawData(), image.getRawDataEnd(), 0);
    // The fill went through a bare pointer, which the image cannot notice. This call reports the
    // change; it has to come after the fill and before the write, or the kept encoding could be
    // written in place of the black pixels.
    image.setRawData();
    ASSERT_TRUE(ImageCodec::Write(out, image, 95, ""));
    const NetpbmPicture back = judgeFile("djpeg -pnm", out);
    ASSERT_EQ(back.w, 50);
    EXPECT_EQ(*std::max_element(back.samples.begin(), back.samples.end()), 0) << "the black pixels were written";
}

TEST(JpegWrite, EncodesEveryEightBitLayoutForDjpeg)
{
    TempDir dir;
    for (int spp : {1, 3, 4}) {
        SCOPED_TRACE(spp);
        Image picture = testPicture(37, 21, spp);
        picture.setResolution(300, 600);
        std::ostringstream out;
        // Full chroma resolution and quality 100 keep the loss small enough for a tight
        // comparison. For the gray picture the sampling word does not apply, but that yields only
        // a report and not a failed write.
        ASSERT_TRUE(jpeg_loader().writeImage(&out, picture, 100, "4:4:4"));
        const std::string path = dir.file("out.jpg");
        writeFile(path, out.str());
        const NetpbmPicture back = judgeFile("djpeg -pnm", path);
        ASSERT_EQ(back.depth, spp == 1 ? 1 : 3) << "alpha is dropped, never CMYK";
        ASSERT_EQ(back.w, 37);
        const auto ours = netpbmSamples(picture).samples;
        int worst = 0;
        for (int i = 0; i < 37 * 21; ++i)
            for (int c = 0; c < back.depth; ++c)
                worst = std::max(worst, std::abs(ours[i * spp + c] - back.samples[i * back.depth + c]));
        // JPEG stays lossy even at quality 100, through rounding of the colour conversion and the
        // coefficients, so a bounded error is accepted here where the read tests demand equality.
        EXPECT_LE(worst, 12);
        EXPECT_EQ(exiftool("-JFIF:XResolution -JFIF:YResolution", path), "300\n600\n");
    }
}

TEST(JpegWrite, OptionsChooseSamplingAndUnknownWordsAreReported)
{
    TempDir dir;
    struct Case {
        const char* why;
        int spp;
        const char* options;
        const char* sampling;  // exiftool's YCbCrSubSampling, "" for gray
        const char* report;    // "" for no report
    };
    // Words may be separated by a comma, a semicolon or a bar, and their case is ignored, as DEBUG
    // shows. Once a sampling is chosen, a later sampling word is treated as unknown and reported;
    // so is the empty word between two bars, and any sampling word for a gray image.
    const Case cases[] = {
        {"default 2x2", 3, "", "YCbCr4:2:0 (2 2)", ""},
        {"4:2:2 and an unknown word", 3, "4:2:2,foo", "YCbCr4:2:2 (2 1)", "'foo'"},
        {"first sampling word wins", 3, "4:4:4;4:2:2", "YCbCr4:4:4 (1 1)", "'4:2:2'"},
        {"4:1:1 is 2x2", 3, "4:1:1", "YCbCr4:2:0 (2 2)", ""},
        {"sampling is not taken for gray", 1, "4:4:4", "", "'4:4:4'"},
        {"an empty word", 3, "4:4:4||DEBUG", "YCbCr4:4:4 (1 1)", "''"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image picture = testPicture(32, 32, c.spp);
        std::ostringstream out;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(jpeg_loader().writeImage(&out, picture, 80, c.options));
        const std::string said = testing::internal::GetCapturedStderr();
        if (*c.report) {
            EXPECT_THAT(said, HasSubstr(std::string("JPEGCodec: Unrecognized encoding options ") + c.report));
        } else {
            // Nothing at all may be printed when each word was understood, so a stray message
            // fails the test too.
            EXPECT_EQ(said, "");
        }
        const std::string path = dir.file("out.jpg");
        writeFile(path, out.str());
        // A gray file has no chroma and therefore no subsampling to read back.
        if (*c.sampling) {
            EXPECT_EQ(exiftool("-YCbCrSubSampling", path), std::string(c.sampling) + "\n");
        }
    }
}

TEST(JpegWrite, RefusesLayoutsJpegCannotHold)
{
    struct Case {
        const char* why;
        int w, h, spp, bps;
        const char* message;
    };
    const Case cases[] = {
        {"1 bit", 8, 8, 1, 1, "JPEGCodec: JPEG can not hold less than 8 bit-per-channel.\n"},
        {"16-bit gray", 8, 8, 1, 16, "Unhandled bps/spp combination.\n"},
        {"16-bit RGB", 8, 8, 3, 16, "Unhandled bps/spp combination.\n"},
        {"no width", 0, 8, 3, 8, "Can not write image with 0 dimension\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        image.spp = uint8_t(c.spp), image.bps = uint8_t(c.bps);
        image.resize(c.w, c.h);
        std::ostringstream out;
        testing::internal::CaptureStderr();
        // The cache option would attach a codec to the image if the write succeeded, which gives
        // the check for a null codec below its meaning.
        EXPECT_FALSE(jpeg_loader().writeImage(&out, image, 75, "cache"));
        // The text is compared whole, so a refusal must print exactly one message and go no
        // further into the encoder.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(image.getCodec(), nullptr) << "a refused image gets no codec";
        EXPECT_EQ(out.str(), "");
    }
}

TEST(JpegWrite, CacheKeepsTheEncodingInTheImage)
{
    Image picture = testPicture(40, 40, 3);
    picture.setResolution(72, 72);
    // With cache the encoding is kept in the image, so there need be no stream to write to. Both
    // change flags must be clear afterwards, or the next write would not take the kept bytes for
    // current.
    ASSERT_TRUE(jpeg_loader().writeImage(nullptr, picture, 90, "cache"));
    ASSERT_NE(picture.getCodec(), nullptr);
    EXPECT_FALSE(picture.modified);
    EXPECT_FALSE(picture.meta_modified);
    // The kept encoding is what a later pass-through writes.
    std::ostringstream again;
    // Quality 10 is passed on purpose to differ from the 90 used above: the output can equal a
    // direct encoding at 90 only if the kept bytes are written as they are.
    ASSERT_TRUE(picture.getCodec()->writeImage(&again, picture, 10, ""));
    std::ostringstream direct;
    Image copy;
    copy = picture;
    ASSERT_TRUE(jpeg_loader().writeImage(&direct, copy, 90, ""));
    EXPECT_EQ(again.str(), direct.str());
}

// By default libjpeg ends the process on an error, so simply reaching the line after each failed
// write is part of what is tested. The four cases cover the three ways of writing: a new encoding,
// a pass-through and a rewrite of the coefficients.
TEST(JpegWrite, AFailingStreamIsAFailedWriteAndTheProcessLivesOn)
{
    TempDir dir;
    Image picture = testPicture(160, 160, 3);
    const std::string path = cjpegFile(dir, "in.jpg", picture, "-quality 100");
    // Guards the table below: the source file has to be larger than the room given to the stream,
    // or the pass-through would fit and not fail.
    ASSERT_GT(readFile(path).size(), 4200u);
    struct Case {
        const char* why;
        bool readFirst;
        bool changeResolution;
        std::size_t room;
    };
    const Case cases[] = {
        {"encode, full at once", false, false, 0},
        {"encode, full after the first buffer", false, false, 4100},
        {"pass-through", true, false, 100},
        {"coefficient rewrite", true, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Image image;
        if (c.readFirst) {
            ASSERT_EQ(readThroughRegistry(path, image), 1);
        }
        else
            image = picture;
        if (c.changeResolution)
            image.setResolution(123, 123);
        FullDisk disk(c.room);
        std::ostream out(&disk);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(ImageCodec::Write(&out, image, "jpeg", "", 90, ""));
        testing::internal::GetCapturedStderr();
        // The image is as it was: a kept file still passes through whole.
        if (c.readFirst) {
            std::ostringstream whole;
            // The second write goes to a healthy stream, so a failed attempt must not have used up
            // or damaged the kept file.
            ASSERT_TRUE(ImageCodec::Write(&whole, image, "jpeg", "", 90, ""));
            // With a new resolution the header differs from the source, so only a plain
            // pass-through can be compared byte for byte.
            if (!c.changeResolution) {
                EXPECT_EQ(whole.str(), readFile(path));
            }
        }
    }
    // A file that cannot be written leaves no partial file behind.
    Image image = picture;
    // No directory can be made under /proc, even by root, so opening this path fails whoever runs
    // the test.
    EXPECT_FALSE(ImageCodec::Write("/proc/self/no/such.jpg", image, 90, ""));
}
