// Which output formats hold a whole document.

#include "app/output/SaveType.hpp"

bool formatHasMultifile(int format)
{
    switch (format) {
    case SavePDF:
    case SaveCompressedPDF:
    case SaveTIFF:
    case SaveRTF:
    case SaveHTML:
    case SavePlainText:
    case SaveHighlyCompressedPDF:
        return true;
    default:
        return false;
    }
}
