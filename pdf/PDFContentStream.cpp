// Page content streams: number formatting, text objects, text position and
// colour operators, image placement.
//
// The operators of the current page are kept as text and compressed once, when
// the page is written. Text positions are relative (Td), so the stream keeps
// the unrounded target of the last move and writes differences from it.

#include "pdf/PDF.hpp"

#include "pdf/PDFEncoders.hpp"

#include <cmath>
#include <iomanip>
#include <iostream>
#include <locale>
#include <ostream>

quantize::quantize(double value, int precision)
{
    // "inf" or "nan" would make the whole content stream unreadable.
    if (!std::isfinite(value)) {
        std::cerr << "PDFCodec: a number that is not finite is written as 0" << std::endl;
        text = "0";
        return;
    }
    std::ostringstream formatted;
    formatted.imbue(std::locale::classic());
    formatted << std::fixed << std::setprecision(precision) << value;
    text = formatted.str();
    if (precision <= 0)
        return;
    while (text.size() >= 2) {
        const char last = text.back();
        if (last == '0') {
            text.pop_back();
        } else {
            if (last == '.')
                text.pop_back();
            break;
        }
    }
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
