// The scanner the scan flow drives: the scan controller and scan interface
// of the back-end the selection chose, replaced by every selection.

#ifndef ONDREL_APP_SCAN_CHOSEN_SCANNER_HPP
#define ONDREL_APP_SCAN_CHOSEN_SCANNER_HPP

class ScanController;
class ScanUserInterface;

class ChosenScanner
{
public:
    virtual ~ChosenScanner() = default;
    // Null while no back-end is chosen (before launch, during a selection).
    virtual ScanController* scanController() const = 0;
    virtual ScanUserInterface* scanUI() const = 0;
    // The scan-settings model describes a scanner (found, or its cached
    // description restored); until then the monitor ignores the scanner.
    virtual bool isModelReady() const = 0;
    // The back-end delivers gamma-encoded pages (TWAIN, Image Capture): the
    // software gamma tables apply to them whatever the model leaves to the
    // scanner.
    virtual bool deliversGammaEncoded() const = 0;
};

#endif
