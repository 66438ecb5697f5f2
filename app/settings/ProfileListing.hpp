// The profiles as the command line names and lists them: by number,
// counting from 1, or by name; and the table of --list-profiles.

#ifndef ONDREL_APP_SETTINGS_PROFILE_LISTING_HPP
#define ONDREL_APP_SETTINGS_PROFILE_LISTING_HPP

#include "app/settings/Preferences.hpp"

#include <optional>
#include <string>

// The index of the profile `numberOrName` names: a number from 1 to the
// number of profiles, else the first profile of that name; none when
// neither names one.
std::optional<int> profileNamed(Preferences& store, const std::string& numberOrName);

// One line a profile, under a line of headings: number, name, format,
// output folder, OCR language ("-" when the profile recognises no text).
// The values are those the settings window would show, defaults included.
// Selects each profile of the store in turn, so use a store of its own.
std::string profileListing(Preferences& store);

#endif
