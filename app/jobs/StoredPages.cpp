#include "app/jobs/StoredPages.hpp"

#include "app/page/SaveType.hpp"
#include "image/Image.hpp"
#include "image/JPEGCodec.hpp"
#include "image/PNGCodec.hpp"
#include "image/TIFFCodec.hpp"

bool pngWrittenAsStored(const Image& image, int format)
{
    // Compressed PDF asks for JPEG at 8 bits, which a PNG page is written
    // instead of; other depths and formats code the pixels.
    const auto* png = dynamic_cast<const PNG2Codec*>(image.getCodec());
    return format == SaveCompressedPDF && png && image.bps == 8 && png->keptFlate(image);
}

bool writtenAsStored(const Image& image, int format)
{
    const ImageCodec* codec = image.getCodec();
    if (dynamic_cast<const JPEGCodec*>(codec))
        return true;
    bool blackIs1 = false;
    if (const auto* tiff = dynamic_cast<const TIFF2Codec*>(codec))
        return tiff->keptGroup4(image, blackIs1);
    return pngWrittenAsStored(image, format);
}
