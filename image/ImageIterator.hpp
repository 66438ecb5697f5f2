// Pixel cursors and pixel-format dispatch.
//
// Algorithms are written once, as a functor template over a typed cursor
// (`bit_iterator<1u>` … `rgb16_iterator`), and `codegen` / `codegen_return`
// instantiate and pick the instance from the image's spp and bps. Typed cursors
// compile to plain pointer arithmetic; they do no bounds checks and have no
// row logic of their own, so a template stands a cursor on (0, y) with `at`
// for every row. They become invalid when the buffer is reallocated.
//
// Value scale: 1-, 2- and 4-bit samples read as 0..255 (x 255, x 85, x 17)
// and are stored back from their top bits; 8-bit samples are 0..255 and 16-bit
// samples 0..65535. Stores do not clamp: algorithms clamp before storing.
//
// `Image::iterator` and `Image::const_iterator` switch on the pixel type at
// every step; they carry single colours and serve sparse walks.

#ifndef ONDREL_IMAGE_IMAGE_ITERATOR_HPP
#define ONDREL_IMAGE_IMAGE_ITERATOR_HPP

#include "image/Image.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

// The value of one pixel: one signed channel per sample (gray; R, G, B;
// R, G, B, A). Arithmetic on a whole value covers every channel, alpha
// included.
template <int N>
struct pixel_value {
    static constexpr int channels = N;
    int32_t v[N];

    pixel_value() : v{} {}
    explicit pixel_value(int32_t all)
    {
        for (int i = 0; i < N; ++i)
            v[i] = all;
    }

    int32_t& operator[](int i) { return v[i]; }
    int32_t operator[](int i) const { return v[i]; }

    // Gray view: the value itself, or (11 R + 16 G + 5 B) / 32 truncated.
    int32_t gray() const
    {
        if constexpr (N == 1)
            return v[0];
        else
            return (11 * v[0] + 16 * v[1] + 5 * v[2]) / 32;
    }
    void getRGB(int32_t& r, int32_t& g, int32_t& b) const
    {
        if constexpr (N == 1)
            r = g = b = v[0];
        else
            r = v[0], g = v[1], b = v[2];
    }
    // Sets the colour channels; alpha stays as it was.
    void setRGB(int32_t r, int32_t g, int32_t b)
    {
        if constexpr (N == 1)
            v[0] = (11 * r + 16 * g + 5 * b) / 32;
        else
            v[0] = r, v[1] = g, v[2] = b;
    }

    pixel_value& operator+=(const pixel_value& o)
    {
        for (int i = 0; i < N; ++i)
            v[i] += o.v[i];
        return *this;
    }
    pixel_value& operator-=(const pixel_value& o)
    {
        for (int i = 0; i < N; ++i)
            v[i] -= o.v[i];
        return *this;
    }
    pixel_value& operator*=(int32_t f)
    {
        for (int i = 0; i < N; ++i)
            v[i] *= f;
        return *this;
    }
    pixel_value& operator/=(int32_t d)
    {
        for (int i = 0; i < N; ++i)
            v[i] /= d;
        return *this;
    }
    friend pixel_value operator+(pixel_value a, const pixel_value& b) { return a += b; }
    friend pixel_value operator-(pixel_value a, const pixel_value& b) { return a -= b; }
    friend pixel_value operator*(pixel_value a, int32_t f) { return a *= f; }
    friend pixel_value operator/(pixel_value a, int32_t d) { return a /= d; }
    friend bool operator==(const pixel_value& a, const pixel_value& b)
    {
        for (int i = 0; i < N; ++i)
            if (a.v[i] != b.v[i])
                return false;
        return true;
    }

    // Every channel limited to [lo, hi].
    pixel_value& clamp(int32_t lo, int32_t hi)
    {
        for (int i = 0; i < N; ++i)
            v[i] = v[i] < lo ? lo : (v[i] > hi ? hi : v[i]);
        return *this;
    }
};

// Gray of 1, 2 or 4 bits per pixel, packed most significant bit first.
template <unsigned N>
struct bit_iterator {
    static_assert(N == 1 || N == 2 || N == 4);
    using value_type = pixel_value<1>;
    static constexpr int bits = int(N);
    static constexpr int samples = 1;
    static constexpr int max = 255;  // in the value scale
    static constexpr int scale = N == 1 ? 255 : N == 2 ? 85 : 17;

    uint8_t* ptr;
    uint8_t* first;
    int column;
    const Image* image;
    int width;
    int stride;
    int bitpos;
    int mask;

    explicit bit_iterator(const Image& img)
        : ptr(img.getRawData()), first(ptr), column(0), image(&img), width(img.w), stride(int(img.stride())),
          bitpos(7), mask((1 << N) - 1)
    {
    }

    bit_iterator& at(int x, int y, bool relative = false)
    {
        if (relative) {
            ptr += y * stride - column / int(8 / N);
            column += x;
        } else {
            ptr = first + int64_t(y) * stride;
            column = x;
        }
        ptr += column / int(8 / N);
        bitpos = 7 - int(N) * (column % int(8 / N));
        return *this;
    }

    bit_iterator& operator++()
    {
        bitpos -= int(N);
        ++column;
        if (bitpos < 0 || column == width) {
            bitpos = 7;
            ++ptr;
            if (column == width)
                column = 0;
        }
        return *this;
    }

    bit_iterator& operator--()
    {
        bitpos += int(N);
        --column;
        if (bitpos > 7) {
            bitpos = int(N) - 1;
            --ptr;
        }
        return *this;
    }

    value_type operator*() const
    {
        value_type val;
        val.v[0] = ((*ptr >> (bitpos - int(N) + 1)) & mask) * scale;
        return val;
    }

    void set(const value_type& val)
    {
        const int shift = bitpos - int(N) + 1;
        const int sample = (val.v[0] >> (8 - int(N))) & mask;
        *ptr = uint8_t((*ptr & ~(mask << shift)) | (sample << shift));
    }
};

// Cursors over whole-byte samples; `Sample` is the stored sample type.
template <typename Sample, int Samples, int Max>
struct byte_iterator {
    using value_type = pixel_value<Samples>;
    static constexpr int bits = int(sizeof(Sample)) * 8;
    static constexpr int samples = Samples;
    static constexpr int max = Max;
    static constexpr int bytes_per_pixel = int(sizeof(Sample)) * Samples;

    uint8_t* ptr;
    uint8_t* first;
    const Image* image;
    int stride;

    explicit byte_iterator(const Image& img)
        : ptr(img.getRawData()), first(ptr), image(&img), stride(int(img.stride()))
    {
    }

    byte_iterator& at(int x, int y)
    {
        ptr = first + int64_t(y) * stride + int64_t(x) * bytes_per_pixel;
        return *this;
    }

    byte_iterator& operator++()
    {
        ptr += bytes_per_pixel;
        return *this;
    }
    byte_iterator& operator--()
    {
        ptr -= bytes_per_pixel;
        return *this;
    }

    // Samples are copied bytewise: a padded row stride may be odd, which
    // leaves 16-bit samples unaligned.
    value_type operator*() const
    {
        Sample s[Samples];
        std::memcpy(s, ptr, sizeof s);
        value_type val;
        for (int i = 0; i < Samples; ++i)
            val.v[i] = s[i];
        return val;
    }

    void set(const value_type& val)
    {
        Sample s[Samples];
        for (int i = 0; i < Samples; ++i)
            s[i] = Sample(val.v[i]);
        std::memcpy(ptr, s, sizeof s);
    }
};

struct gray_iterator : byte_iterator<uint8_t, 1, 255> {
    using byte_iterator::byte_iterator;
};
struct gray16_iterator : byte_iterator<uint16_t, 1, 65535> {
    using byte_iterator::byte_iterator;
};
struct rgb_iterator : byte_iterator<uint8_t, 3, 255> {
    using byte_iterator::byte_iterator;
};
struct rgba_iterator : byte_iterator<uint8_t, 4, 255> {
    using byte_iterator::byte_iterator;
};
struct rgb16_iterator : byte_iterator<uint16_t, 3, 65535> {
    using byte_iterator::byte_iterator;
};

// Algorithms without an RGBA8 instance specialise this to false_type; an
// image with 4 samples of 8 bits then reaches their 8-bit gray instance.
template <template <class> class F>
struct has_rgba_instance : std::true_type {};

// Calls F<cursor>{}(image, args...) for the cursor of the image's format.
// Layouts outside the eight pixel formats are left alone, silently.
template <template <class> class F, typename... Args>
void codegen(Image& image, Args&&... args)
{
    switch (image.spp) {
    case 3:
        if (image.bps == 8)
            F<rgb_iterator>()(image, args...);
        else if (image.bps == 16)
            F<rgb16_iterator>()(image, args...);
        return;
    case 4:
        if (image.bps == 8) {
            if constexpr (has_rgba_instance<F>::value)
                F<rgba_iterator>()(image, args...);
            else
                F<gray_iterator>()(image, args...);
        }
        return;
    case 1:
        switch (image.bps) {
        case 16: F<gray16_iterator>()(image, args...); return;
        case 8: F<gray_iterator>()(image, args...); return;
        case 4: F<bit_iterator<4u>>()(image, args...); return;
        case 2: F<bit_iterator<2u>>()(image, args...); return;
        case 1: F<bit_iterator<1u>>()(image, args...); return;
        }
        return;
    }
}

// As codegen, returning the functor's result; R() for an unhandled layout.
template <typename R, template <class> class F, typename... Args>
R codegen_return(Image& image, Args&&... args)
{
    switch (image.spp) {
    case 3:
        if (image.bps == 8)
            return F<rgb_iterator>()(image, args...);
        if (image.bps == 16)
            return F<rgb16_iterator>()(image, args...);
        return R();
    case 4:
        if (image.bps == 8) {
            if constexpr (has_rgba_instance<F>::value)
                return F<rgba_iterator>()(image, args...);
            else
                return F<gray_iterator>()(image, args...);
        }
        return R();
    case 1:
        switch (image.bps) {
        case 16: return F<gray16_iterator>()(image, args...);
        case 8: return F<gray_iterator>()(image, args...);
        case 4: return F<bit_iterator<4u>>()(image, args...);
        case 2: return F<bit_iterator<2u>>()(image, args...);
        case 1: return F<bit_iterator<1u>>()(image, args...);
        }
        return R();
    }
    return R();
}

// A colour component of 0..1 as drawing takes it: values outside the range
// give the nearest end and NaN gives 0, so that a value just above 1 stores
// white instead of wrapping around to black.
inline double clampUnit(double v)
{
    return v > 0 ? (v < 1 ? v : 1) : 0;
}

// Run-time-typed cursor; every step switches on the pixel type taken at
// construction. Members meeting an unhandled layout print a diagnostic and do
// nothing. ImagePtr is Image* or const Image*.
template <typename ImagePtr>
class basic_image_iterator
{
public:
    basic_image_iterator(ImagePtr image, bool end);

    bool operator==(const basic_image_iterator& o) const
    {
        return ptr == o.ptr && (!isBitFormat() || bitpos == o.bitpos);
    }
    bool operator!=(const basic_image_iterator& o) const { return !(*this == o); }

    // Loads the current pixel into the value.
    basic_image_iterator& operator*();
    basic_image_iterator at(int x, int y) const;
    basic_image_iterator& operator++();
    basic_image_iterator& operator--();

    // Luminance: the gray value, or trunc(0.21267 R + 0.71516 G + 0.07217 B).
    uint16_t getL() const;
    // Channels in 0..1.
    void getRGB(double& r, double& g, double& b) const;
    // Raw channel values; gray repeats its value.
    void getRGB(int& r, int& g, int& b) const;

    ImagePtr image;
    int type;
    int stride;
    int width;
    int column;
    int32_t value[4];
    uint8_t* ptr;
    int bitpos;

protected:
    bool isBitFormat() const { return type >= GRAY1 && type <= GRAY4; }
    int bitsPerPixel() const;
};

class Image::iterator : public basic_image_iterator<Image*>
{
public:
    iterator(Image* image, bool end) : basic_image_iterator(image, end) {}
    iterator(const basic_image_iterator& base) : basic_image_iterator(base) {}

    iterator at(int x, int y) const { return basic_image_iterator::at(x, y); }
    iterator& operator*()
    {
        basic_image_iterator::operator*();
        return *this;
    }
    iterator& operator++()
    {
        basic_image_iterator::operator++();
        return *this;
    }
    iterator& operator--()
    {
        basic_image_iterator::operator--();
        return *this;
    }

    // Alpha: the fourth channel of RGBA8, else the format's maximum.
    int getA() const;
    void setRGB(int r, int g, int b);
    void setRGB(double r, double g, double b);
    // RGBA8 only.
    void setA(int a);
    // Stores the value at the current pixel.
    void set();
};

class Image::const_iterator : public basic_image_iterator<const Image*>
{
public:
    const_iterator(const Image* image, bool end) : basic_image_iterator(image, end) {}
    const_iterator(const basic_image_iterator& base) : basic_image_iterator(base) {}

    const_iterator at(int x, int y) const { return basic_image_iterator::at(x, y); }
    const_iterator& operator*()
    {
        basic_image_iterator::operator*();
        return *this;
    }
    const_iterator& operator++()
    {
        basic_image_iterator::operator++();
        return *this;
    }
    const_iterator& operator--()
    {
        basic_image_iterator::operator--();
        return *this;
    }
    // Column-major walk: down a column, then to the top of the next one.
    const_iterator& down();
};

extern template class basic_image_iterator<Image*>;
extern template class basic_image_iterator<const Image*>;

#endif
