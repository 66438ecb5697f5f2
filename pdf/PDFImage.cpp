// Image XObjects: filter and colour-space choice, the image dictionary, the
// encoded data, and the ICC colour-space stream.
//
// An image is encoded and written as soon as it is shown, so a document never
// holds more than one page image. Its option list is consumed in two steps:
// the dictionary takes the encoding and colour-space words, the data step the
// words of the JPEG codec, and whatever is left over is reported.

#include "pdf/PDF.hpp"

#include "image/CCITT.hpp"
#include "image/Colorspace.hpp"
#include "image/ImageCodec.hpp"
#include "image/JPEGCodec.hpp"
#include "image/PNGCodec.hpp"
#include "image/PNGPredictor.hpp"
#include "image/TIFFCodec.hpp"
#include "pdf/PDFEncoders.hpp"
#include "pdf/SRGBProfile.hpp"

#include <bit>
#include <cctype>
#include <iostream>
#include <ostream>

namespace {

using Words = std::set<std::string>;

// Splits at ",", ";" and "|"; lower-cased, each word once.
Words splitOptions(const std::string& list)
{
    Words words;
    std::string word;
    bool pending = false;
    for (char c : list) {
        if (c == ',' || c == ';' || c == '|') {
            words.insert(word);
            word.clear();
            pending = false;
        } else {
            word += char(std::tolower(static_cast<unsigned char>(c)));
            pending = true;
        }
    }
    if (pending)
        words.insert(word);
    return words;
}

std::string joinWords(const Words& words)
{
    std::string list;
    for (const std::string& word : words)
        list += (list.empty() ? "" : ",") + word;
    return list;
}

// Removes and returns the first of `choices` present in `words`, or "".
std::string takeFirst(Words& words, std::initializer_list<const char*> choices)
{
    for (const char* choice : choices)
        if (words.erase(choice))
            return choice;
    return "";
}

// Whether the registry has a writer under this name; the JPEG and JPEG 2000
// filters depend on the image codecs present.
bool hasCodec(const char* name)
{
    if (!ImageCodec::loader)
        return false;
    for (const auto& entry : *ImageCodec::loader)
        if (entry.primary_entry && std::string(entry.ext) == name)
            return true;
    return false;
}

}  // namespace

void PDFColorspace::writeStreamTagsImpl(std::ostream& out)
{
    out << (components == 1 ? "/N 1/Alternate/DeviceGray" : "/N 3/Alternate/DeviceRGB") << "/Filter/FlateDecode\n";
}

void PDFColorspace::writeStreamImpl(std::ostream& out)
{
    if (components == 1)
        out << srgbGrayProfile();
    else
        out.write(reinterpret_cast<const char*>(srgb), std::streamsize(srgb_size));
}

PDFXObject::PDFXObject(PDFContext& context, Image& image, const std::string& list, int q)
    : PDFStream(context.xref), index(unsigned(++context.imageCount)), source(&image), options(list), quality(q),
      predictor(1), colorspace(nullptr), context(context)
{
    if (image.spp > 3) {
        converted = image;
        colorspace_by_name(converted, "rgb", 127);
        source = &converted;
    }
    // JPEG holds 8-bit samples: a deeper page asked for as JPEG is written
    // from an 8-bit copy, as JPEG like the pages around it, rather than
    // falling back to a lossless stream many times the size.
    if (source->bps == 16 && splitOptions(list).count("jpeg")) {
        if (source != &converted)
            converted = image;
        colorspace_convert(converted, converted.spp, 8);
        source = &converted;
    }
    *context.stream << *this;
}

std::string PDFXObject::resourceName() const
{
    return "/I" + std::to_string(index);
}

std::string PDFXObject::resourceType() const
{
    return "/XObject";
}

// Calibrated colour is sRGB, which scanned pixels are taken to be, and so
// is "icc". The sRGB tone curve starts with a straight segment that the
// pure power curve of a CalGray or CalRGB space cannot follow (a gamma of
// 2.2 shows the gray 16 as 7), and renderers disagree on those spaces' white
// point, so both words write the ICC profiles, with which every renderer
// shows the pixels as they are.
std::string PDFXObject::colorspaceEntry(const std::string& choice)
{
    const int s = source->spp;
    if (choice == "device")
        return s == 1 ? "/DeviceGray" : "/DeviceRGB";
    colorspace = context.colourProfiles.at(size_t(s));
    if (!colorspace) {
        colorspace = context.colourProfiles.at(size_t(s)) = new PDFColorspace(*xref, s);
        pending.push_back(colorspace);
    }
    return "[/ICCBased " + std::to_string(colorspace->number) + " " + std::to_string(colorspace->generation) + " R]";
}

void PDFXObject::writeStreamTagsImpl(std::ostream& out)
{
    const int b = source->bps, s = source->spp;
    const int w = source->w, h = source->h;
    // JPEG needs 8-bit samples and the JPEG codec; without them the depth's
    // lossless default is used.
    const bool jpegPossible = b == 8 && hasCodec("jpeg");
    const std::string byDepth = b == 1 ? "/CCITTFaxDecode" : b == 8 && jpegPossible ? "/DCTDecode" : "/FlateDecode";
    filter = byDepth;

    Words words = splitOptions(options);
    std::string encoding =
        takeFirst(words, {"none", "ascii85", "hex", "jpeg", "jpeg2000", "flate", "ccitt", "fax"});
    if (encoding == "jpeg2000" && !hasCodec("jp2")) {
        // An empty image stream would be a blank page: use JPEG instead.
        std::cerr << "PDFCodec: no JPEG 2000 encoder, writing JPEG instead" << std::endl;
        encoding = "jpeg";
    }
    if (encoding == "none")
        filter.clear();
    else if (encoding == "ascii85")
        filter = "/ASCII85Decode";
    else if (encoding == "hex")
        filter = "/ASCIIHexDecode";
    else if (encoding == "jpeg") {
        if (jpegPossible)
            filter = "/DCTDecode";
        else if (b == 8)
            std::cerr << "Can not encode JPEG without a JPEG codec" << std::endl;
        else
            std::cerr << "Can not encode " << b << " bit JPEG" << std::endl;
    } else if (encoding == "jpeg2000")
        filter = "/JPXDecode";
    else if (encoding == "flate")
        filter = "/FlateDecode";
    else if (encoding == "ccitt" || encoding == "fax") {
        // Fax coding holds one bit per pixel; deeper images keep the default.
        if (b == 1 && s == 1)
            filter = "/CCITTFaxDecode";
        else
            std::cerr << "Can not encode " << b << " bit CCITT" << std::endl;
    }

    std::string space = takeFirst(words, {"icc", "device", "calibrated"});
    if (space.empty())
        space = b == 1 ? "device" : "calibrated";

    options = joinWords(words);
    if (filter == "/FlateDecode" && b == 8)
        predictor = 12;
    // A PNG page passes through as the file held it, under the rule of the
    // JPEG and Group 4 pass-through, wherever the page is to be compressed
    // (as JPEG or Flate): its rows, each behind its PNG filter byte, are
    // what Flate with the PNG predictors (15, a filter chosen row by row)
    // decodes, and that lossless data is the file's own.
    auto* png = dynamic_cast<PNG2Codec*>(source->getCodec());
    if ((filter == "/DCTDecode" || filter == "/FlateDecode") && png && !words.count("recompress") &&
        (keptFlate = png->keptFlate(*source))) {
        filter = "/FlateDecode";
        predictor = 15;
    }

    out << "/Type/XObject/Subtype/Image/Width " << w << "/Height " << h << "/ColorSpace" << colorspaceEntry(space)
        << "/BitsPerComponent " << b;
    if (!filter.empty())
        out << "/Filter" << filter;
    if (predictor == 12 || predictor == 15) {
        out << "/DecodeParms<</Predictor " << predictor << "/Columns " << w;
        if (s > 1)
            out << "/Colors " << s;
        if (b != 8)
            out << "/BitsPerComponent " << b;
        out << ">>";
    }
    if (filter == "/CCITTFaxDecode") {
        // A Group 4 page read from TIFF passes through as the file held it,
        // under the rule of the JPEG pass-through: the image is the one its
        // codec read and it is unchanged. A BlackIsZero page's data codes
        // its white as black.
        auto* tiff = dynamic_cast<TIFF2Codec*>(source->getCodec());
        if (tiff && !words.count("recompress"))
            keptFax = tiff->keptGroup4(*source, keptFaxBlackIs1);
        out << "/DecodeParms<</K -1/Columns " << w << "/Rows " << h;
        if (keptFax && keptFaxBlackIs1)
            out << "/BlackIs1 true";
        out << ">>";
    }
}

void PDFXObject::writeStreamImpl(std::ostream& out)
{
    if (filter == "/DCTDecode" || filter == "/JPXDecode") {
        // Kept JPEG data passes through only when it is what the dictionary
        // says: a CMYK file read as RGB is encoded from its pixels.
        std::string codecOptions = options;
        auto* kept = dynamic_cast<JPEGCodec*>(source->getCodec());
        if (filter == "/DCTDecode" && kept && !source->modified && !kept->keptDataReadsAs(source->spp))
            codecOptions += codecOptions.empty() ? "recompress" : ",recompress";
        // A codec that cannot write leaves an empty image: the document fails.
        const char* codec = filter == "/DCTDecode" ? "jpeg" : "jp2";
        if (!ImageCodec::Write(&out, *source, codec, filter == "/DCTDecode" ? "jpg" : "jp2", quality, codecOptions))
            out.setstate(std::ios_base::badbit);
    } else if (keptFax) {
        out.write(keptFax->data(), std::streamsize(keptFax->size()));
    } else if (keptFlate) {
        out.write(keptFlate->data(), std::streamsize(keptFlate->size()));
    } else {
        std::string buffer;
        const uint8_t* data;
        size_t size;
        if (predictor == 12) {
            predictPNG(*source, buffer, 2);  // Up on every row
            data = reinterpret_cast<const uint8_t*>(buffer.data());
            size = buffer.size();
        } else {
            source->restride(source->stridefill());
            data = source->getRawData();
            size = size_t(source->stridefill()) * size_t(source->h);
        }
        if (source->bps > 8 && data && std::endian::native == std::endian::little) {
            // PDF wants 16-bit samples most significant byte first.
            std::string swapped(reinterpret_cast<const char*>(data), size);
            for (size_t i = 0; i + 1 < size; i += 2)
                std::swap(swapped[i], swapped[i + 1]);
            buffer.swap(swapped);
            data = reinterpret_cast<const uint8_t*>(buffer.data());
        }
        if (!data)
            size = 0;
        if (filter.empty())
            out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
        else if (filter == "/FlateDecode") {
            if (!EncodeFlate(out, data, size))
                out.setstate(std::ios_base::badbit);
        } else if (filter == "/ASCII85Decode")
            EncodeASCII85(out, data, size);
        else if (filter == "/ASCIIHexDecode")
            EncodeHex(out, data, size);
        else if (filter == "/CCITTFaxDecode")
            EncodeCCITT(out, data, source->w, data ? source->h : 0, int(source->stridefill()), false);
    }

    Words left = splitOptions(options);
    left.erase("recompress");
    if (!left.empty())
        std::cerr << "PDFCodec: Unrecognized encoding option '" << joinWords(left) << "'" << std::endl;
    checkStream(out, *xref);
}
