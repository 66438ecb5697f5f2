// The TIFF codec: multi-page writer (TiffWriter.cpp), reader (TiffReader.cpp)
// and the IFD chain walk and field type sizes both share (TiffChain.cpp).
//
// Every page is written as one strip: pixel data, the values that do not fit
// into their IFD entries, then the IFD, whose offset finally replaces the 0
// next-IFD field that ended the file. After every page the stream holds a
// complete TIFF file. The codec never stays attached to an image.
//
// A multi-page writer from instanciateForWrite borrows its stream: the caller
// keeps it open while writing and deletes the writer, which writes nothing
// more, before closing the stream. Appending needs a stream that is open for
// reading and writing (a file stream or a string stream).
//
// The reader keeps two kinds of page, as the file holds them, in a codec
// bound to the image, which decodes them when the pixels are first needed:
// a bilevel page coded as one Group 4 strip, which that codec, while the
// pixels are unchanged, hands to writers that take fax data as it is (the
// PDF writer), as the JPEG codec hands on its kept file; and a page of
// strips that decode one after another into finished rows (uncompressed,
// LZW, deflate or PackBits strips of whole pixels, needing no step after
// decoding but the byte order and the horizontal predictor), whose rows
// writers can then take strip by strip without the whole page in memory,
// and which the codec lets go once the page is decoded. Such a page read
// from a regular file (a FileInput) keeps a descriptor of its own on the
// file and reads each strip again when it decodes, so its strips are never
// all in memory; a file changed in place after the read (cut, rewritten)
// gives white rows with a line on standard error. Every other page is
// decoded at once. The reader returns
// 0, with the stream at offset 0, for a stream that holds no TIFF file, a
// page index beyond the last page and a page it refuses (with a diagnostic);
// damaged strips are reported and left white. Field reads past the end of
// the stream throw std::runtime_error("read error") to the caller.
//
// Failures: the writers return false for requests they refuse (with a
// diagnostic on standard error) and throw std::runtime_error("write error")
// when the stream fails under a field write.

#ifndef ONDREL_IMAGE_TIFF_CODEC_HPP
#define ONDREL_IMAGE_TIFF_CODEC_HPP

#include "image/ImageCodec.hpp"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The strips of a page kept for decoding in row order (TiffReader.cpp).
struct TiffKeptStrips;

class TIFF2Codec : public ImageCodec
{
public:
    // The registry's prototype.
    TIFF2Codec();
    // Bound to `image`, whose page is the Group 4 strip `group4` of
    // `columns` x `rows` pixels, decoded with BlackIs1 `blackIs1` (true for a
    // BlackIsZero page).
    TIFF2Codec(Image* image, std::string group4, int columns, int rows, bool blackIs1);
    // Bound to `image`, whose page is the kept strips `strips`.
    TIFF2Codec(Image* image, std::shared_ptr<const TiffKeptStrips> strips);

    std::string getID() override;

    using ImageCodec::readImage;
    // Reads page `index`; on page 0 the result is the number of pages.
    int readImage(std::istream* stream, Image& image, const std::string& decompress, int index) override;
    // Writes the image as page 0 at the stream's position.
    bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) override;
    // A writer of a multi-page file. With "append" the stream's IFD chain is
    // walked first, and null is returned when it holds no sound TIFF file.
    ImageCodec* instanciateForWrite(std::ostream* stream, const std::string& compress) override;
    // Appends one page; pages come with the indices 0, 1, 2, ...
    bool Write(Image& image, int quality, const std::string& compress, int index) override;

    // Decodes the kept Group 4 strip or strips into the image (the bound forms only).
    void decodeNow(Image* image) override;
    // Kept strips decode in row order, a strip at a time.
    bool decodesInOrder(const Image& image) override;
    std::unique_ptr<RowDecoder> decodeInOrder(Image& image) override;
    // The kept Group 4 strip of `image`, while its pixels are the ones the
    // strip decodes to: the data a writer may take as it is, to be decoded
    // with BlackIs1 `blackIs1`. Null for every other codec and image, and for
    // a strip that other decoders may read otherwise than ours (a run of no
    // length, a run past the row's end: see FaxRows), which a writer must
    // code anew from the pixels. The first call decodes the strip to find out.
    const std::string* keptGroup4(const Image& image, bool& blackIs1) const;

    // The page reader; with `walkOnly` it only counts pages (see TiffReader.cpp).
    int readImageImpl(std::istream* stream, Image& image, const std::string& decompress, int index, bool walkOnly);
    // The page writer behind writeImage and Write.
    bool writeImageImpl(std::ostream* stream, const Image& image, int quality, const std::string& compress,
                        int index);

private:
    TIFF2Codec(std::ostream* stream, bool append);

    std::ostream* _stream;  // of a multi-page writer; not owned
    // A writer made with "append" adds every page to the end of the existing
    // file in that file's byte order, whatever the page's own options say.
    bool _append;
    // Once a page is written, further pages keep its byte order: one file
    // has one byte order.
    bool _started;
    bool _bigEndian;
    // Of a codec bound to a lazily read Group 4 page.
    std::string _group4;
    int _columns;
    int _rows;
    bool _blackIs1;
    // Whether every decoder reads the kept strip as ours does; found out once.
    mutable std::optional<bool> _group4Portable;
    // Of a codec bound to a page kept as strips.
    std::shared_ptr<const TiffKeptStrips> _strips;
};

// The prototype that registerStandardCodecs() registers as "tif".
ImageCodec* tiff2Loader();

// More IFDs than any scanned document has; past this a chain is damage.
constexpr uint32_t kMaxTiffPages = 1u << 20;

// Where a TIFF file's IFD chain ends, as walkTiffChain finds it.
struct TiffChain {
    bool bigEndian = false;
    uint32_t pages = 0;            // IFDs in the chain
    uint64_t lastNextField = 4;    // offset of the next-IFD field that holds 0
};

// Checks the header ("II" or "MM", 42) and follows the IFD chain from the
// first IFD to the one whose next-IFD offset is 0, leaving the stream's input
// position just after that field. False, with a diagnostic, for a stream that
// holds no TIFF header, an offset outside the stream, an IFD visited twice or
// a chain longer than any real document; the stream's state is then cleared.
bool walkTiffChain(std::istream& stream, TiffChain& chain);

// The bytes of one value of TIFF field type `type`: 2 for SHORT and SSHORT, 4
// for LONG, SLONG and FLOAT, 8 for RATIONAL, SRATIONAL and DOUBLE, 1 for
// every other type (BYTE, ASCII, SBYTE, UNDEFINED and unknown ones).
int tiffTypeSize(int type);

// Writes one value in the file's byte order and returns the output position
// before it; throws std::runtime_error("write error") on a failed stream.
// Instantiated for short, int, double, float, signed char, unsigned int,
// unsigned short and unsigned char. `width` 0 means sizeof(T).
template <typename T>
std::streampos tiffWrite(std::ostream* stream, bool bigEndian, const T& value, int width = 0);

// Writes the values of one out-of-line field of TIFF type `type` and returns
// the position of the first, the offset its entry stores.
std::streampos tiffWriteArray(std::ostream* stream, bool bigEndian, int type, const std::vector<double>& values);

// Reads one value in the file's byte order; throws std::runtime_error("read
// error") when the stream fails. Instantiated for short, int, double, float,
// signed char, unsigned int, unsigned short and unsigned char. `width` 0
// means sizeof(T).
template <typename T>
T tiffRead(std::istream* stream, bool bigEndian, int width = 0);

// The `count` values of a field of TIFF type `type` as doubles (RATIONALs as
// their truncated quotients, UNDEFINED and unknown types as NaN, reading
// nothing).
std::vector<double> tiffReadArray(std::istream* stream, bool bigEndian, int type, int count);

// The `count` bytes of an ASCII field, split at every 0 byte.
std::vector<std::string> tiffReadStrArray(std::istream* stream, bool bigEndian, int type, int count);

// With the stream at the start of an IFD, moves it to the next IFD and
// returns that IFD's offset, or 0 at the end of the chain (or when the next
// IFD cannot be reached).
uint32_t seekNextIFD(std::istream* stream, bool bigEndian, bool quiet);

#endif
