// The raster image: strides, resize and restride, copies, lazy decoding, flags.

#include "FakeCodec.hpp"

#include "image/Image.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// A w x h image of the given format whose bytes count up from `seed`.
void fill(Image& image, int w, int h, int spp, int bps, unsigned stride = 0, int seed = 1)
{
    // The sample layout must be set before resize, which works out the row size from spp and bps.
    // A stride of 0 asks for packed rows.
    image.spp = uint8_t(spp);
    image.bps = uint8_t(bps);
    image.resize(w, h, stride);
    uint8_t* p = image.getRawData();
    // The loop runs over whole strides, so padding bytes get values too. Values wrap at 256, and
    // the product is taken in 64 bits.
    for (uint64_t i = 0; i < uint64_t(image.stride()) * h; ++i)
        p[i] = uint8_t(seed + i);
}

// Compares only the stridefill bytes of each row, stepping through each image by its own stride.
// Two images with different padding therefore count as equal, and padding contents never matter.
// The sample layout is compared only through the row size it gives.
bool sameRows(const Image& a, const Image& b)
{
    if (a.w != b.w || a.h != b.h || a.stridefill() != b.stridefill())
        return false;
    for (int y = 0; y < a.h; ++y)
        if (std::memcmp(a.getRawData() + uint64_t(y) * a.stride(), b.getRawData() + uint64_t(y) * b.stride(),
                        a.stridefill()) != 0)
            return false;
    return true;
}

}  // namespace

TEST(Image, StridefillRoundsUpToWholeBytes)
{
    // The row size is w x spp x bps bits, rounded up: 5 pixels of 1x4 are 20 bits and take 3
    // bytes, 9 pixels of 1x1 take 2.
    struct Case {
        int w, spp, bps;
        uint32_t bytes;
    } const cases[] = {
        {1, 1, 1, 1}, {9, 1, 1, 2}, {8, 1, 1, 1}, {3, 1, 2, 1}, {5, 1, 4, 3},
        {3, 3, 16, 18}, {7, 4, 8, 28}, {0, 3, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " px of " << c.spp << "x" << c.bps);
        Image image;
        // The fields are set without resize because the row size follows from them alone and needs
        // no buffer. No row stride is set, so stride() must equal the packed size.
        image.w = c.w, image.spp = uint8_t(c.spp), image.bps = uint8_t(c.bps);
        EXPECT_EQ(image.stridefill(), c.bytes);
        EXPECT_EQ(image.stride(), c.bytes);
    }
}

TEST(Image, StrideBeyond32BitsThrows)
{
    Image image;
    // 2147483647 pixels of 8 bytes make rows of 17179869176 bytes, while a stride holds at most
    // 4294967295.
    image.w = 0x7fffffff, image.spp = 4, image.bps = 16;
    EXPECT_THROW(image.stridefill(), std::overflow_error);
    Image negative;
    negative.spp = 1, negative.bps = 8;
    EXPECT_THROW(negative.resize(-5, 2), std::overflow_error);
    // The geometry stays as it was, so the buffer still matches it.
    Image wide;
    fill(wide, 4, 4, 3, 16);
    EXPECT_THROW(wide.resize(0x7fffffff, 1), std::overflow_error);
    EXPECT_THROW(wide.resize(-5, 2), std::overflow_error);
    EXPECT_EQ(wide.w, 4);
    EXPECT_EQ(wide.h, 4);
}

TEST(Image, ResizeStoresAnExactStrideAsPackedAndMarksModified)
{
    Image image;
    image.spp = 3, image.bps = 8;
    // Four RGB pixels fill exactly 12 bytes, so a stride of 12 is stored as 0, the mark for packed
    // rows. The 16 below leaves 4 bytes of padding and is stored as given.
    image.resize(4, 2, 12);
    EXPECT_EQ(image.rowstride, 0u);
    EXPECT_TRUE(image.modified);

    image.resize(4, 2, 16);
    EXPECT_EQ(image.rowstride, 16u);
    EXPECT_EQ(image.stride(), 16u);

    image.modified = false;
    image.resize(4, 2, 16);  // same size still counts as a change
    EXPECT_TRUE(image.modified);
}

TEST(Image, ResizeToZeroAreaKeepsTheBufferAndFlags)
{
    Image image;
    fill(image, 4, 4, 1, 8);
    // Comparing the pointer, not just the contents, shows that a resize to no area neither frees
    // nor moves the buffer.
    uint8_t* before = image.getRawData();
    image.modified = false;
    image.resize(0, 4);
    EXPECT_EQ(image.getRawData(), before);
    EXPECT_FALSE(image.modified);
    image.resize(4, 0);
    EXPECT_EQ(image.getRawData(), before);
}

TEST(Image, ResizeKeepsLeadingBytes)
{
    Image image;
    fill(image, 4, 2, 1, 8);
    image.resize(4, 5);
    const uint8_t* p = image.getRawData();
    // fill wrote 1 to 8 into the two old rows. The stride is still 4, so they stay in place when
    // three rows are added; the contents of the new rows are not checked.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(p[i], i + 1);
}

TEST(Image, HugeAllocationFailsAndRestoresTheGeometry)
{
    Image image;
    fill(image, 4, 4, 1, 8);
    uint8_t* before = image.getRawData();
    // A row of 2147483632 bytes still fits a 32-bit stride, so the overflow check lets it pass and
    // the allocation itself has to fail. The old size and buffer must then still belong together.
    EXPECT_THROW(image.resize(0x7ffffff0, 0x7ffffff0), std::bad_alloc);
    EXPECT_EQ(image.w, 4);
    EXPECT_EQ(image.h, 4);
    EXPECT_EQ(image.getRawData(), before);
}

TEST(Image, RestrideKeepsEveryPixel)
{
    // At 1 and 4 bits the 13 pixels end inside a byte, giving rows of 2 and 7 bytes, so partly
    // used last bytes are moved as well.
    for (int bps : {1, 4, 8, 16}) {
        SCOPED_TRACE(bps);
        Image image, original;
        fill(image, 13, 5, 1, bps);
        // The assignment makes an independent copy with its own buffer, so restriding the image
        // cannot alter the reference.
        original = image;
        const uint32_t fillBytes = image.stridefill();

        image.restride(fillBytes + 7);
        EXPECT_EQ(image.stride(), fillBytes + 7);
        EXPECT_TRUE(sameRows(image, original));

        image.restride(fillBytes);
        EXPECT_EQ(image.stride(), fillBytes);
        EXPECT_TRUE(sameRows(image, original));

        // One byte less than a row needs would cut off pixels, so the call must throw and leave
        // the rows as they were.
        EXPECT_THROW(image.restride(fillBytes - 1), std::overflow_error);
        EXPECT_TRUE(sameRows(image, original));
    }
}

TEST(Image, RestrideToTheCurrentStrideDoesNothing)
{
    Image image;
    // A row needs 15 bytes, so the stride of 20 holds 5 bytes of padding.
    fill(image, 5, 3, 3, 8, 20);
    image.modified = false;
    image.restride(20);
    EXPECT_FALSE(image.modified);
    EXPECT_EQ(image.rowstride, 20u);
}

TEST(Image, CopyHasPackedRowsAndNoCodec)
{
    Image source;
    fill(source, 5, 3, 3, 8, 32);
    source.setResolution(300, 200);
    source.setCodec(new FakeCodec("FAKE"));

    Image copy(source);
    EXPECT_EQ(copy.rowstride, 0u);
    EXPECT_TRUE(copy.modified);
    EXPECT_EQ(copy.getCodec(), nullptr);
    EXPECT_EQ(copy.xres, 300);
    EXPECT_EQ(copy.yres, 200);
    EXPECT_TRUE(sameRows(copy, source));

    Image assigned;
    // Assigning to an existing image goes through the assignment operator, not the copy
    // constructor tested above; both must pack the rows.
    assigned = source;
    EXPECT_TRUE(sameRows(assigned, source));
    EXPECT_EQ(assigned.rowstride, 0u);
}

TEST(Image, TransferOwnershipMovesTheBuffer)
{
    Image source, target;
    fill(source, 3, 3, 1, 8);
    uint8_t* pixels = source.getRawData();
    // The target takes over the same buffer and the source is left with none, so the two never
    // share pixels.
    target.copyTransferOwnership(source);
    EXPECT_EQ(target.getRawData(), pixels);
    EXPECT_EQ(source.getRawData(), nullptr);
    EXPECT_TRUE(source.modified);
    EXPECT_EQ(target.w, 3);
}

TEST(Image, LazyDecodeRunsOnceAndLeavesTheImageUnmodified)
{
    // Declared before the images, so it outlives the codecs that were given its address and count
    // into it.
    FakeCounters counters;
    Image image;
    image.setCodec(new FakeCodec(&image, "FAKE", "FAKE 2 2 1 8 72 72", "\x01\x02\x03\x04", &counters));
    EXPECT_FALSE(image.modified);

    const Image& view = image;
    const uint8_t* p = view.getRawData();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[3], 4);
    view.getRawData();
    EXPECT_EQ(counters.decodes, 1);
    EXPECT_FALSE(image.modified);

    // Copying from a lazily loaded image decodes the source first.
    Image lazy;
    lazy.setCodec(new FakeCodec(&lazy, "FAKE", "FAKE 2 1 1 8 0 0", "\x09\x08", &counters));
    Image copy(lazy);
    EXPECT_EQ(counters.decodes, 2);
    EXPECT_FALSE(lazy.modified);
    EXPECT_EQ(copy.getRawData()[0], 9);
}

TEST(Image, SetCodecReplacesAndClearsFlags)
{
    FakeCounters counters;
    Image image;
    image.modified = image.meta_modified = true;
    auto* first = new FakeCodec(&image, "FAKE", "", "", &counters);
    image.setCodec(first);
    EXPECT_FALSE(image.modified);
    EXPECT_FALSE(image.meta_modified);
    // Were the old codec deleted before the same pointer was stored, the image would keep a
    // dangling one.
    image.setCodec(first);  // the same codec stays alive
    EXPECT_EQ(image.getCodec(), first);

    // The flags are set again to show that removing the codec, unlike attaching one, leaves them
    // alone.
    image.modified = image.meta_modified = true;
    image.setCodec(nullptr);
    EXPECT_EQ(image.getCodec(), nullptr);
    EXPECT_TRUE(image.modified);
    EXPECT_TRUE(image.meta_modified);
}

TEST(Image, SetResolutionMarksOnlyRealChanges)
{
    Image image;
    // A new image already has resolution 0 x 0, so this call changes nothing.
    image.setResolution(0, 0);
    EXPECT_FALSE(image.meta_modified);
    image.setResolution(300, 300);
    EXPECT_TRUE(image.meta_modified);
}

TEST(Image, TypeCodesAndTheUnhandledDiagnostic)
{
    struct Case {
        int spp, bps, code;
    } const cases[] = {
        {1, 1, GRAY1}, {1, 2, GRAY2}, {1, 4, GRAY4}, {1, 8, GRAY8}, {1, 16, GRAY16},
        {3, 8, RGB8},  {4, 8, RGBA8}, {3, 16, RGB16}, {2, 8, GRAY16}, {1, 32, RGBA8},
    };
    for (const auto& c : cases) {
        Image image;
        image.spp = uint8_t(c.spp), image.bps = uint8_t(c.bps);
        EXPECT_EQ(image.Type(), c.code) << c.spp << "x" << c.bps;
    }
    Image odd;
    odd.spp = 1, odd.bps = 12;  // only the product counts: 1 x 32 would be RGBA8
    // The capture must start before Type() runs, since that call prints the message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(odd.Type(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled spp/bps in /Sources/unified/image/Image:265\n");
}

TEST(Image, RawDataEndIsComputedIn64Bits)
{
    Image image;
    // A row holds 21 bytes of pixels in a stride of 24. The end lies after three full strides,
    // padding of the last row included: 72 bytes.
    fill(image, 7, 3, 3, 8, 24);
    EXPECT_EQ(image.getRawDataEnd() - image.getRawData(), 72);

    // A page of 65536 x 65537 gray pixels ends 4 GiB and 64 KiB after its
    // start, past what 32 bits hold. Only the end is computed: a small
    // buffer stands in for the page's, and nothing touches it.
    Image huge;
    huge.spp = 1, huge.bps = 8;
    huge.setRawData(static_cast<uint8_t*>(std::malloc(1)));
    // Width and height are set directly because resize would allocate the whole page. In 32 bits
    // the product 4295032832 would wrap to 65536.
    huge.w = 65536, huge.h = 65537;
    EXPECT_EQ(uint64_t(huge.getRawDataEnd() - huge.getRawData()), uint64_t(65536) * 65537);
}
