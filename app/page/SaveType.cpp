// The output formats' extensions and abilities, as bit masks over the tag.

#include "app/page/SaveType.hpp"

const char* const outputFileType[13] = {"pdf", "pdf", "jpg", "jp2", "tif", "png", "bmp",
                                        "pnm", "rtf", "html", "txt", "pdf", "part"};

namespace {

// Whether the tag is in 0 to 11 and its bit is set in `mask`.
bool tagIn(int format, unsigned mask)
{
    return format >= SavePDF && format <= SaveHighlyCompressedPDF && (mask >> format & 1u) != 0;
}

}  // namespace

std::set<std::string> ourDocumentExtensions()
{
    return std::set<std::string>(outputFileType, outputFileType + kTemporaryFileType);
}

const char* formatExtension(int format)
{
    return tagIn(format, 0xfff) ? outputFileType[format] : "";
}

bool formatHasQuality(int format)
{
    return tagIn(format, 0x83e);
}

bool formatHasMultifile(int format)
{
    return tagIn(format, 0xf13);
}

bool formatUsesPdfWriter(int format)
{
    return tagIn(format, 0xf03);
}

bool formatUsesBitmapWriter(int format)
{
    return tagIn(format, 0x0fc);
}

bool formatIsPdf(int format)
{
    return tagIn(format, 0x803);
}
