// The built-in driver's back-end: the device's search and options, and the
// page loop.

#include "scanners/builtin/ScannerManagerVH.hpp"

#include "backend/PageThread.hpp"
#include "scanners/builtin/BuiltinDevice.hpp"
#include "scanners/driver/DeviceServices.hpp"
#include "scanners/driver/Driver.hpp"
#include "scanners/driver/Geometry.hpp"
#include "scanners/driver/Options.hpp"
#include "scanners/driver/Scan.hpp"

#include "platform/foundation/Thread.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Setting the extended scan on asks for at most this many background lines.
constexpr int kMaxBackgroundLines = 32;
// Rows a page read asks for at a time.
constexpr std::uint32_t kRowsPerRead = 128;
// Progress events: at most one in this time, and only after 5 % more data.
constexpr auto kProgressInterval = std::chrono::microseconds(250000);
constexpr double kProgressGrowth = 1.05;

// The ScanResult of the driver's status at a scan's start.
int startResult(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_GOOD: return ScanResultOK;
    case SANE_STATUS_DEVICE_BUSY: return ScanResultDeviceBusy;
    case SANE_STATUS_JAMMED: return ScanResultPaperJam;
    case SANE_STATUS_NO_DOCS: return ScanResultNoDocuments;
    case SANE_STATUS_COVER_OPEN: return ScanResultCoverOpen;
    case SANE_STATUS_LAMP_WARMING: return ScanResultLampWarmingUp;
    case SANE_STATUS_MULTI_FEED: return ScanResultMultiFeed;
    default: return ScanResultError;
    }
}

// The ScanResult of the driver's status while pages are read; a cancel ends
// the scan as if the device were taken away.
int readResult(SANE_Status status)
{
    switch (status) {
    case SANE_STATUS_CANCELLED: return ScanResultDeviceBusy;
    case SANE_STATUS_JAMMED: return ScanResultPaperJam;
    case SANE_STATUS_COVER_OPEN: return ScanResultCoverOpen;
    case SANE_STATUS_MULTI_FEED: return ScanResultMultiFeed;
    default: return ScanResultError;
    }
}

driver_handle* device()
{
    return builtinDevice().device;
}

// Why the driver's `status` ended a start, a page or the scan: the status
// in words and the driver's account of its cause.
std::string driverReason(SANE_Status status)
{
    const std::string fault = device() ? device()->fault : std::string();
    return std::string(sane_status_text(status)) + (fault.empty() ? "" : ": " + fault);
}

// The text of option `number` in `buffer`; null when the driver fails,
// except with 2 when `stopped` is taken.
const char* optionText(int number, char* buffer, std::size_t size, bool stopped)
{
    if (!device())
        return nullptr;
    std::memset(buffer, 0, size);
    const BuiltinCall call;
    const SANE_Status status = sane_scsiscan_control_option(device(), number, SANE_ACTION_GET_VALUE, buffer, nullptr);
    buffer[size - 1] = '\0';
    return status == SANE_STATUS_GOOD || (stopped && status == SANE_STATUS_CANCELLED) ? buffer : nullptr;
}

}  // namespace

ScannerManagerVH::~ScannerManagerVH()
{
    closeScanner();
}

void ScannerManagerVH::initScanner()
{
    builtinDevice().device = nullptr;
    extendedScan = false;
    delegate = nullptr;
}

int ScannerManagerVH::scanForScanner()
{
    BuiltinDevice& d = builtinDevice();
    if (d.device)
        return ScanResultOK;
    const SANE_Status started = sane_scsiscan_init(&d.version, nullptr);
    if (started == SANE_STATUS_DEVICE_BUSY)
        return ScanResultDeviceBusy;
    if (started != SANE_STATUS_GOOD)
        return ScanResultError;
    if (sane_scsiscan_get_devices(&d.device_list, true) != SANE_STATUS_GOOD || !d.device_list || !d.device_list[0])
        return ScanResultError;
    if (sane_scsiscan_open(d.device_list[0]->name, &d.device) != SANE_STATUS_GOOD) {
        d.device = nullptr;
        return ScanResultError;
    }
    vendor = d.device_list[0]->vendor ? d.device_list[0]->vendor : "";
    model = d.device_list[0]->model ? d.device_list[0]->model : "";
    SANE_Int count = 0;
    if (sane_scsiscan_control_option(d.device, 0, SANE_ACTION_GET_VALUE, &count, nullptr) != SANE_STATUS_GOOD ||
        count < 1) {
        closeBuiltinDevice();
        return ScanResultError;
    }
    d.options.resize(std::size_t(count));
    for (SANE_Int i = 0; i < count; ++i)
        d.options[std::size_t(i)] = sane_scsiscan_get_option_descriptor(d.device, i);
    if (options_created) {
        // The reopened device's values and limits, then those values sent
        // back to it; the defaults stay those of the first device.
        ScannerOptionVH::signalReread();
        ScannerOptionVH::signalRewrite();
        return ScanResultOK;
    }
    createOptions();
    return ScanResultOK;
}

void ScannerManagerVH::createOptions()
{
    message_option_nr = std::max(builtinOptionNumber("message"), 0);
    info_option_nr = std::max(builtinOptionNumber("info"), 0);
    profile_list_nr = std::max(builtinOptionNumber("profiles"), 0);
    brightness = std::make_unique<FixpointOptionVH>("brightness");
    contrast = std::make_unique<FixpointOptionVH>("contrast");
    tlx = std::make_unique<FixpointOptionVH>("tl-x");
    tly = std::make_unique<FixpointOptionVH>("tl-y");
    brx = std::make_unique<FixpointOptionVH>("br-x");
    bry = std::make_unique<FixpointOptionVH>("br-y");
    resolution = std::make_unique<IntOptionVH>("resolution");
    colors = std::make_unique<MultipleChoiceOptionVH>("mode");
    source = std::make_unique<MultipleChoiceOptionVH>("source");
    gamma = std::make_unique<TableVH>("gamma-table");
    redGamma = std::make_unique<TableVH>("red-gamma-table");
    greenGamma = std::make_unique<TableVH>("green-gamma-table");
    blueGamma = std::make_unique<TableVH>("blue-gamma-table");
    overscanTop = std::make_unique<FixpointOptionVH>("overscan-top");
    overscanBottom = std::make_unique<FixpointOptionVH>("overscan-bottom");
    backgroundLines = std::make_unique<IntOptionVH>("background-lines");
    ultrasonic = std::make_unique<IntOptionVH>("ultrasonic");
    hwdeskew = std::make_unique<IntOptionVH>("mech-deskew");
    colorDropout = std::make_unique<MultipleChoiceOptionVH>("dropout-color");
    options_created = true;
}

void ScannerManagerVH::closeScanner()
{
    joinPageThread();
    closeBuiltinDevice();
}

void ScannerManagerVH::joinPageThread()
{
    ::joinPageThread(pageThread, scanning, [this] { cancelScan(); });
}

int ScannerManagerVH::checkMedia()
{
    if (!device())
        return MediaStatusUnknown;
    const BuiltinCall call;
    switch (sane_scsiscan_media_check(device())) {
    case SANE_STATUS_GOOD: return MediaStatusLoaded;
    case SANE_STATUS_NO_DOCS: return MediaStatusEmpty;
    default: return MediaStatusUnknown;
    }
}

void ScannerManagerVH::flushMedia()
{
    const BuiltinCall call;
    if (device())
        sane_scsiscan_flush_media(device());
}

const char* ScannerManagerVH::getMessage()
{
    // A panel that asks to stop (2) still says which button it was.
    return optionText(message_option_nr, message, sizeof message, true);
}

const char* ScannerManagerVH::getInfo()
{
    return optionText(info_option_nr, info, sizeof info, false);
}

bool ScannerManagerVH::haveProfileList()
{
    const SANE_Option_Descriptor* descriptor = profile_list_nr >= 1 ? builtinOption(profile_list_nr) : nullptr;
    return descriptor && !(descriptor->cap & SANE_CAP_INACTIVE);
}

void ScannerManagerVH::setProfileList(const char* names)
{
    const SANE_Option_Descriptor* descriptor = builtinOption(profile_list_nr);
    if (!descriptor || profile_list_nr < 1 || !names)
        return;
    // The driver reads a value of the option's size: the names, up to their
    // closing empty one, in a buffer of that size.
    std::vector<char> list(std::size_t(std::max(descriptor->size, 2)), '\0');
    std::size_t length = 0;
    while (names[length] || names[length + 1])
        ++length;
    std::memcpy(list.data(), names, std::min(length + 2, list.size() - 2));
    const BuiltinCall call;
    sane_scsiscan_control_option(device(), profile_list_nr, SANE_ACTION_SET_VALUE, list.data(), nullptr);
}

bool ScannerManagerVH::haveExtendedScan()
{
    return options_created && (overscanTop->isActive() || backgroundLines->isActive());
}

void ScannerManagerVH::setExtendedScan(bool on)
{
    if (!options_created)
        return;
    for (FixpointOptionVH* overscan : {overscanTop.get(), overscanBottom.get()}) {
        if (overscan->isActive())
            overscan->SetValue(on ? overscan->GetMax() : 0);
    }
    if (backgroundLines->isActive())
        backgroundLines->SetValue(on ? std::min(backgroundLines->GetMax(), kMaxBackgroundLines) : 0);
    extendedScan = on;
}

bool ScannerManagerVH::extendedScanWithBackgroundLines(int* background, int* pre, int* post)
{
    *background = *pre = *post = 0;
    if (!options_created)
        return extendedScan;
    const double dpi = resolution->GetVal();
    if (backgroundLines->isActive())
        *background = backgroundLines->GetVal();
    if (overscanTop->isActive())
        *pre = int(std::lrint(dpi * overscanTop->GetVal() / 25.4));
    if (overscanBottom->isActive())
        *post = int(std::lrint(dpi * overscanBottom->GetVal() / 25.4));
    return extendedScan;
}

bool ScannerManagerVH::haveUltrasonic()
{
    return options_created && ultrasonic->isActive();
}

void ScannerManagerVH::setUltrasonic(bool on)
{
    if (options_created)
        ultrasonic->SetValue(on ? 1 : 0);
}

bool ScannerManagerVH::haveHWdeskew()
{
    return options_created && hwdeskew->isActive();
}

void ScannerManagerVH::setHWdeskew(bool on)
{
    if (options_created)
        hwdeskew->SetValue(on ? 1 : 0);
}

bool ScannerManagerVH::haveColorDropout()
{
    if (!options_created)
        return false;
    colors->silentChoice("Gray");
    return colorDropout->isActive();
}

void ScannerManagerVH::setColorDropout(int colour)
{
    if (options_created)
        colorDropout->choose(colour);
}

void ScannerManagerVH::cancelScan()
{
    // The page loop starts no further page; the driver takes the cancel
    // from any thread at any point of the scan and returns within a second.
    cancelled = true;
    if (device())
        sane_scsiscan_cancel(device());
}

int ScannerManagerVH::startScan(ScanEventDelegate* receiver, int pages, bool)
{
    joinPageThread();
    lastStartProblem.clear();
    if (!device())
        return ScanResultError;
    delegate = receiver;
    expected_pages = pages < 0 ? -1 : pages;
    cancelled = false;
    // The driver's first start only prepares the batch; the second starts
    // the first page.
    for (int call = 0; call < 2; ++call) {
        if (const SANE_Status status = sane_scsiscan_start(device()); status != SANE_STATUS_GOOD) {
            lastStartProblem = driverReason(status);
            return startResult(status);
        }
    }
    // The page is allocated whole at its start, so its lines must be known.
    if (sane_scsiscan_get_parameters(device(), &parameters) != SANE_STATUS_GOOD || parameters.lines <= 0 ||
        parameters.pixels_per_line <= 0 || parameters.bytes_per_line <= 0) {
        lastStartProblem = "the page's parameters (" + std::to_string(parameters.pixels_per_line) + " pixels, " +
                           std::to_string(parameters.lines) + " lines, " +
                           std::to_string(parameters.bytes_per_line) + " bytes a line) hold no image";
        cancelScan();
        return ScanResultError;
    }
    scanResolution = resolution ? resolution->GetVal() : 0;
    // Bits the driver thresholded from grey itself are white already.
    blackBits = parameters.depth == 1 && !color_mode_is_shaded(device()->geometry.dev_mode);
    scanning = true;
    pageThread = platform::startThread("readThread", [this] { readThread(); });
    return ScanResultOK;
}

void ScannerManagerVH::readThread()
{
    using Clock = std::chrono::steady_clock;
    const SANE_Parameters& p = parameters;
    const auto bytesPerLine = std::uint32_t(p.bytes_per_line);
    const std::uint64_t total = std::uint64_t(p.lines) * bytesPerLine;
    int result = ScanResultOK;
    std::string reason;
    bool stopped = false;
    // The scan ends with the driver's `status`: its code and its cause. A
    // cancel without a fault is a stop asked for: here, or at the panel.
    const auto endWith = [&](SANE_Status status) {
        result = readResult(status);
        stopped = status == SANE_STATUS_CANCELLED && device()->fault.empty();
        reason = !stopped ? driverReason(status) : cancelled ? std::string() : "stopped at the scanner";
        expected_pages = 0;
    };
    SANE_Status last = SANE_STATUS_GOOD;
    while (expected_pages != 0) {
        auto image = std::make_unique<Image>();
        image->bps = std::uint8_t(p.depth);
        image->spp = p.format == SANE_FRAME_GRAY ? 1 : 3;
        image->setResolution(scanResolution, scanResolution);
        // The whole page at once: its buffer never moves or falls short
        // while the receivers of the page events read it.
        bool allocated = true;
        try {
            image->resize(p.pixels_per_line, p.lines, bytesPerLine);
        } catch (const std::bad_alloc&) {
            allocated = false;
        }
        std::uint8_t* const buffer = allocated ? image->getRawData() : nullptr;
        auto state = std::make_shared<ScanState>();
        state->image = std::move(image);
        Clock::time_point t0 = Clock::now();
        delegate->scanPageStarted(state);

        std::uint64_t sum = 0;
        int got = 0;
        last = buffer ? SANE_STATUS_GOOD : SANE_STATUS_NO_MEM;
        const std::uint64_t chunk = std::uint64_t(kRowsPerRead) * bytesPerLine;
        while (last == SANE_STATUS_GOOD && sum < total) {
            const auto want = int(std::min(chunk, total - sum));
            last = sane_scsiscan_read(device(), buffer + sum, want, &got);
            if (last != SANE_STATUS_GOOD)
                break;
            if (blackBits)
                std::for_each(buffer + sum, buffer + sum + got, [](std::uint8_t& bits) { bits = std::uint8_t(~bits); });
            sum += std::uint64_t(got);
            if (double(sum) >= kProgressGrowth * state->valid_data && Clock::now() - t0 > kProgressInterval) {
                t0 = Clock::now();
                state->valid_data = std::uint32_t(sum);
                delegate->scanPageNewData(state);
            }
        }
        if (last == SANE_STATUS_NO_MEM && !buffer)
            device()->fault = "a page of " + std::to_string(p.pixels_per_line) + " x " + std::to_string(p.lines) +
                              " pixels cannot be held";
        if (last != SANE_STATUS_GOOD && last != SANE_STATUS_EOF)
            endWith(last);
        // A page whose first read finds the feeder empty had no sheet.
        if (last == SANE_STATUS_NO_DOCS && sum == 0)
            result = ScanResultNoDocuments;
        // The page is whole when the driver ends it: the last read met the
        // end, or one more read collects the driver's end-of-page status.
        bool complete = false;
        if (result == ScanResultOK) {
            complete = got == 0 || last == SANE_STATUS_EOF;
            if (!complete) {
                const SANE_Status end = sane_scsiscan_read(device(), nullptr, 0, &got);
                complete = end == SANE_STATUS_GOOD || end == SANE_STATUS_EOF;
                if (!complete) {
                    last = end;
                    endWith(end);
                }
            }
        }
        state->valid_data = std::uint32_t(sum);
        state->cancelled = result;
        state->reason = reason;
        state->stopped = stopped;
        // The rows received; the buffer stays where it is.
        state->image->h = int(sum / bytesPerLine);
        delegate->scanPageDone(state);

        if (expected_pages > 0)
            --expected_pages;
        if (expected_pages != 0 && complete) {
            SANE_Status next = cancelled ? SANE_STATUS_CANCELLED : sane_scsiscan_start(device());
            // A cancel between two pages ends the scan there, also one that
            // met the next page's start.
            if (cancelled)
                next = SANE_STATUS_CANCELLED;
            if (next == SANE_STATUS_GOOD)
                continue;
            if (next != SANE_STATUS_NO_DOCS)
                endWith(next);
            break;
        }
        if (last == SANE_STATUS_NO_DOCS) {
            result = ScanResultOK;  // the feeder ran empty
            reason.clear();
            break;
        }
    }
    cancelScan();  // ends the driver's batch
    auto done = std::make_shared<ScanState>();
    done->cancelled = result;
    done->reason = reason;
    done->stopped = stopped;
    ScanEventDelegate* receiver = delegate;
    scanning = false;
    receiver->scanDone(done);
}
