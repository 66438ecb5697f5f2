// The bridge as a TWAIN application meets it through our manager: its
// identity, the order of a session, the condition codes, and the whole
// capability table walked cell by cell.

#include "BridgeTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <map>

namespace {

using namespace bridgetest;

// Drives the bridge from the host's side and checks its answers up to the point where page data
// would flow. Inside this process a test starts a FakeServer as the program, opens a Host and
// sends triplets through host.ds; a failure leaves a condition code that host.status() hands out
// once, so the order of reads matters. Two tests run twainapp as a separate process instead and
// judge its output. The capability table is compared as short texts, which describe makes out of
// the answered containers while releasing them.
class BridgeSession : public ::testing::Test
{
protected:
    // The launch tests link the bridge into temporary bundles, so the link is set again before
    // each test here and must stand before a host opens the source.
    void SetUp() override { linkBridgeInto(world().buildBundle); }
};

// The manager loads every source to ask its identity: the bridge answers
// from memory, with no program to be reached, and twainapp lists it.
TEST_F(BridgeSession, TheManagerListsTheBridgeWithItsVersion)
{
    // The clock covers the whole run of twainapp. Five seconds is less than the ten looks, a
    // second apart, that an opening without a program takes, so a listing that tried to reach one
    // would fail here.
    const auto started = std::chrono::steady_clock::now();
    const testsupport::CommandResult listed =
        testsupport::run(testsupport::quoted(testsupport::fromEnvironment("ONDREL_TWAINAPP")) + " --list", true);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(listed.status, 0) << listed.output;
    // The closing newline is part of the text looked for, so nothing may follow the version on the
    // line.
    EXPECT_NE(listed.output.find("Ondrel Bridge\tVarnholt\tOndrel TWAIN Bridge\t1.0\n"), std::string::npos)
        << listed.output;
    // The fragment is spelled as in the bridge's own message, "could not conenct to driver."; with
    // any other spelling this check would pass whatever the bridge had tried.
    EXPECT_EQ(listed.output.find("conenct"), std::string::npos) << listed.output;
}

TEST_F(BridgeSession, AnOpenSourceAnswersTheManagersIdAndKeepsItsOrder)
{
    // The server has to exist before host.open(), or the bridge would set about launching a
    // program. Being declared first, it is also destroyed after the host.
    FakeServer server({});
    Host host;
    ASSERT_EQ(host.open(), TWRC_SUCCESS);

    // A zero id could not be told from an untouched record, hence the check before it is used.
    const TW_UINT32 managerId = host.handler().dsIdentity.Id;
    ASSERT_NE(managerId, 0u);
    TW_IDENTITY asked{};
    // Only the id goes in; the name, groups and protocol checked below start as zeros and so must
    // come from the bridge.
    asked.Id = managerId;
    EXPECT_EQ(host.ds(DG_CONTROL, DAT_IDENTITY, MSG_GET, &asked), TWRC_SUCCESS);
    EXPECT_EQ(asked.Id, managerId);
    EXPECT_EQ(identityText(asked.ProductName), "Ondrel Bridge");
    EXPECT_EQ(asked.SupportedGroups, 0x40000003u);
    EXPECT_EQ(asked.ProtocolMajor, 1);
    EXPECT_EQ(asked.ProtocolMinor, 9);

    // Opened twice: refused, the code readable once.
    TW_IDENTITY again = host.handler().dsIdentity;
    // The second opening works on a copy, which keeps whatever is written to the record out of the
    // handler's own identity.
    EXPECT_EQ(host.ds(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &again), TWRC_FAILURE);
    EXPECT_EQ(host.status(), TWCC_SEQERROR);
    EXPECT_EQ(host.status(), TWCC_SUCCESS);

    // An unknown data group, then native transfers.
    EXPECT_EQ(host.ds(8, DAT_CAPABILITY, MSG_GET, nullptr), TWRC_FAILURE);
    // The triplet above carries a null record, so the unknown group has to be refused before there
    // is any attempt to read a capability from it.
    EXPECT_EQ(host.status(), TWCC_BADPROTOCOL);
    EXPECT_EQ(host.status(), TWCC_SUCCESS);
    TW_HANDLE bitmap = nullptr;
    EXPECT_EQ(host.ds(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &bitmap), TWRC_FAILURE);
    EXPECT_EQ(host.status(), TWCC_BADCAP);

    // Before any page there is nothing to size buffers by.
    TW_SETUPMEMXFER setup{};
    EXPECT_EQ(host.ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_FAILURE);
    EXPECT_EQ(host.status(), TWCC_SEQERROR);

    // The count starts at zero, so the 0xFFFF below is the bridge's answer: -1 in 16 bits, TWAIN's
    // way of saying that the number of pages is not known.
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(host.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_SUCCESS);
    EXPECT_EQ(pending.Count, 0xFFFF);
    TW_UINT32 group = 0;
    EXPECT_EQ(host.ds(DG_CONTROL, DAT_XFERGROUP, MSG_GET, &group), TWRC_SUCCESS);
    EXPECT_EQ(group, DG_IMAGE);
    // The group variable only lends its address here; the triplet is to be refused whatever it
    // points to.
    EXPECT_EQ(host.ds(DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &group), TWRC_FAILURE);
    EXPECT_EQ(host.status(), TWCC_BADPROTOCOL);
    TW_IMAGELAYOUT layout{};
    EXPECT_EQ(host.ds(DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, &layout), TWRC_SUCCESS);
    // A TW_FIX32 holds its fraction in 65536ths: 8 and 0x8000 make 8.5, so the frame is 8.5 by 11.
    EXPECT_EQ(layout.Frame.Right.Whole, 8);
    EXPECT_EQ(layout.Frame.Right.Frac, 0x8000);
    EXPECT_EQ(layout.Frame.Bottom.Whole, 11);
}

// ICAP_XFERMECH's MSG_SET by container, the indices checked against the items.
TEST_F(BridgeSession, TheTransferMechanismIsReadFromTheHostsContainer)
{
    FakeServer server({});
    Host host;
    ASSERT_EQ(host.open(), TWRC_SUCCESS);

    // The current and default members are zero-based indices into the items, not values. The items
    // are kept in 16 bits here and written out at the width of itemType further down.
    struct Case {
        const char* what;
        TW_UINT16 itemType;
        std::vector<TW_UINT16> items;
        TW_UINT32 current;
        TW_UINT32 byDefault;
        int result;
        TW_UINT16 mechanism;  // ICAP_XFERMECH's current value after it
    };
    // The rows show the current item judged first. If it is memory, it is taken and the default
    // index is not looked at (index 5 of two items passes). If it is native, the default index
    // must be in range and its item decides: 0 then 1 over {0,2} gives memory, 0 then 0 gives
    // native. Seventeen 16-bit items make 34 bytes, just over the 32 allowed.
    const Case cases[] = {
        {"native first, memory by default", TWTY_UINT16, {0, 2}, 0, 1, TWRC_SUCCESS, TWSX_MEMORY},
        {"native chosen", TWTY_INT16, {0, 2}, 0, 0, TWRC_SUCCESS, TWSX_NATIVE},
        {"memory chosen", TWTY_UINT8, {0, 2}, 1, 5, TWRC_SUCCESS, TWSX_MEMORY},
        {"current index beyond the items", TWTY_UINT16, {0, 2}, 2, 1, TWRC_FAILURE, TWSX_MEMORY},
        {"default index beyond the items", TWTY_UINT16, {0, 2}, 0, 7, TWRC_FAILURE, TWSX_MEMORY},
        {"an index that a 16-bit cut would make 1", TWTY_UINT16, {0, 2}, 0x10001, 0, TWRC_FAILURE, TWSX_MEMORY},
        {"file transfers", TWTY_UINT16, {1}, 0, 0, TWRC_FAILURE, TWSX_MEMORY},
        {"more items than 32 bytes hold", TWTY_UINT16, std::vector<TW_UINT16>(17, 2), 0, 0, TWRC_FAILURE,
         TWSX_MEMORY},
        {"32-bit items", TWTY_UINT32, {2, 0}, 0, 0, TWRC_FAILURE, TWSX_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from memory, which undoes the native choice of the second row and lets
        // a refused container be seen to leave the setting alone.
        ASSERT_EQ(host.setOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
        TW_CAPABILITY cap{ICAP_XFERMECH, TWON_ENUMERATION, nullptr};
        std::vector<TW_UINT8> items;
        for (TW_UINT16 item : c.items) {
            // The low bytes of a 32-bit value are appended, as many as the item type takes: {0,2}
            // becomes 00 02 for UINT8 and 00 00 02 00 for UINT16. This relies on little-endian
            // order.
            const int size = TWAINHandler::getItemSize(c.itemType);
            TW_UINT32 wide = item;
            items.insert(items.end(), reinterpret_cast<TW_UINT8*>(&wide), reinterpret_cast<TW_UINT8*>(&wide) + size);
        }
        ASSERT_EQ(TWAINHandler::setupEnumeration(cap, c.itemType, TW_UINT32(c.items.size()), c.current, c.byDefault,
                                                 items.data()),
                  0);
        EXPECT_EQ(host.ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &cap), c.result);
        if (c.result == TWRC_FAILURE) {
            // Reading the code also clears it, so that it cannot turn up as the answer to a later
            // case.
            EXPECT_EQ(host.status(), TWCC_BADVALUE);
        }
        // The container was made on the host's side, and the host releases it whether or not the
        // bridge accepted it.
        TWAINHandler::releaseContainer(cap);
        TW_CAPABILITY now{ICAP_XFERMECH, TWON_DONTCARE16, nullptr};
        ASSERT_EQ(host.ds(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &now), TWRC_SUCCESS);
        TW_UINT32 value = 0;
        ASSERT_EQ(TWAINHandler::getOneValue(now, nullptr, &value, true), 0);
        EXPECT_EQ(value, c.mechanism);
    }
    // The one-value form refuses file transfers just as the enumeration {1} was refused above.
    EXPECT_EQ(host.setOneValue(ICAP_XFERMECH, TWTY_UINT16, 1), TWRC_FAILURE);
    EXPECT_EQ(host.status(), TWCC_BADVALUE);
    EXPECT_EQ(host.setOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
}

// What the host finds in its record after a capability triplet, as the
// table below writes it.
std::string describe(Host& host, int result, TW_CAPABILITY& cap)
{
    // A condition missing from this map is written as plain "failure", which matches no cell of
    // the table.
    static const std::map<TW_UINT16, const char*> conditions = {
        {TWCC_BADCAP, "BADCAP"}, {TWCC_BADVALUE, "BADVALUE"}, {TWCC_SEQERROR, "SEQERROR"},
        {TWCC_BADPROTOCOL, "BADPROTOCOL"}, {TWCC_BUMMER, "BUMMER"}};
    static const std::map<TW_UINT16, const char*> types = {
        {TWTY_INT16, "INT16"}, {TWTY_INT32, "INT32"}, {TWTY_UINT16, "UINT16"}, {TWTY_BOOL, "BOOL"},
        {TWTY_FIX32, "FIX32"}};
    // The status call uses up the condition code, so describe must run right after its triplet,
    // before another one is sent.
    if (result == TWRC_FAILURE) {
        const auto found = conditions.find(host.status());
        return found == conditions.end() ? "failure" : found->second;
    }
    if (result != TWRC_SUCCESS)
        return "result " + std::to_string(result);
    // Success without a container is an answer of its own: "none" in the table.
    if (!cap.hContainer)
        return "none";
    // The block stays locked while the text is built from it, and must be unlocked before the
    // container is released at the end.
    auto* block = static_cast<const TW_UINT8*>(DSM_MemLock(cap.hContainer));
    // The four container kinds read below all begin with a 16-bit item type, so it can be read
    // before the kind is known.
    TW_UINT16 itemType;
    std::memcpy(&itemType, block, 2);
    const auto typeName = types.count(itemType) ? std::string(types.at(itemType)) : std::to_string(itemType);
    // Offsets count from the start of the block. BOOL and UINT16 share the last branch, being both
    // two bytes wide; a type without a branch of its own is read that way too.
    const auto item = [&](std::size_t offset) {
        if (itemType == TWTY_INT16) {
            TW_INT16 v;
            std::memcpy(&v, block + offset, 2);
            return std::to_string(v);
        }
        if (itemType == TWTY_INT32) {
            TW_INT32 v;
            std::memcpy(&v, block + offset, 4);
            return std::to_string(v);
        }
        // The two halves are printed raw: "-1000:1" is a whole part of -1000 and a fraction of
        // 1/65536, not -1000.1.
        if (itemType == TWTY_FIX32) {
            TW_FIX32 v;
            std::memcpy(&v, block + offset, 4);
            return std::to_string(v.Whole) + ":" + std::to_string(v.Frac);
        }
        TW_UINT16 v;
        std::memcpy(&v, block + offset, 2);
        return std::to_string(v);
    };
    std::string text;
    if (cap.ConType == TWON_ONEVALUE) {
        // The value sits at byte 4, not 2: two bytes of padding follow the item type in this
        // layout. The count of an array is found at the same place.
        text = "1v " + typeName + " " + item(4);
    } else if (cap.ConType == TWON_ARRAY) {
        // Only the number of items is written; the contents of the supported list are compared
        // separately at the end of the table test.
        TW_UINT32 count;
        std::memcpy(&count, block + 4, 4);
        text = "array " + typeName + " " + std::to_string(count);
    } else if (cap.ConType == TWON_ENUMERATION) {
        TW_ENUMERATION header;
        // Only the fixed part is copied, because the items run on past the one that the structure
        // declares.
        std::memcpy(&header, block, offsetof(TW_ENUMERATION, ItemList));
        text = "enum " + typeName + " {";
        // Items are stepped through two bytes at a time, so this text is right only for 16-bit
        // item types.
        for (TW_UINT32 i = 0; i < header.NumItems; ++i)
            text += (i ? "," : "") + item(offsetof(TW_ENUMERATION, ItemList) + 2 * i);
        text += "} " + std::to_string(header.CurrentIndex) + "/" + std::to_string(header.DefaultIndex);
    } else if (cap.ConType == TWON_RANGE) {
        // The five values follow TW_RANGE: minimum, maximum, step, default and current.
        text = "range " + typeName + " " + item(4) + " " + item(8) + " " + item(12) + " " + item(16) + " " + item(20);
    } else {
        text = "container " + std::to_string(cap.ConType);
    }
    DSM_MemUnlock(cap.hContainer);
    // The container is freed here, so a caller that wants to keep its own must clear the handle
    // first, as the MSG_SET cell does.
    TWAINHandler::releaseContainer(cap);
    return text;
}

// Every capability × message as a host sees it in state 4, memory transfers
// chosen. MSG_SET sends a one-value UINT16 of `set`.
TEST_F(BridgeSession, TheCapabilityTableAnswersEveryCell)
{
    // The strings are what describe returns for each message, and `set` is the number sent. The
    // messages go out in the order of the members, so the first three answers are from before the
    // row's own MSG_SET.
    struct Row {
        TW_UINT16 cap;
        const char* get;
        const char* getCurrent;
        const char* getDefault;
        TW_UINT16 set;
        const char* setResult;
        const char* reset;
    };
    // Several cells hold only under the settings made before the loop: memory gives 0x0103 its 2,
    // RGB gives 0x0101 its 2 and the bit depth its 8, chocolate gives 0x111F its 0. Values the
    // bridge accepts for these equal the ones already set, so later rows are not disturbed.
    const Row table[] = {
        {0x1005, "array UINT16 27", "BADCAP", "BADCAP", 0, "BADCAP", "BADCAP"},
        {0x0001, "1v INT16 -1", "1v INT16 -1", "1v INT16 -1", 3, "none", "1v INT16 -1"},
        {0x100E, "1v BOOL 1", "1v BOOL 1", "1v BOOL 1", 0, "none", "1v BOOL 1"},
        {0x100B, "1v BOOL 1", "1v BOOL 1", "1v BOOL 1", 0, "none", "1v BOOL 1"},
        {0x100F, "1v BOOL 1", "1v BOOL 1", "BADCAP", 1, "BADCAP", "BADCAP"},
        {0x1012, "1v UINT16 1", "1v UINT16 1", "BADCAP", 1, "BADCAP", "BADCAP"},
        {0x1013, "1v BOOL 1", "1v BOOL 1", "BADCAP", 1, "BADCAP", "BADCAP"},
        {0x100D, "1v BOOL 1", "1v BOOL 1", "1v BOOL 1", 1, "BADCAP", "1v BOOL 1"},
        {0x1007, "1v BOOL 1", "1v BOOL 1", "1v BOOL 1", 1, "BADCAP", "1v BOOL 1"},
        {0x1002, "1v BOOL 1", "1v BOOL 1", "1v BOOL 1", 0, "none", "1v BOOL 1"},
        {0x1003, "1v BOOL 1", "none", "1v BOOL 1", 1, "BADCAP", "none"},
        {0x0103, "enum UINT16 {0,2} 1/1", "1v UINT16 2", "1v UINT16 2", 2, "none", "1v UINT16 2"},
        {0x0100, "1v UINT16 0", "1v UINT16 0", "1v UINT16 0", 0, "none", "1v UINT16 0"},
        {0x0101, "enum UINT16 {2,1,0} 0/0", "1v UINT16 2", "1v UINT16 2", 2, "none", "1v UINT16 2"},
        {0x0102, "1v UINT16 0", "1v UINT16 0", "1v UINT16 5", 5, "BADVALUE", "1v UINT16 0"},
        {0x1118, "none", "none", "none", 300, "none", "none"},
        {0x1119, "none", "none", "none", 300, "none", "none"},
        {0x1116, "none", "none", "none", 300, "BADCAP", "none"},
        {0x1117, "none", "none", "none", 300, "BADCAP", "none"},
        {0x1111, "none", "none", "none", 1, "BADCAP", "none"},
        {0x1112, "none", "none", "none", 1, "BADCAP", "none"},
        {0x111C, "1v UINT16 1", "1v UINT16 1", "1v UINT16 1", 1, "BADCAP", "1v UINT16 1"},
        {0x111F, "1v UINT16 0", "1v UINT16 0", "1v UINT16 0", 2, "BADVALUE", "1v UINT16 0"},
        {0x1120, "1v UINT16 0", "1v UINT16 0", "1v UINT16 0", 0, "BADCAP", "BADCAP"},
        {0x112B, "1v UINT16 8", "BADCAP", "BADCAP", 8, "none", "BADCAP"},
        {0x1101, "range FIX32 -1000:1 1000:0 1:0 0:0 0:0", "none", "1v INT32 0", 0, "none", "none"},
        {0x1103, "range FIX32 -1000:1 1000:0 1:0 0:0 0:0", "none", "1v INT32 0", 0, "none", "none"},
    };
    FakeServer server({});
    Host host;
    ASSERT_EQ(host.open(), TWRC_SUCCESS);
    // These three settings are the state that the table's expected answers were written for;
    // changing one means changing cells.
    ASSERT_EQ(host.setOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
    ASSERT_EQ(host.setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);
    ASSERT_EQ(host.setOneValue(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_CHOCOLATE), TWRC_SUCCESS);
    for (const Row& row : table) {
        SCOPED_TRACE("capability 0x" + [&] {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", row.cap);
            return std::string(hex);
        }());
        // Every question starts with an empty record, and describe releases whatever container
        // comes back.
        const auto ask = [&](TW_UINT16 MSG) {
            TW_CAPABILITY cap{row.cap, TWON_DONTCARE16, nullptr};
            const int result = host.ds(DG_CONTROL, DAT_CAPABILITY, MSG, &cap);
            return describe(host, result, cap);
        };
        EXPECT_EQ(ask(MSG_GET), row.get);
        EXPECT_EQ(ask(MSG_GETCURRENT), row.getCurrent);
        EXPECT_EQ(ask(MSG_GETDEFAULT), row.getDefault);
        TW_CAPABILITY set{row.cap, TWON_ONEVALUE, nullptr};
        TWAINHandler::setupOneValue(set, TWTY_UINT16, TW_UINT32(row.set));
        // The handle is kept aside for two reasons: to see that the bridge did not replace it, and
        // to free it after the record has been cleared.
        TW_HANDLE ours = set.hContainer;
        const int result = host.ds(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &set);
        EXPECT_EQ(set.hContainer, ours) << "the host's container is the host's";
        // With the handle cleared, an accepted MSG_SET reads as "none", and describe does not
        // release a container that is freed by hand below.
        set.hContainer = nullptr;
        EXPECT_EQ(describe(host, result, set), row.setResult);
        DSM_MemFree(ours);
        EXPECT_EQ(ask(MSG_RESET), row.reset);
    }

    // The supported list in its order.
    TW_CAPABILITY supported{CAP_SUPPORTEDCAPS, TWON_DONTCARE16, nullptr};
    ASSERT_EQ(host.ds(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &supported), TWRC_SUCCESS);
    // 12 bytes of TW_ARRAY, counting its one declared item and the padding, plus 27 codes of two
    // bytes each.
    EXPECT_EQ(DSM_MemSize(supported.hContainer), 12u + 54u);
    TW_UINT16 codes[27];
    TW_UINT16 count = 0;
    ASSERT_EQ(TWAINHandler::getArray(supported, nullptr, &count, codes, sizeof codes, true), 0);
    // The same 27 codes in the same order as the rows above. A capability added to the bridge has
    // to be added in both lists, and to the count in the first row, the size check and the buffer.
    const std::vector<TW_UINT16> expected = {0x1005, 0x0001, 0x100E, 0x100B, 0x100F, 0x1012, 0x1013, 0x100D, 0x1007,
                                             0x1002, 0x1003, 0x0103, 0x0100, 0x0101, 0x0102, 0x1118, 0x1119, 0x1116,
                                             0x1117, 0x1111, 0x1112, 0x111C, 0x111F, 0x1120, 0x112B, 0x1101, 0x1103};
    EXPECT_EQ(std::vector<TW_UINT16>(codes, codes + count), expected);

    // A setting that shows in MSG_GETCURRENT, and one the bit depth follows.
    EXPECT_EQ(host.setOneValue(CAP_INDICATORS, TWTY_BOOL, 0), TWRC_SUCCESS);
    EXPECT_EQ(host.setOneValue(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_VANILLA), TWRC_SUCCESS);
    EXPECT_EQ(host.setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    // The entries run in order and build on each other. The flavour's reset answers 0 while the
    // current value stays 1; the indicators' reset answers 1 and the current value does go from 0
    // back to 1.
    for (const auto& [capCode, MSG, answer] : std::vector<std::tuple<TW_UINT16, TW_UINT16, std::string>>{
             {CAP_INDICATORS, MSG_GETCURRENT, "1v BOOL 0"},
             {ICAP_PIXELFLAVOR, MSG_GETCURRENT, "1v UINT16 1"},
             {ICAP_BITDEPTH, MSG_GET, "1v UINT16 1"},
             {ICAP_PIXELFLAVOR, MSG_RESET, "1v UINT16 0"},
             {ICAP_PIXELFLAVOR, MSG_GETCURRENT, "1v UINT16 1"},  // a reset leaves the flavour
             {CAP_INDICATORS, MSG_RESET, "1v BOOL 1"},
             {CAP_INDICATORS, MSG_GETCURRENT, "1v BOOL 1"}}) {
        TW_CAPABILITY cap{capCode, TWON_DONTCARE16, nullptr};
        const int result = host.ds(DG_CONTROL, DAT_CAPABILITY, MSG, &cap);
        EXPECT_EQ(describe(host, result, cap), answer) << capCode << " " << MSG;
    }
    // The reset left the flavour at vanilla, so only an explicit set brings chocolate back.
    EXPECT_EQ(host.setOneValue(ICAP_PIXELFLAVOR, TWTY_UINT16, TWPF_CHOCOLATE), TWRC_SUCCESS);
    EXPECT_EQ(host.setOneValue(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);

    // Unknown capabilities and messages.
    TW_CAPABILITY gamma{ICAP_GAMMA, TWON_DONTCARE16, nullptr};
    EXPECT_EQ(describe(host, host.ds(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &gamma), gamma), "BADCAP");
    TW_CAPABILITY query{CAP_XFERCOUNT, TWON_DONTCARE16, nullptr};
    // The capability is one the bridge supports, so it is the message that is refused, with a
    // different code from that of an unknown capability.
    EXPECT_EQ(describe(host, host.ds(DG_CONTROL, DAT_CAPABILITY, 0x0008, &query), query), "BADPROTOCOL");
}

// The program behind the bridge is input the bridge does not control. A
// program that dies after the host enabled the source, or that answers every
// call with a type its method does not allow, ends the host's session within
// a few seconds with a failure the host sees: a close request, or the failed
// enabling. twainapp is the host; its log shows what it saw.
TEST_F(BridgeSession, AProgramThatGoesOrAnswersWronglyEndsTheHostsSession)
{
    struct Case {
        const char* why;
        std::vector<std::string> server;
        bool killAfterEnable;
        const char* hostSaw;    // in twainapp's log
        const char* bridgeSaid; // the bridge's log, on the same stream
    };
    // The numbers ending a logged triplet tell the cases apart: the first gets past its enabling
    // (0 0) and is ended by a close request, the second already fails there (1 1).
    const Case cases[] = {
        {"killed between the enabling and the first page", {}, true, "callback MSG_CLOSEDSREQ",
         "Ondrel Bridge: the program does not answer; the session is ended"},
        {"every answer of the wrong type", {"--page", "gray8:30x4", "--wrong-types"}, false,
         "DG_CONTROL/DAT_USERINTERFACE/MSG_ENABLEDS 1 1",
         "Ondrel Bridge: startScanWithUI:andProgress:: a reply of the wrong type; the program is let go"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Server, scratch directory and host are made anew for each case, the server first so that
        // twainapp finds it when it opens the source.
        FakeServer server(c.server);
        testsupport::TempDir out;
        testsupport::ChildProcess host(
            {testsupport::fromEnvironment("ONDREL_TWAINAPP"), "--source", "Ondrel Bridge", "--out", out.path()});
        if (c.killAfterEnable) {
            // Waiting for the logged success of the enabling makes sure that the kill falls after
            // it. The server was given no page, so none can arrive in between.
            ASSERT_TRUE(host.waitForOutput("DG_CONTROL/DAT_USERINTERFACE/MSG_ENABLEDS 0 0")) << host.output();
            const std::vector<std::string> pid = server.callsStartingWith("pid ");
            // Exactly one id must be there before it is used; "pid 4711" is cut after four
            // characters to give 4711. SIGKILL cannot be caught, so the server has no chance to
            // end the connection in an orderly way.
            ASSERT_EQ(pid.size(), 1u);
            ASSERT_EQ(::kill(std::stoi(pid[0].substr(4)), SIGKILL), 0);
        }
        // Counted from after the kill in the first case; in the second the time includes
        // twainapp's own start.
        const auto from = std::chrono::steady_clock::now();
        host.finish(platform::kDefaultRunLoopMode, std::chrono::seconds(30));
        EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(5)) << host.output();
        EXPECT_NE(host.output().find(c.hostSaw), std::string::npos) << host.output();
        EXPECT_NE(host.output().find(c.bridgeSaid), std::string::npos) << host.output();
        // The close request let the host unwind its session.
        if (c.killAfterEnable) {
            EXPECT_NE(host.output().find("DG_CONTROL/DAT_IDENTITY/MSG_CLOSEDS 0 0"), std::string::npos)
                << host.output();
        }
    }
}

// The host sizes its buffers by the page the program describes: a page
// larger than any page can be (2^31 - 1 pixels a side asks 4 GiB) is refused,
// and the host is told so rather than asked for the memory.
TEST_F(BridgeSession, APageBeyondAnyPageIsRefusedBeforeTheHostSizesItsBuffers)
{
    // 4294967297 is 2^32 + 1, which would pass for a width of 1 if cut to 32 bits, and "0x10" is a
    // page with no width. 23170 squared is 536,848,900, just under 2^29, while 23171 squared would
    // be over it.
    const struct {
        const char* claim;
        bool refused;
    } cases[] = {{"2147483647x2147483647", true}, {"4294967297x1", true}, {"0x10", true}, {"23170x23170", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.claim);
        // The page itself stays a small 30x4; only the size the server claims for it changes.
        FakeServer server({"--page", "gray8:30x4", "--claim-size", c.claim});
        Host host;
        ASSERT_EQ(host.open(), TWRC_SUCCESS);
        ASSERT_EQ(host.setOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
        ASSERT_EQ(host.enable(), TWRC_SUCCESS);
        // The ready message comes even for a page that will be refused; the claimed size is judged
        // only when the host asks about the image.
        ASSERT_EQ(host.waitForMessage(std::chrono::seconds(5)), MSG_XFERREADY);
        TW_IMAGEINFO info{};
        TW_SETUPMEMXFER setup{};
        if (c.refused) {
            EXPECT_EQ(host.ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_FAILURE);
            EXPECT_EQ(host.status(), TWCC_BUMMER);
            // A page is waiting but its description is unusable, so the code is BUMMER, not the
            // SEQERROR given when no page has arrived yet.
            EXPECT_EQ(host.ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_FAILURE);
            EXPECT_EQ(host.status(), TWCC_BUMMER);
            // The record was zeroed beforehand; a refused call must not leave a size in it that a
            // host could allocate by.
            EXPECT_EQ(setup.MaxBufSize, 0u);
        } else {
            // As large as a page can be: one byte a pixel, 536 million pixels.
            ASSERT_EQ(host.ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
            EXPECT_EQ(info.ImageWidth, 23170);
            ASSERT_EQ(host.ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
            // The upper bound is the whole page, one byte for each pixel. No chunk is requested,
            // so the test never allocates that much itself.
            EXPECT_EQ(setup.MaxBufSize, 23170u * 23170u);
        }
    }
}

}  // namespace
