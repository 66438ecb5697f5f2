// samplepages: draws the sample pages that `make run` imports, from our own
// text, at build time, so no binary page is kept in the sources.
//
// Usage: samplepages FOLDER. Writes into FOLDER the pages a scanner would
// deliver in the three usual modes: "letter.tif" (two bilevel pages, Group 4),
// "notes.png" (one grey page) and "flyer.jpg" (one colour page), all A5 at
// 300 dpi with text set in the standard Helvetica (fonts-urw-base35), large
// and clean enough for the OCR program to read back every word.

#include "drawing/Path.hpp"
#include "image/Colorspace.hpp"
#include "image/Image.hpp"
#include "image/ImageCodec.hpp"

#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// A5 at 300 dots per inch.
constexpr int kDpi = 300;
constexpr int kWidth = 1748;
constexpr int kHeight = 2480;
constexpr double kMargin = 160;
// Glyph heights in pixels: about 13 and 20 points at 300 dpi.
constexpr double kBodyHeight = 54;
constexpr double kTitleHeight = 84;
constexpr const char* kFont = "Helvetica";

struct Colour {
    double r, g, b;
};

struct Page {
    const char* title;
    std::vector<const char*> lines;
};

const Page kLetterFirst = {
    "Garden Club Letter",
    {
        "Dear members of the garden club,",
        "",
        "the spring market will open on the first",
        "Saturday of May, next to the old library.",
        "Please bring your seedlings in small pots",
        "and write the name of each plant clearly",
        "on a label, so that buyers know what they",
        "take home. Tables are free for members.",
        "",
        "We still need helpers for the morning.",
        "Anyone who can carry boxes, sell tickets",
        "or bake a cake for the coffee corner is",
        "warmly welcome to join the team.",
    },
};

const Page kLetterSecond = {
    "Market Plan",
    {
        "Seven o'clock: tables are set up.",
        "Nine o'clock: the market opens.",
        "Noon: soup and bread for all helpers.",
        "Three o'clock: the market closes.",
        "",
        "Money from the sale goes to the new",
        "greenhouse behind the school, which the",
        "children will use for their lessons.",
        "",
        "Thank you for your help and patience.",
        "With kind regards from the committee.",
    },
};

const Page kNotes = {
    "Notes from the Workshop",
    {
        "Water young tomato plants in the early",
        "morning and never on the leaves.",
        "Beans like warm soil; wait until the",
        "nights are mild before sowing them.",
        "Cover the strawberries with straw so",
        "the fruit stays clean and dry.",
        "Onions and carrots grow well together,",
        "because each keeps pests from the other.",
        "Collect rain water in barrels during",
        "the summer months to save money.",
    },
};

const Page kFlyer = {
    "Autumn Harvest Festival",
    {
        "Join us for music, apple juice and",
        "pumpkin soup in the village square.",
        "",
        "Children can paint pumpkins, and the",
        "best vegetable of the year wins a prize.",
        "",
        "Entry is free. The festival starts at",
        "ten in the morning and ends at dusk.",
    },
};

// A blank page of `spp` 8-bit samples filled with `paper`.
std::unique_ptr<Image> blankPage(int spp, Colour paper)
{
    auto image = std::make_unique<Image>();
    image->bps = 8;
    image->spp = uint8_t(spp);
    image->resize(kWidth, kHeight);
    image->setResolution(kDpi, kDpi);
    uint8_t* row = image->getRawData();
    const uint8_t channels[3] = {uint8_t(paper.r * 255), uint8_t(paper.g * 255), uint8_t(paper.b * 255)};
    for (int y = 0; y < image->h; ++y, row += image->stride())
        for (int x = 0; x < image->w; ++x)
            std::memcpy(row + x * spp, spp == 1 ? &channels[0] : channels, size_t(spp));
    image->setRawData();
    return image;
}

bool drawLine(Image& image, const char* text, double height, double y, Colour ink)
{
    if (!*text)
        return true;
    Path path;
    path.setFillColor(ink.r, ink.g, ink.b, 1);
    path.moveTo(kMargin, y);
    return path.drawText(image, text, height, kFont, agg::trans_affine(), Path::fill_non_zero);
}

// Sets the page's title and lines; false when the font cannot be loaded.
bool drawPage(Image& image, const Page& page, Colour titleInk)
{
    double y = kMargin + kTitleHeight;
    if (!drawLine(image, page.title, kTitleHeight, y, titleInk))
        return false;
    y += kTitleHeight * 1.8;
    for (const char* line : page.lines) {
        if (!drawLine(image, line, kBodyHeight, y, {0, 0, 0}))
            return false;
        y += kBodyHeight * 1.5;
    }
    return true;
}

bool writeLetter(const std::string& file)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::unique_ptr<ImageCodec> writer(ImageCodec::MultiWrite(&out, "tif", "tif", "g4"));
    if (!writer)
        return false;
    int index = 0;
    for (const Page* page : {&kLetterFirst, &kLetterSecond}) {
        auto image = blankPage(1, {1, 1, 1});
        if (!drawPage(*image, *page, {0, 0, 0}) || !colorspace_by_name(*image, "bw", 127) ||
            !writer->Write(*image, 75, "g4", index++))
            return false;
    }
    writer.reset();
    out.close();
    return bool(out);
}

bool writeNotes(const std::string& file)
{
    auto image = blankPage(1, {0.93, 0.93, 0.93});
    return drawPage(*image, kNotes, {0.2, 0.2, 0.2}) && ImageCodec::Write(file, *image, 90);
}

bool writeFlyer(const std::string& file)
{
    auto image = blankPage(3, {1, 0.97, 0.86});
    return drawPage(*image, kFlyer, {0.7, 0.1, 0.1}) && ImageCodec::Write(file, *image, 90);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: samplepages FOLDER" << std::endl;
        return 2;
    }
    registerStandardCodecs();
    const std::string folder = argv[1];
    struct Output {
        const char* name;
        bool (*write)(const std::string&);
    } const outputs[] = {{"letter.tif", writeLetter}, {"notes.png", writeNotes}, {"flyer.jpg", writeFlyer}};
    for (const Output& output : outputs) {
        if (!output.write(folder + "/" + output.name)) {
            std::cerr << "samplepages: " << folder << "/" << output.name << ": could not be written" << std::endl;
            return 1;
        }
    }
    return 0;
}
