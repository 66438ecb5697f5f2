// The peer of the JPEG decode comparisons: libjpeg as djpeg drives it (its
// defaults: the slow integer DCT, fancy upsampling, SIMD), 16 rows a call,
// into one buffer for the whole page.

#ifndef ONDREL_BENCH_SUPPORT_LIBJPEG_PAGE_HPP
#define ONDREL_BENCH_SUPPORT_LIBJPEG_PAGE_HPP

#include <cstdio>  // before jpeglib.h, which needs FILE
#include <functional>

#include <jpeglib.h>

// Decodes the JPEG that `setSource` points the decompressor at
// (jpeg_stdio_src, jpeg_mem_src); false when nothing could be decoded.
bool decodePageWithLibjpeg(const std::function<void(jpeg_decompress_struct&)>& setSource);

#endif
