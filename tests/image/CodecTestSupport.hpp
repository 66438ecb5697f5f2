// Helpers for the codec suites: test images of every format, pixel
// comparison that ignores padding, in-memory reads and writes through one
// codec, and a stream that fails like a full disk.

#ifndef ONDREL_TESTS_IMAGE_CODEC_TEST_SUPPORT_HPP
#define ONDREL_TESTS_IMAGE_CODEC_TEST_SUPPORT_HPP

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

namespace codectest {

struct Format {
    const char* name;
    int spp;
    int bps;
};

// The eight pixel formats.
extern const std::vector<Format> kFormats;

// An image of the format whose samples run through the format's whole range
// in an irregular pattern (every row differs, the last pixels of a row too).
Image patterned(int w, int h, int spp, int bps);

// The sample values of pixel (x, y), one per sample, at the image's depth.
std::vector<unsigned> pixelAt(const Image& image, int x, int y);

// True when both images have the same geometry, format and samples; the
// first difference is described in `why`.
bool samePixels(const Image& a, const Image& b, std::string& why);

// Reads `bytes` through the named codec; the result of its readImage.
int readWith(ImageCodec& codec, const std::string& bytes, Image& image);
// The codec's readImage result and what it wrote to standard error.
int readWithDiagnostic(ImageCodec& codec, const std::string& bytes, Image& image, std::string& diagnostic);
// Writes through the codec into a string; false when the codec failed.
bool writeWith(ImageCodec& codec, Image& image, std::string& bytes, const std::string& options = "",
               int quality = 75);

// Accepts `room` bytes, then fails every write, as a full disk does.
class FullDisk : public std::streambuf
{
public:
    explicit FullDisk(size_t room) : room(room) {}

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
    size_t room;
};

// `data` compressed by zlib at level 6; windowBits as zlib takes them
// (negative: raw deflate without the zlib wrapper).
std::string deflated(const std::string& data, int windowBits = 15);

// Writes the image's pixels to `path` as a PAM file made without any codec
// of ours, for a judge to compare with; returns the path.
std::string rawReference(const Image& image, const std::string& path);

// Runs an ImageMagick comparison of two files:
// the count of differing pixels for "AE", the normalised largest difference
// (0..1) for "PAE".
double compareFiles(const std::string& metric, const std::string& a, const std::string& b);

// Reads a file some other program wrote through `codec` and expects the
// layout given and ImageMagick's reading of the same file: the same pixels,
// or none differing by more than `tolerance` (0..1) when it is not 0.
// `scratch` names a file the reference may be written to.
void expectReadsLikeImageMagick(ImageCodec& codec, const std::string& file, int spp, int bps, double tolerance,
                                const std::string& scratch);

}  // namespace codectest

#endif
