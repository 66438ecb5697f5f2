// Plain PGM files for tests that hand images to netpbm and ImageMagick and
// read their pages back: 8-bit gray only, binary (P5) with maxval 255.

#ifndef ONDREL_TESTS_SUPPORT_PNM_FILES_HPP
#define ONDREL_TESTS_SUPPORT_PNM_FILES_HPP

#include "image/Image.hpp"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pnmtest {

inline std::string pgmBytes(const Image& image)
{
    if (image.spp != 1 || image.bps != 8)
        throw std::invalid_argument("pgmBytes takes 8-bit gray");
    std::string out = "P5\n" + std::to_string(image.w) + " " + std::to_string(image.h) + "\n255\n";
    for (int y = 0; y < image.h; ++y)
        out.append(reinterpret_cast<const char*>(image.getRawData() + uint64_t(y) * image.stride()), size_t(image.w));
    return out;
}

// Reads a P5 file of maxval 255 (netpbm writes that for `pamtopnm` or
// `pgmtopgm` output) into a packed 8-bit gray image.
inline Image parsePgm(const std::string& bytes)
{
    std::istringstream in(bytes);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    in.get();
    if (magic != "P5" || maxval != 255 || w <= 0 || h <= 0)
        throw std::runtime_error("not an 8-bit PGM file");
    Image image;
    image.spp = 1;
    image.bps = 8;
    image.resize(w, h, 0);
    const size_t size = size_t(w) * size_t(h);
    const size_t offset = size_t(in.tellg());
    if (bytes.size() < offset + size)
        throw std::runtime_error("truncated PGM file");
    std::memcpy(image.getRawData(), bytes.data() + offset, size);
    return image;
}

}  // namespace pnmtest

#endif
