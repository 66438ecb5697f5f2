// The application chooser over the headless interface model.

#include "app/settings/ApplicationChooser.hpp"

#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"

#include <algorithm>

// Builds a panel around one pop-up, which each modal run fills afresh from the installed
// applications. The list is kept beside it, so that the tag of the entry chosen leads back to a
// path.
ApplicationChooser::ApplicationChooser()
    : Panel(platform::Rect{0, 0, 420, 160}, platform::localizedString("Choose Application")),
      popUp(std::make_shared<platform::PopUpButton>())
{
    setContentView(std::make_shared<platform::View>(platform::Rect{0, 0, 420, 160}));
    contentView()->addSubview(popUp);
}

std::optional<std::string> ApplicationChooser::runModal(const std::string& proposed)
{
    applications = platform::installedApplications();
    popUp->removeAllItems();
    // Tags are the indexes into `applications`: names need not be unique.
    for (std::size_t i = 0; i < applications.size(); ++i) {
        popUp->addItem(applications[i].name, int(i));
        if (applications[i].path == proposed)
            popUp->selectItemWithTag(int(i));
    }
    // shared_from_this needs the chooser to be owned by a shared_ptr already; one created on the
    // stack cannot be run.
    if (platform::Application::shared().runModal(std::static_pointer_cast<platform::Window>(shared_from_this())) !=
        platform::kModalResponseOK)
        return std::nullopt;
    const int chosen = popUp->selectedTag();
    // OK can also come with nothing selected, as with an empty list; the index is checked before
    // it is used.
    if (popUp->indexOfSelectedItem() < 0 || chosen < 0 || std::size_t(chosen) >= applications.size())
        return std::nullopt;
    return applications[std::size_t(chosen)].path;
}

bool isInstalledApplication(const std::string& path)
{
    // Reads the list anew on each call and compares whole paths exactly.
    const auto installed = platform::installedApplications();
    return std::any_of(installed.begin(), installed.end(),
                       [&path](const platform::DesktopApplication& application) { return application.path == path; });
}
