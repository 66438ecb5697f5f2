// Registration of the system's codecs.
//
// Entries go to the front of the registry, so the formats are registered in
// the reverse of the probe order TIFF, PNG, JPEG, BMP, PDF, PNM; JPEG 2000 is
// put at the back, probed last. Each codec module hands out its prototype
// from a function-local static, which exists before its first registration
// and unregisters itself when the process ends.

#include "image/ImageCodec.hpp"

#include "image/BMPCodec.hpp"
#include "image/JP2Codec.hpp"
#include "image/JPEGCodec.hpp"
#include "image/PNGCodec.hpp"
#include "image/PNMCodec.hpp"
#include "image/TIFFCodec.hpp"

#include <mutex>

void registerStandardCodecs(ImageCodec* pdfPrototype)
{
    static std::once_flag registered;
    std::call_once(registered, [pdfPrototype] {
        ImageCodec::registerCodec("pnm", &pnm_loader());
        ImageCodec::registerCodec("ppm", &pnm_loader());
        ImageCodec::registerCodec("pgm", &pnm_loader());
        ImageCodec::registerCodec("pbm", &pnm_loader());
        if (pdfPrototype)
            ImageCodec::registerCodec("pdf", pdfPrototype);
        ImageCodec::registerCodec("bmp", &bmp_loader());
        ImageCodec::registerCodec("jpeg", &jpeg_loader());
        ImageCodec::registerCodec("jpg", &jpeg_loader());
        ImageCodec::registerCodec("png", &png2_loader());
        ImageCodec::registerCodec("tif", tiff2Loader());  // last: TIFF is probed first
        // JPEG 2000 joins at the back: probed after every other format.
        ImageCodec::registerCodec("jp2", &jp2_loader(), false, true);
    });
}
