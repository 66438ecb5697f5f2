// The DG_CONTROL triplets of the bridge and its capabilities.
//
// The capabilities describe a fixed device: the program decides resolution,
// colour, paper source and processing with its own settings. What a host
// sets is accepted or refused but changes the pages only through the
// transfer mechanism, the progress indicator and the pixel flavour of
// black-and-white pages. The table below is the whole behaviour: one row per
// capability, in the order CAP_SUPPORTEDCAPS lists them, one answer per
// message.

#include "bridge/ODTWAINBridgeDS.hpp"

#include "bridge/BridgeLog.hpp"
#include "bridge/DebugNames.hpp"

#include "scanners/twain/TWAINHandler.hpp"

#include <algorithm>
#include <array>
#include <cstring>

// What one message answers for one capability.
struct ODTWAINBridgeDS::CapabilityAnswer {
    enum class Reply : std::uint8_t {
        BadCap,      // TWRC_FAILURE, TWCC_BADCAP
        Nothing,     // success without a container: the host's record as passed
        One,         // a one-value of `type` holding `value`
        Current,     // a one-value of `type` holding `field`
        Supported,   // the array of every capability in the table
        Mechanisms,  // the enumeration {native, memory} at the current mechanism
        PixelTypes,  // the enumeration {RGB, grey, black-and-white} at index 0
        BitDepth,    // a one-value by the pixel type: 1 black-and-white, 8 grey and RGB, else nothing
        Range,       // the FIX32 range -1000 to 1000, step 1, at 0
        // Messages that set:
        Ignore,        // the value read when there is one, no effect
        IgnoreOne,     // a one-value required, no effect
        Store,         // a one-value required, stored in `field` when at most `value`
        Only,          // a one-value equal to `value` accepted, any other refused
        SetMechanism,  // ICAP_XFERMECH's own rule
        ResetTo,       // `field` = `value`, answered as a one-value of `type`
    };
    // The object's fields a capability shows or changes.
    enum class Field : std::uint8_t { None, ShowProgress, TransferMode, PixelType, PixelFlavor };

    Reply reply;
    TW_UINT16 type = 0;
    TW_INT32 value = 0;
    Field field = Field::None;
    const char* note = nullptr;  // logged with the value a host sets
};

namespace {

using Answer = ODTWAINBridgeDS::CapabilityAnswer;
using Reply = Answer::Reply;
using Field = Answer::Field;

constexpr Answer kBadCap{Reply::BadCap};
constexpr Answer kNothing{Reply::Nothing};
constexpr Answer kIgnore{Reply::Ignore};
constexpr Answer kTrue{Reply::One, TWTY_BOOL, 1};
constexpr Answer one(TW_UINT16 type, TW_INT32 value)
{
    return {Reply::One, type, value};
}
constexpr Answer current(TW_UINT16 type, Field field)
{
    return {Reply::Current, type, 0, field};
}

struct CapabilityAnswers {
    TW_UINT16 cap;
    Answer get, getCurrent, getDefault, set, reset;
};

constexpr TW_INT32 kAnyValue = 0xFFFF;

// ORDER CAPLIST: the order of CAP_SUPPORTEDCAPS's array.
constexpr std::array<CapabilityAnswers, 27> kCapabilities{{
    {CAP_SUPPORTEDCAPS, {Reply::Supported}, kBadCap, kBadCap, kBadCap, kBadCap},
    {CAP_XFERCOUNT, one(TWTY_INT16, -1), one(TWTY_INT16, -1), one(TWTY_INT16, -1), kIgnore, one(TWTY_INT16, -1)},
    {CAP_UICONTROLLABLE, kTrue, kTrue, kTrue, kIgnore, kTrue},
    {CAP_INDICATORS, kTrue, current(TWTY_BOOL, Field::ShowProgress), kTrue,
     {Reply::Store, 0, kAnyValue, Field::ShowProgress}, {Reply::ResetTo, TWTY_BOOL, 1, Field::ShowProgress}},
    {CAP_DEVICEONLINE, kTrue, kTrue, kBadCap, kBadCap, kBadCap},
    {CAP_DUPLEX, one(TWTY_UINT16, TWDX_1PASSDUPLEX), one(TWTY_UINT16, TWDX_1PASSDUPLEX), kBadCap, kBadCap, kBadCap},
    {CAP_DUPLEXENABLED, kTrue, kTrue, kBadCap, kBadCap, kBadCap},
    {CAP_PAPERDETECTABLE, kTrue, kTrue, kTrue, kBadCap, kTrue},
    {CAP_AUTOFEED, kTrue, kTrue, kTrue, kBadCap, kTrue},
    {CAP_FEEDERENABLED, kTrue, kTrue, kTrue, {Reply::Ignore, 0, 0, Field::None, "Value: %d"}, kTrue},
    {CAP_FEEDERLOADED, kTrue, kNothing, kTrue, kBadCap, kNothing},
    {ICAP_XFERMECH, {Reply::Mechanisms}, current(TWTY_UINT16, Field::TransferMode), one(TWTY_UINT16, TWSX_MEMORY),
     {Reply::SetMechanism}, {Reply::ResetTo, TWTY_UINT16, TWSX_MEMORY, Field::TransferMode}},
    {ICAP_COMPRESSION, one(TWTY_UINT16, TWCP_NONE), one(TWTY_UINT16, TWCP_NONE), one(TWTY_UINT16, TWCP_NONE),
     {Reply::Only, 0, TWCP_NONE}, one(TWTY_UINT16, TWCP_NONE)},
    {ICAP_PIXELTYPE, {Reply::PixelTypes}, current(TWTY_UINT16, Field::PixelType), one(TWTY_UINT16, TWPT_RGB),
     {Reply::Store, 0, kAnyValue, Field::PixelType}, one(TWTY_UINT16, TWPT_RGB)},
    {ICAP_UNITS, one(TWTY_UINT16, TWUN_INCHES), one(TWTY_UINT16, TWUN_INCHES), one(TWTY_UINT16, TWUN_PIXELS),
     {Reply::Only, 0, TWUN_INCHES}, one(TWTY_UINT16, TWUN_INCHES)},
    {ICAP_XRESOLUTION, kNothing, kNothing, kNothing, kIgnore, kNothing},
    {ICAP_YRESOLUTION, kNothing, kNothing, kNothing, kIgnore, kNothing},
    {ICAP_XNATIVERESOLUTION, kNothing, kNothing, kNothing, kBadCap, kNothing},
    {ICAP_YNATIVERESOLUTION, kNothing, kNothing, kNothing, kBadCap, kNothing},
    {ICAP_PHYSICALWIDTH, kNothing, kNothing, kNothing, kBadCap, kNothing},
    {ICAP_PHYSICALHEIGHT, kNothing, kNothing, kNothing, kBadCap, kNothing},
    {ICAP_BITORDER, one(TWTY_UINT16, TWBO_MSBFIRST), one(TWTY_UINT16, TWBO_MSBFIRST), one(TWTY_UINT16, TWBO_MSBFIRST),
     kBadCap, one(TWTY_UINT16, TWBO_MSBFIRST)},
    {ICAP_PIXELFLAVOR, one(TWTY_UINT16, TWPF_CHOCOLATE), current(TWTY_UINT16, Field::PixelFlavor),
     one(TWTY_UINT16, TWPF_CHOCOLATE), {Reply::Store, 0, TWPF_VANILLA, Field::PixelFlavor, "flavour: %d"},
     one(TWTY_UINT16, TWPF_CHOCOLATE)},
    {ICAP_PLANARCHUNKY, one(TWTY_UINT16, TWPC_CHUNKY), one(TWTY_UINT16, TWPC_CHUNKY), one(TWTY_UINT16, TWPC_CHUNKY),
     kBadCap, kBadCap},
    {ICAP_BITDEPTH, {Reply::BitDepth}, kBadCap, kBadCap, {Reply::IgnoreOne}, kBadCap},
    {ICAP_BRIGHTNESS, {Reply::Range}, kNothing, one(TWTY_INT32, 0), kIgnore, kNothing},
    {ICAP_CONTRAST, {Reply::Range}, kNothing, one(TWTY_INT32, 0), kIgnore, kNothing},
}};

const CapabilityAnswers* findCapability(TW_UINT16 cap)
{
    const auto found = std::find_if(kCapabilities.begin(), kCapabilities.end(),
                                    [cap](const CapabilityAnswers& row) { return row.cap == cap; });
    return found == kCapabilities.end() ? nullptr : &*found;
}

const Answer& answerFor(const CapabilityAnswers& row, TW_UINT16 MSG)
{
    switch (MSG) {
    case MSG_GET:
        return row.get;
    case MSG_GETCURRENT:
        return row.getCurrent;
    case MSG_GETDEFAULT:
        return row.getDefault;
    case MSG_SET:
        return row.set;
    default:
        return row.reset;
    }
}

const char* unknownCapabilityMessage(TW_UINT16 MSG)
{
    switch (MSG) {
    case MSG_GET:
        return "controlCapabilityGet: unknown capability: %d";
    case MSG_GETCURRENT:
        return "controlCapabilityGetCurrent: unknown capability: %d";
    case MSG_GETDEFAULT:
        return "controlCapabilityGetDefault: unknown capability: %d";
    case MSG_SET:
        return "controlCapabilitySet: unknown capability: %d";
    default:
        return "controlCapabilityReset: unknown capability: %d";
    }
}

constexpr TW_UINT16 kMechanisms[] = {TWSX_NATIVE, TWSX_MEMORY};
constexpr TW_UINT16 kPixelTypes[] = {TWPT_RGB, TWPT_GRAY, TWPT_BW};

}  // namespace

TW_UINT16 ODTWAINBridgeDS::control(TW_IDENTITY* origin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    switch (DAT) {
    case DAT_CAPABILITY:
        return capability(MSG, static_cast<TW_CAPABILITY*>(data));
    case DAT_EVENT:
        // The source owns no events of the host's.
        if (data)
            static_cast<TW_EVENT*>(data)->TWMessage = MSG_NULL;
        return TWRC_NOTDSEVENT;
    case DAT_IDENTITY:
        return identity(origin, MSG, static_cast<TW_IDENTITY*>(data));
    case DAT_PENDINGXFERS: {
        auto* pending = static_cast<TW_PENDINGXFERS*>(data);
        const TW_UINT16 result = pendingTransfers(MSG, pending);
        if (pending)
            bridgeLog("PENDINGXFERS: returning %d", pending->Count);
        return result;
    }
    case DAT_SETUPMEMXFER:
        return setupMemoryTransfer(MSG, static_cast<TW_SETUPMEMXFER*>(data));
    case DAT_STATUS: {
        if (MSG != MSG_GET)
            return fail(TWCC_BADPROTOCOL);
        auto* status = static_cast<TW_STATUS*>(data);
        if (!status)
            return fail(TWCC_BADVALUE);
        *status = TW_STATUS{conditionCode, 0};
        conditionCode = TWCC_SUCCESS;
        return TWRC_SUCCESS;
    }
    case DAT_USERINTERFACE:
        return userInterface(origin, MSG, static_cast<TW_USERINTERFACE*>(data));
    case DAT_XFERGROUP:
        if (admit(MSG == MSG_GET, inStates(40, 60), data) != TWRC_SUCCESS)
            return TWRC_FAILURE;
        *static_cast<TW_UINT16*>(data) = TW_UINT16(DG_IMAGE);  // the record's low half
        return TWRC_SUCCESS;
    case DAT_ENTRYPOINT: {
        if (MSG != MSG_SET)
            return fail(TWCC_BADPROTOCOL);
        const auto* entryPoint = static_cast<const TW_ENTRYPOINT*>(data);
        if (!entryPoint || !entryPoint->DSM_Entry)
            return fail(TWCC_BADVALUE);
        mDSM_Entry = entryPoint->DSM_Entry;
        m_newdsm = true;
        return TWRC_SUCCESS;
    }
    }
    return fail(TWCC_BADPROTOCOL);
}

// --- Capabilities -----------------------------------------------------------

TW_UINT16 ODTWAINBridgeDS::capability(TW_UINT16 MSG, TW_CAPABILITY* cap)
{
    switch (MSG) {
    case MSG_GET:
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
        if (mCurrentState == 35)
            return fail(TWCC_SEQERROR);
        break;
    case MSG_SET:
    case MSG_RESET:
        if (mCurrentState > 60)
            return fail(TWCC_SEQERROR);
        break;
    default:
        bridgeLog("controlCapability: unknown message type: %d", MSG);
        return fail(TWCC_BADPROTOCOL);
    }
    if (!cap)
        return fail(TWCC_BADVALUE);
    traceCapability(cap->Cap);
    const CapabilityAnswers* row = findCapability(cap->Cap);
    if (!row) {
        bridgeLog(unknownCapabilityMessage(MSG), cap->Cap);
        return fail(TWCC_BADCAP);
    }
    const Answer& answer = answerFor(*row, MSG);
    if (MSG == MSG_SET)
        return capabilitySet(answer, *cap);
    return capabilityGet(answer, *cap);
}

TW_UINT16& ODTWAINBridgeDS::fieldOf(int field)
{
    switch (Field(field)) {
    case Field::ShowProgress:
        return showprogress;
    case Field::TransferMode:
        return mTransferMode;
    case Field::PixelType:
        return mCurPixelType;
    case Field::PixelFlavor:
    case Field::None:
        break;
    }
    return mCurPixelFlavor;
}

TW_UINT16 ODTWAINBridgeDS::capabilityGet(const Answer& answer, TW_CAPABILITY& cap)
{
    int built = 0;
    switch (answer.reply) {
    case Reply::BadCap:
        return fail(TWCC_BADCAP);
    case Reply::Nothing:
        return TWRC_SUCCESS;
    case Reply::One:
        built = TWAINHandler::setupOneValue(cap, answer.type, TW_UINT32(answer.value));
        break;
    case Reply::Current:
        built = TWAINHandler::setupOneValue(cap, answer.type, TW_UINT32(fieldOf(int(answer.field))));
        break;
    case Reply::ResetTo:
        fieldOf(int(answer.field)) = TW_UINT16(answer.value);
        built = TWAINHandler::setupOneValue(cap, answer.type, TW_UINT32(answer.value));
        break;
    case Reply::Supported: {
        TW_UINT16 codes[kCapabilities.size()];
        for (std::size_t i = 0; i < kCapabilities.size(); ++i)
            codes[i] = kCapabilities[i].cap;
        built = TWAINHandler::setupArray(cap, TWTY_UINT16, TW_UINT32(kCapabilities.size()), codes);
        break;
    }
    case Reply::Mechanisms: {
        const int at = findIndex(mTransferMode, kMechanisms, 2);
        built = TWAINHandler::setupEnumeration(cap, TWTY_UINT16, 2, TW_UINT32(at), TW_UINT32(at), kMechanisms);
        break;
    }
    case Reply::PixelTypes:
        built = TWAINHandler::setupEnumeration(cap, TWTY_UINT16, 3, 0, 0, kPixelTypes);
        break;
    case Reply::BitDepth:
        if (mCurPixelType == TWPT_BW)
            built = TWAINHandler::setupOneValue(cap, TWTY_UINT16, TW_UINT32(1));
        else if (mCurPixelType == TWPT_GRAY || mCurPixelType == TWPT_RGB)
            built = TWAINHandler::setupOneValue(cap, TWTY_UINT16, TW_UINT32(8));
        break;
    case Reply::Range:
        built = TWAINHandler::setupRange(cap, TWTY_FIX32, realToFix32(-1000), realToFix32(1000), realToFix32(1),
                                         realToFix32(0), realToFix32(0));
        break;
    default:
        return fail(TWCC_BADCAP);  // a setting answer in a reading message: not in the table
    }
    return built == 0 ? TWRC_SUCCESS : fail(TWCC_BUMMER);
}

TW_UINT16 ODTWAINBridgeDS::capabilitySet(const Answer& answer, TW_CAPABILITY& cap)
{
    // The host's container stays the host's: read, never released.
    TW_UINT32 value = 0;
    const bool oneValue = TWAINHandler::getOneValue(cap, nullptr, &value, false) == 0;
    if (answer.note && oneValue)
        bridgeLog(answer.note, int(value));
    switch (answer.reply) {
    case Reply::BadCap:
        return fail(TWCC_BADCAP);
    case Reply::Ignore:
        return TWRC_SUCCESS;
    case Reply::IgnoreOne:
        return oneValue ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
    case Reply::Store:
        if (!oneValue || value > TW_UINT32(answer.value))
            return fail(TWCC_BADVALUE);
        fieldOf(int(answer.field)) = TW_UINT16(value);
        return TWRC_SUCCESS;
    case Reply::Only:
        return oneValue && value == TW_UINT32(answer.value) ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
    case Reply::SetMechanism:
        return setTransferMechanism(cap);
    default:
        return fail(TWCC_BADCAP);  // a reading answer in MSG_SET: not in the table
    }
}

TW_UINT16 ODTWAINBridgeDS::setTransferMechanism(TW_CAPABILITY& cap)
{
    TW_UINT32 wanted = TWSX_MEMORY;
    if (cap.ConType == TWON_ENUMERATION) {
        // Room for 16 items of 16 bits; a longer list is refused.
        TW_UINT8 items[32];
        TW_UINT16 itemType = 0;
        TW_UINT16 count = 0;
        if (TWAINHandler::getEnumeration(cap, &itemType, &count, nullptr, nullptr, items, sizeof items, false) != 0)
            return fail(TWCC_BADVALUE);
        // The indices as the host wrote them, all 32 bits: an index beyond the
        // items names nothing.
        const auto* list = static_cast<const TW_ENUMERATION*>(DSM_MemLock(cap.hContainer));
        const TW_UINT32 currentIndex = list->CurrentIndex;
        const TW_UINT32 defaultIndex = list->DefaultIndex;
        DSM_MemUnlock(cap.hContainer);
        const int size = TWAINHandler::getItemSize(itemType);
        if (itemType != TWTY_INT16 && itemType != TWTY_UINT16 && itemType != TWTY_INT8 && itemType != TWTY_UINT8)
            return fail(TWCC_BADVALUE);
        const auto itemAt = [&](TW_UINT32 index) -> std::optional<TW_UINT32> {
            if (index >= count)
                return std::nullopt;
            if (size == 1)
                return items[index];
            TW_UINT16 item;
            std::memcpy(&item, items + 2 * index, sizeof item);
            return item;
        };
        const std::optional<TW_UINT32> atCurrent = itemAt(currentIndex);
        if (!atCurrent)
            return fail(TWCC_BADVALUE);
        wanted = *atCurrent;
        if (wanted != TWSX_MEMORY) {
            const std::optional<TW_UINT32> atDefault = itemAt(defaultIndex);
            if (!atDefault)
                return fail(TWCC_BADVALUE);
            wanted = *atDefault;
        }
    } else if (cap.ConType == TWON_ONEVALUE) {
        if (TWAINHandler::getOneValue(cap, nullptr, &wanted, false) != 0)
            return fail(TWCC_BADVALUE);
    }
    if (wanted != TWSX_NATIVE && wanted != TWSX_MEMORY)
        return fail(TWCC_BADVALUE);
    mTransferMode = TW_UINT16(wanted);
    return TWRC_SUCCESS;
}

// --- Transfers and enabling -------------------------------------------------

TW_UINT16 ODTWAINBridgeDS::pendingTransfers(TW_UINT16 MSG, TW_PENDINGXFERS* pending)
{
    if (MSG != MSG_GET && MSG != MSG_ENDXFER && MSG != MSG_RESET)
        return fail(TWCC_BADPROTOCOL);
    if (!pending)
        return fail(TWCC_BADVALUE);
    switch (MSG) {
    case MSG_GET:
        if (!inStates(40, 70))
            return fail(TWCC_SEQERROR);
        pending->Count = 0xFFFF;  // the program does not know how many follow
        return TWRC_SUCCESS;
    case MSG_ENDXFER:
        if (mCurrentState != 70)
            return fail(TWCC_SEQERROR);
        return endTransfer(*pending);
    default:
        pending->Count = 0;
        mCurrentState = 50;
        return TWRC_SUCCESS;
    }
}

TW_UINT16 ODTWAINBridgeDS::endTransfer(TW_PENDINGXFERS& pending)
{
    constexpr std::chrono::milliseconds kScanningPause{500};
    for (;;) {
        const std::uint32_t waiting = connection ? connection->availableImages().value_or(0) : 0;
        if (waiting > 0) {
            pending.Count = TW_UINT16(std::min<std::uint32_t>(waiting, 0xFFFF));
            mCurrentState = 60;
            if (readyPerPage())
                scheduleReadyPerPage();
            return TWRC_SUCCESS;
        }
        if (!connection || !connection->isScanning().value_or(false)) {
            // The batch is over; a scan started later in the program reaches
            // the host through the poll.
            pending.Count = 0;
            mCurrentState = 50;
            startPolling();
            return TWRC_SUCCESS;
        }
        bridgeLog("no image in queue but still scanning, awaiting result");
        pauseUnlocked(kScanningPause);
    }
}

TW_UINT16 ODTWAINBridgeDS::setupMemoryTransfer(TW_UINT16 MSG, TW_SETUPMEMXFER* setup)
{
    if (admit(MSG == MSG_GET, inStates(40, 60), setup) != TWRC_SUCCESS)
        return TWRC_FAILURE;
    if (getImageInfo() == PageDescription::Unusable)
        return fail(TWCC_BUMMER);
    const std::uint64_t row = rowBytes();
    if (row == 0)
        return fail(TWCC_SEQERROR);  // no page described yet: nothing to size
    const auto clamp = [](std::uint64_t bytes) { return TW_UINT32(std::min<std::uint64_t>(bytes, 0xFFFFFFFF)); };
    const std::uint64_t rows = std::uint64_t(std::max<TW_INT32>(mImageInfo.ImageLength, 0));
    const TW_UINT32 minimum = clamp(4 * row);
    const TW_UINT32 maximum = clamp(row * rows);
    // A 32nd of the page in whole rows: a page crosses in some 32 calls.
    TW_UINT32 preferred = clamp(row * ((maximum / 32) / row));
    if (preferred < minimum)
        preferred = minimum;
    else if (preferred > maximum)
        preferred = maximum;
    *setup = TW_SETUPMEMXFER{minimum, maximum, preferred};
    return TWRC_SUCCESS;
}

TW_UINT16 ODTWAINBridgeDS::userInterface(TW_IDENTITY* origin, TW_UINT16 MSG, TW_USERINTERFACE* ui)
{
    switch (MSG) {
    case MSG_ENABLEDS:
        if (mCurrentState != 40)
            return fail(TWCC_SEQERROR);
        if (!ui)
            return fail(TWCC_BADVALUE);
        if (origin)
            mAppID = *origin;
        bridgeLog("ShowUI: %d ModalUI: %d", ui->ShowUI, ui->ModalUI);
        // No scan behind an enabled source would leave the host waiting.
        if (!connection || !connection->startScanWithUI(ui->ShowUI != 0, showprogress))
            return fail(TWCC_BUMMER);
        mCurrentState = 50;
        startPolling();
        return TWRC_SUCCESS;
    case MSG_DISABLEDS:
        if (mCurrentState != 50)
            return fail(TWCC_SEQERROR);
        timers.stopPoll();
        mCurrentState = 40;
        return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
}
