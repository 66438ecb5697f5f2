// Page content streams: number formatting, text objects, text position and
// colour operators, image placement.
//
// The operators of the current page are kept as text and compressed once, when
// the page is written. Text positions are relative (Td), so the stream keeps
// the unrounded target of the last move and writes differences from it.

#include "pdf/PDF.hpp"

#include "pdf/PDFEncoders.hpp"

#include <charconv>
#include <cmath>
#include <iostream>
#include <locale>
#include <ostream>
#include <system_error>

namespace {

// Room for the integer digits of the largest double, a sign, the point and
// the few decimals the operators use.
constexpr size_t kQuantizeDigits = 400;

}  // namespace

quantize::quantize(double value, int precision)
{
    // Fixed-point as printf's "%.*f" writes it, whatever the locale; a page
    // writes several numbers, so no stream is set up for each.
    char digits[kQuantizeDigits];
    char* end = digits;
    if (!std::isfinite(value)) {
        // "inf" or "nan" would make the whole content stream unreadable.
        std::cerr << "PDFCodec: a number that is not finite is written as 0" << std::endl;
    } else if (const auto written =
                   std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, precision);
               written.ec != std::errc()) {
        std::cerr << "PDFCodec: a number too long for the page operators is written as 0" << std::endl;
    } else {
        end = written.ptr;
    }
    if (end == digits) {
        *end++ = '0';
    } else if (precision > 0) {
        while (end - digits >= 2 && end[-1] == '0')
            --end;
        if (end - digits >= 2 && end[-1] == '.')
            --end;
    }
    text.assign(digits, end);
}

std::ostream& operator<<(std::ostream& out, const quantize& q)
{
    return out << q.str();
}

PDFContentStream::PDFContentStream(PDFXref& table, PDFPage& owner)
    : PDFStream(table), page(&owner), filter("/FlateDecode"), lastX(0), lastY(0), fontSize(0), procSets(0)
{
    text.imbue(std::locale::classic());
}

void PDFContentStream::beginText(int render_mode)
{
    procSets |= 4;
    lastX = lastY = 0;
    fontSize = 0;
    fontName.clear();
    text << "BT\n";
    if (render_mode != 0)
        text << render_mode << " Tr\n";
}

void PDFContentStream::endText()
{
    text << "ET\n";
}

void PDFContentStream::translateY(double& y) const
{
    y = page->height - y;
}

void PDFContentStream::textTo(double x, double y)
{
    translateY(y);
    text << quantize(x - lastX, 1) << ' ' << quantize(y - lastY, 1) << " Td\n";
    lastX = x;
    lastY = y;
}

void PDFContentStream::setFillColor(double r, double g, double b)
{
    if (r == g && g == b) {
        text << quantize(r, 2) << " G\n" << quantize(r, 2) << " g\n";
        return;
    }
    const std::string rgb =
        quantize(r, 2).str() + " " + quantize(g, 1).str() + " " + quantize(b, 1).str();
    text << rgb << " RG\n" << rgb << " rg\n";
}

void PDFContentStream::addResource(PDFObject& object)
{
    if (object.resourceType() == "/Font")
        page->fonts.insert(&object);
    else
        page->xobjects.insert(&object);
}

void PDFContentStream::showImage(const PDFXObject& object, double x, double y, double w, double h, int samples)
{
    procSets |= samples > 1 ? 2 : 1;
    addResource(const_cast<PDFXObject&>(object));
    text << "q " << quantize(w, 1) << " 0 0 " << quantize(h, 1) << ' ' << quantize(x, 1) << ' ' << quantize(y, 1)
         << " cm " << object.resourceName() << " Do Q\n";
}

void PDFContentStream::writeStreamTagsImpl(std::ostream& out)
{
    out << "/Filter" << filter;
}

void PDFContentStream::writeStreamImpl(std::ostream& out)
{
    const std::string operators = text.str();
    if (!EncodeFlate(out, reinterpret_cast<const uint8_t*>(operators.data()), operators.size()))
        out.setstate(std::ios_base::badbit);
    checkStream(out, *xref);
}
