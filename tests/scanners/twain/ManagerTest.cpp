// The data source manager: finding sources, selecting, opening and routing,
// and twainapp scanning TestSource's pages through it.

#include "platform/twain/SourceChooser.hpp"
#include "scanners/twain/TWAINHandler.hpp"

#include "TwainTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

namespace {

using testing::HasSubstr;
using twaintest::TestSourceSetup;

struct Handler : twaintest::TestHandler {
    std::vector<std::string> walk()
    {
        std::vector<std::string> names;
        for (TW_UINT16 msg = MSG_GETFIRST; selectDS(msg) == TWRC_SUCCESS; msg = MSG_GETNEXT)
            names.push_back(identityText(dsIdentity.ProductName));
        return names;
    }
};

testsupport::CommandResult twainapp(const std::string& arguments)
{
    return testsupport::run(testsupport::quoted(testsupport::fromEnvironment("ONDREL_TWAINAPP")) + " " + arguments);
}

TEST(TwainManager, TwainappListsTheSourceWithItsIdentity)
{
    TestSourceSetup setup({}, "");
    const testsupport::CommandResult result = twainapp("--list");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("TestSource\tOndrel Tests\tTest Sources\t1.0 test\n"));
}

TEST(TwainManager, TwainappScansEveryPageAsTheSourceHasIt)
{
    // Lineart, 16-bit grey and colour; rows padded by the source; buffers of
    // 1000 bytes, so pages cross in several chunks.
    TestSourceSetup setup({{"P4", 61, 40}, {"P5", 33, 20, 16}, {"P6", 50, 30}}, "pad=3");
    const testsupport::CommandResult result =
        twainapp("--source TestSource --buffer 1000 --out " + testsupport::quoted(setup.scratch()));
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("DG_CONTROL/DAT_IDENTITY/MSG_OPENDS 0 0\n"));
    EXPECT_THAT(result.output, HasSubstr("callback MSG_XFERREADY from another thread\n"));
    // 50 colour pixels are 150 bytes a row, 153 with padding: 6 rows a chunk.
    EXPECT_THAT(result.output, HasSubstr("rows 6 bytes 918\n"));
    EXPECT_THAT(result.output, HasSubstr("DG_CONTROL/DAT_PENDINGXFERS/MSG_ENDXFER 0 0\n"));
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        EXPECT_EQ(twaintest::differingPixels(setup.page(page), setup.scratch() + "/page-" + std::to_string(page) + ".pnm"),
                  0);
    }
}

// A page that ends before its first row is reported, not copied from a
// buffer that holds nothing; the other pages are written.
TEST(TwainManager, TwainappReportsAPageThatEndsWithNoRows)
{
    TestSourceSetup setup({{"P5", 8, 8}, {"P5", 9, 9}}, "norows@1");
    const testsupport::CommandResult result =
        twainapp("--source TestSource --out " + testsupport::quoted(setup.scratch()) + " 2>&1");
    EXPECT_EQ(result.status, 1) << result.output;
    EXPECT_THAT(result.output, HasSubstr("rows 0 bytes 0\n"));
    EXPECT_THAT(result.output, HasSubstr("twainapp: page 1 ended with no rows; not written\n"));
    EXPECT_NE(access((setup.scratch() + "/page-1.pnm").c_str(), F_OK), 0);
    EXPECT_EQ(twaintest::differingPixels(setup.page(2), setup.scratch() + "/page-2.pnm"), 0);
}

TEST(TwainManager, TwainappReportsARefusedTripletWithItsCondition)
{
    TestSourceSetup setup({{"P5", 8, 8}}, "");
    // The source takes only memory transfers; a pixel flavour it ignores is fine,
    // a buffer smaller than a row is refused with TWCC_BADVALUE.
    const testsupport::CommandResult result =
        twainapp("--source TestSource --buffer 4 --out " + testsupport::quoted(setup.scratch()));
    EXPECT_THAT(result.output, HasSubstr("DG_IMAGE/DAT_IMAGEMEMXFER/MSG_GET 1 10\n"));
    const testsupport::CommandResult missing =
        twainapp("--source Nowhere --out " + testsupport::quoted(setup.scratch()));
    EXPECT_EQ(missing.status, 1);
}

TEST(TwainManager, WalksTheSourcesFolderByFolderInNameOrder)
{
    TestSourceSetup setup({}, "", {"Beta", "Alpha", "Gamma"});
    Handler handler;
    EXPECT_EQ(handler.walk(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    // Past the end: a failure whose condition says no such source.
    EXPECT_EQ(handler.selectDS(MSG_GETNEXT), TWRC_FAILURE);
    EXPECT_EQ(handler.managerCondition(), TWCC_BADVALUE);
}

// A source whose module does not load is named on standard error, its name
// escaped: a bundle's name could otherwise end the line and forge the next,
// or drive the terminal.
TEST(TwainManager, NamesASourceItCannotLoadEscaped)
{
    TestSourceSetup setup({}, "", {"Good", "bad\n\x1b[2Jondrel: forged"});
    testsupport::writeFile(setup.scratch() + "/sources/bad\n\x1b[2Jondrel: forged.ds/Contents/MacOS/TestSource",
                           "not a module");
    const testsupport::CommandResult result = testsupport::run(
        testsupport::quoted(testsupport::fromEnvironment("ONDREL_TWAINAPP")) + " --list", true);
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("Good\t"));
    EXPECT_THAT(result.output, HasSubstr("/bad\\n\\x1b[2Jondrel: forged.ds: data source not loaded: "));
    EXPECT_THAT(result.output, testing::Not(HasSubstr("\nondrel: forged"))) << result.output;
    EXPECT_THAT(result.output, testing::Not(HasSubstr("\x1b"))) << result.output;
}

TEST(TwainManager, UserSelectionTakesTheSourceOpenedLastWithoutADialog)
{
    TestSourceSetup setup({}, "", {"Alpha", "Beta"});
    {
        Handler handler;
        ASSERT_EQ(handler.selectDS(MSG_USERSELECT), TWRC_SUCCESS);
        handler.dsIdentity = {};
        std::memcpy(handler.dsIdentity.ProductName, "\4Beta", 5);
        ASSERT_EQ(handler.openDS(), TWRC_SUCCESS);
        EXPECT_EQ(identityText(handler.dsIdentity.ProductName), "Beta");
        EXPECT_NE(handler.dsIdentity.Id, 0u);
    }
    Handler handler;
    ASSERT_EQ(handler.selectDS(MSG_USERSELECT), TWRC_SUCCESS);
    EXPECT_EQ(identityText(handler.dsIdentity.ProductName), "Beta");
}

TEST(TwainManager, UserSelectionAsksTheInstalledDialog)
{
    TestSourceSetup setup({}, "", {"Alpha", "Beta", "Gamma"});
    std::vector<std::string> shown;
    std::optional<std::size_t> answer = 2;
    platform::setTwainSourceChooser([&](const std::vector<std::string>& names, std::size_t) {
        shown = names;
        return answer;
    });
    Handler handler;
    EXPECT_EQ(handler.selectDS(MSG_USERSELECT), TWRC_SUCCESS);
    EXPECT_EQ(shown, (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(identityText(handler.dsIdentity.ProductName), "Gamma");
    answer.reset();
    EXPECT_EQ(handler.selectDS(MSG_USERSELECT), TWRC_CANCEL);
    platform::setTwainSourceChooser({});
}

TEST(TwainManager, AnswersOutOfOrderAndUnknownRequestsWithTheirConditions)
{
    TestSourceSetup setup({}, "");
    Handler handler;
    ASSERT_EQ(handler.openDSM(), TWRC_SUCCESS);
    EXPECT_EQ(handler.openDSM(), TWRC_FAILURE);
    EXPECT_EQ(handler.managerCondition(), TWCC_SEQERROR);

    // A source nobody found.
    handler.dsIdentity = {};
    handler.dsIdentity.Id = 999999;
    EXPECT_EQ(handler.openDS(), TWRC_FAILURE);
    EXPECT_EQ(handler.managerCondition(), TWCC_BADVALUE);
    // A triplet for a source that is not open.
    TW_PENDINGXFERS pending{};
    EXPECT_EQ(handler.messageDS(DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, &pending), TWRC_FAILURE);
    EXPECT_EQ(handler.managerCondition(), TWCC_BADVALUE);
    // A triplet the manager does not serve.
    EXPECT_EQ(DSM_Entry(&handler.appIdentity, nullptr, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, nullptr), TWRC_FAILURE);
    EXPECT_EQ(handler.managerCondition(), TWCC_BADPROTOCOL);
    // Opening one source twice.
    ASSERT_EQ(handler.selectDS(MSG_GETFIRST), TWRC_SUCCESS);
    ASSERT_EQ(handler.openDS(), TWRC_SUCCESS);
    EXPECT_EQ(handler.openDS(), TWRC_FAILURE);
    EXPECT_EQ(handler.managerCondition(), TWCC_SEQERROR);
    EXPECT_EQ(setup.log(), (std::vector<std::string>{"entrypoint", "open"}));
}

TEST(TwainManager, ApplicationsThatSetTheSameIdGetSessionsOfTheirOwn)
{
    // Both set Id 1 before opening; the manager told the first it is 1 or
    // more, so the second must not be taken for the first.
    TestSourceSetup setup({}, "");
    Handler first;
    ASSERT_EQ(first.selectDS(MSG_GETFIRST), TWRC_SUCCESS);
    Handler second;
    second.appIdentity.Id = first.appIdentity.Id;
    ASSERT_EQ(second.selectDS(MSG_GETFIRST), TWRC_SUCCESS);
    EXPECT_NE(second.appIdentity.Id, first.appIdentity.Id);
    ASSERT_EQ(second.openDS(), TWRC_SUCCESS);
    EXPECT_EQ(second.closeDS(), TWRC_SUCCESS);
}

TEST(TwainManager, GivesItsEntryPointAndSharedBlocks)
{
    Handler handler;
    ASSERT_EQ(handler.openDSM(), TWRC_SUCCESS);
    TW_ENTRYPOINT entry{};
    ASSERT_EQ(DSM_Entry(&handler.appIdentity, nullptr, DG_CONTROL, DAT_ENTRYPOINT, MSG_GET, &entry), TWRC_SUCCESS);
    EXPECT_EQ(entry.Size, sizeof(TW_ENTRYPOINT));
    EXPECT_EQ(entry.DSM_Entry, &DSM_Entry);
    TW_HANDLE block = entry.DSM_MemAllocate(10);
    ASSERT_NE(block, nullptr);
    const auto* bytes = static_cast<const TW_UINT8*>(entry.DSM_MemLock(block));
    EXPECT_EQ(std::count(bytes, bytes + 10, 0), 10);
    EXPECT_EQ(*block, reinterpret_cast<const char*>(bytes));
    entry.DSM_MemUnlock(block);
    entry.DSM_MemFree(block);
}

}  // namespace
