// The chooser of the application that finished files are opened with: a
// panel with a pop-up of the installed desktop applications, shown by their
// names.
//
// It runs modally as any window does, so a test's Responder answers it and
// may pick another entry first (act on the window, an ApplicationChooser,
// through applicationPopUp()). Only installed applications can be chosen:
// the result is always the path of one of their desktop entries.
//
// Threads: main thread, as every window.

#ifndef ONDREL_APP_SETTINGS_APPLICATION_CHOOSER_HPP
#define ONDREL_APP_SETTINGS_APPLICATION_CHOOSER_HPP

#include "platform/launch/Applications.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/Window.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ApplicationChooser : public platform::Panel
{
public:
    ApplicationChooser();

    std::shared_ptr<platform::PopUpButton> applicationPopUp() const { return popUp; }

    // Shows the installed applications, `proposed` (a desktop entry's path)
    // selected when it is one of them; the chosen entry's path on OK,
    // nothing on Cancel or when no application is installed.
    std::optional<std::string> runModal(const std::string& proposed);

private:
    const std::shared_ptr<platform::PopUpButton> popUp;
    std::vector<platform::DesktopApplication> applications;  // in the pop-up's order
};

// Whether `path` is the desktop entry of an installed application.
bool isInstalledApplication(const std::string& path);

#endif
