// The scripted-driver back-end: a scanner driver written as a Lua script,
// "GL.vxr" in the resources of a bundle (source or ondrel-luac chunk). The
// back-end owns the process's driver-script state (ScriptState.hpp), offers
// the script the modules and functions of VeltUsbModule.hpp and
// ScanFunctions.hpp, and forwards every request of the application to a
// global function of the script; the options are objects over the script's
// global tables (ScriptOptions.hpp).
//
// A scan runs on a page thread of the back-end: it calls the script's
// readData() for each page (the script delivers the page through the scan
// functions, which send the page events from that thread) and startScan(true)
// for each further sheet, and ends with scanDone. The thread is joined by the
// next startScan, by closeScanner and by the destructor; it sends scanDone
// last and touches nothing afterwards. A page the script ends with a failure,
// or whose data made no line, is lost with its cause in words; a scan the
// script ends early on a fault (not a feeder that ran empty, not a cancel)
// ends with what the script answered and on or after which page.
//
// The script is data outside this program: the program's own bundle ships
// none, and without one every search answers ScanResultError. A Lua error in
// any call is reported on standard error and answered like a failure of that
// call (the default value, ScanResultError for a scan), never as an
// exception. One back-end at a time per process: instances share the state.

#ifndef ONDREL_SCANNERS_SCRIPTED_SCANNER_MANAGER_VH2_HPP
#define ONDREL_SCANNERS_SCRIPTED_SCANNER_MANAGER_VH2_HPP

#include "backend/ScannerManager.hpp"
#include "scanners/scripted/ScriptOptions.hpp"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

class ScannerManagerVH2 : public ScannerManager
{
public:
    // init: loads "<bundle>/Contents/Resources/GL.vxr" of the bundle at
    // `bundlePath`, the main bundle when none is given. A script that cannot
    // be loaded or run is reported ("there were errors loading <path>:" and
    // Lua's message) and the back-end stays, finding nothing.
    explicit ScannerManagerVH2(std::optional<std::string> bundlePath = std::nullopt);
    ~ScannerManagerVH2() override;

    const char* getInfo() override;
    int calibrate() override;
    bool needsCalibration() override;
    bool isCalibrated() override;
    bool sideAlignedADF() override;
    bool haveExtendedScan() override;
    // On: the overscans to their maxima, the background lines to at most 32;
    // off: all three to 0.
    void setExtendedScan(bool on) override;

    void initScanner() override;
    int scanForScanner() override;
    void closeScanner() override;
    const char* getDeviceVendor() override;
    const char* getDeviceModel() override;
    FixpointOption* getBrightness() override { return brightness.get(); }
    FixpointOption* getContrast() override { return contrast.get(); }
    TableOption* getGamma() override { return gamma.get(); }
    TableOption* getRedGamma() override { return redGamma.get(); }
    TableOption* getGreenGamma() override { return greenGamma.get(); }
    TableOption* getBlueGamma() override { return blueGamma.get(); }
    IntOption* getResolution() override { return resolution.get(); }
    FixpointOption* getTlx() override { return tlx.get(); }
    FixpointOption* getTly() override { return tly.get(); }
    FixpointOption* getBrx() override { return brx.get(); }
    FixpointOption* getBry() override { return bry.get(); }
    MultipleChoiceOption* getSource() override { return source.get(); }
    MultipleChoiceOption* getColors() override { return colors.get(); }
    int checkMedia() override;
    void flushMedia() override;
    const char* getMessage() override;
    bool extendedScanWithBackgroundLines(int* background, int* pre, int* post) override;
    int startScan(ScanEventDelegate* delegate, int pages, bool showUI) override;
    void cancelScan() override;

private:
    // The page loop of the page thread.
    void readThread();
    void joinPageThread();

    std::unique_ptr<FixpointOptionVH2> brightness, contrast;
    std::unique_ptr<TableVH2> gamma, redGamma, greenGamma, blueGamma;
    std::unique_ptr<FixpointOptionVH2> tlx, tly, brx, bry;
    std::unique_ptr<IntOptionVH2> resolution;
    std::unique_ptr<MultipleChoiceOptionVH2> colors, source;
    std::unique_ptr<FixpointOptionVH2> overscanTop, overscanBottom;
    std::unique_ptr<IntOptionVH2> backgroundLines;
    bool extendedScan = false;
    int overBack = 0, overPre = 0, overPost = 0;

    std::string vendor, model, info, message;
    std::thread pageThread;
    std::atomic<bool> scanning{false};  // the page thread has not yet sent scanDone
};

#endif
