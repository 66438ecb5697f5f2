// The scripted-driver back-end: the driver script's Lua state, the requests
// forwarded to its global functions, and the page loop.

#include "scanners/scripted/ScannerManagerVH2.hpp"

#include "scanners/scripted/ScanFunctions.hpp"
#include "scanners/scripted/ScriptState.hpp"
#include "scanners/scripted/VeltUsbModule.hpp"
#include "scanners/usb/SaneStatus.hpp"

#include "backend/PageThread.hpp"
#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Thread.hpp"
#include "scripting/LuaWrapper.hpp"

#include "lualib.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <type_traits>

namespace {

// Setting the extended scan on asks for at most this many background lines.
constexpr int kMaxBackgroundLines = 32;

// A value-initialized answer: false, 0, an empty string or an empty optional, and nothing at all
// for void. For an int status the 0 equals SANE_STATUS_GOOD, so a caller that reads statuses must
// not mistake this default for success.
template <class R>
R defaultResult()
{
    if constexpr (!std::is_void_v<R>)
        return R{};
}

// The script's global function `name` called with the arguments under the
// lock; R's default when there is no state or no such function. A Lua error
// is thrown as std::runtime_error.
template <class R, class... A>
R callDriver(const char* name, const A&... arguments)
{
    // Declared first, so it is released last: the function lookup, the call and the conversion of
    // the result into R all happen while the state is locked.
    ScriptLock lock;
    lua_State* L = driverScript().L;
    if (!L)
        return defaultResult<R>();
    LuaWrapper::Global target(name);
    return LuaWrapper::Call<R>(L, target, arguments...);
}

// callDriver for the application's requests: a Lua error is reported and
// gives the default.
template <class R, class... A>
R askDriver(const char* name, const A&... arguments)
{
    try {
        return callDriver<R>(name, arguments...);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scripted driver: %s: %s\n", name, error.what());
        return defaultResult<R>();
    }
}

// Whether the script defines the global function `name`.
bool scriptDefines(const char* name)
{
    // Something is pushed even for an undefined name (nil), so the one pop below balances the
    // stack in either case. A callable table does not count as defined, only a real function does.
    ScriptLock lock;
    lua_State* L = driverScript().L;
    if (!L)
        return false;
    lua_getglobal(L, name);
    const bool defined = lua_isfunction(L, -1);
    lua_pop(L, 1);
    return defined;
}

// The ScanResult of the script's status for a calibration or a scan start.
int startResult(int status)
{
    // Unlike in loopResult, an empty feeder is a failure here, because nothing has been scanned
    // yet. A cancel or an end of file falls to ScanResultError.
    switch (status) {
    case SANE_STATUS_GOOD: return ScanResultOK;
    case SANE_STATUS_NO_DOCS: return ScanResultNoDocuments;
    case SANE_STATUS_COVER_OPEN: return ScanResultCoverOpen;
    case SANE_STATUS_JAMMED: return ScanResultPaperJam;
    default: return ScanResultError;
    }
}

// The ScanResult with which the page loop ends on the script's status.
int loopResult(int status)
{
    switch (status) {
    case SANE_STATUS_GOOD:
    case SANE_STATUS_EOF:
    case SANE_STATUS_NO_DOCS: return ScanResultOK;  // the feeder ran empty
    // The code alone does not tell a cancel from a fault; readThread sets `stopped` beside it for
    // that.
    case SANE_STATUS_CANCELLED: return ScanResultDeviceBusy;
    case SANE_STATUS_JAMMED: return ScanResultPaperJam;
    case SANE_STATUS_COVER_OPEN: return ScanResultCoverOpen;
    default: return ScanResultError;
    }
}

// Run through lua_cpcall, so that an error raised while the libraries and functions are registered
// comes back as a status instead of reaching Lua's panic handler, which would end the process.
int prepareState(lua_State* L)
{
    luaL_openlibs(L);
    export_velt_usb(L);
    registerScanFunctions(L);
    return 0;
}

// Closes the process's driver-script state, ending a page left open.
void closeDriverScript()
{
    ScriptLock lock;
    DriverScriptState& script = driverScript();
    // Must come before the delegate is cleared and the state closed, since ending the open page
    // still reports to that delegate.
    abandonScriptPage("the driver script was closed in the middle of the page");
    if (script.L)
        lua_close(script.L);
    // With a null state, later callDriver calls answer their defaults instead of touching freed
    // memory.
    script.L = nullptr;
    script.delegate = nullptr;
}

// Makes the process's driver-script state and runs the script at `path`.
void openDriverScript(const std::string& path)
{
    closeDriverScript();
    lua_State* L = luaL_newstate();
    if (!L) {
        std::fprintf(stderr, "there were errors loading %s:\nno memory for a Lua state\n", path.c_str());
        return;
    }
    if (lua_cpcall(L, prepareState, nullptr) != 0) {
        std::fprintf(stderr, "there were errors loading %s:\n%s\n", path.c_str(), lua_tostring(L, -1));
        // The shared state was not set yet, so it stays null and every later request gets its
        // default.
        lua_close(L);
        return;
    }
    ScriptLock lock;
    // Set before the script runs, so code at the script's top level already finds the shared
    // state. It also stays set when loading fails; requests then find no function and give
    // defaults, unless the script had defined some before its error.
    driverScript().L = L;
    if (luaL_loadfile(L, path.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0) {
        // Null when the script raised something other than a string or number, such as a table.
        const char* message = lua_tostring(L, -1);
        std::fprintf(stderr, "there were errors loading %s:\n%s\n", path.c_str(), message ? message : "(no message)");
        lua_pop(L, 1);
    }
}

// The script's text answer kept in `into`, null when it gave none.
const char* askText(const char* name, std::string& into)
{
    std::optional<std::string> text = askDriver<std::optional<std::string>>(name);
    if (!text)
        return nullptr;
    // The pointer returned stays valid until the next answer to the same question replaces the
    // string. When the script gives no text, the old string is left alone.
    into = std::move(*text);
    return into.c_str();
}

template <class T>
std::unique_ptr<T> option(const char* table)
{
    return std::make_unique<T>(table);
}

}  // namespace

// Makes no option objects: the option getters return null until initScanner has run.
ScannerManagerVH2::ScannerManagerVH2(std::optional<std::string> bundlePath)
{
    const std::string bundle = bundlePath ? *bundlePath : platform::Bundle::main().path();
    openDriverScript(bundle + "/Contents/Resources/GL.vxr");
}

// The thread must be gone before the state is closed, because its loop keeps calling into the
// script. The caller must not hold the script lock here, or the thread could never finish its
// call.
ScannerManagerVH2::~ScannerManagerVH2()
{
    joinPageThread();
    closeDriverScript();
}

// The leading :: picks the shared helper, which this member's name would otherwise hide. It gets
// the cancel request as a callback.
void ScannerManagerVH2::joinPageThread()
{
    ::joinPageThread(pageThread, scanning, [this] { cancelScan(); });
}

void ScannerManagerVH2::initScanner()
{
    {
        ScriptLock lock;
        driverScript().delegate = nullptr;
    }
    // Each call replaces all the option objects, so pointers taken from the getters earlier are
    // dangling afterwards.
    brightness = option<FixpointOptionVH2>("brightness");
    contrast = option<FixpointOptionVH2>("contrast");
    gamma = option<TableVH2>("gamma_table");
    redGamma = option<TableVH2>("red_gamma_table");
    greenGamma = option<TableVH2>("green_gamma_table");
    blueGamma = option<TableVH2>("blue_gamma_table");
    tlx = option<FixpointOptionVH2>("tl_x");
    tly = option<FixpointOptionVH2>("tl_y");
    brx = option<FixpointOptionVH2>("br_x");
    bry = option<FixpointOptionVH2>("br_y");
    resolution = option<IntOptionVH2>("resolution");
    colors = option<MultipleChoiceOptionVH2>("mode");
    source = option<MultipleChoiceOptionVH2>("source");
    overscanTop = option<FixpointOptionVH2>("overscan_top");
    overscanBottom = option<FixpointOptionVH2>("overscan_bottom");
    backgroundLines = option<IntOptionVH2>("background_lines");
}

int ScannerManagerVH2::scanForScanner()
{
    return askDriver<bool>("scanForAndOpenScanner") ? ScanResultOK : ScanResultError;
}

void ScannerManagerVH2::closeScanner()
{
    joinPageThread();
    askDriver<void>("closeScanner");
}

// Only passes the request on. The page loop ends when the script's next readData or startScan
// answers with something other than success, or when no more pages are expected.
void ScannerManagerVH2::cancelScan()
{
    askDriver<void>("cancelScan");
}

void ScannerManagerVH2::flushMedia()
{
    askDriver<void>("flushMedia");
}

// The text is kept in a member so that the pointer outlives the call, until the next one. A failed
// call gives an empty string here, never null.
const char* ScannerManagerVH2::getDeviceVendor()
{
    vendor = askDriver<std::string>("getDeviceVendor");
    return vendor.c_str();
}

const char* ScannerManagerVH2::getDeviceModel()
{
    model = askDriver<std::string>("getDeviceModel");
    return model.c_str();
}

const char* ScannerManagerVH2::getInfo()
{
    return askText("getInfo", info);
}

const char* ScannerManagerVH2::getMessage()
{
    return askText("getMessage", message);
}

bool ScannerManagerVH2::sideAlignedADF()
{
    return askDriver<bool>("sideAlignedADF");
}

bool ScannerManagerVH2::isCalibrated()
{
    return askDriver<bool>("isCalibrated");
}

bool ScannerManagerVH2::needsCalibration()
{
    return askDriver<bool>("needsCalibration");
}

int ScannerManagerVH2::calibrate()
{
    // Not askDriver: its default of 0 would turn a Lua error into SANE_STATUS_GOOD, a successful
    // calibration.
    try {
        return startResult(callDriver<int>("calibrate"));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scripted driver: calibrate: %s\n", error.what());
        return ScanResultError;
    }
}

int ScannerManagerVH2::checkMedia()
{
    // Caught here for the same reason as in calibrate: a Lua error must not read as loaded media.
    try {
        switch (callDriver<int>("checkMedia")) {
        case SANE_STATUS_GOOD: return MediaStatusLoaded;
        case SANE_STATUS_NO_DOCS: return MediaStatusEmpty;
        default: return MediaStatusUnknown;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scripted driver: checkMedia: %s\n", error.what());
        return MediaStatusUnknown;
    }
}

bool ScannerManagerVH2::haveExtendedScan()
{
    // initScanner makes all the options together, so this one stands for the other two and for the
    // resolution.
    if (!overscanTop)
        return false;
    return overscanTop->GetMax() > 0 || overscanBottom->GetMax() > 0 || backgroundLines->GetMax() > 0;
}

void ScannerManagerVH2::setExtendedScan(bool on)
{
    if (!overscanTop)
        return;
    for (FixpointOptionVH2* overscan : {overscanTop.get(), overscanBottom.get()}) {
        // An inactive option is left as it is, but its current value still enters the figures
        // below.
        if (overscan->isActive())
            overscan->SetValue(on ? overscan->GetMax() : 0);
    }
    if (backgroundLines->isActive())
        backgroundLines->SetValue(on ? std::min(backgroundLines->GetMax(), kMaxBackgroundLines) : 0);
    // Overscans are in millimetres and become scan lines: 5 mm at 300 dpi is 300 * 5 / 25.4 =
    // 59.06, so 59. The figures are taken once, so a later change of resolution needs another call
    // to update them.
    const double dpi = resolution->GetVal();
    overBack = backgroundLines->GetVal();
    overPre = int(std::lrint(dpi * overscanTop->GetVal() / 25.4));
    overPost = int(std::lrint(dpi * overscanBottom->GetVal() / 25.4));
    extendedScan = on;
}

// The three figures are written even when the extended scan is off; the return value tells whether
// it was last set on.
bool ScannerManagerVH2::extendedScanWithBackgroundLines(int* background, int* pre, int* post)
{
    *background = overBack;
    *pre = overPre;
    *post = overPost;
    return extendedScan;
}

int ScannerManagerVH2::startScan(ScanEventDelegate* delegate, int pages, bool)
{
    joinPageThread();
    // Without them the page loop would take every missing answer for a page
    // delivered and never end.
    if (!scriptDefines("startScan") || !scriptDefines("readData"))
        return ScanResultError;
    int status;
    try {
        // Held across the setup and the first call, so the script starts with the new delegate and
        // counts. callDriver locks again inside, which works only because the lock is recursive.
        ScriptLock lock;
        driverScript().delegate = delegate;
        driverScript().expected_pages = pages;
        driverScript().pages_begun = 0;
        status = callDriver<int>("startScan");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scripted driver: startScan: %s\n", error.what());
        return ScanResultError;
    }
    if (status != SANE_STATUS_GOOD)
        return startResult(status);
    // Set before the thread exists: a short scan could otherwise clear the flag first and leave it
    // stuck at true.
    scanning = true;
    pageThread = platform::startThread("scripted pages", [this] { readThread(); });
    return ScanResultOK;
}

void ScannerManagerVH2::readThread()
{
    int result = ScanResultOK;
    std::string reason;
    bool stopped = false;
    // The scan ends on the script's `status` for what `step` names: a feeder
    // that ran empty is a normal end, a cancel a stop, anything else a fault
    // in its words.
    const auto endWith = [&](int status, const std::string& step) {
        result = loopResult(status);
        stopped = status == SANE_STATUS_CANCELLED;
        if (result != ScanResultOK && !stopped)
            reason = step + ": " + sane_status_text(SANE_Status(status));
    };
    const auto pagesBegun = [] {
        ScriptLock lock;
        return driverScript().pages_begun;
    };
    // Where a step of the scan stands: the page it began, else after the
    // last one.
    const auto where = [](int before, int after) {
        // From 2 to 3 pages begun gives "on page 3", 2 and 2 gives "after page 2", 0 and 0 "before
        // the first page".
        if (after > before)
            return "on page " + std::to_string(after);
        return before > 0 ? "after page " + std::to_string(before) : std::string("before the first page");
    };
    int before = 0;
    try {
        auto pagesExpected = [] {
            ScriptLock lock;
            // Only zero ends the loop, so a negative count runs until the script ends the scan.
            return driverScript().expected_pages != 0;
        };
        while (pagesExpected()) {
            before = pagesBegun();
            const int status = callDriver<int>("readData");
            if (status != SANE_STATUS_GOOD && status != SANE_STATUS_EOF) {
                endWith(status, "the driver script ended the scan " + where(before, pagesBegun()));
                break;
            }
            // Asked again after the page, so that no further sheet is started once the last wanted
            // page is in.
            if (!pagesExpected())
                break;
            before = pagesBegun();
            const int next = callDriver<int>("startScan", true);
            if (next != SANE_STATUS_GOOD) {
                endWith(next, "the driver script could not start the page " + where(before, before));
                break;
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "scripted driver: the scan ended on an error of the script: %s\n", error.what());
        result = ScanResultError;
        reason = "the driver script failed " + where(before, pagesBegun()) + ": " + error.what();
        ScriptLock lock;
        // Ends the half-delivered page before scanDone is sent below, so the delegate gets the two
        // in order.
        abandonScriptPage(reason);
    }
    ScanEventDelegate* receiver;
    {
        ScriptLock lock;
        // Copied under the lock but called without it, so the receiver's handler does not block
        // other users of the script state.
        receiver = driverScript().delegate;
    }
    auto done = std::make_shared<ScanState>();
    // Takes the ScanResult, not a yes or no; whether the user stopped the scan is in `stopped`.
    done->cancelled = result;
    done->reason = reason;
    done->stopped = stopped;
    // Has to precede scanDone, after which the thread may not touch any member.
    scanning = false;
    if (receiver)
        receiver->scanDone(done);
}
