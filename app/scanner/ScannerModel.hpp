// The scan-settings model: what the current scanner can do, what the user
// chose, and the panel that shows both.
//
// Capabilities (source and colour lists, resolution and scan-area limits,
// feature flags) are copied once from the open scanner or restored from the
// cache (CachedModel.cpp), which also rebuilds the panel (PanelSetup.cpp).
// From then on the panel's controls hold the choices: source, colour mode,
// resolution, scan area (ScanArea.cpp) and the corrections of the front and
// back side, which drive six tone curves. The model saves and loads them in
// the current profile under its own keys (ScannerModel.cpp).
//
// Handlers take the object they hear from (Sender): nobody means "reset to
// the default value"; a control of the panel is the user; the model itself or
// nobody never re-renders the preview.
//
// Threads: the main thread changes the settings; worker threads read the
// controls (thread-safe values) and copy the tone curves under their lock.
// The scanner, scan interface, progress panel, store and selection delegate
// are not owned and must outlive their use.

#ifndef ONDREL_APP_SCANNER_SCANNER_MODEL_HPP
#define ONDREL_APP_SCANNER_SCANNER_MODEL_HPP

#include "app/jobs/PageSettings.hpp"
#include "app/scan/BackEndKind.hpp"
#include "app/scan/SourceSemantic.hpp"
#include "app/scanner/CapabilityCache.hpp"
#include "app/scanner/GammaTable.hpp"
#include "app/scanner/ScanSettingsPanel.hpp"
#include "image/Image.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/ui/Geometry.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Preferences;
class Progress;
class ScannerManager;
class ScanController;
class ScanUserInterface;
class ScanUserInterfaceDelegate;
class ScannerModel;
class ScanSource;


// Colour semantics: the row of a colour title in styleSetup.
enum ColorSemantic {
    ColorLineart = 0,
    ColorDithered = 1,
    ColorGray = 2,
    Color12bitGray = 3,
    Color16bitGray = 4,
    ColorColor = 5,
    Color12bitColor = 6,
    Color16bitColor = 7,
    ColorAutomatic = 8,  // chosen per page; an entry of this model only
};
inline constexpr const char* kStyleSetup[] = {"Lineart",     "Dithered",    "Gray",        "12bit Gray", "16bit Gray",
                                              "Color",       "12bit Color", "16bit Color", "Automatic"};

// The user default that caches the scanner's capabilities.
inline constexpr const char* kScannerKey = "scanner";

// Told when the scan area changes, so the imprint preview can follow the page.
class SelectionDelegate
{
public:
    virtual ~SelectionDelegate() = default;
    virtual void updateImprinter(ScannerModel& sender) = 0;
};

// Who a handler hears from: nobody (reset to the default value), the model
// itself, a control of the panel (the user), or a stored value (a profile
// being loaded).
class Sender
{
public:
    static Sender nobody() { return Sender(); }
    static Sender model()
    {
        Sender s;
        s.self = true;
        return s;
    }
    Sender(const platform::Control& control) : from(&control) {}
    static Sender value(double number)
    {
        Sender s;
        s.number = number;
        return s;
    }
    static Sender value(const platform::Color& color)
    {
        Sender s;
        s.colour = color;
        return s;
    }

    bool isNobody() const { return !self && !from && !number && !colour; }
    // Neither nobody nor the model: a change the preview shows.
    bool isUserAction() const { return !self && !isNobody(); }
    const platform::Control* control() const { return from; }
    // The number it answers: a stored number, or a slider's, stepper's or
    // field's value; nothing for anyone else.
    std::optional<float> floatValue() const;
    // A stored colour, or a colour well's; nothing for anyone else.
    std::optional<platform::Color> colorValue() const;

private:
    Sender() = default;
    bool self = false;
    const platform::Control* from = nullptr;
    std::optional<double> number;
    std::optional<platform::Color> colour;
};

class ScannerModel : public PreviewSelectionDelegate, public PageSettings
{
public:
    // The factory description of the case without a scanner, in the resources.
    static constexpr const char* kNoScannerFile = "NoScanner.plist";

    // Builds the panel's controls and wires them to the handlers. `bundle`
    // holds the factory description and must outlive the model.
    explicit ScannerModel(const platform::Bundle& bundle = platform::Bundle::main());
    ~ScannerModel() override;
    ScannerModel(const ScannerModel&) = delete;
    ScannerModel& operator=(const ScannerModel&) = delete;

    ScanSettingsPanel& panel() { return controls; }

    // --- wiring ------------------------------------------------------------
    void setScanner(ScanController* scanController, ScanUserInterface* userInterface, Progress* progressPanel);
    void setSelectionDelegate(SelectionDelegate* delegate) { selectionDelegate = delegate; }
    void setRendering(bool value) { rendering = value; }
    // The kind of back-end the scanner is on: TWAIN and Image Capture deliver
    // gamma-encoded data, which the tone curves compensate.
    void setBackEnd(BackEnd kind) { backEndKind = kind; }
    // The source choice that the scan flow and the workers ask about (not
    // owned): it follows every change of the source pop-up.
    void setScanSource(ScanSource* follower) { scanSource = follower; }

    // --- queries -----------------------------------------------------------
    const std::string& modelName() const { return scannerModelName; }
    int modeResolution() const { return resolution_value; }
    bool needsCalibration() const { return needs_calibration; }
    bool hasCropDeskew() const { return has_crop_deskew; }
    // The scan area in millimetres: left, top, width, height.
    platform::Rect scanWindow() const override;
    // The crop and de-skew entry when that pop-up is enabled, else 0.
    int cropDeskew() const override;
    int emptyPage() const override;
    float emptyPageSensitivity() const override;
    bool modeIsADF() const { return sourceSemantic(sourcemode) != SourceNormal; }
    bool modeIsDuplex() const { return sourceSemantic(sourcemode) == SourceADFDuplex; }
    bool modeIsManualDuplex() const { return sourceSemantic(sourcemode) == SourceADFManualDuplex; }
    // The selected source scans both sides, itself or as "Automatic" after a duplex entry.
    bool modeHasDuplex() const;
    bool scanIsDuplex() const { return modeIsADF() && modeIsDuplex(); }
    // The scanner's own tables get the corrections (no software crop and
    // de-skew, and no individual back side).
    bool useHWGamma() const override;

    // Capability lists, for the scan flow and the tests.
    const ChoiceProperty& sourceList() const { return source; }
    const ChoiceProperty& colorList() const { return colors; }
    const ChoiceProperty& presetList() const { return presets; }
    const ChoiceProperty& paperList() const { return papersize; }
    const NumberProperty& resolutionLimits() const { return resolution; }
    // The limits of the scan area's edges for the current source: 0 left,
    // 1 top, 2 right, 3 bottom.
    const NumberProperty& edgeLimits(int edge) const { return *edges[std::size_t(edge)]; }
    int previewColorIndex() const { return previewColors; }
    int deskewGrayIndex() const { return deskewGray; }
    int sourceMode() const { return sourcemode; }

    // A copy of the side's three tone curves (red, green, blue), taken under
    // their lock: a page keeps using its copy while the user changes them.
    std::array<GammaTable, 3> gammaTables(int side) const;

    // --- settings ----------------------------------------------------------
    void setResolution(int dpi);
    // Select the source or colour entry of that (translated) name; false, and
    // the selection kept, when there is none.
    bool setSource(const std::string& name);
    bool setColor(const std::string& name);
    // "ADF Front" or "ADF Duplex": selects the first source of that kind.
    void setSourceOverride(const std::string& name);
    // Selects the item, the index lowered to the last item; nothing in an
    // empty pop-up.
    static void selectButtonItem(platform::PopUpButton& popUp, unsigned index);

    void changeNumeric(int side, NumericSetting setting, const Sender& sender);
    void changeBrightness(const Sender& sender) { changeNumeric(0, Brightness, sender); }
    void changeContrast(const Sender& sender) { changeNumeric(0, Contrast, sender); }
    void changeGamma(const Sender& sender) { changeNumeric(0, Gamma, sender); }
    void changeColorHue(const Sender& sender) { changeNumeric(0, ColorHue, sender); }
    void changeColorSaturation(const Sender& sender) { changeNumeric(0, ColorSaturation, sender); }
    void changeColorLightness(const Sender& sender) { changeNumeric(0, ColorLightness, sender); }
    void changeBrightness2(const Sender& sender) { changeNumeric(1, Brightness, sender); }
    void changeContrast2(const Sender& sender) { changeNumeric(1, Contrast, sender); }
    void changeGamma2(const Sender& sender) { changeNumeric(1, Gamma, sender); }
    void changeColorHue2(const Sender& sender) { changeNumeric(1, ColorHue, sender); }
    void changeColorSaturation2(const Sender& sender) { changeNumeric(1, ColorSaturation, sender); }
    void changeColorLightness2(const Sender& sender) { changeNumeric(1, ColorLightness, sender); }
    // Black (white) point: nobody means black (white).
    void changePoint(int side, bool whitePoint, const Sender& sender);
    void changeBlackPoint(const Sender& sender) { changePoint(0, false, sender); }
    void changeWhitePoint(const Sender& sender) { changePoint(0, true, sender); }
    void changeBlackPoint2(const Sender& sender) { changePoint(1, false, sender); }
    void changeWhitePoint2(const Sender& sender) { changePoint(1, true, sender); }
    // Settings read when pages are processed: they only re-render.
    void changeInvert(const Sender& sender);
    void changeSmoothColors(const Sender& sender) { changeInvert(sender); }
    void changeDescreenButton(const Sender& sender) { changeInvert(sender); }
    void changeSharpen(const Sender& sender) { changeInvert(sender); }
    void changeBilevelizeButton(const Sender& sender) { changeInvert(sender); }
    void changeEmptyPage(const Sender& sender) { changeInvert(sender); }
    void changeColorDropout(const Sender& sender);
    void changeColorDropout2(const Sender& sender);
    void changeDeskew(const Sender& sender);
    void changeColors(const Sender& sender);
    void changeColorSet2(const Sender& sender);
    void changeSource(const Sender& sender);
    void changeResolution(const Sender& sender);

    // The current profile's settings: written in a fixed order, read back
    // with their reset values for whatever is missing or of another kind.
    void savePreferences();
    void loadPreferences();

    // --- programming the scanner (Programming.cpp) ---------------------------
    // Writes the choices into the back-end's options before a scan: source
    // ("Automatic" resolved by the feeder), colour mode, resolution, scan area
    // (the whole sheet when software crops and de-skews), tone curves and the
    // feeder features. False when there is no back-end to program.
    bool programScanner();
    // The same before a preview: the preview colour mode at 150 dpi over the
    // whole area, straight tone curves, and the preview's line counts.
    bool setScanOptions();
    // The preview's line counts: background, before and after the paper (set
    // by setScanOptions), and the reference lines above and below the page.
    int previewBackgroundLines() const { return backgroundLinesPreview; }
    int previewOverscanTop() const { return overscanTopPreview; }
    int previewOverscanBottom() const { return overscanBottomPreview; }

    // --- page steps (PageSteps.cpp) ------------------------------------------
    // Maps `source` (null: the target itself) through the tone curves of the
    // side's settings into `target`: colour channel by channel, grey through
    // the red curve without gamma compensation; pages under 8 bits per sample
    // are left alone. Any thread: the side's tables are copied first.
    void applyGammaOnImage(Image& target, int side, const Image* source) const override;
    // Automatic colour, hue/saturation/lightness, invert, de-screen, smooth,
    // sharpen, colour dropout, adaptive bilevel and, with downScale, the
    // selected colour mode's conversion, in that order, in place. `info`, a
    // format with one "%@", reports the named steps on the progress panel's
    // second line; without it (the preview) a dropped-out page stays in
    // colour for display. Any thread: the settings are read once, first.
    void applyEnhancementsOnImage(Image& image, const std::optional<std::string>& info, bool downScale,
                                  int side) const override;
    // Whether applyGammaOnImage in place (when `gamma`) and then
    // applyEnhancementsOnImage with `downScale` would read or change a page
    // of `image`'s format: false only when every curve the page would go
    // through maps each level to itself and no enhancement or conversion
    // applies. Decided from the settings and the format, without the pixels.
    bool colourStepsTouch(const Image& image, bool gamma, bool downScale, int side) const override;

    // --- capabilities (CachedModel.cpp) ---------------------------------------
    // From the open scanner; the description is cached in the store's global
    // defaults under "scanner" and the panel rebuilt. False, with nothing
    // cached, when the scanner lacks an option the model needs.
    bool createCachedModel(Preferences& store);
    // From the cache, or the factory description when nothing is cached; a
    // damaged or foreign cache (another scanner attached) is refused.
    bool invokeCachedModel(Preferences& store);
    static std::optional<platform::PlistArray> getPropertyArrayFromDictionary(const platform::PlistDictionary& d,
                                                                             std::string_view key);

    // --- scan area (ScanArea.cpp) -----------------------------------------
    // Sets the area from x, y, w, h times `factor` (millimetres); a negative
    // value keeps that edge. With keepSize an area pushed past the right or
    // bottom limit moves back instead of shrinking.
    void setSizeX(double x, double y, double w, double h, double factor, bool keepSize);
    // Places the area on the selected paper size.
    void alignSelection();
    void changeUnit(const Sender& sender);
    void changeSize(const Sender& sender);
    void selection(PreviewView& view, const platform::Rect& proposed) override;
    // Millimetres per unit of the selected unit.
    double displayToIntern() const;
    void updateSizeEstimate();

    // --- panel (PanelSetup.cpp) -------------------------------------------
    // Rebuilds the panel for the loaded capabilities and resets the settings.
    void setupUI();
    // Refills a pop-up from a list, keeping the selected title when it stays.
    static void setupPopupButton(platform::PopUpButton& popUp, const ChoiceProperty& list);

    // --- preview (Preview.cpp) ---------------------------------------------
    // The two slots of a preview: front and back of one sheet.
    static constexpr int kPreviewSlots = 2;
    // Starts a preview scan: one page, two for a duplex source. False when
    // there is no scanner or it did not start.
    bool aquirePreview();
    // The preview's page events, on the main thread (the scan interface's
    // events are passed here from the delivering thread).
    void previewPageArrived(std::unique_ptr<Image> image, int page, int topLines, int bottomLines);
    void previewPageAborted();
    void previewFinished(bool failed, bool endOfPaper);
    // The de-skewed page of a side; null when none.
    const Image* previewPageDeskewed(int side) const { return previewImageDeskewed[std::size_t(side & 1)].get(); }
    // The page the view shows; null before the first render.
    const Image* renderedPreview() const { return previewImageRendered.get(); }
    void toggleSide(const Sender& sender);
    int shownSide() const { return previewSide; }
    // The raw preview page of a side: 0 front, 1 back; null when none.
    const Image* previewPage(int side) const { return previewImage[std::size_t(side & 1)].get(); }
    // Renders the page shown with its side's corrections; side 0 or 1 names
    // the settings that changed (nothing when the page shown uses the
    // other's), -1 any.
    void renderPreview(int side);
    void doZoomFit() { controls.preview->zoomAll(); }
    void doZoomIn() { controls.preview->zoomIn(); }
    void doZoomOut() { controls.preview->zoomOut(); }

private:
    int sourceSemantic(int index) const { return source.semantic(index); }
    int colorSemantic(int index) const { return colors.semantic(index); }
    // The tables a side's corrections go to; the caller holds tablesLock.
    std::array<GammaTable*, 3> sideTables(int side);
    bool backSideEnabled() const;
    // The side whose settings a page of `side` takes: the back's only with
    // individual back-side settings on.
    int settingsSide(int side) const;
    // The curves a page of `pixels`' format goes through for `side`: red,
    // green and blue for colour, the red curve without gamma compensation for
    // 8- and 16-bit grey, none for fewer bits.
    std::vector<GammaTable> pageCurves(const Image& pixels, int side) const;
    // Applies a stored number (or, when there is none, the reset value) to a
    // numeric handler, and a stored [r, g, b] to a colour handler.
    void loadNumber(std::string_view key, int side, NumericSetting setting);
    void loadColor(std::string_view key, int side, bool whitePoint, int defaultLevel);
    void saveSide(int side);
    void loadSide(int side);
    void wireControls();
    // The edge limits cached for source entry `index`.
    void restoreEdgeLimits(int index);
    void rebuildPaperList();
    // The source entry a scan uses for the selected one: "Automatic" becomes
    // the entry before it with paper in the feeder, else the flatbed.
    int resolveAutomaticSource(int selected) const;
    // Sends sourcemode to the back-end (manual duplex as the entry before it).
    void chooseSource(ScannerManager& backEnd);
    void setGammaCompensation(double compensation);
    // The bottom edge of a full-area scan, in millimetres.
    double fullAreaLength() const;
    void fillUnitButton();
    // The paper that the area defaults to: US Letter in U.S. units, else A4.
    static std::pair<float, float> defaultPaper();

    const platform::Bundle& bundle;
    ScanSettingsPanel controls;

    Preferences* defaults = nullptr;
    std::string scannerModelName;
    // The description the capabilities came from, for the per-source limits.
    platform::PlistDictionary description;
    ChoiceProperty source, colors, presets, papersize;
    NumberProperty resolution, tlx, tly, brx, bry;
    std::array<NumberProperty*, 4> edges{&tlx, &tly, &brx, &bry};

    // Front red, green, blue, then back red, green, blue.
    mutable std::mutex tablesLock;
    std::array<GammaTable, 6> gamma{GammaTable(256), GammaTable(256), GammaTable(256),
                                   GammaTable(256), GammaTable(256), GammaTable(256)};

    int resolution_value = 0;
    // The area's edges in millimetres. Only the main thread sets them, through
    // setArea; the workers read the scan window under the lock.
    mutable std::mutex areaLock;
    double tlxvalue = 0, tlyvalue = 0, brxvalue = 0, bryvalue = 0;
    void setArea(double left, double top, double right, double bottom);
    bool has_crop_deskew = false, hasUltrasonic = false, hasHWdeskew = false, hasColorDropout = false;
    bool needs_calibration = false, sideAlignedADF = false;
    int previewColors = 0;
    int deskewGray = 0;
    int sourcemode = 0;

    class PreviewScan;
    ScanUserInterfaceDelegate& previewScanDelegate();
    // Cuts the received preview pages straight and to the paper.
    void deskewPreview();

    std::array<std::unique_ptr<Image>, kPreviewSlots> previewImage;
    std::array<std::unique_ptr<Image>, kPreviewSlots> previewImageDeskewed;
    std::unique_ptr<Image> previewImageRendered;
    // Pages received in the current preview scan: the slot of the next.
    int previewIndex = 0;
    int previewSide = 0;
    // Shared only so that it may be declared here incomplete.
    std::shared_ptr<PreviewScan> previewScan;
    int backgroundLinesPreview = 0, overscanTopPreview = 0, overscanBottomPreview = 0;
    int topLinesPreview = 0, bottomLinesPreview = 0;
    BackEnd backEndKind = BackEnd::VH;
    ScanSource* scanSource = nullptr;

    bool rendering = true;
    SelectionDelegate* selectionDelegate = nullptr;
    ScanController* scanner = nullptr;
    ScanUserInterface* scanUI = nullptr;
    Progress* progress = nullptr;
};

#endif
