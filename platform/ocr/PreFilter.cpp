// The clean-ups the OCR program can run on a page before recognition.
//
// Dot matrix: a closing (ink grown by r pixels, then shrunk by r) with r one
// pixel per 300 dpi, which fills the gaps between a character's dots and
// keeps the gaps between characters. Fax: each pixel takes the majority of
// its 3 x 3 neighbourhood, which removes specks and single-pixel holes and
// evens the jagged edges of low-resolution fax lines.

#include "platform/ocr/PreFilter.hpp"

#include <algorithm>

namespace platform {

namespace {

// Beyond any scanner; keeps a hostile resolution inside an int.
constexpr uint64_t kMaxDpi = 100000;

uint32_t le32(const std::string& b, size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at)
{
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

bool dark(int r, int g, int b)
{
    return (30 * r + 59 * g + 11 * b) / 100 < 128;
}

// Ink grown (grow true) or shrunk by `radius` pixels with a square, one
// direction at a time; pixels beyond the page's edge take no part.
void morph(InkRaster& raster, int radius, bool grow)
{
    const int w = raster.width, h = raster.height;
    std::vector<uint8_t> pass(raster.ink.size());
    const auto extreme = [grow](uint8_t a, uint8_t b) { return grow ? std::max(a, b) : std::min(a, b); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = raster.at(x, y);
            for (int dx = std::max(-radius, -x); dx <= radius && x + dx < w; ++dx)
                v = extreme(v, raster.at(x + dx, y));
            pass[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v = pass[size_t(y) * size_t(w) + size_t(x)];
            for (int dy = std::max(-radius, -y); dy <= radius && y + dy < h; ++dy)
                v = extreme(v, pass[size_t(y + dy) * size_t(w) + size_t(x)]);
            raster.ink[size_t(y) * size_t(w) + size_t(x)] = v;
        }
}

void majority(InkRaster& raster)
{
    const int w = raster.width, h = raster.height;
    std::vector<uint8_t> out(raster.ink.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int votes = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                        votes += raster.at(x + dx, y + dy);
            out[size_t(y) * size_t(w) + size_t(x)] = votes >= 5;
        }
    raster.ink.swap(out);
}

}  // namespace

int bmpResolution(const std::string& bytes)
{
    if (bytes.size() < kBmpHeaderBytes || bytes.compare(0, 2, "BM") != 0)
        return 0;
    const uint32_t pelsPerMetre = le32(bytes, 38);
    return int(std::min<uint64_t>((uint64_t(pelsPerMetre) * 254 + 5000) / 10000, kMaxDpi));
}

bool readBmp(const std::string& bytes, InkRaster& raster, std::string& error)
{
    constexpr size_t kFileHeader = 14, kInfoHeader = 40;
    static_assert(kFileHeader + kInfoHeader == kBmpHeaderBytes);
    if (bytes.size() < kFileHeader + kInfoHeader || bytes.compare(0, 2, "BM") != 0) {
        error = "not a BMP file";
        return false;
    }
    const uint32_t pixelsAt = le32(bytes, 10), infoSize = le32(bytes, 14);
    const int32_t width = int32_t(le32(bytes, 18)), height = int32_t(le32(bytes, 22));
    const int bits = le16(bytes, 28);
    const uint32_t compression = le32(bytes, 30);
    uint32_t colours = le32(bytes, 46);
    if (infoSize < kInfoHeader || compression != 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)) {
        error = "only uncompressed BMP files of 1, 4, 8, 24 or 32 bits are filtered";
        return false;
    }
    const bool bottomUp = height > 0;
    const int64_t h = bottomUp ? int64_t(height) : -int64_t(height);
    if (width <= 0 || h <= 0 || width > kMaxSide || h > kMaxSide) {
        error = "bad image dimensions";
        return false;
    }
    const size_t stride = (size_t(width) * size_t(bits) + 31) / 32 * 4;
    if (pixelsAt > bytes.size() || stride * size_t(h) > bytes.size() - pixelsAt) {
        error = "truncated pixel data";
        return false;
    }
    // The palette, as ink or paper per entry.
    std::vector<uint8_t> paletteInk;
    if (bits <= 8) {
        if (colours == 0 || colours > (1u << bits))
            colours = 1u << bits;
        const size_t paletteAt = kFileHeader + infoSize;
        if (paletteAt + 4 * size_t(colours) > pixelsAt) {
            error = "truncated palette";
            return false;
        }
        for (uint32_t i = 0; i < colours; ++i) {
            const size_t e = paletteAt + 4 * i;
            paletteInk.push_back(dark(uint8_t(bytes[e + 2]), uint8_t(bytes[e + 1]), uint8_t(bytes[e])));
        }
        paletteInk.resize(1u << bits, 1);  // an index beyond the palette reads as black
    }
    raster.width = width;
    raster.height = int(h);
    raster.dpi = bmpResolution(bytes);
    raster.ink.assign(size_t(width) * size_t(h), 0);
    for (int y = 0; y < raster.height; ++y) {
        const uint8_t* row =
            reinterpret_cast<const uint8_t*>(bytes.data()) + pixelsAt + stride * size_t(bottomUp ? h - 1 - y : y);
        uint8_t* out = &raster.ink[size_t(y) * size_t(width)];
        for (int x = 0; x < width; ++x) {
            switch (bits) {
            case 1: out[x] = paletteInk[(row[x / 8] >> (7 - x % 8)) & 1]; break;
            case 4: out[x] = paletteInk[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15]; break;
            case 8: out[x] = paletteInk[row[x]]; break;
            default: {
                const uint8_t* p = row + size_t(x) * size_t(bits / 8);
                out[x] = dark(p[2], p[1], p[0]);
            }
            }
        }
    }
    return true;
}

void applyPreFilter(InkRaster& raster, PreFilter filter)
{
    if (filter == PreFilter::DotMatrix) {
        const int radius = std::max(1, (raster.dpi + 150) / 300);
        morph(raster, radius, true);
        morph(raster, radius, false);
    } else if (filter == PreFilter::Fax) {
        majority(raster);
    }
}

std::string toPbm(const InkRaster& raster)
{
    std::string out = "P4\n" + std::to_string(raster.width) + " " + std::to_string(raster.height) + "\n";
    const size_t stride = (size_t(raster.width) + 7) / 8;
    for (int y = 0; y < raster.height; ++y) {
        std::string row(stride, '\0');
        for (int x = 0; x < raster.width; ++x)
            if (raster.at(x, y))
                row[size_t(x) / 8] = char(uint8_t(row[size_t(x) / 8]) | (0x80 >> (x % 8)));
        out += row;
    }
    return out;
}

}  // namespace platform
