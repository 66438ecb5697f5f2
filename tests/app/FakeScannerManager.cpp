// The fake back-end: scripted answers, a call log, and a feeder of image
// files delivered on a thread of its own.

#include "FakeScannerManager.hpp"

#include "pdf/PDFCodec.hpp"
#include "platform/foundation/Thread.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fakescanner {

namespace {

// Letter-size glass, millimetres.
constexpr double kGlassWidth = 215.9;
// Upper limit of tly and bry and the default of bry, so an untouched scan area covers the whole
// glass.
constexpr double kGlassHeight = 279.4;

// Uses up one scripted answer per call: with {1, 1, 1} three calls get 1 and the fourth gets
// `otherwise`. Both arguments must deduce the same T, hence the explicit int and optional
// conversions at some calls.
template <class T>
T takeFront(std::deque<T>& queue, T otherwise)
{
    if (queue.empty())
        return otherwise;
    T value = std::move(queue.front());
    queue.pop_front();
    return value;
}

}  // namespace

// Each option logs through a callback that captures this object. The options are built before
// `lock` and `callLog`, which works because an option's constructor never calls its callback.
FakeScannerManager::FakeScannerManager()
    : resolution("resolution", 50, 600, 1, 300, [this](const std::string& e) { log(e); }),
      brightness("brightness", -100, 100, 1, 0, [this](const std::string& e) { log(e); }),
      contrast("contrast", -100, 100, 1, 0, [this](const std::string& e) { log(e); }),
      tlx("tlx", 0, kGlassWidth, 0, 0, [this](const std::string& e) { log(e); }),
      tly("tly", 0, kGlassHeight, 0, 0, [this](const std::string& e) { log(e); }),
      brx("brx", 0, kGlassWidth, 0, kGlassWidth, [this](const std::string& e) { log(e); }),
      bry("bry", 0, kGlassHeight, 0, kGlassHeight, [this](const std::string& e) { log(e); }),
      gamma("gamma", 256, 0, 255, [this](const std::string& e) { log(e); }),
      redGamma("redGamma", 256, 0, 255, [this](const std::string& e) { log(e); }),
      greenGamma("greenGamma", 256, 0, 255, [this](const std::string& e) { log(e); }),
      blueGamma("blueGamma", 256, 0, 255, [this](const std::string& e) { log(e); }),
      source("source", {"Normal", "ADF Front", "ADF Back", "ADF Duplex"}, 0, [this](const std::string& e) { log(e); }),
      colors("colors", {"Lineart", "Gray", "Color"}, 2, [this](const std::string& e) { log(e); })
{
    registerAllCodecs();  // the pages are read through the registry, as the program does
}

FakeScannerManager::~FakeScannerManager()
{
    // The thread uses the members, and destroying a std::thread that is still joinable would
    // terminate the program.
    waitForDelivery();
}

void FakeScannerManager::log(const std::string& entry)
{
    // The mutex is not recursive, so no caller may hold it when it logs.
    std::lock_guard guard(lock);
    callLog.push_back(entry);
}

void FakeScannerManager::setExtendedScan(bool on)
{
    log("setExtendedScan " + std::to_string(int(on)));
}

void FakeScannerManager::setUltrasonic(bool on)
{
    log("setUltrasonic " + std::to_string(int(on)));
}

void FakeScannerManager::setHWdeskew(bool on)
{
    log("setHWdeskew " + std::to_string(int(on)));
}

void FakeScannerManager::setColorDropout(int colour)
{
    log("setColorDropout " + std::to_string(colour));
}

std::vector<std::string> FakeScannerManager::calls() const
{
    std::lock_guard guard(lock);
    return callLog;
}

int FakeScannerManager::count(std::string_view prefix) const
{
    std::lock_guard guard(lock);
    int n = 0;
    // Plain prefix match: "SetValue resolution" counts every value set, and "startScan 1" also
    // counts "startScan 10 0".
    for (const std::string& call : callLog)
        n += call.compare(0, prefix.size(), prefix) == 0;
    return n;
}

bool FakeScannerManager::calledBeforeStart(std::string_view prefix) const
{
    std::lock_guard guard(lock);
    for (const std::string& call : callLog) {
        // Tested before the prefix, so asking for "startScan" itself gives false. With no start in
        // the log, a match anywhere counts.
        if (call.starts_with("startScan"))
            return false;
        if (call.starts_with(prefix))
            return true;
    }
    return false;
}

void FakeScannerManager::clearCalls()
{
    std::lock_guard guard(lock);
    // Only the call log is emptied; starts() keeps its earlier entries.
    callLog.clear();
}

void FakeScannerManager::addPages(const std::vector<std::string>& files)
{
    std::lock_guard guard(lock);
    sheets.insert(sheets.end(), files.begin(), files.end());
}

int FakeScannerManager::sheetsLeft() const
{
    std::lock_guard guard(lock);
    return int(sheets.size() - nextSheet);
}

std::optional<std::string> FakeScannerManager::takeSheet()
{
    std::lock_guard guard(lock);
    if (nextSheet >= sheets.size())
        return std::nullopt;
    // The sheet stays in the vector and only the index moves on, which is what lets putBackSheet()
    // return it.
    return sheets[nextSheet++];
}

void FakeScannerManager::putBackSheet()
{
    std::lock_guard guard(lock);
    // Valid only after a successful takeSheet(): the index is unsigned and would wrap below 0.
    --nextSheet;
}

bool FakeScannerManager::joinDelivery()
{
    if (!delivery.joinable())
        return true;
    std::unique_lock guard(lock);
    // The wait releases the lock, so the delivery thread can go on logging and taking sheets.
    // After a timeout the thread stays joinable and a later call waits again.
    if (!deliveryEnd.wait_for(guard, kJoinLimit, [this] { return deliveryEnded; }))
        return false;
    guard.unlock();
    delivery.join();
    return true;
}

void FakeScannerManager::waitForDelivery()
{
    if (!joinDelivery()) {
        // Returning would break the promise that the thread is gone, and the destructor would then
        // free members still in use.
        std::fprintf(stderr, "fake scanner: the delivery thread is still inside an event after %lld s\n",
                     static_cast<long long>(kJoinLimit.count()));
        std::abort();
    }
}

const char* FakeScannerManager::getInfo()
{
    log("getInfo");
    if (!info)
        return nullptr;
    // The copy keeps the returned pointer valid until the next getInfo() overwrites it.
    infoBuffer = *info;
    return infoBuffer.c_str();
}

bool FakeScannerManager::hasUI()
{
    return ui;
}

bool FakeScannerManager::mustUseUI()
{
    return mustUI;
}

int FakeScannerManager::calibrate()
{
    log("calibrate");
    return calibrationResult;
}

bool FakeScannerManager::needsCalibration()
{
    return calibrationNeeded;
}

bool FakeScannerManager::isCalibrated()
{
    return calibrated;
}

bool FakeScannerManager::haveProfileList()
{
    return profileList;
}

void FakeScannerManager::setProfileList(const char* names)
{
    // The names as one line, separated by commas.
    std::string line;
    // The names lie end to end, each closed by a null byte, and an empty name ends the list:
    // "A\0B\0\0" is logged as "setProfileList A,B".
    for (const char* name = names; *name; name += std::strlen(name) + 1)
        line += (line.empty() ? "" : ",") + std::string(name);
    log("setProfileList " + line);
}

void FakeScannerManager::initScanner()
{
    log("initScanner");
}

int FakeScannerManager::scanForScanner()
{
    log("scanForScanner");
    return takeFront(searchResults, searchResult);
}

void FakeScannerManager::closeScanner()
{
    log("closeScanner");
}

int FakeScannerManager::checkMedia()
{
    log("checkMedia");
    return takeFront(media, mediaStatus);
}

void FakeScannerManager::flushMedia()
{
    log("flushMedia");
}

const char* FakeScannerManager::getMessage()
{
    log("getMessage");
    // An empty queue gives "", while a queued nullopt gives a null pointer.
    const auto message = takeFront(messages, std::optional<std::string>(""));
    if (!message)
        return nullptr;
    messageBuffer = *message;
    return messageBuffer.c_str();
}

bool FakeScannerManager::extendedScanWithBackgroundLines(int* background, int* pre, int* post)
{
    log("extendedScanWithBackgroundLines");
    *background = extendedLines ? backgroundLines : 0;
    *pre = extendedLines ? preLines : 0;
    *post = extendedLines ? postLines : 0;
    return extendedLines;
}

std::vector<FakeScannerManager::Start> FakeScannerManager::starts() const
{
    std::lock_guard guard(lock);
    return startLog;
}

// Answers from the script first, and only an accepted start joins the earlier thread and launches
// a new one. `delegate` is kept as a plain pointer and must outlive the delivery.
int FakeScannerManager::startScan(ScanEventDelegate* delegate, int wanted, bool showUI)
{
    log("startScan " + std::to_string(wanted) + " " + std::to_string(int(showUI)));
    {
        std::lock_guard guard(lock);
        startLog.push_back({platform::Clock::now(), platform::isMainThread()});
    }
    int result = takeFront(startResults, int(ScanResultOK));
    // An empty feeder overrides an OK answer, scripted or not; any other scripted code is returned
    // as it is.
    if (result == ScanResultOK && sheetsLeft() == 0)
        result = ScanResultNoDocuments;
    if (result != ScanResultOK)
        return result;
    if (!joinDelivery()) {
        ADD_FAILURE() << "startScan came while the earlier delivery thread was still inside an event: a back-end "
                         "that joins its thread here deadlocks";
        return ScanResultOK;  // nothing delivered: the run never ends, which the test's deadline reports
    }
    // Reset only after the join: done earlier, it could revive a cancelled delivery that was still
    // running.
    cancelled = false;
    {
        std::lock_guard guard(lock);
        // Cleared before the new thread exists, or joinDelivery() could take the previous run's
        // end for this one's.
        deliveryEnded = false;
    }
    delivery = platform::startThread("fake scanner", [this, delegate, wanted] {
        deliver(delegate, wanted);
        std::lock_guard guard(lock);
        deliveryEnded = true;
        deliveryEnd.notify_all();
    });
    return ScanResultOK;
}

void FakeScannerManager::cancelScan()
{
    log("cancelScan");
    // Only raises a flag that deliver() reads between pages: a page under way is finished, and
    // scanDone still follows.
    cancelled = true;
}

// Calls the delegate without holding the lock, so a handler may use the fake's logged calls.
void FakeScannerManager::deliver(ScanEventDelegate* delegate, int wanted)
{
    int delivered = 0;
    int end = ScanResultOK;
    int lossEnd = ScanResultOK;
    // Only complete pages count. With 2 wanted and the first one lost, three sheets are fed; with
    // exactly 2 good sheets the loop ends before it finds the feeder empty, so endCode is not
    // used.
    while (wanted < 0 || delivered < wanted) {
        if (cancelled)
            break;
        const auto file = takeSheet();
        if (!file) {
            end = endCode;
            break;
        }
        // Never reset between scans. If page 2 breaks off, the next start feeds the same sheet as
        // page 3, so the entry for 2 strikes once.
        const int number = ++pagesFed;
        if (beforePage)
            beforePage(number);

        auto state = std::make_shared<ScanState>();
        state->image = std::make_unique<Image>();
        // Read before any event, so an unreadable file ends the scan without scanPageStarted, and
        // its sheet is used up.
        if (ImageCodec::Read(*file, *state->image) <= 0) {
            log("unreadable page " + *file);
            end = ScanResultError;
            break;
        }
        delegate->scanPageStarted(state);
        const std::uint32_t bytes = state->image->stride() * std::uint32_t(state->image->h);
        // Half the bytes first: a page of 3600 bytes announces 1800, then 3600. A lost page keeps
        // the half count.
        state->valid_data = bytes / 2;
        delegate->scanPageNewData(state);

        // Looked up before breakOff, so a number in both maps is a lost page and the scan goes on.
        if (const auto loss = lose.find(number); loss != lose.end()) {
            state->cancelled = loss->second.code;
            state->reason = loss->second.reason;
            state->stopped = loss->second.stopped;
            delegate->scanPageDone(state);
            if (lossEnd == ScanResultOK)
                lossEnd = loss->second.code;
            continue;
        }
        const auto breaks = breakOff.find(number);
        if (breaks != breakOff.end()) {
            // The sheet stays in the feeder and the scan ends with the page.
            putBackSheet();
            if (breaks->second == ScanResultNoDocuments)
                state->valid_data = 0;  // it found no sheet
            state->cancelled = breaks->second;
            state->reason = endReason;
            state->stopped = endStopped;
            delegate->scanPageDone(state);
            end = breaks->second;
            break;
        }
        state->valid_data = bytes;
        delegate->scanPageNewData(state);
        delegate->scanPageDone(state);
        ++delivered;
    }
    // A break, a read error or a failing endCode outranks a lost page's code.
    if (end == ScanResultOK)
        end = lossEnd;
    auto last = std::make_shared<ScanState>();
    last->cancelled = end;
    if (end != ScanResultOK) {
        last->reason = endReason;
        last->stopped = endStopped;
    }
    // The thread counts as ended only once this returns, so a start accepted meanwhile waits in
    // joinDelivery().
    delegate->scanDone(last);
}

}  // namespace fakescanner
