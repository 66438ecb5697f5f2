// Rows of an image in order, for writers that take them top to bottom.
//
// A decoded image gives its rows from its own buffer. A lazily read image
// that is still unmodified and undecoded, whose codec can decode in order,
// gives them band by band from that codec decoding into a small buffer, so
// writing it never holds the whole page; the image itself stays lazy, and a
// later getRawData() still decodes it whole. A streamed band holds exactly
// the pixels the whole decode would have put in those rows, damaged data
// included (the codecs fill what they cannot decode as their whole decode
// does).
//
// Call order: construct, check ready(), then next() until it gives no rows.
// The image and its codec must outlive the rows and stay unchanged while
// they are read. Decoders throw what the codec's whole decode throws.

#ifndef ONDREL_IMAGE_IMAGE_ROWS_HPP
#define ONDREL_IMAGE_IMAGE_ROWS_HPP

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class Image;

// A codec's decoder of its kept data in row order (see ImageCodec::decodeInOrder).
class RowDecoder
{
public:
    virtual ~RowDecoder() = default;
    // The rows one call decodes best (a strip, a row group).
    virtual uint32_t bandRows() const = 0;
    // Decodes the next `count` rows into `into`, rows `stride` bytes apart;
    // `count` is a multiple of bandRows() but for the last rows of the page.
    virtual void decodeRows(uint8_t* into, size_t stride, uint32_t count) = 0;
};

// Whether writing `image` streams: a codec is bound to it that decodes in
// order, and the image is unmodified and not yet decoded.
bool streamsRows(const Image& image);

class ImageRows
{
public:
    struct Band {
        const uint8_t* first = nullptr;
        uint32_t count = 0;  // 0 once every row was given
        size_t stride = 0;
    };

    explicit ImageRows(const Image& image);
    ~ImageRows();
    ImageRows(const ImageRows&) = delete;
    ImageRows& operator=(const ImageRows&) = delete;

    // False when the image has no pixels to give (nothing to decode).
    bool ready() const { return decoder || pixels; }
    // The next rows in order: all that are left of a decoded image, one band
    // of a streamed one.
    Band next();

private:
    std::unique_ptr<RowDecoder> decoder;
    const uint8_t* pixels = nullptr;  // of a decoded image
    std::vector<uint8_t> band;
    size_t stride = 0;
    uint32_t height = 0;
    uint32_t given = 0;  // rows handed out so far
};

#endif
