// Helpers of the geometry tests: images of every pixel format with known
// levels, raw sample access, a codec that records the fast paths offered to
// it, and PNM files for ImageMagick to judge.

#ifndef ONDREL_TESTS_PROCESSING_GEOMETRY_TEST_SUPPORT_HPP
#define ONDREL_TESTS_PROCESSING_GEOMETRY_TEST_SUPPORT_HPP

#include "image/Image.hpp"
#include "image/ImageCodec.hpp"
#include "image/ImageIterator.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace geometry {

struct Format {
    const char* name;
    int spp, bps;
};

// The eight pixel formats.
extern const std::vector<Format> kFormats;
// 8-bit gray, the format of most single-format cases.
extern const Format kGray8;

// The stored sample (not scaled) of channel c at (x, y).
int level(const Image& image, int x, int y, int c = 0);
void setLevel(Image& image, int x, int y, int c, int value);
// The largest level of the image's samples (1, 3, 15, 255, 65535).
int maxLevel(const Image& image);

// A w x h image whose levels are f(x, y, c) masked to the sample range.
// `padding` bytes of noise follow each row (a row stride beyond the fill).
Image makeImage(const Format& format, int w, int h, const std::function<int(int, int, int)>& f,
                unsigned padding = 0);
// Distinct-ish levels per pixel and channel for mapping tests.
int pattern(int x, int y, int c);

// True when both have the same geometry and format and every pixel's
// levels agree; the first difference goes into *why.
bool samePixels(const Image& a, const Image& b, std::string* why = nullptr);

// A background iterator holding one colour of the given format.
struct Background {
    Background(const Format& format, std::vector<int> levels);
    Image pixel;
    Image::iterator it;
};

// Records the fast paths offered to it; accepts them when `accept` is set.
class RecordingCodec : public ImageCodec
{
public:
    RecordingCodec(Image* image, bool accept) : ImageCodec(image), accept(accept) {}
    std::string getID() override { return "REC"; }
    bool writeImage(std::ostream*, Image&, int, const std::string&) override { return false; }
    bool flipX(Image&) override { return record("flipX"); }
    bool flipY(Image&) override { return record("flipY"); }
    bool rotate(Image&, double angle) override
    {
        return record("rotate " + std::to_string(int(angle))) && !declineTurns;
    }
    bool crop(Image&, unsigned x, unsigned y, unsigned w, unsigned h) override
    {
        return record("crop " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                      std::to_string(h));
    }
    bool scale(Image&, double, double, bool) override { return record("scale"); }
    // With `stored` set the codec decodes lazily: the image's buffer starts
    // empty and the first getRawData() copies these pixels in.
    void decodeNow(Image* image) override;

    std::unique_ptr<Image> stored;

    bool accept;
    bool declineTurns = false;  // a codec that can mirror but not turn
    std::vector<std::string> offers;

private:
    bool record(const std::string& what)
    {
        offers.push_back(what);
        return accept;
    }
};

// An image whose pixels `codec` holds until they are first needed; the
// codec is attached and keeps a copy of `pixels`.
void attachLazily(Image& image, const Image& pixels, RecordingCodec* codec);

// Writes 8-bit gray as P5 or 8-bit RGB as P6.
void writePnm(const std::string& path, const Image& image);
// Reads an 8-bit P5 or P6 file; an empty image when it cannot.
Image readPnm(const std::string& path);

}  // namespace geometry

#endif
