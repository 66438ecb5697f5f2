// Decoded barcodes: symbology names and the ordering of the page's barcode map.

#include "barcode/ScannerResult.hpp"

namespace Zebrin {

const char* bartype_name(int type)
{
    switch (type) {
    case bartype_ean8: return "ean8";
    case bartype_ean13: return "ean13";
    case bartype_upca: return "upca";
    case bartype_upce: return "upce";
    case bartype_code128:
    case bartype_gs1_128: return "code128";
    case bartype_code39:
    case bartype_code39_2:
    case bartype_code39_3: return "code39";
    case bartype_code25i: return "code25";
    case bartype_patchcode: return "patchcode";
    case bartype_datamatrix: return "datamatrix";
    case bartype_pdf417: return "pdf417";
    case bartype_qrcode: return "qrcode";
    case bartype_microqrcode: return "microqrcode";
    }
    return "?";
}

bool barcode_comp::operator()(const scanner_result_t& a, const scanner_result_t& b) const
{
    if (a.type != b.type)
        return a.type < b.type;
    // std::string compares as unsigned bytes (char_traits<char>::compare).
    return a.code < b.code;
}

}  // namespace Zebrin
