// Rows of an image in order: from its buffer or from its codec, band by band.

#include "image/ImageRows.hpp"

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <algorithm>

namespace {

// Rows per band when the decoder's own band would be tiny: fewer, larger
// calls keep the writers' per-band work (a write, a compressor call) small.
constexpr uint32_t kMinBandBytes = 1 << 16;

}  // namespace

bool streamsRows(const Image& image)
{
    ImageCodec* codec = image.getCodec();
    return codec && !image.modified && !image.isDecoded() && image.w > 0 && image.h > 0 &&
           codec->decodesInOrder(image);
}

ImageRows::ImageRows(const Image& image)
{
    if (streamsRows(image))
        decoder = image.getCodec()->decodeInOrder(const_cast<Image&>(image));
    if (!decoder) {
        pixels = image.getRawData();
        stride = image.stride();
        height = pixels && image.h > 0 ? uint32_t(image.h) : 0;
        return;
    }
    stride = image.stridefill();
    height = uint32_t(image.h);
    uint32_t rows = std::max<uint32_t>(decoder->bandRows(), 1);
    if (uint64_t(rows) * stride < kMinBandBytes)
        rows *= uint32_t((kMinBandBytes + uint64_t(rows) * stride - 1) / (uint64_t(rows) * stride));
    rows = std::min(rows, height);
    band.resize(size_t(rows) * stride);
}

ImageRows::~ImageRows() = default;

ImageRows::Band ImageRows::next()
{
    if (given >= height)
        return {};
    if (!decoder) {
        const Band all{pixels + size_t(given) * stride, height - given, stride};
        given = height;
        return all;
    }
    const uint32_t count = std::min<uint32_t>(uint32_t(band.size() / stride), height - given);
    decoder->decodeRows(band.data(), stride, count);
    given += count;
    return {band.data(), count, stride};
}
