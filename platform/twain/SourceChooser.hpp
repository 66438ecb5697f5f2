// The source dialog of DG_CONTROL/DAT_IDENTITY/MSG_USERSELECT.
//
// The manager has no windows of its own: the process that shows a user
// interface installs the dialog here (the TWAIN back-end installs one from
// the control layer). Without one, as in a headless process, a user selection
// takes the proposed source at once: the source opened last by this user, or
// else the first one found.

#ifndef ONDREL_PLATFORM_TWAIN_SOURCE_CHOOSER_HPP
#define ONDREL_PLATFORM_TWAIN_SOURCE_CHOOSER_HPP

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Shows the product names of the sources found with `proposed` selected and
// answers the index the user chose, or nothing when the user cancelled. It
// runs on the thread that sent MSG_USERSELECT, with no lock of the manager held.
using TwainSourceChooser =
    std::function<std::optional<std::size_t>(const std::vector<std::string>& names, std::size_t proposed)>;

// Installs the dialog; an empty one restores the headless rule. Any thread.
void setTwainSourceChooser(TwainSourceChooser chooser);

}  // namespace platform

#endif
