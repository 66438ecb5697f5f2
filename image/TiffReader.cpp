// TIFF reader: pages of TIFF files into images.
//
// Reading TIFF pages is not available yet: every page is declined (result 0)
// with the stream at offset 0, so probing moves on to the other formats.

#include "image/TIFFCodec.hpp"

#include <istream>

int TIFF2Codec::readImage(std::istream* stream, Image& image, const std::string& decompress, int index)
{
    return readImageImpl(stream, image, decompress, index, false);
}

int TIFF2Codec::readImageImpl(std::istream* stream, Image&, const std::string&, int, bool)
{
    stream->clear();
    stream->seekg(0);
    return 0;
}
