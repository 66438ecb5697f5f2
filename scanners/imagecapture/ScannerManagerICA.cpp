// The Image Capture back-end: detection through the browser window, scans
// into page files and their read-back.

#include "scanners/imagecapture/ScannerManagerICA.hpp"

#include "scanners/imagecapture/Framework.hpp"

#include "backend/ShownPixels.hpp"
#include "image/CodecNotes.hpp"
#include "image/Colorspace.hpp"
#include "image/FileInput.hpp"
#include "image/ImageCodec.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/ui/Application.hpp"
#include "processing/Crop.hpp"
#include "processing/Scale.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::ICScannerFunctionalUnit;
using platform::ICScannerFunctionalUnitType;

namespace {

// Drives a scanner from its discovery to finished pages, turning the device's messages into return
// values and delegate events. Detection and the choice of a functional unit send a request and
// then serve the main run loop in short slices until a callback sets the completion condition, a
// time limit passes or the wait is abandoned. A scan returns at once instead: a timer shows
// progress and watches for silence, didScanToURL delivers pages, and endScan reports the end.
// Because callbacks run inside those waits, the device may be gone after one, so mScannerDevice is
// tested again.
constexpr auto kBrowseSlice = 500ms;
// Eleven slices of 500 ms give a first scanner about 5.5 s to appear.
constexpr int kBrowseSlices = 11;
constexpr auto kAnswerSlice = 100ms;
constexpr auto kProgressInterval = 500ms;
// A feeder page whose bottom edge lies further down than this is US Legal,
// otherwise A4.
constexpr double kA4HeightMillimetres = 297;

// The framework's error texts, read once.
const std::map<std::string, std::string>* icaErrors = nullptr;

// Device and browser callbacks are delivered while this runs, so members such as mScannerDevice
// and closeCount may have changed when it returns.
void runDefaultMode(platform::Clock::duration slice)
{
    platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, slice, false);
}

bool isFeeder(const ICScannerFunctionalUnit& unit)
{
    return unit.type() == platform::ICScannerFunctionalUnitTypeDocumentFeeder;
}

std::string temporaryFolder()
{
    // An unset and an empty TMPDIR both lead to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The pixels `inches` span at `dpi`, truncated toward zero and kept within
// int (none for a length that is not a number): edges come from settings
// and sizes from the device, and either may be absurd.
int pixelsIn(double inches, int dpi)
{
    // For example 210 mm are 8.2677 inches, which at 300 dpi make 2480.3 and so 2480 pixels.
    const double pixels = inches * dpi;
    // Only a NaN differs from itself. It has to be caught before the clamp, which would let it
    // through to a conversion to int that is undefined.
    if (pixels != pixels)
        return 0;
    return int(std::clamp(pixels, double(INT_MIN), double(INT_MAX)));
}

long seconds(platform::Clock::duration time)
{
    return long(std::chrono::duration_cast<std::chrono::seconds>(time).count());
}

// A device error in words: its description, and after it what the device
// knows of the cause ("The device reported an error: p2.pnm is no image").
std::string errorText(const platform::ICError& error)
{
    if (error.localizedFailureReason.empty())
        return error.localizedDescription;
    std::string text = error.localizedDescription;
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    return text + ": " + error.localizedFailureReason;
}

// What the codecs said while `warnings` collected, after ": "; nothing when
// they said nothing.
std::string codecWords(CodecWarnings& warnings)
{
    const std::string said = warnings.takeLine();
    return said.empty() ? said : ": " + said;
}

}  // namespace

// The table and the buttons are given this object's address, so the destructor has to take each of
// these connections back.
ScannerManagerICA::ScannerManagerICA() : browser(loadScannerBrowser())
{
    browser.mScannersTableView->setDataSource(this);
    browser.mSelectButton->setAction([this](platform::Control&) { selectScanner(); });
    browser.mScannersTableView->setDoubleAction([this](platform::Control&) { selectScanner(); });
    browser.mCancelButton->setAction([this](platform::Control&) { cancelScanner(); });
}

ScannerManagerICA::~ScannerManagerICA()
{
    // Only a back-end that reached the framework has its messages to let pass.
    const bool reachedFramework = mDeviceBrowser || mScannerDevice;
    // The flag above is taken before anything is torn down, because stopBrowser clears
    // mDeviceBrowser. The delegate is removed after the close request, so the reply to it no
    // longer reaches this object.
    if (mScannerDevice) {
        mScannerDevice->requestCloseSession();
        mScannerDevice->setDelegate(nullptr);
    }
    stopProgress();
    stopBrowser();
    browser.mScannersTableView->setDataSource(nullptr);
    browser.mSelectButton->setAction({});
    browser.mCancelButton->setAction({});
    browser.mScannersTableView->setDoubleAction({});
    browser.mWindow->orderOut();
    removeDownloads();
    // Lets the device's last messages (to no delegate now) be delivered.
    if (reachedFramework)
        runDefaultMode(kAnswerSlice);
}

// --- Detection ---------------------------------------------------------------

int ScannerManagerICA::scanForScanner()
{
    // Runs in three stages: wait for a first scanner, let the user choose in the modal window,
    // then open a session and build the options from the device. A failure in a stage returns
    // ScanResultError; lastDetectProblem is filled only by the last stage.
    lastDetectProblem.clear();
    platform::ICFramework* framework = loadImageCaptureFramework();
    if (!framework)
        return ScanResultError;
    if (!icaErrors)
        icaErrors = new std::map<std::string, std::string>(framework->errorTexts());

    if (mScannerDevice)
        closeScanner();
    // Taken after closeScanner above, which raises closeCount itself; read earlier, the count
    // would make the waits below look abandoned from the start.
    const unsigned closes = closeCount;
    mScanners.clear();
    // The table is reloaded as soon as the list is emptied, so that it does not go on showing rows
    // of the previous search.
    browser.mScannersTableView->reloadData();
    stopBrowser();
    mDeviceBrowser = framework->makeDeviceBrowser();
    mDeviceBrowser->setDelegate(this);
    mDeviceBrowser->setBrowsedDeviceTypeMask(kBrowsedTypes);
    mDeviceBrowser->start();
    browser.mWindow->makeKeyAndOrderFront();

    // A program that is quitting, or a close, ends the wait for a scanner.
    platform::Application& application = platform::Application::shared();
    // didAddDevice sets mScannerDevice to the first scanner found, which ends this loop early.
    // Further scanners can still join the list while the window runs modally.
    for (int slice = 0; slice < kBrowseSlices && !mScannerDevice && !waitAbandoned(closes); ++slice)
        runDefaultMode(kBrowseSlice);
    if (!mScannerDevice || waitAbandoned(closes)) {
        forgetDevice();
        stopBrowser();
        browser.mWindow->orderOut();
        return ScanResultError;
    }
    // The modal loop is not entered when the program is quitting. Otherwise the code comes from
    // selectScanner or cancelScanner, and anything but OK gives the search up.
    const int code = application.isTerminating() ? platform::kModalResponseAbort : application.runModal(browser.mWindow);
    browser.mWindow->orderOut();
    if (code != platform::kModalResponseOK || waitAbandoned(closes)) {
        stopBrowser();
        forgetDevice();
        return ScanResultError;
    }
    // The chosen row replaces the scanner that was taken provisionally as the first one found.
    // Without a valid selection that first one stays.
    const int row = browser.mScannersTableView->selectedRow();
    if (row >= 0 && row < int(mScanners.size()))
        mScannerDevice = mScanners[std::size_t(row)];
    if (!mScannerDevice)
        return ScanResultError;  // the device went away while the window was up

    // The delegate and the cleared answer fields must be in place before the request, or an answer
    // could be missed or mixed up with what an earlier session left behind.
    mScannerDevice->setDelegate(this);
    completion_error = 0;
    resetCompletion();
    unanswered.clear();
    sessionProblem.clear();
    mScannerDevice->requestOpenSession();
    // Two outcomes end the wait: deviceDidBecomeReady signals with no error set, while
    // didOpenSession signals after setting completion_error. A wait that ran out of time has
    // filled unanswered, which is preferred as the reason.
    if (!waitForAnswer() || completion_error != 0) {
        lastDetectProblem = !unanswered.empty() ? unanswered : sessionProblem;
        completion_error = 0;
        closeScanner();
        return ScanResultError;
    }

    brightness = std::make_unique<FixpointOptionCapabilityICA>("ICAP_BRIGHTNESS");
    contrast = std::make_unique<FixpointOptionCapabilityICA>("ICAP_CONTRAST");
    // The four edges share one layout object and differ in their index: 0 and 1 are the left and
    // top edge, 2 and 3 the right and bottom one.
    layout = std::make_unique<FixpointOptionLayoutBaseICA>(*this);
    tlx = std::make_unique<FixpointOptionLayoutICA>(*layout, 0);
    tly = std::make_unique<FixpointOptionLayoutICA>(*layout, 1);
    brx = std::make_unique<FixpointOptionLayoutICA>(*layout, 2);
    bry = std::make_unique<FixpointOptionLayoutICA>(*layout, 3);
    const std::vector<int> resolutions = mScannerDevice->selectedFunctionalUnit().supportedResolutions();
    // The option is given the highest resolution the selected unit supports, or 0 if the unit
    // lists none, since max_element on an empty list has nothing to point to.
    resolution = std::make_unique<IntOptionCapabilityICA>(
        resolutions.empty() ? 0 : *std::max_element(resolutions.begin(), resolutions.end()));
    colors = std::make_unique<MultipleChoiceOptionColorsICA>();
    bool probed = true;
    source = std::make_unique<MultipleChoiceOptionSourceICA>(*this, probed);
    // The device is tested besides the probe's result, because it may have been forgotten while
    // the source option was being built.
    if (!probed || !mScannerDevice) {
        lastDetectProblem = unanswered;
        closeScanner();
        return ScanResultError;
    }
    return ScanResultOK;
}

// Leaves mScannerDevice alone: scanForScanner reads the selected row itself once the modal loop
// returns with OK.
void ScannerManagerICA::selectScanner()
{
    browser.mWindow->orderOut();
    platform::Application::shared().stopModal(platform::kModalResponseOK);
}

// Forgets the device that didAddDevice had taken provisionally, so that a cancelled choice leaves
// no scanner behind.
void ScannerManagerICA::cancelScanner()
{
    forgetDevice();
    browser.mWindow->orderOut();
    platform::Application::shared().stopModal(platform::kModalResponseCancel);
}

void ScannerManagerICA::stopBrowser()
{
    if (!mDeviceBrowser)
        return;
    // The delegate is removed before the browser is let go, so that a browser held elsewhere
    // cannot call back into this object.
    mDeviceBrowser->stop();
    mDeviceBrowser->setDelegate(nullptr);
    mDeviceBrowser.reset();
}

void ScannerManagerICA::forgetDevice()
{
    // mScanners may still hold the same device, so dropping the pointer alone need not end it;
    // without its delegate it sends nothing more here. Calling this with no device does nothing.
    if (mScannerDevice)
        mScannerDevice->setDelegate(nullptr);
    mScannerDevice.reset();
}

std::string ScannerManagerICA::objectValue(platform::TableView&, const platform::TableColumn& column, int row)
{
    // The icon column shows the device's icon, no text.
    if (column.identifier == "icon" || row < 0 || row >= int(mScanners.size()))
        return "";
    // The line break puts the name over the fixed second line. The row was checked above against
    // the present list, which shrinks when a device goes away.
    return mScanners[std::size_t(row)]->name() + "\nImageCapture";
}

std::shared_ptr<const platform::RgbaPixels> ScannerManagerICA::objectImage(platform::TableView&,
                                                                         const platform::TableColumn& column, int row)
{
    if (column.identifier != "icon" || row < 0 || row >= int(mScanners.size()))
        return nullptr;
    const std::shared_ptr<const Image> icon = mScanners[std::size_t(row)]->icon();
    return icon ? shownPixelsOf(*icon) : nullptr;
}

void ScannerManagerICA::closeScanner()
{
    // Raising the count makes a waitForAnswer or scanForScanner further up the stack give up, even
    // if a new device were set before it looks again. This also works with no device open.
    ++closeCount;
    stopProgress();
    if (mScannerDevice)
        mScannerDevice->requestCloseSession();
    forgetDevice();
    removeDownloads();
}

// --- Waiting for the device ----------------------------------------------------

void ScannerManagerICA::resetCompletion()
{
    // Condition 0 means that an answer is awaited, 1 that one has come. The lock is held just long
    // enough to change the value.
    completion.lock();
    completion.unlockWith(0);
}

void ScannerManagerICA::signalCompletion()
{
    completion.lock();
    completion.unlockWith(1);
}

// Gives the time allowed for an answer, and also for silence during a scan, from the environment
// if a usable value is set there.
std::chrono::seconds ScannerManagerICA::answerLimit()
{
    const char* text = std::getenv(kAnswerLimitVariable);
    if (!text || !*text)
        return kAnswerLimit;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // A day is far past any device's answer; beyond it the value is a mistake.
    if (*end || errno || value < 1 || value > 86400) {
        std::cerr << "Image Capture: " << kAnswerLimitVariable << "=" << text << " is no whole number of seconds; "
                  << seconds(kAnswerLimit) << " s are used\n";
        return kAnswerLimit;
    }
    return std::chrono::seconds(value);
}

// Returns true when a callback has signalled. It returns false when the wait was abandoned or
// timed out, and only the timeout fills unanswered, so callers can tell the two apart by it.
bool ScannerManagerICA::waitForAnswer()
{
    const unsigned closes = closeCount;
    const std::chrono::seconds limit = answerLimit();
    const platform::Clock::time_point deadline = platform::deadlineAfter(limit);
    // The condition is looked at before the deadline, so an answer that arrives in the last slice
    // still counts. The limit may be overrun by about one slice of 100 ms.
    while (completion.condition() == 0) {
        if (waitAbandoned(closes))
            return false;
        if (platform::Clock::now() >= deadline) {
            unanswered = "the device did not answer within " + std::to_string(seconds(limit)) + " s";
            std::cerr << "Image Capture: " << unanswered << "\n";
            return false;
        }
        runDefaultMode(kAnswerSlice);
    }
    // Uses the answer up, so that the next wait does not end on it.
    resetCompletion();
    return true;
}

// Compares with the count the caller noted when its wait began; a difference means closeScanner
// ran in between.
bool ScannerManagerICA::waitAbandoned(unsigned closes) const
{
    return closeCount != closes || platform::Application::shared().isTerminating();
}

bool ScannerManagerICA::selectFunctionalUnit(ICScannerFunctionalUnitType type)
{
    if (!mScannerDevice)
        return false;
    // A late signal from an earlier request would otherwise end this wait at once.
    // didSelectFunctionalUnit gives the answer awaited here.
    resetCompletion();
    mScannerDevice->requestSelectFunctionalUnit(type);
    return waitForAnswer();
}

// --- Information -------------------------------------------------------------

const char* ScannerManagerICA::getDeviceVendor()
{
    if (!mScannerDevice)
        return nullptr;
    // The text is kept in a member so that the returned pointer outlives the call. The next call
    // with a device open overwrites it, and getDeviceModel shares the same buffer.
    name = mScannerDevice->name();
    return name.c_str();
}

const char* ScannerManagerICA::getDeviceModel()
{
    return getDeviceVendor();
}

const char* ScannerManagerICA::getInfo()
{
    // Without a device the result is an empty text and not null, unlike that of getDeviceVendor.
    // The pointer is good until the next call changes info.
    info.clear();
    if (!mScannerDevice)
        return info.c_str();
    info = "Model: " + mScannerDevice->name() + "\n";
    info += "Connection: " + mScannerDevice->transportType() + "\n";
    info += std::string("Remote: ") + (mScannerDevice->isRemote() ? "YES" : "NO") + "\n";
    info += std::string("Shared: ") + (mScannerDevice->isShared() ? "YES" : "NO") + "\n";
    info += "Vendor Features:\n";
    for (const platform::ICVendorFeature& feature : mScannerDevice->selectedFunctionalUnit().vendorFeatures())
        info += feature.internalName + ": " + feature.humanReadableName + "\n";
    return info.c_str();
}

const char* ScannerManagerICA::getMessage()
{
    return mScannerDevice ? "" : nullptr;
}

bool ScannerManagerICA::extendedScanWithBackgroundLines(int* background, int* pre, int* post)
{
    *background = *pre = *post = 0;
    return false;
}

int ScannerManagerICA::checkMedia()
{
    // The timer exists exactly while a scan is being followed. The unit must not be switched then,
    // so the question is left open.
    if (progressTimer)
        return MediaStatusUnknown;
    if (!mScannerDevice)
        return MediaStatusEmpty;
    const auto types = mScannerDevice->availableFunctionalUnitTypes();
    if (std::find(types.begin(), types.end(), platform::ICScannerFunctionalUnitTypeDocumentFeeder) == types.end())
        return MediaStatusEmpty;
    // Asking about paper selects the feeder if another unit was active, and leaves it selected.
    // The call may therefore block for as long as waitForAnswer does.
    if (!isFeeder(mScannerDevice->selectedFunctionalUnit()) &&
        !selectFunctionalUnit(platform::ICScannerFunctionalUnitTypeDocumentFeeder))
        return MediaStatusUnknown;
    // The device can vanish while the feeder is being selected, even if the wait itself was
    // answered.
    if (!mScannerDevice)
        return MediaStatusUnknown;
    return mScannerDevice->selectedFunctionalUnit().documentLoaded() ? MediaStatusLoaded : MediaStatusEmpty;
}

// --- Scanning ----------------------------------------------------------------

int ScannerManagerICA::refuseStart(const std::string& why)
{
    std::cerr << "Image Capture: " << why << "\n";
    // Keeps the reason for the caller to fetch and returns the error code, so that startScan can
    // refuse in a single return statement.
    lastStartProblem = why;
    return ScanResultError;
}

void ScannerManagerICA::keepCause(const std::string& why)
{
    // The first cause stands; later messages are often mere consequences of it.
    if (scanReason.empty())
        scanReason = why;
}

// Sets the unit up from the options, prepares a folder for the pages and requests the scan without
// waiting for it. Pages and the end arrive later through newDelegate. A refusal sends no event;
// its reason is in lastStartProblem, except for a busy device.
int ScannerManagerICA::startScan(ScanEventDelegate* newDelegate, int, bool)
{
    lastStartProblem.clear();
    if (!mScannerDevice)
        return refuseStart("no scanner is open");
    ICScannerFunctionalUnit& unit = mScannerDevice->selectedFunctionalUnit();
    // A refused start leaves a running scan's events where they go.
    if (unit.scanInProgress() || unit.overviewScanInProgress())
        return ScanResultDeviceBusy;
    delegate = newDelegate;
    // A cancel still pending here means that the end of the cancelled scan has yet to come. It is
    // counted, so that didScanToURL and didCompleteScan drop what belongs to the old scan and do
    // not take it for the new one.
    if (cancelPending) {
        ++staleEnds;
        cancelPending = false;
    }
    scanReason.clear();
    lostPageReason.clear();

    // requested stays what the user asked for, while res_hack becomes the resolution the device
    // really scans at. didScanToURL scales pages by the ratio of the two.
    requested = resolution ? resolution->GetVal() : 0;
    res_hack = requested;
    // The options are in millimetres and the unit is set to inches: 215.9 mm become 8.5 inches. A
    // missing option counts as 0.
    left = tlx ? tlx->GetVal() / 25.4 : 0;
    top = tly ? tly->GetVal() / 25.4 : 0;
    right = brx ? brx->GetVal() / 25.4 : 0;
    bottom = bry ? bry->GetVal() / 25.4 : 0;
    unit.setMeasurementUnit(platform::ICScannerMeasurementUnitInches);
    if (isFeeder(unit)) {
        // Compared in millimetres, as set: the way through inches may leave a
        // bottom edge of exactly 297 mm a rounding step above it.
        const bool legal = (bry ? bry->GetVal() : 0) > kA4HeightMillimetres + 1e-9;
        // A bottom edge of 297 mm gives A4 and one of 355.6 mm US Legal. The feeder gets a sheet
        // size instead of an area; the area is cut out in didScanToURL.
        unit.setDocumentType(legal ? platform::ICScannerDocumentTypeUSLegal : platform::ICScannerDocumentTypeA4);
    } else {
        unit.setScanArea({left, top, right - left, bottom - top});
    }
    // Takes the first listed resolution that reaches the wish: with 100, 200 and 300 on offer, a
    // wish of 250 scans at 300. If none reaches it, the unit keeps the resolution it had.
    for (int dpi : unit.supportedResolutions()) {
        if (dpi >= res_hack) {
            unit.setResolution(dpi);
            break;
        }
    }
    // Read back from the unit, since the loop may have set nothing. The pixel sizes below depend
    // on the real value, and one under 1 dpi is refused.
    res_hack = unit.resolution();
    if (res_hack < 1)
        return refuseStart("the device would scan at " + std::to_string(res_hack) + " dpi");
    std::ostringstream area;
    area << right - left << " x " << bottom - top << " inches";
    // Also refuses edges in the wrong order, whose difference is negative, before a page is asked
    // for.
    if (pixelsIn(right - left, res_hack) < 1 || pixelsIn(bottom - top, res_hack) < 1)
        return refuseStart("a scan area of " + area.str() + " holds no pixel at " + std::to_string(res_hack) +
                           " dpi");
    // Choice 0 is black and white at 1 bit, 1 is gray at 8 bits; other values, and a missing
    // option, mean colour.
    switch (colors ? colors->choosen() : 2) {
    case 0:
        unit.setPixelDataType(platform::ICScannerPixelDataTypeBW);
        unit.setBitDepth(1);
        break;
    case 1:
        unit.setPixelDataType(platform::ICScannerPixelDataTypeGray);
        unit.setBitDepth(8);
        break;
    default:
        unit.setPixelDataType(platform::ICScannerPixelDataTypeRGB);
        unit.setBitDepth(8);
        break;
    }

    // The pages go into a folder of this scan's own, which no other user can
    // read or plant files in.
    removeDownloads();
    std::string folder = temporaryFolder() + "/" + kDocumentName + "-XXXXXX";
    // mkdtemp writes the unique name over the X's in the string itself, which is why it needs the
    // writable buffer and why folder is assigned to downloads only afterwards.
    if (!::mkdtemp(folder.data()))
        return refuseStart("no folder for the pages in " + temporaryFolder() + ": " + std::strerror(errno));
    downloads = folder;
    mScannerDevice->setTransferMode(platform::ICScannerTransferModeFileBased);
    mScannerDevice->setDownloadsDirectory(downloads);
    mScannerDevice->setDocumentName(kDocumentName);
    mScannerDevice->setDocumentType(platform::kICDocumentTypeTIFF);

    stopProgress();
    // In the common modes: the program serves "modal-panel" while its
    // "Scanning" panel is up, and the progress it shows, the silence limit
    // and the cancel limit must run there too.
    progressTimer = platform::Timer::create(kProgressInterval, true, [this](platform::Timer&) { progressAction(); });
    platform::RunLoop::main().addTimer(progressTimer, platform::kCommonRunLoopModes);
    // The silence clock starts with the request, and the present percentage is the base that
    // progressAction compares with. A value left over from the last scan is thus not taken for a
    // sign of life.
    lastHeard = platform::Clock::now();
    heardPercent = unit.percentDone();
    silenceLimit = answerLimit();
    completion_error = 0;
    mScannerDevice->requestScan();
    return ScanResultOK;
}

void ScannerManagerICA::cancelScan()
{
    if (!mScannerDevice)
        return;
    // Only the first cancel of a running scan sets the time, so pressing cancel repeatedly does
    // not push kCancelLimit further away. The request itself is passed to the device each time.
    if (progressTimer && !cancelPending) {
        cancelPending = true;
        cancelAsked = platform::Clock::now();
    }
    mScannerDevice->cancelScan();
}

void ScannerManagerICA::send(void (ScanEventDelegate::*event)(const std::shared_ptr<ScanState>&),
                             const std::shared_ptr<ScanState>& page)
{
    if (delegate)
        (delegate->*event)(page);
}

// Runs on each tick of the timer. It first decides whether the device is still alive, then shows
// the progress of the page under way.
void ScannerManagerICA::progressAction()
{
    if (!mScannerDevice)
        return;
    const double percent = mScannerDevice->selectedFunctionalUnit().percentDone();
    const platform::Clock::time_point now = platform::Clock::now();
    // A changed percentage counts as a sign of life, as does a page arriving in didScanToURL.
    if (percent != heardPercent) {
        heardPercent = percent;
        lastHeard = now;
    }
    // A cancel that is never confirmed still ends as OK, since the user wanted the scan to end.
    // While it is pending, the silence limit below does not apply.
    if (cancelPending && now - cancelAsked >= kCancelLimit)
        return giveUp(ScanResultOK, "did not end the cancelled scan within " + std::to_string(seconds(kCancelLimit)) +
                                        " s");
    if (!cancelPending && now - lastHeard >= silenceLimit)
        return giveUp(ScanResultError, "sent nothing for " + std::to_string(seconds(silenceLimit)) + " s");
    // Written as a negated range so that a NaN leaves here too. At 0 and at 100 there is no
    // partial page to show.
    if (!(percent > 0 && percent < 100))
        return;
    if (!state) {
        new_state();
        send(&ScanEventDelegate::scanPageStarted, state);
    }
    resize_state(percent);
    send(&ScanEventDelegate::scanPageNewData, state);
}

void ScannerManagerICA::giveUp(int result, const std::string& why)
{
    // The name is read and the cause kept before closeScanner forgets the device. endScan comes
    // last, since it is what tells the delegate. It finds a cause set, so the end is not reported
    // as a plain cancel.
    std::cerr << "Image Capture: " << mScannerDevice->name() << " " << why << "; the scan ends without it\n";
    keepCause("the scanner " + why);
    // The device is not asked again: the next search opens it afresh.
    closeScanner();
    endScan(result);
}

void ScannerManagerICA::stopProgress()
{
    // An empty progressTimer is also how other methods know that no scan is running, so it has to
    // be reset and not just invalidated.
    if (!progressTimer)
        return;
    progressTimer->invalidate();
    progressTimer.reset();
}

void ScannerManagerICA::new_state()
{
    state = std::make_shared<ScanState>();
    state->image = std::make_unique<Image>();
    state->image->bps = 8;
    state->image->spp = 1;
    state->image->resize(72, 144);
    std::fill(state->image->getRawData(), state->image->getRawDataEnd(), 0x80);
}

void ScannerManagerICA::resize_state(double percent)
{
    percent = std::clamp(percent, 0.0, 100.0);
    // valid_data counts bytes from the top of the image. For the gray image of new_state, 25
    // percent of 72 * 144 = 10368 bytes are 2592, the first 36 rows.
    if (state)
        state->valid_data = std::uint32_t(double(state->image->stride()) * state->image->h * percent / 100);
}

void ScannerManagerICA::didScanToURL(platform::ICScannerDevice& device, const std::string& path)
{
    // The page belongs to a scan cancelled before the present one started. Its file is deleted and
    // the present scan's state stays untouched.
    if (staleEnds > 0) {
        ::unlink(path.c_str());
        return;
    }
    lastHeard = platform::Clock::now();
    // A quick page may arrive before any progress was seen. The start is then sent here, so that
    // each page done has had its page started.
    if (!state) {
        new_state();
        send(&ScanEventDelegate::scanPageStarted, state);
    }
    // Assumes failure until the page has been read and handed over. An exception thrown on the way
    // thus leaves the error in place and only supplies the reason.
    int result = ScanResultDeviceBusy;
    std::string why;
    try {
        if (std::unique_ptr<Image> page = readPage(path, device.selectedFunctionalUnit(), why)) {
            state->image = std::move(page);
            state->valid_data = state->image->stride() * std::uint32_t(state->image->h);
            send(&ScanEventDelegate::scanPageNewData, state);
            result = ScanResultOK;
        }
    } catch (const std::exception& error) {
        why = error.what();
    }
    ::unlink(path.c_str());

    Image& image = *state->image;
    image.setResolution(res_hack, res_hack);
    const bool feeder = isFeeder(device.selectedFunctionalUnit());
    // Checked before the cropping below. Only feeder pages need it, as another unit was given the
    // area itself to scan.
    if (result == ScanResultOK && feeder) {
        why = areaOutside(image);
        if (!why.empty())
            result = ScanResultDeviceBusy;
    }
    if (result != ScanResultOK) {
        std::cerr << "Image Capture: " << path << ": " << why << "\n";
        // The reason goes with this page; the first one in the scan is also kept for endScan, in
        // case the device reports no cause of its own.
        state->reason = "the scanned page cannot be taken: " + why;
        if (lostPageReason.empty())
            lostPageReason = state->reason;
    }
    state->cancelled = result;
    if (feeder) {
        // The feeder scans whole sheets: the page is cut to the asked area.
        fastAutoCrop(image);
        // Turns the area from inches into pixels at the scanned resolution, as the image has not
        // been scaled yet. Negative sizes become 0 before the conversion to unsigned, where they
        // would turn huge.
        crop(image, pixelsIn(left, res_hack), pixelsIn(top, res_hack),
             unsigned(std::max(0, pixelsIn(right - left, res_hack))),
             unsigned(std::max(0, pixelsIn(bottom - top, res_hack))));
    }
    // A wish of 250 dpi scanned at 300 is scaled by 250 / 300 = 0.833. It comes after the crop,
    // whose numbers are in res_hack pixels. A wish of 0 leaves the page as it is.
    if (res_hack > requested && requested > 0) {
        const double factor = double(requested) / res_hack;
        scale(image, factor, factor, false);
        image.setResolution(requested, requested);
    }
    // A finished page is valid as far as it reaches, and no further.
    state->valid_data = std::min<std::uint64_t>(state->valid_data, std::uint64_t(image.stride()) * std::uint64_t(image.h));
    // A page lost ends the scan with an error unless the device gave one.
    if (result != ScanResultOK && completion_error == 0)
        completion_error = ScanResultError;
    // Moving the page out empties state before the delegate is called, so the next progress tick
    // or page begins a new one.
    const std::shared_ptr<ScanState> done = std::move(state);
    send(&ScanEventDelegate::scanPageDone, done);
}

// Returns the page, or null with the reason in why. The pixels are asked for only after the file
// type and the page size have been accepted.
std::unique_ptr<Image> ScannerManagerICA::readPage(const std::string& path, ICScannerFunctionalUnit& unit,
                                                   std::string& why) const
{
    // Not blocking and not following a link: a pipe put there as the page
    // would hold the main thread until something wrote to it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // What the codecs say of a page they refuse goes with why it is lost.
    CodecWarnings warnings;
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    // Tested on the open descriptor and not on the path, so that what is checked is the very file
    // that is read.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        why = "not a file";
        return nullptr;
    }
    auto stream = std::make_unique<FileInput>(fd);
    auto page = std::make_unique<Image>();
    registerStandardCodecs();
    const int read = ImageCodec::Read(stream.get(), *page);
    if (read < 0)
        stream.release();  // the page's codec reads on from it
    if (read == 0) {
        why = "no image" + codecWords(warnings);
        return nullptr;
    }
    // The reader knows the page's size before it decodes a pixel.
    const platform::ICSize bed = unit.physicalSize();
    const int widest = pixelsIn(bed.width + 2 * kOverscanInches, res_hack);
    const int tallest = pixelsIn(bed.height + 2 * kOverscanInches, res_hack);
    // Tested before getRawData, which would decode the page and take memory for its full size. A
    // bed 8.5 inches wide at 300 dpi allows 2550 pixels plus the overscan on both sides.
    if (page->w > widest || page->h > tallest) {
        why = "a page of " + std::to_string(page->w) + " x " + std::to_string(page->h) +
              " pixels is larger than the unit's bed at " + std::to_string(res_hack) + " dpi";
        return nullptr;
    }
    if (!page->getRawData()) {
        why = "no pixels" + codecWords(warnings);
        return nullptr;
    }
    // Pages with more than three samples per pixel, such as four, become RGB.
    if (page->spp > 3)
        colorspace_by_name(*page, "rgb", 127);
    return page;
}

std::string ScannerManagerICA::areaOutside(const Image& sheet) const
{
    // Widened: an absurd area reaches past int.
    const auto misses = [](double from, double to, int dpi, int size) {
        // An area misses along one axis when it starts behind the sheet, ends before it or is
        // empty. On a sheet 2480 pixels wide at 300 dpi, a left edge at 8.5 inches is pixel 2550
        // and misses, while 8 to 9 inches, pixels 2400 to 2700, still overlaps.
        const std::int64_t first = pixelsIn(from, dpi), last = std::int64_t(pixelsIn(to, dpi));
        return first >= size || last <= 0 || last <= first;
    };
    // An empty text means that the area touches the sheet on both axes; a partial overlap is
    // enough.
    if (!misses(left, right, res_hack, sheet.w) && !misses(top, bottom, res_hack, sheet.h))
        return {};
    std::ostringstream why;
    why << "the scan area from " << left << " x " << top << " to " << right << " x " << bottom
        << " inches lies outside the sheet of " << sheet.w << " x " << sheet.h << " pixels scanned at " << res_hack
        << " dpi";
    return why.str();
}

void ScannerManagerICA::didCompleteScan(platform::ICScannerDevice& device, const platform::ICResult& error)
{
    // One end is counted off for each cancelled scan that a new one overtook; the present scan
    // goes on.
    if (staleEnds > 0) {
        --staleEnds;
        return;
    }
    // A device may tell its fault by the end alone, without an error message
    // before it: the end's own error is then the cause.
    if (error && !cancelPending && scanReason.empty()) {
        std::cerr << "Image Capture: " << device.name() << ": " << errorText(*error) << "\n";
        keepCause(errorText(*error));
    }
    // An error noted during the scan, by the device or for a lost page, goes before the error of
    // the end itself, which counts as DeviceBusy.
    endScan(completion_error != 0 ? completion_error : error ? ScanResultDeviceBusy : ScanResultOK);
}

// Ends a scan for the delegate, whether the device finished it, went away or was given up. The
// results are copied to locals and the members reset before any event is sent, so that a handler
// meets the state of a scan already over.
void ScannerManagerICA::endScan(int result)
{
    stopProgress();
    // A cancelled scan ends on its cancel, unless a fault came first.
    const std::string cause = !scanReason.empty() ? scanReason : lostPageReason;
    // A cancel with a known fault is reported as that fault, and stopped stays false. The scan's
    // own cause goes before that of a lost page.
    const bool stopped = cancelPending && cause.empty();
    const std::string reason = stopped ? std::string("cancelled") : cause;
    cancelPending = false;
    completion_error = 0;
    scanReason.clear();
    lostPageReason.clear();
    removeDownloads();
    if (state) {
        // A page under way whose file never came is not a page.
        state->cancelled = result != ScanResultOK ? result : ScanResultError;
        state->reason = reason;
        state->stopped = stopped;
        const std::shared_ptr<ScanState> broken = std::move(state);
        send(&ScanEventDelegate::scanPageDone, broken);
    }
    auto end = std::make_shared<ScanState>();
    end->cancelled = result;
    end->reason = reason;
    end->stopped = stopped;
    send(&ScanEventDelegate::scanDone, end);
}

void ScannerManagerICA::removeDownloads()
{
    // An empty name means that no folder is in use, which makes repeated calls harmless.
    if (downloads.empty())
        return;
    std::error_code error;
    // The error_code form does not throw on failure, which matters because the destructor calls
    // this. A failure is logged and the name forgotten all the same.
    std::filesystem::remove_all(downloads, error);
    if (error)
        std::cerr << "Image Capture: " << downloads << ": " << error.message() << "\n";
    downloads.clear();
}

int ScannerManagerICA::error2status(const platform::ICResult& error) const
{
    if (!error)
        return ScanResultOK;
    // The texts below are meaningful only for the framework's own error domain, and only once
    // scanForScanner has loaded them.
    if (error->domain != platform::kICErrorDomain || !icaErrors)
        return ScanResultError;
    const auto text = [](const char* key) {
        const auto found = icaErrors->find(key);
        return found == icaErrors->end() ? std::string() : found->second;
    };
    // The feeder's two conditions are recognised by comparing the description with the framework's
    // own text for each key. Any other error becomes the general ScanResultError.
    if (error->localizedDescription == text("kICAErrStrDFEmptyErr"))
        return ScanResultNoDocuments;
    if (error->localizedDescription == text("kICAErrStrDFPaperErr"))
        return ScanResultPaperJam;
    return ScanResultError;
}

// --- Browser and device messages ----------------------------------------------

void ScannerManagerICA::didAddDevice(platform::ICDeviceBrowser&, const std::shared_ptr<platform::ICDevice>& added, bool)
{
    // The list holds scanners only, so both the object's class and its type bits have to say so.
    auto scanner = std::dynamic_pointer_cast<platform::ICScannerDevice>(added);
    if (!scanner || !(added->type() & platform::ICDeviceTypeMaskScanner))
        return;
    mScanners.push_back(scanner);
    browser.mScannersTableView->reloadData();
    // The first scanner is taken at once, which ends the wait in scanForScanner, and its row is
    // selected so that Return accepts it. Later ones only join the list.
    if (!mScannerDevice) {
        mScannerDevice = scanner;
        browser.mScannersTableView->selectRowIndexes({0}, false);
    }
}

// Keeps the list in step with the browser. The device in use is not touched here; the overload
// below handles its own message.
void ScannerManagerICA::didRemoveDevice(platform::ICDeviceBrowser&, const std::shared_ptr<platform::ICDevice>& removed,
                                        bool)
{
    if (!(removed->type() & platform::ICDeviceTypeMaskScanner))
        return;
    std::erase_if(mScanners, [&removed](const auto& scanner) { return scanner.get() == removed.get(); });
    browser.mScannersTableView->reloadData();
}

void ScannerManagerICA::didRemoveDevice(platform::ICDevice& removed)
{
    // Messages about a device that is not the current one are ignored.
    if (&removed != mScannerDevice.get())
        return;
    std::erase_if(mScanners, [&removed](const auto& scanner) { return scanner.get() == &removed; });
    forgetDevice();
    browser.mScannersTableView->reloadData();
    // A device gone in the middle of a scan sends no end of it: the scan ends
    // here, so that the application is not left waiting.
    if (progressTimer) {
        std::cerr << "Image Capture: " << removed.name() << " went away during the scan\n";
        // Set before endScan, which passes the cause on to the delegate.
        keepCause("the scanner went away during the scan");
        endScan(ScanResultError);
    }
}

void ScannerManagerICA::didOpenSession(platform::ICDevice& device, const platform::ICResult& error)
{
    if (error) {
        sessionProblem = errorText(*error);
        std::cerr << "Image Capture: " << device.name() << ": " << sessionProblem << "\n";
        // Has to be set before the signal, because scanForScanner reads it as soon as the wait is
        // over.
        completion_error = ScanResultError;
        signalCompletion();
    }
    // Without an error the wait goes on until the device is ready.
}

void ScannerManagerICA::deviceDidBecomeReady(platform::ICDevice&)
{
    // This is the good end of the wait for a session; completion_error is left as it is.
    signalCompletion();
}

void ScannerManagerICA::didCloseSession(platform::ICDevice&, const platform::ICResult&)
{
    // The session may also end from the device's side. Dropping the device makes later calls find
    // none open.
    forgetDevice();
}

void ScannerManagerICA::didEncounterError(platform::ICDevice& device, const platform::ICError& error)
{
    // Does not signal, so a wait in progress runs on. During a scan the code is kept until
    // didCompleteScan or a lost page looks at it, and the text becomes the cause unless one is
    // already known.
    completion_error = error2status(error);
    std::cerr << "Image Capture: " << device.name() << ": " << errorText(error) << "\n";
    if (progressTimer)
        keepCause(errorText(error));
}

void ScannerManagerICA::didSelectFunctionalUnit(platform::ICScannerDevice&, ICScannerFunctionalUnit& unit,
                                                const platform::ICResult&)
{
    // Set again on each newly selected unit, since startScan and readPage reckon areas and bed
    // sizes in inches. It comes before the signal that lets the waiting caller go on.
    unit.setMeasurementUnit(platform::ICScannerMeasurementUnitInches);
    signalCompletion();
}
