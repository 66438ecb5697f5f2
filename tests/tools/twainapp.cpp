// twainapp: a TWAIN application for the tests, on TWAINHandler and the
// data source manager.
//
//   twainapp --list
//   twainapp --source NAME [--ui] [--buffer N] [--flavor F] --out DIR
//
// --list prints one line per source: product name, manufacturer, product
// family and version text, tab-separated. A scan opens the source named NAME,
// asks for memory transfers (and pixel flavour F when given), enables it
// (with its dialog for --ui) and transfers every page into DIR/page-N.pnm,
// offering buffers of N bytes (else the source's preferred size). Every
// triplet prints "DG/DAT/MSG RC CC" (the condition code read after a
// failure, else 0), every memory transfer "rows R bytes B" after it, and each
// source message "callback MSG_... from the main thread" or "... from another
// thread". With --ui the scan ends at the source's close request. Exit 0
// when the session ran to its end, 1 on a failure, 2 on bad usage; a scan
// that has not ended after a minute fails.

#include "image/ImageCodec.hpp"
#include "image/PNMCodec.hpp"
#include "image/Tone.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "scanners/twain/TWAINHandler.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs one TWAIN session and logs it: main parses the options, builds an App and calls list or
// scan. A scan opens the manager and the source, enables the source and then waits in the main run
// loop, where the source sets the pace. callback hands each source message over to the main
// thread; sourceMessage answers it by transferring pages or by ending the session through finish,
// whose done flag the waiting loop checks. Failures met on the way collect in one flag that
// becomes the exit status.
constexpr auto kScanDeadline = std::chrono::seconds(60);

// Set first thing in main, before a source can call back, because callback compares its own thread
// with it.
std::thread::id mainThread;

// A code missing from the table still prints, as hex of at least four digits: 5 gives "0x0005".
// The longest text, "0x" with eight digits and the end mark, takes 11 of the 16 bytes.
std::string codeName(const std::map<unsigned, const char*>& names, unsigned code)
{
    if (auto it = names.find(code); it != names.end())
        return it->second;
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04x", code);
    return hex;
}

std::string messageName(TW_UINT16 MSG)
{
    static const std::map<unsigned, const char*> names = {
        {MSG_GET, "MSG_GET"},           {MSG_SET, "MSG_SET"},
        {MSG_GETFIRST, "MSG_GETFIRST"}, {MSG_GETNEXT, "MSG_GETNEXT"},
        {MSG_RESET, "MSG_RESET"},       {MSG_XFERREADY, "MSG_XFERREADY"},
        {MSG_CLOSEDSREQ, "MSG_CLOSEDSREQ"}, {MSG_OPENDSM, "MSG_OPENDSM"},
        {MSG_CLOSEDSM, "MSG_CLOSEDSM"}, {MSG_OPENDS, "MSG_OPENDS"},
        {MSG_CLOSEDS, "MSG_CLOSEDS"},   {MSG_DISABLEDS, "MSG_DISABLEDS"},
        {MSG_ENABLEDS, "MSG_ENABLEDS"}, {MSG_ENDXFER, "MSG_ENDXFER"},
        {MSG_REGISTER_CALLBACK, "MSG_REGISTER_CALLBACK"}};
    return codeName(names, MSG);
}

std::string tripletName(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG)
{
    static const std::map<unsigned, const char*> groups = {{DG_CONTROL, "DG_CONTROL"}, {DG_IMAGE, "DG_IMAGE"}};
    static const std::map<unsigned, const char*> dats = {
        {DAT_CAPABILITY, "DAT_CAPABILITY"},       {DAT_IDENTITY, "DAT_IDENTITY"},
        {DAT_PARENT, "DAT_PARENT"},               {DAT_PENDINGXFERS, "DAT_PENDINGXFERS"},
        {DAT_SETUPMEMXFER, "DAT_SETUPMEMXFER"},   {DAT_USERINTERFACE, "DAT_USERINTERFACE"},
        {DAT_CALLBACK, "DAT_CALLBACK"},           {DAT_IMAGEINFO, "DAT_IMAGEINFO"},
        {DAT_IMAGEMEMXFER, "DAT_IMAGEMEMXFER"}};
    return codeName(groups, DG) + "/" + codeName(dats, DAT) + "/" + messageName(MSG);
}

struct Options {
    bool list = false;
    std::string source;
    bool ui = false;
    // 0 stands for the source's preferred size.
    TW_UINT32 buffer = 0;
    // Optional because 0 is itself a pixel flavour; only an empty value leaves the source's
    // setting alone.
    std::optional<TW_UINT16> flavor;
    std::string out;
};

// One session. Its state has no lock: source messages reach it only through the hop to the main
// thread that callback makes.
class App
{
public:
    explicit App(const Options& options)
        : options(options), handler(lengthPrefixed("Ondrel Tests").data(), lengthPrefixed("Ondrel").data(),
                                    lengthPrefixed("twainapp").data(), lengthPrefixed("1.0").data())
    {
    }

    int list();
    int scan();
    // A message of the source, on whatever thread it came.
    void sourceMessage(TW_UINT16 MSG);

private:
    // Prints the triplet's line; `toSource` says whom to ask for the condition.
    int report(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, int result, bool toSource);
    int toSource(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
    {
        return report(DG, DAT, MSG, handler.messageDS(DG, DAT, MSG, data), true);
    }
    int setOneValue(TW_UINT16 cap, TW_UINT16 value);
    bool transferPages();
    // One page into `bytes`; the last transfer's result.
    int transferPage(const TW_IMAGEINFO& info, std::vector<TW_UINT8>& bytes);
    void writePage(const TW_IMAGEINFO& info, std::vector<TW_UINT8>& bytes);
    // A failure sticks: finish(true) after a page that could not be written still leaves the
    // session failed. done is set before the stop, so the loop in scan finds it when runMode
    // returns.
    void finish(bool ok)
    {
        done = true;
        failed = failed || !ok;
        platform::RunLoop::main().stop();
    }

    const Options options;
    TWAINHandler handler;
    // Counts pages tried, starting at 1 for the first. A page that is not written uses up its
    // number too, so the file names can have gaps.
    int pageNumber = 0;
    bool done = false;
    bool failed = false;
};

// The way from the plain callback function to the session; null whenever no session is running.
App* app = nullptr;

TW_UINT16 callback(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16 MSG, TW_MEMREF)
{
    // Must be worked out here, on the source's thread: inside the lambda the answer would always
    // be the main thread.
    const bool onMain = std::this_thread::get_id() == mainThread;
    platform::performOnMainThread(
        [MSG, onMain] {
            std::printf("callback %s from %s\n", messageName(MSG).c_str(), onMain ? "the main thread" : "another thread");
            if (app)
                app->sourceMessage(MSG);
        },
        false);
    return TWRC_SUCCESS;
}

// The result comes back unchanged, so a call can be wrapped in report and still be tested. The
// status query bypasses the method toSource, whose name the parameter hides here; it is therefore
// not logged and cannot lead back into report. Only TWRC_FAILURE is looked up; other codes print a
// condition of 0.
int App::report(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, int result, bool toSource)
{
    TW_STATUS status{};
    if (result == TWRC_FAILURE) {
        if (toSource)
            handler.messageDS(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
        else
            DSM_Entry(&handler.appIdentity, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    }
    std::printf("%s %d %d\n", tripletName(DG, DAT, MSG).c_str(), result, status.ConditionCode);
    return result;
}

int App::list()
{
    report(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, handler.openDSM(), false);
    // Each successful step leaves the source's identity in dsIdentity. The first result other than
    // success ends the walk, which is also how the end of the list shows; with no sources nothing
    // is printed between the two manager lines.
    for (TW_UINT16 MSG = MSG_GETFIRST; handler.selectDS(MSG) == TWRC_SUCCESS; MSG = MSG_GETNEXT) {
        const TW_IDENTITY& id = handler.dsIdentity;
        std::printf("%s\t%s\t%s\t%s\n", identityText(id.ProductName).c_str(), identityText(id.Manufacturer).c_str(),
                    identityText(id.ProductFamily).c_str(), identityText(id.Version.Info).c_str());
    }
    report(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, handler.closeDSM(), false);
    return 0;
}

int App::setOneValue(TW_UINT16 capCode, TW_UINT16 value)
{
    TW_CAPABILITY cap{capCode, TWON_ONEVALUE, nullptr};
    TWAINHandler::setupOneValue(cap, TWTY_UINT16, TW_UINT32(value));
    // The source gets the address of cap and could change its handle, so the container made here
    // is remembered and freed by its own handle, whether or not the setting was accepted.
    TW_HANDLE ours = cap.hContainer;
    const int result = toSource(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap);
    DSM_MemFree(ours);
    return result;
}

int App::scan()
{
    report(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, handler.openDSM(), false);
    bool found = false;
    // found is tested before the next step, so the walk stops with dsIdentity still on the
    // matching source, the one openDS then opens. The name must match exactly, case included.
    for (TW_UINT16 MSG = MSG_GETFIRST; !found; MSG = MSG_GETNEXT) {
        if (report(DG_CONTROL, DAT_IDENTITY, MSG, handler.selectDS(MSG), false) != TWRC_SUCCESS)
            break;
        found = identityText(handler.dsIdentity.ProductName) == options.source;
    }
    if (!found) {
        std::fprintf(stderr, "twainapp: no source named %s\n", options.source.c_str());
        return 1;
    }
    if (report(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, handler.openDS(), false) != TWRC_SUCCESS)
        return 1;
    // Registered before the source is enabled, since MSG_XFERREADY can come as soon as it is. The
    // result is only logged; the scan goes on either way.
    report(DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, handler.registerCallback(callback, 0), false);
    if (setOneValue(ICAP_XFERMECH, TWSX_MEMORY) != TWRC_SUCCESS)
        return 1;
    if (options.flavor && setOneValue(ICAP_PIXELFLAVOR, *options.flavor) != TWRC_SUCCESS)
        return 1;
    TW_USERINTERFACE ui{TW_BOOL(options.ui), 0, nullptr};
    if (report(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, handler.enableDS(&ui), true) != TWRC_SUCCESS)
        return 1;

    const auto deadline = platform::Clock::now() + kScanDeadline;
    // Messages are handled inside runMode, so page transfers run within this loop. The deadline is
    // checked only between turns: idle waits notice it within about 100 ms, while a transfer under
    // way is not cut short.
    while (!done && platform::Clock::now() < deadline)
        platform::RunLoop::main().runMode(platform::kDefaultRunLoopMode, std::chrono::milliseconds(100), false);
    if (!done) {
        std::fprintf(stderr, "twainapp: the scan did not end within %lld s\n",
                     static_cast<long long>(kScanDeadline.count()));
        failed = true;
    }
    // Closing runs in the reverse order of opening: disable, close the source, close the manager.
    // A scan that timed out comes through here too.
    if (handler.dsEnabled) {
        TW_USERINTERFACE none{};
        report(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, handler.disableDS(&none), true);
    }
    report(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, handler.closeDS(), false);
    report(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, handler.closeDSM(), false);
    return failed ? 1 : 0;
}

// Messages after the end are ignored. When transferPages fails it has already called
// finish(false), so only success is left to handle here. With the dialog open, success does not
// end the session: the user may scan again until the source asks to be closed.
void App::sourceMessage(TW_UINT16 MSG)
{
    if (done)
        return;
    if (MSG == MSG_CLOSEDSREQ)
        finish(true);
    else if (MSG == MSG_XFERREADY && transferPages() && !options.ui)
        finish(true);
}

bool App::transferPages()
{
    // The 1 only gets the loop started; MSG_ENDXFER then overwrites it with what the source still
    // holds. For two pages Count goes 1, 1, 0. A feeder that does not know its number reports
    // 0xFFFF, which keeps the loop going.
    TW_PENDINGXFERS pending{1, 0};
    while (pending.Count != 0) {
        TW_IMAGEINFO info{};
        if (toSource(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != TWRC_SUCCESS)
            return finish(false), false;
        std::vector<TW_UINT8> bytes;
        const int result = transferPage(info, bytes);
        ++pageNumber;
        // Only a completed page is written, but MSG_ENDXFER follows any outcome, as the source
        // needs it before it can move on to the next image.
        if (result == TWRC_XFERDONE)
            writePage(info, bytes);
        if (toSource(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) != TWRC_SUCCESS)
            return finish(false), false;
    }
    return true;
}

int App::transferPage(const TW_IMAGEINFO& info, std::vector<TW_UINT8>& bytes)
{
    TW_SETUPMEMXFER setup{};
    toSource(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup);
    const TW_UINT32 length = options.buffer ? options.buffer : setup.Preferred;
    // Bytes in a row without padding, rounded up: 2550 pixels of 1 bit give (2550 + 7) / 8 = 319.
    // A negative width, which TWAIN uses for unknown, counts as 0 and so gives 0.
    const std::size_t packed = (std::size_t(std::max<int>(info.ImageWidth, 0)) * std::size_t(std::max<int>(info.BitsPerPixel, 0)) + 7) / 8;
    std::vector<TW_UINT8> chunk(length);
    for (;;) {
        // Filled afresh on each turn, because the source writes its answers into it. The memory
        // stays the application's, and chunk is reused for every strip.
        TW_IMAGEMEMXFER xfer{};
        xfer.Compression = TWON_DONTCARE16;
        xfer.BytesPerRow = xfer.Columns = xfer.Rows = xfer.XOffset = xfer.YOffset = xfer.BytesWritten =
            TWON_DONTCARE32;
        xfer.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, length, chunk.data()};
        const int result = toSource(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
        if (result != TWRC_SUCCESS && result != TWRC_XFERDONE)
            return result;
        // The count comes from the source; limiting it to the buffer's length keeps the copies
        // below inside chunk.
        const TW_UINT32 written = std::min(xfer.BytesWritten, length);
        std::printf("rows %u bytes %u\n", xfer.Rows, written);
        // Rows without padding, or of unknown width, are taken as they came. Otherwise each row is
        // trimmed: 10 rows of 320 bytes with 319 packed add 3190 bytes, and a row not wholly
        // within the bytes written is left out.
        if (xfer.BytesPerRow == packed || packed == 0) {
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + written);
        } else {
            // Padded rows: keep each row's pixels.
            for (TW_UINT32 row = 0; row < xfer.Rows && (row + 1) * std::size_t(xfer.BytesPerRow) <= written; ++row)
                bytes.insert(bytes.end(), chunk.begin() + row * xfer.BytesPerRow,
                             chunk.begin() + row * xfer.BytesPerRow + packed);
        }
        // Tested after the copy, since the transfer that answers TWRC_XFERDONE carries the page's
        // last rows.
        if (result == TWRC_XFERDONE)
            return result;
    }
}

void App::writePage(const TW_IMAGEINFO& info, std::vector<TW_UINT8>& bytes)
{
    if (bytes.empty()) {
        // A page that ended before its first row holds nothing to write.
        std::fprintf(stderr, "twainapp: page %d ended with no rows; not written\n", pageNumber);
        failed = true;
        return;
    }
    Image page;
    // At least 1, as the next line divides by it: 24 bits per pixel in 3 samples give 8 bits per
    // sample.
    page.spp = TW_UINT8(std::max<int>(info.SamplesPerPixel, 1));
    page.bps = TW_UINT8(info.BitsPerPixel / page.spp);
    page.w = std::max(info.ImageWidth, 1);
    // Depends on the samples, depth and width set above, so it has to come after them.
    const std::size_t stride = page.stridefill();
    // The height follows from the bytes received, not from the announced length, so a page of
    // unknown length or one cut short still fits. With a stride of 319, 3200 bytes make 10 rows
    // and the 10 bytes left over are dropped.
    page.resize(page.w, int(bytes.size() / stride));
    std::memcpy(page.getRawData(), bytes.data(), std::size_t(page.h) * stride);
    page.setRawData();
    page.setResolution(int(fix32ToReal(info.XResolution)), int(fix32ToReal(info.YResolution)));
    // Goes by the flavour asked for on the command line; when none was given the comparison is
    // false and the pixels stay as they came.
    if (options.flavor == TWPF_VANILLA)
        invert(page);  // 0 was the lightest shade
    const std::string file = options.out + "/page-" + std::to_string(pageNumber) + ".pnm";
    // A page that cannot be written marks the session failed, but the remaining pages are still
    // transferred.
    if (!ImageCodec::Write(file, page)) {
        std::fprintf(stderr, "twainapp: %s: not written\n", file.c_str());
        failed = true;
    }
}

int usage()
{
    std::fprintf(stderr, "usage: twainapp --list\n"
                         "       twainapp --source NAME [--ui] [--buffer N] [--flavor F] --out DIR\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    mainThread = std::this_thread::get_id();
    platform::RunLoop::main();
    ImageCodec::registerCodec("pnm", &pnm_loader());
    Options options;
    static const option longOptions[] = {{"list", no_argument, nullptr, 'l'},   {"source", required_argument, nullptr, 's'},
                                         {"ui", no_argument, nullptr, 'u'},     {"buffer", required_argument, nullptr, 'b'},
                                         {"flavor", required_argument, nullptr, 'f'}, {"out", required_argument, nullptr, 'o'},
                                         {nullptr, 0, nullptr, 0}};
    // The short option string is empty, so only the long names are accepted; the letters merely
    // serve as case labels.
    for (int c; (c = getopt_long(argc, argv, "", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'l': options.list = true; break;
        case 's': options.source = optarg; break;
        case 'u': options.ui = true; break;
        // Text that is not a number reads as 0, which selects the preferred size.
        case 'b': options.buffer = TW_UINT32(std::strtoul(optarg, nullptr, 10)); break;
        case 'f': options.flavor = TW_UINT16(std::strtoul(optarg, nullptr, 10)); break;
        case 'o': options.out = optarg; break;
        default: return usage();
        }
    }
    // The middle test rejects --list together with --source as well as neither of them, as both
    // sides are then equal.
    if (optind != argc || options.list == !options.source.empty() || (!options.list && options.out.empty()))
        return usage();
    // Line buffering even into a pipe or file, so the log is complete up to the point where a
    // source hangs or crashes.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    App session(options);
    app = &session;
    const int status = options.list ? session.list() : session.scan();
    // Cleared before session is destroyed, so a message handled later is printed but no longer
    // reaches the App.
    app = nullptr;
    return status;
}
