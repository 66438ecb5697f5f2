// The registry tests' fake codec.

#include "FakeCodec.hpp"

#include <algorithm>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

namespace {

// Reads and writes images as one text header line followed by raw rows. An eager read decodes at
// once; a lazy read fills in only the geometry and resolution and hands header and rows to a bound
// codec, whose decodeNow parses the same header again when it is asked for pixels. The bound codec
// counts into its prototype's counters, so a test can watch both through the prototype.
bool parseHeader(const std::string& header, Image& image)
{
    std::istringstream in(header);
    std::string magic;
    int w, h, spp, bps, xres, yres;
    if (!(in >> magic >> w >> h >> spp >> bps >> xres >> yres) || magic != "FAKE")
        return false;
    image.w = w, image.h = h, image.spp = uint8_t(spp), image.bps = uint8_t(bps), image.rowstride = 0;
    image.setResolution(xres, yres);
    return true;
}

}  // namespace

std::string fakeFile(const Image& image)
{
    std::ostringstream out;
    out << "FAKE " << image.w << ' ' << image.h << ' ' << int(image.spp) << ' ' << int(image.bps) << ' '
        << image.xres << ' ' << image.yres << '\n';
    const uint8_t* data = image.getRawData();
    // Rows start stride() bytes apart, but only stridefill() bytes of each are written. An image
    // without data yields the header alone.
    for (int y = 0; data && y < image.h; ++y)
        out.write(reinterpret_cast<const char*>(data) + uint64_t(y) * image.stride(), image.stridefill());
    return out.str();
}

int FakeCodec::readImage(std::istream* stream, Image& image, const std::string&)
{
    ++counts().reads;
    std::string line;
    if (!std::getline(*stream, line) || line.compare(0, 5, "FAKE ") != 0)
        return 0;
    std::string rest((std::istreambuf_iterator<char>(*stream)), std::istreambuf_iterator<char>());
    if (lazy) {
        if (!parseHeader(line, image))
            return 0;
        auto* bound = new FakeCodec(&image, id, line, rest, &counts());
        image.setRawData(nullptr);
        image.setCodec(bound);
        return 1;
    }
    if (!parseHeader(line, image))
        return 0;
    image.resize(image.w, image.h);
    // Too few bytes decline the file, though the image already has its new size by then; surplus
    // bytes are ignored.
    if (rest.size() < uint64_t(image.stride()) * image.h)
        return 0;
    std::memcpy(image.getRawData(), rest.data(), uint64_t(image.stride()) * image.h);
    return 1;
}

bool FakeCodec::writeImage(std::ostream* stream, Image& image, int quality, const std::string& options)
{
    ++counts().writes;
    lastOptions = options;
    lastQuality = quality;
    // Only the five characters "FAKE " reach the stream before the failure, which leaves the
    // caller with partial output.
    if (options == "fail") {
        *stream << fakeFile(image).substr(0, 5);
        return false;
    }
    // A prototype keeps no pixels, so it falls through and encodes from the image.
    if (_image && !pixels.empty()) {
        *stream << header << '\n' << pixels;  // the kept data, unchanged
        return bool(*stream);
    }
    *stream << fakeFile(image);
    return bool(*stream);
}

void FakeCodec::decodeNow(Image* image)
{
    ++counts().decodes;
    if (!parseHeader(header, *image))
        return;
    image->resize(image->w, image->h);
    std::memcpy(image->getRawData(), pixels.data(), std::min<size_t>(pixels.size(), uint64_t(image->stride()) * image->h));
}
