// Profile management: the profile table and its drags, switching, adding,
// duplicating, removing, resetting, importing and exporting profiles.
//
// Row i of the table is profile i of the store. A switch always goes
// through the table's selection: selecting the row posts the selection
// change, whose handler performs the switch itself, so a switch asked for
// by a script, a drop or the window ends in the same place as a click. Every
// switch stores the outgoing profile, writes the store to disk and loads the
// incoming one.

#include "app/settings/Profiles.hpp"

#include "platform/foundation/NotificationCenter.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/launch/Applications.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"

#include <algorithm>
#include <climits>
#include <iostream>

using platform::PlistValue;

namespace {

// The dragged rows travel as a property list of their indexes.
std::string archivedRows(const platform::IndexSet& rows)
{
    platform::PlistArray indexes;
    for (int row : rows)
        indexes.push_back(PlistValue::integer(row));
    return platform::plistXml(PlistValue(std::move(indexes))).value_or(std::string());
}

// The first dragged row; none when the data holds no index.
std::optional<int> firstArchivedRow(const std::string& bytes)
{
    const auto root = platform::parsePlist(bytes, kProfileDragType);
    const auto* indexes = root ? root->asArray() : nullptr;
    if (!indexes || indexes->empty())
        return std::nullopt;
    const auto first = indexes->front().asInteger();
    if (!first || *first < INT_MIN || *first > INT_MAX)
        return std::nullopt;
    return int(*first);
}

// Whether `path` is the desktop entry of an installed application.
bool isInstalledApplication(const std::string& path)
{
    const auto installed = platform::installedApplications();
    return std::any_of(installed.begin(), installed.end(),
                       [&path](const platform::DesktopApplication& application) { return application.path == path; });
}

// A profile read from a file is outside input: an application it names is
// kept only when it is an installed desktop application, so that a file
// cannot make every output start a program of its choosing.
platform::PlistDictionary checkedImport(platform::PlistDictionary profile, const std::string& file)
{
    const auto entry = profile.find("applicationPath");
    if (entry == profile.end())
        return profile;
    const std::string* path = entry->second.asString();
    if (path && isInstalledApplication(*path))
        return profile;
    std::cerr << platform::printablePath(file) << ": ignoring the application to open files with, ";
    if (path)
        std::cerr << "'" << platform::printablePath(*path) << "' is not an installed application" << std::endl;
    else
        std::cerr << "not a path" << std::endl;
    profile.erase("applicationPath");
    profile.erase("notifyApplication");
    return profile;
}

}  // namespace

Profiles::Profiles(SettingsWindow& settings, SettingsHandlers& handlers, Completion& completion, Imprinter& imprinter,
                   ScannerHalf scanner)
    : s(settings), handlers(handlers), completed(completion), imprint(imprinter), scanner(std::move(scanner))
{
}

Profiles::~Profiles() = default;

void Profiles::open()
{
    userdefaults = std::make_unique<Preferences>();
}

void Profiles::attachTable()
{
    // The profile table: number column fixed, name column editable.
    platform::TableView& table = *s.profileTable;
    table.setDataSource(this);
    table.registerForDraggedTypes({kProfileDragType});
    profileSelectionObserver = platform::NotificationCenter::defaultCenter().addObserver(
        platform::kTableViewSelectionDidChangeNotification, &table,
        [this](const platform::Notification&) { profileTableEvent(); });
}

void Profiles::saveBothPreferences()
{
    savePreferences();
    if (scanner.ready())
        scanner.save();
}

void Profiles::loadBothPreferences()
{
    if (scanner.ready())
        scanner.load();
    loadPreferences();
}

void Profiles::storeSettings()
{
    if (!userdefaults)
        return;  // not launched yet: nothing was loaded to store
    saveBothPreferences();
    // A run's --profile leaves the stored current profile as it found it.
    const int used = userdefaults->getProfile();
    if (storedProfile)
        userdefaults->setProfile(*storedProfile);
    userdefaults->synchronize();
    userdefaults->setProfile(used);
}

bool Profiles::switchToProfile(int index)
{
    // 1.
    if (!userdefaults || index < 0 || index >= userdefaults->getProfileCount())
        return false;
    platform::TableView& table = *s.profileTable;
    // 2.
    if (table.numberOfRows() > 0 && index >= table.numberOfRows())
        index = table.numberOfRows() - 1;
    // 3. The selection's handler switches, re-entering here.
    if (table.selectedRowIndexes() != platform::IndexSet{index})
        table.selectRowIndexes({index}, false);
    // 4.
    s.i18nMenuRemoveProfile->setEnabled(userdefaults->getProfileCount() >
                                                  userdefaults->getButtonProfileCount());
    // 5.
    if (index == userdefaults->getProfile())
        return true;
    // 6.
    saveBothPreferences();
    userdefaults->synchronize();
    userdefaults->setProfile(index);
    loadBothPreferences();
    return true;
}

bool Profiles::useProfileForRun(int index)
{
    if (!userdefaults || index < 0 || index >= userdefaults->getProfileCount())
        return false;
    if (!storedProfile)
        storedProfile = userdefaults->getProfile();
    return switchToProfile(index);
}

bool Profiles::switchToProfileWithName(const std::string& name)
{
    for (int index = 0; index < userdefaults->getProfileCount(); ++index)
        if (userdefaults->getNameForProfile(index) == name)
            return switchToProfile(index);
    return false;
}

void Profiles::setProfileName(const std::string& name)
{
    userdefaults->setName(name, userdefaults->getProfile());
    s.profileTable->reloadData();
}

void Profiles::addProfile()
{
    userdefaults->addProfile();
    s.profileTable->reloadData();
    switchToProfile(userdefaults->getProfileCount() - 1);
}

void Profiles::duplicateProfile()
{
    saveBothPreferences();
    userdefaults->duplicateProfile(userdefaults->getProfile());
    s.profileTable->reloadData();
    switchToProfile(userdefaults->getProfileCount() - 1);
}

void Profiles::removeProfile()
{
    userdefaults->removeCurrentProfile();
    loadPreferences();
    if (scanner.ready())
        scanner.load();
    savePreferences();
    switchToProfile(userdefaults->getProfile());
    s.profileTable->reloadData();
}

void Profiles::resetProfile()
{
    userdefaults->resetCurrentProfile();
    s.profileTable->reloadData();
    loadBothPreferences();
}

void Profiles::resetAllProfiles()
{
    userdefaults->resetAllProfiles();
    s.profileTable->reloadData();
    loadBothPreferences();
}

void Profiles::importProfile()
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setNameFieldStringValue("profile.xml");
    if (panel->runModal() != platform::kModalResponseOK || panel->path().empty())
        return;
    const std::string file = panel->path();
    const auto root = platform::readPlistFile(file);
    if (const auto* profile = root ? root->asDictionary() : nullptr)
        userdefaults->addProfile(checkedImport(*profile, file));
    else
        userdefaults->addProfile();
    s.profileTable->reloadData();
    switchToProfile(userdefaults->getProfileCount() - 1);
}

void Profiles::exportProfile()
{
    auto panel = std::make_shared<platform::SavePanel>();
    panel->setNameFieldStringValue(platform::stringWithFormat("%@.xml", {s.profileName->stringValue()}));
    if (panel->runModal() != platform::kModalResponseOK || panel->path().empty())
        return;
    // The profile as last stored; the file appears whole or not at all.
    const std::string file = panel->path();
    if (platform::writePlistFile(file, PlistValue(userdefaults->profileDictionary())))
        return;
    auto alert = std::make_shared<platform::Alert>();
    alert->setMessageText(platform::localizedString("Export Profile"));
    alert->setInformativeText(
        platform::stringWithFormat(platform::localizedString("The profile could not be written to '%@'."), {file}));
    alert->addButton(platform::localizedString("OK"));
    alert->runModal();
}

void Profiles::profileTableEvent()
{
    const int row = s.profileTable->selectedRow();
    if (row >= 0)
        switchToProfile(row);
}

int Profiles::numberOfRows(platform::TableView&)
{
    return userdefaults ? userdefaults->getProfileCount() : 0;
}

std::string Profiles::objectValue(platform::TableView&, const platform::TableColumn& column, int row)
{
    if (column.identifier == "number")
        return std::to_string(row + 1);
    return userdefaults->getNameForProfile(row);
}

void Profiles::setObjectValue(platform::TableView&, const std::string& value, const platform::TableColumn&, int)
{
    // The edited row is the current profile: a row is selected, and so made
    // current, before it can be edited.
    userdefaults->setName(value, userdefaults->getProfile());
    s.profileName->setStringValue(value);
}

bool Profiles::writeRows(platform::TableView&, const platform::IndexSet& rows, platform::Pasteboard& pasteboard)
{
    saveBothPreferences();
    pasteboard.declareTypes({kProfileDragType});
    pasteboard.setData(kProfileDragType, archivedRows(rows));
    return true;
}

platform::DragOperation Profiles::validateDrop(platform::TableView&, int, platform::DropOperation operation)
{
    return operation == platform::DropOperation::Above ? platform::DragOperation::Move : platform::DragOperation::None;
}

bool Profiles::acceptDrop(platform::TableView& table, platform::Pasteboard& pasteboard, int to,
                               platform::DropOperation operation)
{
    const auto data = pasteboard.data(kProfileDragType);
    const auto dragged = data ? firstArchivedRow(*data) : std::nullopt;
    // A drop onto a row, or of a row the list does not have, moves nothing.
    if (operation != platform::DropOperation::Above || !dragged || *dragged < 0 ||
        *dragged >= userdefaults->getProfileCount())
        return false;
    const int from = *dragged;
    const int selected = table.selectedRow();
    // 1.
    const int moved = userdefaults->moveProfile(from, to);
    table.reloadData();
    // 2. The current profile is selected again at its new place.
    if (selected == from)
        switchToProfile(moved);
    else if (from < selected && selected < to)
        switchToProfile(selected - 1);
    else if (to <= selected && selected < from)
        switchToProfile(selected + 1);
    return true;
}
