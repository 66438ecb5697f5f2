// The profiles: the preferences store, the settings of the current profile
// into and out of the settings window's controls (ProfileSettings.cpp), and
// the profile table with switching, adding, duplicating, removing,
// resetting, importing and exporting profiles (ProfileManagement.cpp).
//
// A profile has two halves: the settings window's, kept here, and the scan
// settings, kept by the scan-settings model, which this object reaches
// through ScannerHalf. The store is made at launch (open); before it every
// load and store does nothing.
//
// Main thread.

#ifndef ONDREL_APP_SETTINGS_PROFILES_HPP
#define ONDREL_APP_SETTINGS_PROFILES_HPP

#include "app/interface/MainInterface.hpp"
#include "app/settings/Preferences.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ui/TableView.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class Completion;
class Imprinter;
class SettingsHandlers;

// The user default that opens the settings window at launch.
inline constexpr const char* kPrefOnStartupKey = "prefOnStartup";

class Profiles : public platform::TableDataSource
{
public:
    // The scan-settings half of a profile, as the scanner's model keeps it.
    struct ScannerHalf {
        // A model is made for the scanner, so it has settings to load and save.
        std::function<bool()> ready;
        std::function<void()> load;
        std::function<void()> save;
        // The scanner can only scan through its own interface.
        std::function<bool()> mustUseUI;
        // The scanner's model name ("" before one is chosen).
        std::function<std::string()> modelName;
    };
    // Every reference outlives the profiles.
    Profiles(SettingsWindow& settings, SettingsHandlers& handlers, Completion& completion, Imprinter& imprinter,
             ScannerHalf scanner);
    ~Profiles() override;
    Profiles(const Profiles&) = delete;
    Profiles& operator=(const Profiles&) = delete;

    // Makes the store (launch).
    void open();
    // Makes this the profile table's data source, which follows the table's
    // selection (launch, after the store).
    void attachTable();
    // The store; null before launch.
    Preferences* preferences() const { return userdefaults.get(); }

    // The settings of the current profile into and out of the controls.
    void loadPreferences();
    void savePreferences();
    // Both halves into the current profile, and out of it.
    void saveBothPreferences();
    void loadBothPreferences();
    // Stores both halves and writes the store out; a run's --profile leaves
    // the stored current profile as it found it. Nothing before launch.
    void storeSettings();

    // Makes the profile current through the table's selection, storing the
    // outgoing profile and loading the new one; false for an index that
    // names no profile.
    bool switchToProfile(int index);
    // The first profile, in list order, with that name; false when none.
    bool switchToProfileWithName(const std::string& name);
    // --profile of a run: the profile at `index` is used, and the stored
    // current profile stays what it was. False when no profile has that
    // index. After launch.
    bool useProfileForRun(int index);
    // Names the current profile and shows the name in the table.
    void setProfileName(const std::string& name);
    void addProfile();
    void duplicateProfile();
    void removeProfile();
    void resetProfile();
    void resetAllProfiles();
    // Import reads an XML property list into a new profile (an empty one
    // when the file holds none); export writes the current profile as stored.
    void importProfile();
    void exportProfile();
    void profileTableEvent();

    // TableDataSource.
    int numberOfRows(platform::TableView& table) override;
    std::string objectValue(platform::TableView& table, const platform::TableColumn& column, int row) override;
    void setObjectValue(platform::TableView& table, const std::string& value, const platform::TableColumn& column,
                        int row) override;
    bool writeRows(platform::TableView& table, const platform::IndexSet& rows,
                   platform::Pasteboard& pasteboard) override;
    platform::DragOperation validateDrop(platform::TableView& table, int row,
                                         platform::DropOperation operation) override;
    bool acceptDrop(platform::TableView& table, platform::Pasteboard& pasteboard, int row,
                    platform::DropOperation operation) override;

private:
    SettingsWindow& s;
    SettingsHandlers& handlers;
    Completion& completed;
    Imprinter& imprint;
    ScannerHalf scanner;
    std::unique_ptr<Preferences> userdefaults;
    platform::ObserverToken profileSelectionObserver;
    // The profile stored as current while a run uses another.
    std::optional<int> storedProfile;
};

#endif
