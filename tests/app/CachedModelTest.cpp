// The scanner's capabilities copied from the fake back-end into the cache
// under "scanner", restored from it, and refused when another scanner is
// attached; the model's keys in the profile as plistlib reads them.

#include "ScannerModelTestSupport.hpp"

#include "FakeScannerManager.hpp"
#include "TestSupport.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanUserInterface.hpp"

#include <gtest/gtest.h>

using fakescanner::FakeScannerManager;
using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

// A flatbed of 215.9 × 279.4 mm with a feeder of 220 × 1000 mm: the fake's
// edge limits follow the source chosen.
void feederLimits(FakeScannerManager& fake)
{
    // The lambda holds the fake by reference and moves only the maxima, for the top left corner as
    // well as the bottom right: choosing index 0 gives 215.9 × 279.4, any higher index 220 × 1000.
    fake.source.onChoose = [&fake](int index) {
        const bool feeder = index > 0;
        fake.brx.max = fake.tlx.max = feeder ? 220 : 215.9;
        fake.bry.max = fake.tly.max = feeder ? 1000 : 279.4;
    };
}

// The order of the members matters: the defaults open a file inside the directory, the store is
// built on the defaults and the controller keeps a pointer to the fake. They are destroyed in
// reverse, so each outlives what was built on it.
struct CacheFixture : ::testing::Test {
    testsupport::TempDir dir;
    platform::UserDefaults defaults{dir.file("defaults.plist")};
    Preferences store{defaults, apptest::makeBundle(dir.path(), {}), apptest::germanStrings()};
    FakeScannerManager fake;
    ScanController controller{&fake, nullptr};
};

}  // namespace

TEST_F(CacheFixture, AFlatbedWithAFeederCachesTheLimitsOfEverySource)
{
    // Installed before the model is given the scanner, so that each source chosen while caching
    // moves the limits that are then read.
    feederLimits(fake);
    ScannerModel model;
    model.setScanner(&controller, nullptr, nullptr);
    ASSERT_TRUE(model.createCachedModel(store));
    EXPECT_EQ(model.modelName(), "Scanner 1");

    const auto cached = defaults.dictionaryForKey(kScannerKey);
    ASSERT_TRUE(cached);
    // The first source uses the plain keys and a later one appends its index. Four sources
    // therefore end at "bry-3", and "bry-4" would mean one source too many.
    for (const char* key : {"tlx", "tly", "brx", "bry", "tlx-1", "tly-1", "brx-1", "bry-1", "bry-3"})
        EXPECT_TRUE(cached->contains(key)) << key;
    EXPECT_FALSE(cached->contains("bry-4"));
    // A range is stored as minimum, maximum, step and default. The expected limits are written as
    // floats because 279.4f and the double 279.4 are different numbers.
    EXPECT_EQ(cached->at("bry"), PlistValue(PlistArray{PlistValue::real(0), PlistValue::real(279.4f), PlistValue::real(0),
                                                       PlistValue::real(279.4f)}));
    EXPECT_EQ(cached->at("brx-1").asArray()->at(1), PlistValue::real(220));
    EXPECT_EQ(cached->at("resolution"), PlistValue(PlistArray{PlistValue::integer(50), PlistValue::integer(600),
                                                              PlistValue::integer(1), PlistValue::integer(300)}));
    EXPECT_EQ(cached->at("source").asArray()->size(), 5u) << "the scanner's four sources and the default";
    EXPECT_EQ(cached->at("model"), PlistValue("Scanner 1"));
    EXPECT_EQ(cached->at("crop-deskew"), PlistValue::boolean(false));
    EXPECT_EQ(cached->at("calib"), PlistValue::integer(0));
    // The source option was left on the last choice, and so were the limits.
    EXPECT_EQ(fake.source.choosen(), 3);
    // Edge 3 is the bottom one. The live model still shows the feeder's 1000, which tells it apart
    // from the restored model below.
    EXPECT_EQ(model.edgeLimits(3).maxFloat(), 1000.0f);

    // Restored without the scanner: the first source's limits.
    ScannerModel restored;
    // No scanner is set on this model, so all it knows comes from what createCachedModel wrote
    // into the shared store.
    ASSERT_TRUE(restored.invokeCachedModel(store));
    EXPECT_EQ(restored.modelName(), "Scanner 1");
    EXPECT_EQ(restored.edgeLimits(2).maxFloat(), 215.9f);
    EXPECT_EQ(restored.edgeLimits(3).maxFloat(), 279.4f);
    // Five titles come out of a cached list of four sources: the fifth element of that array is
    // the default number, so one title is added by the model.
    EXPECT_EQ(restored.panel().sourceButton->itemTitles(),
              (std::vector<std::string>{"Normal", "ADF Front", "ADF Back", "ADF Duplex", "Automatic"}));
}

TEST_F(CacheFixture, AScannerWithoutChoicesCannotBeCached)
{
    for (const char* list : {"source", "colors"}) {
        SCOPED_TRACE(list);
        // A new fake for each round, so that only the named list is empty and the other keeps its
        // choices.
        FakeScannerManager empty;
        (std::string(list) == "source" ? empty.source : empty.colors).titles.clear();
        ScanController emptyController(&empty, nullptr);
        ScannerModel model;
        model.setScanner(&emptyController, nullptr, nullptr);
        EXPECT_FALSE(model.createCachedModel(store));
        // Both rounds share the fixture's defaults, so an entry written by either one would show
        // here.
        EXPECT_FALSE(defaults.objectForKey(kScannerKey)) << "nothing is cached";
    }
}

TEST_F(CacheFixture, AnotherScannerAttachedRefusesTheCache)
{
    Progress progress(defaults);
    ScanUserInterface userInterface(&progress, &controller);
    // The description is put straight under the key, without createCachedModel, so its name can
    // differ from the fake's "Scanner 1".
    defaults.setObject(kScannerKey, PlistValue(apptest::describe({.model = "Another Scanner"})));

    ScannerModel model;
    model.setScanner(&controller, &userInterface, &progress);
    EXPECT_FALSE(model.invokeCachedModel(store)) << "the fake scanner is attached";
    // The scanner was found, so the refusal comes from the differing name and not from a failed
    // search.
    EXPECT_EQ(controller.detectStatus(), DetectStatusFound);

    // The same scanner attached is accepted; none attached too.
    defaults.setObject(kScannerKey, PlistValue(apptest::describe({.model = "Scanner 1"})));
    // The same model is asked again after the entry was replaced: the cache is read anew at each
    // call.
    EXPECT_TRUE(model.invokeCachedModel(store));
    // The calls above left the controller with a found scanner. Searches are made to fail first
    // and the controller is reset after that, so the last call finds none attached.
    fake.searchResult = ScanResultError;
    controller.reset();
    controller.abortPersistentSearch();
    defaults.setObject(kScannerKey, PlistValue(apptest::describe({.model = "Another Scanner"})));
    // The very name refused above is accepted now, as there is no attached scanner to compare it
    // with.
    EXPECT_TRUE(model.invokeCachedModel(store));
}

TEST_F(CacheFixture, TheProfileHoldsTheModelsKeysInTheirTypes)
{
    ScannerModel model;
    model.setScanner(&controller, nullptr, nullptr);
    // The order counts: the capabilities are cached first, the preferences are loaded and saved on
    // top of them, and synchronize writes the file that plistlib then opens.
    ASSERT_TRUE(model.createCachedModel(store));
    model.loadPreferences();
    model.savePreferences();
    ASSERT_TRUE(store.synchronize());

    // A Python expression over the parsed file p. An array yields the type of each element, so one
    // real among integers would show, and sorting makes the text independent of the order of the
    // keys.
    const std::string types =
        "sorted((k, type(v).__name__ if not isinstance(v, list) else [type(e).__name__ for e in v]) "
        "for k, v in p['profiles'][p['currentProfile']].items())";
    // Compared as the text Python prints, so a key added, dropped or stored in another type fails.
    // Switches such as 'invert' are integers here; a plist boolean would print as 'bool'.
    EXPECT_EQ(apptest::plistlib(defaults.path(), types),
              "[('autocrop-deskew', 'int'), ('bilevelize', 'int'), ('black-point', ['int', 'int', 'int']), "
              "('black-point2', ['int', 'int', 'int']), ('brightness', 'float'), ('brightness2', 'float'), "
              "('brx', 'float'), ('bry', 'float'), ('color', 'int'), ('colorset2', 'int'), ('contrast', 'float'), "
              "('contrast2', 'float'), ('descreen', 'int'), ('dropout-color', 'int'), ('dropout-color2', 'int'), "
              "('emptyPage', 'int'), ('emptyPageSensitivity', 'float'), ('gamma', 'float'), ('gamma2', 'float'), "
              "('hue', 'float'), ('hue2', 'float'), ('hwdeskew', 'int'), ('invert', 'int'), ('lightness', 'float'), "
              "('lightness2', 'float'), ('resolution', 'int'), ('saturation', 'float'), ('saturation2', 'float'), "
              "('sharpen', 'int'), ('smoothColors', 'int'), ('source', 'int'), ('tlx', 'float'), ('tly', 'float'), "
              "('ultrasonic', 'int'), ('unit', 'int'), ('white-point', ['int', 'int', 'int']), "
              "('white-point2', ['int', 'int', 'int'])]");
    // The cached scanner lies at the top level, beside the profiles and not inside one.
    EXPECT_EQ(apptest::plistlib(defaults.path(), "p['scanner']['model'], p['scanner']['resolution']"),
              "('Scanner 1', [50, 600, 1, 300])");
}

// A device that names itself with control bytes (or bytes that are no
// UTF-8) is stored and shown escaped: the settings file keeps every other
// value, plistutil reads it, and the same device attached again matches.
TEST_F(CacheFixture, ADeviceNameWithControlBytesIsStoredEscaped)
{
    // Three cases in one name: a plain control byte, an escape sequence for terminals, and 0xff,
    // which never occurs in UTF-8.
    fake.model = "Scan\x01" "ner\x1b[2J \xff";
    fake.colors.titles.push_back("Sepia\x07");
    ScannerModel model;
    model.setScanner(&controller, nullptr, nullptr);
    ASSERT_TRUE(model.createCachedModel(store));
    // The doubled backslashes are C++ spelling: byte 0x01 has become the four printable characters
    // \x01, while the harmless "[2J" stays as it was.
    EXPECT_EQ(model.modelName(), "Scan\\x01ner\\x1b[2J \\xff");
    ASSERT_TRUE(defaults.synchronize());
    // plistutil's reading of the file, which it converts to XML of its own.
    const std::string judged = dir.file("judged.xml");
    // An independent parser has to accept the whole file; a raw control byte in a string would
    // make the XML malformed.
    const auto converted = testsupport::run("plistutil -i " + testsupport::quoted(dir.file("defaults.plist")) +
                                            " -o " + testsupport::quoted(judged) + " -f xml");
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto file = platform::readPlistFile(judged);
    ASSERT_TRUE(file && file->asDictionary());
    const PlistValue cached = file->asDictionary()->at(kScannerKey);
    EXPECT_EQ(cached.asDictionary()->at("model"), PlistValue("Scan\\x01ner\\x1b[2J \\xff"));
    // The reference points into the local copy named cached, which has to stay alive while colors
    // is used.
    const PlistArray& colors = *cached.asDictionary()->at("colors").asArray();
    // The last element is the default number, so the choice added last is the one before it. Byte
    // 0x07 is written with its short name \a, not as \x07.
    EXPECT_EQ(colors.at(colors.size() - 2).asDictionary()->at(kChoiceLabel), PlistValue("Sepia\\a"));

    Progress progress(defaults);
    ScanUserInterface userInterface(&progress, &controller);
    ScannerModel restored;
    restored.setScanner(&controller, &userInterface, &progress);
    // The fake still reports the raw bytes while the cache holds the escaped name, so the two
    // match only if the attached name is escaped the same way before comparing.
    EXPECT_TRUE(restored.invokeCachedModel(store)) << "the same scanner is attached";
    EXPECT_EQ(restored.modelName(), model.modelName());
}
