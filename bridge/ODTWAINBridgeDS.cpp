// The bridge data source: DS_Entry, the source's identity, opening and
// closing the link to the program, and what the timers do.

#include "bridge/ODTWAINBridgeDS.hpp"

#include "bridge/BridgeLog.hpp"
#include "bridge/DebugNames.hpp"

#include "platform/foundation/Bundle.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <thread>

extern "C" __attribute__((visibility("default"))) TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 DG, TW_UINT16 DAT,
                                                                     TW_UINT16 MSG, TW_MEMREF data);

namespace {

constexpr const char* kBridgeName = "Ondrel Bridge";
constexpr std::chrono::seconds kPollInterval{1};
// The identity's version text, length-prefixed in a TW_STR32.
constexpr std::size_t kInfoCharacters = 31;
// A host whose product name begins so waits for a ready message before each page.
constexpr std::string_view kReadyPerPageHost = "Adobe Photoshop";
constexpr std::chrono::milliseconds kReadyPerPageDelay{100};

void setText(TW_STR32& field, std::string_view text, std::size_t limit = sizeof(TW_STR32) - 2)
{
    const std::size_t length = std::min(text.size(), limit);
    std::memset(field, 0, sizeof field);
    field[0] = TW_UINT8(length);
    std::memcpy(field + 1, text.data(), length);
}

// A host's identity text: taken as zero-terminated when it begins with a
// letter or digit (hosts that fill the field as C text), else as
// length-prefixed. Never read beyond the field.
std::string hostText(const TW_STR32& field)
{
    const auto* bytes = reinterpret_cast<const char*>(field);
    if (std::isalnum(field[0]))
        return std::string(bytes, strnlen(bytes, sizeof field));
    return std::string(bytes + 1, std::min<std::size_t>(field[0], sizeof field - 1));
}

// The bundle the module was loaded from: its path, as the manager named it,
// ends in <bundle>/Contents/MacOS/<module>.
std::string ownBundlePath()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&DS_Entry), &info) || !info.dli_fname)
        return "";
    std::filesystem::path path = std::filesystem::path(info.dli_fname).lexically_normal();
    for (int i = 0; i < 3; ++i)
        path = path.parent_path();
    return path.string();
}

}  // namespace

ODTWAINBridgeDS& ODTWAINBridgeDS::shared()
{
    // Never destroyed: the host may still call in while the process exits.
    static ODTWAINBridgeDS* bridge = new ODTWAINBridgeDS;
    return *bridge;
}

ODTWAINBridgeDS::ODTWAINBridgeDS()
    : timers(
          lock, [this] { timerAction(); }, [this] { startScan(); }),
      mDSM_Entry(DSM_Entry), bundlePath(ownBundlePath())
{
    mIdentity.Version.MajorNum = 1;
    mIdentity.Version.MinorNum = 0;
    mIdentity.Version.Language = TWLG_USA;
    mIdentity.Version.Country = TWCY_USA;
    const std::optional<platform::Bundle> bundle = platform::Bundle::atPath(bundlePath);
    if (bundle && !bundlePath.empty())
        setText(mIdentity.Version.Info, bundle->version(), kInfoCharacters);
    else
        bridgeLog("Warning: could not lookup the \"%s.ds\" bundle!", kBridgeName);
    mIdentity.ProtocolMajor = 1;
    mIdentity.ProtocolMinor = 9;
    mIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE | DF_DS2;
    setText(mIdentity.Manufacturer, "Varnholt");
    setText(mIdentity.ProductFamily, "Ondrel TWAIN Bridge");
    setText(mIdentity.ProductName, kBridgeName);
    mImageLayout = defaultImageLayout();
    if (!bundlePath.empty())
        loadDebugNames(bundlePath + "/Contents/Resources/DSDebug.plist");
}

int ODTWAINBridgeDS::findIndex(TW_UINT16 value, const TW_UINT16* list, int count)
{
    for (int i = 0; i < count; ++i) {
        if (list[i] == value)
            return i;
    }
    return -1;
}

TW_UINT16 ODTWAINBridgeDS::entry(TW_IDENTITY* origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    std::unique_lock hold(lock);
    // DAT_STATUS reports what the call before it left.
    if (!(DG == DG_CONTROL && DAT == DAT_STATUS))
        conditionCode = TWCC_SUCCESS;
    if (MSG != MSG_PROCESSEVENT)
        traceTriplet(DG, DAT, MSG);
    TW_UINT16 result;
    if (DG == DG_CONTROL)
        result = control(origin, DAT, MSG, data);
    else if (DG == DG_IMAGE)
        result = image(DAT, MSG, data);
    else if (DG == DG_AUDIO)
        result = TWRC_FAILURE;
    else
        result = fail(TWCC_BADPROTOCOL);
    if (result == TWRC_FAILURE)
        traceFailure(result, conditionCode);
    return result;
}

// --- Identity ---------------------------------------------------------------

TW_UINT16 ODTWAINBridgeDS::identity(TW_IDENTITY* origin, TW_UINT16 MSG, TW_IDENTITY* record)
{
    switch (MSG) {
    case MSG_GET:
        // Answered from memory: the manager asks every source it finds.
        if (record) {
            mIdentity.Id = record->Id;
            *record = mIdentity;
        }
        return TWRC_SUCCESS;
    case MSG_OPENDS:
        if (origin)
            recordHost(*origin);
        if (mCurrentState != 35)
            return fail(TWCC_SEQERROR);
        if (record) {
            // The Id the manager gave: callbacks name the source by it.
            mIdentity.Id = record->Id;
            *record = mIdentity;
        }
        // A source without the program behind it would leave the host
        // waiting for pages that never come.
        if (!open())
            return fail(TWCC_BUMMER);
        mCurrentState = 40;
        return TWRC_SUCCESS;
    case MSG_CLOSEDS:
        if (mCurrentState != 40)
            return fail(TWCC_SEQERROR);
        close();
        mCurrentState = 35;
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}

void ODTWAINBridgeDS::recordHost(const TW_IDENTITY& host)
{
    application = hostText(host.ProductName);
    application_ver = hostText(host.Version.Info);
    bridgeLog("Application: \"%s\"", application.c_str());
    bridgeLog("Version: \"%s\"", application_ver.c_str());
    bridgeLog("TWAIN %d.%d", host.ProtocolMajor, host.ProtocolMinor);
}

// --- The program ------------------------------------------------------------

bool ODTWAINBridgeDS::open()
{
    const std::optional<std::string> applicationPath = applicationPathFromLink(bundlePath);
    if (!applicationPath) {
        bridgeLog("failed to read app link");
        return false;
    }
    connection = ScanServerLink::connect(*applicationPath);
    return connection != nullptr;
}

void ODTWAINBridgeDS::close()
{
    timers.stop();
    connection.reset();
    // The next session describes its own pages.
    mImageInfo = TW_IMAGEINFO{};
    scanBytesRead = 0;
}

void ODTWAINBridgeDS::timerAction()
{
    const std::optional<std::uint32_t> waiting = connection ? connection->availableImages() : std::nullopt;
    if (waiting.value_or(0) > 0) {
        timers.stopPoll();
        scanBytesRead = 0;
        startScan();
        return;
    }
    const std::optional<bool> cancelled = waiting ? connection->wasCancelled() : std::nullopt;
    if (!cancelled) {
        // The program went away or answers outside its protocol: no page
        // will come, and the host is asked to end the session.
        bridgeLog("the program does not answer; the session is ended");
        cancelScan();
    } else if (*cancelled) {
        // The poll goes on: the request repeats until the host disables.
        cancelScan();
    }
}

void ODTWAINBridgeDS::startScan()
{
    bridgeLog("startScan state is: %d", mCurrentState);
    mCurrentState = 60;
    bridgeLog("startScan state is: %d\n", mCurrentState);
    if (!sendCallback(MSG_XFERREADY))
        bridgeLog("start scan callback failed");
}

void ODTWAINBridgeDS::cancelScan()
{
    if (!sendCallback(MSG_CLOSEDSREQ))
        bridgeLog("cancel scan callback failed");
}

bool ODTWAINBridgeDS::sendCallback(TW_UINT16 message)
{
    TW_CALLBACK callback{nullptr, 0, message};
    TW_IDENTITY origin = mIdentity;
    TW_IDENTITY destination = mAppID;
    const bool addressed = m_newdsm;
    const DSMENTRYPROC manager = mDSM_Entry;
    // The host may answer by calling DS_Entry on this very thread.
    lock.unlock();
    const TW_UINT16 result = manager(&origin, addressed ? &destination : nullptr, DG_CONTROL, DAT_CALLBACK,
                                     MSG_INVOKE_CALLBACK, &callback);
    lock.lock();
    return result == TWRC_SUCCESS;
}

void ODTWAINBridgeDS::pauseUnlocked(std::chrono::milliseconds pause)
{
    lock.unlock();
    std::this_thread::sleep_for(pause);
    lock.lock();
}

bool ODTWAINBridgeDS::readyPerPage() const
{
    return application.compare(0, kReadyPerPageHost.size(), kReadyPerPageHost) == 0;
}

void ODTWAINBridgeDS::startPolling()
{
    timers.startPoll(kPollInterval);
}

void ODTWAINBridgeDS::scheduleReadyPerPage()
{
    timers.scheduleStart(kReadyPerPageDelay);
}

// --- The module's entry -----------------------------------------------------

extern "C" TW_UINT16 DS_Entry(TW_IDENTITY* origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    // Nothing may unwind into a host written in C.
    try {
        return ODTWAINBridgeDS::shared().entry(origin, DG, DAT, MSG, data);
    } catch (const std::exception& error) {
        bridgeLog("%s", error.what());
    } catch (...) {
        bridgeLog("unexpected failure");
    }
    return TWRC_FAILURE;
}
