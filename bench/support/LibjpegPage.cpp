// libjpeg as djpeg drives it, for the JPEG decode comparisons.

#include "support/LibjpegPage.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

// Decodes one JPEG from a caller-chosen source into a page buffer, whose size is known only after
// jpeg_start_decompress.
bool decodePageWithLibjpeg(const std::function<void(jpeg_decompress_struct&)>& setSource)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    setSource(cinfo);
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    const size_t stride = size_t(cinfo.output_width) * size_t(cinfo.output_components);
    std::unique_ptr<JSAMPLE[]> page(new JSAMPLE[stride * cinfo.output_height]);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        // The library may deliver fewer rows than asked and advances output_scanline by what it
        // delivered, so count and row pointers are worked out afresh each round; with 4 rows left,
        // count is 4.
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - cinfo.output_scanline);
        for (JDIMENSION r = 0; r < count; ++r)
            rows[r] = page.get() + size_t(cinfo.output_scanline + r) * stride;
        jpeg_read_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    benchmark::DoNotOptimize(page[stride * cinfo.output_height / 2]);
    return true;
}
