// Fuzz harness: the page operations a script or a profile drives, on a small
// image of any of the eight pixel formats, with arguments from the input's
// first bytes (edge values among them) and its pixels from the rest.

#include "deskew/Deskew.hpp"
#include "image/Colorspace.hpp"
#include "image/Image.hpp"
#include "image/ImageIterator.hpp"
#include "image/Tone.hpp"
#include "processing/AutoColor.hpp"
#include "processing/BlankPage.hpp"
#include "processing/Composition.hpp"
#include "processing/Convolution.hpp"
#include "processing/Crop.hpp"
#include "processing/CropRotate.hpp"
#include "processing/Dither.hpp"
#include "processing/Bilevel.hpp"
#include "processing/Median.hpp"
#include "processing/Orientation.hpp"
#include "processing/Rotate.hpp"
#include "processing/Scale.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace {

// Turns an input into one image and two operation numbers, then runs both in turn on that image,
// so the second meets whatever size and format the first left behind. Five bytes choose the
// format, width, height and the two operations, the next 32 are a pool of arguments, and the
// pixels start at byte 37. Both operations draw from one cursor over the pool, the second
// continuing where the first stopped. Results are compared with nothing: a run fails by crashing,
// by a sanitizer report or by an exception not derived from std::exception.
struct Format {
    uint8_t spp;
    uint8_t bps;
};
constexpr Format kFormats[] = {{1, 1}, {1, 2}, {1, 4}, {1, 8}, {1, 16}, {3, 8}, {3, 16}, {4, 8}};
constexpr int64_t kMaxSecondPixels = 40000;
constexpr const char* kSpaces[] = {"gray1", "gray2", "gray4", "gray8", "gray16", "rgb8", "rgb16", "rgba8", "bogus"};

// Reads the input's bytes in order; past the end, zeros.
class Bytes
{
public:
    Bytes(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // Folds a byte into the range, both ends included: small(-20, 40) has 61 values, so byte 200
    // gives 200 % 61 - 20 = -3. high must not be below low.
    int small(int low, int high) { return low + byte() % (high - low + 1); }
    // Bytes 0 to 9 pick an edge value; the others give sixteenths from -7.375 (byte 10) to 7.9375
    // (byte 255). A used-up input reads as byte 0 and so gives 0.
    double real()
    {
        constexpr double kEdges[] = {0, -1, 1e-9, 0.5, 1, 2, 1e9, -1e9, std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity()};
        const uint8_t b = byte();
        if (b < std::size(kEdges))
            return kEdges[b];
        return (int(b) - 128) / 16.0;
    }
    // Hands out what is left without moving the cursor. byte() never moves `at` past size, so the
    // count cannot wrap below zero.
    const uint8_t* rest(size_t& count)
    {
        count = size - at;
        return data + at;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

void fill(Image& image, Bytes& in, const Format& format, int w, int h)
{
    image.spp = format.spp;
    image.bps = format.bps;
    image.resize(w, h);
    size_t count;
    const uint8_t* pixels = in.rest(count);
    uint8_t* to = image.getRawData();
    const size_t bytes = size_t(image.stride()) * size_t(h);
    // Repeats the pixel bytes until every row is full, padding included. With none left, a fixed
    // pattern stands in, which also keeps the remainder from dividing by zero.
    for (size_t i = 0; i < bytes; ++i)
        to[i] = count ? pixels[i % count] : uint8_t(i * 37);
}

// The cases run from 0 to 33, the range from which the caller draws both numbers; a new operation
// needs those draws widened too.
void operate(Image& image, Bytes& in, int op)
{
    // Made anew for each operation, over the image as it is by then. Cases 3, 22 and 32
    // dereference it and drop the result before passing it on.
    Image::iterator background(&image, false);
    switch (op) {
    case 0: scale(image, in.real(), in.real(), in.byte() & 1); break;
    case 1: box_scale(image, in.real(), in.real(), in.byte() & 1); break;
    case 2: bilinear_scale(image, in.real(), in.real(), in.byte() & 1); break;
    case 3: *background; rotate(image, in.real() * 10, background); break;
    case 4: rot90(image, in.small(-1, 1) * 90); break;
    case 5: flipX(image); flipY(image); break;
    case 6: crop(image, in.small(-20, 40), in.small(-20, 40), unsigned(in.small(0, 50)), unsigned(in.small(0, 50))); break;
    case 7: fastAutoCrop(image); break;
    case 8: {
        const int n = in.small(0, 5);
        // Room for the largest n, 5 x 5. All 25 values are drawn whatever n is, so this case uses
        // 27 of the 32 argument bytes and leaves five for a second operation, which reads zeros
        // after them.
        double kernel[25];
        for (double& k : kernel)
            k = in.small(-4, 4);
        convolution_matrix(image, kernel, n, n, in.real());
        break;
    }
    case 9: FloydSteinberg(image, in.small(-1, 300)); break;
    case 10: median(image, unsigned(in.small(0, 5))); break;
    case 11: smooth(image, in.small(-1, 5)); break;
    case 12: borderfill(image, in.small(-3, 30), in.small(-3, 30)); break;
    case 13: colorspace_by_name(image, kSpaces[in.byte() % std::size(kSpaces)], in.byte()); break;
    case 14: invert(image); break;
    case 15: brightness_contrast_gamma(image, in.real(), in.real(), in.real()); break;
    case 16: normalize(image, in.byte(), in.byte()); break;
    case 17: autoInvert(image); autoWhite(image); break;
    case 18: deskewParameters(image, in.small(-2, 30), in.small(-2, 30)); break;
    case 19: deskew(image, in.small(-2, 30), in.small(-2, 30)); break;
    case 20: deskewFlatbed(image); break;
    case 21: {
        // Drawn freely instead of taken from deskewParameters, so the rectangle may lie outside
        // the image or have a negative size.
        deskew_rect rect;
        rect.x = in.small(-10, 40);
        rect.y = in.small(-10, 40);
        rect.width = in.small(-2, 50);
        rect.height = in.small(-2, 50);
        rect.x_back = in.small(-10, 40);
        rect.y_back = in.small(-10, 40);
        rect.angle = float(in.real());
        std::unique_ptr<Image> result(deskewApply(image, rect, in.byte() & 1));
        break;
    }
    case 22: {
        *background;
        std::unique_ptr<Image> result(copy_crop_rotate(image, in.small(-10, 40), in.small(-10, 40),
                                                       unsigned(in.small(0, 50)), unsigned(in.small(0, 50)),
                                                       in.real() * 10, background));
        break;
    }
    case 23: detect_empty_page(image, in.real() * 10, in.small(-2, 30), in.small(-2, 30)); break;
    case 24: {
        // A separate copy, so that the image is not appended to itself.
        Image other(image);
        append2(image, other);
        break;
    }
    case 25: {
        std::unique_ptr<Image> right(splitBook(image));
        break;
    }
    case 26: hue_saturation_lightness(image, in.real() * 30, in.real(), in.real()); break;
    // EXIF orientations run from 1 to 8; 0 and 9 try the values just outside.
    case 27: exif_rotate(image, unsigned(in.small(0, 9))); break;
    case 28: autoColor(image, in.real(), in.real()); break;
    case 29: bilevelize(image, in.byte(), in.byte(), 0, 0, in.small(-1, 6), in.real()); break;
    case 30: bilevelize2(image); break;
    case 31: {
        float angle = 0;
        autoRotate2(image, &angle, in.byte() & 1, nullptr);
        break;
    }
    case 32: {
        *background;
        std::unique_ptr<Image> result(copy_crop_shear(image, in.small(-10, 40), in.small(-10, 40),
                                                      unsigned(in.small(0, 50)), unsigned(in.small(0, 50)),
                                                      in.real() * 10, in.real() * 10, background));
        break;
    }
    case 33: colorspace_gray8_denoise_neighbours(image, in.byte() & 1); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Bytes in(data, size);
    const Format format = kFormats[in.byte() % std::size(kFormats)];
    const int w = in.small(1, 40), h = in.small(1, 40);
    const int first = in.small(0, 33), second = in.small(0, 33);
    // The arguments come before the pixels, which take the rest.
    uint8_t arguments[32];
    // Takes 32 bytes however few the operations use, so the pixels keep their offset when the
    // operation numbers change.
    for (uint8_t& a : arguments)
        a = in.byte();
    Image image;
    fill(image, in, format, w, h);
    Bytes args(arguments, sizeof arguments);
    // Refusing an argument or running out of memory by a standard exception is an accepted
    // outcome; if the first operation throws, the second is skipped.
    try {
        operate(image, args, first);
        // A grown page is slow to process under the sanitizers, not wrong.
        if (image.w > 0 && image.h > 0 && int64_t(image.w) * image.h <= kMaxSecondPixels && image.getRawData())
            operate(image, args, second);
    } catch (const std::bad_alloc&) {
    } catch (const std::exception&) {
    }
    return 0;
}
