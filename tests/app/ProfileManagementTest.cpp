// Profile management: the table, its drags, adding, duplicating, removing,
// naming, importing and exporting profiles.

#include "AppTestSupport.hpp"
#include "SettingsWindowFixture.hpp"
#include "TestSupport.hpp"
#include "platform/foundation/Strings.hpp"

#include <gmock/gmock.h>

using platform::PlistDictionary;
using platform::PlistValue;
using testing::HasSubstr;

namespace {

// Tests drive the settings window's controls and panels, then compare three views of the result:
// the profile store, the table's rows and the form's fields. A profile is addressed by its index
// in the store, which is also its table row, so adding, removing or dragging one can change which
// number is current. Text set in a form field stays there until an action stores it; switching,
// duplicating and dragging do so, while exporting does not. Panels are answered from replies
// queued on the responder before the menu item is chosen.
class ProfileManagementTest : public SettingsWindowFixture
{
protected:
    ProfileManagementTest()
    {
        // Distinct names by position, P0 to P8, let a test recognise a profile after its index has
        // changed. They go straight into the store, so the table is reloaded afterwards.
        for (int i = 0; i < store().getProfileCount(); ++i)
            store().setName("P" + std::to_string(i), i);
        s.profileTable->reloadData();
    }

    std::string currentName() { return store().getNameForProfile(store().getProfile()); }
    // A snapshot in store order: comparing two of them shows a changed order as well as an added,
    // lost or renamed profile.
    std::vector<std::string> names()
    {
        std::vector<std::string> all;
        for (int i = 0; i < store().getProfileCount(); ++i)
            all.push_back(store().getNameForProfile(i));
        return all;
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(ProfileManagementTest, RemoveIsForCustomProfilesAndANewProfileIsCustom)
{
    // The indices below rest on this count: with nine profiles at 0 to 8, a new one lands at 9.
    ASSERT_EQ(store().getProfileCount(), 9);
    controller->profiles().switchToProfile(2);
    EXPECT_FALSE(s.i18nMenuRemoveProfile->isEnabled());
    s.newProfileButton->performClick();
    EXPECT_EQ(store().getProfileCount(), 10);
    EXPECT_EQ(store().getProfile(), 9);
    EXPECT_EQ(s.profileTable->selectedRow(), 9);
    EXPECT_TRUE(s.i18nMenuRemoveProfile->isEnabled());
    EXPECT_EQ(s.profileTable->cellText(1, 9), platform::localizedString("Custom"));
    // Column 0 shows the number counted from one, so row 9 reads 10; column 1 holds the name.
    EXPECT_EQ(s.profileTable->cellText(0, 9), "10");
    EXPECT_EQ(s.profileName->stringValue(), platform::localizedString("Custom"));

    // Removing the last profile selects the new last one and loads it.
    controller->profiles().switchToProfile(8);
    // Only the field is set here. Leaving profile 8 stores the text, which is why it can come back
    // from the store once profile 9 is removed.
    s.prefFolder->setStringValue("/eight");
    controller->profiles().switchToProfile(9);
    s.i18nMenuRemoveProfile->choose();
    EXPECT_EQ(store().getProfileCount(), 9);
    EXPECT_EQ(store().getProfile(), 8);
    EXPECT_EQ(s.profileTable->selectedRow(), 8);
    EXPECT_EQ(s.prefFolder->stringValue(), "/eight");
    EXPECT_FALSE(s.i18nMenuRemoveProfile->isEnabled());
}

TEST_F(ProfileManagementTest, ADuplicateTakesTheEditsNotYetSaved)
{
    controller->profiles().switchToProfile(3);
    s.prefFolder->setStringValue("/edited");
    s.i18nMenuDuplicateProfile->choose();
    EXPECT_EQ(store().getProfileCount(), 10);
    EXPECT_EQ(store().getProfile(), 9);
    EXPECT_EQ(currentName(), "P3");
    // The current profile is now the copy at index 9, so this reads the edit from the copy's
    // stored values, not from the form.
    EXPECT_EQ(store().stringForKey("dirname"), "/edited");
    EXPECT_EQ(s.prefFolder->stringValue(), "/edited");
}

TEST_F(ProfileManagementTest, TheCurrentProfileStaysCurrentWhenARowIsDragged)
{
    // A row dragged to the gap before row `to`.
    struct Case {
        int from, to;
        int current;
        int afterwards;
    } const cases[] = {
        {2, 5, 2, 4},  // down: the dragged profile itself
        {2, 5, 4, 3},  // one it passed moves up
        {2, 5, 7, 7},  // one below the gap stays
        {5, 2, 5, 2},  // up: the dragged profile itself
        {5, 2, 3, 4},  // one it passed moves down
        {5, 2, 2, 3},  // the one at the gap moves down too
        {5, 2, 1, 1},  // one above the gap stays
    };
    // The cases share one store and the order is not reset between them, so the names are read
    // afresh on each pass and the expected order is built from what the previous drag left.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + ", current " +
                     std::to_string(c.current));
        ASSERT_TRUE(controller->profiles().switchToProfile(c.current));
        const std::string name = currentName();
        s.prefFolder->setStringValue("/unsaved " + name);
        const auto before = names();
        EXPECT_TRUE(s.profileTable->dragRows({c.from}, c.to, platform::DropOperation::Above));
        auto expected = before;
        expected.erase(expected.begin() + c.from);
        // The gap is counted with the dragged row still in place. Dragging 2 to gap 5 first erases
        // row 2, which shifts the gap to index 4; dragging 5 to gap 2 leaves the gap at 2.
        expected.insert(expected.begin() + (c.from < c.to ? c.to - 1 : c.to), before[std::size_t(c.from)]);
        EXPECT_EQ(names(), expected);
        EXPECT_EQ(store().getProfile(), c.afterwards);
        EXPECT_EQ(s.profileTable->selectedRow(), c.afterwards);
        EXPECT_EQ(currentName(), name);
        EXPECT_EQ(s.prefFolder->stringValue(), "/unsaved " + name) << "the drag stored the edits first";
        // Read through the current index after the move, so the edit must have been stored in the
        // dragged order's right profile, not in whichever one now has the old number.
        EXPECT_EQ(store().stringForKey("dirname"), "/unsaved " + name);
    }
}

TEST_F(ProfileManagementTest, DropsOntoARowOrOfNoRowAreRefused)
{
    controller->profiles().switchToProfile(2);
    const auto before = names();
    EXPECT_FALSE(s.profileTable->dragRows({2}, 5, platform::DropOperation::On));
    platform::Pasteboard board;
    board.declareTypes({kProfileDragType});
    // A well-formed list naming row 42, which does not exist among nine profiles; the next data
    // fails earlier, as it is no property list at all.
    board.setData(kProfileDragType, *platform::plistXml(PlistValue(platform::PlistArray{PlistValue::integer(42)})));
    EXPECT_FALSE(controller->profiles().acceptDrop(*s.profileTable, board, 5, platform::DropOperation::Above));
    board.setData(kProfileDragType, "not a list");
    EXPECT_FALSE(controller->profiles().acceptDrop(*s.profileTable, board, 5, platform::DropOperation::Above));
    EXPECT_EQ(names(), before);
    EXPECT_EQ(store().getProfile(), 2);
}

TEST_F(ProfileManagementTest, SwitchingByNameAndByNumber)
{
    store().setName("Same", 4);
    store().setName("Same", 6);
    // With two profiles of the same name the lower index wins, 4 before 6.
    EXPECT_TRUE(controller->profiles().switchToProfileWithName("Same"));
    EXPECT_EQ(store().getProfile(), 4);
    EXPECT_FALSE(controller->profiles().switchToProfileWithName("Nobody"));
    // One past the last index, 8. A refused switch returns false and leaves the current profile as
    // it was.
    EXPECT_FALSE(controller->profiles().switchToProfile(9));
    EXPECT_FALSE(controller->profiles().switchToProfile(-1));
    EXPECT_EQ(store().getProfile(), 4);

    // A click on a row switches; an edit of its name renames it.
    s.profileTable->clickRow(5);
    EXPECT_EQ(store().getProfile(), 5);
    // Row 5 is current, so the edited cell also shows in the name field; typing in the field then
    // updates the cell in turn.
    EXPECT_TRUE(s.profileTable->editCell(1, 5, "Renamed"));
    EXPECT_EQ(store().getNameForProfile(5), "Renamed");
    EXPECT_EQ(s.profileName->stringValue(), "Renamed");
    s.profileName->typeText("Typed");
    EXPECT_EQ(s.profileTable->cellText(1, 5), "Typed");
}

TEST_F(ProfileManagementTest, ImportTakesAPropertyListOrAddsAnEmptyProfile)
{
    testsupport::writeFile(dir.file("garbage.xml"), "this is no property list");
    responder.expect({.title = "Open", .paths = {dir.file("garbage.xml")}});
    // A value unlike the default, so that finding ~/Documents afterwards shows the new profile was
    // loaded into the form.
    s.prefFolder->setStringValue("/before");
    s.i18nMenuImportProfile->choose();
    EXPECT_EQ(store().getProfileCount(), 10);
    EXPECT_EQ(store().getProfile(), 9);
    EXPECT_EQ(s.prefFolder->stringValue(), "~/Documents");

    // An application that is not installed is not taken over.
    const PlistDictionary imported{{"profileName", PlistValue("Imported")},
                                   {"dirname", PlistValue("/imported")},
                                   {"notifyApplication", PlistValue::integer(1)},
                                   {"applicationPath", PlistValue("/tmp/evil.desktop")}};
    ASSERT_TRUE(platform::writePlistFile(dir.file("profile.xml"), PlistValue(imported)));
    responder.expect({.title = "Open", .paths = {dir.file("profile.xml")}});
    testing::internal::CaptureStderr();
    s.i18nMenuImportProfile->choose();
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_THAT(said, HasSubstr("/tmp/evil.desktop' is not an installed application"));
    // Index 10, because the unreadable file before it already added a profile at 9.
    EXPECT_EQ(store().getProfile(), 10);
    EXPECT_EQ(currentName(), "Imported");
    EXPECT_EQ(s.prefFolder->stringValue(), "/imported");
    // The refusal covers just the application: the notify switch is off although the file set it
    // to 1, and the path is not stored, while name and folder are kept.
    EXPECT_FALSE(s.prefNotifyApplication->isOn());
    EXPECT_FALSE(store().stringForKey("applicationPath"));
    // The first record is the panel answered with garbage.xml, so this checks the file name
    // proposed to the user, not the one chosen.
    EXPECT_EQ(responder.records().front().proposedPath.substr(responder.records().front().proposedPath.rfind('/') + 1),
              "profile.xml");
}

TEST_F(ProfileManagementTest, ExportWritesTheProfileAsStored)
{
    controller->profiles().switchToProfile(1);
    s.prefFolder->setStringValue("/stored");
    controller->profiles().savePreferences();
    // Left in the form without saving; the exported file must still hold /stored.
    s.prefFolder->setStringValue("/changed since");
    const std::string file = dir.file("P1.xml");
    responder.expect({.title = "Save", .paths = {file}});
    s.i18nMenuExportProfile->choose();
    EXPECT_THAT(responder.records().back().proposedPath, testing::EndsWith("P1.xml"));
    // Python's plistlib reads the file back as p, which checks value types too: printInfo must be
    // data and quality a real number.
    EXPECT_EQ(apptest::plistlib(file, "p['dirname'], p['profileName'], type(p['printInfo']).__name__, "
                                      "type(p['quality']).__name__, p['imprinterColorFill']"),
              "('/stored', 'P1', 'bytes', 'float', [0, 0, 0, 0])");

    // A write that fails says so and leaves nothing behind.
    responder.expect({.title = "Save", .paths = {dir.file("missing/P1.xml")}});
    // The second reply is for the failure message, which follows the save panel because the folder
    // "missing" does not exist.
    responder.expect({.title = platform::localizedString("Export Profile")});
    s.i18nMenuExportProfile->choose();
    // The earlier export is the sole entry: neither the missing folder nor a partial file was
    // created.
    EXPECT_EQ(testsupport::folderEntries(dir.path()), std::vector<std::string>{"P1.xml"});
}
