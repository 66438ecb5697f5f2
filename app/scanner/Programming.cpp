// Programming the scanner: the user's choices written into the back-end's
// options before a scan (programScanner) and before a preview
// (setScanOptions).
//
// The back-end applies each value when it is set, so the order of the calls
// is part of the contract: source, colour mode, resolution, scan area, then
// the tone curves and the feeder features. Brightness, contrast, gamma and the
// black and white points reach the scanner only through its tone curves;
// whatever the scanner's curves do not carry is applied to the pages in
// software.

#include "app/scanner/ScannerModel.hpp"

#include "app/scan/ScanController.hpp"
#include "app/scan/ScanSource.hpp"
#include "backend/ScannerManager.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The resolution of every preview scan.
constexpr int kPreviewResolution = 150;
// A full-area scan asks for the length of an A-series page of the scanner's
// width (√2 times it) and 2.4 % more, or a tenth more than a longer
// selection: software crop and de-skew need the whole sheet.
constexpr double kFullAreaLengthMargin = 1.024;
constexpr double kLongSelectionMargin = 1.1;
// The exponent factor for back-ends whose data is already gamma-encoded.
constexpr double kEncodedGammaComp = 2.2;

}  // namespace

int ScannerModel::resolveAutomaticSource(int selected) const
{
    if (sourceSemantic(selected) != SourceAutomatic)
        return selected;
    return scanner && scanner->checkMedia() ? selected - 1 : 0;
}

void ScannerModel::chooseSource(ScannerManager& backEnd)
{
    // Manual duplex scans the front sides with the feeder source before it;
    // sourcemode stays on the manual-duplex entry so the scan knows.
    const int sent = sourceSemantic(sourcemode) == SourceADFManualDuplex ? sourcemode - 1 : sourcemode;
    if (MultipleChoiceOption* option = backEnd.getSource())
        option->choose(sent);
}

void ScannerModel::setGammaCompensation(double compensation)
{
    std::lock_guard guard(tablesLock);
    for (GammaTable& table : gamma)
        table.setGammaComp(compensation);
}

double ScannerModel::fullAreaLength() const
{
    double length = double(brx.maxFloat()) * std::sqrt(2.0) * kFullAreaLengthMargin;
    if (bryvalue > length)
        length = bryvalue * kLongSelectionMargin;
    // A scanner asked for more than its length would refuse or clip the scan.
    if (bry.maxFloat() > 0)
        length = std::min(length, double(bry.maxFloat()));
    return length;
}

bool ScannerModel::programScanner()
{
    ScannerManager* backEnd = scanner ? scanner->manager() : nullptr;
    if (!backEnd)
        return false;

    // 1-2. Source.
    sourcemode = resolveAutomaticSource(controls.sourceButton->indexOfSelectedItem());
    chooseSource(*backEnd);
    // The scan flow sees the source as programmed: a source a script or a
    // scanner button selected, or "Automatic" as it resolved.
    if (scanSource)
        scanSource->choose(sourcemode);

    // 3-4. Colour mode: bilevel modes scan in grey when the page is cropped
    // and de-skewed in software, and are made bilevel afterwards.
    int colour = controls.colorButton->indexOfSelectedItem();
    if (colorSemantic(colour) == ColorAutomatic)
        colour = previewColors;
    const bool fullArea = cropDeskew() > 0;
    const bool bilevel = colorSemantic(colour) < ColorGray;
    if (MultipleChoiceOption* option = backEnd->getColors())
        option->choose(fullArea && bilevel ? deskewGray : colour);

    // 5.
    if (IntOption* option = backEnd->getResolution())
        option->SetValue(resolution_value);

    // 6.
    setGammaCompensation(backEndKind == BackEnd::TWAIN || backEndKind == BackEnd::ICA ? kEncodedGammaComp : 1.0);

    // 7. Scan area.
    FixpointOption* edgeOptions[] = {backEnd->getTlx(), backEnd->getTly(), backEnd->getBrx(), backEnd->getBry()};
    const double area[] = {tlxvalue, tlyvalue, brxvalue, bryvalue};
    const double whole[] = {0, 0, brx.maxFloat(), fullAreaLength()};
    for (std::size_t edge = 0; edge < 4; ++edge) {
        if (edgeOptions[edge])
            edgeOptions[edge]->SetValue(fullArea ? whole[edge] : area[edge]);
    }

    // 8. Tone curves: the scanner's own when it can carry the corrections,
    // straight lines when software applies them.
    const bool hardware = useHWGamma();
    const auto fill = [hardware](const GammaTable& table, TableOption* option) {
        if (hardware)
            table.createCurrentWithTable(option);
        else
            table.createIdentityWithTable(option);
    };
    const int colourSemantic = colorSemantic(colour);
    if (colourSemantic >= ColorColor && colourSemantic <= Color16bitColor) {
        std::lock_guard guard(tablesLock);
        fill(gamma[0], backEnd->getRedGamma());
        fill(gamma[1], backEnd->getGreenGamma());
        fill(gamma[2], backEnd->getBlueGamma());
    } else {
        GammaTable grey;
        {
            std::lock_guard guard(tablesLock);
            const GammaTable& red = gamma[0];
            grey = GammaTable(256, red.getBrightness(), red.getContrast(), red.getGamma(), red.getBlackPoint(),
                              red.getWhitePoint());
            grey.setGammaComp(red.getGammaComp());
        }
        fill(grey, backEnd->getGamma());
        backEnd->setColorDropout(std::max(controls.sides[0].colorDropout->indexOfSelectedItem(), 0));
    }

    // 9. Feeder features.
    if (modeIsADF()) {
        backEnd->setExtendedScan(has_crop_deskew && fullArea);
        backEnd->setUltrasonic(hasUltrasonic && controls.ultrasonicButton->isOn());
        backEnd->setHWdeskew(hasHWdeskew && controls.hwdeskewButton->isOn());
    } else {
        backEnd->setExtendedScan(false);
    }
    return true;
}

bool ScannerModel::setScanOptions()
{
    ScannerManager* backEnd = scanner ? scanner->manager() : nullptr;
    if (!backEnd)
        return false;

    // 1-2. Source: a duplex preview scans with the first duplex entry.
    const int selected = controls.sourceButton->indexOfSelectedItem();
    sourcemode = resolveAutomaticSource(selected);
    if (sourceSemantic(selected) != SourceAutomatic && scanIsDuplex()) {
        for (int i = 0; i < source.getCount(); ++i) {
            if (sourceSemantic(i) == SourceADFDuplex) {
                sourcemode = i;
                break;
            }
        }
    }
    chooseSource(*backEnd);

    // 3-5. The preview colour mode at 150 dpi over the whole area.
    if (MultipleChoiceOption* option = backEnd->getColors())
        option->choose(previewColors);
    if (IntOption* option = backEnd->getResolution())
        option->SetValue(kPreviewResolution);
    FixpointOption* edgeOptions[] = {backEnd->getTlx(), backEnd->getTly(), backEnd->getBrx(), backEnd->getBry()};
    const double whole[] = {0, 0, brx.maxFloat(), bry.maxFloat()};
    for (std::size_t edge = 0; edge < 4; ++edge) {
        if (edgeOptions[edge])
            edgeOptions[edge]->SetValue(whole[edge]);
    }

    // 6.
    const bool extended = has_crop_deskew && modeIsADF();
    backEnd->setExtendedScan(extended);

    // 7-8. The preview's corrections are always applied in software.
    {
        std::lock_guard guard(tablesLock);
        gamma[0].createIdentityWithTable(backEnd->getRedGamma());
        gamma[1].createIdentityWithTable(backEnd->getGreenGamma());
        gamma[2].createIdentityWithTable(backEnd->getBlueGamma());
    }
    setGammaCompensation(backEndKind == BackEnd::ICA ? kEncodedGammaComp : 1.0);

    // 9-10.
    backgroundLinesPreview = overscanTopPreview = overscanBottomPreview = 0;
    topLinesPreview = bottomLinesPreview = 0;
    if (extended)
        backEnd->extendedScanWithBackgroundLines(&backgroundLinesPreview, &overscanTopPreview, &overscanBottomPreview);
    return true;
}
