// The scan area: kept inside the current source's limits, shown in the
// chosen unit, placed on a paper size, drawn as the preview's selection, and
// its size estimated in megabytes.
//
// The area is in millimetres from the top left of the scanner's area; the
// preview works in points (72 per inch).

#include "app/scanner/ScannerModel.hpp"

#include "platform/foundation/Locale.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

constexpr double kMillimetresPerInch = 25.4;
constexpr double kPointsPerInch = 72;
// Areas narrower than this are widened by kWidening on each side; papers
// within it of the area's size match it.
constexpr double kTolerance = 0.05;
constexpr double kWidening = 0.5;

// The display units, by the unit pop-up's index.
struct Unit {
    const char* title;
    const char* rulerName;
    int fractionDigits;
    double millimetres;  // per unit; 0: one pixel at the resolution
};
// The index into this table is also what the profile stores under "unit", and loadPreferences
// falls back to 0 for inches and 1 for centimetres. Reordering the rows would change the meaning
// of saved profiles.
constexpr Unit kUnits[] = {{"Inch", "Inches", 2, 25.4}, {"cm", "Centimeters", 2, 10}, {"Pixel", "Pixels", 0, 0}};

struct Paper {
    const char* label;
    float width, height;  // millimetres
};
// The paper sizes; "Custom" ends the table.
constexpr Paper kNormedSizes[] = {
    {"US Legal", 215.9f, 355.6f},       {"US Letter", 215.9f, 279.4f},    {"A3", 297, 420},
    {"A4 landscape", 297, 210},          {"A4", 210, 297},                 {"A5", 148, 210},
    {"A6", 105, 148},                    {"B4", 250, 353},                 {"B5", 176, 250},
    {"B6", 125, 176},                    {"JIS B4", 257, 364},             {"JIS B5", 182, 257},
    {"JIS B6", 128, 182},                {"Photo 6\"x4\"", 152.4f, 101.6f}, {"Photo 5\"x3\"", 127, 76.2f},
    {"Business Card", 85, 55},           {"US Business Card", 88.9f, 50.8f}, {"Credit Card", 85.6f, 53.98f},
    {"Postcard", 101.6f, 63.5f},         {"Personal Checks", 152.4f, 69.85f}, {"Corporate Checks", 215.9f, 76.2f},
    {"Custom", -1, -1},
};

// Labels are compared exactly. An unknown one gives the table's last entry, so "Custom" with its
// size of -1 by -1 has to stay at the end.
const Paper& paper(std::string_view label)
{
    for (const Paper& p : kNormedSizes) {
        if (label == p.label)
            return p;
    }
    return kNormedSizes[std::size(kNormedSizes) - 1];
}

// The keys "width" and "height" are the ones setSizeX and alignSelection look up in the paper
// list, so they must stay the same in all three places.
PlistValue paperEntry(const std::string& label, float width, float height)
{
    return PlistValue(PlistDictionary{{kChoiceLabel, PlistValue(label)},
                                      {"width", PlistValue::real(width)},
                                      {"height", PlistValue::real(height)}});
}

// Bytes per pixel of a colour semantic, for the size estimate.
double bytesPerPixel(int semantic)
{
    // Lineart and dithered images pack eight pixels into a byte, hence 0.125. Both 12-bit modes
    // count as two whole bytes per channel, like the 16-bit ones.
    switch (semantic) {
    case ColorLineart:
    case ColorDithered:
        return 0.125;
    case Color12bitGray:
    case Color16bitGray:
        return 2;
    case ColorColor:
        return 3;
    case Color12bitColor:
    case Color16bitColor:
        return 6;
    }
    return 1;  // grey, and "Automatic"
}

// An A4 width of 210 mm gives 210 * 72 / 25.4, about 595.3 points.
double toPoints(double millimetres)
{
    return millimetres * kPointsPerInch / kMillimetresPerInch;
}

}  // namespace

// Gives the area loadPreferences falls back to when the profile has no usable one. Both labels
// must be spelt as in kNormedSizes, or the size would come back negative.
std::pair<float, float> ScannerModel::defaultPaper()
{
    const Paper& p = paper(platform::measurementSystem() == "U.S." ? "US Letter" : "A4");
    return {p.width, p.height};
}

// Gives the millimetres in one display unit: multiply a field's value by it, divide a stored edge
// by it. A pixel at 300 dpi is 25.4 / 300, about 0.085 mm. The clamp turns an index below 0 into
// inches, and the lower bound of 1 on the resolution prevents a division by zero.
double ScannerModel::displayToIntern() const
{
    const int index = std::clamp(controls.unitButton->indexOfSelectedItem(), 0, int(std::size(kUnits)) - 1);
    if (kUnits[index].millimetres > 0)
        return kUnits[index].millimetres;
    return kMillimetresPerInch / std::max(resolution_value, 1);
}

// Changes the four edges under one lock, the one scanWindow takes, so a scan thread cannot read a
// mix of old and new edges. It applies no limits; setSizeX trims before it calls.
void ScannerModel::setArea(double left, double top, double right, double bottom)
{
    const std::lock_guard<std::mutex> locked(areaLock);
    tlxvalue = left;
    tlyvalue = top;
    brxvalue = right;
    bryvalue = bottom;
}

// A negative x or y keeps the stored near edge, and a negative w or h keeps the stored far edge,
// not the width or height. With an area from 0 to 210 mm, x = 2 in centimetres (factor 10) moves
// the left edge to 20 and leaves the right at 210, so the width shrinks to 190. With four negative
// arguments the factor is not used; such a call trims the area to the current limits and refreshes
// the controls.
void ScannerModel::setSizeX(double x, double y, double w, double h, double factor, bool keepSize)
{
    double left = x < 0 ? tlxvalue : x * factor;
    double top = y < 0 ? tlyvalue : y * factor;
    double right = w < 0 ? brxvalue : left + w * factor;
    double bottom = h < 0 ? bryvalue : top + h * factor;
    right = std::max(left, right);
    bottom = std::max(top, bottom);

    if (keepSize) {
        // Moved past the far edges: move back rather than shrink.
        const double rightMax = brx.maxFloat(), bottomMax = bry.maxFloat();
        // With a limit of 215.9, an area from 20 to 230 goes back by 14.1 and becomes 5.9 to
        // 215.9, still 210 wide.
        if (right > rightMax) {
            left -= right - rightMax;
            right = rightMax;
        }
        if (bottom > bottomMax) {
            top -= bottom - bottomMax;
            bottom = bottomMax;
        }
    }
    // An empty width at 100 becomes 99.5 to 100.5. This comes before the trimming, so that an area
    // widened beyond a limit is still brought back inside it.
    if (right - left < kTolerance) {
        left -= kWidening;
        right += kWidening;
    }
    if (bottom - top < kTolerance) {
        top -= kWidening;
        bottom += kWidening;
    }
    setArea(tlx.trimFloat(float(left)), tly.trimFloat(float(top)), brx.trimFloat(float(right)),
            bry.trimFloat(float(bottom)));

    // The fields are written from the stored, trimmed edges, so a typed value outside the limits
    // is replaced by the one in force.
    const double unit = displayToIntern();
    controls.xField->setDoubleValue(tlxvalue / unit);
    controls.yField->setDoubleValue(tlyvalue / unit);
    controls.wField->setDoubleValue((brxvalue - tlxvalue) / unit);
    controls.hField->setDoubleValue((bryvalue - tlyvalue) / unit);

    // The paper of this size, else the last entry, "Custom".
    const int last = papersize.getCount() - 1;
    int entry = last;
    // Sizes are compared without regard to position, and the first match wins. "All" heads the
    // list, so it is chosen over a paper that is as large as the whole area. With an empty list
    // `last` is -1, the loop does not run and nothing is selected.
    for (int i = 0; i < last; ++i) {
        const PlistValue* pw = papersize.getAttribute("width", i);
        const PlistValue* ph = papersize.getAttribute("height", i);
        if (pw && ph && std::fabs(*pw->doubleValue() - (brxvalue - tlxvalue)) < kTolerance &&
            std::fabs(*ph->doubleValue() - (bryvalue - tlyvalue)) < kTolerance) {
            entry = i;
            break;
        }
    }
    if (entry >= 0)
        controls.sizeButton->selectItemAt(entry);

    controls.preview->setSelection(
        {toPoints(tlxvalue), toPoints(tlyvalue), toPoints(brxvalue - tlxvalue), toPoints(bryvalue - tlyvalue)});
    updateSizeEstimate();
    // loadPreferences switches `rendering` off while it works, so the delegate hears nothing of
    // the areas passed through on the way.
    if (rendering && selectionDelegate)
        selectionDelegate->updateImprinter(*this);
}

void ScannerModel::alignSelection()
{
    const int selected = controls.sizeButton->indexOfSelectedItem();
    const PlistValue* pw = papersize.getAttribute("width", selected);
    const PlistValue* ph = papersize.getAttribute("height", selected);
    const double width = pw ? pw->doubleValue().value_or(0) : 0;
    const double height = ph ? ph->doubleValue().value_or(0) : 0;
    // Written as a negation so that a missing entry (0), "Custom" (-1) and a NaN all leave the
    // area as it is.
    if (!(width > 0))
        return;  // "Custom"
    // A feeder centres the paper, unless it aligns it to one side; a flatbed
    // and a page cropped in software start at the left edge.
    const bool atLeftEdge = !modeIsADF() || sideAlignedADF || cropDeskew() > 0;
    // A5, 148 mm wide, in a feeder with a limit of 215.9 starts at (215.9 - 148) / 2 = 33.95.
    const double left = atLeftEdge ? 0 : (brx.maxFloat() - width) * 0.5;
    setSizeX(left, 0, width, height, 1, true);
}

void ScannerModel::fillUnitButton()
{
    controls.unitButton->removeAllItems();
    for (const Unit& unit : kUnits)
        controls.unitButton->addItem(platform::localizedString(unit.title));
}

// The area in millimetres stays; the setSizeX call below rewrites the fields in the new unit. A
// width of 210 mm reads 8.27 in inches, 21.00 in centimetres and 2480 in pixels at 300 dpi. The
// number format is set first so that the new values are shown with the right digits.
void ScannerModel::changeUnit(const Sender&)
{
    const int index = std::clamp(controls.unitButton->indexOfSelectedItem(), 0, int(std::size(kUnits)) - 1);
    const int digits = kUnits[index].fractionDigits;
    for (auto* field : {controls.xField.get(), controls.yField.get(), controls.wField.get(), controls.hField.get()})
        field->setNumberFormat(platform::NumberFormat{digits, digits});
    setSizeX(-1, -1, -1, -1, 0, false);
    controls.preview->setUnit(kUnits[index].rulerName, resolution_value);
}

void ScannerModel::changeSize(const Sender& sender)
{
    const platform::Control* from = sender.control();
    if (from == controls.sizeButton.get()) {
        alignSelection();
        return;
    }
    const platform::TextField* fields[] = {controls.xField.get(), controls.yField.get(), controls.wField.get(),
                                           controls.hField.get()};
    // One entry is filled in, and the other three stay negative, which setSizeX reads as "keep
    // this edge". A negative number typed into a field therefore also keeps the old edge, and the
    // field returns to its former value.
    double values[] = {-1, -1, -1, -1};
    for (std::size_t i = 0; i < 4; ++i) {
        if (from == fields[i]) {
            values[i] = fields[i]->floatValue();
            setSizeX(values[0], values[1], values[2], values[3], displayToIntern(), false);
            return;
        }
    }
}

void ScannerModel::selection(PreviewView& view, const platform::Rect& proposed)
{
    const platform::Rect current = view.selection();
    // Moved without resizing: an area pushed past an edge moves back.
    const bool keepSize = proposed.width == current.width && proposed.height == current.height;
    // A drag beyond the top or left gives negative coordinates, which setSizeX would take as "keep
    // the old edge"; the floor of 0 makes them stop at the border.
    setSizeX(std::max(proposed.x, 0.0), std::max(proposed.y, 0.0), proposed.width, proposed.height,
             kMillimetresPerInch / kPointsPerInch, keepSize);
}

// Needs the edge limits of the current source, so changeSource restores those first. It then calls
// setSizeX, which selects the matching entry in the new list.
void ScannerModel::rebuildPaperList()
{
    const double rightMin = brx.minFloat(), rightMax = brx.maxFloat();
    const double bottomMin = bry.minFloat(), bottomMax = bry.maxFloat();
    PlistArray list{paperEntry("All", float(rightMax), float(bottomMax))};
    for (const Paper& p : kNormedSizes) {
        if (p.width < 0)
            break;  // "Custom" ends the table
        // The tolerance lets in a paper exactly as large as the area: A4 on a height limit of 297
        // passes as 296.95 < 297. A3 on a width limit of 215.9 is left out.
        if (p.width - kTolerance > rightMin && p.height - kTolerance > bottomMin && p.width - kTolerance < rightMax &&
            p.height - kTolerance < bottomMax)
            list.push_back(paperEntry(p.label, p.width, p.height));
    }
    // Must be the last paper, because setSizeX falls back to the last entry when no size matches.
    list.push_back(paperEntry("Custom", -1, -1));
    list.push_back(PlistValue::integer(0));
    papersize.createCacheForCustomChoice(std::move(list));
    setupPopupButton(*controls.sizeButton, papersize);
}

void ScannerModel::updateSizeEstimate()
{
    const double dpi = resolution_value;
    const double widthInches = (brxvalue - tlxvalue) / kMillimetresPerInch;
    const double heightInches = (bryvalue - tlyvalue) / kMillimetresPerInch;
    const double bytes = bytesPerPixel(colorSemantic(controls.colorButton->indexOfSelectedItem()));
    const double megabytes = (widthInches * dpi) * (heightInches * dpi) / 1048576 * bytes;
    char number[64];
    std::snprintf(number, sizeof number, "%.2f", megabytes);
    controls.sizeField->setStringValue(platform::stringWithFormat(platform::localizedString("Size: %@ MB"), {number}));
}
