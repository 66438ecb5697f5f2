// A scan's start and end: its pages handed to the batch, its batch ended,
// and the question whether to scan more pages into the same document.

#include "app/scan/ScanFlow.hpp"

#include "app/interface/MainInterface.hpp"
#include "app/jobs/BatchJobs.hpp"
#include "app/panels/Progress.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanSource.hpp"

#include "platform/foundation/Clock.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"

#include <algorithm>

using platform::localizedString;

namespace {

// The more-pages question's event waits: short at first, then half a second.
constexpr std::chrono::milliseconds kFirstEventWait{10};
constexpr std::chrono::milliseconds kEventWait{500};
// Empty feeder polls counted while the question is open.
constexpr int kMaxEmptyPolls = 4;

}  // namespace

ScanFlow::ScanFlow(const SettingsWindow& window, ChosenScanner& chosen, ScanSource& sourceChoice, BatchJobs& jobs,
                   Hooks wired)
    : settings(window), scanners(chosen), source(sourceChoice), batch(jobs), hooks(std::move(wired))
{
}

ScanFlow::~ScanFlow()
{
    stopTimer();
}

bool ScanFlow::sourceIsFeeder() const
{
    return source.modeIsADF();
}

bool ScanFlow::sourceIsDuplex() const
{
    return source.modeIsDuplex();
}

bool ScanFlow::isScanning() const
{
    return batch.isScanning();
}

void ScanFlow::startScan()
{
    if (isScanning())
        return;
    hooks.storeSettings();
    startScanWithDelegate(nullptr);
}

void ScanFlow::startScanWithDelegate(ScanDoneDelegate* client)
{
    batch.deliverScanBatch(client);
    // A field being edited hands its text to the control first.
    if (const auto editing = settings.window->firstResponder()) {
        settings.window->makeFirstResponder(nullptr);
        settings.window->makeFirstResponder(editing);
    }
    hooks.programScanner();
    const bool started = scanners.scanUI()->runScanWithDelegate(this, sourceIsFeeder() ? -1 : 1, true, shouldShowUI(),
                                                                settings.prefShowProgress->isOn());
    batch.setScanning(started);
    if (started)
        batch.beginMeteredBatch();  // its pages come from the start timer, later
    else if (client)
        client->scanDone();  // nothing started: nothing to wait for
}

bool ScanFlow::shouldShowUI() const
{
    return !settings.prefShowUI->isHidden() && settings.prefShowUI->isOn();
}

void ScanFlow::startScanPage(Image*)
{
    // The page being scanned is the batch's next one.
    batch.readingScannedPage();
}

void ScanFlow::moreScannedData(Image*, int, int) {}

void ScanFlow::finishScannedPage(std::unique_ptr<Image> image, int page, int topLines, int bottomLines)
{
    batch.queueImage(std::move(image), page, topLines, bottomLines, sourceIsFeeder(), !shouldShowUI(),
                     scanners.deliversGammaEncoded(), std::nullopt);
}

void ScanFlow::abortScannedPage(std::unique_ptr<Image>) {}

bool ScanFlow::scanIsDuplex()
{
    return sourceIsDuplex();
}

void ScanFlow::finishScan(bool failed, bool endOfPaper)
{
    if (failed) {
        progress->setInfo2(localizedString("Clearing document feeder"));
        if (!endOfPaper)
            scanners.scanController()->flushMedia();
        batch.queueEnd(kRealEndMarker);
    } else {
        batch.queueEnd(nullptr);
    }
    // The panel goes with the scan; the client hears of the end from the
    // worker that handles the batch's final marker.
    progress->hide();
}

void ScanFlow::cancelScan()
{
    // Through the scan interface, which marks the run as stopped on request:
    // its end then reads as a cancel, not as a fault of the scanner.
    if (isScanning() && scanners.scanUI())
        scanners.scanUI()->cancelScan();
}

void ScanFlow::reallyEndJob()
{
    // A program that is quitting scans no more pages.
    if (!settings.prefAskForScanningMorePages->isOn() || platform::Application::shared().isTerminating() ||
        !wantScanNextPage()) {
        batch.queueEnd(kRealEndMarker);
        return;
    }
    // The pages of the further run join the batch; while it runs the device
    // is busy. A run that cannot start ends the batch as a failed scan does.
    hooks.programScanner();
    const bool started = scanners.scanUI()->runScanWithDelegate(this, sourceIsFeeder() ? -1 : 1, false,
                                                                shouldShowUI(), settings.prefShowProgress->isOn());
    batch.setScanning(started);
    if (!started)
        finishScan(true, false);
}

bool ScanFlow::wantScanNextPage()
{
    const std::string add = localizedString("Add");
    auto alert = std::make_shared<platform::Alert>();
    alert->setStyle(platform::AlertStyle::Informational);
    alert->setMessageText(localizedString("Scanning more pages"));
    alert->setInformativeText(platform::stringWithFormat(
        localizedString("Do you want to add another page to the document or stop the scanning process? Before "
                        "selecting \"%@\" you should place the next page on the scanner."),
        {add}));
    alert->addButton(add);
    alert->addButton(localizedString("Stop"))->setKeyEquivalent("\x1b");
    zero_crossing = 0;
    auto result = std::make_shared<int>(-1);
    alert->beginSheet(nullptr, [result](int code) { *result = code; });

    const auto start = platform::Clock::now();
    auto wait = kFirstEventWait;
    while (*result == -1) {
        platform::RunLoop::main().runMode(platform::kModalPanelRunLoopMode, wait, true);
        wait = kEventWait;
        if (*result != -1)
            break;
        bool answerAdd = false;
        if (sourceIsFeeder()) {
            const bool paper = scanners.scanController()->checkMedia();
            if (paper && zero_crossing > 0)
                answerAdd = true;
            zero_crossing = paper ? 0 : std::min(zero_crossing + 1, kMaxEmptyPolls);
        }
        if (const auto words = scanners.scanController()->getMessages();
            words && words->size() > 1 && platform::leadingInteger(words->front()) != 0) {
            overrideSourceFor((*words)[1]);
            answerAdd = true;
        }
        const double waited = std::chrono::duration<double>(platform::Clock::now() - start).count();
        if (!sourceIsFeeder() && settings.prefAutoScan->isOn() && waited > settings.prefAutoScanTime->doubleValue())
            answerAdd = true;
        if (answerAdd)
            alert->endSheet(platform::kAlertFirstButtonReturn);
    }
    return *result == platform::kAlertFirstButtonReturn;
}
