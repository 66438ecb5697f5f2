// The application panel over the headless interface model.

#include "platform/launch/ApplicationPanel.hpp"

#include "platform/ui/Application.hpp"
#include "platform/ui/View.hpp"

#include <map>

namespace platform {

ApplicationPanel::ApplicationPanel(std::string title)
    : Panel(Rect{0, 0, 420, 160}, std::move(title)), applications(std::make_shared<PopUpButton>())
{
    setContentView(std::make_shared<View>(Rect{0, 0, 420, 160}));
    contentView()->addSubview(applications);
}

std::optional<DesktopApplication> ApplicationPanel::runModal(const std::string& proposed)
{
    listed = installedApplications();
    applications->removeAllItems();
    std::map<std::string, int> named;
    for (const DesktopApplication& application : listed)
        ++named[application.name];
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Two entries of one name are told apart by their ids.
        const DesktopApplication& application = listed[i];
        applications->addItem(named[application.name] > 1 ? application.name + " (" + application.id + ")"
                                                          : application.name,
                              int(i));
    }
    // Nothing is chosen until the user picks, unless the proposed one is here.
    applications->selectItemAt(-1);
    for (std::size_t i = 0; i < listed.size(); ++i)
        if (!proposed.empty() && listed[i].path == proposed)
            applications->selectItemWithTag(int(i));
    if (Application::shared().runModal(std::static_pointer_cast<Window>(shared_from_this())) != kModalResponseOK)
        return std::nullopt;
    const int chosen = applications->indexOfSelectedItem() >= 0 ? applications->selectedTag() : -1;
    if (chosen < 0 || chosen >= int(listed.size()))
        return std::nullopt;
    return listed[chosen];
}

}  // namespace platform
