// JPEG fixtures made by cjpeg, judged by djpeg.

#include "JpegFixtures.hpp"

#include "image/ImageCodec.hpp"

#include <sstream>

using testsupport::quoted;

// Each channel carries its own pattern: a horizontal ramp, a vertical ramp, 5 x 7 tiles of 230 and
// 20, and a diagonal count as the fourth sample.
Image testPicture(int w, int h, int spp)
{
    Image image;
    image.spp = uint8_t(spp);
    image.bps = 8;
    image.resize(w, h);
    uint8_t* p = image.getRawData();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x, p += spp) {
            const bool square = ((x / 5) + (y / 7)) % 2 == 0;
            // The guards keep a side of one pixel from dividing by zero; on longer sides the ramps
            // reach exactly 255 in the last column and row.
            const int base[4] = {x * 255 / (w > 1 ? w - 1 : 1), y * 255 / (h > 1 ? h - 1 : 1),
                                 square ? 230 : 20, (x + y) % 256};
            if (spp == 1)
                p[0] = uint8_t((base[0] + base[1] + base[2]) / 3);
            else
                for (int c = 0; c < spp; ++c)
                    p[c] = uint8_t(base[c]);
        }
    }
    // Marked corners: top-left white, top-right black.
    for (int c = 0; c < spp; ++c) {
        image.getRawData()[c] = 255;
        // With w of 1 both corners are the same pixel, and this later write leaves it black.
        image.getRawData()[(w - 1) * spp + c] = 0;
    }
    return image;
}

std::string cjpegFile(const testsupport::TempDir& dir, const std::string& name, Image& picture,
                      const std::string& options)
{
    Image rgb;
    rgb = picture;
    if (rgb.spp == 4) {  // PPM holds no alpha: keep the colour samples
        uint8_t* p = rgb.getRawData();
        // Packing in place needs this upward order: target i * 3 + c never passes source i * 4 +
        // c, so no sample is overwritten before it is read.
        for (int i = 0; i < rgb.w * rgb.h; ++i)
            for (int c = 0; c < 3; ++c)
                p[i * 3 + c] = p[i * 4 + c];
        rgb.spp = 3;
    }
    const std::string pnm = dir.file(name + ".pnm");
    testsupport::writeFile(pnm, toNetpbm(rgb));
    const std::string path = dir.file(name);
    // Only the paths are quoted; options stays bare so that the shell splits it into separate
    // arguments.
    const auto result = testsupport::run("cjpeg " + options + " " + quoted(pnm) + " > " + quoted(path));
    if (result.status != 0)
        throw std::runtime_error("cjpeg failed for " + name);
    return path;
}

NetpbmPicture judgeOutput(const std::string& commandLine)
{
    const auto result = testsupport::run(commandLine);
    NetpbmPicture p;
    std::istringstream in(result.output);
    std::string magic;
    in >> magic >> p.w >> p.h >> p.maxval;
    // Drops the single whitespace byte after maxval. Formatted reading must stop here, since a
    // sample may itself have the value of a space or newline.
    in.get();
    if ((result.status != 0 && result.status != 2) || (magic != "P5" && magic != "P6") || p.maxval != 255)
        return NetpbmPicture{};
    p.depth = magic == "P5" ? 1 : 3;
    p.samples.resize(std::size_t(p.w) * p.h * p.depth);
    // If the output is cut short, get() returns EOF, which is negative, so the missing samples
    // can't equal real ones.
    for (int& v : p.samples)
        v = in.get();
    return p;
}

NetpbmPicture judgeFile(const std::string& command, const std::string& path)
{
    return judgeOutput(command + " " + quoted(path));
}

int readThroughRegistry(const std::string& path, Image& image, const std::string& options)
{
    registerStandardCodecs();
    return ImageCodec::Read(path, image, options);
}
