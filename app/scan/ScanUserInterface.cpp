// The scan user interface: starting and restarting runs, progress texts,
// the result alerts, calibration and the search for a scanner.

#include "app/scan/ScanUserInterface.hpp"

#include "app/panels/Progress.hpp"
#include "app/scan/ScanController.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/foundation/Verbosity.hpp"
#include "platform/ui/Dialogs.hpp"
#include "platform/ui/Responder.hpp"

#include <algorithm>

using platform::localizedString;
using platform::stringWithFormat;

namespace {

const char* const kBusyText =
    "The device is used by another application, via network or an attached printer. Please try again when the "
    "device ie ready.";

// A run without a responder answers every sheet with its first button; the
// detection sheet, whose first button searches again, is answered that way
// once, and then with "Abort", so that a program without a scanner does not
// search for ever.
std::atomic<bool> detectionOfferedHeadless{false};

void startIndeterminateBar(platform::ProgressIndicator& bar)
{
    bar.setIndeterminate(true);
    bar.setUsesThreadedAnimation(true);
    bar.startAnimation();
}

}  // namespace

ScanUserInterface::ScanUserInterface(Progress* progressPanel, ScanController* scanController)
    : progress(progressPanel), scanner(scanController)
{
}

ScanUserInterface::~ScanUserInterface() = default;

bool ScanUserInterface::runScanWithDelegate(ScanUserInterfaceDelegate* runDelegate, int pages, bool resetPageCounter,
                                            bool showUI, bool showProgress)
{
    delegate = runDelegate;
    problem.clear();
    cancelledByUser = false;
    if (scanner->detectStatus() != DetectStatusFound) {
        detectDeviceUI();
        if (scanner->detectStatus() != DetectStatusFound) {
            indicateScannerNotReady();
            return false;
        }
    }
    if (resetPageCounter) {
        pageCount = 0;
        pagesBegun = 0;
        lostPages.clear();
        shortEnd.reset();
        std::lock_guard<std::mutex> guard(brokenLock);
        brokenPages.clear();
    }
    expected_pages = pages;
    show_ui = showUI;

    progress->setTitle(localizedString("Scanning"));
    progress->setHeadline(localizedString("Initializing scanner"));
    progress->setInfo(localizedString("Please wait."));
    progress->indicator().setDoubleValue(0);
    startIndeterminateBar(progress->indicator());
    progress->setTimerTarget([this] { scanLoopCallback(); }, kStartInterval);
    // The panel's Cancel stops the scan; the pages scanned are kept.
    progress->setCancelTarget([this] { cancelScan(); });
    if (showProgress)
        progress->frontAndShowModal(true);
    return true;
}

void ScanUserInterface::indicateScannerNotReady()
{
    const char* text = scanner->detectStatus() == DetectStatusBusy
                           ? kBusyText
                           : "The driver has not recognized a compatible device. Please make sure the scanner is "
                             "connected and not used by another application.";
    simpleErrorMessage(localizedString("Scanner not ready"), localizedString(text), false);
}

void ScanUserInterface::scanLoopCallback()
{
    const int result = scanner->startScan(this, expected_pages, show_ui);
    if (result == ScanResultOK) {
        progress->stopTimer();
        if (show_ui)
            progress->hide();  // the back-end's own interface takes over
    } else if (result == ScanResultLampWarmingUp) {
        progress->setHeadline(localizedString("Scanner lamp warming up"));
        progress->setInfo(localizedString("After enabling the light source of the scanner, the lamp needs some time "
                                          "to warm up to emit the intended luminance."));
        progress->setTimerTarget([this] { scanLoopCallback(); }, kLampInterval);
        // A timer replaced while the panel is modal would wait for the panel
        // to close, which only the start it retries brings about.
        if (progress->isModal())
            platform::RunLoop::current().addTimer(progress->timer(), platform::kModalPanelRunLoopMode);
    } else if (result >= ScanResultNoDocuments && result <= ScanResultError) {
        progress->stopTimer();
        progress->hide();
        // A quit that came while the start waited on the scanner cut it
        // short (the main thread's waits end for it): a stop, no fault. A
        // further run of a batch that kept pages ("Add") that cannot start
        // otherwise ends the batch short, unless the feeder is merely empty.
        if (platform::mainThreadAskedToStop()) {
            problem = localizedString("The scan was cancelled");
        } else {
            const std::string reason = scanner->startProblem();
            std::string note;
            if (result != ScanResultNoDocuments && pageCount > 0) {
                shortEnd = ShortEnd{pagesBegun, false, causeOf(result, reason)};
                note = shortEndNote(*shortEnd);
            }
            indicateError(result, false, reason, note);
        }
        delegate.load()->finishScan(true, result == ScanResultNoDocuments);
    }
}

void ScanUserInterface::scanPageStarted(const std::shared_ptr<ScanState>& state)
{
    const int number = ++pageCount;
    ++pagesBegun;
    ScanUserInterfaceDelegate* const receiver = delegate;
    std::string pageText;
    if (receiver->scanIsDuplex())
        pageText = stringWithFormat("%d (%@)", {(number + 1) / 2,
                                                localizedString(number % 2 ? "frontside" : "backside")});
    else
        pageText = stringWithFormat("%d", {number});
    progress->indicator().setIndeterminate(false);
    progress->indicator().display();
    progress->setHeadline(localizedString("Scanning"));
    progress->setInfo(stringWithFormat(localizedString("Image data for page %@ is being transferred."), {pageText}));
    receiver->startScanPage(state->image.get());
}

void ScanUserInterface::scanPageNewData(const std::shared_ptr<ScanState>& state)
{
    Image* const image = state->image.get();
    // A packed image keeps a row stride of 0: stride() is the real one.
    const double pageBytes = double(image->stride()) * double(image->h);
    if (pageBytes > 0)
        progress->indicator().setDoubleValue(double(state->valid_data) * 100 / pageBytes);
    delegate.load()->moreScannedData(image, 0, 0);
}

void ScanUserInterface::scanPageDone(const std::shared_ptr<ScanState>& state)
{
    ScanUserInterfaceDelegate* const receiver = delegate;
    if (state->cancelled != ScanResultOK) {
        // A page that found no sheet (the feeder ran empty) was never one.
        if (state->cancelled == ScanResultNoDocuments && state->valid_data == 0) {
            --pagesBegun;
        } else {
            std::lock_guard<std::mutex> guard(brokenLock);
            brokenPages.push_back({pagesBegun, state->reason, state->stopped});
        }
        receiver->abortScannedPage(std::move(state->image));
        --pageCount;
        return;
    }
    int background = 0, pre = 0, post = 0;
    scanner->extendedScanWithBackgroundLines(&background, &pre, &post);
    receiver->finishScannedPage(std::move(state->image), pageCount, pre / 3 + background, post / 3);
    progress->indicator().setDoubleValue(100);
}

void ScanUserInterface::scanDone(const std::shared_ptr<ScanState>& state)
{
    progress->setInfo(localizedString("Please wait."));
    ScanEnd end{state->cancelled, state->reason, state->stopped, {}, pagesBegun};
    {
        std::lock_guard<std::mutex> guard(brokenLock);
        end.broken.swap(brokenPages);
    }
    // The main thread acts on the end once this event has returned: a
    // back-end may join its delivering thread in the restart after
    // "Continue", and this thread must not wait for the one that joins it.
    std::weak_ptr<int> alive = lifetime;
    platform::performOnMainThread(
        [this, alive, end = std::move(end)] {
            if (alive.lock())
                scanEnded(end);
        },
        false);
}

void ScanUserInterface::scanEnded(const ScanEnd& end)
{
    // A page that broke off before the last page the scanner began is one
    // the scan went on past: the document lacks it, which its own alert
    // says. An end that only repeats such a page's cause (a TWAIN batch ends
    // with the code of its failed page) is no fault of its own.
    std::vector<BrokenPage> midway;
    bool lastBroke = false;
    for (const BrokenPage& page : end.broken) {
        if (page.number < end.begun)
            midway.push_back(page);
        else
            lastBroke = true;
    }
    const bool repeatsLoss = !lastBroke && std::any_of(midway.begin(), midway.end(), [&end](const BrokenPage& page) {
        return page.reason == end.reason && page.stopped == end.stopped;
    });
    if (!midway.empty())
        indicateLostPages(midway);
    const int code = repeatsLoss ? int(ScanResultOK) : end.code;
    const std::string reason = repeatsLoss ? std::string() : end.reason;
    const bool stopped = !repeatsLoss && end.stopped;

    // The batch ends short of its last sheet when a fault ends it, or when
    // the page the scanner began last broke off (even stopped at the device
    // or in the source's own interface: the documents lack it all the same).
    // A stop asked for here, and a feeder that ran empty, end it as planned.
    std::optional<ShortEnd> ending;
    const bool fault = !stopped && code != ScanResultOK && code != ScanResultNoDocuments;
    if (!cancelledByUser && end.begun > 0 && (lastBroke || fault))
        ending = ShortEnd{end.begun, lastBroke,
                          causeOf(code, !reason.empty() || !lastBroke ? reason : end.broken.back().reason)};
    const std::string note = ending ? shortEndNote(*ending) : std::string();

    // A stop someone asked for is no fault: the batch ends with the pages
    // scanned before it, and the person who stopped it needs no alert. A
    // fault the device met before the stop (a jam the Quit found) is still
    // named, though nobody is asked to continue after it.
    const bool feederProblem = code >= ScanResultNoDocuments && code <= ScanResultMultiFeed;
    const bool faultBeforeStop = !stopped && code != ScanResultOK && (feederProblem || !reason.empty());
    bool alerted = false;
    if (stopped || (cancelledByUser && !faultBeforeStop)) {
        problem = localizedString("The scan was cancelled");
        // A stop on the device or in its own interface says where it came from.
        if (!cancelledByUser && !reason.empty())
            problem += " (" + reason + ")";
    } else if (cancelledByUser) {
        std::string title, text;
        if (errorTexts(feederProblem ? code : -1, title, text))
            problem = title + ": " + text + (reason.empty() ? "" : " (" + reason + ")");
    } else if (code != ScanResultOK) {
        if (offerContinue(code, reason, note))
            return;
        alerted = true;
    }
    // A last page lost without a fault of the scan's own (stopped in the
    // source, or a batch that ended as planned after it) gets its alert here.
    if (ending && !alerted) {
        std::string title, text;
        errorTexts(-1, title, text);
        showAlert(title, text + "\n\n" + ending->cause + "\n\n" + note, false);
        if (problem.empty())
            problem = title + ": " + text + " (" + ending->cause + ")";
    }
    shortEnd = ending;
    startIndeterminateBar(progress->indicator());
    delegate.load()->finishScan(end.code != ScanResultOK || end.stopped || cancelledByUser, false);
}

void ScanUserInterface::indicateLostPages(const std::vector<BrokenPage>& pages)
{
    std::string title, text;
    errorTexts(-1, title, text);
    for (const BrokenPage& page : pages) {
        lostPages.push_back({page.number, page.reason.empty() ? "the scanner gave no cause" : page.reason});
        text += (&page == &pages.front() ? "\n\n" : "\n") + lostPages.back().text();
    }
    showAlert(title, text, false);
}

std::string ScanUserInterface::LostPage::text() const
{
    return "page " + std::to_string(number) + " of the scan was lost: " + reason;
}

std::string ScanUserInterface::ShortEnd::text() const
{
    if (pageLost)
        return "page " + std::to_string(page) + " of the scan was lost and the scan ended there: " + cause;
    return "the scan ended after page " + std::to_string(page) + ": " + cause;
}

std::string ScanUserInterface::causeOf(int code, const std::string& reason) const
{
    if (!reason.empty())
        return reason;
    std::string title, text;
    if (code != ScanResultOK && errorTexts(code, title, text))
        return title;
    return "the scanner gave no cause";
}

std::string ScanUserInterface::shortEndNote(const ShortEnd& end) const
{
    const std::string kept = stringWithFormat(localizedString("Pages kept in the documents: %d."), {pageCount.load()});
    const char* const where =
        end.pageLost ? "Page %d was lost and the scan ended there." : "The scan ended after page %d.";
    return stringWithFormat(localizedString(where), {end.page}) + " " + kept;
}

bool ScanUserInterface::offerContinue(int code, const std::string& reason, const std::string& note)
{
    if (code < ScanResultNoDocuments || code > ScanResultMultiFeed) {
        indicateError(-1, false, reason, note);
        return false;
    }
    // "Continue" needs someone to clear the feeder first: a run nobody
    // answers (headless, or quitting) would take it for ever.
    if (!platform::Responder::presents() && !platform::Responder::isInstalled()) {
        indicateError(code, false, reason, note);
        return false;
    }
    // Offered "Continue", the person decides whether the batch goes on: the
    // alert asks, it does not yet say what the end did to the batch.
    while (indicateError(code, true, reason) == platform::kAlertFirstButtonReturn) {
        code = scanner->startScan(this, expected_pages, show_ui);
        if (code == ScanResultOK)
            return true;
    }
    return false;
}

void ScanUserInterface::cancelScan()
{
    cancelledByUser = true;
    // A start still being tried (the lamp warming up) is not tried again:
    // the run ends here, as one whose start failed.
    if (progress->timer()) {
        progress->stopTimer();
        progress->hide();
        problem = localizedString("The scan was cancelled");
        delegate.load()->finishScan(true, false);
        return;
    }
    scanner->cancelScan();
}

void ScanUserInterface::calibrate()
{
    pageCount = 0;
    progress->setTitle(localizedString("Calibrating"));
    progress->setHeadline(localizedString("Calibrating scanner"));
    progress->setInfo(localizedString("Please wait."));
    progress->indicator().setDoubleValue(0);
    startIndeterminateBar(progress->indicator());
    progress->frontAndShowModal(true);
    const int result = scanner->calibrate();
    progress->hide();
    if (result != ScanResultOK)
        indicateError(result, false);
}

long ScanUserInterface::indicateError(int code, bool withContinue, const std::string& reason,
                                      const std::string& note)
{
    std::string title, text;
    if (!errorTexts(code, title, text))
        return 0;
    // The back-end's words for the cause follow the alert's own, as the
    // detail they are (not translated), and what the fault did to the batch
    // follows them.
    const std::string detail = (reason.empty() ? "" : "\n\n" + reason) + (note.empty() ? "" : "\n\n" + note);
    const long answer = simpleErrorMessage(title, text + detail, withContinue);
    problem = title + ": " + text + (reason.empty() ? "" : " (" + reason + ")");
    return answer;
}

bool ScanUserInterface::errorTexts(int code, std::string& titleText, std::string& informative) const
{
    const char* title;
    const char* text;
    switch (code) {
    case ScanResultNoDocuments:
        if (pageCount != 0)
            return false;
        title = "Out of documents";
        text = "There is no paper in the document feeder.";
        break;
    case ScanResultCoverOpen:
        title = "Cover open";
        text = "Please close the scanner cover and try again.";
        break;
    case ScanResultPaperJam:
        title = "Paper jam";
        text = "Please clear the paper jam in the document feeder and try again.";
        break;
    case ScanResultMultiFeed:
        title = "Multi feed";
        text = "Please clear the muti feed in the document feeder and try again.";
        break;
    case ScanResultDeviceBusy:
        title = "Device busy";
        text = kBusyText;
        break;
    default:
        title = "Unexpected scanner error";
        text = "An unexpected error condition occurred.";
        break;
    }
    titleText = localizedString(title);
    informative = localizedString(text);
    return true;
}

long ScanUserInterface::simpleErrorMessage(const std::string& title, const std::string& text, bool withContinue)
{
    problem = title + ": " + text;
    return showAlert(title, text, withContinue);
}

long ScanUserInterface::showAlert(const std::string& title, const std::string& text, bool withContinue)
{
    auto alert = std::make_shared<platform::Alert>();
    alert->setStyle(platform::AlertStyle::Informational);
    alert->setMessageText(title);
    alert->setInformativeText(text);
    if (withContinue) {
        alert->addButton(localizedString("Continue"));
        alert->addButton(localizedString("Cancel"));
    } else {
        alert->addButton(localizedString("OK"));
    }
    return alert->runModal();
}

void ScanUserInterface::detectDeviceUI()
{
    startIndeterminateBar(progress->indicator());
    const std::string searching = localizedString("Searching for supported scanners");
    progress->setTitle(searching);
    progress->setHeadline(searching);
    progress->setInfo(localizedString("Please wait."));
    progress->frontAndShowModal(true);
    scanner->detectScanner();
    progress->hide();
}

bool ScanUserInterface::detectDevice(bool ask)
{
    detectDeviceUI();
    if (scanner->detectStatus() == DetectStatusFound) {
        if (detectionCallback)
            detectionCallback();
        return true;
    }
    if (ask)
        enforceDetectionAndCallbackTarget(nullptr);
    return false;
}

void ScanUserInterface::enforceDetectionAndCallbackTarget(std::function<void()> callback)
{
    detectionCallback = std::move(callback);
    const std::string title = localizedString("Scanner Configuration");
    if (!platform::Responder::isInstalled() && detectionOfferedHeadless.exchange(true)) {
        platform::developerNote("nobody to answer alert \"" + title + "\" again: took \"Abort\"");
        return;
    }
    auto alert = std::make_shared<platform::Alert>();
    alert->setStyle(platform::AlertStyle::Informational);
    alert->setMessageText(title);
    alert->setInformativeText(localizedString("No scanner has been configured. This application needs to obtain the "
                                              "scanner's configuration before the first use and profile "
                                              "configuration."));
    alert->addButton(localizedString("Detect"));
    alert->addButton(localizedString("Abort"));
    std::weak_ptr<int> alive = lifetime;
    alert->beginSheet(nullptr, [this, alive](int code) {
        if (alive.lock())
            sheetDidEndDetection(code);
    });
}

void ScanUserInterface::sheetDidEndDetection(int returnCode)
{
    if (returnCode == platform::kAlertFirstButtonReturn)
        detectDevice(true);
}
