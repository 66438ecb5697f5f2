// The JPEG filters and the JFIF assembler, judged by djpeg and jpeginfo.

#include "FilterTestSupport.hpp"

#include "TestSupport.hpp"

#include "scanners/filters/AVJFIF.hpp"
#include "scanners/filters/Ezj.hpp"
#include "scanners/filters/JpegFilters.hpp"
#include "scanners/filters/JpegTables.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace {

using filtertest::Bytes;
using filtertest::Captured;
using filtertest::captureSink;
using testing::HasSubstr;
using testsupport::quoted;

// The quantisation tables scanners encode headerless chunks with, as cjpeg
// reads them (-qtables): natural order, luminance then chrominance.
std::string qtablesFile()
{
    // The array holds 128 values in one run, so table t begins at index 64 * t: luminance at 0,
    // chrominance at 64.
    std::string text;
    for (int t = 0; t < 2; ++t) {
        // A line break follows each eighth value (i = 7, 15, ... 63) and a space the others, so a
        // table comes out as 8 rows of 8, and the empty line after it parts it from the next.
        for (int i = 0; i < 64; ++i)
            text += std::to_string(jpeg_quant_tables[64 * t + i]) + (i % 8 == 7 ? "\n" : " ");
        text += "\n";
    }
    return text;
}

// Reads the big-endian 16-bit numbers of JPEG segments. The casts matter where char is signed:
// without them 0xB4 would be sign-extended and spoil the high byte, whereas 0x0D 0xB4 has to give
// 3508. Nothing checks the range, so the caller must know that at + 1 lies inside the string.
int be16(const std::string& s, size_t at)
{
    return uint8_t(s[at]) << 8 | uint8_t(s[at + 1]);
}

// A JPEG's header segments up to and including SOS: marker and offset.
struct Segment {
    // The second marker byte alone, without its leading 0xFF: 0xC0 for the baseline frame, 0xDA
    // for the scan header.
    int marker;
    // Offset of the 0xFF in the whole JPEG, so field offsets within a segment count from the
    // marker, not from the length.
    size_t at;
    // The size with the two marker bytes, which a JPEG length field leaves out: a DRI segment with
    // length 4 takes 6 bytes here. Adding it to `at` gives the next segment.
    size_t bytes;
};
std::vector<Segment> headerSegments(const std::string& jpeg)
{
    std::vector<Segment> found;
    // Starts behind the two bytes of SOI, which has no length field and so could not be walked
    // like the segments after it.
    size_t at = 2;
    // Four bytes must be left to read a marker and its length. A byte other than 0xFF ends the
    // walk early, and then the last entry is not SOS, which codedData checks for.
    while (at + 4 <= jpeg.size() && uint8_t(jpeg[at]) == 0xFF) {
        const Segment s{uint8_t(jpeg[at + 1]), at, size_t(2 + be16(jpeg, at + 2))};
        found.push_back(s);
        at += s.bytes;
        // The scan header is stored before the loop ends, so it is the last entry and callers find
        // it with back(). Walking on would take entropy-coded data for segments.
        if (s.marker == 0xDA)
            break;
    }
    return found;
}

// The coded data of a complete JPEG: after its scan header, before its EOI.
std::string codedData(const std::string& jpeg)
{
    // back() needs at least one segment, so the argument must be a JPEG with headers, not the bare
    // data that this function yields.
    const Segment sos = headerSegments(jpeg).back();
    EXPECT_EQ(sos.marker, 0xDA);
    const size_t from = sos.at + sos.bytes;
    EXPECT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    // Both ends are cut off: the data run from the byte after the scan header to the two bytes
    // before the end. The result has neither headers nor EOI, which makes it a headerless chunk
    // for the assembler.
    return jpeg.substr(from, jpeg.size() - 2 - from);
}

// The markers FF xx (xx neither 00 nor FF) inside the coded data.
std::vector<int> markersInData(const std::string& jpeg)
{
    const Segment sos = headerSegments(jpeg).back();
    std::vector<int> markers;
    // FF 00 is a stuffed data byte and FF FF is fill, so neither counts as a marker. The scan runs
    // to the end of the file, so the closing EOI is reported too and the expected lists end in
    // 0xD9.
    for (size_t i = sos.at + sos.bytes; i + 1 < jpeg.size(); ++i)
        if (uint8_t(jpeg[i]) == 0xFF && jpeg[i + 1] != 0 && uint8_t(jpeg[i + 1]) != 0xFF)
            markers.push_back(uint8_t(jpeg[i + 1]));
    return markers;
}

std::vector<int> markerList(const std::string& jpeg)
{
    // Gives the markers in file order, so comparing with a literal list checks presence, number
    // and order of the segments at once.
    std::vector<int> list;
    for (const Segment& s : headerSegments(jpeg))
        list.push_back(s.marker);
    return list;
}

// The frame says the page's 48 lines, the restart interval 14 units.
void expectFrameAndInterval(const std::string& stream)
{
    for (const Segment& s : headerSegments(stream)) {
        // The height follows the marker (2 bytes), the length (2) and the sample precision (1),
        // hence offset 5. A stream without this segment would pass unnoticed, so the caller
        // compares the marker list as well.
        if (s.marker == 0xC0) {
            EXPECT_EQ(be16(stream, s.at + 5), 48);
        }
        // The interval is the only field of a DRI segment and follows marker and length. 14 is one
        // chunk of 100 x 16 pixels in units of 16 x 8: 7 across, the last one partly filled, times
        // 2 rows.
        if (s.marker == 0xDD) {
            EXPECT_EQ(be16(stream, s.at + 4), 14);
        }
    }
}

// Chunks are cut from one plasma page and encoded by cjpeg, joined by the code under test, and
// then decoded by djpeg both as a whole and one by one. Since the chunks are decoded independently
// of the assembler, a wrong table, height or restart interval shows up as differing rows.
class Assembly : public testing::Test
{
protected:
    testsupport::TempDir dir;
    // Numbers the output files of djpeg(), so no decode overwrites a page that an earlier Image
    // may still read from.
    int decodes = 0;

    // chunkFiles names q.txt on its cjpeg command line, so the tables have to be on disk before a
    // test body begins.
    void SetUp() override { testsupport::writeFile(dir.file("q.txt"), qtablesFile()); }

    // Strips of `lines` lines of a plasma page, each encoded by cjpeg with
    // the scanners' tables; answers the JPEG files.
    std::vector<std::string> chunkFiles(int width, int lines, int count, bool colour, const std::string& sampling)
    {
        const std::string page = dir.file(colour ? "page.ppm" : "page.pgm");
        // A single page of lines * count rows is made and then cut, so strip k covers the rows
        // from k * lines on: with 16 lines, strip 2 is rows 32 to 47.
        filtertest::makePlasma(page, width, lines * count, colour);
        std::vector<std::string> files;
        for (int k = 0; k < count; ++k) {
            const std::string jpeg = dir.file("chunk" + std::to_string(k) + ".jpg");
            // Quality 50 makes cjpeg use the given tables unscaled; another value would no longer
            // match the tables that the assembler writes in front of bare data. `sampling` goes
            // into the command as it stands, so a caller can append further cjpeg switches to it,
            // as in "2x1 -restart 2". Gray pages ignore it.
            const auto r = filtertest::judge(
                "pamcut -top " + std::to_string(k * lines) + " -height " + std::to_string(lines) + " " + page +
                " | cjpeg -baseline -quality 50 -qtables " + dir.file("q.txt") +
                (colour ? " -qslots 0,1 -sample " + sampling : " -grayscale") + " > " + jpeg);
            EXPECT_EQ(r.status, 0) << r.output;
            files.push_back(jpeg);
        }
        return files;
    }

    std::string writeBytes(const std::string& name, const std::string& bytes)
    {
        // A second call with the same name replaces the file, so the path stands for the latest
        // content only.
        testsupport::writeFile(dir.file(name), bytes);
        return dir.file(name);
    }

    Image djpeg(const std::string& jpeg)
    {
        // A page read from a file may read it again later: every decode gets
        // a file of its own.
        const std::string out = dir.file("djpeg" + std::to_string(decodes++) + ".pnm");
        const auto r = filtertest::judge("djpeg -pnm " + quoted(jpeg) + " > " + quoted(out));
        EXPECT_EQ(r.status, 0) << r.output;
        return filtertest::readPage(out);
    }

    // djpeg's decode of `assembled` is djpeg's decodes of the chunks stacked.
    void expectStackedDecodes(const std::string& assembled, const std::vector<std::string>& chunks)
    {
        const Image whole = djpeg(writeBytes("assembled.jpg", assembled));
        int y = 0;
        for (const std::string& chunk : chunks) {
            // The chunk is decoded by itself, with its own complete headers, and serves as the
            // reference for the rows from y on.
            const Image part = djpeg(chunk);
            // Both assertions guard the memcmp below: equal widths make the row lengths agree, and
            // the height check keeps the reads inside the assembled page. On failure they leave
            // this helper only, not the calling test.
            ASSERT_EQ(part.w, whole.w);
            ASSERT_LE(y + part.h, whole.h);
            // Rows are counted instead of expected one by one, so a broken chunk gives one message
            // with the number of bad rows. Each image is stepped by its own stride while only
            // stridefill bytes are compared, so the two may pad their rows differently.
            int differing = 0;
            for (int r = 0; r < part.h; ++r)
                differing += std::memcmp(part.getRawData() + size_t(r) * part.stride(),
                                         whole.getRawData() + size_t(y + r) * whole.stride(), part.stridefill()) != 0;
            EXPECT_EQ(differing, 0) << "rows of " << chunk;
            y += part.h;
        }
        // The chunks must also use up the page. For three chunks of 16 lines y ends at 48, and a
        // frame that claims more lines fails here although every compared row matched.
        EXPECT_EQ(y, whole.h);
    }

    void expectJpeginfoAccepts(const std::string& jpeg)
    {
        // Exit status and the word OK are both asked for, so the stream must be readable and also
        // be reported as intact.
        const auto r = filtertest::judge("jpeginfo -c " + quoted(writeBytes("checked.jpg", jpeg)));
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_THAT(r.output, HasSubstr(" OK "));
    }

    // Runs the avjpeg filter over the chunks (16 lines each) into a capture
    // sink; answers the one stream it hands on.
    std::string assemble(const std::vector<std::string>& chunks, int width, int bits, int sampling)
    {
        Captured captured;
        // The second argument is the row size in bytes: 100 pixels of 24 bits give 300. The sink
        // keeps a reference to `captured`, which is why that is declared first.
        filter* head = filter_avjpeg_init(captureSink(captured), width * bits / 8, width, 0, bits, sampling, 300, 300);
        for (const std::string& chunk : chunks) {
            // write takes a pointer to non-const bytes, so it gets a copy and the caller's chunk
            // stays as it was.
            std::string bytes = chunk;
            head->write(head, reinterpret_cast<uint8_t*>(bytes.data()), int(bytes.size()));
            filter_avjpeg_eos(head, 0, 16);
        }
        // Only the last finalize brings the stream out, since the page height in the frame is the
        // sum of all the chunks' lines.
        head->finalize(head, 1);
        EXPECT_TRUE(captured.finalized);
        EXPECT_EQ(captured.lines.size(), 1u);
        // The expectations above do not stop the function, so an empty capture is answered with an
        // empty string instead of an access to a missing line.
        return captured.lines.empty() ? "" : std::string(captured.lines[0].begin(), captured.lines[0].end());
    }
};

// The assembler is reached through the scantool program here and gets nothing but coded data, so
// all tables and headers in the result are its own. The chunk files keep their cjpeg headers for
// the comparison at the end.
TEST_F(Assembly, ThreeHeaderlessColourChunksBecomeRestartIntervals)
{
    const auto chunks = chunkFiles(100, 16, 3, true, "2x1");
    // Sampling type 2 has to agree with the 2x1 that cjpeg was given, because bare data carry no
    // hint of their sampling.
    std::string arguments = " jfif-assemble --width 100 --bits 24 --sampling 2 --dpi 300,300";
    for (size_t k = 0; k < chunks.size(); ++k)
        arguments += " --chunk " +
                     writeBytes("bare" + std::to_string(k), codedData(testsupport::readFile(chunks[k]))) + ":16";
    const std::string out = dir.file("out.jpg");
    const auto r = testsupport::run(filtertest::scantool() + arguments + " " + out, true);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string stream = testsupport::readFile(out);

    expectJpeginfoAccepts(stream);
    const auto segments = headerSegments(stream);
    // One DQT for each of the two tables and four DHT, then DRI right before the scan header, as
    // there is more than one chunk.
    EXPECT_EQ(markerList(stream),
              (std::vector<int>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDD, 0xDA}));
    for (const Segment& s : segments)
        if (s.marker == 0xDD) {
            EXPECT_EQ(be16(stream, s.at + 4), 7 * 2);
        }
    // Three intervals need two restart markers between them, numbered from 0xD0, and EOI closes
    // the data. A marker after the last chunk would make this list longer.
    EXPECT_EQ(markersInData(stream), (std::vector<int>{0xD0, 0xD1, 0xD9}));
    expectStackedDecodes(stream, chunks);
}

TEST_F(Assembly, OneGrayChunkHasNoRestartInterval)
{
    const auto chunks = chunkFiles(100, 16, 1, false, "");
    // Gray data need just one quantisation table and two Huffman tables, which the shorter marker
    // list below reflects. With a single chunk there is nothing to separate, so DRI is absent too.
    const std::string stream = assemble({codedData(testsupport::readFile(chunks[0]))}, 100, 8, 3);
    expectJpeginfoAccepts(stream);
    EXPECT_EQ(markerList(stream), (std::vector<int>{0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA}));
    const auto segments = headerSegments(stream);
    // Entries 3 and 4 of the list checked above are the two DHT segments; their sizes include
    // marker and length bytes, so the constant must count these as well.
    EXPECT_EQ(segments[3].bytes + segments[4].bytes, kHuffmanLuminanceBytes);
    EXPECT_EQ(stream.substr(stream.size() - 2), "\xFF\xD9");
    expectStackedDecodes(stream, chunks);
}

TEST_F(Assembly, CompleteChunksKeepTheFirstHeadersWithThePageHeight)
{
    // Chunks without restart intervals get a DRI segment in front; chunks
    // whose own interval is the chunk keep theirs (2 rows of units of 16 x 8).
    for (const bool ownInterval : {false, true}) {
        SCOPED_TRACE(ownInterval ? "own interval" : "no interval");
        // In the second round cjpeg restarts after every 2 rows of units. A chunk of 16 lines has
        // exactly 2 such rows, so the interval ends with the chunk and no restart marker falls
        // inside it.
        const auto chunks = chunkFiles(100, 16, 3, true, ownInterval ? "2x1 -restart 2" : "2x1");
        std::vector<std::string> complete;
        // The chunks are read into memory, and the comment segment is added to that copy only. Its
        // length is given as 7 because the text contains a zero byte; the files on disk remain the
        // reference for the decodes.
        for (const std::string& c : chunks)
            complete.push_back(testsupport::readFile(c));
        // A comment in the first chunk is dropped with its APP0.
        complete[0].insert(2, std::string("\xFF\xFE\x00\x05hey", 7));
        const std::string stream = assemble(complete, 100, 24, 2);
        expectJpeginfoAccepts(stream);
        // The place of 0xDD tells the cases apart: an interval of the chunk's own stays where
        // cjpeg put it, before the scan header, while an added one stands directly behind the new
        // APP0. Neither list has 0xFE, the comment that was inserted.
        EXPECT_EQ(markerList(stream),
                  ownInterval ? (std::vector<int>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDD, 0xDA})
                              : (std::vector<int>{0xE0, 0xDD, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
        // Each chunk's own frame says 16 lines, so 48 appears only if the height was rewritten in
        // the headers that were kept.
        expectFrameAndInterval(stream);
        EXPECT_EQ(markersInData(stream), (std::vector<int>{0xD0, 0xD1, 0xD9}));
        expectStackedDecodes(stream, chunks);
    }
}


// A first chunk whose kept header segments take `kept` bytes: a complete
// JPEG without APP0 and with an APP2 segment that makes up the size.
std::string chunkWithHeaders(const std::string& jpeg, size_t kept)
{
    // SOS is among these segments, so `kept` covers everything between SOI and the coded data
    // except APP0.
    const auto segments = headerSegments(jpeg);
    std::string out = "\xFF\xD8";
    size_t keptSoFar = 0;
    for (const Segment& s : segments)
        if (s.marker != 0xE0)
            keptSoFar += s.bytes;
    // This is unsigned arithmetic, so `kept` must exceed the other segments by at least 4 bytes,
    // the size of an empty APP2; a smaller value would wrap round to a huge one. If the others
    // took 600 bytes, 998 would leave 398: marker 2, length field 2 (holding 396) and 394 zeros.
    const size_t app2 = kept - keptSoFar;
    out += std::string{'\xFF', '\xE2', char((app2 - 2) >> 8), char(app2 - 2)} + std::string(app2 - 4, '\0');
    for (const Segment& s : segments)
        if (s.marker != 0xE0)
            out += jpeg.substr(s.at, s.bytes);
    return out + codedData(jpeg) + "\xFF\xD9";
}

TEST_F(Assembly, HeadersPutInFrontStayInsideTheReserve)
{
    const auto chunks = chunkFiles(100, 16, 2, true, "2x1");
    const std::string first = testsupport::readFile(chunks[0]), second = testsupport::readFile(chunks[1]);
    // In front of the kept segments go SOI and APP0 (20 bytes) and, for more
    // than one chunk, a DRI segment (6).
    const struct {
        const char* why;
        // The additions behind the table: 998 + 20 + 6 = 1024 just fits, 1000 + 20 + 6 = 1026 does
        // not, 1004 + 20 = 1024 fits when no DRI is needed, and 1010 + 20 = 1030 is too much even
        // for one chunk.
        size_t kept;
        int chunks;
        // Results of the first write and of the closing call. Missing room for SOI and APP0 is
        // reported with the first chunk, so nothing is collected afterwards; missing room for DRI
        // is reported only at the end.
        int atFirst, atEnd;
    } cases[] = {
        {"all headers fill the reserve exactly", 998, 2, kAVJFIFDone, kAVJFIFDone},
        {"no room left for the DRI segment", 1000, 2, kAVJFIFDone, kAVJFIFBadArguments},
        {"one chunk needs no DRI segment", 1004, 1, kAVJFIFDone, kAVJFIFDone},
        {"no room for SOI and APP0", 1010, 1, kAVJFIFBadArguments, kAVJFIFNothingCollected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        AVJFIFContext r;
        r.bits = 24;
        r.width = 100;
        r.samplingType = 2;
        r.restartInterval = c.chunks > 1 ? 1 : 0;
        r.luminanceTable = jpeg_quant_tables;
        r.chrominanceTable = jpeg_quant_tables + 64;
        const std::string head = chunkWithHeaders(first, c.kept);
        r.height = r.chunkLines = 16;
        EXPECT_EQ(AVJFIFWrite(&r, reinterpret_cast<const uint8_t*>(head.data()), head.size(), 0), c.atFirst);
        if (c.chunks > 1) {
            // The height grows with each chunk before it is written, so at the closing call it is
            // the height of the whole page.
            r.height += 16;
            EXPECT_EQ(AVJFIFWrite(&r, reinterpret_cast<const uint8_t*>(second.data()), second.size(), 0),
                      kAVJFIFDone);
        }
        // A null chunk of length 0 with the last argument 1 closes the page, which is when the
        // headers are completed.
        EXPECT_EQ(AVJFIFWrite(&r, nullptr, 0, 1), c.atEnd);
        if (c.atEnd == kAVJFIFDone) {
            // Both cases that succeed add up to 1024 bytes of headers, so no unused space may
            // remain in front of them.
            EXPECT_EQ(r.start, 0u) << "the headers begin the buffer";
            const std::string stream(reinterpret_cast<const char*>(r.buffer + r.start), r.length);
            expectJpeginfoAccepts(stream);
            expectStackedDecodes(stream, std::vector<std::string>(chunks.begin(), chunks.begin() + c.chunks));
        }
        // Also runs after the refused cases. The stream was copied into a string before, since the
        // buffer is gone after this call.
        AVJFIFFree(&r);
        EXPECT_EQ(r.buffer, nullptr);
    }
}

TEST(AVJFIF, PagesBeyondMemoryFailWithCode5)
{
    // The first buffer is sized from the page: here some 10^14 bytes.
    AVJFIFContext r;
    r.bits = 8;
    r.width = r.height = 1 << 30;
    r.luminanceTable = jpeg_quant_tables;
    // Without any 0xFF byte the chunk cannot pass for a JPEG with headers of its own.
    const Bytes chunk(1000, 0x55);
    EXPECT_EQ(AVJFIFWrite(&r, chunk.data(), chunk.size(), 0), kAVJFIFOutOfMemory);
    // After the failed allocation the context holds no buffer, and AVJFIFFree has to cope with
    // just that.
    EXPECT_EQ(r.buffer, nullptr);
    AVJFIFFree(&r);
}

TEST(AVJFIF, RefusesWhatItCannotAssemble)
{
    const Bytes chunk(100, 0x55);
    AVJFIFContext r;
    EXPECT_EQ(AVJFIFWrite(nullptr, chunk.data(), chunk.size(), 0), kAVJFIFBadArguments);
    EXPECT_EQ(AVJFIFWrite(&r, chunk.data(), chunk.size(), -1), kAVJFIFBadArguments);
    // A restart interval is stored in 16 bits, so 65535 is the largest possible and 70000 has to
    // be refused.
    r.restartInterval = 70000;
    EXPECT_EQ(AVJFIFWrite(&r, chunk.data(), chunk.size(), 0), kAVJFIFIntervalTooLarge);
    // Set back so that the closing call has one reason to fail: none of the refused chunks may
    // count as collected.
    r.restartInterval = 0;
    EXPECT_EQ(AVJFIFWrite(&r, nullptr, 0, 1), kAVJFIFNothingCollected);
    AVJFIFFree(&r);

    const struct {
        const char* why;
        int bits, samplingType;
        // A count: 0 gives neither table, 1 the luminance table alone, 2 both. Gray at 8 bits
        // would be content with one, colour is not.
        int tables;  // luminance, then chrominance
    } cases[] = {
        {"12 bits", 12, 3, 2},
        {"sampling type 5", 24, 5, 2},
        {"no quantisation tables", 8, 3, 0},
        {"colour without a chrominance table", 24, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        AVJFIFContext s;
        s.bits = c.bits;
        s.samplingType = c.samplingType;
        s.width = s.height = s.chunkLines = 16;
        s.luminanceTable = c.tables > 0 ? jpeg_quant_tables : nullptr;
        s.chrominanceTable = c.tables > 1 ? jpeg_quant_tables + 64 : nullptr;
        // Bad settings do not stop a headerless chunk from being collected. They come out at the
        // closing call, where headers have to be made from them.
        EXPECT_EQ(AVJFIFWrite(&s, chunk.data(), chunk.size(), 0), kAVJFIFDone);
        EXPECT_EQ(AVJFIFWrite(&s, nullptr, 0, 1), kAVJFIFBadArguments);
        AVJFIFFree(&s);
    }
}

TEST(AVJFIF, BilevelChunksGetAJbigHeader)
{
    AVJFIFContext r;
    r.bits = 1;
    // Width and height differ in each of their low bytes, so a swapped byte order or swapped
    // dimensions would show. They appear as 0, 0, 1, 2 and 0, 0, 3, 4 in the expected bytes, and
    // the chunk follows unchanged after 20 bytes of header.
    r.width = 0x0102;
    r.height = 0x0304;
    const Bytes chunk = {1, 2, 3};
    ASSERT_EQ(AVJFIFWrite(&r, chunk.data(), chunk.size(), 0), kAVJFIFDone);
    ASSERT_EQ(AVJFIFWrite(&r, nullptr, 0, 1), kAVJFIFDone);
    // The stream begins at `start`, not at the beginning of the buffer, and is copied before
    // AVJFIFFree releases it.
    const Bytes stream(r.buffer + r.start, r.buffer + r.start + r.length);
    EXPECT_EQ(stream, (Bytes{0, 0, 1, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0x80, 0x10, 0, 0, 0x40, 1, 2, 3}));
    AVJFIFFree(&r);
}

TEST(AVJFIF, RestartIntervalOfAChunk)
{
    const struct {
        int sampling, bits, width, lines;
        // Units across times units down, with the width rounded up: type 1 gives 7 x 1, type 3
        // gives 13 x 2 = 26. 20 lines are refused as no multiple of 8. 65535 x 64 gray pixels make
        // 8192 x 8 = 65536 units, one more than 16 bits hold.
        int result, interval;
    } cases[] = {
        {2, 24, 100, 16, kAVJFIFDone, 14},  // 7 units of 16 x 8 across, 2 down
        {1, 24, 100, 16, kAVJFIFDone, 7},
        {3, 24, 100, 16, kAVJFIFDone, 26},
        {4, 24, 100, 32, kAVJFIFDone, 26},
        {1, 8, 100, 16, kAVJFIFDone, 26},  // gray units are 8 x 8 whatever the type
        {2, 24, 100, 20, kAVJFIFBadArguments, -1},
        {2, 24, 0, 16, kAVJFIFBadArguments, -1},
        {5, 24, 100, 16, kAVJFIFBadArguments, -1},
        {3, 8, 65535, 64, kAVJFIFIntervalTooLarge, -1},
        {3, 1, 100, 16, kAVJFIFBilevel, 0},
        {3, 12, 100, 16, kAVJFIFBadArguments, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.sampling) + "/" + std::to_string(c.bits) + "/" + std::to_string(c.width) +
                     "/" + std::to_string(c.lines));
        // The preset -1 shows whether the function wrote a result: some refusals leave it alone,
        // while 1 and 12 bits set it to 0.
        int interval = -1;
        EXPECT_EQ(AVJFIFGetDRI(c.sampling, c.bits, c.width, c.lines, &interval), c.result);
        EXPECT_EQ(interval, c.interval);
    }
}

// ---- jpeg_fix_sof ------------------------------------------------------------

std::string piece(std::initializer_list<int> values)
{
    // Taking ints lets callers write bytes above 127 and computed values without narrowing errors,
    // and appending one by one keeps zero bytes.
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

// SOI, an APP0 of 4 bytes, then a frame of `width` x 3508.
std::string headerPiece(int width)
{
    // Offsets used by the cases below: the frame marker is at 8, its length 11 at 10, the height
    // 0x0DB4 at 13 and the width at 15. A width of 2480 is stored as 0x09 0xB0.
    return piece({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x0D, 0xB4,
                  width >> 8, width & 255, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xDA});
}

TEST(JpegFixSof, RewritesTheFirstPieceOnly)
{
    const struct {
        const char* why;
        // A 0 leaves that dimension as it is in the piece.
        int width, height;
        std::string first;
        std::string firstOut;
        const char* messages;
    } cases[] = {
        {"width 2480 over 2400", 2480, 0, headerPiece(2400), headerPiece(2480),
         "Updating JPEG width to: 2480 (was: 2400)\n"},
        {"height too", 2480, 100, headerPiece(2400), [] {
             std::string s = headerPiece(2480);
             // Bytes 13 and 14 are the frame's height, high byte first, so 0 and 100 stand for 100
             // lines.
             s[13] = 0, s[14] = 100;
             return s;
         }(),
         "Updating JPEG height to: 100 (was: 3508)\nUpdating JPEG width to: 2480 (was: 2400)\n"},
        {"widths under 10 are left alone", 9, 0, headerPiece(2400), headerPiece(2400), ""},
        {"a piece that is no JPEG", 2480, 0, piece({0x12, 0x34, 0x56, 0x78, 0x9A}), piece({0x12, 0x34, 0x56, 0x78, 0x9A}),
         "not a tag\nWarning: SOF not in first jpeg write, fixup skipped!\n"},
        {"a frame cut by the piece's end", 2480, 0, headerPiece(2400).substr(0, 16), headerPiece(2400).substr(0, 16),
         "Warning: SOF end past buffer boundary, fixup skipped!\n"},
        {"EOI first", 2480, 0, piece({0xFF, 0xD8, 0xFF, 0xD9, 0, 0}), piece({0xFF, 0xD8, 0xFF, 0xD9, 0, 0}),
         "EOI wo/ SOF segment?\n"},
        {"an extended frame", 2480, 0, piece({0xFF, 0xD8, 0xFF, 0xC1, 0, 11, 8, 0, 0}),
         piece({0xFF, 0xD8, 0xFF, 0xC1, 0, 11, 8, 0, 0}), "Unsupported segment type: c1 not updating SOF\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Captured captured;
        // A new chain for each case, because the filter treats its first piece differently and has
        // to start fresh.
        filter* head = filter_jpeg_fix_sof_init(captureSink(captured), c.width, c.height);
        testing::internal::CaptureStderr();
        filtertest::push(head, Bytes(c.first.begin(), c.first.end()));
        // A later piece holding a frame of its own passes untouched.
        const std::string later = headerPiece(1234).substr(8);
        // Cutting off 8 bytes makes this piece start right at its frame marker, with width 1234.
        // The captured messages must not mention it either.
        filtertest::push(head, Bytes(later.begin(), later.end()));
        head->finalize(head, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
        // Each push has to arrive as a piece of its own, neither merged nor split, also when the
        // fixup was skipped.
        ASSERT_EQ(captured.lines.size(), 2u);
        EXPECT_EQ(captured.lines[0], Bytes(c.firstOut.begin(), c.firstOut.end()));
        EXPECT_EQ(captured.lines[1], Bytes(later.begin(), later.end()));
    }
}

// ---- the jpeg filter ---------------------------------------------------------

class JpegFilter : public testing::Test
{
protected:
    testsupport::TempDir dir;

    std::string grayJpeg(int width, int height)
    {
        // Both file names are reused by the next call, but the JPEG is answered as a string, so
        // several can be held at once.
        const std::string page = dir.file("page.pgm"), jpeg = dir.file("page.jpg");
        filtertest::makePlasma(page, width, height, false);
        EXPECT_EQ(filtertest::judge("cjpeg -grayscale " + page + " > " + jpeg).status, 0);
        return testsupport::readFile(jpeg);
    }

    // The rows ezj decodes `jpeg` to.
    static std::vector<Bytes> rows(const std::string& jpeg)
    {
        ezjContext* c = ezjInit();
        EXPECT_EQ(ezjDecode(c, reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size()), kEzjDecoded);
        // Bytes per row, not pixels: three for each colour pixel, one for gray. The decoded rows
        // lie directly behind each other, so row y begins at y * w.
        const int w = ezjGetWidth(c) * (ezjIsColor(c) ? 3 : 1);
        std::vector<Bytes> out;
        for (int y = 0; y < ezjGetHeight(c); ++y)
            out.emplace_back(ezjGetImage(c) + size_t(y) * w, ezjGetImage(c) + size_t(y + 1) * w);
        // The rows were copied out before, as the image belongs to the context.
        ezjDone(c);
        return out;
    }

    static void writeAll(filter* head, const std::string& jpeg)
    {
        // In two pieces, as a scanner's blocks arrive.
        const size_t half = jpeg.size() / 2;
        // With an odd size the second piece is one byte longer. The cut may fall anywhere, so the
        // filter has to join the pieces before decoding.
        filtertest::push(head, Bytes(jpeg.begin(), jpeg.begin() + long(half)));
        filtertest::push(head, Bytes(jpeg.begin() + long(half), jpeg.end()));
    }
};

TEST_F(JpegFilter, HandsOnRowsOfTheLineLength)
{
    const std::string jpeg = grayJpeg(40, 24);
    const auto expected = rows(jpeg);
    // The first length equals the row, the second is shorter: of 40 bytes the first 30 must
    // arrive, and the next line must start with the next row, not with the 10 bytes left over.
    for (const int lineLength : {40, 30}) {
        SCOPED_TRACE(lineLength);
        Captured captured;
        filter* head = filter_jpeg_init(captureSink(captured), lineLength);
        writeAll(head, jpeg);
        head->finalize(head, 1);
        ASSERT_EQ(captured.lines.size(), expected.size());
        for (size_t r = 0; r < expected.size(); ++r)
            EXPECT_EQ(captured.lines[r], Bytes(expected[r].begin(), expected[r].begin() + lineLength)) << r;
        EXPECT_EQ(captured.status, 1);
    }
}

TEST_F(JpegFilter, RowsShorterThanTheLineAreCompletedWithZeros)
{
    // Each line goes through a filter that works on the whole line in place:
    // it must not reach the next row.
    const std::string jpeg = grayJpeg(16, 16);
    const auto expected = rows(jpeg);
    Captured captured;
    filter* head = filter_jpeg_init(filter_mirror_init(captureSink(captured), 20, 1), 20);
    testing::internal::CaptureStderr();
    writeAll(head, jpeg);
    head->finalize(head, 1);
    // The exact text shows that the warning comes once for the page, not once for each of the 16
    // short rows.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Warning: filter_jpeg_finalize: jpeg stride less bytes than configured\n");
    ASSERT_EQ(captured.lines.size(), 16u);
    for (size_t r = 0; r < 16; ++r) {
        // The 4 filling zeros stood at the end of the line, so after mirroring they come first,
        // followed by the row backwards.
        Bytes line(4, 0);
        line.insert(line.end(), expected[r].rbegin(), expected[r].rend());
        EXPECT_EQ(captured.lines[r], line) << r;
    }
}

TEST_F(JpegFilter, StatusZeroHandsNothingOn)
{
    Captured captured;
    filter* head = filter_jpeg_init(captureSink(captured), 40);
    writeAll(head, grayJpeg(40, 8));
    // The data were complete and decodable, so it is the status alone that suppresses the rows,
    // yet the end of the stream is still passed on.
    head->finalize(head, 0);
    EXPECT_TRUE(captured.lines.empty());
    EXPECT_TRUE(captured.finalized);
    EXPECT_EQ(captured.status, 0);
}

TEST_F(JpegFilter, StatusMinusOneKeepsTheChainForTheNextPage)
{
    const std::string first = grayJpeg(40, 8), second = grayJpeg(40, 16);
    Captured captured;
    filter* head = filter_jpeg_init(captureSink(captured), 40);
    writeAll(head, first);
    // Writes out the page without ending the sink. The filter must also forget the first page's
    // data, or the second one could not be decoded by itself.
    head->finalize(head, -1);
    EXPECT_EQ(captured.lines.size(), 8u);
    EXPECT_FALSE(captured.finalized);
    writeAll(head, second);
    head->finalize(head, 1);
    // The capture is never cleared, so this is the sum of both pages: 8 + 16 rows.
    EXPECT_EQ(captured.lines.size(), 24u);
    EXPECT_TRUE(captured.finalized);
    EXPECT_EQ(captured.status, 1);
}

// Data that are no JPEG image hand nothing on and end the chain as a failed
// stream, so the reader ends the page with an error.
TEST_F(JpegFilter, ADecodingErrorHandsNothingOn)
{
    Captured captured;
    filter* head = filter_jpeg_init(captureSink(captured), 40);
    testing::internal::CaptureStderr();
    filtertest::push(head, {'n', 'o', 't', ' ', 'J', 'P', 'E', 'G'});
    // The caller reports success with 1, and the filter has to turn that into 0 for the rest of
    // the chain.
    head->finalize(head, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Jpeg decoding error: 1\n");
    EXPECT_TRUE(captured.lines.empty());
    EXPECT_TRUE(captured.finalized);
    EXPECT_EQ(captured.status, 0);  // the stream failed
}

TEST_F(JpegFilter, APageTooLargeForMemoryIsDropped)
{
    // 2048 rows of a gigabyte each cannot be laid out.
    Captured captured;
    filter* head = filter_jpeg_init(captureSink(captured), 1 << 30);
    testing::internal::CaptureStderr();
    // The image itself is small, 8 x 2048; it is the configured line length that makes the output
    // 2^41 bytes.
    writeAll(head, grayJpeg(8, 2048));
    head->finalize(head, 1);
    // Looks for a part of the output only, so other messages may stand beside this one.
    EXPECT_THAT(testing::internal::GetCapturedStderr(),
                HasSubstr("filter_jpeg_finalize: out of memory, page dropped\n"));
    EXPECT_TRUE(captured.lines.empty());
    EXPECT_TRUE(captured.finalized);
}

TEST_F(JpegFilter, ScantoolJpegDecodeMatchesDjpeg)
{
    const std::string page = dir.file("page.ppm"), jpeg = dir.file("page.jpg"), ours = dir.file("ours.ppm"),
                      peer = dir.file("peer.ppm");
    // Neither side is a multiple of 16 (250 = 15 * 16 + 10, 130 = 8 * 16 + 2), so the blocks at
    // the right and bottom edges are only partly used and have to be cropped.
    filtertest::makePlasma(page, 250, 130, true);
    ASSERT_EQ(filtertest::judge("cjpeg " + page + " > " + jpeg + " && djpeg -pnm " + jpeg + " > " + peer).status, 0);
    const auto r = testsupport::run(filtertest::scantool() + " jpeg-decode " + jpeg + " " + ours, true);
    ASSERT_EQ(r.status, 0) << r.output;
    // The two decoders may round differently, so closeness is required instead of equal bytes; a
    // shifted or miscoloured image would fall far below 45 dB.
    EXPECT_GE(filtertest::psnr(filtertest::readPage(ours), filtertest::readPage(peer)), 45.0);
}

}  // namespace
