// TIFF writer: libtiff's tools judge every pixel format and compression, the
// IFD layout is checked entry by entry, and multi-page, append and the
// refusals are exercised on real files.

#include "TestSupport.hpp"
#include "TiffProbe.hpp"

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "image/TIFFCodec.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::quoted;

struct WrittenFormat {
    const char* name;
    int spp, bps;
};

// The names serve only as trace labels when a check fails. The three sub-byte depths matter most
// here, since they are the ones whose rows can end in the middle of a byte.
const WrittenFormat kWrittenFormats[] = {
    {"gray1", 1, 1}, {"gray2", 1, 2}, {"gray4", 1, 4}, {"gray8", 1, 8},
    {"gray16", 1, 16}, {"rgb8", 3, 8}, {"rgba8", 4, 8}, {"rgb16", 3, 16},
};

// An image of random samples; `padding` extra bytes per row make a row stride
// wider than the pixels.
Image randomImage(int spp, int bps, int w, int h, unsigned padding = 0, unsigned seed = 1)
{
    Image image;
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);
    // A stride of 0 leaves the row width to resize. With padding, the packed width is rounded up
    // to bytes first: 37 one-bit pixels need (37 + 7) / 8 = 5 bytes, so a padding of 2 gives a
    // stride of 7.
    image.resize(w, h, padding ? unsigned((uint64_t(w) * spp * bps + 7) / 8 + padding) : 0);
    // The standard fixes the sequence of mt19937, so a seed gives the same picture on any platform
    // and a failing case can be repeated.
    std::mt19937 rng(seed);
    uint8_t* p = image.getRawData();
    // The loop covers the whole stride, so padding bytes and unused tail bits hold noise too. If a
    // writer let them into the strip, the pixel comparison would show it.
    for (uint64_t i = 0; i < uint64_t(image.stride()) * h; ++i)
        p[i] = uint8_t(rng());
    return image;
}

// The image's rows packed, bits past the last pixel cleared.
std::string packedRows(const Image& image, bool invert = false)
{
    const size_t fill = image.stridefill();
    // This is the number of used bits in a row's last byte, 0 when that byte is full. For 37
    // one-bit pixels it is 5, and the mask 0xFF << 3 keeps the top five bits.
    const unsigned bits = unsigned(image.w) * image.spp * image.bps % 8;
    std::string rows;
    for (int y = 0; y < image.h; ++y) {
        std::string row(reinterpret_cast<const char*>(image.getRawData()) + size_t(y) * image.stride(), fill);
        // Inverting has to come before the mask below. The other way round, the cleared tail bits
        // would turn into ones and no longer match rows that went through clearTails.
        for (char& c : row)
            c = char(invert ? ~c : c);
        if (bits)
            row.back() = char(row.back() & (0xFF << (8 - bits)));
        rows += row;
    }
    return rows;
}

// Does for joined rows what packedRows does for single ones, so both sides of a comparison have
// zeros after the last pixel, whatever the decoder left there. Rows must be packed to stridefill
// bytes, as the loop steps from one row's last byte to the next.
std::string clearTails(std::string rows, const Image& image)
{
    const size_t fill = image.stridefill();
    const unsigned bits = unsigned(image.w) * image.spp * image.bps % 8;
    if (bits)
        for (size_t at = fill - 1; at < rows.size(); at += fill)
            rows[at] = char(rows[at] & (0xFF << (8 - bits)));
    return rows;
}

// 16-bit samples of a little-endian file in the machine's order.
std::string toMachineOrder(std::string rows, int bps)
{
    // libtiffRows asks for little-endian output whatever the order of the tested file, while Image
    // samples are compared as they lie in memory. Bytes therefore need swapping on big-endian
    // machines alone, and just for 16-bit samples.
    if (bps == 16 && std::endian::native == std::endian::big)
        for (size_t i = 0; i + 1 < rows.size(); i += 2)
            std::swap(rows[i], rows[i + 1]);
    return rows;
}

// Returns the complete file as a string. The check inside is an EXPECT because googletest's fatal
// ASSERT macros need a void function, so after a failed write the caller still gets whatever bytes
// came out.
std::string writeTiff(Image& image, const std::string& options, int quality = 75)
{
    registerStandardCodecs();
    std::ostringstream out;
    EXPECT_TRUE(ImageCodec::Write(&out, image, "tif", "", quality, options));
    return out.str();
}

// libtiff reads the file without a word of complaint.
void expectLibtiffReadsCleanly(const std::string& path)
{
    // With -D tiffinfo also reads and decompresses the image data, so damage in a strip is noticed
    // and not just a bad entry.
    const auto info = testsupport::run("tiffinfo -D " + quoted(path), true);
    EXPECT_EQ(info.status, 0) << info.output;
    // The first letter is left out so that both "Warning" and "warning" match; the next line does
    // the same for "Error" and "error".
    EXPECT_THAT(info.output, Not(HasSubstr("arning"))) << info.output;
    EXPECT_THAT(info.output, Not(HasSubstr("rror"))) << info.output;
}

// The pixels libtiff decodes from page `page`, as uncompressed little-endian rows.
std::string libtiffRows(const testsupport::TempDir& dir, const std::string& path, int page = 0)
{
    // Successive calls for the same folder overwrite this one file. That works because the rows
    // are returned as a string before another call can start.
    const std::string out = dir.file("libtiff-none.tif");
    // tiffcp takes a page as "file,number", so the number has to sit inside the quotes with the
    // path. Its output holds that single page, which is why page 0 is probed below.
    const auto r = testsupport::run("tiffcp -c none -L " + quoted(path + "," + std::to_string(page)) + " " +
                                        quoted(out),
                                    true);
    EXPECT_EQ(r.status, 0) << r.output;
    const std::string bytes = testsupport::readFile(out);
    return tiffStrips(bytes, probeTiff(bytes).pages.at(0));
}

// A stream buffer that discards what it is given but keeps positions, so a
// writer can be put just below 4 GiB without the disk space.
class SparseSink : public std::streambuf
{
public:
    uint64_t end = 0;  // one past the highest byte written

protected:
    // No put area is set up, so single characters arrive here one by one. An eof argument carries
    // no character and must not move the position; not_eof then returns something other than eof,
    // which tells the stream that all went well.
    int_type overflow(int_type c) override
    {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            advance(1);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        advance(uint64_t(n));
        return n;
    }
    // tellp comes through here as an offset of 0 from the current position. Seeking moves pos but
    // leaves end alone, so a jump to just below 4 GiB does not count as written data.
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode) override
    {
        // Negative offsets work although pos and end are unsigned, because the sum wraps around
        // modulo 2^64: position 10 with offset -4 becomes 6.
        pos = dir == std::ios::beg ? uint64_t(off) : dir == std::ios::cur ? pos + off : end + off;
        return pos_type(off_type(pos));
    }
    pos_type seekpos(pos_type p, std::ios::openmode) override
    {
        pos = uint64_t(off_type(p));
        return p;
    }

private:
    // Keeps end as a high-water mark. After 100 bytes, going back to 4 and patching four bytes
    // leaves pos at 8 and end at 100.
    void advance(uint64_t n)
    {
        pos += n;
        end = std::max(end, pos);
    }
    uint64_t pos = 0;
};

// A stream buffer at position 0 that refuses every byte, as a full disk does.
class RefusingBuffer : public std::streambuf
{
protected:
    // With no put area, the inherited xsputn also ends up here, so block writes fail just like
    // single characters.
    int_type overflow(int_type) override { return traits_type::eof(); }
    // The base class would answer -1, which means failure. Reporting position 0 lets a writer that
    // asks where it stands carry on until it really writes.
    pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override { return pos_type(0); }
};

}  // namespace

TEST(TiffWriter, EveryPixelFormatAndCompressionPassesLibtiff)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("page.tif");
    // The seed goes up with each image and also picks the padding, seed % 3. The eight images of
    // one format therefore run through strides with 0, 1 and 2 spare bytes.
    unsigned seed = 1;
    for (const WrittenFormat& f : kWrittenFormats) {
        for (const char* compression : {"none", "deflate", "g4", ""}) {
            for (const char* order : {"", "bigendian"}) {
                SCOPED_TRACE(testing::Message() << f.name << " " << compression << " " << order);
                // A width of 37 leaves part of the last byte unused at the small depths: 5 bits
                // are used at 1 bit, 74 % 8 = 2 at 2 bits and 148 % 8 = 4 at 4 bits.
                Image image = randomImage(f.spp, f.bps, 37, 23, seed % 3, seed);
                ++seed;
                registerStandardCodecs();
                // Truncating matters for the refused combinations. Without it the page from the
                // round before would still be there, and the check for an empty file would fail.
                std::ofstream out(path, std::ios::binary | std::ios::trunc);
                // An empty compression option means Group 4 for 1-bit pages and deflate for the
                // others, so the default case has to be worked out here to know what to expect.
                const bool g4 = std::string(compression) == "g4" || (f.bps == 1 && !*compression);
                testing::internal::CaptureStderr();
                const bool written =
                    ImageCodec::Write(&out, image, "tif", "", 75, std::string(compression) + "," + order);
                const std::string said = testing::internal::GetCapturedStderr();
                // Closing flushes the stream; the checks below and the libtiff tools open the file
                // by its path and would otherwise see an incomplete one.
                out.close();
                if (g4 && f.bps != 1) {
                    // Group 4 codes bilevel pages only: refused, nothing written.
                    EXPECT_FALSE(written);
                    EXPECT_THAT(said, HasSubstr("1-bit"));
                    EXPECT_EQ(testsupport::readFile(path), "");
                    continue;
                }
                ASSERT_TRUE(written);
                EXPECT_EQ(said, "");
                EXPECT_EQ(testsupport::readFile(path).substr(0, 2), *order ? "MM" : "II");
                expectLibtiffReadsCleanly(path);
                // Group 4 pages are WhiteIsZero: libtiff's set bits are black.
                EXPECT_EQ(clearTails(toMachineOrder(libtiffRows(dir, path), f.bps), image), packedRows(image, g4));
            }
        }
    }
}

// Checks the entries by their TIFF tag numbers, among them 256 and 257 for the size, 258 for the
// depth, 273 and 279 for the strip's offset and length, and 282 and 283 for the resolution. The
// table's options also show that comma, semicolon and bar all separate keys, that case does not
// matter, that unknown keys are passed over, and that little-endian wins when both orders are
// given.
TEST(TiffWriter, LaysOutTheEntriesOfEachKindOfPage)
{
    const struct {
        const char* why;
        int spp, bps;
        const char* options;
        uint64_t compression;  // 1: no Compression entry
        uint64_t photometric;
        bool bigEndian;
    } cases[] = {
        {"1-bit, no options", 1, 1, "", 4, 0, false},
        {"1-bit uncompressed", 1, 1, "none", 1, 1, false},
        {"1-bit deflated", 1, 1, "zip", 8, 1, false},
        {"8-bit gray, no options", 1, 8, "", 8, 1, false},
        {"16-bit gray, capital keys", 1, 16, "BigEndian|NONE", 1, 1, true},
        {"both byte orders given", 1, 8, "bigendian;littleendian", 8, 1, false},
        {"rgb", 3, 8, "none", 1, 2, false},
        {"rgba, empty and unknown keys", 4, 8, "deflate,,unknown", 8, 2, false},
        {"rgb16 big-endian", 3, 16, "bigendian", 8, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The odd size makes alignment visible: 13 x 7 gray bytes put the strip's end at 8 + 91 =
        // 99, so an IFD placed right there would fail the even-offset check. The two padding bytes
        // would show up in the strip length if they were written.
        Image image = randomImage(c.spp, c.bps, 13, 7, 2);
        // Different values for the two directions, so that swapped entries cannot go unnoticed.
        image.setResolution(300, 200);
        const std::string file = writeTiff(image, c.options);
        const TiffProbe probe = probeTiff(file);
        ASSERT_EQ(probe.pages.size(), 1u);
        const TiffPage& page = probe.pages[0];
        EXPECT_EQ(probe.bigEndian, c.bigEndian);
        EXPECT_EQ(probe.firstIFD, page.offset);
        EXPECT_EQ(page.offset % 2, 0u);
        EXPECT_FALSE(page.has(254));
        EXPECT_EQ(page.value(256), 13u);
        EXPECT_EQ(page.value(257), 7u);
        EXPECT_EQ(page.has(259), c.compression != 1);
        // The second argument stands in for a missing entry: uncompressed pages carry no
        // Compression entry, and 1 is what its absence means in TIFF.
        EXPECT_EQ(page.value(259, 1), c.compression);
        EXPECT_EQ(page.value(262), c.photometric);
        // The strip comes right after the eight-byte header, ahead of the values and the IFD.
        EXPECT_EQ(page.value(273), 8u);
        EXPECT_EQ(page.has(277), c.spp > 1);
        EXPECT_EQ(page.has(338), c.spp == 4);
        EXPECT_EQ(page.value(338), c.spp == 4 ? 2u : 0u);  // unassociated alpha
        const TiffEntry& depth = page.entries.at(258);
        EXPECT_EQ(depth.count, uint32_t(c.spp));
        EXPECT_EQ(depth.values, std::vector<uint64_t>(size_t(c.spp), uint64_t(c.bps)));
        // Out-of-line values follow the strip directly; only the IFD is aligned.
        const uint64_t stripEnd = page.value(273) + page.value(279);
        // Three or four 16-bit depths do not fit into an entry's four-byte value field and go out
        // of line. A single depth stays inside the entry, so there is no offset to compare.
        if (c.spp > 1) {
            EXPECT_EQ(depth.valueField, stripEnd);
        }
        EXPECT_EQ(page.entries.at(282).values, (std::vector<uint64_t>{300, 1}));
        EXPECT_EQ(page.entries.at(283).values, (std::vector<uint64_t>{200, 1}));
        // The horizontal resolution follows the depths if those are out of line. For the 8-bit rgb
        // page the strip ends at 8 + 39 * 7 = 281, the three depths take 6 bytes, and the
        // resolution starts at 287.
        EXPECT_EQ(page.entries.at(282).valueField, stripEnd + (c.spp > 1 ? 2 * c.spp : 0));
        if (c.compression == 1) {
            EXPECT_EQ(page.value(279), uint64_t(image.stridefill()) * 7);  // packed rows
        }
        // An uncompressed strip shows the byte order directly: file[8] is the first byte of the
        // first sample, its high byte in a big-endian file and its low byte otherwise. Comparing
        // through a uint16_t keeps this independent of the machine's own order.
        if (c.bps == 16 && c.compression == 1) {
            uint16_t first;
            std::memcpy(&first, image.getRawData(), 2);
            EXPECT_EQ(uint8_t(file[8]), c.bigEndian ? first >> 8 : first & 0xFF);
        }
    }

    // An image whose resolution was not set gets no resolution entries at all, rather than entries
    // with a made-up value.
    Image plain = randomImage(1, 8, 5, 5);
    const TiffPage page = probeTiff(writeTiff(plain, "")).pages[0];
    EXPECT_FALSE(page.has(282));
    EXPECT_FALSE(page.has(283));
}

TEST(TiffWriter, QualityChoosesTheDeflateLevel)
{
    const struct {
        int quality;
        int zlibLevelClass;  // the FLEVEL bits of the zlib header
        bool stored;         // level 0: the data is not compressed
    } cases[] = {
        {0, 3, false}, {11, 3, false}, {23, 2, false}, {75, 1, false}, {88, 0, false}, {89, 0, true}, {100, 0, true},
    };
    Image image = randomImage(1, 8, 64, 64);
    // Half constant, half noise: real compression brings the 4096 bytes down by nearly half, while
    // level 0 adds zlib's header, block headers and checksum and so ends above 4096. That
    // difference is what the size check below relies on.
    std::memset(image.getRawData(), 0x55, 64 * 32);  // half the page compresses well
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quality);
        const std::string file = writeTiff(image, "deflate", c.quality);
        const TiffPage page = probeTiff(file).pages[0];
        // The strip starts at 8, so byte 9 is the second byte of the zlib header, with FLEVEL in
        // its top two bits. Qualities 88 and 89 share class 0; it takes the strip length to tell
        // them apart.
        EXPECT_EQ(uint8_t(file[9]) >> 6, c.zlibLevelClass);
        EXPECT_EQ(page.value(279) > 64 * 64, c.stored);
    }

    // Qualities past 122 give levels zlib refuses: nothing is written.
    registerStandardCodecs();
    std::ostringstream out;
    testing::internal::CaptureStderr();
    // The encoder has to be set up before the first byte goes out, otherwise a refused level would
    // leave a partial file behind.
    EXPECT_FALSE(ImageCodec::Write(&out, image, "tif", "", 123, "deflate"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to init zlib encoder\n");
    EXPECT_EQ(out.str(), "");
}

TEST(TiffWriter, MultiPageWriterChainsThePages)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("three.tif");
    registerStandardCodecs();
    Image pages[] = {randomImage(1, 1, 40, 30, 0, 1), randomImage(3, 8, 21, 9, 1, 2), randomImage(1, 16, 7, 7, 0, 3)};
    {
        // The stream is declared before the writer, so at the closing brace the writer goes first
        // and the stream is flushed and closed after it. Only then is the file read back.
        std::ofstream out(path, std::ios::binary);
        // The codec name is the third argument here and the second one further down; either place
        // finds the TIFF writer.
        std::unique_ptr<ImageCodec> writer(ImageCodec::MultiWrite(&out, "", "tif", ""));
        ASSERT_TRUE(writer);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(writer->Write(pages[i], 75, i == 2 ? "bigendian" : "", i));
    }
    const std::string file = testsupport::readFile(path);
    const TiffProbe probe = probeTiff(file);
    ASSERT_EQ(probe.pages.size(), 3u);
    EXPECT_FALSE(probe.pages[0].has(254));
    EXPECT_EQ(probe.pages[1].value(254), 2u);
    EXPECT_EQ(probe.pages[2].value(254), 2u);
    // The next-IFD field is four bytes long, so nothing may follow it. The first page's IFD is
    // likewise behind its own strip.
    EXPECT_EQ(probe.pages[2].nextField + 4, file.size());  // the last IFD ends the file
    EXPECT_FALSE(probe.bigEndian);  // a page asking for another byte order keeps the file's
    expectLibtiffReadsCleanly(path);
    // Page 0 is 1-bit without options and thus Group 4, which is why its expected rows are
    // inverted and those of the others are not.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(clearTails(toMachineOrder(libtiffRows(dir, path, i), pages[i].bps), pages[i]),
                  packedRows(pages[i], i == 0));
    }

    // A first page with another index still makes a whole file.
    std::ostringstream out;
    std::unique_ptr<ImageCodec> writer(ImageCodec::MultiWrite(&out, "tif", "", ""));
    testing::internal::CaptureStderr();
    // Index 2 on a fresh file earns a warning but no refusal, and since the index is not 0 the
    // page is still marked as one of several.
    EXPECT_TRUE(writer->Write(pages[1], 75, "", 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: TIFF file not started with page 0, is: 2\n");
    EXPECT_EQ(probeTiff(out.str()).pages.at(0).value(254), 2u);
}

TEST(TiffWriter, AppendsToAFileWrittenByLibtiff)
{
    testsupport::TempDir dir;
    registerStandardCodecs();
    Image added = randomImage(1, 1, 50, 40, 0, 6);
    const std::string two = dir.file("two.tif");
    // ImageMagick's pages carry more tags than ours, and libtiff then puts
    // their values after the last IFD.
    const auto made = testsupport::run("convert -size 30x20 gradient:red-blue " + quoted(dir.file("a.tif")) +
                                       " && convert -size 25x17 gradient: " + quoted(dir.file("b.tif")) +
                                       " && tiffcp -B -c lzw " + quoted(dir.file("a.tif")) + " " +
                                       quoted(dir.file("b.tif")) + " " + quoted(two),
                                       true);
    // Without ImageMagick or tiffcp there is no file to append to, so the test stops here with
    // their output as the message.
    ASSERT_EQ(made.status, 0) << made.output;
    // Taken before anything is appended, to prove later that the old second page still decodes to
    // the same pixels.
    const std::string secondPage = libtiffRows(dir, two, 1);
    const std::string original = testsupport::readFile(two);
    // The page must not go over what follows the last IFD.
    ASSERT_LT(probeTiff(original).pages.at(1).nextField + 4, original.size());

    // The file is big-endian, so the last round asks for the other byte order and must be
    // overruled by the file. "none" also switches off Group 4 there, so those rows are expected as
    // they are, not inverted.
    for (const auto& [pageOptions, group4] : {std::pair{"append", true}, {"", true}, {"littleendian,none", false}}) {
        SCOPED_TRACE(testing::Message() << "page options '" << pageOptions << "'");
        const std::string path = dir.file("three.tif");
        testsupport::writeFile(path, original);
        {
            // Opening for both reading and writing keeps the old content; with out alone the file
            // would be emptied before the writer saw it.
            std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
            std::unique_ptr<ImageCodec> writer(ImageCodec::MultiWrite(&io, "tif", "", "append"));
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->Write(added, 75, pageOptions, 0));
        }
        const std::string file = testsupport::readFile(path);
        const TiffProbe probe = probeTiff(file);
        ASSERT_EQ(probe.pages.size(), 3u);
        // The old file is unchanged but for its last next-IFD field.
        std::string old = file.substr(0, original.size());
        // Appending links the new page through the last next-IFD field, which held zero as the end
        // of the chain. Putting the four zero bytes back must give the old file exactly.
        old.replace(probe.pages[1].nextField, 4, 4, '\0');
        EXPECT_EQ(old, original);
        EXPECT_TRUE(probe.bigEndian);
        EXPECT_GE(probe.pages[2].value(273), original.size());
        // The page was written with index 0 and is marked as part of a multi-page file all the
        // same, because others come before it here.
        EXPECT_EQ(probe.pages[2].value(254), 2u);
        expectLibtiffReadsCleanly(path);
        EXPECT_EQ(clearTails(libtiffRows(dir, path, 2), added), packedRows(added, group4));
        EXPECT_EQ(libtiffRows(dir, path, 1), secondPage);
    }

    // A string stream keeps separate input and output positions; appending
    // works there too.
    std::stringstream io(original, std::ios::in | std::ios::out | std::ios::binary);
    std::unique_ptr<ImageCodec> writer(ImageCodec::MultiWrite(&io, "tif", "", "append"));
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->Write(added, 75, "", 0));
    ASSERT_TRUE(writer->Write(added, 75, "", 1));
    // Two old pages and two new ones: the second write has to chain onto the first appended page,
    // not onto the old last page again.
    EXPECT_EQ(probeTiff(io.str()).pages.size(), 4u);
}

TEST(TiffWriter, AppendLeavesWhatIsNotASoundTiffUntouched)
{
    // A little-endian header whose first IFD at 8 holds `entries` entries and
    // the next-IFD offset `next`.
    const auto tiff = [](uint16_t entries, uint32_t next, size_t cut = 0) {
        // The length is given explicitly because the header contains zero bytes, where a plain C
        // string would stop.
        std::string f("II*\0\x08\0\0\0", 8);
        f += char(entries & 0xFF);
        f += char(entries >> 8);
        f += std::string(size_t(12) * entries, '\0');
        for (int i = 0; i < 4; ++i)
            f += char(next >> (8 * i));
        // Cutting takes bytes off the end, where the next-IFD field lies. Three entries make 8 + 2
        // + 36 + 4 = 50 bytes, so a cut of 2 leaves half of that field.
        return cut ? f.substr(0, f.size() - cut) : f;
    };
    const struct {
        const char* why;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"not a TIFF file", "just some text, long enough", "no TIFF header"},
        {"mixed byte order", std::string("IM*\0\x08\0\0\0", 8), "no TIFF header"},
        {"wrong magic number", std::string("II+\0\x08\0\0\0", 8), "no TIFF header"},
        {"IFD beyond the end", std::string("II*\0\xff\0\0\0", 8), "IFD offset outside the file"},
        {"IFD cut off", tiff(3, 0, 2), "IFD cut off"},
        {"IFD pointing to itself", tiff(1, 8), "IFD chain loops"},
        {"next IFD inside the header", tiff(0, 4), "IFD offset outside the file"},
    };
    testsupport::TempDir dir;
    registerStandardCodecs();
    Image page = randomImage(1, 8, 4, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = dir.file("target");
        testsupport::writeFile(path, c.bytes);
        std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
        testing::internal::CaptureStderr();
        // Appending is possible through the multi-page writer and through the page option of a
        // single write. Both have to refuse, and neither may change the file.
        EXPECT_EQ(ImageCodec::MultiWrite(&io, "tif", "", "append"), nullptr);
        EXPECT_FALSE(tiff2Loader()->writeImage(&io, page, 75, "append"));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        // Anything written by mistake could still sit in the stream's buffer; closing brings it to
        // the disk before the comparison.
        io.close();
        EXPECT_EQ(testsupport::readFile(path), c.bytes);
    }

    // A stream that cannot be read cannot be appended to.
    std::ostringstream writeOnly;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ImageCodec::MultiWrite(&writeOnly, "tif", "", "append"), nullptr);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("open for reading"));
}

TEST(TiffWriter, RefusesPagesThatWouldPass4GiB)
{
    registerStandardCodecs();
    // This leaves 4096 bytes below 4 GiB. A page of 100 x 100 gray bytes needs 10000 and passes
    // the limit, one of 10 x 10 needs 100 plus its entries and stays below it.
    const uint64_t nearEnd = (uint64_t(1) << 32) - 4096;
    const struct {
        const char* why;
        int w, h;
        const char* options;
        bool fits;
    } cases[] = {
        {"uncompressed, refused before writing", 100, 100, "none", false},
        {"deflated noise, refused once its size is known", 100, 100, "deflate", false},
        {"a small page still fits", 10, 10, "none", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SparseSink sink;
        std::ostream out(&sink);
        out.seekp(std::streamoff(nearEnd));
        Image image = randomImage(1, 8, c.w, c.h);
        testing::internal::CaptureStderr();
        // Quality 100 stores the deflated data uncompressed, as the quality test shows, so the
        // noise remains larger than the room that is left.
        EXPECT_EQ(tiff2Loader()->writeImage(&out, image, 100, c.options), c.fits);
        const std::string said = testing::internal::GetCapturedStderr();
        if (!c.fits) {
            EXPECT_THAT(said, HasSubstr("4 GiB"));
            // The size of an uncompressed strip is known beforehand, so nothing at all may have
            // been written. For deflate the size comes out later, and the test makes no demand on
            // what reached the sink.
            if (std::string(c.options) == "none") {
                EXPECT_EQ(sink.end, 0u);
            }
        }
    }
}

TEST(TiffWriter, RefusesImagesWithoutPixelsAndReportsWriteErrors)
{
    // Depth and channels are set to a valid format, which leaves the missing pixels as the one
    // reason to refuse.
    Image empty;
    empty.spp = 1;
    empty.bps = 8;
    std::ostringstream out;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(tiff2Loader()->writeImage(&out, empty, 75, ""));
    // Ends the capture, which must be done before another can start; the message itself is not
    // checked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.str(), "");

    RefusingBuffer full;
    std::ostream failing(&full);
    Image image = randomImage(1, 8, 8, 8);
    // Written out by hand because the text of the exception is checked too. An exception of
    // another type leaves the block and fails the test.
    try {
        tiff2Loader()->writeImage(&failing, image, 75, "");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "write error");
    }
}

// The types are TIFF's field type numbers. 16909060 is 0x01020304, so the four bytes show their
// order at a glance; types 5 and 10 are fractions, written as the value followed by a denominator
// of 1.
TEST(TiffWriter, FieldWritersFollowTheByteOrder)
{
    const struct {
        int type;
        double value;
        std::string little, big;
    } cases[] = {
        {1, 200, "\xc8", "\xc8"},
        {3, 258, std::string("\x02\x01", 2), std::string("\x01\x02", 2)},
        {4, 16909060, "\x04\x03\x02\x01", "\x01\x02\x03\x04"},
        {5, 300, std::string("\x2c\x01\0\0\x01\0\0\0", 8), std::string("\0\0\x01\x2c\0\0\0\x01", 8)},
        {8, -2, "\xfe\xff", "\xff\xfe"},
        {10, -1, std::string("\xff\xff\xff\xff\x01\0\0\0", 8), std::string("\xff\xff\xff\xff\0\0\0\x01", 8)},
        {11, 1.0, std::string("\0\0\x80\x3f", 4), std::string("\x3f\x80\0\0", 4)},
        {12, 2.0, std::string("\0\0\0\0\0\0\0\x40", 8), std::string("\x40\0\0\0\0\0\0\0", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        for (const bool big : {false, true}) {
            std::ostringstream out;
            // Two bytes in front make the returned position meaningful: it must be 2, where the
            // array starts, not 0 and not the end.
            out << "xy";
            EXPECT_EQ(tiffWriteArray(&out, big, c.type, {c.value}), std::streampos(2));
            EXPECT_EQ(out.str().substr(2), big ? c.big : c.little);
        }
    }
    std::ostringstream out;
    testing::internal::CaptureStderr();
    // Type 2 is refused once per value, which gives two messages and no bytes. The mismatched
    // short below warns as well but is still written, as the two bytes at the end show.
    tiffWriteArray(&out, false, 2, {65, 66});
    tiffWrite(&out, false, uint16_t(7), 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unsupported vector type 2\nunsupported vector type 2\nwarning: unimplemented short write!\n");
    EXPECT_EQ(out.str(), std::string("\x07\0", 2));
}
