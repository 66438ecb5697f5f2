// The TWAIN back-end: scans through any TWAIN data source, with or without
// the source's own dialog, each page a memory transfer straight into its
// Image.
//
// Two sources are never offered: the application's own bridge ("Ondrel
// Bridge", which would make the application scan through itself) and
// "Avision Scanner". The user picks among the others in the manager's source
// dialog, which this back-end installs from the control layer.
//
// Threads: everything runs on the main thread. The source's messages
// (MSG_XFERREADY, MSG_CLOSEDSREQ) may arrive on any thread; the callback only
// hands them to the main thread, to the back-end made last (gController).
// Page events therefore reach the delegate on the main thread, which serves
// its run loop between a page's chunks: what is ready after a chunk that
// brought data, up to 0.05 s after one that brought none. A source that
// sends few rows a chunk (rows padded with a megabyte each) is thus paced by
// itself, not by the loop.
//
// Every back-end made installs a new session handler as gTWAINHandler; the
// handlers live until the process ends, so a session outlives its back-end.

#ifndef ONDREL_SCANNERS_TWAIN_SCANNER_MANAGER_TWAIN_HPP
#define ONDREL_SCANNERS_TWAIN_SCANNER_MANAGER_TWAIN_HPP

#include "backend/ScannerManager.hpp"
#include "scanners/twain/TWAINOptions.hpp"

#include <memory>
#include <string>

class ScannerManagerTWAIN : public ScannerManager
{
public:
    ScannerManagerTWAIN();
    ~ScannerManagerTWAIN() override;

    const char* getInfo() override;
    bool hasUI() override { return true; }
    bool mustUseUI() override { return !cap_uicontrollable; }

    void initScanner() override;
    int scanForScanner() override;
    void closeScanner() override;
    const char* getDeviceVendor() override;
    const char* getDeviceModel() override;
    FixpointOption* getBrightness() override { return brightness.get(); }
    FixpointOption* getContrast() override { return contrast.get(); }
    TableOption* getGamma() override { return nullptr; }
    TableOption* getRedGamma() override { return nullptr; }
    TableOption* getGreenGamma() override { return nullptr; }
    TableOption* getBlueGamma() override { return nullptr; }
    IntOption* getResolution() override { return resolution.get(); }
    FixpointOption* getTlx() override { return tlx.get(); }
    FixpointOption* getTly() override { return tly.get(); }
    FixpointOption* getBrx() override { return brx.get(); }
    FixpointOption* getBry() override { return bry.get(); }
    MultipleChoiceOption* getSource() override { return source.get(); }
    MultipleChoiceOption* getColors() override { return colors.get(); }
    int checkMedia() override;
    void flushMedia() override {}
    // A source has no device messages: always "".
    const char* getMessage() override { return ""; }
    bool extendedScanWithBackgroundLines(int* background, int* pre, int* post) override;
    int startScan(ScanEventDelegate* delegate, int pages, bool showUI) override;
    void cancelScan() override;

    // The source's messages, on the main thread.
    void xferReady();
    void closeRequest();

    // The product names never offered.
    static bool isOurBridge(const TW_IDENTITY* identity);

private:
    bool selectSource();
    // The sources offered: every one found but the excluded.
    int countDriver();
    bool open();
    void supportedCapabilities();
    void completeMemoryXfer();
    // Transfers one page described by `info`; the page's result. A page
    // that cannot be held is begun and ended lost without a transfer.
    int transferPage(const TW_IMAGEINFO& info, bool invert);
    // Why a page's transfer ended with `result`, its last chunk offered
    // `offered` bytes.
    static std::string failedTransfer(int result, const TW_SETUPMEMXFER& setup, std::uint64_t offered);
    // The source's condition code after the call that just failed.
    static int conditionCode();
    // Ends the running scan: scanDone with `result`, once, with the fault
    // that broke the batch off, else the cause of the first page that failed.
    void finishScan(int result);
    // Keeps `state`'s cause for the scan's end, unless a page before had one.
    void keepCause(const ScanState& state);
    // Keeps `why` as the fault that broke the batch off, unless one came before.
    void keepFault(const std::string& why);
    void send(void (ScanEventDelegate::*event)(const std::shared_ptr<ScanState>&),
              const std::shared_ptr<ScanState>& state);

    ScanEventDelegate* delegate = nullptr;
    int scanCount = 0;
    const TW_IDENTITY* identity = nullptr;
    bool isOpen = false;
    bool scanned = false;
    bool lastShowUI = false;
    // A scan was started and has not sent scanDone yet.
    bool scanRunning = false;
    // Inside completeMemoryXfer, whose run-loop slices may deliver the
    // source's next message: a close request then waits for the transfer.
    bool transferring = false;
    bool closeRequestWaiting = false;
    // The application asked the running scan to stop.
    bool stopAsked = false;
    // Pages the running scan began, the one being transferred included.
    int pagesBegun = 0;
    // Why the running scan's first failed page failed, and whether it was
    // stopped on request; what broke the batch off (a page that cannot be
    // held, a transfer abandoned), which a page's cause does not hide.
    std::string scanReason;
    bool scanStopped = false;
    std::string scanFault;

    bool cap_deviceonline = false, cap_uicontrollable = false, cap_indicators = false, cap_brightness = false,
         cap_contrast = false, cap_gamma = false, cap_pysicalwidth = false, cap_pysicalheight = false,
         cap_xresolution = false, cap_yresolution = false, cap_minimumheight = false, cap_minumumwidth = false,
         cap_units = false, cap_xfermech = false, cap_feederenabled = false, cap_paperdetectable = false,
         cap_duplexenabled = false, cap_overscan = false, cap_pixeltype = false, cap_bitdepth = false,
         cap_lengthdetection = false;

    std::unique_ptr<FixpointOptionCapability> brightness, contrast;
    std::shared_ptr<FixpointOptionLayoutBase> layout;
    std::unique_ptr<FixpointOptionLayout> tlx, tly, brx, bry;
    std::unique_ptr<IntOptionCapability> resolution;
    std::unique_ptr<MultipleChoiceOptionColors> colors;
    std::unique_ptr<MultipleChoiceOptionSource> source;

    std::string vendor, model, mbuffer;
};

// The back-end made last, which the source's messages reach; null once it is gone.
extern ScannerManagerTWAIN* gController;

#endif
