// A panel that lists names and lets the user pick one, such as the dialog
// in which the user selects a TWAIN data source.
//
// The panel holds a one-column table of the names with the proposed row
// selected, and the buttons "Select" (OK; Return, or a double click on a
// row) and "Cancel" (Escape). It runs modally and is answered through the
// Responder under its title; without a responder it takes OK at once, so the
// proposed row is chosen. Main thread.

#ifndef ONDREL_PLATFORM_UI_LIST_CHOOSER_HPP
#define ONDREL_PLATFORM_UI_LIST_CHOOSER_HPP

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The index of the name chosen; nothing when the user cancelled or chose no row.
std::optional<std::size_t> runListChooser(const std::string& title, const std::vector<std::string>& names,
                                          std::size_t proposed);

}  // namespace platform

#endif
