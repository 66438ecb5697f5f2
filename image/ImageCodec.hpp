// The codec interface and the process-wide codec registry.
//
// A codec constructed without an image is a prototype: it stands in the
// registry for its format, and Read, Write and MultiWrite call it. A codec
// constructed with an image belongs to that image, which deletes it; it keeps
// the encoded data to decode lazily (decodeNow), to write it back unchanged
// while the image is not modified, or to transform it without decoding (the
// fast paths, slots 9 to 14, offered only while the image is not modified).
//
// The registry is filled once at start-up by registerStandardCodecs() before
// any other thread runs, and only read afterwards; it has no lock.
//
// Results of a read: 0 nothing read; > 0 read (single-image codecs 1, a
// multi-page TIFF its page count on page 0); < 0 read, |result| images in the
// source, and the codec attached to the image has taken over the stream: the
// caller must neither close nor free it, so such streams are heap objects.
//
// Exceptions: codecs throw std::runtime_error ("read error", "write error"),
// std::bad_alloc and std::overflow_error on damaged or hostile input, and
// these propagate through Read, Write and MultiWrite. Every caller that reads
// untrusted files catches them.

#ifndef ONDREL_IMAGE_IMAGE_CODEC_HPP
#define ONDREL_IMAGE_IMAGE_CODEC_HPP

#include <iosfwd>
#include <list>
#include <memory>
#include <string>

class Image;
class RowDecoder;

class ImageCodec
{
public:
    ImageCodec();
    explicit ImageCodec(Image* image);
    // A prototype removes its registry entries.
    virtual ~ImageCodec();

    // The format's short identifier ("TIF", "PNG", "JPEG", "BMP", "PDF", "PNM").
    virtual std::string getID() = 0;
    virtual int readImage(std::istream* stream, Image& image, const std::string& decompress);
    // Reads image `index`; the base reads index 0 through the form above.
    virtual int readImage(std::istream* stream, Image& image, const std::string& decompress, int index);
    virtual bool writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress) = 0;
    // A multi-image writer owned by the caller, or null for single-image formats.
    virtual ImageCodec* instanciateForWrite(std::ostream* stream, const std::string& compress);
    virtual bool Write(Image& image, int quality, const std::string& compress, int index);
    virtual void decodeNow(Image* image);
    // Whether this bound codec can decode `image` in row order (without
    // decoding it whole), as decodeInOrder offers; the base cannot.
    virtual bool decodesInOrder(const Image& image);
    // A decoder of the kept data in row order giving the pixels decodeNow
    // would, or null when the codec cannot start one (the caller then decodes
    // the image whole, which reports the failure).
    virtual std::unique_ptr<RowDecoder> decodeInOrder(Image& image);

    // Fast paths on the kept data; false declines and the caller does the work.
    virtual bool flipX(Image& image);
    virtual bool flipY(Image& image);
    virtual bool rotate(Image& image, double angle);
    virtual bool crop(Image& image, unsigned x, unsigned y, unsigned w, unsigned h);
    virtual bool toGray(Image& image);
    virtual bool scale(Image& image, double xscale, double yscale, bool fixed);

    static std::string getExtension(const std::string& filename);
    // Strips a "codec:" prefix from the file name and returns the codec name.
    static std::string getCodec(std::string& filename);

    // An empty codec name probes the registered formats in order.
    static int Read(std::istream* stream, Image& image, std::string codec = "", const std::string& decompress = "",
                    int index = 0);
    // "-" is standard input. A file name may carry a codec prefix.
    static int Read(std::string file, Image& image, const std::string& decompress = "", int index = 0);
    static bool Write(std::ostream* stream, Image& image, std::string codec, std::string ext, int quality = 75,
                      const std::string& compress = "");
    // "-" is standard output. A named file is written under a temporary name
    // and renamed on success, so a failed write leaves an old file untouched.
    static bool Write(std::string file, Image& image, int quality = 75, const std::string& compress = "");
    static ImageCodec* MultiWrite(std::ostream* stream, std::string codec, std::string ext,
                                  const std::string& compress = "");

    struct loader_ref {
        const char* ext;
        ImageCodec* loader;
        bool primary_entry;
        bool via_codec_only;
    };

    static void registerCodec(const char* ext, ImageCodec* loader, bool via_codec_only = false,
                              bool push_back = false);
    static void unregisterCodec(ImageCodec* loader);

    // The registry, front to back in probe order; null while empty.
    static std::list<loader_ref>* loader;

protected:
    Image* _image;
};

// Registers the system's codecs in the order that yields the probe order
// TIFF, PNG, JPEG, BMP, PDF, PNM. The PDF codec lives above this library, so
// its prototype is handed in (null until it exists) and takes its slot between
// the PNM and BMP names. Calling it again does nothing.
void registerStandardCodecs(ImageCodec* pdfPrototype = nullptr);

#endif
