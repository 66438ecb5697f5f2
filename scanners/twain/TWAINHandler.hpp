// One TWAIN session through the data source manager, and the routines that
// read and build capability containers.
//
// A TWAINHandler holds the application's identity (the origin of every call),
// the identity of the selected source (the destination of messageDS) and three
// flags saying how far the session is open. It keeps no state machine beyond
// them: the manager and the source enforce TWAIN's states. Calls return the
// TWAIN return code of the manager or source unchanged, or -1 when the
// manager could not be opened first (closeDSM: was never opened).
//
// Container routines return 0, or -50 for the wrong container type, a missing
// container, one smaller than its header and items claim, or a buffer too
// small for the items (the container is then kept even when release was
// asked for), and -108 when a builder cannot allocate. "Release" frees the
// container through the manager and empties hContainer. A container a source
// answers belongs to the application, which reads it with release asked for.
//
// The data source bridge links this library too: it uses the container
// routines and builders and never a TWAINHandler object. Main thread only.

#ifndef ONDREL_SCANNERS_TWAIN_TWAIN_HANDLER_HPP
#define ONDREL_SCANNERS_TWAIN_TWAIN_HANDLER_HPP

#include "platform/twain/Twain.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// Copies a length-prefixed string: its length byte and that many characters.
void pstrcopy(TW_UINT8* dst, const TW_UINT8* src);
// The characters of a length-prefixed identity text (at most 32, whatever its
// length byte claims).
std::string identityText(const TW_STR32& text);
// `text` as a length-prefixed string of at most 32 characters.
void setIdentityText(TW_STR32& field, std::string_view text);
// `text` as a length-prefixed string of at most 255 characters, as the
// handler's constructor takes its texts.
std::basic_string<TW_UINT8> lengthPrefixed(std::string_view text);

// The 32-bit word of a TW_FIX32 as it travels in a one-value Item: Whole in
// the low half, Frac in the high half.
TW_UINT32 fix32toint32(const TW_FIX32& value);
TW_FIX32 int32tofix32(TW_UINT32 word);
// Whole + Frac / 65536 in double precision, rounded to single precision.
float fix32ToReal(const TW_FIX32& value);
// The value rounded to single precision, times 65536, plus 0.5, truncated
// toward zero: 2.2 gives the word 0x33330002, -1000.0 Whole -1000 Frac 1.
TW_FIX32 realToFix32(double value);

// An item of the given type at `item` as a real number: integers and booleans
// by their value, TW_FIX32 through fix32ToReal; 0 for frames and strings. The
// item occupies getItemSize(type) bytes (a one-value Item or range field
// holds it in its low bytes).
double itemToReal(TW_UINT16 itemType, const void* item);

class TWAINHandler
{
public:
    // Four length-prefixed strings (each cut to 32 characters): the
    // application's manufacturer, product family, product name and version
    // text, Id 1, version 1.0, USA English, protocol 2.3, DG_CONTROL | DG_IMAGE.
    TWAINHandler(const TW_UINT8* manufacturer, const TW_UINT8* productFamily, const TW_UINT8* productName,
                 const TW_UINT8* versionInfo);
    // Unwinds what is open: disables an enabled source, closes an open one,
    // then closes the manager.
    virtual ~TWAINHandler();
    TWAINHandler(const TWAINHandler&) = delete;
    TWAINHandler& operator=(const TWAINHandler&) = delete;

    // A triplet to the selected source.
    int messageDS(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data);
    // Opens the manager; dsmOpen is set whatever it answers.
    int openDSM();
    int closeDSM();
    int openDS();
    int closeDS();
    // MSG_GETFIRST, MSG_GETNEXT or MSG_USERSELECT: on success the identity
    // answered becomes dsIdentity.
    int selectDS(TW_UINT16 MSG);
    // `proc` receives the sources' messages (MSG_XFERREADY, MSG_CLOSEDSREQ),
    // on whatever thread the source sends them.
    int registerCallback(DSMENTRYPROC proc, TW_UINTPTR refcon);
    int enableDS(TW_USERINTERFACE* ui);
    int disableDS(TW_USERINTERFACE* ui);

    // Bytes per item of a TWTY_ type; 0 for an unknown type.
    static int getItemSize(int type);
    static int copyItems(const void* src, void* dst, int type, std::size_t count);

    // Readers; each output may be null. Counts and indices are cut to 16 bits.
    static int getArray(TW_CAPABILITY& cap, TW_UINT16* itemType, TW_UINT16* count, void* buffer,
                        std::size_t bufferLength, bool release);
    static int getEnumeration(TW_CAPABILITY& cap, TW_UINT16* itemType, TW_UINT16* count, TW_UINT16* currentIndex,
                              TW_UINT16* defaultIndex, void* buffer, std::size_t bufferLength, bool release);
    static int getRange(TW_CAPABILITY& cap, TW_UINT16* itemType, TW_UINT32* min, TW_UINT32* max, TW_UINT32* step,
                        TW_UINT32* def, TW_UINT32* current, bool release);
    static int getOneValue(TW_CAPABILITY& cap, TW_UINT16* itemType, TW_UINT32* item, bool release);

    // Builders: a new zero-filled container in hContainer (any previous one
    // is left to its owner) and ConType set.
    static int setupOneValue(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_UINT32 value);
    static int setupOneValue(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_FIX32 value);
    static int setupArray(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_UINT32 count, const void* items);
    static int setupEnumeration(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_UINT32 count, TW_UINT32 currentIndex,
                                TW_UINT32 defaultIndex, const void* items);
    static int setupRange(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step,
                          TW_UINT32 def, TW_UINT32 current);
    static int setupRange(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_FIX32 min, TW_FIX32 max, TW_FIX32 step,
                          TW_FIX32 def, TW_FIX32 current);
    // Frees hContainer through the manager and empties it.
    static void releaseContainer(TW_CAPABILITY& cap);

    bool dsmOpen = false;
    bool dsOpen = false;
    bool dsEnabled = false;
    TW_IDENTITY appIdentity;
    TW_IDENTITY dsIdentity;  // zero-filled until a selection succeeds
};

#endif
