// The bridge data source: the one object of the process that a TWAIN
// application drives through DS_Entry. It scans nothing itself: enabled, it
// asks the running program to scan with its own settings, polls it every
// second for finished pages, and hands them over as memory transfers.
//
// States (mCurrentState): the TWAIN state × 10, + 5 for state 3: 35 loaded
// and closed, 40 open, 50 enabled, 60 a page ready, 70 transferring.
//
// Split by concern: ODTWAINBridgeDS.cpp holds the entry, identity, opening
// and closing and the timers' actions; ControlGroup.cpp the DG_CONTROL
// triplets and the capability table; ImageGroup.cpp the DG_IMAGE triplets.
//
// Threads: the host calls DS_Entry on any thread it likes, one call at a
// time or not; the poll and the delayed start run on the bridge's timer
// thread (BridgeTimers). One lock guards the whole object, taken for each
// call and each timer action; it is let go while a callback runs in the
// host, which may call DS_Entry again from inside.

#ifndef ONDREL_BRIDGE_OD_TWAIN_BRIDGE_DS_HPP
#define ONDREL_BRIDGE_OD_TWAIN_BRIDGE_DS_HPP

#include "bridge/BridgeTimers.hpp"
#include "bridge/ScanServerLink.hpp"

#include "platform/twain/Twain.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ODTWAINBridgeDS
{
public:
    // The object of the process, made on the first call.
    static ODTWAINBridgeDS& shared();

    TW_UINT16 entry(TW_IDENTITY* origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);

    // `FindIndex`: the index of the first entry of `list` equal to `value`,
    // -1 when there is none or `count` ≤ 0.
    static int findIndex(TW_UINT16 value, const TW_UINT16* list, int count);

    // One cell of the capability table (ControlGroup.cpp).
    struct CapabilityAnswer;

private:
    ODTWAINBridgeDS();

    // Records the condition for DAT_STATUS and answers TWRC_FAILURE.
    TW_UINT16 fail(TW_UINT16 condition)
    {
        conditionCode = condition;
        return TWRC_FAILURE;
    }
    bool inStates(short low, short high) const { return mCurrentState >= low && mCurrentState <= high; }
    // The checks of a triplet in their order: a message it serves
    // (TWCC_BADPROTOCOL), a state it is served in (TWCC_SEQERROR), a record
    // to work on (TWCC_BADVALUE). TWRC_SUCCESS when all hold.
    TW_UINT16 admit(bool messageServed, bool stateRight, const void* record)
    {
        if (!messageServed)
            return fail(TWCC_BADPROTOCOL);
        if (!stateRight)
            return fail(TWCC_SEQERROR);
        return record ? TWRC_SUCCESS : fail(TWCC_BADVALUE);
    }

    // --- ODTWAINBridgeDS.cpp: identity, connection, timers ---------------
    TW_UINT16 identity(TW_IDENTITY* origin, TW_UINT16 MSG, TW_IDENTITY* record);
    void recordHost(const TW_IDENTITY& host);
    bool open();
    void close();
    // The poll: a waiting page is announced, a cancelled scan asks to close.
    void timerAction();
    void startScan();
    void cancelScan();
    // DG_CONTROL/DAT_CALLBACK/MSG_INVOKE_CALLBACK with `message`, the lock let go.
    bool sendCallback(TW_UINT16 message);
    // Lets the lock go for `pause`, so the timer thread is not held up.
    void pauseUnlocked(std::chrono::milliseconds pause);
    void startPolling();
    // The host waits for a ready message before each page (by its name).
    bool readyPerPage() const;
    void scheduleReadyPerPage();

    // --- ControlGroup.cpp -------------------------------------------------
    TW_UINT16 control(TW_IDENTITY* origin, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);
    TW_UINT16 capability(TW_UINT16 MSG, TW_CAPABILITY* cap);
    TW_UINT16 capabilityGet(const CapabilityAnswer& answer, TW_CAPABILITY& cap);
    TW_UINT16 capabilitySet(const CapabilityAnswer& answer, TW_CAPABILITY& cap);
    // The field a capability shows or changes.
    TW_UINT16& fieldOf(int field);
    TW_UINT16 setTransferMechanism(TW_CAPABILITY& cap);
    TW_UINT16 pendingTransfers(TW_UINT16 MSG, TW_PENDINGXFERS* pending);
    TW_UINT16 endTransfer(TW_PENDINGXFERS& pending);
    TW_UINT16 setupMemoryTransfer(TW_UINT16 MSG, TW_SETUPMEMXFER* setup);
    TW_UINT16 userInterface(TW_IDENTITY* origin, TW_UINT16 MSG, TW_USERINTERFACE* ui);

    // --- ImageGroup.cpp ---------------------------------------------------
    TW_UINT16 image(TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);
    TW_UINT16 imageLayout(TW_UINT16 MSG, TW_IMAGELAYOUT* layout);
    // `getDefaultImageLayout:`: US Letter in inches at the origin.
    static TW_IMAGELAYOUT defaultImageLayout();
    TW_UINT16 extendedImageInfo(TW_EXTIMAGEINFO* info);
    TW_UINT16 memoryTransfer(TW_IMAGEMEMXFER& transfer);
    // `getImageInfo`: mImageInfo from the program's first waiting page; kept
    // as it was when the program has none, cleared when the page is beyond
    // any page (the host would size its buffers by it).
    enum class PageDescription { Described, None, Unusable /* refused, or the program failed */ };
    PageDescription getImageInfo();
    // Bytes per row of mImageInfo's page; 0 while no page has been described.
    std::uint64_t rowBytes() const;

    std::mutex lock;
    BridgeTimers timers;
    std::unique_ptr<ScanServerLink> connection;
    std::uint64_t scanBytesRead = 0;
    TW_UINT16 showprogress = 1;  // CAP_INDICATORS, passed when a scan starts
    TW_IDENTITY mIdentity{};
    TW_IDENTITY mAppID{};
    TW_IMAGELAYOUT mImageLayout{};
    short mCurrentState = 35;
    TW_IMAGEINFO mImageInfo{};
    TW_UINT16 mCurPixelFlavor = TWPF_CHOCOLATE;
    TW_UINT16 mCurPixelType = TWPT_RGB;
    TW_UINT16 mTransferMode = TWSX_NATIVE;  // native transfers are refused: hosts must pick memory
    DSMENTRYPROC mDSM_Entry;
    bool m_newdsm = false;
    std::string application;      // the host's product name
    std::string application_ver;  // and its version text
    std::string bundlePath;       // the bridge's own bundle
    TW_UINT16 conditionCode = TWCC_SUCCESS;
};

#endif
