// ICC profile reading: the record and the trace for real and synthetic
// profiles, and hostile profiles that must end cleanly in bounded memory.

#include "colour/ICCProfile.hpp"

#include "colour/ICCTransform.hpp"

#include "ColourTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace icctest;

// Reads the profile into the record; the trace it wrote.
std::string readInto(const std::string& bytes, ICCProfile& record)
{
    TraceCapture trace;
    std::istringstream stream(bytes);
    readICCProfile(stream, record);
    return trace.text();
}

std::string tone(const std::string& c)
{
    return profile("XYZ ", {{"rTRC", c}, {"gTRC", c}, {"bTRC", c}});
}

TEST(ICCProfileRead, A98TraceAndRecord)
{
    ICCProfile p;
    const std::string trace = readInto(shippedProfile("a98"), p);
    const std::string gamma = "readCurv: curv 1\ngamma: 2.19922\n";
    // The four NULs would end a C string, so the text is built from the array with its length;
    // sizeof counts the closing NUL as well, hence the - 1.
    static const char header[] = "ICC '\0\0\0\0' 'RGB ' 'XYZ '2100000\n";  // a98 names no module
    // Each tag line gives index, signature, offset and size. Ten tags put the data at 128 + 4 + 10
    // * 12 = 252. The curves are 14 bytes long (12 and one entry) but lie 16 apart, as the next
    // tag starts on a multiple of four.
    EXPECT_EQ(trace, std::string(header, sizeof header - 1) +
                         "0: desc 252 124\n1: cprt 376 40\n2: wtpt 416 20\n3: bkpt 436 20\n4: rTRC 456 14\n"
                         "5: gTRC 472 14\n6: bTRC 488 14\n7: rXYZ 504 20\n8: gXYZ 524 20\n9: bXYZ 544 20\n" +
                         gamma + gamma + gamma);
    EXPECT_EQ(p.pcs, XYZ);
    EXPECT_EQ(p.lut3DSize, 0);
    for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(p.trcSize[c], 512);
        EXPECT_EQ(p.trc[c][0], 0);
        EXPECT_EQ(p.trc[c][511], 65535);
    }
    // Adobe RGB's red colorant adapted to D50, as tabulated for the format.
    EXPECT_NEAR(p.colorants[0][0], 0.6097, 1e-3);
    // The first index chooses X, Y or Z and the second the channel: this is red's Y, the next one
    // blue's Z.
    EXPECT_NEAR(p.colorants[1][0], 0.3111, 1e-3);
    EXPECT_NEAR(p.colorants[2][2], 0.7446, 1e-3);
}

TEST(ICCProfileRead, GoldenValues)
{
    {
        SCOPED_TRACE("no acsp: empty record, no trace");
        std::string bytes = tone(gammaCurv(0x0100));
        // All else in the profile is valid, so the signature at offset 36 alone makes the reader
        // leave the record empty.
        bytes.replace(36, 4, "acsq");
        ICCProfile p;
        EXPECT_EQ(readInto(bytes, p), "");
        EXPECT_EQ(p.trcSize[0], 0);
        EXPECT_EQ(p.trc[0], nullptr);
        // 0.917 is the white of a record that took in no wtpt tag; the hostile profiles are held
        // to it too.
        EXPECT_FLOAT_EQ(p.whitePoint[0], 0.917f);
    }
    {
        SCOPED_TRACE("Lab grid point 65280, 32768, 32768 is L 100, a 0, b 0");
        Mft2 t;
        t.gridPoints = 2;
        t.input[0] = t.input[1] = t.input[2] = t.output[0] = t.output[1] = t.output[2] = {0, 65535};
        for (int i = 0; i < 8; ++i)
            t.grid.insert(t.grid.end(), {65280, 32768, 32768});
        ICCProfile p;
        const std::string trace = readInto(profile("Lab ", {{"A2B0", mft2(t)}}), p);
        EXPECT_NE(trace.find("\nmft2 3 3 2 2 2\n"), std::string::npos) << trace;
        EXPECT_EQ(p.pcs, Lab);
        ASSERT_EQ(p.lut3DSize, 2);
        // Index 21 starts the last of 8 points of three values. L is the stored number over 652.8,
        // a and b are it over 256, less 128: 65280 / 652.8 = 100 and 32768 / 256 - 128 = 0.
        EXPECT_FLOAT_EQ(p.lut3D[21], 100);
        EXPECT_FLOAT_EQ(p.lut3D[22], 0);
        EXPECT_FLOAT_EQ(p.lut3D[23], 0);
        ASSERT_EQ(p.lutInSize, 2);
        EXPECT_FLOAT_EQ(p.lutIn[3], 1);
    }
    {
        SCOPED_TRACE("gamma 1.0 curve: 512 entries i * 65535 / 511");
        ICCProfile p;
        const std::string trace = readInto(tone(gammaCurv(0x0100)), p);
        EXPECT_NE(trace.find("readCurv: curv 1\ngamma: 1\n"), std::string::npos) << trace;
        ASSERT_EQ(p.trcSize[1], 512);
        // The expected value is an integer division and so is cut, not rounded: entry 3 is 196605
        // / 511 = 384.7 and must read 384.
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(p.trc[1][i], i * 65535 / 511) << i;
    }
    {
        SCOPED_TRACE("gamma 2.19921875: ends 0 and 65535");
        ICCProfile p;
        EXPECT_NE(readInto(tone(gammaCurv(0x0233)), p).find("gamma: 2.19922\n"), std::string::npos);
        ASSERT_EQ(p.trcSize[2], 512);
        EXPECT_EQ(p.trc[2][0], 0);
        EXPECT_EQ(p.trc[2][511], 65535);
    }
    // The second element is a parametric curve of type 0 with gamma 2.2. A null table with size 0
    // lets a caller tell a missing curve from an identity one.
    for (const std::string& absent : {curv({}), "para" + be32(0) + be16(0) + be16(0) + s15Fixed16(2.2)}) {
        SCOPED_TRACE("zero-entry and parametric curves: absent, not identity");
        ICCProfile p;
        readInto(tone(absent), p);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(p.trcSize[c], 0);
            EXPECT_EQ(p.trc[c], nullptr);
        }
    }
    {
        SCOPED_TRACE("rTRC named twice: the second wins");
        ICCProfile p;
        readInto(profile("XYZ ", {{"rTRC", curv({0, 1, 2})}, {"rTRC", curv({0, 7, 8, 9})}}), p);
        ASSERT_EQ(p.trcSize[0], 4);
        EXPECT_EQ(p.trc[0][1], 7);
    }
    {
        SCOPED_TRACE("wtpt 63190, 65536, 54061");
        ICCProfile p;
        readInto(profile("XYZ ", {{"wtpt", xyzTagD50()}}), p);
        EXPECT_FLOAT_EQ(p.whitePoint[0], 0.96420288f);
        EXPECT_FLOAT_EQ(p.whitePoint[1], 1.0f);
        EXPECT_FLOAT_EQ(p.whitePoint[2], 0.82490540f);
    }
}

std::string twoPointGrid(int precision)
{
    return gridElement({2, 2, 2}, precision, std::vector<uint16_t>(24, precision == 1 ? 0x80 : 0x8000));
}

TEST(ICCProfileRead, MABTraceAndElements)
{
    MAB t;
    const std::string ramp = curv({0, 65535});
    t.bCurves = curveSet(ramp, ramp, ramp);
    // Negative, fractional and above-one numbers try the signed fixed-point reading. 0.001 is
    // stored as 66 / 65536, so the trace shows 0.00100708; -0.002 is stored as -131 / 65536.
    t.matrix = matrixElement({1, 0, 0.5, -0.25, 2, 0, 0, 0, 1.5, 0.001, -0.002, 0});
    t.mCurves = curveSet(gammaCurv(0x0100), gammaCurv(0x0100), gammaCurv(0x0100));
    t.grid = twoPointGrid(2);
    t.aCurves = curveSet(ramp, ramp, ramp);
    ICCProfile p;
    const std::string trace = readInto(profile("XYZ ", {{"A2B0", mAB(t)}}, "RGB ", 0x04200000), p);
    // Element offsets: head 32, three 16-byte curves, 48-byte matrix, three
    // 16-byte gamma curves, the grid (20 + 8 points of 6 bytes).
    const std::string ramps = "readCurv: curv 2\nreadCurv: curv 2\nreadCurv: curv 2\n";
    const std::string gamma = "readCurv: curv 1\ngamma: 1\n";
    // The tag starts at 144 and is 292 long. The mAB line lists the offsets of B curves, matrix, M
    // curves, grid and A curves: 32, 80, 128, 176, and 176 + 68 = 244; the last 48 bytes end at
    // 292. The elements are traced in that same order.
    EXPECT_EQ(trace, "ICC 'test' 'RGB ' 'XYZ '4200000\n0: A2B0 144 292\nmAB  3 3 32 80 128 176 244\n" + ramps +
                         "[0] 1\n[1] 0\n[2] 0.5\n[3] -0.25\n[4] 2\n[5] 0\n[6] 0\n[7] 0\n[8] 1.5\n[9] 0.00100708\n"
                         "[10] -0.0019989\n[11] 0\n" +
                         gamma + gamma + gamma + "2\n2\n2\nbytes: 2\n" + ramps);
    // The B curves fill lutOut and the A curves lutIn. The M curves are single gammas, which are
    // expanded to 512 entries.
    EXPECT_EQ(p.lutOutSize, 2);
    EXPECT_EQ(p.lutInSize, 2);
    EXPECT_EQ(p.lut3DSize, 2);
    EXPECT_FLOAT_EQ(p.lut3D[0], 32768 / 65535.0f);
    // The M curves and the matrix are kept for the transform.
    EXPECT_EQ(p.lutMSize, 512);
    EXPECT_TRUE(p.hasMatrix);
    EXPECT_FLOAT_EQ(p.matrix[3], -0.25f);
}

TEST(ICCProfileRead, MABEdgeCases)
{
    {
        SCOPED_TRACE("A curves of zero entries: no input curves, the grid still read");
        MAB t;
        t.aCurves = curveSet(curv({}), curv({}), curv({}));
        t.grid = twoPointGrid(2);
        ICCProfile p;
        readInto(profile("XYZ ", {{"A2B0", mAB(t)}}), p);
        EXPECT_EQ(p.lutInSize, 0);
        EXPECT_EQ(p.lutIn, nullptr);
        EXPECT_EQ(p.lut3DSize, 2);
    }
    {
        SCOPED_TRACE("grid points 17, 17, 9: traced, 17^3 points read");
        MAB t;
        // The data holds 17^3 points although the head promises 17 * 17 * 9, since the reader
        // takes 17 for all three axes; the last sample is at index 14738.
        t.grid = gridElement({17, 17, 9}, 2, std::vector<uint16_t>(17 * 17 * 17 * 3, 1000));
        ICCProfile p;
        const std::string trace = readInto(profile("XYZ ", {{"A2B0", mAB(t)}}), p);
        EXPECT_NE(trace.find("\n17\n17\n9\nAsymetric dimension not yet supported: 17 vs 9\nbytes: 2\n"),
                  std::string::npos)
            << trace;
        ASSERT_EQ(p.lut3DSize, 17);
        EXPECT_FLOAT_EQ(p.lut3D[17 * 17 * 17 * 3 - 1], 1000 / 65535.0f);
    }
    {
        SCOPED_TRACE("curve sets of unequal counts are empty");
        MAB t;
        t.bCurves = curveSet(curv({0, 65535}), curv({0, 65535}), curv({0, 1, 65535}));
        ICCProfile p;
        EXPECT_NE(readInto(profile("XYZ ", {{"A2B0", mAB(t)}}), p).find("aymetric curve dimensions: 2 2 3\n"),
                  std::string::npos);
        EXPECT_EQ(p.lutOutSize, 0);
    }
    {
        SCOPED_TRACE("8-bit grid samples stand for v * 257");
        MAB t;
        t.grid = twoPointGrid(1);
        ICCProfile p;
        EXPECT_NE(readInto(profile("XYZ ", {{"A2B0", mAB(t)}}), p).find("bytes: 1\n"), std::string::npos);
        ASSERT_EQ(p.lut3DSize, 2);
        // v * 257 repeats the byte in both halves: 0x80 becomes 0x8080, and 255 would become
        // exactly 65535.
        EXPECT_FLOAT_EQ(p.lut3D[23], 0x80 * 257 / 65535.0f);
    }
}

TEST(ICCProfileRead, UnusableTablesAreTracedAndLeftOut)
{
    struct Case {
        const char* why;
        std::string bytes;
        const char* line;
    };
    Mft2 grey;
    grey.inputs = 1;
    grey.gridPoints = 2;
    const Case cases[] = {
        {"CMYK table", shippedProfile("default_cmyk"), "\nmft2 4 3 256 9 2\nunsupported A2B0 channels: 4 3\n"},
        {"grey table", profile("XYZ ", {{"A2B0", mft2(grey)}}), "\nunsupported A2B0 channels: 1 3\n"},
        {"8-bit table", shippedProfile("lab"), "\nunsupported A2B tag: mft1\n"},
        {"other connection space", profile("CMYK", {}), "\nUnknown PCS: CMYK\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ICCProfile p;
        const std::string trace = readInto(c.bytes, p);
        EXPECT_NE(trace.find(c.line), std::string::npos) << trace;
        EXPECT_EQ(p.lut3DSize, 0);
        EXPECT_EQ(p.lutInSize, 0);
        EXPECT_EQ(p.lutOutSize, 0);
    }
}

TEST(ICCProfileRead, CurveElementAndAlignment)
{
    std::istringstream stream("xxxx" + curv({1, 2, 3}) + "para" + std::string(8, '\0'));
    stream.seekg(4);
    uint16_t* table = new uint16_t[1];
    int32_t count = 0;
    {
        TraceCapture quiet;
        ASSERT_TRUE(readCurv(stream, table, count));
    }
    ASSERT_EQ(count, 3);
    EXPECT_EQ(table[2], 3);
    align4(stream);  // 4 + 12 + 6 = 22
    EXPECT_EQ(stream.tellg(), 24);
    align4(stream);
    EXPECT_EQ(stream.tellg(), 24);
    stream.seekg(22);
    EXPECT_FALSE(readCurv(stream, table, count));  // "\0\0para...": not a curv
    // A refused element leaves table null but count at its old 3, so the return value or the
    // pointer tells of failure and count does not.
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(count, 3);
}

// Profiles that promise more than they hold. Each must read as far as the
// bytes go and leave the rest out.
struct Hostile {
    const char* why;
    std::string bytes;
};

std::vector<Hostile> hostileProfiles()
{
    const std::string many = be32(0xFFFFFFFF);
    std::string hugeCurve = "curv" + be32(0) + many + be16(1) + be16(2);
    Mft2 bigGrid;
    // 255 points a side ask for 255^3 * 3 = 49744125 samples, over 99 MB in 16 bits, and the table
    // holds none.
    bigGrid.gridPoints = 255;
    bigGrid.input[0] = bigGrid.input[1] = bigGrid.input[2] = {0, 65535};
    std::string tagCount = profile("XYZ ", {{"rTRC", curv({0, 65535})}});
    tagCount.replace(128, 4, many);
    // Each tag's record is 12 bytes from 132 on, with the offset 4 bytes in. The loop writes the
    // largest positive signed 32-bit number and, for odd i, 0xFFFFFFFF, which is -1 when read as
    // signed.
    std::string pastEnd = profile("XYZ ", {{"A2B0", ""}, {"wtpt", ""}, {"rTRC", ""}, {"rXYZ", ""}});
    for (int i = 0; i < 4; ++i)
        pastEnd.replace(size_t(132 + 12 * i + 4), 4, be32(i % 2 ? 0xFFFFFFFF : 0x7FFFFFFF));
    MAB farElements;
    farElements.bCurves = farElements.mCurves = farElements.aCurves = curveSet(curv({0, 1}), curv({0, 1}), curv({0, 1}));
    farElements.grid = twoPointGrid(2);
    std::string farMAB = mAB(farElements);
    // Bytes 12 to 31 of the head hold the five offsets. Read as signed, the second, third and
    // fifth are negative and point before the tag; the first and fourth are so large that adding
    // the tag's own offset of 144 overflows 32 signed bits.
    farMAB.replace(12, 20, be32(0x7FFFFFF0) + be32(0x80000000) + be32(0xFFFFFF00) + be32(0x7FFFFFFF) + be32(-100));
    MAB hugeCurves;
    hugeCurves.bCurves = curveSet(hugeCurve, hugeCurve, hugeCurve);
    MAB bigMABGrid;
    bigMABGrid.grid = gridElement({255, 255, 255}, 2, {});
    Mft2 cut = bigGrid;
    cut.gridPoints = 3;
    cut.grid.assign(27 * 3, 0);
    cut.output[0] = cut.output[1] = cut.output[2] = std::vector<uint16_t>(100, 7);
    std::string cutTable = profile("XYZ ", {{"A2B0", mft2(cut)}});
    // The tag data is 826 bytes and 2 of padding. Cutting 50 takes the padding and the last 24
    // entries of the third output table, while the input tables and the grid are whole. The test
    // still wants all sizes 0, so a table is taken entire or not at all.
    cutTable.resize(cutTable.size() - 50);
    return {
        {"tag count 0xFFFFFFFF", tagCount},
        {"curve counts 0xFFFFFFFF", tone(hugeCurve)},
        {"curve set counts 0xFFFFFFFF", profile("XYZ ", {{"A2B0", mAB(hugeCurves)}})},
        {"tag offsets past the end", pastEnd},
        {"element offsets past the end and before the start", profile("XYZ ", {{"A2B0", farMAB}})},
        {"mft2 grid of 255 points", profile("XYZ ", {{"A2B0", mft2(bigGrid)}})},
        {"mAB grid of 255 points", profile("XYZ ", {{"A2B0", mAB(bigMABGrid)}})},
        {"mft2 cut inside its output tables", cutTable},
        {"header only", profile("XYZ ", {}).substr(0, 128)},
    };
}

TEST(ICCProfileRead, HostileProfilesLeaveTheirPartsOut)
{
    for (const Hostile& h : hostileProfiles()) {
        SCOPED_TRACE(h.why);
        ICCProfile p;
        readInto(h.bytes, p);
        EXPECT_EQ(p.lut3DSize, 0);
        EXPECT_EQ(p.lutInSize, 0);
        EXPECT_EQ(p.lutOutSize, 0);
        EXPECT_EQ(p.lutMSize, 0);
        // A curve may be kept as far as its bytes go: the longest one that these profiles really
        // hold for a tone tag has two entries.
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(p.trcSize[c], 2);
        EXPECT_FLOAT_EQ(p.whitePoint[0], 0.917f);
    }
}

// Run by imgtool with the sanitizer refusing any allocation above 64 MiB: a
// reader that trusted a count or a grid size would ask for gigabytes.
TEST(ICCProfileRead, HostileProfilesStayInBoundedMemory)
{
    testsupport::TempDir dir;
    // The length is given because the pixels include a zero byte, where a plain string literal
    // would stop.
    const std::string pixels("\x10\x80\xF0\x00\xFF\x40", 6);
    testsupport::writeFile(dir.file("in.ppm"), "P6\n2 1\n255\n" + pixels);
    const std::string tool = testsupport::quoted(testsupport::imgtool());
    for (const Hostile& h : hostileProfiles()) {
        SCOPED_TRACE(h.why);
        testsupport::writeFile(dir.file("p.icc"), h.bytes);
        // With allocator_may_return_null=0 a refused allocation ends the program with an
        // AddressSanitizer report instead of returning null, so it fails both the status and the
        // search below. An imgtool built without that sanitizer ignores the variable.
        const auto result = testsupport::run("ASAN_OPTIONS=max_allocation_size_mb=64:allocator_may_return_null=0 " +
                                                 tool + " --icc " + testsupport::quoted(dir.file("p.icc")) + " " +
                                                 testsupport::quoted(dir.file("in.ppm")) + " " +
                                                 testsupport::quoted(dir.file("out.ppm")),
                                             true);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output.find("AddressSanitizer"), std::string::npos) << result.output;
        const std::string out = testsupport::readFile(dir.file("out.ppm"));
        // These profiles give no usable conversion, so the pixels must come out as they went in.
        // The min keeps the start within the string when the output is shorter than six bytes.
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), pixels.size())), pixels);
    }
}

// Every prefix of every profile Debian ships, and of a synthetic "mAB "
// profile (no shipped profile has that table): reading and converting must
// end cleanly, whatever is cut off.
TEST(ICCProfileRead, EveryTruncationEndsCleanly)
{
    std::vector<std::string> profiles = {mabProfile(1)};
    for (const char* name : {"a98", "default_cmyk", "default_gray", "default_rgb", "esrgb", "gray_to_k", "lab",
                             "ps_cmyk", "ps_gray", "ps_rgb", "rommrgb", "scrgb", "sgray", "srgb"})
        profiles.push_back(shippedProfile(name));
    // The pixels' values do not matter, so one image serves every run.
    Image image = makeImage(2, 1, 3, 8, {{0, 128, 255}, {255, 64, 0}});
    TraceCapture quiet;
    for (const std::string& whole : profiles)
        for (size_t length = 0; length <= whole.size(); ++length) {
            // The stream reads straight from whole, so no prefix is copied. Lengths run from 0, an
            // empty stream, to the full size, and applyICC must return true for each of them, even
            // where no profile can be read.
            PrefixStream stream(whole, length);
            ASSERT_TRUE(applyICC(image, stream)) << length;
        }
}

}  // namespace
