// The print settings as a profile keeps them under "printInfo": bytes that
// hold the XML property list of a dictionary of CUPS job options, each name
// to its value as a string ("media" "A4", "copies" "2").
//
// Reading takes that form only: a dictionary whose values are all strings.
// Whatever else the bytes hold (another list, an object archive of some
// other program) is refused, never decoded, so a profile from elsewhere
// cannot make the program build objects of its choosing.
//
// Threads: any.

#ifndef ONDREL_APP_OUTPUT_PRINT_SETTINGS_DATA_HPP
#define ONDREL_APP_OUTPUT_PRINT_SETTINGS_DATA_HPP

#include "platform/foundation/PropertyList.hpp"
#include "platform/print/Printing.hpp"

#include <optional>

// The bytes stored for the settings; nothing (reported) when an option
// cannot be written as XML (a value that is not UTF-8 text).
std::optional<platform::PlistData> printSettingsData(const platform::PrintSettings& settings);

// The settings the bytes hold; nothing (reported on standard error) when
// they are not of the stored form.
std::optional<platform::PrintSettings> printSettingsFromData(const platform::PlistData& data);

#endif
