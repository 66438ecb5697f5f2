// The scan-settings model restored from a cached description: the panel it
// builds, the settings of an empty profile, the handlers, and a profile saved
// and loaded again.

#include "ScannerModelTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

using apptest::ModelFixture;
using apptest::ScannerSpec;
using platform::PlistArray;
using platform::PlistValue;

namespace {

// Drives the scan-settings model through its panel's controls and its own handlers, then compares
// the controls, the model's getters and the stored profile. Most tests build a ModelFixture, which
// puts a scanner description into the cache and restores the model from it; loadPreferences() then
// sets the controls from the profile. Later steps of a test often depend on the state that earlier
// ones left. The round-trip and damaged-cache tests restore a further model from the fixture's
// store, so that nothing held by the first model can help it.
std::vector<std::string> titles(const platform::PopUpButton& popUp)
{
    return popUp.itemTitles();
}

// The two sources differ in length, 297 against 1000 mm, so an edge limit shows which source is in
// effect.
const ScannerSpec kFlatbedAndDuplexFeeder{
    .sources = {{"Normal", {216, 297}}, {"ADF Duplex", {220, 1000}}},
    .colors = {"Lineart", "Gray", "Color"},
    .colorDropout = true,
};

}  // namespace

TEST(ScannerModel, AnEmptyProfileLoadsTheResetValues)
{
    ModelFixture f;
    // The checks below read the panel of the restored model, so a failed restore ends the test
    // here.
    ASSERT_TRUE(f.restored);
    ScanSettingsPanel& p = f.panel();
    f.model.loadPreferences();

    EXPECT_EQ(f.model.modeResolution(), 300);
    EXPECT_EQ(p.resolutionField->stringValue(), "300");
    EXPECT_EQ(p.resolutionButton->titleOfSelectedItem(), "300 dpi");
    EXPECT_EQ(p.sourceButton->titleOfSelectedItem(), "Normal");
    EXPECT_EQ(p.colorButton->titleOfSelectedItem(), "Color") << "the preview colour mode";
    EXPECT_EQ(p.unitButton->titleOfSelectedItem(), "cm");
    EXPECT_EQ(p.sizeButton->titleOfSelectedItem(), "A4");
    // The rectangle holds x, y, width and height in millimetres. A4 is 210 wide on a bed of 216,
    // and it starts at x 0 instead of being centred.
    EXPECT_EQ(f.model.scanWindow(), (platform::Rect{0, 0, 210, 297})) << "A4, aligned on the flatbed";

    const SideControls& front = p.sides[0];
    const struct {
        // Slider and stepper are compared as numbers and the field as text. Gamma is expected as
        // double(2.2f) because the value has been through a float: widened again, it differs
        // slightly from the double 2.2.
        NumericSetting setting;
        double value;
        const char* shown;
    } numbers[] = {{Brightness, 0, "0"}, {Contrast, 10, "10"}, {Gamma, double(2.2f), "2.2"},
                   {ColorHue, 0, "0"},   {ColorSaturation, 0, "0"}, {ColorLightness, 0, "0"}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.shown);
        const NumericControls& c = front.numeric[n.setting];
        EXPECT_EQ(c.slider->doubleValue(), n.value);
        EXPECT_EQ(c.stepper->doubleValue(), n.value);
        EXPECT_EQ(c.field->stringValue(), n.shown);
    }
    // The tables of both sides are checked, although the controls were read for the front only:
    // the back side starts with the same values.
    for (int side = 0; side < 2; ++side) {
        for (const GammaTable& table : f.model.gammaTables(side)) {
            EXPECT_EQ(table.getBlackPoint(), 25);
            EXPECT_EQ(table.getWhitePoint(), 216);
            EXPECT_EQ(table.getBrightness(), 0);
            // The control counts contrast in hundredths of the table's unit, so the 10 shown above
            // arrives here as 0.1.
            EXPECT_EQ(table.getContrast(), double(0.1f));
            EXPECT_EQ(table.getGamma(), double(2.2f));
        }
    }
    // A well's colour runs from 0 to 1, so the table's black point of 25 appears as 25/255 in each
    // channel, with full opacity.
    EXPECT_EQ(front.blackPointWell->color(), (platform::Color{25 / 255.0, 25 / 255.0, 25 / 255.0, 1}));
    for (const auto* box : {p.invertButton.get(), p.smoothColorsButton.get(), p.descreenButton.get(),
                            p.sharpenButton.get(), p.bilevelizeButton.get(), p.colorSet2Button.get(),
                            p.ultrasonicButton.get(), p.hwdeskewButton.get()})
        EXPECT_FALSE(box->isOn());
    EXPECT_EQ(p.emptyPageButton->indexOfSelectedItem(), 0);
    EXPECT_EQ(f.model.emptyPageSensitivity(), 2.5f);
    EXPECT_EQ(p.autocropDeskewButton->indexOfSelectedItem(), 0);
    EXPECT_EQ(p.sides[0].colorDropout->indexOfSelectedItem(), 0);
    // A4 at 300 dpi is about 2480 by 3508 pixels. At three bytes each that makes 26.1 million
    // bytes, which is 24.89 when divided by 1024 twice.
    EXPECT_EQ(p.sizeField->stringValue(), "Size: 24.89 MB") << "A4 in colour at 300 dpi";
}

TEST(ScannerModel, AnEmptyProfileInUSUnitsTakesInchesAndLetter)
{
    ModelFixture f({}, "en_US.UTF-8");
    f.model.loadPreferences();
    EXPECT_EQ(f.panel().unitButton->titleOfSelectedItem(), "Inch");
    EXPECT_EQ(f.panel().sizeButton->titleOfSelectedItem(), "US Letter");
    EXPECT_EQ(f.panel().wField->stringValue(), "8.50");
    // The unit changes only what the fields show; the window stays in millimetres. Letter is 8.5
    // by 11 inches, and 11 times 25.4 is 279.4.
    EXPECT_EQ(f.model.scanWindow().height, double(279.4f));
}

TEST(ScannerModel, ABadStoredAreaBecomesTheDefaultPaper)
{
    ModelFixture f;
    // The keys hold the left, top, right and bottom edges. Equal left and right edges give a width
    // of 0, and then the whole area is replaced, including the usable top and bottom.
    f.store.setFloat(100, "tlx");
    f.store.setFloat(10, "tly");
    f.store.setFloat(100, "brx");  // no width
    f.store.setFloat(200, "bry");
    f.model.loadPreferences();
    EXPECT_EQ(f.model.scanWindow(), (platform::Rect{0, 0, 210, 297}));

    // Only the horizontal edges are stored anew. The top of 10 and bottom of 200 are still in the
    // store, as the first load did not overwrite them, so the window becomes 10 wide and 190 high.
    f.store.setFloat(20, "tlx");
    f.store.setFloat(30, "brx");
    f.model.loadPreferences();
    EXPECT_EQ(f.model.scanWindow(), (platform::Rect{20, 10, 10, 190})) << "a good area is kept as stored";
}

TEST(ScannerModel, NumbersTypedOutsideTheirRangeAreClamped)
{
    ModelFixture f;
    f.model.loadPreferences();
    const NumericControls& brightness = f.panel().sides[0].numeric[Brightness];
    // The limit of 100 is written back to all three controls, the typed field included, and
    // reaches the front tables as 100 / 100 = 1.0.
    brightness.field->typeText("250");
    EXPECT_EQ(brightness.slider->doubleValue(), 100);
    EXPECT_EQ(brightness.stepper->doubleValue(), 100);
    EXPECT_EQ(brightness.field->stringValue(), "100");
    for (const GammaTable& table : f.model.gammaTables(0))
        EXPECT_EQ(table.getBrightness(), 1.0);

    // The field drops the fraction for display, cutting towards zero, while the slider and the
    // tables keep it: -7.9 is shown as "-7" and stored in the table as -0.079.
    brightness.field->typeText("-7.9");
    EXPECT_EQ(brightness.field->stringValue(), "-7");
    EXPECT_EQ(brightness.slider->doubleValue(), double(-7.9f));
    EXPECT_EQ(f.model.gammaTables(0)[0].getBrightness(), double(-7.9f / 100.0f));

    const NumericControls& gamma = f.panel().sides[0].numeric[Gamma];
    // Gamma cannot go below 0, so the slide to -3 ends there. Its field shows up to two decimals,
    // unlike the whole numbers of brightness.
    gamma.slider->slideTo(-3);
    EXPECT_EQ(gamma.field->stringValue(), "0");
    gamma.field->typeText("1.234");
    EXPECT_EQ(gamma.field->stringValue(), "1.23");

    // Without individual back-side settings the back side's controls are
    // disabled, and its handlers change only the back tables.
    EXPECT_FALSE(f.panel().sides[1].numeric[Contrast].field->isEnabled());
    // The handler is called directly because the disabled control cannot stand for the user here.
    // -50 becomes -0.5, which a float holds exactly, so no float conversion is needed in the
    // expected value.
    f.model.changeContrast2(Sender::value(-50));
    EXPECT_EQ(f.model.gammaTables(1)[2].getContrast(), -0.5);
    EXPECT_EQ(f.model.gammaTables(0)[2].getContrast(), double(0.1f));
}

TEST(ScannerModel, SavingThenLoadingRestoresEverySetting)
{
    ModelFixture f(kFlatbedAndDuplexFeeder);
    f.model.loadPreferences();
    ScanSettingsPanel& p = f.panel();
    ModelFixture::pick(*p.sourceButton, "ADF Duplex");
    ModelFixture::pick(*p.colorButton, "Gray");
    ModelFixture::pick(*p.resolutionButton, "200 dpi");
    // The unit has to be chosen before the edges are typed: the "1" then means one inch and is
    // saved as 25.4 mm in "tlx".
    ModelFixture::pick(*p.unitButton, "Inch");
    p.xField->typeText("1");
    p.wField->typeText("5");
    p.autocropDeskewButton->pick(2);
    p.colorSet2Button->performClick();
    // The sides get different numbers, 1 to 6 on the front and 2 to 7 on the back, so a value
    // saved under the wrong side or the neighbouring setting would show. The last one,
    // ColorLightness on the back, is 1 + 5 + 1 = 7.
    for (int side = 0; side < 2; ++side) {
        SideControls& s = p.sides[std::size_t(side)];
        for (int setting = 0; setting < kNumericSettings; ++setting)
            s.numeric[std::size_t(setting)].field->typeText(std::to_string(side + setting + 1));
        // Three different components per well reveal swapped channels; equal ones would hide them.
        s.blackPointWell->pick({10 / 255.0, 20 / 255.0, 30 / 255.0, 1});
        s.whitePointWell->pick({200 / 255.0, 210 / 255.0, 220 / 255.0, 1});
        // The front gets entry 1 and the back entry 2, which is why "dropout-color2" is expected
        // to be 2.
        s.colorDropout->pick(side + 1);
    }
    // The empty profile left these boxes off, so one click turns each on. A box left off would
    // equal its reset value and prove nothing about saving.
    for (auto* box : {p.invertButton.get(), p.smoothColorsButton.get(), p.descreenButton.get(), p.sharpenButton.get(),
                      p.bilevelizeButton.get()})
        box->performClick();
    p.emptyPageButton->pick(3);
    p.prefEmptyPageSensitivity->slideTo(4.25);
    f.model.savePreferences();
    // This is a copy, so the second model's save cannot change what it is compared with.
    const platform::PlistDictionary saved = f.store.profileDictionary();
    EXPECT_EQ(saved.at("dropout-color2"), PlistValue::integer(2));
    EXPECT_EQ(saved.at("black-point2"), (PlistValue(PlistArray{PlistValue::integer(10), PlistValue::integer(20),
                                                               PlistValue::integer(30)})));
    EXPECT_EQ(saved.at("tlx"), PlistValue::real(25.4f));

    // A second model loads the profile and saves exactly what it loaded.
    ScannerModel other;
    // The second model shares the store but none of the first one's state, so what it shows must
    // come from the cached description and the saved profile.
    f.defaults.setObject(kScannerKey, PlistValue(apptest::describe(kFlatbedAndDuplexFeeder)));
    ASSERT_TRUE(other.invokeCachedModel(f.store));
    other.loadPreferences();
    EXPECT_EQ(other.panel().sides[1].colorDropout->indexOfSelectedItem(), 2);
    EXPECT_EQ(other.panel().sides[1].numeric[ColorLightness].field->stringValue(), "7");
    EXPECT_EQ(other.gammaTables(1)[1].getWhitePoint(), 210);
    other.savePreferences();
    // Comparing the whole dictionaries also covers the settings that no line above checks by name.
    EXPECT_EQ(f.store.profileDictionary(), saved);
}

TEST(ScannerModel, TheDropoutPopUpsFollowTheColourModeAndTheBackSideSettings)
{
    ModelFixture f(kFlatbedAndDuplexFeeder);
    f.model.loadPreferences();
    ScanSettingsPanel& p = f.panel();
    ModelFixture::pick(*p.sourceButton, "ADF Duplex");  // back-side settings need a back side
    const platform::PopUpButton& front = *p.sides[0].colorDropout;
    const platform::PopUpButton& back = *p.sides[1].colorDropout;
    // Each step acts on the state the previous one left, so the rows cannot be reordered or run
    // alone. The last two fields are the enabled states expected afterwards.
    struct Step {
        const char* why;
        std::function<void()> act;
        bool front, back;
    } const steps[] = {
        {"grey without back-side settings", [&] { ModelFixture::pick(*p.colorButton, "Gray"); }, true, false},
        {"back-side settings on", [&] { p.colorSet2Button->performClick(); }, true, true},
        {"back-side settings off", [&] { p.colorSet2Button->performClick(); }, true, false},
        {"colour drops nothing", [&] { ModelFixture::pick(*p.colorButton, "Color"); }, false, false},
        {"back-side settings on in colour", [&] { p.colorSet2Button->performClick(); }, false, false},
        {"grey with back-side settings", [&] { ModelFixture::pick(*p.colorButton, "Gray"); }, true, true},
        {"line art without back-side settings",
         [&] {
             // The step before ran with back-side settings on, so this click turns them off; the
             // line-art choice then leaves just the front enabled.
             p.colorSet2Button->performClick();
             ModelFixture::pick(*p.colorButton, "Lineart");
         },
         true, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.why);
        step.act();
        EXPECT_EQ(front.isEnabled(), step.front);
        EXPECT_EQ(back.isEnabled(), step.back);
    }

    // A scanner without colour dropout offers neither.
    ScannerSpec plain = kFlatbedAndDuplexFeeder;
    // The same state as "grey with back-side settings", which enabled both pop-ups above, is built
    // again, so the missing dropout capability alone accounts for the difference.
    plain.colorDropout = false;
    ModelFixture g(plain);
    g.model.loadPreferences();
    ModelFixture::pick(*g.panel().sourceButton, "ADF Duplex");
    ModelFixture::pick(*g.panel().colorButton, "Gray");
    g.panel().colorSet2Button->performClick();
    EXPECT_FALSE(g.panel().sides[0].colorDropout->isEnabled());
    EXPECT_FALSE(g.panel().sides[1].colorDropout->isEnabled());
}

TEST(ScannerModel, AutomaticTakesTheLimitsOfTheSourceBeforeIt)
{
    ModelFixture f(kFlatbedAndDuplexFeeder);
    f.model.loadPreferences();
    ScanSettingsPanel& p = f.panel();
    EXPECT_EQ(titles(*p.sourceButton), (std::vector<std::string>{"Normal", "ADF Duplex", "Automatic"}));
    // Edges are numbered left, top, right, bottom from 0, so 2 limits the width and 3 the length.
    // Here the flatbed is selected.
    EXPECT_EQ(f.model.edgeLimits(3).maxFloat(), 297.0f);
    // "Automatic" is entry 2 and takes over entry 1, the duplex feeder: 220 by 1000 mm, and duplex
    // as well.
    ModelFixture::pick(*p.sourceButton, "Automatic");
    EXPECT_EQ(f.model.edgeLimits(2).maxFloat(), 220.0f);
    EXPECT_EQ(f.model.edgeLimits(3).maxFloat(), 1000.0f);
    EXPECT_TRUE(f.model.modeHasDuplex());
    ModelFixture::pick(*p.sourceButton, "Normal");
    EXPECT_EQ(f.model.edgeLimits(3).maxFloat(), 297.0f);

    // Manual duplex has no limits of its own: it keeps those it finds.
    ScannerSpec simplex{.sources = {{"Normal", {216, 297}}, {"ADF Front", {220, 1000}}}};
    ModelFixture g(simplex);
    g.model.loadPreferences();
    ScanSettingsPanel& q = g.panel();
    EXPECT_EQ(titles(*q.sourceButton),
              (std::vector<std::string>{"Normal", "ADF Front", "ADF Manual Duplex", "Automatic"}));
    // The flatbed was selected before, so its 297 stays in force.
    ModelFixture::pick(*q.sourceButton, "ADF Manual Duplex");
    EXPECT_EQ(g.model.edgeLimits(3).maxFloat(), 297.0f);
    // Going through the feeder first makes the same entry end up with 1000: the limits depend on
    // the path taken, not on the entry alone.
    ModelFixture::pick(*q.sourceButton, "ADF Front");
    ModelFixture::pick(*q.sourceButton, "ADF Manual Duplex");
    EXPECT_EQ(g.model.edgeLimits(3).maxFloat(), 1000.0f);
    // Manual duplex is a mode of its own and does not count as a source with duplex.
    EXPECT_TRUE(g.model.modeIsManualDuplex());
    EXPECT_FALSE(g.model.modeHasDuplex());
}

TEST(ScannerModel, BuildsItsOwnEntriesAndPresetsForTheScanner)
{
    // The expected list shows which entries the model adds: manual duplex where the feeder has no
    // duplex source, and "Automatic" where a flatbed and a feeder are both present.
    struct Case {
        const char* why;
        std::vector<std::pair<std::string, apptest::Area>> sources;
        std::vector<std::string> expected;
    } const cases[] = {
        {"a flatbed", {{"Normal", {216, 297}}}, {"Normal"}},
        {"a simplex feeder", {{"ADF Front", {216, 297}}}, {"ADF Front", "ADF Manual Duplex"}},
        {"a flatbed with a simplex feeder",
         {{"Normal", {216, 297}}, {"ADF Front", {216, 297}}},
         {"Normal", "ADF Front", "ADF Manual Duplex", "Automatic"}},
        {"a duplex feeder only", {{"ADF Front", {216, 297}}, {"ADF Duplex", {216, 297}}}, {"ADF Front", "ADF Duplex"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ModelFixture f({.sources = c.sources});
        ASSERT_TRUE(f.restored);
        EXPECT_EQ(titles(*f.panel().sourceButton), c.expected);
        EXPECT_EQ(titles(*f.panel().colorButton), (std::vector<std::string>{"Lineart", "Gray", "Color", "Automatic"}));
    }

    // The presets keep within the scanner's limits, here 100 and 600 inclusive, and "Custom"
    // follows them.
    ModelFixture wide({.minDpi = 100, .maxDpi = 600});
    EXPECT_EQ(titles(*wide.panel().resolutionButton),
              (std::vector<std::string>{"100 dpi", "150 dpi", "200 dpi", "300 dpi", "400 dpi", "600 dpi", "Custom"}));
    ModelFixture single({.minDpi = 300, .maxDpi = 300, .defaultDpi = 300});
    EXPECT_EQ(titles(*single.panel().resolutionButton), (std::vector<std::string>{"300 dpi", "Custom"}));
    // With both limits at 300 there is no room for 150, so the mode keeps 300.
    single.model.setResolution(150);
    EXPECT_EQ(single.model.modeResolution(), 300);

    // The resolution field off the presets selects "Custom".
    wide.model.loadPreferences();
    wide.panel().resolutionField->typeText("250");
    EXPECT_EQ(wide.model.modeResolution(), 250);
    EXPECT_EQ(wide.panel().resolutionButton->titleOfSelectedItem(), "Custom");
    EXPECT_EQ(wide.panel().resolutionStepper->intValue(), 250);
    // Six presets take indexes 0 to 5, which puts "Custom" at 6.
    wide.panel().resolutionButton->pick(6);  // "Custom" itself changes nothing
    EXPECT_EQ(wide.model.modeResolution(), 250);
}

TEST(ScannerModel, ThePlaceholderPageFollowsTheScannersArea)
{
    // At 100 dpi, 216 mm gives 850 pixels. 2100 mm would give about 8267, more than the page's
    // largest height of 8192.
    ModelFixture f({.sources = {{"Normal", {216, 2100}}}});
    const Image* page = f.model.previewPage(0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->w, 850);
    EXPECT_EQ(page->h, 8192);
    EXPECT_EQ(page->spp, 3);
    EXPECT_EQ(page->bps, 8);
    EXPECT_EQ(page->xres, 100);
    EXPECT_EQ(page->getRawData()[0], 180);
    // The first and the last byte of the buffer are read, so a fill that stops short of the last
    // row would show.
    EXPECT_EQ(page->getRawData()[std::size_t(page->stride()) * page->h - 1], 180);

    // 0.1 mm at 100 dpi is about 0.4 pixel, which would come to nothing without the lower limit of
    // 1.
    ModelFixture tiny({.sources = {{"Normal", {0.1, 0.1}}}});
    ASSERT_NE(tiny.model.previewPage(0), nullptr);
    EXPECT_EQ(tiny.model.previewPage(0)->w, 1) << "at least one pixel";
}

TEST(ScannerModel, UnknownNamesKeepTheSelection)
{
    ModelFixture f(kFlatbedAndDuplexFeeder);
    f.model.loadPreferences();
    EXPECT_TRUE(f.model.setSource("ADF Duplex"));
    EXPECT_FALSE(f.model.setSource("Transparency"));
    EXPECT_EQ(f.panel().sourceButton->titleOfSelectedItem(), "ADF Duplex");
    EXPECT_TRUE(f.model.setColor("Gray"));
    EXPECT_FALSE(f.model.setColor("Sepia"));
    EXPECT_EQ(f.panel().colorButton->titleOfSelectedItem(), "Gray");

    f.model.setSourceOverride("ADF Front");  // none: nothing
    EXPECT_EQ(f.panel().sourceButton->titleOfSelectedItem(), "ADF Duplex");
    f.model.setSource("Normal");
    // The same call does move the selection when the scanner has the source, so the check above
    // fails for the name and not for the call.
    f.model.setSourceOverride("ADF Duplex");
    EXPECT_EQ(f.panel().sourceButton->titleOfSelectedItem(), "ADF Duplex");

    platform::PopUpButton empty;
    // There is no last item to fall back on, so the pop-up keeps -1, its index for no selection.
    ScannerModel::selectButtonItem(empty, 3);
    EXPECT_EQ(empty.indexOfSelectedItem(), -1);
    ScannerModel::selectButtonItem(*f.panel().colorButton, 99);
    EXPECT_EQ(f.panel().colorButton->titleOfSelectedItem(), "Automatic") << "lowered to the last item";
}

TEST(ScannerModel, TheFactoryDescriptionBuildsThePanelWithoutAScanner)
{
    testsupport::TempDir dir;
    platform::UserDefaults defaults(dir.file("defaults.plist"));
    // The defaults file is new and holds no cached description, so the restore below has to fall
    // back on the factory one.
    Preferences store(defaults, apptest::makeBundle(dir.path(), {}), apptest::germanStrings());
    ScannerModel model;  // the build's Ondrel.app holds NoScanner.plist
    ASSERT_TRUE(model.invokeCachedModel(store));
    EXPECT_EQ(model.modelName(), "No Scanner");
    EXPECT_EQ(model.panel().sourceButton->itemTitles(), (std::vector<std::string>{"Normal"}));
    EXPECT_EQ(model.panel().colorButton->itemTitles(),
              (std::vector<std::string>{"Lineart", "Gray", "Color", "Automatic"}));
    // These are positions in the colour list just checked: "Color" is entry 2 and "Gray" entry 1.
    EXPECT_EQ(model.previewColorIndex(), 2);
    EXPECT_EQ(model.deskewGrayIndex(), 1);
    // 355.6 mm is 14 inches.
    EXPECT_EQ(model.edgeLimits(3).maxFloat(), 355.6f);
    model.loadPreferences();
    EXPECT_EQ(model.modeResolution(), 300);
    EXPECT_EQ(model.panel().colorButton->titleOfSelectedItem(), "Color");
    EXPECT_FALSE(defaults.objectForKey(kScannerKey)) << "the factory description is not cached";
}

TEST(ScannerModel, RefusesDamagedCaches)
{
    using Damage = void (*)(platform::PlistDictionary& d);
    const struct {
        const char* why;
        Damage damage;
    } cases[] = {
        {"a source list of only its default", [](platform::PlistDictionary& d) { d["source"] = PlistValue(PlistArray{PlistValue::integer(0)}); }},
        {"an edge of three numbers", [](platform::PlistDictionary& d) {
             // An edge needs four numbers: smallest, largest, step and default.
             d["bry"] = PlistValue(PlistArray{PlistValue::real(0), PlistValue::real(297), PlistValue::real(0)});
         }},
        {"a colour without a semantic", [](platform::PlistDictionary& d) {
             d["colors"] = PlistValue(PlistArray{PlistValue(platform::PlistDictionary{{kChoiceLabel, PlistValue("Gray")}}),
                                                 PlistValue::integer(0)});
         }},
        {"no model name", [](platform::PlistDictionary& d) { d.erase("model"); }},
        {"a resolution of text", [](platform::PlistDictionary& d) { d["resolution"] = PlistValue("300"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ModelFixture f;
        // Each case starts from a sound description and spoils one entry, so a refusal can be put
        // down to that entry.
        platform::PlistDictionary d = apptest::describe({});
        c.damage(d);
        f.defaults.setObject(kScannerKey, PlistValue(d));
        // The fixture's own model was restored before the damage, so a fresh one has to read the
        // spoiled cache.
        ScannerModel model;
        EXPECT_FALSE(model.invokeCachedModel(f.store));
    }

    // Clamped, not refused: a default past the list, five numbers for an edge.
    ModelFixture f;
    platform::PlistDictionary d = apptest::describe({});
    // The last element of a choice list is its default index. The three cached colours allow 0 to
    // 2, so 7 is lowered to 2.
    d["colors"].asArray()->back() = PlistValue::integer(7);
    // The extra 99 lands behind the four numbers in use, and the largest value stays 216.
    d["brx"].asArray()->push_back(PlistValue::real(99));
    f.defaults.setObject(kScannerKey, PlistValue(d));
    ScannerModel model;
    ASSERT_TRUE(model.invokeCachedModel(f.store));
    EXPECT_EQ(model.colorList().getDefaultIndex(), 2);
    EXPECT_EQ(model.edgeLimits(2).maxFloat(), 216.0f);
}
