// The scanner back-end interface: the base class every back-end derives from,
// the page events it reports, and the notice of a found scanner.
//
// A back-end is made (no device opened), taken by one scan controller, which
// sends initScanner once, and destroyed by its owner, the application
// controller, which closes the device. Between scanForScanner answering 0 and
// closeScanner the device is open; startScan is sent only while it is open
// and no scan runs. Failures travel as ScanResult codes (ScanState.hpp),
// never as exceptions.
//
// Page events go to the delegate given to startScan, for each page
// scanPageStarted (the new image, valid_data 0), scanPageNewData (valid_data
// counts the bytes received) and scanPageDone (cancelled 0 for a complete
// page, else the code that broke it off), and once for the scan scanDone
// (no image, cancelled 0 for a normal end). They come on the thread that
// delivers the data: the main thread for the TWAIN and Image Capture
// back-ends, the back-end's own reading thread for the built-in drivers.
//
// Threads. Every call of the application comes on the main thread, and the
// application never waits for the main thread inside an event: an event
// returns by itself (a page event may wait for room in the job queue, which
// the worker threads make, never for the main thread). The end of a scan is
// acted on on the main thread after scanDone has handed it over: the alerts,
// the user's "Continue" after a feeder problem, the next run of a batch.
// While a back-end's thread is inside an event the main thread may call:
//   - cancelScan, at any time while the scan runs (the user's Cancel);
//   - from the moment scanDone is sent, while that call is still returning,
//     everything allowed when no scan runs: startScan for the next run,
//     checkMedia, flushMedia, getMessage, getInfo, the option objects,
//     closeScanner and the back-end's destruction.
// So a back-end is ready for a new start when it sends scanDone, and one
// that joins its delivering thread in startScan, closeScanner or its
// destructor waits only for that thread's return from the event.
//
// C strings a back-end answers live in a buffer of the back-end and stay
// valid until the next call of the same operation. Option getters answer
// objects owned by the back-end, null where the device has no such option.

#ifndef ONDREL_BACKEND_SCANNER_MANAGER_HPP
#define ONDREL_BACKEND_SCANNER_MANAGER_HPP

#include "backend/ScanState.hpp"
#include "backend/ScannerOption.hpp"

#include <memory>
#include <string>

// Receives the page events of a running scan (the scan controller, which
// passes them on to the scan interface).
class ScanEventDelegate
{
public:
    virtual ~ScanEventDelegate() = default;
    virtual void scanPageStarted(const std::shared_ptr<ScanState>& state) = 0;
    virtual void scanPageNewData(const std::shared_ptr<ScanState>& state) = 0;
    virtual void scanPageDone(const std::shared_ptr<ScanState>& state) = 0;
    virtual void scanDone(const std::shared_ptr<ScanState>& state) = 0;
};

// Told on the main thread when a search found the scanner and opened it.
class ScanControllerDelegate
{
public:
    virtual ~ScanControllerDelegate() = default;
    virtual void scannerDetected() = 0;
};

class ScannerManager
{
public:
    // init: creates the back-end; no device is opened.
    ScannerManager() = default;
    // dealloc: a back-end closes its device and frees itself.
    virtual ~ScannerManager() = default;
    ScannerManager(const ScannerManager&) = delete;
    ScannerManager& operator=(const ScannerManager&) = delete;

    // --- Capability questions, answered here by default --------------------

    // "key: value" lines, separated by newlines, describing the device; null
    // when there is no information.
    virtual const char* getInfo();
    // The back-end has a user interface of its own.
    virtual bool hasUI();
    // Scanning works only through that interface.
    virtual bool mustUseUI();
    // A ScanResult; by default ScanResultError.
    virtual int calibrate();
    virtual bool needsCalibration();
    virtual bool isCalibrated();
    // The feeder aligns the paper to one side.
    virtual bool sideAlignedADF();
    virtual bool haveExtendedScan();
    virtual void setExtendedScan(bool on);
    virtual bool haveUltrasonic();
    virtual void setUltrasonic(bool on);
    virtual bool haveHWdeskew();
    virtual void setHWdeskew(bool on);
    virtual bool haveColorDropout();
    virtual void setColorDropout(int colour);
    virtual bool haveProfileList();
    // Zero-terminated UTF-8 names, one after the other, with one more zero
    // byte at the end: the scanner shows them on its operator panel.
    virtual void setProfileList(const char* names);

    // --- What every back-end implements -----------------------------------

    // Forgets any device, delegate and scan state.
    virtual void initScanner() = 0;
    // Looks for a supported device and opens it: 0 found and open, 6 found
    // but in use elsewhere, any other value not found.
    virtual int scanForScanner() = 0;
    // Why the last scanForScanner found none, in the back-end's words ("the
    // device did not answer within 30 s"); empty when it found a device, or
    // simply none. By default empty.
    virtual std::string detectProblem();
    // Closes the device; a later scanForScanner opens it again.
    virtual void closeScanner() = 0;
    virtual const char* getDeviceVendor() = 0;
    virtual const char* getDeviceModel() = 0;
    virtual FixpointOption* getBrightness() = 0;
    virtual FixpointOption* getContrast() = 0;
    virtual TableOption* getGamma() = 0;
    virtual TableOption* getRedGamma() = 0;
    virtual TableOption* getGreenGamma() = 0;
    virtual TableOption* getBlueGamma() = 0;
    // Dots per inch.
    virtual IntOption* getResolution() = 0;
    // The scan area's left, top, right and bottom edges in millimetres.
    virtual FixpointOption* getTlx() = 0;
    virtual FixpointOption* getTly() = 0;
    virtual FixpointOption* getBrx() = 0;
    virtual FixpointOption* getBry() = 0;
    // Paper source (flatbed, feeder front, feeder duplex ...).
    virtual MultipleChoiceOption* getSource() = 0;
    // Colour mode.
    virtual MultipleChoiceOption* getColors() = 0;
    // A MediaStatus.
    virtual int checkMedia() = 0;
    // Feeds out sheets left in the feeder.
    virtual void flushMedia() = 0;
    // Text from the scanner's buttons or operator panel since the last call:
    // "" when there is none, null when the device failed.
    virtual const char* getMessage() = 0;
    // The background lines, the lines scanned before the paper and those
    // after it for the last page (0 where not supported).
    virtual bool extendedScanWithBackgroundLines(int* background, int* pre, int* post) = 0;
    // Starts a scan whose pages arrive later as events to `delegate`: pages
    // -1 scans the feeder until it is empty, 1 one page, 2 one sheet in
    // duplex; `showUI` asks a back-end with a user interface to show it.
    // A ScanResult; non-zero means nothing was started.
    virtual int startScan(ScanEventDelegate* delegate, int pages, bool showUI) = 0;
    // Why the last startScan failed, in the back-end's words; empty when
    // its code says all the back-end knows. By default empty.
    virtual std::string startProblem();
    // Asks the back-end to stop the running scan.
    virtual void cancelScan() = 0;
};

#endif
