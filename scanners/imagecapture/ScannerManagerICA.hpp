// The Image Capture back-end: scans through the capture framework, which it
// loads at run time (Framework.hpp), with the devices of its browser.
//
// Detection shows the browser window (ScannerBrowser.hpp) while it waits up
// to 5.5 s for a first scanner, then runs it modally: the user picks a row
// and Select, or Cancel; a headless run takes the first scanner found. The
// chosen device's session is opened and its functional units give the paper
// sources. A scan sets the unit up and lets the device write each page as a
// TIFF file into a private folder (made with mkdtemp, mode 0700, inside
// TMPDIR, removed when the scan ends); each file is read back, cut to the
// asked area (feeder pages come as whole sheets), brought down to the asked
// resolution and deleted. Until a page's file arrives, a grey placeholder
// page follows the device's percentage done.
//
// A device is not trusted to keep its word: a scan it goes quiet in (no
// progress, no page, no end for 30 s) ends with an error, a cancel it leaves
// unanswered for 10 s ends the scan without it, and either way the device is
// let go, to be opened afresh by the next search. A page file is read only
// when it is a regular file, and decoded only when it is no larger than the
// unit's bed at the scan's resolution (an inch of overscan each way); a scan
// area that holds no pixel at that resolution is refused at the start.
//
// Threads: everything, the framework's messages included, runs on the main
// thread; the waits for the framework serve the main loop in slices (0.5 s
// while looking for a scanner, 0.1 s for a device's answer, at most 30 s),
// so the page events reach the delegate on the main thread. A wait ends
// early when the back-end is closed meanwhile or the program quits, so a
// quit served inside it is not held up by a device that does not answer.

#ifndef ONDREL_SCANNERS_IMAGECAPTURE_SCANNER_MANAGER_ICA_HPP
#define ONDREL_SCANNERS_IMAGECAPTURE_SCANNER_MANAGER_ICA_HPP

#include "backend/ScannerManager.hpp"
#include "platform/foundation/Clock.hpp"
#include "platform/foundation/ConditionLock.hpp"
#include "platform/imagecapture/ImageCapture.hpp"
#include "scanners/imagecapture/ICAOptions.hpp"
#include "scanners/imagecapture/ScannerBrowser.hpp"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Timer;
}

class ScannerManagerICA : public ScannerManager,
                          private platform::ICDeviceBrowserDelegate,
                          private platform::ICScannerDeviceDelegate,
                          private platform::TableDataSource
{
public:
    // How long a device has to answer a request, and how long a scan may go
    // without a word from it.
    static constexpr auto kAnswerLimit = std::chrono::seconds(30);
    // The environment variable that sets that time in whole seconds instead:
    // tests meet a device that never answers without waiting 30 s.
    static constexpr const char* kAnswerLimitVariable = "ONDREL_IMAGECAPTURE_ANSWER_SECONDS";
    // How long a device has to end a cancelled scan: well inside the
    // program's shutdown grace, so a quit during a scan still ends in time.
    static constexpr auto kCancelLimit = std::chrono::seconds(10);
    // How far a page may reach beyond its unit's bed on each side (overscan)
    // and still be a page the unit scanned.
    static constexpr double kOverscanInches = 1;
    // The browser's device types: scanners, every location.
    static constexpr unsigned kBrowsedTypes = platform::ICDeviceTypeMaskScanner | platform::ICDeviceLocationTypeMaskAny;
    // The name of the page files.
    static constexpr const char* kDocumentName = "OndrelICA";

    ScannerManagerICA();
    ~ScannerManagerICA() override;

    const char* getInfo() override;
    void initScanner() override {}
    int scanForScanner() override;
    std::string detectProblem() override { return lastDetectProblem; }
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
    const char* getMessage() override;
    bool extendedScanWithBackgroundLines(int* background, int* pre, int* post) override;
    int startScan(ScanEventDelegate* delegate, int pages, bool showUI) override;
    std::string startProblem() override { return lastStartProblem; }
    void cancelScan() override;

    // For the options: the chosen device (null when none), and a functional
    // unit selected with the answer awaited (false when it did not come).
    platform::ICScannerDevice* device() const { return mScannerDevice.get(); }
    bool selectFunctionalUnit(platform::ICScannerFunctionalUnitType type);

    // The browser window, for the presenter and the tests.
    const ScannerBrowserWindow& browserWindow() const { return browser; }
    // The downloads folder of the running scan; empty when none.
    const std::string& downloadsFolder() const { return downloads; }

private:
    // Browser and device messages.
    void didAddDevice(platform::ICDeviceBrowser&, const std::shared_ptr<platform::ICDevice>&, bool) override;
    void didRemoveDevice(platform::ICDeviceBrowser&, const std::shared_ptr<platform::ICDevice>&, bool) override;
    void didRemoveDevice(platform::ICDevice&) override;
    void didOpenSession(platform::ICDevice&, const platform::ICResult&) override;
    void deviceDidBecomeReady(platform::ICDevice&) override;
    void didCloseSession(platform::ICDevice&, const platform::ICResult&) override;
    void didEncounterError(platform::ICDevice&, const platform::ICError&) override;
    void didSelectFunctionalUnit(platform::ICScannerDevice&, platform::ICScannerFunctionalUnit&,
                                 const platform::ICResult&) override;
    void didScanToURL(platform::ICScannerDevice&, const std::string& path) override;
    void didCompleteScan(platform::ICScannerDevice&, const platform::ICResult&) override;

    // The table of the browser window.
    int numberOfRows(platform::TableView&) override { return int(mScanners.size()); }
    std::string objectValue(platform::TableView&, const platform::TableColumn& column, int row) override;
    std::shared_ptr<const platform::RgbaPixels> objectImage(platform::TableView&, const platform::TableColumn& column,
                                                            int row) override;

    void selectScanner();
    void cancelScanner();
    void stopBrowser();
    // Lets go of the chosen device: its session is not closed.
    void forgetDevice();

    // The answer limit in force: kAnswerLimitVariable when it holds a whole
    // number of seconds from 1 to a day, else kAnswerLimit.
    static std::chrono::seconds answerLimit();
    // The flag between a request and its answer.
    void resetCompletion();
    void signalCompletion();
    // Serves the main loop until the answer came; false after the answer
    // limit (said on standard error and kept in `unanswered`), or at once
    // when the wait is abandoned.
    bool waitForAnswer();
    // A wait begun when closeCount was `closes` goes no further: the back-end
    // was closed meanwhile (a quit closes it) or the program quits.
    bool waitAbandoned(unsigned closes) const;

    // The end of the running scan: a page under way is ended, then scanDone,
    // with the cause kept for it.
    void endScan(int result);
    // A start refused with ScanResultError because of `why`, which is said
    // on standard error and kept for startProblem.
    int refuseStart(const std::string& why);
    // Keeps `why` as the cause of the running scan's end, unless one came
    // before.
    void keepCause(const std::string& why);
    void progressAction();
    // The device went quiet or left a cancel unanswered: it is let go, and
    // the scan ends here with `result`.
    void giveUp(int result, const std::string& why);
    // The page file at `path` read back and decoded; null, with `why` set
    // (in the codecs' words too, when they had any), when it is no page
    // `unit` can have scanned.
    std::unique_ptr<Image> readPage(const std::string& path, platform::ICScannerFunctionalUnit& unit,
                                    std::string& why) const;
    // Why the feeder's `sheet` holds nothing of the scan area; empty when
    // it holds some of it.
    std::string areaOutside(const Image& sheet) const;
    // Stops the progress timer; there is one at most, as it calls back here.
    void stopProgress();
    void new_state();
    void resize_state(double percent);
    int error2status(const platform::ICResult& error) const;
    void send(void (ScanEventDelegate::*event)(const std::shared_ptr<ScanState>&),
              const std::shared_ptr<ScanState>& state);
    void removeDownloads();

    ScanEventDelegate* delegate = nullptr;
    std::shared_ptr<platform::ICDeviceBrowser> mDeviceBrowser;
    std::shared_ptr<platform::ICScannerDevice> mScannerDevice;
    std::shared_ptr<ScanState> state;
    int completion_error = 0;
    int res_hack = 0;
    // The resolution asked for by the running scan.
    int requested = 0;
    std::string info;
    std::shared_ptr<platform::Timer> progressTimer;
    // A scan was cancelled and the device has not told its end yet; a start
    // before that end makes it a stale one: that end, and a page the device
    // still sends before it, are the cancelled scan's, not the running one's.
    bool cancelPending = false;
    int staleEnds = 0;
    // Why the last start failed; why the running scan broke off, empty
    // while nothing did; why its first lost page was lost. A scan that broke
    // off ends with its own cause, one that went on after a lost page with
    // that page's.
    std::string lastStartProblem;
    // Why the last detection found no scanner; why the last wait for the
    // device ended without its answer.
    std::string lastDetectProblem;
    std::string unanswered;
    // Why the device refused to open its session.
    std::string sessionProblem;
    std::string scanReason;
    std::string lostPageReason;
    // The running scan's last word from the device (its start, a change of
    // its percentage, a page) and the percentage then; when it was cancelled.
    platform::Clock::time_point lastHeard{};
    double heardPercent = 0;
    // How long the running scan may go without a word from the device.
    std::chrono::seconds silenceLimit = kAnswerLimit;
    platform::Clock::time_point cancelAsked{};
    // closeScanner calls so far, which the waits watch.
    unsigned closeCount = 0;
    std::vector<std::shared_ptr<platform::ICScannerDevice>> mScanners;
    ScannerBrowserWindow browser;
    platform::ConditionLock completion{0};
    // The scan area of the running scan, in inches.
    double left = 0, top = 0, right = 0, bottom = 0;
    std::string downloads;
    std::string name;

    std::unique_ptr<FixpointOptionCapabilityICA> brightness, contrast;
    std::unique_ptr<FixpointOptionLayoutBaseICA> layout;
    std::unique_ptr<FixpointOptionLayoutICA> tlx, tly, brx, bry;
    std::unique_ptr<IntOptionCapabilityICA> resolution;
    std::unique_ptr<MultipleChoiceOptionColorsICA> colors;
    std::unique_ptr<MultipleChoiceOptionSourceICA> source;
};

#endif
