// The TWAIN session handler: fixed-point rules, container routines and the
// session's unwinding, against the manager and TestSource.

#include "scanners/twain/TWAINHandler.hpp"

#include "TwainTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using twaintest::TestHandler;

// Pins down the handler's static helpers first, then whole handler objects. Number conversion and
// item sizes come first because the container routines build on them: a setup call allocates a
// block into the capability, and the matching get call copies it out and, when its last argument
// is true, frees it on success. A refused get leaves the block with the caller. The last tests
// follow a handler's identity and its teardown, where the order of the calls that reach the source
// matters.
TEST(TwainHandler, ItemSizesByType)
{
    // A frame is four fixed-point numbers, hence 16 bytes. A type outside the table gives 0 rather
    // than a guess, whether it is a gap (13), negative or too large.
    const struct {
        int type;
        int bytes;
    } cases[] = {{TWTY_INT8, 1},  {TWTY_INT16, 2},  {TWTY_INT32, 4},  {TWTY_UINT8, 1},   {TWTY_UINT16, 2},
                 {TWTY_UINT32, 4}, {TWTY_BOOL, 2},  {TWTY_FIX32, 4},  {TWTY_FRAME, 16},  {TWTY_STR32, 34},
                 {TWTY_STR64, 66}, {TWTY_STR128, 130}, {TWTY_STR255, 256}, {13, 0}, {-1, 0}, {0xFFFF, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(TWAINHandler::getItemSize(c.type), c.bytes);
    }
}

TEST(TwainHandler, FixedPointFollowsTheWorkedExamples)
{
    // 2.2 * 65536 is about 144179, or 0x23333: whole part 2, fraction 0x3333. The word carries the
    // fraction in its high half and the whole part in its low half.
    EXPECT_EQ(fix32toint32(realToFix32(2.2)), 0x33330002u);
    const TW_FIX32 minus = realToFix32(-1000.0);
    EXPECT_EQ(minus.Whole, -1000);
    EXPECT_EQ(minus.Frac, 1);
    // The extra 1/65536 is a quarter of the step between floats near 1000, so the sum rounds back
    // to exactly -1000.
    EXPECT_EQ(fix32ToReal(TW_FIX32{-1000, 1}), -1000.0f);
    const TW_FIX32 half = realToFix32(8.5);
    EXPECT_EQ(half.Whole, 8);
    EXPECT_EQ(half.Frac, 0x8000);
    EXPECT_EQ(fix32ToReal(half), 8.5f);
    // Outside 16.16 the value saturates instead of wrapping to the other sign.
    EXPECT_EQ(realToFix32(1e9).Whole, 32767);
    EXPECT_EQ(realToFix32(-1e9).Whole, -32768);
}

TEST(TwainHandler, OneValueOfAFixedPointNumberHoldsItsWord)
{
    TW_CAPABILITY cap{ICAP_GAMMA, 0, nullptr};
    ASSERT_EQ(TWAINHandler::setupOneValue(cap, TWTY_FIX32, realToFix32(2.2)), 0);
    EXPECT_EQ(cap.ConType, TWON_ONEVALUE);
    TW_UINT16 type = 0;
    TW_UINT32 item = 0;
    ASSERT_EQ(TWAINHandler::getOneValue(cap, &type, &item, true), 0);
    EXPECT_EQ(type, TWTY_FIX32);
    EXPECT_EQ(item, 0x33330002u);
    EXPECT_EQ(cap.hContainer, nullptr);
    // A one-value whose container is missing.
    EXPECT_EQ(TWAINHandler::getOneValue(cap, &type, &item, true), -50);
}

TEST(TwainHandler, ListsAreAllocatedAtHeaderPlusItems)
{
    std::vector<TW_UINT16> items(27);
    for (std::size_t i = 0; i < items.size(); ++i)
        items[i] = TW_UINT16(0x1000 + i);
    TW_CAPABILITY cap{CAP_SUPPORTEDCAPS, 0, nullptr};
    ASSERT_EQ(TWAINHandler::setupArray(cap, TWTY_UINT16, 27, items.data()), 0);
    // 12 bytes of header plus 27 items of 2 bytes make 66.
    EXPECT_EQ(DSM_MemSize(cap.hContainer), 66u);
    TW_UINT16 type = 0, count = 0;
    std::vector<TW_UINT16> read(27);
    ASSERT_EQ(TWAINHandler::getArray(cap, &type, &count, read.data(), read.size() * 2, true), 0);
    EXPECT_EQ(count, 27);
    EXPECT_EQ(read, items);

    // An empty list is valid with no item pointer, and its block is the header alone. The read
    // above already released the previous block, so cap can be reused.
    ASSERT_EQ(TWAINHandler::setupArray(cap, TWTY_UINT16, 0, nullptr), 0);
    EXPECT_EQ(DSM_MemSize(cap.hContainer), 12u);
    TWAINHandler::releaseContainer(cap);
}

TEST(TwainHandler, AnEnumerationReadIntoTooSmallABufferIsKept)
{
    const TW_UINT16 items[] = {75, 150, 300, 600};
    TW_CAPABILITY cap{ICAP_XRESOLUTION, 0, nullptr};
    ASSERT_EQ(TWAINHandler::setupEnumeration(cap, TWTY_UINT16, 4, 2, 1, items), 0);
    EXPECT_EQ(DSM_MemSize(cap.hContainer), 28u);
    TW_UINT16 buffer[4] = {};
    // Four 2-byte items need 8 bytes and the buffer is declared as 7. The refusal must come before
    // any item is copied and must not free the container, although release was asked for, so that
    // the caller can retry with more room.
    EXPECT_EQ(TWAINHandler::getEnumeration(cap, nullptr, nullptr, nullptr, nullptr, buffer, sizeof buffer - 1, true),
              -50);
    EXPECT_NE(cap.hContainer, nullptr);
    EXPECT_EQ(buffer[0], 0);
    TW_UINT16 count = 0, current = 0, def = 0;
    ASSERT_EQ(TWAINHandler::getEnumeration(cap, nullptr, &count, &current, &def, buffer, sizeof buffer, true), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(current, 2);
    EXPECT_EQ(def, 1);
    EXPECT_EQ(buffer[3], 600);
    EXPECT_EQ(cap.hContainer, nullptr);
}

TEST(TwainHandler, AContainerClaimingMoreItemsThanItHoldsIsRefused)
{
    const TW_UINT16 items[] = {1, 2};
    for (TW_UINT16 conType : {TWON_ARRAY, TWON_ENUMERATION}) {
        SCOPED_TRACE(conType);
        TW_CAPABILITY cap{CAP_SUPPORTEDCAPS, 0, nullptr};
        if (conType == TWON_ARRAY)
            ASSERT_EQ(TWAINHandler::setupArray(cap, TWTY_UINT16, 2, items), 0);
        else
            ASSERT_EQ(TWAINHandler::setupEnumeration(cap, TWTY_UINT16, 2, 0, 0, items), 0);
        // A source's count that the block cannot hold, in items of 256 bytes:
        // the 32-bit product would wrap to a small size.
        auto* bytes = static_cast<TW_UINT8*>(DSM_MemLock(cap.hContainer));
        const TW_UINT16 type = TWTY_STR255;
        // 0x01000001 items of 256 bytes are 0x100000100 bytes, which 32 bits cut to 256. The block
        // was allocated for two 2-byte items.
        const TW_UINT32 count = 0x01000001;
        std::memcpy(bytes, &type, sizeof type);
        // Both container kinds keep the item type at offset 0 and the count at offset 4, so one
        // patch serves both.
        std::memcpy(bytes + 4, &count, sizeof count);
        std::vector<TW_UINT8> buffer(64);
        TW_UINT16 readCount = 7;
        const int result = conType == TWON_ARRAY
                               ? TWAINHandler::getArray(cap, nullptr, &readCount, buffer.data(), buffer.size(), true)
                               : TWAINHandler::getEnumeration(cap, nullptr, &readCount, nullptr, nullptr, buffer.data(),
                                                              buffer.size(), true);
        EXPECT_EQ(result, -50);
        // The 7 set beforehand survives: a refused read leaves the caller's count alone.
        EXPECT_EQ(readCount, 7);
        TWAINHandler::releaseContainer(cap);
    }
}

TEST(TwainHandler, ItemsAreReadAtTheirTypesSize)
{
    const TW_UINT16 shorts[] = {75, 150};
    const TW_FIX32 fixes[] = {TW_FIX32{75, 0}, TW_FIX32{-3, 0x8000}};
    EXPECT_EQ(itemToReal(TWTY_UINT16, &shorts[1]), 150);
    // The fraction is added to the whole part even when that is negative: -3 + 0.5 is -2.5, not
    // -3.5.
    EXPECT_EQ(itemToReal(TWTY_FIX32, &fixes[1]), -2.5);
    const TW_INT16 negative = -3;
    EXPECT_EQ(itemToReal(TWTY_INT16, &negative), -3);
}

TEST(TwainHandler, ClosingAManagerNeverOpenedSendsNothing)
{
    TestHandler handler;
    // -1 tells this case apart from TWRC_SUCCESS, which is 0.
    EXPECT_EQ(handler.closeDSM(), -1);
    EXPECT_FALSE(handler.dsmOpen);
}

TEST(TwainHandler, TheApplicationIdentityIsLaidOutForTheManager)
{
    const std::string longName(40, 'x');
    std::vector<TW_UINT8> name(longName.size() + 1);
    // The text has a length byte in front and no terminating zero, so the length must come from
    // that byte.
    name[0] = TW_UINT8(longName.size());
    std::memcpy(name.data() + 1, longName.data(), longName.size());
    TWAINHandler handler(lengthPrefixed("Varnholt").data(), lengthPrefixed("Ondrel").data(), name.data(), lengthPrefixed("1.0").data());
    const TW_IDENTITY& id = handler.appIdentity;
    EXPECT_EQ(id.Id, 1u);
    EXPECT_EQ(id.Version.Language, TWLG_USA);
    EXPECT_EQ(id.ProtocolMajor, 2);
    EXPECT_EQ(id.ProtocolMinor, 3);
    EXPECT_EQ(id.SupportedGroups, DG_CONTROL | DG_IMAGE);
    EXPECT_EQ(identityText(id.Manufacturer), "Varnholt");
    // The field is 34 bytes: the length, at most 32 characters and a closing zero at index 33. The
    // 40 characters are therefore cut to 32.
    EXPECT_EQ(identityText(id.ProductName), std::string(32, 'x'));
    EXPECT_EQ(id.ProductName[33], 0);
}

TEST(TwainHandler, DestructionDisablesClosesAndLeavesTheManager)
{
    twaintest::TestSourceSetup setup({{"P5", 8, 4}}, "");
    TW_IDENTITY application{};
    {
        TestHandler handler;
        // No openDSM call comes first, because selectDS opens the manager when needed.
        ASSERT_EQ(handler.selectDS(MSG_GETFIRST), TWRC_SUCCESS);
        ASSERT_EQ(handler.openDS(), TWRC_SUCCESS);
        TW_USERINTERFACE ui{0, 0, nullptr};
        ASSERT_EQ(handler.enableDS(&ui), TWRC_SUCCESS);
        ASSERT_TRUE(handler.dsEnabled);
        // Copied while the session is open, since the handler is gone by the time the manager is
        // asked about this identity.
        application = handler.appIdentity;
        // The source is transferring: it takes DISABLEDS only once reset.
        TW_PENDINGXFERS pending{};
        handler.messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    }
    // The reset is the test's own call; disable and close come from the destructor, in that order.
    EXPECT_EQ(setup.log(), (std::vector<std::string>{"entrypoint", "open", "enable 0", "reset", "disable", "close"}));
    // The manager no longer knows the application.
    TW_STATUS status{};
    EXPECT_EQ(DSM_Entry(&application, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_FAILURE);
}

}  // namespace
