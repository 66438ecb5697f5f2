// The profile store: seeding, loading, selecting, naming, moving, resetting
// and what it writes into the user defaults (judged by python3's plistlib).

#include "app/settings/Preferences.hpp"

#include "AppTestSupport.hpp"
#include "TestSupport.hpp"

#include <gtest/gtest.h>

#include <memory>

using platform::PlistArray;
using platform::PlistDictionary;
using platform::PlistValue;

namespace {

PlistValue named(const char* name, PlistDictionary more = {})
{
    more.insert_or_assign(kProfileNameKey, PlistValue(name));
    return PlistValue(std::move(more));
}

// A factory list: nine named entries, one of them without a name, and three
// entries more than there are button profiles.
PlistValue factoryList()
{
    // The tests rely on the positions: entry 2 has no name, "Four" is at 3, "Ten" at 9 and
    // "Twelve" at 11. Entries 9 to 11 lie past the nine that are seeded and come into play when
    // custom profiles are reset.
    PlistArray list{named("Searchable PDF", {{"format", PlistValue::integer(1)}, {"ocr", PlistValue::integer(1)}}),
                    named("Archive TIFF", {{"format", PlistValue::integer(4)}}),
                    PlistValue(PlistDictionary{{"format", PlistValue::integer(5)}})};
    for (const char* name : {"Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten", "Eleven", "Twelve"})
        list.push_back(named(name));
    return PlistValue(PlistDictionary{{kProfilesKey, PlistValue(std::move(list))}});
}

PlistValue profileList(PlistArray profiles)
{
    return PlistValue(std::move(profiles));
}

struct StoreFixture : ::testing::Test {
    testsupport::TempDir dir;
    const std::string file = dir.file("config/ondrel/defaults.plist");
    platform::Bundle bundle = apptest::makeBundle(dir.path(), {{kFactoryProfilesFile, factoryList()}});

    std::unique_ptr<platform::UserDefaults> defaults = std::make_unique<platform::UserDefaults>(file);

    std::unique_ptr<Preferences> open() { return std::make_unique<Preferences>(*defaults, bundle, apptest::germanStrings()); }
    // Writes the defaults to disk and reads them back, as a new launch does.
    void relaunch()
    {
        ASSERT_TRUE(defaults->synchronize());
        // This destroys the old object, on which a store opened earlier was built, so open a new
        // store after relaunch() instead of going on with the old one.
        defaults = std::make_unique<platform::UserDefaults>(file);
    }
    // Not a pure read: for a profile without a name, getNameForProfile() makes up the default one
    // and stores it. A test that wants to see the name missing has to look before it calls this.
    std::string name(Preferences& store, int index) { return store.getNameForProfile(index); }
};

}  // namespace

TEST_F(StoreFixture, AFirstStartSeedsNineProfilesFromTheTranslatedFactoryList)
{
    auto store = open();
    EXPECT_EQ(store->getProfileCount(), 9);
    EXPECT_EQ(store->getButtonProfileCount(), 9);
    EXPECT_EQ(store->getCustomProfileCount(), 0);
    EXPECT_EQ(store->getProfile(), 0);
    EXPECT_EQ(name(*store, 0), "Durchsuchbares PDF");
    EXPECT_EQ(name(*store, 1), "TIFF-Archiv");
    // The empty name is a stored value, so this profile does not get "Profil 3", as a profile
    // without the key would.
    EXPECT_EQ(name(*store, 2), "") << "a factory entry without a name is named with the empty string";
    EXPECT_EQ(name(*store, 3), "Four") << "untranslated names stay as they are";
    EXPECT_EQ(store->numberForKey("format")->integerValue(), 1);
    EXPECT_EQ(store->numberForKey("ocr")->integerValue(), 1);
}

TEST_F(StoreFixture, TheOverlayListIsLaidOverTheFactoryEntries)
{
    // Entries are matched by position, not by name. The empty one leaves entry 0 as it was; the
    // second goes over "Archive TIFF", replaces its name, turns its format from 4 into 11 and adds
    // dirname. The name it brings is translated like a factory name.
    const PlistArray overlay{PlistValue(PlistDictionary{}),
                             named("Searchable PDF", {{"format", PlistValue::integer(11)}, {"dirname", PlistValue("/scans")}})};
    // Made in the same directory as the fixture's bundle, so the factory list is still in place
    // and supplies what the overlay does not set.
    bundle = apptest::makeBundle(dir.path(), {{kFactoryOverlayFile, PlistValue(PlistDictionary{{kProfilesKey, PlistValue(overlay)}})}});
    auto store = open();
    store->setProfile(1);
    EXPECT_EQ(name(*store, 1), "Durchsuchbares PDF");
    EXPECT_EQ(store->numberForKey("format")->integerValue(), 11);
    EXPECT_EQ(store->stringForKey("dirname"), "/scans");
    store->setProfile(0);
    EXPECT_EQ(name(*store, 0), "Durchsuchbares PDF");
    EXPECT_EQ(store->numberForKey("format")->integerValue(), 1);
}

TEST_F(StoreFixture, WithoutAnyFactoryListTheButtonProfilesStartEmpty)
{
    // A directory of its own is needed, since the one of the fixture already holds a factory list.
    testsupport::TempDir empty;
    bundle = apptest::makeBundle(empty.path(), {});
    auto store = open();
    ASSERT_EQ(store->getProfileCount(), 9);
    EXPECT_EQ(store->getProfile(), 0);
    EXPECT_TRUE(store->profileDictionary().empty());
    store->setInteger(7, "format");
    EXPECT_EQ(store->numberForKey("format")->integerValue(), 7);
    EXPECT_EQ(name(*store, 8), "Profil 9");
}

TEST_F(StoreFixture, LoadsStoredListsAndTheirCurrentProfile)
{
    struct Stored {
        const char* why;
        std::optional<PlistValue> profiles;
        std::optional<PlistValue> current;
        int count;
        int selected;
        const char* firstName;
    } const cases[] = {
        {"three stored profiles are padded to nine",
         profileList({named("A"), named("B"), named("C")}), PlistValue::integer(1), 9, 1, "A"},
        {"a current profile past the end selects the last",
         profileList({named("A")}), PlistValue::integer(12), 9, 8, "A"},
        {"a current profile stored as text is read",
         profileList({named("A")}), PlistValue("3"), 9, 3, "A"},
        {"a negative current profile selects the first",
         profileList({named("A")}), PlistValue::integer(-2), 9, 0, "A"},
        {"ten stored profiles keep the custom one",
         profileList({named("A"), named("B"), named("C"), named("D"), named("E"), named("F"), named("G"), named("H"),
                      named("I"), named("J")}),
         PlistValue::integer(9), 10, 9, "A"},
        {"a list that is no array is seeded from the factory",
         PlistValue("not a list"), std::nullopt, 9, 0, "Durchsuchbares PDF"},
        {"an element that is no dictionary loads as an empty profile",
         profileList({PlistValue::integer(5), named("B")}), std::nullopt, 9, 0, "Profil 1"},
    };
    // The list is padded before the index is bounded: one stored profile becomes nine, so a
    // current profile of 12 ends at 8 and not at 0.
    for (const Stored& c : cases) {
        SCOPED_TRACE(c.why);
        // The cases share one file. Both keys are removed because a case that sets no current
        // profile would otherwise pick up the one saved by the case before it.
        defaults = std::make_unique<platform::UserDefaults>(file);
        defaults->removeObjectForKey(kProfilesKey);
        defaults->removeObjectForKey(kCurrentProfileKey);
        if (c.profiles)
            defaults->setObject(kProfilesKey, *c.profiles);
        if (c.current)
            defaults->setObject(kCurrentProfileKey, *c.current);
        // Going through the disk gives the store the values as the file returns them, among them
        // the text "3" as current profile.
        relaunch();
        auto store = open();
        EXPECT_EQ(store->getProfileCount(), c.count);
        EXPECT_EQ(store->getProfile(), c.selected);
        EXPECT_EQ(name(*store, 0), c.firstName);
    }
}

TEST_F(StoreFixture, UnnamedProfilesGetTheirDefaultNameWhenFirstRead)
{
    defaults->setObject(kProfilesKey, profileList({named("A"), named("B"), named("C")}));
    auto store = open();
    // Indexes 3 to 8 are padding, made of empty profiles and not of the factory entries at those
    // positions. The missing name has to be checked first, because name() stores one.
    for (int i = 3; i < 9; ++i) {
        SCOPED_TRACE(i);
        store->setProfile(i);
        EXPECT_FALSE(store->stringForKey(kProfileNameKey));
        EXPECT_EQ(name(*store, i), "Profil " + std::to_string(i + 1));
        EXPECT_EQ(store->stringForKey(kProfileNameKey), "Profil " + std::to_string(i + 1)) << "the name is stored";
    }
    store->addProfile();
    store->addProfile(PlistDictionary{{"format", PlistValue::integer(4)}});
    EXPECT_EQ(store->getCustomProfileCount(), 2);
    // Index 10 is not the current profile at this point; the name is stored in it all the same, as
    // selecting it shows. A custom profile's default name carries no number.
    EXPECT_EQ(name(*store, 10), "Eigenes");
    store->setProfile(10);
    EXPECT_EQ(store->stringForKey(kProfileNameKey), "Eigenes");
    EXPECT_EQ(store->numberForKey("format")->integerValue(), 4);
    store->setName("Receipts", 10);
    EXPECT_EQ(name(*store, 10), "Receipts");
    store->setName("nowhere", 11);  // names no profile: nothing
    EXPECT_EQ(store->getProfileCount(), 11);
}

TEST_F(StoreFixture, TheTypedGettersNeverConvert)
{
    auto store = open();
    store->setInteger(12, "number");
    store->setString("12", "text");
    store->setArray({PlistValue::integer(1)}, "list");
    // The value 12 is held once as a number and once as text. A getter gives nothing for a value
    // of another type, just as for a missing key, while objectForKey() hands out the text unasked
    // for its type.
    EXPECT_FALSE(store->stringForKey("number"));
    EXPECT_FALSE(store->numberForKey("text"));
    EXPECT_FALSE(store->arrayForKey("text"));
    EXPECT_FALSE(store->numberForKey("missing"));
    EXPECT_EQ(store->stringForKey("text"), "12");
    EXPECT_EQ(store->numberForKey("number"), PlistValue::integer(12));
    EXPECT_EQ(store->arrayForKey("list"), (PlistArray{PlistValue::integer(1)}));
    EXPECT_EQ(store->objectForKey("text"), PlistValue("12"));
}

TEST_F(StoreFixture, MovesKeepTheCurrentDictionary)
{
    // The target is the place in front of which the profile goes, counted before it is taken out.
    // From 2 to 5 the removal shifts the rest down by one, so it lands at 4; from 5 to 2 it lands
    // at 2. A target of 20 is bounded to the end, 8, and -1 to the start. Index 9 names no
    // profile, so nothing moves and 9 comes back.
    struct Move {
        int from, to, landsAt;
    } const moves[] = {{2, 5, 4}, {5, 2, 2}, {0, 20, 8}, {3, 3, 3}, {4, -1, 0}, {9, 0, 9}};
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.from) + " to " + std::to_string(m.to));
        auto store = open();
        // Leaves out the move from 9, for which there is no profile to select and mark.
        if (m.from < store->getProfileCount()) {
            store->setProfile(m.from);
            store->setString("moved", "mark");
        }
        EXPECT_EQ(store->moveProfile(m.from, m.to), m.landsAt);
        EXPECT_EQ(store->getProfileCount(), 9);
        if (m.from < store->getProfileCount()) {
            // The store's index is stale until the caller switches, but the
            // settings still go into the moved profile.
            store->setString("again", "mark2");
            store->setProfile(m.landsAt);
            EXPECT_EQ(store->stringForKey("mark"), "moved");
            EXPECT_EQ(store->stringForKey("mark2"), "again");
        }
    }
}

TEST_F(StoreFixture, RemovingTheCurrentProfileSelectsANeighbour)
{
    auto store = open();
    store->addProfile(PlistDictionary{{kProfileNameKey, PlistValue("ten")}});
    store->addProfile(PlistDictionary{{kProfileNameKey, PlistValue("eleven")}});
    store->setProfile(9);
    // The profile "eleven" moves down from 10 to 9, so the index stays the same while the profile
    // under it changes.
    store->removeCurrentProfile();
    EXPECT_EQ(store->getProfile(), 9);
    EXPECT_EQ(store->stringForKey(kProfileNameKey), "eleven");
    store->removeCurrentProfile();
    EXPECT_EQ(store->getProfile(), 8) << "removing the last profile selects the new last";
    EXPECT_EQ(store->getProfileCount(), 9);

    // Goes below nine: button profiles can be removed as well, and the list is not padded again
    // while the store is open.
    while (store->getProfileCount() > 1)
        store->removeCurrentProfile();
    store->removeCurrentProfile();
    EXPECT_EQ(store->getProfileCount(), 1) << "the only profile stays";
    EXPECT_EQ(store->getProfile(), 0);
}

TEST_F(StoreFixture, ResetsRestoreFactoryStatesAndEmptyCustomProfiles)
{
    auto store = open();
    for (int i = 0; i < 4; ++i)  // indexes 9 to 12; the factory list reaches 11
        store->addProfile(PlistDictionary{{kProfileNameKey, PlistValue("custom")}, {"format", PlistValue::integer(2)}});
    store->setProfile(1);
    store->setInteger(9, "format");
    store->setProfile(4);
    store->setString("changed", "dirname");

    // A reset of another profile leaves the current dictionary alone.
    store->resetProfile(1);
    EXPECT_EQ(store->stringForKey("dirname"), "changed");
    store->setProfile(1);
    EXPECT_EQ(store->numberForKey("format")->integerValue(), 4);

    // The current profile's reset is seen only after setProfile, which
    // resetCurrentProfile does.
    store->setProfile(4);
    store->resetProfile(4);
    EXPECT_EQ(store->stringForKey("dirname"), "changed");
    store->resetCurrentProfile();
    EXPECT_FALSE(store->stringForKey("dirname"));
    EXPECT_EQ(store->stringForKey(kProfileNameKey), "Five");

    store->setString("changed", "dirname");
    store->resetAllProfiles();
    EXPECT_EQ(store->getProfile(), 4);
    EXPECT_FALSE(store->stringForKey("dirname")) << "the current profile's new dictionary is the one in use";
    // Shows that the store works on the dictionary in the list: 9, 12 and then 4 are selected
    // below, and "after" would be lost on the way had it gone into a detached copy.
    store->setString("after", "dirname");
    EXPECT_EQ(store->getProfileCount(), 13);
    // Index 9 takes factory entry "Ten" as a whole. The comparison covers the complete dictionary,
    // so the format 2 given to the custom profile must be gone too.
    store->setProfile(9);
    EXPECT_EQ(store->profileDictionary(), (PlistDictionary{{kProfileNameKey, PlistValue("Ten")}}))
        << "a profile with a factory entry takes it, custom or not";
    store->setProfile(12);
    EXPECT_TRUE(store->profileDictionary().empty()) << "a custom profile is emptied, not removed";
    store->setProfile(4);
    EXPECT_EQ(store->stringForKey("dirname"), "after");
}

TEST_F(StoreFixture, SynchronizeWritesWhatPlistlibReads)
{
    auto store = open();
    store->addProfile(PlistDictionary{{kProfileNameKey, PlistValue("custom")}});
    // The copy goes to the end of the list, to index 10 behind the custom profile, as the names
    // read back below show.
    store->duplicateProfile(1);
    store->setProfile(2);
    // The float is widened to a double on its way into the file, so Python reads 0.800000011920929
    // and not 0.8.
    store->setFloat(0.8f, "quality");
    store->setInteger(300, "resolution");
    store->setArray({PlistValue::integer(25), PlistValue::integer(25), PlistValue::integer(25)}, "black-point");
    ASSERT_TRUE(store->synchronize());

    // get() with a default gives '' for a missing name as well; the dump of profile 2 further down
    // shows that its empty name is really stored.
    const std::string names = "[d.get('profileName', '') for d in p['profiles']]";
    EXPECT_EQ(apptest::plistlib(file, names),
              "['Durchsuchbares PDF', 'TIFF-Archiv', '', 'Four', 'Five', 'Six', 'Seven', 'Eight', 'Nine', 'custom', "
              "'TIFF-Archiv']");
    EXPECT_EQ(apptest::plistlib(file, "type(p['currentProfile']).__name__, p['currentProfile']"), "('int', 2)");
    // Sorted by key, so the result does not depend on the order in the file. The format 5 comes
    // from the factory entry; the three settings made above stand beside it.
    EXPECT_EQ(apptest::plistlib(file, "[(k, type(v).__name__, v) for k, v in sorted(p['profiles'][2].items())]"),
              "[('black-point', 'list', [25, 25, 25]), ('format', 'int', 5), ('profileName', 'str', ''), "
              "('quality', 'float', 0.800000011920929), ('resolution', 'int', 300)]");

    // A new launch finds the same list and the same current profile.
    defaults = std::make_unique<platform::UserDefaults>(file);
    auto again = open();
    EXPECT_EQ(again->getProfileCount(), 11);
    EXPECT_EQ(again->getProfile(), 2);
    EXPECT_EQ(again->numberForKey("resolution")->integerValue(), 300);
}

// Runs without the fixture, whose bundle holds a made-up list. No translations are passed in, so
// the first name comes back in English.
TEST(FactoryProfiles, TheShippedListSeedsNineProfilesInTheirStoredTypes)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("defaults.plist");
    platform::UserDefaults defaults(file);
    Preferences store(defaults);  // the build's Ondrel.app, untranslated
    ASSERT_EQ(store.getProfileCount(), 9);
    EXPECT_EQ(store.getNameForProfile(0), "Searchable PDF");
    EXPECT_EQ(store.numberForKey("format"), PlistValue::integer(1)) << "profile 1 is a compressed PDF";
    EXPECT_EQ(store.numberForKey("ocr"), PlistValue::integer(1)) << "and searchable";
    ASSERT_TRUE(store.synchronize());

    EXPECT_EQ(apptest::plistlib(file, "len(p['profiles']), type(p['currentProfile']).__name__"), "(9, 'int')");
    // Names are texts; no profile names a scanner's own source or colour
    // entry, and every number has the kind its key is stored as.
    const std::string checks =
        "all(isinstance(d['profileName'], str) and d['profileName'] for d in p['profiles']), "
        "any(k in d for d in p['profiles'] for k in ('source', 'color')), "
        "sorted({type(v).__name__ for d in p['profiles'] for k, v in d.items() "
        "if k in ('quality', 'autoScanTime', 'emptyPageSensitivity', 'brightness', 'contrast', 'gamma')}), "
        "sorted({type(v).__name__ for d in p['profiles'] for k, v in d.items() "
        "if k in ('format', 'ocr', 'resolution', 'emptyPage', 'bilevelize', 'onefileperpage')})";
    // The sets gather type names over the nine profiles, so a single integer among the first group
    // of keys would give ['float', 'int'] and fail. A key that no profile has adds nothing and
    // goes unnoticed. A profile without profileName stops the expression with a KeyError.
    EXPECT_EQ(apptest::plistlib(file, checks), "(True, False, ['float'], ['int'])");
}
