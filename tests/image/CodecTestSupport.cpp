// Helpers for the codec suites.

#include "CodecTestSupport.hpp"

#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <zlib.h>

namespace codectest {

// Makes test images, passes them through a codec in memory and judges the result sample by sample
// or with ImageMagick. Pixel access goes through sampleAt and storeSample, so neither row padding
// nor unused bits take part in a comparison. rawReference writes decoded samples without a codec
// and compareFiles asks ImageMagick about them; expectReadsLikeImageMagick chains both after a
// read.
const std::vector<Format> kFormats = {{"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
                                      {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16}};

namespace {

// Samples below 8 bits are packed from the top bit down: for bps 2 and i 5, bit is 10, so byte 1
// is shifted right by 8 - 2 - 2 = 4 and masked with 3.
unsigned sampleAt(const uint8_t* row, size_t i, int bps)
{
    if (bps == 16) {
        uint16_t v;
        // Copied rather than cast, since a byte pointer promises no alignment; the value is in the
        // machine's byte order.
        std::memcpy(&v, row + 2 * i, 2);
        return v;
    }
    if (bps == 8)
        return row[i];
    const size_t bit = i * size_t(bps);
    return (row[bit / 8] >> (8 - bps - bit % 8)) & ((1u << bps) - 1);
}

void storeSample(uint8_t* row, size_t i, int bps, unsigned v)
{
    if (bps == 16) {
        const uint16_t s = uint16_t(v);
        std::memcpy(row + 2 * i, &s, 2);
    } else if (bps == 8) {
        row[i] = uint8_t(v);
    } else {
        const size_t bit = i * size_t(bps);
        const unsigned shift = unsigned(8 - bps - bit % 8), mask = (1u << bps) - 1;
        // The sample's own bits are cleared first, so an earlier value leaves nothing behind and
        // the neighbours in the byte survive.
        row[bit / 8] = uint8_t((row[bit / 8] & ~(mask << shift)) | (v & mask) << shift);
    }
}

}  // namespace

Image patterned(int w, int h, int spp, int bps)
{
    Image image;
    image.spp = uint8_t(spp), image.bps = uint8_t(bps);
    image.resize(w, h);
    // storeSample touches only the bits of its sample, so padding has to be given a fixed value
    // here.
    std::memset(image.getRawData(), 0, size_t(image.stride()) * size_t(h));
    const unsigned top = bps == 16 ? 65535 : (1u << bps) - 1;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * spp; ++i) {
            // The unsigned sums wrap, and the shift drops the low seven bits, whose pattern
            // repeats soonest. The modulo below brings the rest into 0..top.
            const unsigned v = (unsigned(i) * 2654435761u + unsigned(y) * 40503u + unsigned(i * y)) >> 7;
            storeSample(image.getRawData() + size_t(y) * image.stride(), size_t(i), bps, v % (top + 1));
        }
    image.setRawData();
    return image;
}

std::vector<unsigned> pixelAt(const Image& image, int x, int y)
{
    std::vector<unsigned> samples;
    const uint8_t* row = image.getRawData() + size_t(y) * image.stride();
    for (int s = 0; s < image.spp; ++s)
        samples.push_back(sampleAt(row, size_t(x) * image.spp + size_t(s), image.bps));
    return samples;
}

bool samePixels(const Image& a, const Image& b, std::string& why)
{
    std::ostringstream out;
    // Checked first because the loop below walks both images with the dimensions of `a`.
    if (a.w != b.w || a.h != b.h || a.spp != b.spp || a.bps != b.bps) {
        out << "layout " << a.w << "x" << a.h << " spp " << int(a.spp) << " bps " << int(a.bps) << " vs " << b.w
            << "x" << b.h << " spp " << int(b.spp) << " bps " << int(b.bps);
        why = out.str();
        return false;
    }
    // An image can have a layout and no buffer, and pixelAt would read through the null pointer.
    if (!a.getRawData() || !b.getRawData()) {
        why = "no pixels";
        return false;
    }
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            if (pixelAt(a, x, y) != pixelAt(b, x, y)) {
                out << "pixel " << x << "," << y << " differs:";
                for (unsigned v : pixelAt(a, x, y))
                    out << " " << v;
                out << " vs";
                for (unsigned v : pixelAt(b, x, y))
                    out << " " << v;
                why = out.str();
                return false;
            }
    return true;
}

int readWith(ImageCodec& codec, const std::string& bytes, Image& image)
{
    std::istringstream in(bytes);
    return codec.readImage(&in, image, "", 0);  // page 0 of a multi-page format
}

int readWithDiagnostic(ImageCodec& codec, const std::string& bytes, Image& image, std::string& diagnostic)
{
    // GoogleTest allows one capture of standard error at a time, so the caller must not have one
    // open.
    testing::internal::CaptureStderr();
    const int result = readWith(codec, bytes, image);
    diagnostic = testing::internal::GetCapturedStderr();
    return result;
}

bool writeWith(ImageCodec& codec, Image& image, std::string& bytes, const std::string& options, int quality)
{
    std::ostringstream out;
    const bool ok = codec.writeImage(&out, image, quality, options);
    // Filled in on failure too, so the caller sees what was written before the codec gave up.
    bytes = out.str();
    return ok;
}

FullDisk::int_type FullDisk::overflow(int_type c)
{
    // An eof argument asks for a flush and carries no character, so it succeeds without using up
    // room.
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    if (room == 0)
        return traits_type::eof();
    --room;
    return c;
}

// Takes what still fits and reports a short count: with room 10 and n 16 it returns 10, which
// makes ostream::write set badbit.
std::streamsize FullDisk::xsputn(const char*, std::streamsize n)
{
    const std::streamsize taken = std::min<std::streamsize>(n, std::streamsize(room));
    room -= size_t(taken);
    return taken;
}

std::string deflated(const std::string& data, int windowBits)
{
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the parameters given to deflateInit2, so it is asked for afterwards.
    // With the whole result fitting, one Z_FINISH call is enough.
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string rawReference(const Image& image, const std::string& path)
{
    // A PAM file written by hand, so no codec of ours is involved.
    static const char* const kTuples[] = {"", "GRAYSCALE", "", "RGB", "RGB_ALPHA"};
    // Samples below 8 bits are written unpacked, one byte each, and the maxval gives their scale:
    // 3 for bps 2.
    const unsigned maxval = image.bps == 16 ? 65535 : (1u << image.bps) - 1;
    std::string pam = "P7\nWIDTH " + std::to_string(image.w) + "\nHEIGHT " + std::to_string(image.h) + "\nDEPTH " +
                      std::to_string(image.spp) + "\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE " +
                      kTuples[image.spp] + "\nENDHDR\n";
    for (int y = 0; y < image.h; ++y)
        for (int x = 0; x < image.w; ++x)
            for (unsigned v : pixelAt(image, x, y)) {
                // PAM wants the high byte first on every machine: 0x1234 goes out as 0x12, 0x34.
                if (image.bps == 16)
                    pam += char(v >> 8);
                pam += char(v);
            }
    testsupport::writeFile(path, pam);
    return path;
}

double compareFiles(const std::string& metric, const std::string& a, const std::string& b)
{
    using testsupport::quoted;
    // compare prints the metric on standard error, hence the redirection; null: discards the
    // difference image.
    const auto r = testsupport::run("compare -metric " + metric + " " + quoted(a) + " " + quoted(b) + " null: 2>&1");
    // "AE" prints a count, "PAE" prints "value (normalised)": take the latter.
    const auto open = r.output.find('(');
    try {
        // stod stops at the first character that is no part of the number, so "257 (0.0039)"
        // yields 0.0039 and a plain "12" yields 12.
        return std::stod(open == std::string::npos ? r.output : r.output.substr(open + 1));
    } catch (...) {
        ADD_FAILURE() << "compare " << a << " " << b << ": " << r.output;
        // Far above any normalised difference, so the caller's own expectation fails as well.
        return 1e9;
    }
}

void expectReadsLikeImageMagick(ImageCodec& codec, const std::string& file, int spp, int bps, double tolerance,
                                const std::string& scratch)
{
    Image image;
    std::string diagnostic;
    // A failed read ends this function, as there would be no pixels to write as a reference; the
    // calling test carries on.
    ASSERT_EQ(readWithDiagnostic(codec, testsupport::readFile(file), image, diagnostic), 1) << diagnostic;
    EXPECT_EQ(image.spp, spp);
    EXPECT_EQ(image.bps, bps);
    const std::string reference = rawReference(image, scratch);
    if (tolerance == 0)
        EXPECT_EQ(compareFiles("AE", file, reference), 0);
    else
        EXPECT_LE(compareFiles("PAE", file, reference), tolerance);
}

}  // namespace codectest
