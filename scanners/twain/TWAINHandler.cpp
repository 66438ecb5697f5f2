// The TWAIN session handler, the fixed-point rules and the container routines.
//
// Containers that a source fills are read only as far as their block reaches:
// header and items are measured in 64 bits against the size the block was
// allocated with, so a count that claims more items than the block holds is
// refused rather than read past its end.

#include "scanners/twain/TWAINHandler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Local failures are negative, so a caller can tell them from 0, which the container routines
// return on success.
constexpr int kMissingOrWrongContainer = -50;
constexpr int kNoMemory = -108;
// A name field is 34 bytes: the length byte, up to 32 characters and one spare byte. Taking 2 off
// its size leaves the 32.
constexpr std::size_t kMaxIdentityText = sizeof(TW_STR32) - 2;

// The container's bytes when it holds at least `header` bytes plus `count`
// items of `itemSize`; null otherwise.
const TW_UINT8* containerBytes(const TW_CAPABILITY& cap, std::size_t header, std::uint64_t count = 0,
                               int itemSize = 0)
{
    // An empty handle yields null here, so a capability whose container was released is refused by
    // the getters instead of being dereferenced.
    if (!cap.hContainer)
        return nullptr;
    // The product must be formed in 64 bits. A claimed count of 1,073,741,824 four-byte items
    // makes 4,294,967,296 bytes, which 32 bits would wrap to 0 and so let through. An item size of
    // 0 leaves just the header to be checked.
    const std::uint64_t needed = header + count * std::uint64_t(itemSize);
    if (DSM_MemSize(cap.hContainer) < needed)
        return nullptr;
    return static_cast<const TW_UINT8*>(DSM_MemLock(cap.hContainer));
}

// Views the block as a Record once its first `size` bytes are known to be there. Arrays and
// enumerations pass the offset of ItemList, because the struct already includes room for a first
// item, and a list with no items may be shorter than the struct.
template <class Record>
const Record* header(const TW_CAPABILITY& cap, std::size_t size = sizeof(Record))
{
    return reinterpret_cast<const Record*>(containerBytes(cap, size));
}

// A new zero-filled container of `size` bytes in hContainer.
TW_UINT8* allocate(TW_CAPABILITY& cap, TW_UINT16 conType, std::uint64_t size)
{
    // Any handle already in `cap` is overwritten, not freed, so a container still held there has
    // to be released first. ConType is set even when the allocation fails; the null handle is what
    // marks the failure.
    cap.ConType = conType;
    // The allocator takes a 32-bit size, so a larger request fails here rather than being cut to a
    // small block that the item copy would overrun. For instance, 300,000,000 frames of 16 bytes
    // need 4,800,000,000 bytes and give null.
    cap.hContainer = size <= std::numeric_limits<TW_UINT32>::max() ? DSM_MemAllocate(TW_UINT32(size)) : nullptr;
    return cap.hContainer ? static_cast<TW_UINT8*>(DSM_MemLock(cap.hContainer)) : nullptr;
}

// A null `out` means the caller does not want this field, which lets the getters pass their
// optional pointers straight through.
void store(TW_UINT16* out, std::uint32_t value)
{
    if (out)
        *out = TW_UINT16(value);
}

void store(TW_UINT32* out, std::uint32_t value)
{
    if (out)
        *out = value;
}

}  // namespace

// Copies the length byte and the characters it counts, with no terminator. The destination's size
// is not known here: it must hold src[0] + 1 bytes, up to 256.
void pstrcopy(TW_UINT8* dst, const TW_UINT8* src)
{
    std::memcpy(dst, src, std::size_t(src[0]) + 1);
}

std::string identityText(const TW_STR32& text)
{
    // The length byte comes from the source, so it is capped before use: a field claiming 200
    // characters yields 32 and the read stays inside the field.
    return std::string(reinterpret_cast<const char*>(text + 1), std::min<std::size_t>(text[0], kMaxIdentityText));
}

void setIdentityText(TW_STR32& field, std::string_view text)
{
    // Clearing the whole field first removes the tail of a longer earlier text. As at most 32
    // characters follow the length byte, the last byte stays zero and the characters also end like
    // a C string.
    std::memset(field, 0, sizeof(TW_STR32));
    const std::size_t length = std::min(text.size(), kMaxIdentityText);
    field[0] = TW_UINT8(length);
    std::memcpy(field + 1, text.data(), length);
}

std::basic_string<TW_UINT8> lengthPrefixed(std::string_view text)
{
    // One byte holds the length, so the text is cut at 255: a text of 300 characters becomes 256
    // bytes, the prefix 255 and the first 255 characters.
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
    std::basic_string<TW_UINT8> bytes(1, TW_UINT8(length));
    bytes.append(reinterpret_cast<const TW_UINT8*>(text.data()), length);
    return bytes;
}

TW_UINT32 fix32toint32(const TW_FIX32& value)
{
    // Whole goes into the low half and Frac into the high half, so the word is not the number
    // times 65536: 1.5 (Whole 1, Frac 0x8000) becomes 0x80000001. The cast to 16 unsigned bits
    // stops a negative Whole from spreading its sign over Frac.
    return TW_UINT32(TW_UINT16(value.Whole)) | (TW_UINT32(value.Frac) << 16);
}

// The inverse of fix32toint32, for words taken from a container. A word from getRange or
// getOneValue whose item type is TWTY_FIX32 needs this before it can be read as a number.
TW_FIX32 int32tofix32(TW_UINT32 word)
{
    return TW_FIX32{TW_INT16(word & 0xFFFF), TW_UINT16(word >> 16)};
}

float fix32ToReal(const TW_FIX32& value)
{
    // Frac is unsigned and always adds upward, also for negative numbers: -1.5 is held as Whole -2
    // and Frac 32768.
    return float(double(value.Whole) + double(value.Frac) / 65536.0);
}

TW_FIX32 realToFix32(double value)
{
    // Scales to units of 1/65536, with the half added for rounding: 0.1 gives 6553.6, then 6554.1,
    // then 6554. The value passes through float first, the precision fix32ToReal returns.
    const double scaled = std::trunc(double(float(value)) * 65536.0 + 0.5);
    // Beyond what 16.16 can hold the value saturates rather than wrapping.
    const double clamped = std::clamp(scaled, double(std::numeric_limits<TW_INT32>::min()),
                                      double(std::numeric_limits<TW_INT32>::max()));
    // NaN passes through the clamp unchanged and converting it to an integer is undefined, so it
    // becomes 0. A value of 40000 scales to 2,621,440,000, is clamped to 2,147,483,647 and ends as
    // Whole 32767, Frac 65535.
    const TW_INT32 v = std::isnan(scaled) ? 0 : TW_INT32(clamped);
    // The shift rounds toward minus infinity, which matches the unsigned Frac: v = -98304 splits
    // into Whole -2 and Frac 32768, that is -1.5.
    return TW_FIX32{TW_INT16(v >> 16), TW_UINT16(v & 0xFFFF)};
}

double itemToReal(TW_UINT16 itemType, const void* item)
{
    const auto* bytes = static_cast<const TW_UINT8*>(item);
    // Items in a packed list may lie at unaligned addresses, so each is copied into a local rather
    // than read through a cast pointer.
    auto read = [bytes]<class T>(T) {
        T value;
        std::memcpy(&value, bytes, sizeof value);
        return double(value);
    };
    switch (itemType) {
    case TWTY_INT8: return read(TW_INT8{});
    case TWTY_INT16: return read(TW_INT16{});
    case TWTY_INT32: return read(TW_INT32{});
    case TWTY_UINT8: return read(TW_UINT8{});
    case TWTY_UINT16: return read(TW_UINT16{});
    case TWTY_UINT32: return read(TW_UINT32{});
    case TWTY_BOOL: return read(TW_UINT16{});
    case TWTY_FIX32: {
        TW_FIX32 value;
        std::memcpy(&value, bytes, sizeof value);
        return fix32ToReal(value);
    }
    }
    // Types without a numeric reading, such as strings and frames, give 0, which a caller cannot
    // tell from a real zero without looking at the type.
    return 0;
}

// --- The session --------------------------------------------------------

TWAINHandler::TWAINHandler(const TW_UINT8* manufacturer, const TW_UINT8* productFamily, const TW_UINT8* productName,
                           const TW_UINT8* versionInfo)
    : appIdentity{}, dsIdentity{}
{
    // Every DSM_Entry call of this handler passes this record as the caller, so it is filled
    // completely before the manager can be opened.
    appIdentity.Id = 1;
    appIdentity.Version.MajorNum = 1;
    appIdentity.Version.MinorNum = 0;
    appIdentity.Version.Language = TWLG_USA;
    appIdentity.Version.Country = TWCY_USA;
    appIdentity.ProtocolMajor = 2;
    appIdentity.ProtocolMinor = 3;
    appIdentity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    // A text longer than 32 characters is cut to 32.
    for (auto [field, text] : {std::pair{&appIdentity.Version.Info, versionInfo}, {&appIdentity.Manufacturer, manufacturer},
                               {&appIdentity.ProductFamily, productFamily}, {&appIdentity.ProductName, productName}})
        setIdentityText(*field, std::string_view(reinterpret_cast<const char*>(text + 1), text[0]));
}

TWAINHandler::~TWAINHandler()
{
    // Teardown runs in the reverse order of setup: a source has to be disabled before it is
    // closed, and closed before the manager is.
    if (dsEnabled) {
        TW_USERINTERFACE ui{};
        disableDS(&ui);
    }
    if (dsOpen)
        closeDS();
    if (dsmOpen)
        closeDSM();
}

int TWAINHandler::messageDS(TW_UINT32 DG, TW_UINT16 DAT, TW_UINT16 MSG, TW_MEMREF data)
{
    // Goes to the source itself, so both identities are passed; the calls that pass null as the
    // second argument address the source manager. The signed cast keeps results comparable with
    // the handler's own negative codes.
    return TW_INT16(DSM_Entry(&appIdentity, &dsIdentity, DG, DAT, MSG, data));
}

int TWAINHandler::openDSM()
{
    dsmOpen = true;
    return TW_INT16(DSM_Entry(&appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr));
}

int TWAINHandler::closeDSM()
{
    if (!dsmOpen)
        return -1;
    DSM_Entry(&appIdentity, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    // Nothing below the manager outlives it, so all three flags fall together and the destructor
    // has nothing left to close.
    dsmOpen = dsOpen = dsEnabled = false;
    return 0;
}

// Opens the source held in dsIdentity, which selectDS fills, so a selection has to come first. The
// manager is opened on demand.
int TWAINHandler::openDS()
{
    if (!dsmOpen && openDSM() != TWRC_SUCCESS)
        return -1;
    const int result = TW_INT16(DSM_Entry(&appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &dsIdentity));
    if (result == TWRC_SUCCESS)
        dsOpen = true;
    return result;
}

int TWAINHandler::closeDS()
{
    const int result = TW_INT16(DSM_Entry(&appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &dsIdentity));
    dsOpen = dsEnabled = false;
    return result;
}

int TWAINHandler::selectDS(TW_UINT16 MSG)
{
    if (!dsmOpen && openDSM() != TWRC_SUCCESS)
        return -1;
    // The answer lands in a local and replaces dsIdentity on success alone, so a cancelled dialog
    // leaves the earlier choice in place.
    TW_IDENTITY chosen{};
    const int result = TW_INT16(DSM_Entry(&appIdentity, nullptr, DG_CONTROL, DAT_IDENTITY, MSG, &chosen));
    if (result == TWRC_SUCCESS)
        dsIdentity = chosen;
    return result;
}

int TWAINHandler::registerCallback(DSMENTRYPROC proc, TW_UINTPTR refcon)
{
    if (!dsmOpen && openDSM() != TWRC_SUCCESS)
        return -1;
    TW_CALLBACK callback{proc, refcon, 0};
    return TW_INT16(DSM_Entry(&appIdentity, nullptr, DG_CONTROL, DAT_CALLBACK, MSG_REGISTER_CALLBACK, &callback));
}

int TWAINHandler::enableDS(TW_USERINTERFACE* ui)
{
    const int result = messageDS(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, ui);
    if (result == TWRC_SUCCESS)
        dsEnabled = true;
    return result;
}

int TWAINHandler::disableDS(TW_USERINTERFACE* ui)
{
    const int result = messageDS(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, ui);
    // If the source refuses, the flag stays set, and the destructor will try to disable it again.
    if (result == TWRC_SUCCESS)
        dsEnabled = false;
    return result;
}

// --- Containers -----------------------------------------------------------

int TWAINHandler::getItemSize(int type)
{
    // Sizes are those of items inside a container. A type not listed gives 0, so copyItems moves
    // no bytes for it.
    switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    case TWTY_FRAME: return 16;
    case TWTY_STR32: return 34;
    case TWTY_STR64: return 66;
    case TWTY_STR128: return 130;
    case TWTY_STR255: return 256;
    }
    return 0;
}

int TWAINHandler::copyItems(const void* src, void* dst, int type, std::size_t count)
{
    // With no items either pointer may be null, which memcpy does not allow even for zero bytes.
    if (count)
        std::memcpy(dst, src, count * std::size_t(getItemSize(type)));
    return 0;
}

void TWAINHandler::releaseContainer(TW_CAPABILITY& cap)
{
    DSM_MemFree(cap.hContainer);
    // The null handle keeps later calls from reading or freeing the old block.
    cap.hContainer = nullptr;
}

int TWAINHandler::getArray(TW_CAPABILITY& cap, TW_UINT16* itemType, TW_UINT16* count, void* buffer,
                           std::size_t bufferLength, bool release)
{
    if (cap.ConType != TWON_ARRAY)
        return 0;
    const auto* array = header<TW_ARRAY>(cap, offsetof(TW_ARRAY, ItemList));
    if (!array)
        return kMissingOrWrongContainer;
    const int size = getItemSize(array->ItemType);
    const std::uint64_t bytes = std::uint64_t(array->NumItems) * std::uint64_t(size);
    // The count may be read only after the header check above; this second check then covers the
    // items it claims.
    if (!containerBytes(cap, offsetof(TW_ARRAY, ItemList), array->NumItems, size))
        return kMissingOrWrongContainer;
    store(itemType, array->ItemType);
    store(count, array->NumItems);
    if (buffer) {
        if (bufferLength < bytes)
            return 0;  // too small: nothing copied, the container kept
        copyItems(array->ItemList, buffer, array->ItemType, array->NumItems);
    }
    if (release)
        releaseContainer(cap);
    return 0;
}

int TWAINHandler::getEnumeration(TW_CAPABILITY& cap, TW_UINT16* itemType, TW_UINT16* count, TW_UINT16* currentIndex,
                                 TW_UINT16* defaultIndex, void* buffer, std::size_t bufferLength, bool release)
{
    if (cap.ConType != TWON_ENUMERATION)
        return kMissingOrWrongContainer;
    const auto* list = header<TW_ENUMERATION>(cap, offsetof(TW_ENUMERATION, ItemList));
    if (!list)
        return kMissingOrWrongContainer;
    const int size = getItemSize(list->ItemType);
    if (!containerBytes(cap, offsetof(TW_ENUMERATION, ItemList), list->NumItems, size))
        return kMissingOrWrongContainer;
    store(itemType, list->ItemType);
    // The fields are stored before the buffer is looked at, so a call with a null buffer and
    // `release` false gives type and count, and a second call can bring a buffer of the right
    // size.
    store(count, list->NumItems);
    store(currentIndex, list->CurrentIndex);
    store(defaultIndex, list->DefaultIndex);
    if (buffer) {
        if (bufferLength < std::uint64_t(list->NumItems) * std::uint64_t(size))
            return kMissingOrWrongContainer;
        copyItems(list->ItemList, buffer, list->ItemType, list->NumItems);
    }
    // Freeing comes last because `list` points into the block. The error returns above skip it,
    // leaving the container with the caller.
    if (release)
        releaseContainer(cap);
    return 0;
}

int TWAINHandler::getRange(TW_CAPABILITY& cap, TW_UINT16* itemType, TW_UINT32* min, TW_UINT32* max, TW_UINT32* step,
                           TW_UINT32* def, TW_UINT32* current, bool release)
{
    if (cap.ConType != TWON_RANGE)
        return kMissingOrWrongContainer;
    const auto* range = header<TW_RANGE>(cap);
    if (!range)
        return kMissingOrWrongContainer;
    // The five values are copied as raw 32-bit words whatever the item type; the caller interprets
    // them by `itemType`.
    store(itemType, range->ItemType);
    store(min, range->MinValue);
    store(max, range->MaxValue);
    store(step, range->StepSize);
    store(def, range->DefaultValue);
    store(current, range->CurrentValue);
    if (release)
        releaseContainer(cap);
    return 0;
}

int TWAINHandler::getOneValue(TW_CAPABILITY& cap, TW_UINT16* itemType, TW_UINT32* item, bool release)
{
    if (cap.ConType != TWON_ONEVALUE)
        return kMissingOrWrongContainer;
    const auto* one = header<TW_ONEVALUE>(cap);
    if (!one)
        return kMissingOrWrongContainer;
    store(itemType, one->ItemType);
    store(item, one->Item);
    if (release)
        releaseContainer(cap);
    return 0;
}

int TWAINHandler::setupOneValue(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_UINT32 value)
{
    auto* one = reinterpret_cast<TW_ONEVALUE*>(allocate(cap, TWON_ONEVALUE, sizeof(TW_ONEVALUE)));
    if (!one)
        return kNoMemory;
    one->ItemType = itemType;
    one->Item = value;
    return 0;
}

int TWAINHandler::setupOneValue(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_FIX32 value)
{
    // Packing keeps Whole and Frac as separate halves, as the container's 32-bit Item field
    // expects; a plain numeric conversion would lose the fraction.
    return setupOneValue(cap, itemType, fix32toint32(value));
}

int TWAINHandler::setupArray(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_UINT32 count, const void* items)
{
    const std::uint64_t bytes = std::uint64_t(count) * std::uint64_t(getItemSize(itemType));
    auto* array = reinterpret_cast<TW_ARRAY*>(allocate(cap, TWON_ARRAY, sizeof(TW_ARRAY) + bytes));
    if (!array)
        return kNoMemory;
    array->ItemType = itemType;
    array->NumItems = count;
    copyItems(items, array->ItemList, itemType, count);
    return 0;
}

int TWAINHandler::setupEnumeration(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_UINT32 count, TW_UINT32 currentIndex,
                                   TW_UINT32 defaultIndex, const void* items)
{
    const std::uint64_t bytes = std::uint64_t(count) * std::uint64_t(getItemSize(itemType));
    auto* list = reinterpret_cast<TW_ENUMERATION*>(allocate(cap, TWON_ENUMERATION, sizeof(TW_ENUMERATION) + bytes));
    if (!list)
        return kNoMemory;
    list->ItemType = itemType;
    list->NumItems = count;
    // Both are positions in `items`, not values, and are stored as given, so the caller must keep
    // them below `count`.
    list->CurrentIndex = currentIndex;
    list->DefaultIndex = defaultIndex;
    copyItems(items, list->ItemList, itemType, count);
    return 0;
}

int TWAINHandler::setupRange(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_UINT32 min, TW_UINT32 max, TW_UINT32 step,
                             TW_UINT32 def, TW_UINT32 current)
{
    auto* range = reinterpret_cast<TW_RANGE*>(allocate(cap, TWON_RANGE, sizeof(TW_RANGE)));
    if (!range)
        return kNoMemory;
    *range = TW_RANGE{itemType, min, max, step, def, current};
    return 0;
}

int TWAINHandler::setupRange(TW_CAPABILITY& cap, TW_UINT16 itemType, TW_FIX32 min, TW_FIX32 max, TW_FIX32 step,
                             TW_FIX32 def, TW_FIX32 current)
{
    // Each value is packed into its raw word, and the integer overload does the allocation. On
    // success the caller owns the container and frees it with releaseContainer.
    return setupRange(cap, itemType, fix32toint32(min), fix32toint32(max), fix32toint32(step), fix32toint32(def),
                      fix32toint32(current));
}
