// The application panel: the user picks the application that finished files
// are opened with.
//
// A panel of the headless interface model (platform/ui) with a pop-up of the
// installed applications by their names (installedApplications), the
// proposed one selected first when it is among them. It runs modally as any
// window does, so a test's Responder answers it and may pick another
// application first (act on the window, an ApplicationPanel, through
// applicationPopUp()). A headless run takes OK with the proposed
// application, or none when nothing was proposed: no program is ever chosen
// for a user who is not there.
//
// Threads: main thread, as every window.

#ifndef ONDREL_PLATFORM_LAUNCH_APPLICATION_PANEL_HPP
#define ONDREL_PLATFORM_LAUNCH_APPLICATION_PANEL_HPP

#include "platform/launch/Applications.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/Window.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class ApplicationPanel : public Panel
{
public:
    // `title` is the panel's title, as the caller localises it.
    explicit ApplicationPanel(std::string title);

    // Items are the applications' names; an item's tag is its index in the
    // list runModal read.
    std::shared_ptr<PopUpButton> applicationPopUp() const { return applications; }

    // Shows the panel over the installed applications, the one whose entry
    // path is `proposed` selected; the chosen application on OK, nothing on
    // Cancel or when none was selected.
    std::optional<DesktopApplication> runModal(const std::string& proposed);

private:
    const std::shared_ptr<PopUpButton> applications;
    std::vector<DesktopApplication> listed;
};

}  // namespace platform

#endif
