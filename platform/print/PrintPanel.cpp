// The print panel over the headless interface model.

#include "platform/print/PrintPanel.hpp"

#include "platform/ui/Application.hpp"
#include "platform/ui/View.hpp"

namespace platform {

// Wraps one printer pop-up in a panel that refills it at each modal run and turns the user's
// answer into a printer name joined to the caller's settings.
PrintPanel::PrintPanel() : Panel(Rect{0, 0, 420, 160}, "Print"), printers(std::make_shared<PopUpButton>())
{
    setContentView(std::make_shared<View>(Rect{0, 0, 420, 160}));
    contentView()->addSubview(printers);
}

std::optional<PrinterChoice> PrintPanel::runModal(const std::string& proposedPrinter, const PrintSettings& settings)
{
    printers->removeAllItems();
    std::string initial;
    for (const Printer& printer : listPrinters()) {
        printers->addItem(printer.name);
        if (printer.isDefault && initial.empty())
            initial = printer.name;
    }
    if (!printers->selectItemWithTitle(proposedPrinter))
        printers->selectItemWithTitle(initial);
    // shared_from_this() needs the panel to be owned by a shared_ptr already; one built on the
    // stack would throw std::bad_weak_ptr here.
    if (Application::shared().runModal(std::static_pointer_cast<Window>(shared_from_this())) != kModalResponseOK)
        return std::nullopt;
    const std::string chosen = printers->titleOfSelectedItem();
    if (chosen.empty())
        return std::nullopt;
    return PrinterChoice{chosen, settings};
}

}  // namespace platform
