// The PDF writer interface and one-image documents; the codec "pdf".

#include "pdf/PDFCodec.hpp"

#include "image/Image.hpp"
#include "pdf/PDF.hpp"
#include "processing/CodecSteps.hpp"

#include <iostream>
#include <memory>

namespace {

// The resolution that stands in for none: one pixel per point.
constexpr int kPointsPerInch = 72;

// Points are pixels * 72 / resolution: 300 pixels at 150 give 144 points. With resolution 0 the
// two 72s cancel, so 300 pixels give 300 points and nothing is divided by zero.
double pageSize(int pixels, int resolution)
{
    return double(pixels) * kPointsPerInch / (resolution == 0 ? kPointsPerInch : resolution);
}

// Writes the image object at once and hands it to the context.
PDFXObject& addImage(PDFContext& context, Image& image, int quality, const std::string& compress)
{
    auto object = std::make_unique<PDFXObject>(context, image, compress, quality);
    // The unique_ptr still owns the object here, so it is freed if push_back throws; ownership is
    // given up only once the list holds the pointer.
    context.images.push_back(object.get());
    return *object.release();
}

}  // namespace

PDFCodec::PDFCodec() : context(nullptr) {}

PDFCodec::PDFCodec(std::ostream* stream, const char* creator, const std::string& id1, const std::string& id2,
                   uint64_t prevXref, unsigned objBase, int oldPages, unsigned oldCount, bool interleave)
    : context(new PDFContext(stream, creator, id1, id2, prevXref, objBase, oldPages, oldCount, interleave))
{
}

PDFCodec::~PDFCodec()
{
    delete context;
    context = nullptr;
    // Runs for a writer and the prototype too, as one destructor serves all three kinds of codec.
    closeReader();
}

std::string PDFCodec::getID()
{
    return "PDF";
}

bool PDFCodec::writeImage(std::ostream* stream, Image& image, int quality, const std::string& compress)
{
    image.getRawData();  // an image this codec reads lazily has its size only once decoded
    PDFContext document(stream, "Varnholt", "", "", 0, 0, 0, 0, false);
    const double width = pageSize(image.w, image.xres);
    const double height = pageSize(image.h, image.yres);
    // The image object comes before the page, as numbered: image 4, page 6.
    PDFXObject& object = addImage(document, image, quality, compress);
    document.beginPage(width, height);
    // The image fills the page from its lower-left corner. 300 x 150 pixels at 150 in both
    // directions put "144 0 0 72 0 0 cm" before the image's name.
    document.currentPage->content.showImage(object, 0, 0, width, height, image.spp);
    return document.finish();
}

// Guards the content operations. The context is null in the prototype, so it is tested before
// currentPage, and a call there is ignored with the same message.
bool PDFCodec::havePage(const char* operation)
{
    if (context && context->currentPage)
        return true;
    std::cerr << "PDFCodec: " << operation << " before the first page; ignored" << std::endl;
    return false;
}

void PDFCodec::beginPage(double width, double height)
{
    // Without a context this does nothing and, unlike the content operations, prints no message.
    if (context)
        context->beginPage(width, height);
}

void PDFCodec::beginText(int render_mode)
{
    if (havePage("beginText"))
        context->currentPage->content.beginText(render_mode);
}

void PDFCodec::endText()
{
    if (havePage("endText"))
        context->currentPage->content.endText();
}

void PDFCodec::textTo(double x, double y)
{
    if (havePage("textTo"))
        context->currentPage->content.textTo(x, y);
}

void PDFCodec::setFillColor(double r, double g, double b)
{
    if (havePage("setFillColor"))
        context->currentPage->content.setFillColor(r, g, b);
}

void PDFCodec::showImage(Image& image, double x, double y, double w, double h, int quality,
                         const std::string& compress)
{
    // The page is checked before addImage runs, so an ignored call writes no image object into the
    // file.
    if (havePage("showImage"))
        context->currentPage->content.showImage(addImage(*context, image, quality, compress), x, y, w, h,
                                                image.spp);
}

void PDFCodec::showText(const std::string& font, const std::string& text, double size,
                        const std::vector<int>* advances, double scale)
{
    if (!havePage("showText"))
        return;
    // A name not seen before gets a null slot, which the reference then fills. Later calls with
    // that name, on any page, reuse the font.
    PDFFont*& entry = context->fontMap[font];
    if (!entry)
        entry = new PDFFont(context->xref, font, context->fontCount);
    context->currentPage->content.showText(*entry, text, size, advances, scale);
}

bool PDFCodec::finish()
{
    // False as well when there is no document to finish.
    return context && context->finish();
}

PDFCodec& pdf_loader()
{
    // Built on the first call and the same object ever after, so its address can be handed to the
    // registry.
    static PDFCodec prototype;
    return prototype;
}

void registerAllCodecs()
{
    registerStandardCodecs(&pdf_loader());
    installCodecPixelSteps();
}
