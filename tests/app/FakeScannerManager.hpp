// A scanner back-end for tests: a feeder of image files delivered page by
// page on a thread of its own, as the built-in drivers deliver, with
// scripted answers to every question and a log of every call.
//
// Script it on the main thread before the calls it answers: the results of
// searches and starts (a queue each, then a fixed answer), the sheets in the
// feeder, pages that break off (ending the scan, or lost while it goes on),
// the code that ends a scan whose feeder ran
// out, the button texts getMessage reads, the feeder states checkMedia
// reads, the extended-scan line counts and the capabilities.
//
// Delivery: startScan answers at once; the pages follow on the delivery
// thread as scanPageStarted, two scanPageNewData (half, then all the bytes)
// and scanPageDone, then scanDone. A sheet that breaks off stays in the
// feeder and is fed again by the next start. Like a driver that owns one
// reading thread, startScan and the destructor join the earlier delivery
// thread first: an application that waits for the main thread inside an
// event deadlocks there. The fake waits kJoinLimit for the join instead of
// for ever: a start fails the test and starts nothing, the destructor and
// waitForDelivery abort the suite.

#ifndef ONDREL_TESTS_APP_FAKE_SCANNER_MANAGER_HPP
#define ONDREL_TESTS_APP_FAKE_SCANNER_MANAGER_HPP

#include "FakeScannerOptions.hpp"
#include "backend/ScannerManager.hpp"
#include "platform/foundation/Clock.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fakescanner {

class FakeScannerManager : public ScannerManager
{
public:
    FakeScannerManager();
    // Waits for the delivery thread.
    ~FakeScannerManager() override;

    // --- The script --------------------------------------------------------

    // scanForScanner: the queue first, then `searchResult`; what
    // detectProblem answers.
    std::deque<int> searchResults;
    int searchResult = ScanResultOK;
    std::string detectReason;
    // startScan: the queue first (lamp warming up three times: {1, 1, 1}),
    // then ScanResultOK, or ScanResultNoDocuments for an empty feeder.
    std::deque<int> startResults;
    // Pages that break off, by the number of the page fed (1 for the first
    // page the fake ever feeds, counting pages fed again): the page ends with
    // that code and the scan with it too. One that breaks off with
    // ScanResultNoDocuments found no sheet: it ends without data.
    std::map<int, int> breakOff;
    // Pages lost while the scan goes on past them, as a TWAIN source or an
    // Image Capture device may lose one, by the number of the page fed: the
    // page ends with its code and cause, the sheet is gone, and a scan that
    // ends no other way ends with the code of its first lost page.
    struct Loss {
        int code;
        std::string reason;
        bool stopped = false;
    };
    std::map<int, Loss> lose;
    // The scan-end code when the feeder runs out (ScanResultNoDocuments for a
    // feeder that reports it); a scan that delivered what was asked for, or
    // was cancelled, ends with 0.
    int endCode = ScanResultOK;
    // The cause the scan's end (and a page that breaks off) carries, and
    // whether it was a stop on request; what startProblem answers.
    std::string endReason;
    bool endStopped = false;
    std::string startReason;
    // getMessage: the queue first ("3:scan", or nothing for a device
    // failure), then "".
    std::deque<std::optional<std::string>> messages;
    // checkMedia: the queue first, then `mediaStatus`.
    std::deque<int> media;
    int mediaStatus = MediaStatusEmpty;
    // getInfo; null when unset.
    std::optional<std::string> info;
    // getDeviceModel.
    std::string model = "Scanner 1";
    // extendedScanWithBackgroundLines.
    bool extendedLines = false;
    int backgroundLines = 0, preLines = 0, postLines = 0;
    // The capability answers.
    bool ui = false, mustUI = false, calibrationNeeded = false, calibrated = true, profileList = false;
    bool extendedScan = false, ultrasonic = false, hwDeskew = false, colorDropout = false, sideAligned = false;
    int calibrationResult = ScanResultOK;
    // Runs on the delivery thread before each page is fed, with its number.
    std::function<void(int fed)> beforePage;

    // Puts sheets into the feeder, after those in it: image files read
    // through the codec registry when they are fed. Any thread.
    void addPages(const std::vector<std::string>& files);

    // --- What happened -----------------------------------------------------

    // Every call, in order: "scanForScanner", "startScan -1 0" (pages, show
    // UI), "SetValue resolution 300" ...
    std::vector<std::string> calls() const;
    // How many calls start with `prefix`.
    int count(std::string_view prefix) const;
    // Whether a call starting with `prefix` came before the first startScan.
    bool calledBeforeStart(std::string_view prefix) const;
    void clearCalls();
    // When each startScan came, on the platform clock, and on which thread.
    struct Start {
        platform::Clock::time_point at;
        bool onMainThread;
    };
    std::vector<Start> starts() const;
    // Pages fed so far; sheets still in the feeder.
    int fed() const { return pagesFed; }
    int sheetsLeft() const;
    // Joins the delivery thread, if any.
    void waitForDelivery();

    // How long a join waits for the delivery thread to end, in real time.
    static constexpr std::chrono::seconds kJoinLimit{10};

    // The device's options.
    FakeIntOption resolution;
    FakeFixpointOption brightness, contrast, tlx, tly, brx, bry;
    FakeTableOption gamma, redGamma, greenGamma, blueGamma;
    FakeChoiceOption source, colors;

    // --- ScannerManager ----------------------------------------------------

    const char* getInfo() override;
    bool hasUI() override;
    bool mustUseUI() override;
    int calibrate() override;
    bool needsCalibration() override;
    bool isCalibrated() override;
    bool haveProfileList() override;
    // The feature switches answer the flags above and are logged
    // ("setExtendedScan 1", "setColorDropout 2").
    bool sideAlignedADF() override { return sideAligned; }
    bool haveExtendedScan() override { return extendedScan; }
    void setExtendedScan(bool on) override;
    bool haveUltrasonic() override { return ultrasonic; }
    void setUltrasonic(bool on) override;
    bool haveHWdeskew() override { return hwDeskew; }
    void setHWdeskew(bool on) override;
    bool haveColorDropout() override { return colorDropout; }
    void setColorDropout(int colour) override;
    void setProfileList(const char* names) override;

    void initScanner() override;
    int scanForScanner() override;
    void closeScanner() override;
    const char* getDeviceVendor() override { return "Fake"; }
    const char* getDeviceModel() override { return model.c_str(); }
    FixpointOption* getBrightness() override { return &brightness; }
    FixpointOption* getContrast() override { return &contrast; }
    TableOption* getGamma() override { return &gamma; }
    TableOption* getRedGamma() override { return &redGamma; }
    TableOption* getGreenGamma() override { return &greenGamma; }
    TableOption* getBlueGamma() override { return &blueGamma; }
    IntOption* getResolution() override { return &resolution; }
    FixpointOption* getTlx() override { return &tlx; }
    FixpointOption* getTly() override { return &tly; }
    FixpointOption* getBrx() override { return &brx; }
    FixpointOption* getBry() override { return &bry; }
    MultipleChoiceOption* getSource() override { return &source; }
    MultipleChoiceOption* getColors() override { return &colors; }
    int checkMedia() override;
    void flushMedia() override;
    const char* getMessage() override;
    bool extendedScanWithBackgroundLines(int* background, int* pre, int* post) override;
    int startScan(ScanEventDelegate* delegate, int pages, bool showUI) override;
    void cancelScan() override;
    std::string startProblem() override { return startReason; }
    std::string detectProblem() override { return detectReason; }

private:
    void log(const std::string& entry);
    // The delivery thread's work: at most `wanted` pages (-1 all) to `delegate`.
    void deliver(ScanEventDelegate* delegate, int wanted);
    // Takes the next sheet: its file, or nothing when the feeder is empty.
    std::optional<std::string> takeSheet();
    void putBackSheet();
    // Joins the delivery thread once it has ended, waiting at most
    // kJoinLimit: false when it is still running then (not joined).
    bool joinDelivery();

    mutable std::mutex lock;  // guards the log and the feeder
    std::vector<std::string> callLog;
    std::vector<std::string> sheets;
    std::vector<Start> startLog;
    std::size_t nextSheet = 0;
    std::atomic<int> pagesFed{0};
    std::atomic<bool> cancelled{false};
    std::string messageBuffer, infoBuffer;
    std::thread delivery;
    // Set by the delivery thread as its last step; guarded by `lock`.
    bool deliveryEnded = false;
    std::condition_variable deliveryEnd;
};

}  // namespace fakescanner

#endif
