// The TWAIN back-end: source selection, detection, scan start and the memory
// transfer of each page.
//
// A page goes straight into its Image: the buffer offered for each chunk is
// the image's own memory at the bytes received so far, and rows a source pads
// are compacted in place. A page of announced length gets one row more than
// announced and is cut to the rows received; a page of unknown length (-1)
// grows by a chunk's rows whenever the next chunk would not fit, up to the
// largest page a reader accepts. A source's count of bytes written is never
// taken beyond the length offered.
//
// A page that fails, that the source ends before its first row, or that
// cannot be held is lost with its cause, and the batch goes on with the
// source's next page. Only a source that cannot end a page's transfer breaks
// the batch off: the scan then ends with that fault, and the source is reset
// and disabled from where it stopped.

#include "scanners/twain/ScannerManagerTWAIN.hpp"

#include "scanners/twain/Capabilities.hpp"

#include "image/Tone.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/twain/SourceChooser.hpp"
#include "platform/ui/ListChooser.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

ScannerManagerTWAIN* gController = nullptr;

namespace {

// How long the main loop runs after a chunk that brought no bytes.
constexpr auto kEmptyChunkSlice = std::chrono::milliseconds(50);
// The title of the source dialog.
constexpr const char* kSourceDialogTitle = "Select Source";

// Handlers live until the process ends: a session outlives its back-end.
std::vector<std::unique_ptr<TWAINHandler>>& handlers()
{
    static auto* all = new std::vector<std::unique_ptr<TWAINHandler>>;
    return *all;
}

TW_UINT16 TWAIN_callback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16 MSG, TW_MEMREF)
{
    if (MSG == MSG_XFERREADY || MSG == MSG_CLOSEDSREQ) {
        platform::performOnMainThread(
            [MSG] {
                if (!gController)
                    return;
                if (MSG == MSG_XFERREADY)
                    gController->xferReady();
                else
                    gController->closeRequest();
            },
            false);
    }
    return TWRC_SUCCESS;
}

// Serves the main loop between two chunks: once for up to `slice`, so the
// interface stays live while a page comes in.
void runMainLoopSlice(platform::Clock::duration slice)
{
    platform::RunLoop& loop = platform::RunLoop::main();
    const std::string mode = loop.currentMode();
    loop.runMode(mode.empty() ? platform::kDefaultRunLoopMode : std::string_view(mode), slice, true);
}

// Bytes per chunk: the source's sizes, whole rows, at least one row.
std::uint64_t chunkBytes(const TW_SETUPMEMXFER& setup, std::uint64_t remaining, std::uint32_t stride)
{
    std::uint64_t want = std::min<std::uint64_t>({remaining, setup.MaxBufSize, setup.Preferred});
    if (want < setup.MinBufSize)
        want = setup.MinBufSize;
    want -= want % stride;
    return std::max<std::uint64_t>(want, stride);
}

}  // namespace

ScannerManagerTWAIN::ScannerManagerTWAIN()
{
    gController = this;
    const platform::Bundle& bundle = platform::Bundle::main();
    handlers().push_back(std::make_unique<TWAINHandler>(lengthPrefixed("Varnholt").data(),
                                                        lengthPrefixed("Ondrel").data(),
                                                        lengthPrefixed(bundle.name()).data(),
                                                        lengthPrefixed(bundle.version().substr(0, 31)).data()));
    gTWAINHandler = handlers().back().get();
    platform::setTwainSourceChooser([](const std::vector<std::string>& names, std::size_t proposed) {
        return platform::runListChooser(kSourceDialogTitle, names, proposed);
    });
}

ScannerManagerTWAIN::~ScannerManagerTWAIN()
{
    if (isOpen)
        closeScanner();
    if (gController == this)
        gController = nullptr;
}

void ScannerManagerTWAIN::initScanner()
{
    delegate = nullptr;
    isOpen = scanned = lastShowUI = scanRunning = false;
    scanCount = 0;
    selectSource();
    cap_deviceonline = cap_uicontrollable = cap_indicators = cap_brightness = cap_contrast = cap_gamma = false;
    cap_pysicalwidth = cap_pysicalheight = cap_xresolution = cap_yresolution = cap_minimumheight = false;
    cap_minumumwidth = cap_units = cap_xfermech = cap_feederenabled = cap_paperdetectable = false;
    cap_duplexenabled = cap_overscan = cap_pixeltype = cap_bitdepth = cap_lengthdetection = false;
}

bool ScannerManagerTWAIN::isOurBridge(const TW_IDENTITY* identity)
{
    if (!identity)
        return false;
    const std::string name = identityText(identity->ProductName);
    return name == "Ondrel Bridge" || name == "Avision Scanner";
}

int ScannerManagerTWAIN::countDriver()
{
    int count = 0;
    for (TW_UINT16 MSG = MSG_GETFIRST; gTWAINHandler->selectDS(MSG) == TWRC_SUCCESS; MSG = MSG_GETNEXT) {
        if (!isOurBridge(&gTWAINHandler->dsIdentity))
            ++count;
    }
    return count;
}

bool ScannerManagerTWAIN::selectSource()
{
    identity = nullptr;
    if (countDriver() == 0)
        return false;
    if (gTWAINHandler->selectDS(MSG_USERSELECT) != TWRC_SUCCESS)
        return false;
    if (isOurBridge(&gTWAINHandler->dsIdentity))
        return false;
    identity = &gTWAINHandler->dsIdentity;
    return true;
}

bool ScannerManagerTWAIN::open()
{
    if (!identity || gTWAINHandler->openDS() != TWRC_SUCCESS)
        return false;
    isOpen = true;
    gTWAINHandler->registerCallback(TWAIN_callback, reinterpret_cast<TW_UINTPTR>(this));
    supportedCapabilities();
    return true;
}

void ScannerManagerTWAIN::supportedCapabilities()
{
    TW_CAPABILITY cap;
    if (queryCapability(cap, CAP_SUPPORTEDCAPS, MSG_GET, TWTY_UINT16) == TWRC_SUCCESS &&
        (cap.ConType == TWON_ARRAY || cap.ConType == TWON_ENUMERATION)) {
        // 16-bit codes: as many as the container holds.
        const std::optional<std::vector<double>> codes = listAnswer(cap, std::size_t(0xFFFF) * 2);
        const struct {
            TW_UINT16 code;
            bool ScannerManagerTWAIN::*flag;
        } flags[] = {{ICAP_PIXELTYPE, &ScannerManagerTWAIN::cap_pixeltype},
                     {ICAP_UNITS, &ScannerManagerTWAIN::cap_units},
                     {ICAP_XFERMECH, &ScannerManagerTWAIN::cap_xfermech},
                     {CAP_FEEDERENABLED, &ScannerManagerTWAIN::cap_feederenabled},
                     {CAP_INDICATORS, &ScannerManagerTWAIN::cap_indicators},
                     {CAP_PAPERDETECTABLE, &ScannerManagerTWAIN::cap_paperdetectable},
                     {CAP_UICONTROLLABLE, &ScannerManagerTWAIN::cap_uicontrollable},
                     {CAP_DEVICEONLINE, &ScannerManagerTWAIN::cap_deviceonline},
                     {CAP_DUPLEXENABLED, &ScannerManagerTWAIN::cap_duplexenabled},
                     {ICAP_BRIGHTNESS, &ScannerManagerTWAIN::cap_brightness},
                     {ICAP_CONTRAST, &ScannerManagerTWAIN::cap_contrast},
                     {ICAP_GAMMA, &ScannerManagerTWAIN::cap_gamma},
                     {ICAP_PHYSICALWIDTH, &ScannerManagerTWAIN::cap_pysicalwidth},
                     {ICAP_PHYSICALHEIGHT, &ScannerManagerTWAIN::cap_pysicalheight},
                     {ICAP_XRESOLUTION, &ScannerManagerTWAIN::cap_xresolution},
                     {ICAP_YRESOLUTION, &ScannerManagerTWAIN::cap_yresolution},
                     {ICAP_BITDEPTH, &ScannerManagerTWAIN::cap_bitdepth},
                     {ICAP_MINIMUMHEIGHT, &ScannerManagerTWAIN::cap_minimumheight},
                     {ICAP_MINIMUMWIDTH, &ScannerManagerTWAIN::cap_minumumwidth},
                     {ICAP_OVERSCAN, &ScannerManagerTWAIN::cap_overscan},
                     {ICAP_AUTOMATICLENGTHDETECTION, &ScannerManagerTWAIN::cap_lengthdetection}};
        for (double code : codes.value_or(std::vector<double>{})) {
            for (const auto& entry : flags) {
                if (code == entry.code)
                    this->*entry.flag = true;
            }
        }
    }
    if (cap_uicontrollable) {
        const bool answered = queryCapability(cap, CAP_UICONTROLLABLE, MSG_GET, TWTY_BOOL) == TWRC_SUCCESS;
        if (!answered || oneValueAnswer(cap).value_or(0) == 0)
            cap_uicontrollable = false;
    }
    if (cap_feederenabled) {
        if (setOneValueCapability(CAP_FEEDERENABLED, TWTY_BOOL, 1) != TWRC_SUCCESS)
            cap_feederenabled = false;
        else if (cap_duplexenabled && setOneValueCapability(CAP_DUPLEXENABLED, TWTY_BOOL, 1) != TWRC_SUCCESS)
            cap_duplexenabled = false;
    }
    if (cap_deviceonline) {
        if (queryCapability(cap, CAP_DEVICEONLINE, MSG_GET) != TWRC_SUCCESS)
            cap_deviceonline = false;
        else
            oneValueAnswer(cap);  // read only to release it
    }
}

int ScannerManagerTWAIN::scanForScanner()
{
    if (isOpen)
        return ScanResultOK;
    if (!open())
        return ScanResultError;
    TW_STATUS status{};
    const int result = gTWAINHandler->messageDS(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    if (result != TWRC_SUCCESS) {
        std::printf("unable to determine option count: %d\n", result);
        return ScanResultError;
    }
    if (!brightness) {
        brightness = std::make_unique<FixpointOptionCapability>(ICAP_BRIGHTNESS);
        contrast = std::make_unique<FixpointOptionCapability>(ICAP_CONTRAST);
        layout = std::make_shared<FixpointOptionLayoutBase>();
        tlx = std::make_unique<FixpointOptionLayout>(layout, 0);
        tly = std::make_unique<FixpointOptionLayout>(layout, 1);
        brx = std::make_unique<FixpointOptionLayout>(layout, 2);
        bry = std::make_unique<FixpointOptionLayout>(layout, 3);
        resolution = std::make_unique<IntOptionCapability>(ICAP_XRESOLUTION);
        colors = std::make_unique<MultipleChoiceOptionColors>();
        source = std::make_unique<MultipleChoiceOptionSource>(cap_feederenabled, cap_duplexenabled,
                                                              cap_lengthdetection);
    }
    return ScanResultOK;
}

void ScannerManagerTWAIN::closeScanner()
{
    if (!isOpen)
        return;
    gTWAINHandler->closeDS();
    isOpen = false;
}

const char* ScannerManagerTWAIN::getDeviceVendor()
{
    if (!identity)
        return nullptr;
    vendor = identityText(identity->Manufacturer);
    return vendor.c_str();
}

const char* ScannerManagerTWAIN::getDeviceModel()
{
    if (!identity)
        return nullptr;
    model = identityText(identity->ProductName);
    return model.c_str();
}

const char* ScannerManagerTWAIN::getInfo()
{
    mbuffer.clear();
    if (identity) {
        mbuffer = "Vendor: " + identityText(identity->Manufacturer) + "\nModel: " + identityText(identity->ProductName) +
                  "\nSeries: " + identityText(identity->ProductFamily) +
                  "\nVersion: " + identityText(identity->Version.Info);
    }
    return mbuffer.c_str();
}

int ScannerManagerTWAIN::checkMedia()
{
    TW_CAPABILITY cap;
    if (queryCapability(cap, CAP_FEEDERLOADED, MSG_GET) != TWRC_SUCCESS)
        return MediaStatusEmpty;
    const std::optional<double> loaded = oneValueAnswer(cap);
    if (loaded == 1)
        return MediaStatusLoaded;
    if (loaded == 0)
        return MediaStatusEmpty;
    return MediaStatusUnknown;
}

bool ScannerManagerTWAIN::extendedScanWithBackgroundLines(int* background, int* pre, int* post)
{
    *background = *pre = *post = 0;
    return false;
}

int ScannerManagerTWAIN::startScan(ScanEventDelegate* newDelegate, int, bool showUI)
{
    delegate = newDelegate;
    scanned = false;
    stopAsked = scanStopped = false;
    pagesBegun = 0;
    scanReason.clear();
    scanFault.clear();
    if (++scanCount == 1) {
        lastShowUI = showUI;
    } else if (showUI || lastShowUI) {
        // A reopened source has forgotten its settings: read them, reopen,
        // write them back.
        lastShowUI = showUI;
        const int dpi = resolution ? resolution->GetVal() : 0;
        const int colour = colors ? colors->choosen() : 0;
        const int paper = source ? source->choosen() : 0;
        const double edges[] = {tlx ? tlx->GetVal() : 0, tly ? tly->GetVal() : 0, brx ? brx->GetVal() : 0,
                                bry ? bry->GetVal() : 0};
        gTWAINHandler->closeDS();
        if (gTWAINHandler->openDS() != TWRC_SUCCESS) {
            isOpen = false;
            return ScanResultError;
        }
        if (resolution)
            resolution->SetValue(dpi);
        if (colors)
            colors->choose(colour);
        if (source)
            source->choose(paper);
        FixpointOptionLayout* parts[] = {tlx.get(), tly.get(), brx.get(), bry.get()};
        for (int i = 0; i < 4; ++i) {
            if (parts[i])
                parts[i]->SetValue(edges[i]);
        }
    }
    if (cap_gamma)
        setOneValueCapability(ICAP_GAMMA, TWTY_FIX32, fix32toint32(realToFix32(2.2)));
    if (setOneValueCapability(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY) != TWRC_SUCCESS)
        return ScanResultError;
    TW_USERINTERFACE ui{1, 0, nullptr};
    if (cap_uicontrollable) {
        ui.ShowUI = showUI;
        // The progress indicator shows only together with the dialog.
        if (cap_indicators)
            setOneValueCapability(CAP_INDICATORS, TWTY_BOOL, ui.ShowUI);
    }
    if (gTWAINHandler->enableDS(&ui) != TWRC_SUCCESS)
        return ScanResultError;
    scanRunning = true;
    return ScanResultOK;
}

void ScannerManagerTWAIN::cancelScan()
{
    // The transfer the reset breaks off fails on the source's side: that
    // failure is this stop, not a fault of the source.
    stopAsked = true;
    TW_PENDINGXFERS pending{};
    gTWAINHandler->messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    // Between pages nothing else would end the scan: the source, reset, sends
    // no further page.
    if (scanRunning && !transferring) {
        scanned = false;
        TW_USERINTERFACE none{};
        gTWAINHandler->disableDS(&none);
        scanStopped = true;
        finishScan(ScanResultOK);
    }
}

void ScannerManagerTWAIN::send(void (ScanEventDelegate::*event)(const std::shared_ptr<ScanState>&),
                               const std::shared_ptr<ScanState>& state)
{
    if (delegate)
        (delegate->*event)(state);
}

void ScannerManagerTWAIN::finishScan(int result)
{
    if (!scanRunning)
        return;
    scanRunning = false;
    auto state = std::make_shared<ScanState>();
    state->cancelled = result;
    state->reason = scanFault.empty() ? scanReason : scanFault;
    state->stopped = scanFault.empty() && scanStopped;
    send(&ScanEventDelegate::scanDone, state);
}

void ScannerManagerTWAIN::keepCause(const ScanState& state)
{
    if (!scanReason.empty() || scanStopped)
        return;
    scanReason = state.reason;
    scanStopped = state.stopped;
}

void ScannerManagerTWAIN::keepFault(const std::string& why)
{
    if (scanFault.empty())
        scanFault = why;
}

void ScannerManagerTWAIN::xferReady()
{
    // A transfer is under way (the source announced no new batch), or the
    // scan already ended: nothing to fetch.
    if (transferring || !scanRunning)
        return;
    transferring = true;
    try {
        completeMemoryXfer();
    } catch (const std::exception& error) {
        // No memory for a page: the batch ends there.
        std::fprintf(stderr, "TWAIN: transfer abandoned: %s\n", error.what());
        keepFault(std::string("transfer abandoned: ") + error.what());
        TW_PENDINGXFERS reset{};
        gTWAINHandler->messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &reset);
        TW_USERINTERFACE none{};
        gTWAINHandler->disableDS(&none);
        finishScan(ScanResultError);
    }
    transferring = false;
    if (closeRequestWaiting) {
        closeRequestWaiting = false;
        closeRequest();
    }
}

void ScannerManagerTWAIN::completeMemoryXfer()
{
    bool invert = false;
    int batchResult = ScanResultOK;
    bool brokenOff = false;
    TW_PENDINGXFERS pending{1, 0};
    while (pending.Count != 0) {
        TW_IMAGEINFO info{};
        gTWAINHandler->messageDS(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info);
        TW_CAPABILITY cap;
        if (queryCapability(cap, ICAP_PIXELFLAVOR, MSG_GETCURRENT, TWTY_UINT16) == TWRC_SUCCESS) {
            // A flavour neither side knows keeps the one before: it carries
            // over to the following pages of the batch.
            const std::optional<double> flavour = oneValueAnswer(cap);
            if (flavour == TWPF_VANILLA)
                invert = true;
            else if (flavour == TWPF_CHOCOLATE)
                invert = false;
        }
        const int pageResult = transferPage(info, invert);
        if (pageResult != ScanResultOK)
            batchResult = pageResult;
        // Also a page that was not transferred (one that cannot be held) is
        // ended so: the source skips it and goes on with the next.
        if (gTWAINHandler->messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS) {
            // After the reset of a stop asked for there is nothing to end.
            if (stopAsked)
                break;
            // A source that cannot end the transfer sends no further page:
            // the batch ends here, whatever was still to come.
            const std::string why = "the source did not end the transfer of page " + std::to_string(pagesBegun) +
                                    ": MSG_ENDXFER failed (condition code " + std::to_string(conditionCode()) + ")";
            std::fprintf(stderr, "TWAIN: %s\n", why.c_str());
            keepFault(why);
            batchResult = ScanResultError;
            brokenOff = true;
            break;
        }
    }

    if (lastShowUI && !brokenOff) {
        // The source's dialog stays up for further scans; its close request
        // ends this one.
        scanned = true;
        return;
    }
    // The reset brings a source the batch broke off in the middle of a
    // transfer back to where it can be disabled and closed.
    scanned = false;
    TW_PENDINGXFERS reset{};
    gTWAINHandler->messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &reset);
    TW_USERINTERFACE none{};
    gTWAINHandler->disableDS(&none);
    finishScan(batchResult);
}

int ScannerManagerTWAIN::transferPage(const TW_IMAGEINFO& info, bool invert)
{
    const TW_UINT32 xDpi = TW_UINT32(fix32ToReal(info.XResolution));
    const TW_UINT32 yDpi = TW_UINT32(fix32ToReal(info.YResolution));
    TW_SETUPMEMXFER setup{};
    gTWAINHandler->messageDS(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);

    auto state = std::make_shared<ScanState>();
    state->image = std::make_unique<Image>();
    Image& page = *state->image;
    page.spp = TW_UINT8(info.SamplesPerPixel > 0 ? info.SamplesPerPixel : 1);
    page.bps = TW_UINT8(info.BitsPerPixel / page.spp);
    page.setResolution(int(xDpi), int(yDpi));
    ++pagesBegun;
    const int width = std::max<TW_INT32>(1, info.ImageWidth);
    const bool unknownLength = info.ImageLength < 0;
    const std::uint64_t announcedRows = unknownLength ? 0 : std::uint64_t(info.ImageLength) + 1;
    std::string unheld;
    if (!isPixelFormat(page) || info.BitsPerPixel != page.spp * page.bps)
        unheld = "a page of " + std::to_string(info.BitsPerPixel) + " bits per pixel in " +
                 std::to_string(info.SamplesPerPixel) + " samples cannot be held";
    else if (!pixelLimitMessage(std::uint64_t(width), std::max<std::uint64_t>(announcedRows, 1)).empty())
        unheld = "a page of " + std::to_string(info.ImageWidth) + " x " + std::to_string(info.ImageLength) +
                 " pixels cannot be held";
    if (!unheld.empty()) {
        // Begun and lost at once, so that the pages after it keep their
        // numbers and the hole is said; its image holds nothing.
        std::fprintf(stderr, "TWAIN: %s\n", unheld.c_str());
        send(&ScanEventDelegate::scanPageStarted, state);
        state->cancelled = ScanResultDeviceBusy;
        state->reason = unheld;
        keepCause(*state);
        send(&ScanEventDelegate::scanPageDone, state);
        return state->cancelled;
    }
    page.resize(width, int(announcedRows));
    // resize() keeps the stride it is given; the pages are packed.
    const std::uint32_t stride = page.stride();
    send(&ScanEventDelegate::scanPageStarted, state);

    // Rows a page of unknown length grows by: one chunk's worth.
    const std::uint64_t growthRows = chunkBytes(setup, ~std::uint64_t(0), stride) / stride;
    std::uint64_t total = std::uint64_t(stride) * std::uint64_t(page.h);
    std::uint64_t received = 0;
    std::uint64_t offered = 0;  // bytes offered for the chunk that ended the loop
    std::string beyondLimit;    // why a page of unknown length could grow no further
    int result = TWRC_SUCCESS;
    do {
        if (unknownLength && total - received < growthRows * stride) {
            const std::uint64_t rows = std::uint64_t(page.h) + growthRows;
            beyondLimit = pixelLimitMessage(std::uint64_t(width), rows);
            if (!beyondLimit.empty()) {
                result = TWRC_FAILURE;  // a page beyond any limit: what came is kept
                break;
            }
            page.resize(width, int(rows));
            total = std::uint64_t(stride) * rows;
        }
        const std::uint64_t remaining = total - received;
        const auto length = TW_UINT32(std::min(chunkBytes(setup, remaining, stride), remaining));
        offered = length;
        TW_IMAGEMEMXFER xfer{};
        xfer.Compression = TWON_DONTCARE16;
        xfer.BytesPerRow = xfer.Columns = xfer.Rows = xfer.XOffset = xfer.YOffset = xfer.BytesWritten =
            TWON_DONTCARE32;
        xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, length, page.getRawData() + received};
        result = gTWAINHandler->messageDS(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        if (result != TWRC_SUCCESS && result != TWRC_XFERDONE)
            break;
        std::uint64_t written = std::min(xfer.BytesWritten, length);
        // A source that counts more than the rows it says it sent (a whole
        // buffer, say) is held to those rows: the rest is not its page.
        if (xfer.Rows >= 1 && xfer.Rows != TWON_DONTCARE32 && xfer.BytesPerRow >= 1 &&
            xfer.BytesPerRow != TWON_DONTCARE32)
            written = std::min(written, std::uint64_t(xfer.Rows) * xfer.BytesPerRow);
        if (xfer.BytesPerRow >= 1 && xfer.BytesPerRow <= 0xFFFFFFFE && xfer.BytesPerRow > stride) {
            // Padded rows: each row's pixels move up to the packed place.
            const std::uint64_t rows = written / xfer.BytesPerRow;
            std::uint8_t* chunk = page.getRawData() + received;
            for (std::uint64_t row = 1; row < rows; ++row)
                std::memmove(chunk + row * stride, chunk + row * xfer.BytesPerRow, stride);
            written = rows * stride;
        }
        if (written > 0) {
            received += written;
            state->valid_data = std::uint32_t(received);
            send(&ScanEventDelegate::scanPageNewData, state);
        }
        // What is ready is served at once while bytes flow; only a source
        // that has nothing yet is given time.
        runMainLoopSlice(written > 0 ? platform::Clock::duration::zero() : kEmptyChunkSlice);
    } while (result == TWRC_SUCCESS && (received < total || unknownLength));

    state->valid_data = std::uint32_t(received);
    page.resize(width, int(received / stride));
    page.setRawData();
    if (invert)
        ::invert(page);
    const bool failed = result != TWRC_SUCCESS && result != TWRC_XFERDONE;
    // A page the source ends before its first row is no page, though the
    // source calls its transfer done.
    if (failed || received == 0) {
        state->cancelled = ScanResultDeviceBusy;
        // A stop the application asked for breaks the transfer off on the
        // source's side; a Cancel in the source's own dialog ends it so.
        state->stopped = failed && (stopAsked || result == TWRC_CANCEL);
        state->reason = !beyondLimit.empty() ? beyondLimit
                        : !failed            ? std::string("the source ended the page without sending any rows")
                        : stopAsked          ? std::string("cancelled")
                                             : failedTransfer(result, setup, offered);
        const std::string of = info.ImageLength >= 0 ? " of " + std::to_string(info.ImageLength) : "";
        std::fprintf(stderr, "TWAIN: a page ended after %d%s rows: %s\n", page.h, of.c_str(), state->reason.c_str());
        keepCause(*state);
    }
    send(&ScanEventDelegate::scanPageDone, state);
    return state->cancelled;
}

std::string ScannerManagerTWAIN::failedTransfer(int result, const TW_SETUPMEMXFER& setup, std::uint64_t offered)
{
    std::string why = "the source cancelled the transfer";
    if (result != TWRC_CANCEL)
        why = "the source failed the transfer (condition code " + std::to_string(conditionCode()) + ")";
    if (setup.MinBufSize > offered)
        why += "; it asks for buffers of at least " + std::to_string(setup.MinBufSize) + " bytes, " +
               std::to_string(offered) + " were left in the page";
    return why;
}

int ScannerManagerTWAIN::conditionCode()
{
    TW_STATUS status{};
    gTWAINHandler->messageDS(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
}

void ScannerManagerTWAIN::closeRequest()
{
    if (transferring) {
        closeRequestWaiting = true;
        return;
    }
    scanned = false;
    TW_USERINTERFACE none{};
    gTWAINHandler->disableDS(&none);
    // Also when the user closed the dialog before any page: the scan is over.
    finishScan(ScanResultOK);
}
