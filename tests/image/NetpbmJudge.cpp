// Netpbm as a judge for pixel conversions.

#include "NetpbmJudge.hpp"

#include "TestSupport.hpp"

#include <sstream>

// Turns an Image into a flat list of integer samples, writes such a list as a binary P5 or P6
// file, and reads back what an external program makes of one. toNetpbm takes both header and bytes
// from netpbmSamples, so the two views of an image agree. netpbmJudge answers with an empty
// picture of depth 0 when the program fails or prints another magic.
NetpbmPicture netpbmSamples(Image& image)
{
    NetpbmPicture p;
    p.w = image.w, p.h = image.h, p.depth = image.spp;
    p.maxval = image.bps == 16 ? 65535 : (1 << image.bps) - 1;
    const uint8_t* data = image.getRawData();
    for (int y = 0; y < image.h; ++y) {
        const uint8_t* row = data + size_t(y) * image.stride();
        for (int i = 0; i < image.w * image.spp; ++i) {
            // Samples under 8 bits are packed from the high bit down: at 2 bits, sample 5 lies in
            // byte 1 and is shifted by 8 - 2 - 2 = 4.
            if (image.bps == 16)
                p.samples.push_back(reinterpret_cast<const uint16_t*>(row)[i]);
            else if (image.bps == 8)
                p.samples.push_back(row[i]);
            else
                p.samples.push_back((row[i * image.bps / 8] >> (8 - image.bps - i * image.bps % 8)) & p.maxval);
        }
    }
    return p;
}

std::string toNetpbm(Image& image)
{
    const NetpbmPicture p = netpbmSamples(image);
    std::string out = std::string(p.depth == 1 ? "P5" : "P6") + "\n" + std::to_string(p.w) + " " +
                      std::to_string(p.h) + "\n" + std::to_string(p.maxval) + "\n";
    for (int v : p.samples) {
        if (p.maxval > 255)
            out += char(v >> 8);
        out += char(v & 0xff);
    }
    return out;
}

NetpbmPicture netpbmJudge(const std::string& program, const std::string& input)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("in.pnm"), input);
    const auto result = testsupport::run(program + " < " + testsupport::quoted(dir.file("in.pnm")));
    NetpbmPicture p;
    std::istringstream in(result.output);
    std::string magic;
    in >> magic >> p.w >> p.h >> p.maxval;
    // Exactly one whitespace byte ends the header; skipping more could swallow samples that look
    // like whitespace.
    in.get();
    if (result.status != 0 || (magic != "P5" && magic != "P6"))
        return NetpbmPicture{};
    p.depth = magic == "P5" ? 1 : 3;
    for (int i = 0; i < p.w * p.h * p.depth; ++i) {
        int v = in.get();
        if (p.maxval > 255)
            v = v << 8 | in.get();
        p.samples.push_back(v);
    }
    return p;
}
