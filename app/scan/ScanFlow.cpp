// The application controller's side of a scan: starting it, taking its pages
// into the job queue, ending its batch, and asking whether to scan more
// pages into the same document.
//
// A scripting client that started a scan hears scanDone once: when the
// worker has handled the batch's final marker (so its files exist), or at
// once when the scan could not start at all.

#include "app/AppController.hpp"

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

void AppController::startScan()
{
    if (scanning)
        return;
    profileStore.storeSettings();
    startScanWithDelegate(nullptr);
}

void AppController::startScanWithDelegate(ScanDoneDelegate* client)
{
    {
        std::lock_guard guard(clientsLock);
        deliveredBatch = {client, false};
    }
    // A field being edited hands its text to the control first.
    if (const auto editing = ui.settings.window->firstResponder()) {
        ui.settings.window->makeFirstResponder(nullptr);
        ui.settings.window->makeFirstResponder(editing);
    }
    scannerModel.programScanner();
    scanning = scanUserInterface->runScanWithDelegate(this, sourceIsFeeder() ? -1 : 1, true, shouldShowUI(),
                                                      ui.settings.prefShowProgress->isOn());
    if (scanning)
        beginMeteredBatch();  // its pages come from the start timer, later
    else if (client)
        client->scanDone();  // nothing started: nothing to wait for
}

bool AppController::shouldShowUI() const
{
    return !ui.settings.prefShowUI->isHidden() && ui.settings.prefShowUI->isOn();
}

void AppController::startScanPage(Image*)
{
    // The page being scanned is the batch's next one.
    meter.reading({}, 1, 1);
}

void AppController::moreScannedData(Image*, int, int) {}

void AppController::finishScannedPage(std::unique_ptr<Image> image, int page, int topLines, int bottomLines)
{
    const bool gammaEncoded = scannerKind == BackEnd::TWAIN || scannerKind == BackEnd::ICA;
    queueImage(std::move(image), page, topLines, bottomLines, sourceIsFeeder(), !shouldShowUI(), gammaEncoded,
               std::nullopt);
}

void AppController::abortScannedPage(std::unique_ptr<Image>) {}

bool AppController::scanIsDuplex()
{
    return sourceIsDuplex();
}

void AppController::finishScan(bool failed, bool endOfPaper)
{
    if (failed) {
        progress->setInfo2(localizedString("Clearing document feeder"));
        if (!endOfPaper)
            scanner->flushMedia();
        queueEnd(kRealEndMarker);
    } else {
        queueEnd(nullptr);
    }
    // The panel goes with the scan; the client hears of the end from the
    // worker that handles the batch's final marker.
    progress->hide();
}

void AppController::notifyScanDone(ScanDoneDelegate* client)
{
    // The panel went with the scan (finishScan). Not waiting for the main
    // thread keeps a worker free to end even while that thread waits for it.
    if (client)
        platform::performOnMainThread([client] { client->scanDone(); }, false);
}

void AppController::reallyEndJob()
{
    // A program that is quitting scans no more pages.
    if (!ui.settings.prefAskForScanningMorePages->isOn() || platform::Application::shared().isTerminating() ||
        !wantScanNextPage()) {
        queueEnd(kRealEndMarker);
        return;
    }
    // The pages of the further run join the batch; while it runs the device
    // is busy. A run that cannot start ends the batch as a failed scan does.
    scannerModel.programScanner();
    scanning = scanUserInterface->runScanWithDelegate(this, sourceIsFeeder() ? -1 : 1, false, shouldShowUI(),
                                                      ui.settings.prefShowProgress->isOn());
    if (!scanning)
        finishScan(true, false);
}

bool AppController::wantScanNextPage()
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
            const bool paper = scanner->checkMedia();
            if (paper && zero_crossing > 0)
                answerAdd = true;
            zero_crossing = paper ? 0 : std::min(zero_crossing + 1, kMaxEmptyPolls);
        }
        if (const auto words = scanner->getMessages();
            words && words->size() > 1 && platform::leadingInteger(words->front()) != 0) {
            overrideSourceFor((*words)[1]);
            answerAdd = true;
        }
        const double waited = std::chrono::duration<double>(platform::Clock::now() - start).count();
        if (!sourceIsFeeder() && ui.settings.prefAutoScan->isOn() &&
            waited > ui.settings.prefAutoScanTime->doubleValue())
            answerAdd = true;
        if (answerAdd)
            alert->endSheet(platform::kAlertFirstButtonReturn);
    }
    return *result == platform::kAlertFirstButtonReturn;
}
