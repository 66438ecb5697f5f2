// The scan controller: detection states, the persistent search, the guards
// around a busy or missing device and the resets after failures.

#include "app/scan/ScanController.hpp"

#include "platform/foundation/Thread.hpp"

ScanController::ScanController(ScannerManager* manager, ScanControllerDelegate* detectionDelegate)
    : backend(manager), delegate2(detectionDelegate)
{
    // Only initialises the back-end. The status stays DetectStatusUnknown, so questions are
    // refused until a detection finds the device.
    backend->initScanner();
}

ScanController::~ScanController()
{
    abortPersistentSearch();
}

void ScanController::detectScanner()
{
    detectDeviceAction();
}

void ScanController::detectDeviceAction()
{
    const int result = backend->scanForScanner();
    if (result == ScanResultOK)
        status = DetectStatusFound;
    else if (result == ScanResultDeviceBusy)
        status = DetectStatusBusy;
    else
        status = DetectStatusNotFound;
    // A search that says nothing of its own keeps the cause an earlier one gave.
    if (status == DetectStatusFound)
        lastDetectProblem.clear();
    else if (std::string why = backend->detectProblem(); !why.empty())
        lastDetectProblem = std::move(why);
    // Tested after the status and the cause are settled, so the delegate already sees both up to
    // date. A failed detection leaves a running search alone, and its timer tries again.
    if (status == DetectStatusFound) {
        abortPersistentSearch();
        if (delegate2)
            delegate2->scannerDetected();
    }
}

void ScanController::enterPersistentSearch()
{
    // A second call keeps the running timer, so repeated resets do not push the next try further
    // away.
    if (detectTimer)
        return;
    activity = platform::ActivityToken::begin("search scanner");
    detectTimer = platform::Timer::schedule(kSearchInterval, true, [this](platform::Timer&) { detectDeviceAction(); });
    detectTimer->setTolerance(kSearchTolerance);
}

void ScanController::abortPersistentSearch()
{
    // Reached on every successful detection and from the destructor, often with no search running.
    if (!detectTimer)
        return;
    detectTimer->invalidate();
    detectTimer.reset();
    activity.end();
}

void ScanController::reset()
{
    backend->closeScanner();
    status = DetectStatusUnknown;
    // The timer must start before the immediate detection: if that finds the device, it stops the
    // timer again. In the other order the search would go on with a device already found.
    enterPersistentSearch();
    detectScanner();
}

int ScanController::startScan(ScanEventDelegate* pageDelegate, int pages, bool showUI)
{
    delegate = pageDelegate;
    // Set before the back-end starts, since page events come on another thread. Set afterwards, it
    // could overwrite the false from a scanDone that came early, and the controller would stay
    // busy.
    busy = true;
    const int result = backend->startScan(this, pages, showUI);
    lastStartRefused = result != ScanResultOK;
    lastStartProblem = result == ScanResultOK ? std::string() : backend->startProblem();
    if (result != ScanResultOK) {
        busy = false;
        // A start a quit cut short found no fault of the device to search
        // again for.
        if (result == ScanResultError && !platform::mainThreadAskedToStop())
            reset();
    }
    return result;
}

void ScanController::cancelScan()
{
    backend->cancelScan();
}

int ScanController::calibrate()
{
    return backend->calibrate();
}

bool ScanController::checkMedia()
{
    if (!answersQuestions())
        return false;
    switch (backend->checkMedia()) {
    case MediaStatusLoaded:
        return true;
    // Only an unreadable feeder resets the device; other answers just count as no paper.
    case MediaStatusUnknown:
        reset();
        return false;
    default:
        return false;
    }
}

void ScanController::flushMedia()
{
    // Unlike the questions, this does not test the busy flag.
    if (status == DetectStatusFound && !lastStartRefused)
        backend->flushMedia();
}

std::optional<std::string> ScanController::getInfo()
{
    if (!answersQuestions())
        return std::nullopt;
    const char* info = backend->getInfo();
    if (!info)
        return std::nullopt;
    return std::string(info);
}

std::optional<std::vector<std::string>> ScanController::getMessages()
{
    if (!answersQuestions())
        return std::nullopt;
    const char* message = backend->getMessage();
    if (!message) {
        // Null means the read failed, while an empty text below only means no button was pressed
        // and resets nothing.
        reset();
        return std::nullopt;
    }
    const std::string text(message);
    if (text.empty())
        return std::nullopt;
    std::vector<std::string> words;
    std::string::size_type start = 0;
    for (;;) {
        const auto colon = text.find(':', start);
        // With "1:duplex" the first pass takes "1" and moves start to 2; the second finds no
        // colon, and the oversized count makes substr run to the end, giving "duplex". A trailing
        // colon yields an empty last word.
        words.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return words;
}

bool ScanController::extendedScanWithBackgroundLines(int* background, int* pre, int* post)
{
    return backend->extendedScanWithBackgroundLines(background, pre, post);
}

void ScanController::scanPageStarted(const std::shared_ptr<ScanState>& state)
{
    delegate->scanPageStarted(state);
}

void ScanController::scanPageNewData(const std::shared_ptr<ScanState>& state)
{
    delegate->scanPageNewData(state);
}

void ScanController::scanPageDone(const std::shared_ptr<ScanState>& state)
{
    delegate->scanPageDone(state);
}

void ScanController::scanDone(const std::shared_ptr<ScanState>& state)
{
    // Cleared before the event is passed on, so that a scan started in answer to it does not lose
    // its own busy mark.
    busy = false;
    delegate->scanDone(state);
}
