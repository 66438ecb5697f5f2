// The TWAIN interface of the data source manager: records, codes and entry
// points as applications and data sources exchange them.
//
// Every record has the layout applications and sources agree on: little-endian,
// natural alignment, pointer-sized identifiers and handles. The static_asserts
// below pin every offset, so a record that crosses the manager has the same
// bytes on both sides whoever compiled them.
//
// Identity texts (TW_STR32) are length-prefixed: a length byte, the characters,
// then a zero byte, at most 32 characters.
//
// Memory: a TW_HANDLE is a pointer to the pointer of a block. Containers and
// any other block that one side allocates and the other releases come from the
// manager's allocator (DSM_MemAllocate, zero-filled) and go back to it
// (DSM_MemFree); both sides reach the same allocator, by symbol or through
// TW_ENTRYPOINT.

#ifndef ONDREL_PLATFORM_TWAIN_TWAIN_HPP
#define ONDREL_PLATFORM_TWAIN_TWAIN_HPP

#include <cstddef>
#include <cstdint>

using TW_INT8 = std::int8_t;
using TW_INT16 = std::int16_t;
using TW_INT32 = std::int32_t;
using TW_UINT8 = std::uint8_t;
using TW_UINT16 = std::uint16_t;
using TW_UINT32 = std::uint32_t;
using TW_BOOL = std::uint16_t;
using TW_UINTPTR = std::uintptr_t;
using TW_MEMREF = void*;
using TW_HANDLE = char**;
using TW_STR32 = TW_UINT8[34];
using TW_STR64 = TW_UINT8[66];
using TW_STR128 = TW_UINT8[130];
using TW_STR255 = TW_UINT8[256];

// Whole is the low half and Frac (1/65536 units) the high half of the word.
struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
};

struct TW_FRAME {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
};

struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;
    TW_UINT16 Country;
    TW_STR32 Info;
};

struct TW_IDENTITY {
    TW_UINTPTR Id;  // given by the manager
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
};

struct TW_CAPABILITY {
    TW_UINT16 Cap;
    TW_UINT16 ConType;
    TW_HANDLE hContainer;
};

// Containers: the block a TW_CAPABILITY's hContainer holds. A one-value item
// of 16 bits or less sits in the low bits of Item. Lists are allocated at
// sizeof(header) + count × item size (12 + n for an array, 20 + n for an
// enumeration), items packed from ItemList.
struct TW_ONEVALUE {
    TW_UINT16 ItemType;
    TW_UINT32 Item;
};

struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT8 ItemList[1];
};

struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    TW_UINT8 ItemList[1];
};

struct TW_RANGE {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
};

struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
};

extern "C" {
// The manager's entry, and the signature of an application's callback.
using DSMENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 DG, TW_UINT16 DAT,
                                   TW_UINT16 MSG, TW_MEMREF data);
// A data source's entry, "DS_Entry" in its module.
using DSENTRYPROC = TW_UINT16 (*)(TW_IDENTITY* origin, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);
using DSM_MEMALLOCATE = TW_HANDLE (*)(TW_UINT32 size);
using DSM_MEMFREE = void (*)(TW_HANDLE handle);
using DSM_MEMLOCK = TW_MEMREF (*)(TW_HANDLE handle);
using DSM_MEMUNLOCK = void (*)(TW_HANDLE handle);
}

struct TW_CALLBACK {
    DSMENTRYPROC CallBackProc;
    TW_UINTPTR RefCon;
    TW_UINT16 Message;
};

struct TW_IMAGEINFO {
    TW_FIX32 XResolution;
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;
    TW_INT32 ImageLength;  // -1: not known before the transfer ends
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;
    TW_UINT16 Compression;
};

struct TW_IMAGELAYOUT {
    TW_FRAME Frame;
    TW_UINT32 DocumentNumber;
    TW_UINT32 PageNumber;
    TW_UINT32 FrameNumber;
};

struct TW_SETUPMEMXFER {
    TW_UINT32 MinBufSize;
    TW_UINT32 MaxBufSize;
    TW_UINT32 Preferred;
};

struct TW_MEMORY {
    TW_UINT32 Flags;
    TW_UINT32 Length;
    TW_MEMREF TheMem;
};

struct TW_IMAGEMEMXFER {
    TW_UINT16 Compression;
    TW_UINT32 BytesPerRow;
    TW_UINT32 Columns;
    TW_UINT32 Rows;
    TW_UINT32 XOffset;
    TW_UINT32 YOffset;
    TW_UINT32 BytesWritten;
    TW_MEMORY Memory;
};

struct TW_PENDINGXFERS {
    TW_UINT16 Count;  // 0xFFFF: the source does not know how many follow
    TW_UINT32 EOJ;
};

struct TW_STATUS {
    TW_UINT16 ConditionCode;
    TW_UINT16 Reserved;
};

struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
};

struct TW_ENTRYPOINT {
    TW_UINT32 Size;  // sizeof(TW_ENTRYPOINT)
    DSMENTRYPROC DSM_Entry;
    DSM_MEMALLOCATE DSM_MemAllocate;
    DSM_MEMFREE DSM_MemFree;
    DSM_MEMLOCK DSM_MemLock;
    DSM_MEMUNLOCK DSM_MemUnlock;
};

struct TW_INFO {
    TW_UINT16 InfoID;
    TW_UINT16 ItemType;
    TW_UINT16 NumItems;
    TW_UINT16 ReturnCode;
    TW_UINTPTR Item;
};

struct TW_EXTIMAGEINFO {
    TW_UINT32 NumInfos;
    TW_INFO Info[1];
};

// ORDER TWAIN-LAYOUT: every offset and size of the records above.
static_assert(sizeof(TW_FIX32) == 4 && offsetof(TW_FIX32, Frac) == 2);
static_assert(sizeof(TW_STR32) == 34 && sizeof(TW_STR64) == 66 && sizeof(TW_STR128) == 130 && sizeof(TW_STR255) == 256);
static_assert(sizeof(TW_FRAME) == 16 && offsetof(TW_FRAME, Top) == 4 && offsetof(TW_FRAME, Right) == 8 &&
              offsetof(TW_FRAME, Bottom) == 12);
static_assert(sizeof(TW_IDENTITY) == 168);
static_assert(offsetof(TW_IDENTITY, Id) == 0 && offsetof(TW_IDENTITY, Version.MajorNum) == 8 &&
              offsetof(TW_IDENTITY, Version.MinorNum) == 10 && offsetof(TW_IDENTITY, Version.Language) == 12 &&
              offsetof(TW_IDENTITY, Version.Country) == 14 && offsetof(TW_IDENTITY, Version.Info) == 16 &&
              offsetof(TW_IDENTITY, ProtocolMajor) == 50 && offsetof(TW_IDENTITY, ProtocolMinor) == 52 &&
              offsetof(TW_IDENTITY, SupportedGroups) == 56 && offsetof(TW_IDENTITY, Manufacturer) == 60 &&
              offsetof(TW_IDENTITY, ProductFamily) == 94 && offsetof(TW_IDENTITY, ProductName) == 128);
static_assert(sizeof(TW_CAPABILITY) == 16 && offsetof(TW_CAPABILITY, ConType) == 2 &&
              offsetof(TW_CAPABILITY, hContainer) == 8);
static_assert(sizeof(TW_ONEVALUE) == 8 && offsetof(TW_ONEVALUE, Item) == 4);
static_assert(sizeof(TW_ARRAY) == 12 && offsetof(TW_ARRAY, NumItems) == 4 && offsetof(TW_ARRAY, ItemList) == 8);
static_assert(sizeof(TW_ENUMERATION) == 20 && offsetof(TW_ENUMERATION, NumItems) == 4 &&
              offsetof(TW_ENUMERATION, CurrentIndex) == 8 && offsetof(TW_ENUMERATION, DefaultIndex) == 12 &&
              offsetof(TW_ENUMERATION, ItemList) == 16);
static_assert(sizeof(TW_RANGE) == 24 && offsetof(TW_RANGE, MinValue) == 4 && offsetof(TW_RANGE, MaxValue) == 8 &&
              offsetof(TW_RANGE, StepSize) == 12 && offsetof(TW_RANGE, DefaultValue) == 16 &&
              offsetof(TW_RANGE, CurrentValue) == 20);
static_assert(sizeof(TW_USERINTERFACE) == 16 && offsetof(TW_USERINTERFACE, ModalUI) == 2 &&
              offsetof(TW_USERINTERFACE, hParent) == 8);
static_assert(sizeof(TW_CALLBACK) == 24 && offsetof(TW_CALLBACK, RefCon) == 8 && offsetof(TW_CALLBACK, Message) == 16);
static_assert(sizeof(TW_IMAGEINFO) == 44 && offsetof(TW_IMAGEINFO, YResolution) == 4 &&
              offsetof(TW_IMAGEINFO, ImageWidth) == 8 && offsetof(TW_IMAGEINFO, ImageLength) == 12 &&
              offsetof(TW_IMAGEINFO, SamplesPerPixel) == 16 && offsetof(TW_IMAGEINFO, BitsPerSample) == 18 &&
              offsetof(TW_IMAGEINFO, BitsPerPixel) == 34 && offsetof(TW_IMAGEINFO, Planar) == 36 &&
              offsetof(TW_IMAGEINFO, PixelType) == 38 && offsetof(TW_IMAGEINFO, Compression) == 40);
static_assert(sizeof(TW_IMAGELAYOUT) == 28 && offsetof(TW_IMAGELAYOUT, DocumentNumber) == 16 &&
              offsetof(TW_IMAGELAYOUT, PageNumber) == 20 && offsetof(TW_IMAGELAYOUT, FrameNumber) == 24);
static_assert(sizeof(TW_SETUPMEMXFER) == 12 && offsetof(TW_SETUPMEMXFER, MaxBufSize) == 4 &&
              offsetof(TW_SETUPMEMXFER, Preferred) == 8);
static_assert(sizeof(TW_IMAGEMEMXFER) == 48 && offsetof(TW_IMAGEMEMXFER, BytesPerRow) == 4 &&
              offsetof(TW_IMAGEMEMXFER, Columns) == 8 && offsetof(TW_IMAGEMEMXFER, Rows) == 12 &&
              offsetof(TW_IMAGEMEMXFER, XOffset) == 16 && offsetof(TW_IMAGEMEMXFER, YOffset) == 20 &&
              offsetof(TW_IMAGEMEMXFER, BytesWritten) == 24 && offsetof(TW_IMAGEMEMXFER, Memory.Flags) == 32 &&
              offsetof(TW_IMAGEMEMXFER, Memory.Length) == 36 && offsetof(TW_IMAGEMEMXFER, Memory.TheMem) == 40);
static_assert(sizeof(TW_PENDINGXFERS) == 8 && offsetof(TW_PENDINGXFERS, EOJ) == 4);
static_assert(sizeof(TW_STATUS) == 4 && offsetof(TW_STATUS, Reserved) == 2);
static_assert(sizeof(TW_EVENT) == 16 && offsetof(TW_EVENT, TWMessage) == 8);
static_assert(sizeof(TW_ENTRYPOINT) == 48 && offsetof(TW_ENTRYPOINT, DSM_Entry) == 8 &&
              offsetof(TW_ENTRYPOINT, DSM_MemAllocate) == 16 && offsetof(TW_ENTRYPOINT, DSM_MemFree) == 24 &&
              offsetof(TW_ENTRYPOINT, DSM_MemLock) == 32 && offsetof(TW_ENTRYPOINT, DSM_MemUnlock) == 40);
static_assert(sizeof(TW_INFO) == 16 && offsetof(TW_INFO, ItemType) == 2 && offsetof(TW_INFO, NumItems) == 4 &&
              offsetof(TW_INFO, ReturnCode) == 6 && offsetof(TW_INFO, Item) == 8);
static_assert(offsetof(TW_EXTIMAGEINFO, Info) == 8 && sizeof(TW_EXTIMAGEINFO) == 8 + sizeof(TW_INFO));

// Data groups.
constexpr TW_UINT32 DG_CONTROL = 0x1;
constexpr TW_UINT32 DG_IMAGE = 0x2;
constexpr TW_UINT32 DG_AUDIO = 0x4;
// A source that speaks the second protocol: it takes DAT_ENTRYPOINT before MSG_OPENDS.
constexpr TW_UINT32 DF_DS2 = 0x40000000;

// Data argument types.
constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;
constexpr TW_UINT16 DAT_EVENT = 0x0002;
constexpr TW_UINT16 DAT_IDENTITY = 0x0003;
constexpr TW_UINT16 DAT_PARENT = 0x0004;
constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;
constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;
constexpr TW_UINT16 DAT_SETUPFILEXFER = 0x0007;
constexpr TW_UINT16 DAT_STATUS = 0x0008;
constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;
constexpr TW_UINT16 DAT_XFERGROUP = 0x000A;
constexpr TW_UINT16 DAT_CALLBACK = 0x0010;
constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;
constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;
constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;
constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;
constexpr TW_UINT16 DAT_IMAGEFILEXFER = 0x0105;
constexpr TW_UINT16 DAT_EXTIMAGEINFO = 0x010B;
constexpr TW_UINT16 DAT_ENTRYPOINT = 0x0403;

// Messages.
constexpr TW_UINT16 MSG_NULL = 0x0000;
constexpr TW_UINT16 MSG_GET = 0x0001;
constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
constexpr TW_UINT16 MSG_SET = 0x0006;
constexpr TW_UINT16 MSG_RESET = 0x0007;
constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
constexpr TW_UINT16 MSG_OPENDS = 0x0401;
constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
constexpr TW_UINT16 MSG_ENDXFER = 0x0701;
constexpr TW_UINT16 MSG_REGISTER_CALLBACK = 0x0902;
constexpr TW_UINT16 MSG_INVOKE_CALLBACK = 0x0903;

// Container types.
constexpr TW_UINT16 TWON_ARRAY = 3;
constexpr TW_UINT16 TWON_ENUMERATION = 4;
constexpr TW_UINT16 TWON_ONEVALUE = 5;
constexpr TW_UINT16 TWON_RANGE = 6;
constexpr TW_UINT16 TWON_DONTCARE16 = 0xFFFF;
constexpr TW_UINT32 TWON_DONTCARE32 = 0xFFFFFFFF;

// Item types.
constexpr TW_UINT16 TWTY_INT8 = 0;
constexpr TW_UINT16 TWTY_INT16 = 1;
constexpr TW_UINT16 TWTY_INT32 = 2;
constexpr TW_UINT16 TWTY_UINT8 = 3;
constexpr TW_UINT16 TWTY_UINT16 = 4;
constexpr TW_UINT16 TWTY_UINT32 = 5;
constexpr TW_UINT16 TWTY_BOOL = 6;
constexpr TW_UINT16 TWTY_FIX32 = 7;
constexpr TW_UINT16 TWTY_FRAME = 8;
constexpr TW_UINT16 TWTY_STR32 = 9;
constexpr TW_UINT16 TWTY_STR64 = 10;
constexpr TW_UINT16 TWTY_STR128 = 11;
constexpr TW_UINT16 TWTY_STR255 = 12;

// Return codes.
constexpr TW_UINT16 TWRC_SUCCESS = 0;
constexpr TW_UINT16 TWRC_FAILURE = 1;
constexpr TW_UINT16 TWRC_CANCEL = 3;
constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
constexpr TW_UINT16 TWRC_XFERDONE = 6;
constexpr TW_UINT16 TWRC_INFONOTSUPPORTED = 8;

// Condition codes, read with DAT_STATUS after a failure.
constexpr TW_UINT16 TWCC_SUCCESS = 0;
constexpr TW_UINT16 TWCC_BUMMER = 1;  // a failure the other codes do not name
constexpr TW_UINT16 TWCC_BADCAP = 6;
constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;
constexpr TW_UINT16 TWCC_BADVALUE = 10;
constexpr TW_UINT16 TWCC_SEQERROR = 11;

// Memory flags of TW_MEMORY.
constexpr TW_UINT32 TWMF_APPOWNS = 0x1;
constexpr TW_UINT32 TWMF_POINTER = 0x8;
constexpr TW_UINT32 TWMF_HANDLE = 0x10;

// Values.
constexpr TW_UINT16 TWSX_NATIVE = 0;
constexpr TW_UINT16 TWSX_MEMORY = 2;
constexpr TW_UINT16 TWPT_BW = 0;
constexpr TW_UINT16 TWPT_GRAY = 1;
constexpr TW_UINT16 TWPT_RGB = 2;
constexpr TW_UINT16 TWPF_CHOCOLATE = 0;  // 0 is the darkest shade
constexpr TW_UINT16 TWPF_VANILLA = 1;    // 0 is the lightest shade
constexpr TW_UINT16 TWDX_1PASSDUPLEX = 1;
constexpr TW_UINT16 TWDX_2PASSDUPLEX = 2;
constexpr TW_UINT16 TWUN_INCHES = 0;
constexpr TW_UINT16 TWUN_PIXELS = 5;
constexpr TW_UINT16 TWBO_MSBFIRST = 1;
constexpr TW_UINT16 TWPC_CHUNKY = 0;
constexpr TW_UINT16 TWCP_NONE = 0;
constexpr TW_UINT16 TWLG_USA = 13;
constexpr TW_UINT16 TWCY_USA = 1;

// Capabilities.
constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;
constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;
constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;
constexpr TW_UINT16 ICAP_UNITS = 0x0102;
constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;
constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;
constexpr TW_UINT16 CAP_FEEDERLOADED = 0x1003;
constexpr TW_UINT16 CAP_SUPPORTEDCAPS = 0x1005;
constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
constexpr TW_UINT16 CAP_INDICATORS = 0x100B;
constexpr TW_UINT16 CAP_PAPERDETECTABLE = 0x100D;
constexpr TW_UINT16 CAP_UICONTROLLABLE = 0x100E;
constexpr TW_UINT16 CAP_DEVICEONLINE = 0x100F;
constexpr TW_UINT16 CAP_DUPLEX = 0x1012;
constexpr TW_UINT16 CAP_DUPLEXENABLED = 0x1013;
constexpr TW_UINT16 ICAP_BRIGHTNESS = 0x1101;
constexpr TW_UINT16 ICAP_CONTRAST = 0x1103;
constexpr TW_UINT16 ICAP_GAMMA = 0x1108;
constexpr TW_UINT16 ICAP_PHYSICALWIDTH = 0x1111;
constexpr TW_UINT16 ICAP_PHYSICALHEIGHT = 0x1112;
constexpr TW_UINT16 ICAP_XNATIVERESOLUTION = 0x1116;
constexpr TW_UINT16 ICAP_YNATIVERESOLUTION = 0x1117;
constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;
constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;
constexpr TW_UINT16 ICAP_BITORDER = 0x111C;
constexpr TW_UINT16 ICAP_PIXELFLAVOR = 0x111F;
constexpr TW_UINT16 ICAP_PLANARCHUNKY = 0x1120;
constexpr TW_UINT16 ICAP_BITDEPTH = 0x112B;
constexpr TW_UINT16 ICAP_MINIMUMHEIGHT = 0x1130;
constexpr TW_UINT16 ICAP_MINIMUMWIDTH = 0x1131;
constexpr TW_UINT16 ICAP_OVERSCAN = 0x1149;
constexpr TW_UINT16 ICAP_AUTOMATICLENGTHDETECTION = 0x1158;

extern "C" {

// The manager's entry. `destination` null addresses the manager itself
// (DAT_PARENT, DAT_IDENTITY, DAT_CALLBACK registration, DAT_STATUS,
// DAT_ENTRYPOINT); otherwise the triplet goes to that open source and its
// return code comes back unchanged. A source calls it with itself as origin
// for DG_CONTROL/DAT_CALLBACK/MSG_INVOKE_CALLBACK. Any thread.
TW_UINT16 DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG,
                    TW_MEMREF data);

// A zero-filled block of `size` bytes (at least one), or null when memory
// runs out; DSM_MemFree releases it (null is ignored). Lock answers the
// block's address, Unlock does nothing: blocks never move.
TW_HANDLE DSM_MemAllocate(TW_UINT32 size);
void DSM_MemFree(TW_HANDLE handle);
TW_MEMREF DSM_MemLock(TW_HANDLE handle);
void DSM_MemUnlock(TW_HANDLE handle);
// The size the block was allocated with; 0 for null.
TW_UINT32 DSM_MemSize(TW_HANDLE handle);
}

#endif
