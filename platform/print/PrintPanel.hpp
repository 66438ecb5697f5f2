// The print panel: the user picks the printer that finished files go to.
//
// A panel of the headless interface model (platform/ui) with a pop-up of the
// scheduler's printers, the default one selected first (or the proposed
// one, when it is still there). It runs modally as any window does, so a
// test's Responder answers it and may pick another printer first (act on the
// window, a PrintPanel, through printerPopUp()); a headless run takes OK
// with the default destination. The print settings pass through unchanged:
// the panel chooses only the printer.
//
// Threads: main thread, as every window.

#ifndef ONDREL_PLATFORM_PRINT_PRINT_PANEL_HPP
#define ONDREL_PLATFORM_PRINT_PRINT_PANEL_HPP

#include "platform/print/Printing.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/Window.hpp"

#include <memory>
#include <optional>
#include <string>

namespace platform {

struct PrinterChoice {
    std::string printer;
    PrintSettings settings;
};

class PrintPanel : public Panel
{
public:
    PrintPanel();

    // The title of the panel's default button ("Print", or the localised
    // "Save" when the panel only chooses).
    void setPrompt(std::string title) { prompt = std::move(title); }
    std::string promptTitle() const { return prompt; }
    std::shared_ptr<PopUpButton> printerPopUp() const { return printers; }

    // Shows the panel over the current printers; the choice on OK, nothing
    // on Cancel or when no printer was selected.
    std::optional<PrinterChoice> runModal(const std::string& proposedPrinter, const PrintSettings& settings);

private:
    std::string prompt = "Print";
    const std::shared_ptr<PopUpButton> printers;
};

}  // namespace platform

#endif
