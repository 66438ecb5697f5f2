// Pages through the bridge: bridgeserve stands in for the program, this
// process is the TWAIN application. The bytes that arrive are judged by
// `cmp` against the ones the server wrote out.

#include "BridgeTestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace bridgetest;
using namespace std::chrono_literals;

class BridgeTransfer : public ::testing::Test
{
protected:
    void SetUp() override { linkBridgeInto(world().buildBundle); }

    // Opens the bridge for memory transfers (and `flavour`), enables it and
    // waits for its ready message.
    void startSession(Host& host, TW_UINT16 flavour = TWPF_CHOCOLATE)
    {
        ASSERT_EQ(host.open(), TWRC_SUCCESS);
        ASSERT_EQ(host.setOneValue(ICAP_XFERMECH, TWTY_UINT16, TWSX_MEMORY), TWRC_SUCCESS);
        ASSERT_EQ(host.setOneValue(ICAP_PIXELFLAVOR, TWTY_UINT16, flavour), TWRC_SUCCESS);
        ASSERT_EQ(host.enable(), TWRC_SUCCESS);
        ASSERT_EQ(host.waitForMessage(5s), MSG_XFERREADY);
    }

    TW_IMAGEINFO imageInfo(Host& host)
    {
        TW_IMAGEINFO info{};
        EXPECT_EQ(host.ds(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info), TWRC_SUCCESS);
        return info;
    }

    TW_UINT16 endTransfer(Host& host)
    {
        TW_PENDINGXFERS pending{0xBEEF, 0};
        EXPECT_EQ(host.ds(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
        return pending.Count;
    }

    // `bytes` written to a file of the test's scratch, for cmp.
    std::string saved(const std::string& bytes, const std::string& name)
    {
        const std::string file = dir.file(name);
        testsupport::writeFile(file, bytes);
        return file;
    }

    testsupport::TempDir dir;
};

TEST_F(BridgeTransfer, PagesOf300ByteRowsCrossIn900ByteChunks)
{
    FakeServer server({"--page", "gray8:300x7", "--page", "rgb8:100x7", "--dump", dir.path()});
    Host host;
    startSession(host);
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        const TW_IMAGEINFO info = imageInfo(host);
        EXPECT_EQ(info.ImageLength, 7);
        EXPECT_EQ(info.XResolution.Whole, 300);
        EXPECT_EQ(info.PixelType, page == 1 ? TWPT_GRAY : TWPT_RGB);
        EXPECT_EQ(info.BitsPerPixel, page == 1 ? 8 : 24);
        TW_SETUPMEMXFER setup{};
        ASSERT_EQ(host.ds(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup), TWRC_SUCCESS);
        // Four rows at least, the page at most; a 32nd of it is less than four rows.
        EXPECT_EQ(setup.MinBufSize, 1200u);
        EXPECT_EQ(setup.MaxBufSize, 2100u);
        EXPECT_EQ(setup.Preferred, 1200u);

        std::string bytes;
        const std::vector<Chunk> chunks = transferPage(host, 1000, bytes);
        ASSERT_EQ(chunks.size(), 3u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(chunks[i].result, TWRC_SUCCESS);
            EXPECT_EQ(chunks[i].record.Rows, 3u);
            EXPECT_EQ(chunks[i].record.BytesWritten, 900u);
            EXPECT_EQ(chunks[i].record.YOffset, 3 * i);
            EXPECT_EQ(chunks[i].record.BytesPerRow, 300u);
        }
        EXPECT_EQ(chunks[2].result, TWRC_XFERDONE);
        EXPECT_EQ(chunks[2].record.Rows, 1u);
        EXPECT_EQ(chunks[2].record.YOffset, 6u);
        EXPECT_TRUE(sameFiles(saved(bytes, "got-" + std::to_string(page)), dir.file("page-" + std::to_string(page) + ".raw")));
        EXPECT_EQ(endTransfer(host), page == 1 ? 1 : 0);
    }
    EXPECT_EQ(server.callsStartingWith("popImage").size(), 2u);
    EXPECT_EQ(server.callsStartingWith("startScanWithUI:andProgress: 0 1").size(), 1u);
}

TEST_F(BridgeTransfer, BuffersSmallerThanARowStepTheColumnOffset)
{
    FakeServer server({"--page", "gray8:300x2", "--page", "gray16:100x2", "--dump", dir.path()});
    Host host;
    startSession(host);
    for (int page = 1; page <= 2; ++page) {
        SCOPED_TRACE("page " + std::to_string(page));
        imageInfo(host);
        std::string bytes;
        // The handle form: the buffer's address is behind a pointer.
        const std::vector<Chunk> chunks = transferPage(host, 100, bytes, page == 2);
        const std::size_t rowBytes = page == 1 ? 300 : 200;
        const std::size_t bitsPerPixel = page == 1 ? 8 : 16;
        ASSERT_EQ(chunks.size(), 2 * rowBytes / 100 + 1);
        for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].record.XOffset, (i * 100 % rowBytes) * 8 / bitsPerPixel) << i;
            EXPECT_EQ(chunks[i].record.YOffset, i * 100 / rowBytes) << i;
            EXPECT_EQ(chunks[i].record.Rows, 0u);
        }
        // A page that is a whole number of requests ends with an empty chunk.
        EXPECT_EQ(chunks.back().result, TWRC_XFERDONE);
        EXPECT_EQ(chunks.back().record.BytesWritten, 0u);
        EXPECT_EQ(chunks.back().record.Rows, 0u);
        EXPECT_TRUE(sameFiles(saved(bytes, "got"), dir.file("page-" + std::to_string(page) + ".raw")));
        endTransfer(host);
    }
}

TEST_F(BridgeTransfer, BlackAndWhiteArrivesInvertedForVanillaGreyNever)
{
    FakeServer server({"--page", "bw:80x6", "--page", "gray8:50x6", "--dump", dir.path()});
    Host host;
    startSession(host, TWPF_VANILLA);

    EXPECT_EQ(imageInfo(host).PixelType, TWPT_BW);
    std::string bw;
    EXPECT_EQ(transferPage(host, 1000, bw).back().result, TWRC_XFERDONE);
    std::string inverted = testsupport::readFile(dir.file("page-1.raw"));
    for (char& byte : inverted)
        byte = char(~byte);
    EXPECT_TRUE(sameFiles(saved(bw, "bw"), saved(inverted, "inverted")));
    endTransfer(host);

    EXPECT_EQ(imageInfo(host).PixelType, TWPT_GRAY);
    std::string grey;
    EXPECT_EQ(transferPage(host, 1000, grey).back().result, TWRC_XFERDONE);
    EXPECT_TRUE(sameFiles(saved(grey, "grey"), dir.file("page-2.raw")));
    endTransfer(host);
}

// The program still scans: MSG_ENDXFER waits until the next page is there.
TEST_F(BridgeTransfer, EndOfTransferWaitsWhileTheProgramScans)
{
    FakeServer server({"--page", "gray8:10x2", "--page", "gray8:10x3", "--trickle", "1200"});
    Host host;
    startSession(host);
    imageInfo(host);
    std::string bytes;
    EXPECT_EQ(transferPage(host, 1000, bytes).back().result, TWRC_XFERDONE);
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(endTransfer(host), 1);
    const auto waited = std::chrono::steady_clock::now() - started;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_GE(waited, 1s);
    EXPECT_NE(log.find("no image in queue but still scanning, awaiting result"), std::string::npos) << log;
    EXPECT_EQ(imageInfo(host).ImageLength, 3);
    bytes.clear();
    EXPECT_EQ(transferPage(host, 1000, bytes).back().result, TWRC_XFERDONE);
    EXPECT_EQ(bytes.size(), 30u);
    EXPECT_EQ(endTransfer(host), 0);
}

// A host named "Adobe Photoshop..." waits for a ready message before each
// page: it gets one shortly after every end of transfer that leaves pages.
TEST_F(BridgeTransfer, AHostThatWaitsForEachPageIsToldOfEachPage)
{
    const std::pair<const char*, bool> hosts[] = {
        {"Adobe Photoshop CS2", true}, {"Adobe Photoshop", true}, {"Adobe Photoshoq", false}, {"Photoshop", false}};
    for (const auto& [name, readyPerPage] : hosts) {
        SCOPED_TRACE(name);
        FakeServer server({"--page", "gray8:10x2", "--page", "gray8:10x2"});
        Host host(name);
        startSession(host);
        imageInfo(host);
        std::string bytes;
        EXPECT_EQ(transferPage(host, 1000, bytes).back().result, TWRC_XFERDONE);
        EXPECT_EQ(endTransfer(host), 1);
        EXPECT_EQ(host.waitForMessage(readyPerPage ? 2000ms : 500ms), readyPerPage ? MSG_XFERREADY : 0);
    }
}

// A scan abandoned in the program: the host is asked to close each second
// until it disables the source.
TEST_F(BridgeTransfer, ACancelledScanAsksToCloseUntilDisabled)
{
    FakeServer server({"--cancelled"});
    Host host;
    ASSERT_EQ(host.open(), TWRC_SUCCESS);
    ASSERT_EQ(host.enable(), TWRC_SUCCESS);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(host.waitForMessage(3s), MSG_CLOSEDSREQ);
    EXPECT_EQ(host.waitForMessage(3s), MSG_CLOSEDSREQ);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    TW_USERINTERFACE ui{};
    EXPECT_EQ(host.ds(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui), TWRC_SUCCESS);
    host.handler().dsEnabled = false;
    host.waitForMessage(100ms);  // one already under way
    const std::size_t before = host.messagesReceived();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(host.messagesReceived(), before);
}

// The program stops answering in the middle of a page: the chunk fails and
// the page is not dropped in the program.
TEST_F(BridgeTransfer, AProgramGoneSilentFailsTheChunkAndKeepsThePage)
{
    FakeServer server({"--page", "gray8:300x7", "--silent-after", "900"});
    Host host;
    startSession(host);
    imageInfo(host);
    std::string bytes;
    const std::vector<Chunk> chunks = transferPage(host, 1000, bytes);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].result, TWRC_SUCCESS);
    EXPECT_EQ(chunks[1].result, TWRC_FAILURE);
    EXPECT_EQ(host.status(), TWCC_BUMMER);
    EXPECT_TRUE(server.callsStartingWith("popImage").empty());
}

// A reply longer than the request never reaches past the host's buffer.
TEST_F(BridgeTransfer, AnOverlongReplyIsNotCopiedPastTheRequest)
{
    FakeServer server({"--page", "gray8:300x7", "--overlong"});
    Host host;
    startSession(host);
    imageInfo(host);
    std::vector<TW_UINT8> buffer(2000, 0xA5);
    TW_IMAGEMEMXFER record{};
    record.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, 1000, buffer.data()};
    EXPECT_EQ(host.ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &record), TWRC_FAILURE);
    EXPECT_EQ(host.status(), TWCC_BUMMER);
    EXPECT_EQ(std::count(buffer.begin() + 900, buffer.end(), 0xA5), 1100);
    EXPECT_TRUE(server.callsStartingWith("popImage").empty());
}

// A host that skips the image information before its first chunk: there is
// no row size to count rows by.
TEST_F(BridgeTransfer, AChunkBeforeAnyImageInformationIsOutOfOrder)
{
    FakeServer server({"--page", "gray8:300x7"});
    Host host;
    startSession(host);
    std::vector<TW_UINT8> buffer(1000);
    TW_IMAGEMEMXFER record{};
    record.Memory = TW_MEMORY{TWMF_APPOWNS | TWMF_POINTER, 1000, buffer.data()};
    EXPECT_EQ(host.ds(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &record), TWRC_FAILURE);
    EXPECT_EQ(host.status(), TWCC_SEQERROR);
    // Described, the page flows.
    imageInfo(host);
    std::string bytes;
    EXPECT_EQ(transferPage(host, 1000, bytes).back().result, TWRC_XFERDONE);
    EXPECT_EQ(bytes.size(), 2100u);
}

}  // namespace
