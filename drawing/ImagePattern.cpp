// Image-pattern fills over AGG's image span generators.
//
// One reader per source layout (gray through an 8-bit row view, rgb24,
// rgb48, rgba32, 16-bit RGBA read as RGB) feeds AGG's nearest-neighbour or
// bilinear span generator; adaptors bring gray and 16-bit spans to rgba8,
// and a converter scales alpha by the opacity below 1. A layout outside this
// table is refused before anything reads it: its rows would be read with the
// wrong width, past their end or as garbage pixels.

#include "drawing/ImagePattern.hpp"

#include "drawing/ImageRenderer.hpp"
#include "image/Image.hpp"
#include "image/ImageIterator.hpp"

#include <agg_image_accessors.h>
#include <agg_image_filters.h>
#include <agg_pixfmt_gray.h>
#include <agg_pixfmt_rgb.h>
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_scanline.h>
#include <agg_scanline_p.h>
#include <agg_span_allocator.h>
#include <agg_span_converter.h>
#include <agg_span_image_filter_gray.h>
#include <agg_span_image_filter_rgb.h>
#include <agg_span_image_filter_rgba.h>
#include <agg_span_interpolator_linear.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace {

typedef agg::span_interpolator_linear<agg::trans_affine, 8u> Interpolator;

// A gray image of any sample width as 8-bit rows, with AGG's row-accessor
// interface. 8-bit rows are the stored rows; narrower samples are scaled to
// v * 255 / (2^bits - 1) and 16-bit samples (machine order) give their high
// byte, each row converted once, on first use.
template <class T>
class row_accessor_grayX
{
public:
    typedef agg::const_row_info<T> row_data;

    row_accessor_grayX(const T* buf, unsigned width, unsigned height, int stride, unsigned bits)
        : buf(buf), width_(width), height_(height), stride_(stride), bits(bits), rows(bits == 8 ? 0 : height)
    {
    }

    unsigned width() const { return width_; }
    unsigned height() const { return height_; }
    int stride() const { return stride_; }

    T* row_ptr(int y)
    {
        // Only read: the pixel format wants a mutable row.
        T* stored = const_cast<T*>(buf) + std::ptrdiff_t(y) * stride_;
        if (bits == 8)
            return stored;
        std::unique_ptr<T[]>& row = rows[size_t(y)];
        if (!row)
            row = convert(stored);
        return row.get();
    }
    T* row_ptr(int, int y, unsigned) { return row_ptr(y); }

private:
    std::unique_ptr<T[]> convert(const T* stored) const
    {
        std::unique_ptr<T[]> row(new T[width_]);
        if (bits == 16) {
            for (unsigned i = 0; i < width_; ++i) {
                uint16_t v;
                std::memcpy(&v, stored + 2 * i, 2);
                row[i] = T(v >> 8);
            }
            return row;
        }
        const unsigned max = (1u << bits) - 1;
        for (unsigned i = 0; i < width_; ++i) {
            const unsigned bit = i * bits;
            const unsigned v = (stored[bit / 8] >> (8 - bits - bit % 8)) & max;
            row[i] = T(v * 255 / max);
        }
        return row;
    }

    const T* buf;
    unsigned width_, height_;
    int stride_;
    unsigned bits;
    std::vector<std::unique_ptr<T[]> > rows;  // empty for 8-bit rows
};

// Span adaptors from a generator of another colour type to rgba8. The buffer
// grows in steps of 256 pixels and is reused for every span.
template <class Generator, class Colour>
class span_adapt_rgba8
{
public:
    typedef agg::rgba8 color_type;

    explicit span_adapt_rgba8(Generator& gen) : gen(gen) {}
    void prepare() { gen.prepare(); }
    void generate(agg::rgba8* span, int x, int y, unsigned len)
    {
        if (len > buffer.size())
            buffer.resize((len + 255) & ~255u);
        gen.generate(buffer.data(), x, y, len);
        for (unsigned i = 0; i < len; ++i)
            span[i] = toRgba8(buffer[i]);
    }

private:
    // Gray becomes an opaque gray; 16-bit components give their high byte.
    static agg::rgba8 toRgba8(const agg::gray8& g) { return agg::rgba8(g.v, g.v, g.v, 255); }
    static agg::rgba8 toRgba8(const agg::rgba16& c)
    {
        return agg::rgba8(c.r >> 8, c.g >> 8, c.b >> 8, c.a >> 8);
    }

    Generator& gen;
    std::vector<Colour> buffer;
};

template <class Generator>
using span_adapt_gray8_rgba8 = span_adapt_rgba8<Generator, agg::gray8>;
template <class Generator>
using span_adapt_rgba16_rgba8 = span_adapt_rgba8<Generator, agg::rgba16>;

// Scales every generated alpha by an 8-bit opacity, rounding down.
class span_conv_alpha_rgb8
{
public:
    typedef agg::rgba8 color_type;

    explicit span_conv_alpha_rgb8(const unsigned& opacity) : opacity(opacity) {}
    void prepare() {}
    void generate(agg::rgba8* span, int, int, unsigned len)
    {
        for (unsigned i = 0; i < len; ++i)
            span[i].a = agg::int8u(opacity * span[i].a / 255);
    }

private:
    const unsigned& opacity;
};

template <class Renderer, class Generator>
void render_solid_image_template_int(ScanlineRasterizer& ras, Renderer& ren, Generator& gen, double opacity)
{
    const unsigned alpha = unsigned(clampUnit(opacity) * 255);
    agg::scanline_p8 sl;
    agg::span_allocator<agg::rgba8> alloc;
    if (alpha == 255) {
        agg::render_scanlines_aa(ras, sl, ren, alloc, gen);
        return;
    }
    span_conv_alpha_rgb8 scale(alpha);
    agg::span_converter<Generator, span_conv_alpha_rgb8> converted(gen, scale);
    agg::render_scanlines_aa(ras, sl, ren, alloc, converted);
}

// Everything one fill needs besides the source reader.
struct Fill {
    ScanlineRasterizer& ras;
    double opacity;
    Interpolator& interpolator;
    agg::image_filter_lut* bilinear;  // null: nearest neighbour
};

// Renders with the generator pair of one reader: `Nearest` or `Filtered`,
// wrapped in `Adapt` when the pair does not give rgba8.
template <template <class, class> class Nearest, template <class, class> class Filtered,
          template <class> class Adapt, class Renderer, class PixelFormat>
void renderWith(Renderer& ren, PixelFormat& pixels, Fill& fill)
{
    typedef agg::image_accessor_clone<PixelFormat> Source;
    Source source(pixels);
    auto run = [&](auto& gen) {
        typedef std::remove_reference_t<decltype(gen)> Gen;
        if constexpr (std::is_same_v<typename Gen::color_type, agg::rgba8>) {
            render_solid_image_template_int(fill.ras, ren, gen, fill.opacity);
        } else {
            Adapt<Gen> adapted(gen);
            render_solid_image_template_int(fill.ras, ren, adapted, fill.opacity);
        }
    };
    if (fill.bilinear) {
        Filtered<Source, Interpolator> gen(source, fill.interpolator, *fill.bilinear);
        run(gen);
    } else {
        Nearest<Source, Interpolator> gen(source, fill.interpolator);
        run(gen);
    }
}

template <class Generator>
using NoAdapter = Generator;

// The layouts a fill reads; anything else would be read with the wrong row
// width or sample size.
bool readableLayout(const Image& source)
{
    switch (source.spp) {
    case 1: return source.bps == 1 || source.bps == 2 || source.bps == 4 || source.bps == 8 || source.bps == 16;
    case 3:
    case 4: return source.bps == 8 || source.bps == 16;
    default: return false;
    }
}

}  // namespace

template <class Renderer>
void render_solid_image_template(ScanlineRasterizer& ras, Renderer& ren, Image& source, double opacity,
                                 const Transform& mtx, bool filter)
{
    agg::int8u* data = source.w > 0 && source.h > 0 ? source.getRawData() : nullptr;
    if (!data) {
        std::cerr << "render_solid_image: no image data!" << std::endl;
        return;
    }
    if (!readableLayout(source)) {
        std::cerr << "render_solid_image: unsupported source layout: " << int(source.spp) << " samples of "
                  << int(source.bps) << " bits" << std::endl;
        return;
    }
    agg::image_filter_lut bilinear(agg::image_filter_bilinear(), true);
    agg::trans_affine toSource = mtx;  // the interpolator holds it by non-const reference
    Interpolator interpolator(toSource);
    Fill fill{ras, opacity, interpolator, filter && !mtx.is_identity() ? &bilinear : nullptr};

    const unsigned w = unsigned(source.w), h = unsigned(source.h);
    const int stride = int(source.stride());
    agg::rendering_buffer rows(data, w, h, stride);
    if (source.spp == 1) {
        row_accessor_grayX<agg::int8u> gray(data, w, h, stride, source.bps);
        agg::pixfmt_alpha_blend_gray<agg::blender_gray8, row_accessor_grayX<agg::int8u> > pixels(gray);
        renderWith<agg::span_image_filter_gray_nn, agg::span_image_filter_gray, span_adapt_gray8_rgba8>(ren, pixels,
                                                                                                        fill);
    } else if (source.spp == 3 && source.bps == 8) {
        agg::pixfmt_rgb24 pixels(rows);
        renderWith<agg::span_image_filter_rgb_nn, agg::span_image_filter_rgb, NoAdapter>(ren, pixels, fill);
    } else if (source.spp == 3) {
        agg::pixfmt_rgb48 pixels(rows);
        renderWith<agg::span_image_filter_rgb_nn, agg::span_image_filter_rgb, span_adapt_rgba16_rgba8>(ren, pixels,
                                                                                                       fill);
    } else if (source.bps == 8) {
        agg::pixfmt_rgba32 pixels(rows);
        renderWith<agg::span_image_filter_rgba_nn, agg::span_image_filter_rgba, NoAdapter>(ren, pixels, fill);
    } else {
        // 16-bit RGBA through the RGB readers: its alpha is not read.
        agg::pixfmt_rgbx64 pixels(rows);
        renderWith<agg::span_image_filter_rgb_nn, agg::span_image_filter_rgb, span_adapt_rgba16_rgba8>(ren, pixels,
                                                                                                       fill);
    }
}

template void render_solid_image_template(ScanlineRasterizer&, renderer_velt_image&, Image&, double,
                                          const Transform&, bool);
template void render_solid_image_template(ScanlineRasterizer&, renderer_rgba32_straight&, Image&, double,
                                          const Transform&, bool);
template void render_solid_image_template(ScanlineRasterizer&, renderer_rgba32_composite&, Image&, double,
                                          const Transform&, bool);
