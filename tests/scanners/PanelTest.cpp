// The scanner's buttons and operator panel: button events of every family
// read into the text of option "message" from the scanner model (and
// through scanner-sim --button in a process of its own), profile lists sent
// in every dialect, the panel font and the text conversions it draws with.

#include "DriverFixture.hpp"
#include "ToolPaths.hpp"

#include "scanners/driver/OperatorPanel.hpp"
#include "scanners/driver/Scan.hpp"
#include "sim/PanelAnswers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using scannersim::Bytes;

namespace {

using PanelTest = DriverTest;

// Each character becomes a zero byte and then itself, so the text is UTF-16 with the high byte
// first. Input is one byte per code point, not UTF-8: Ä has to be passed as \xC4, which gives 00
// C4.
std::string utf16(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        out += '\0';
        out += c;
    }
    return out;
}

// Both ends are clamped to the data, so an upload shorter than expected yields a shorter string
// and a failed comparison instead of a read past its end. The npos test comes first because from +
// length would wrap around with it.
std::string asText(const Bytes& bytes, std::size_t from = 0, std::size_t length = std::string::npos)
{
    const std::size_t end = length == std::string::npos ? bytes.size() : std::min(bytes.size(), from + length);
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from, end)),
                       bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

// Taking ints lets the tables below write bytes such as 0x83 without casts; each value is cut to
// its low eight bits.
Bytes event(std::initializer_list<int> bytes)
{
    Bytes made;
    for (const int b : bytes)
        made.push_back(static_cast<std::uint8_t>(b));
    return made;
}

// The panel code P sits in bits 9 to 11 of feature_word3 and the other bits are kept. Code 4, for
// example, sets 0x800. A code above 7 would spill into bit 12.
void setPanel(device_table_row& row, unsigned code)
{
    row.feature_word3 = (row.feature_word3 & ~(7u << 9)) | code << 9;
}

// The profile list option's value: names, each ended by a zero, and an
// empty name.
std::vector<char> profileList(const std::vector<std::string>& names)
{
    // The buffer starts as zeros, so skipping one byte after each name leaves its terminator, and
    // the zero after that is the empty name which ends the list. The names with their terminators
    // must stay below 4096 bytes, because nothing here checks the copy.
    std::vector<char> list(4096, '\0');
    std::size_t at = 0;
    for (const std::string& name : names) {
        std::copy(name.begin(), name.end(), list.begin() + static_cast<std::ptrdiff_t>(at));
        at += name.size() + 1;
    }
    return list;
}

// Numbers start at 1, as profile numbers do: a count of 25 gives P1 to P25.
std::vector<std::string> numberedNames(int count, const char* prefix = "P")
{
    std::vector<std::string> names;
    for (int i = 1; i <= count; ++i)
        names.push_back(prefix + std::to_string(i));
    return names;
}

// The two-byte case works out as (0xC3 & 0x1F) << 6 | (0x84 & 0x3F) = 0xC4. The bad follower 0x41
// is masked the same way and leaves 1, hence 0xC1. Order 0 puts the high byte first, order 1 the
// low byte.
TEST(PanelText, ConvertsUtf8ToUtf16)
{
    const struct {
        const char* why;
        const char* text;
        int order;
        Bytes expected;
    } cases[] = {
        {"Ä, high byte first", "\xC3\x84", 0, {0x00, 0xC4}},
        {"Ä, low byte first", "\xC3\x84", 1, {0xC4, 0x00}},
        {"ASCII and the euro sign", "A\xE2\x82\xAC", 0, {0x00, 0x41, 0x20, 0xAC}},
        {"a sequence the terminator cuts", "A\xE2\x82", 0, {0x00, 0x41}},
        {"a lone lead byte at the end", "\xC3", 0, {}},
        {"a continuation byte alone is taken as it is", "\x84", 0, {0x00, 0x84}},
        {"a bad follower is used all the same", "\xC3\x41", 0, {0x00, 0xC1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The fill value 0xEE appears in none of the expected results, so the byte right after the
        // written ones shows whether a terminator was added.
        Bytes out(16, 0xEE);
        const std::size_t written = utf8to16(out.data(), c.text, c.order);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written)), c.expected);
        EXPECT_EQ(out[written], 0xEE);  // no terminator
    }
}

// The glyphs are the console font's, seven pixels wide with blank first and
// last rows; the characters without one take the box.
TEST(PanelText, DrawsWithTheConsoleFont)
{
    // The console font's own glyph of "A" (the first 256 glyphs are in code
    // order for ASCII), read here from the file the build made the font from.
    const std::string font = testsupport::run("gzip -dc " + testsupport::fromEnvironment("ONDREL_SOURCES_DIR") +
                                              "/console-setup-linux/usr/share/consolefonts/Lat15-VGA14.psf.gz | od -An -v -tu1")
                                 .output;
    // The dump is decimal numbers parted by blanks: a header of 4 bytes, then 14 bytes for each
    // glyph, one per row. The first row of "A" is therefore at 4 + 14 * 65 = 914.
    std::vector<int> bytes;
    std::istringstream numbers(font);
    for (int b; numbers >> b;)
        bytes.push_back(b);
    // This has to stop the test, as an empty or failed dump would leave the next loop indexing
    // past the vector.
    ASSERT_GT(bytes.size(), 4u + 14 * 128);
    // The mask 0xFE drops the rightmost of the eight pixels, because the panel's glyphs are seven
    // wide.
    for (int row = 0; row < 14; ++row)
        EXPECT_EQ(panel_font['A'][row], bytes[static_cast<std::size_t>(4 + 14 * 'A' + row)] & 0xFE) << row;

    int shapes = 0;
    for (int code = 0; code < kPanelFontCodes; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(panel_font[code][0], 0);
        EXPECT_EQ(panel_font[code][13], 0);
        const bool shaped = std::any_of(panel_font[code], panel_font[code] + 14, [](std::uint8_t r) { return r; });
        // Code 0 holds the box. Blank and the apostrophe (39) have no shape of their own here, nor
        // do the control codes or 127.
        EXPECT_EQ(shaped, code == 0 || (code >= 33 && code <= 126 && code != 39));
        shapes += shaped;
        for (const std::uint8_t r : panel_font[code])
            EXPECT_EQ(r & 0x01, 0);
    }
    // Codes 33 to 126 are 94, less the apostrophe 93, and the box at code 0 makes 94 again.
    EXPECT_EQ(shapes, 94);
    // Strictly rising code points also rule out a character listed twice.
    for (int i = 1; i < kPanelExtraGlyphs; ++i)
        EXPECT_LT(panel_extra_glyphs[i - 1].code_point, panel_extra_glyphs[i].code_point);

    // One character per byte column, at most w of them; Ä from the further
    // glyphs; a character without a glyph takes the box.
    std::vector<std::uint8_t> block(16 * 16, 0);
    // The literal is split after \x83 because the C, D, E and F that follow would otherwise be
    // read as further hex digits. Sixteen columns hold A, B, Ä, the box for the snowman and C to
    // N; O, P and Q are dropped. The result is the block's size, 16 * 16, not the number of
    // characters drawn.
    EXPECT_EQ(blitStr(block.data(), "AB\xC3\x84\xE2\x98\x83" "CDEFGHIJKLMNOPQ", 16, 16), 256u);
    for (int row = 0; row < 14; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(block[row * 16 + 0], panel_font['A'][row]);
        EXPECT_EQ(block[row * 16 + 1], panel_font['B'][row]);
        EXPECT_EQ(block[row * 16 + 2], panel_extra_glyphs[0].rows[row]);
        EXPECT_EQ(block[row * 16 + 3], panel_font[0][row]);
        EXPECT_EQ(block[row * 16 + 15], panel_font['N'][row]);
    }
    // A 13 × 13 block keeps to its 169 bytes.
    std::vector<std::uint8_t> small(169 + 13, 0);
    // Fifteen characters meet thirteen columns and a glyph of fourteen rows meets thirteen rows,
    // so both directions are cut. The extra 13 bytes of the buffer lie behind the block and must
    // stay zero.
    EXPECT_EQ(blitStr(small.data(), "_______________", 13, 13), 169u);
    EXPECT_TRUE(std::all_of(small.begin() + 169, small.end(), [](std::uint8_t b) { return b == 0; }));
    // Index 12 * 13 + 12 = 168 is the block's last byte, so the cut leaves out nothing that still
    // fits.
    EXPECT_EQ(small[12 * 13 + 12], panel_font['_'][12]);
}

// Button answers of each family; the Panasonic panel by its code P.
TEST_F(PanelTest, ReadsTheButtonsOfEveryFamily)
{
    // Plain answers carry the number of codes in the low bits of byte 0, the codes from byte 1 and
    // the profile number in byte 6. The 0x87 case announces seven codes but yields five, and its
    // zero in byte 6 puts no number in front. Panasonic P = 4 counts ten jobs to a group: group 2,
    // job 3 is (2 - 1) * 10 + 3 = 13.
    const struct {
        const char* why;
        int row;
        std::uint32_t word1Set, word2Set, word3Set, word3Clear;
        int panel;  // -1: as the row has it
        Bytes answer;
        const char* text;
        SANE_Status status;
    } cases[] = {
        {"plain: profile 4, codes 2, 5 and 12", 125, 0, 0, 0, 0, -1,
         event({0x83, 2, 5, 12, 0, 0, 4}), "4:scan:scan", SANE_STATUS_GOOD},
        {"plain, bit 30: code 2 stops", 125, 1u << 30, 0, 0, 0, -1,
         event({0x83, 2, 5, 12, 0, 0, 4}), "4", SANE_STATUS_CANCELLED},
        {"plain, nothing pending", 125, 0, 0, 0, 0, -1, {}, "", SANE_STATUS_GOOD},
        {"plain, numbered buttons and no profile number", 125, 0, 1u << 6, 0, 0, -1,
         event({0x84, 1, 2, 3, 4, 0, 7}), "1:email:2:copy:3:scan:scan", SANE_STATUS_GOOD},
        {"plain, simplex and duplex", 125, 0, 0, 1u << 6, 0, -1,
         event({0x82, 2, 3}), "simplex:duplex", SANE_STATUS_GOOD},
        {"plain, at most five codes", 125, 0, 0, 0, 0, -1,
         event({0x87, 1, 1, 1, 1, 1, 0, 1, 1}), "scan:scan:scan:scan:scan", SANE_STATUS_GOOD},
        {"Fujitsu configuration button", 205, 0, 0, 0, 1u << 5, -1,
         event({0, 0, 0, 0, 0x01, 0x13}), "3:config", SANE_STATUS_GOOD},
        {"Fujitsu scan button", 205, 0, 0, 0, 1u << 5, -1, event({0, 0, 0, 0, 0x04, 0x02}), "2:scan", SANE_STATUS_GOOD},
        {"Fujitsu, bit 5: the word alone", 205, 0, 0, 0, 0, -1, event({0, 0, 0, 0, 0x01, 0x02}), "scan",
         SANE_STATUS_GOOD},
        {"Canon DR button with its number", 129, 0, 0, 0, 0, -1, event({0x80, 0, 0, 2}), "2:scan", SANE_STATUS_GOOD},
        {"Canon DR button 0 counts as 1, stop", 129, 0, 0, 0, 0, -1, event({0xC0}), "1:scan", SANE_STATUS_CANCELLED},
        {"Canon DR stop alone", 129, 0, 0, 0, 0, -1, event({0x40}), "", SANE_STATUS_CANCELLED},
        {"Canon DR, bit 5: second button", 129, 0, 0, 1u << 5, 0, -1, event({0x40}), "2:scan", SANE_STATUS_GOOD},
        {"Panasonic P = 4, group 2, job 3", 396, 0, 0, 0, 0, 4, event({0, 0x01, 0, 2, 3, 0}), "13:scan",
         SANE_STATUS_GOOD},
        {"Panasonic P = 4, ok", 396, 0, 0, 0, 0, 4, event({0, 0x02, 0, 2, 3, 0}), "13:ok", SANE_STATUS_GOOD},
        {"Panasonic P = 4, group 0, job 0", 396, 0, 0, 0, 0, 4, event({0, 0x01, 0, 0, 0, 0}), "config",
         SANE_STATUS_GOOD},
        {"Panasonic P = 4, no group", 396, 0, 0, 0, 0, 4, event({0, 0x01, 0, 0xFF, 3, 0}), "scan", SANE_STATUS_GOOD},
        {"Panasonic P = 1, third button", 396, 0, 0, 0, 0, 1, event({0, 0x10}), "3:scan", SANE_STATUS_GOOD},
        {"Panasonic, nothing", 396, 0, 0, 0, 0, 0, event({0, 0x00, 0, 2, 3}), "", SANE_STATUS_GOOD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openScanner(scannersim::profileForRow(c.row), [&](device_record* dev) {
            ownRow(dev);
            row.feature_word1 |= c.word1Set;
            row.feature_word2 |= c.word2Set;
            // Bits are set before they are cleared, so a bit in both masks ends up clear. The
            // panel code is written after this and replaces whatever the masks left in bits 9 to
            // 11.
            row.feature_word3 = (row.feature_word3 | c.word3Set) & ~c.word3Clear;
            if (c.panel >= 0)
                setPanel(row, static_cast<unsigned>(c.panel));
            dev->has_buttons = true;
        });
        ASSERT_NE(handle, nullptr);
        // An empty answer is not queued at all, so that the case with nothing pending meets an
        // empty queue and not an event of no bytes.
        if (!c.answer.empty())
            scanner().target().change([&](scannersim::ScannerSettings& kept) { kept.buttons.push_back(c.answer); });
        // The x fill means the driver has to write the terminator itself, even where the expected
        // text is empty.
        std::vector<char> text(129, 'x');
        EXPECT_EQ(sane_scsiscan_control_option(handle, OPT_MESSAGE, SANE_ACTION_GET_VALUE, text.data(), nullptr),
                  c.status);
        EXPECT_STREQ(text.data(), c.text);
        EXPECT_TRUE(scanner().target().settings().buttons.empty());  // consumed
        // The driver is closed and the scanner unplugged in every round, so the next case opens
        // its own row with its own feature words.
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// A cancel while no page runs answers the buttons' status and reads their
// pending event away (a stop on the panel answers 2); a device without
// buttons is not asked, and its event stays.
TEST_F(PanelTest, ACancelWithoutAPageReadsTheButtons)
{
    // The buttons column doubles as the expected outcome for the queue: with buttons the event is
    // gone after the cancel, without them it is still there.
    const struct {
        const char* why;
        int row;
        bool buttons;
        Bytes answer;
        SANE_Status status;
        const char* text;
    } cases[] = {
        {"Canon DR stop", 129, true, event({0x40}), SANE_STATUS_CANCELLED, ""},
        {"Canon DR button", 129, true, event({0x80, 0, 0, 2}), SANE_STATUS_GOOD, "2:scan"},
        {"plain family button", 125, true, event({0x81, 1}), SANE_STATUS_GOOD, "scan"},
        {"no buttons", 129, false, event({0x40}), SANE_STATUS_GOOD, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        driver_handle* handle = openScanner(scannersim::profileForRow(c.row), [&](device_record* dev) {
            dev->has_buttons = c.buttons;
            dev->button_count = 0;
        });
        ASSERT_NE(handle, nullptr);
        scanner().target().change([&](scannersim::ScannerSettings& kept) { kept.buttons.push_back(c.answer); });
        EXPECT_EQ(sane_scsiscan_cancel(handle), c.status);
        // The stored value is read directly, since getting the option would ask the scanner again
        // and replace the text that the cancel left.
        EXPECT_EQ(handle->val[OPT_MESSAGE].s, c.text);
        EXPECT_EQ(scanner().target().settings().buttons.empty(), c.buttons);
        sane_scsiscan_exit();
        unplug(scanner());
    }
}

// The plain family acknowledges what it read with a SEND of 16 bytes, 01
// and zeros, as its length field says. A device whose buttons come on the
// interrupt pipe sends one byte or an event of eight.
TEST_F(PanelTest, TakesPlainEventsOnce)
{
    driver_handle* handle = openScanner(scannersim::profileForRow(125), [](device_record* dev) {
        dev->has_buttons = true;
    });
    ASSERT_NE(handle, nullptr);
    scannersim::queueButton(scanner(), event({0x81, 1}));
    EXPECT_EQ(getText(handle, OPT_MESSAGE), "scan");
    // A second read without a new event must come back empty, which shows that the first text is
    // not kept and reported twice.
    EXPECT_EQ(getText(handle, OPT_MESSAGE), "");
    bool acknowledged = false;
    // The whole record of transfers is searched and the matches are joined with or, so other
    // commands before or after the acknowledgement do not matter. Bytes 0, 2 and 8 of the command
    // must match together with all 16 data bytes.
    for (const auto& [cdb, data] : scanner().target().transfers())
        acknowledged |= cdb[0] == 0x2A && cdb[2] == 0xA1 && cdb[8] == 16 && data == event({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(acknowledged);
    sane_scsiscan_exit();
    unplug(scanner());

    handle = openScanner(scannersim::profileForRow(5), [](device_record* dev) {
        dev->has_buttons = true;
        dev->button_count = 3;
    });
    ASSERT_NE(handle, nullptr);
    // Its row names buttons 2 and 3 simplex and duplex.
    scannersim::queueButton(scanner(), event({0x02}));
    EXPECT_EQ(getText(handle, OPT_MESSAGE), "simplex");
    // Length decides here: eight zero bytes stand for the last button, number 3 by the count set
    // above, while the single zero byte sent next stands for no button.
    scannersim::queueButton(scanner(), event({0, 0, 0, 0, 0, 0, 0, 0}));  // the device's last button
    EXPECT_EQ(getText(handle, OPT_MESSAGE), "duplex");
    scannersim::queueButton(scanner(), event({0x00}));
    EXPECT_EQ(getText(handle, OPT_MESSAGE), "");
    EXPECT_EQ(getText(handle, OPT_MESSAGE), "");  // nothing pending: the read times out
}

// The ScanJet 5300C names its four buttons.
TEST_F(PanelTest, SimulatorQueuesButtonsForAProgram)
{
    // The two events are given as hex digits and are read in the order of the options. Three reads
    // against two events make the last one find nothing, which still prints an empty text and
    // status 0.
    const testsupport::CommandResult result = testsupport::run(
        simulator() + " --row 166 --button 820102 --button 810400000000 -- " + scantool() + " get message message message");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "1:scan:2:copy\t0\n4:fax\t0\n\t0\n");
}

struct Upload {
    Bytes cdb;
    Bytes data;
};

class ProfileListTest : public DriverTest
{
protected:
    // A panel of -1 keeps the row's own code. Otherwise setPanel runs after word3Set is merged in,
    // so the code wins over any of bits 9 to 11 set there.
    driver_handle* open(int row_number, std::uint32_t word3Set = 0, int panel = -1)
    {
        return openScanner(scannersim::profileForRow(row_number), [&](device_record* dev) {
            ownRow(dev);
            row.feature_word3 |= word3Set;
            if (panel >= 0)
                setPanel(row, static_cast<unsigned>(panel));
            dev->has_profiles = true;
        });
    }
    // The list is a local copy that lives only until the call returns; the tests look at what
    // reached the scanner afterwards.
    SANE_Status send(driver_handle* handle, const std::vector<std::string>& names)
    {
        std::vector<char> list = profileList(names);
        return sane_scsiscan_control_option(handle, OPT_PROFILES, SANE_ACTION_SET_VALUE, list.data(), nullptr);
    }
    // The result holds everything sent since this scanner was opened, not just the last list,
    // which is why later checks in a test use rising indexes or compare with an earlier size.
    // Commands starting with 0xAA keep their full length; the others are cut to ten bytes so that
    // they compare equal to the literals.
    std::vector<Upload> uploads()
    {
        std::vector<Upload> sent;
        // Ten-byte blocks without the USB framing's padding.
        for (const auto& [cdb, data] : scanner().target().settings().panelUploads)
            sent.push_back({cdb[0] == 0xAA ? cdb : Bytes(cdb.begin(), cdb.begin() + 10), data});
        return sent;
    }
};

TEST_F(ProfileListTest, ControlRequestFamilySendsAPacketPerName)
{
    driver_handle* handle = open(10);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, {}), SANE_STATUS_GOOD);
    EXPECT_TRUE(uploads().empty());
    EXPECT_EQ(send(handle, {"Invoices", "\xC3\x84rzte"}), SANE_STATUS_GOOD);
    const std::vector<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].data.size(), 265u);
    // Byte 6 is 0xA0 plus the name's number and byte 8 the text's length in bytes: "1:Invoices"
    // has ten characters, so 20. The text starts at byte 11.
    EXPECT_EQ(Bytes(sent[0].data.begin(), sent[0].data.begin() + 11),
              (Bytes{0xB6, 0xEA, 0x02, 0x01, 0x09, 0x0F, 0xA1, 0x01, 20, 0, 0}));
    EXPECT_EQ(asText(sent[0].data, 11, 20), utf16("1:Invoices"));
    EXPECT_EQ(sent[1].data[6], 0xA2);
    EXPECT_EQ(sent[1].data[8], 14);
    EXPECT_EQ(asText(sent[1].data, 11, 6), utf16("2:\xC4"));
    sane_scsiscan_exit();
    unplug(scanner());

    handle = open(10, 1u << 6);  // the product name follows each name
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, {"A"}), SANE_STATUS_GOOD);
    const std::vector<Upload> both = uploads();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(Bytes(both[1].data.begin(), both[1].data.begin() + 9),
              (Bytes{0xB6, 0xEA, 0x02, 0x01, 0x09, 0x10, 0x05, 0x01, 12}));
    // The product name goes in a packet of its own after the name, without a number in front: six
    // characters, 12 bytes.
    EXPECT_EQ(asText(both[1].data, 11, 12), utf16("Ondrel"));
}

TEST_F(ProfileListTest, CanonDrSendsAPagePerNameAndCloses)
{
    driver_handle* handle = open(129);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, {}), SANE_STATUS_GOOD);
    std::vector<Upload> sent = uploads();
    // An empty list still sends the closing page, number 0 in byte 5 of the command, with 8 bytes
    // of data.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cdb, (Bytes{0x2A, 0, 0x84, 0, 0, 0, 0, 0, 8, 0}));
    EXPECT_EQ(sent[0].data, (Bytes{0, 0, 1, 0, 0, 0, 0, 0}));

    EXPECT_EQ(send(handle, {"Letters", std::string(40, 'x')}), SANE_STATUS_GOOD);
    sent = uploads();
    // One upload is left from the empty list; the two names and the closing page make four.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1].cdb[5], 1);
    EXPECT_EQ(asText(sent[1].data), std::string(3, '\0') + "Letters" + std::string(22, '\0'));
    EXPECT_EQ(sent[2].cdb[5], 2);
    // A page is 32 bytes: three zeros, up to 28 characters and at least one zero at the end. Of
    // the 40 characters, 28 are therefore left.
    EXPECT_EQ(asText(sent[2].data), std::string(3, '\0') + std::string(28, 'x') + '\0');
    EXPECT_EQ(sent[3].cdb[5], 0);
}

TEST_F(ProfileListTest, FujitsuSendsOnePacketWithinItsSize)
{
    driver_handle* handle = open(205);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, {}), SANE_STATUS_GOOD);
    std::vector<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].data, Bytes(8, 0));

    EXPECT_EQ(send(handle, {"Tax"}), SANE_STATUS_GOOD);
    sent = uploads();
    // Byte 7 counts the entries, and the product name is entry 0, so one profile makes two. Each
    // entry has 8 bytes in front of its text, the first being its number and the last the text's
    // length: 12 for "Ondrel", 6 for "Tax".
    const Bytes expected = {0, 0, 0, 0, 0, 0, 0, 2,  // two entries
                            0, 0, 4, 9, 0, 0, 0, 12};
    EXPECT_EQ(Bytes(sent[1].data.begin(), sent[1].data.begin() + 16), expected);
    EXPECT_EQ(asText(sent[1].data, 16, 12), utf16("Ondrel"));
    EXPECT_EQ(Bytes(sent[1].data.begin() + 28, sent[1].data.begin() + 36), (Bytes{1, 0, 4, 9, 0, 0, 0, 6}));
    EXPECT_EQ(asText(sent[1].data, 36), utf16("Tax"));

    // Sixty one-letter names: whole entries up to the packet's 512 bytes (the
    // product name and 48 names, 508 bytes); the count stays within 50.
    EXPECT_EQ(send(handle, std::vector<std::string>(60, "a")), SANE_STATUS_GOOD);
    sent = uploads();
    // The packet starts with 8 bytes, the product name takes 8 + 12 = 20 and each one-letter name
    // 8 + 2 = 10. With 48 names that is 508, and one more would make 518, over the limit of 512.
    EXPECT_EQ(sent[2].data[7], 49);
    EXPECT_EQ(sent[2].data.size(), 508u);
    EXPECT_EQ(sent[2].data[8 + 20 + 47 * 10], 48);  // the last entry's number

    // A name too long for the packet is left out whole, with those after it.
    EXPECT_EQ(send(handle, {"a", std::string(300, 'b'), "c"}), SANE_STATUS_GOOD);
    sent = uploads();
    // The long name alone needs 8 + 600 bytes. "c" would still fit, but sending it would break the
    // numbering, so only the product name and "a" remain.
    EXPECT_EQ(sent[3].data[7], 2);
    EXPECT_EQ(sent[3].data.size(), 8u + 20 + 10);
}

TEST_F(ProfileListTest, PanasonicPanelsByTheirCode)
{
    const std::vector<std::string> names = {"Mail", "Fax"};
    // P = 5: names in ten groups of ten, 64 bytes each, then the line table.
    driver_handle* handle = open(396, 0, 5);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, names), SANE_STATUS_GOOD);
    std::vector<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].cdb, (Bytes{0xE1, 0, 0xBA, 0x01, 0, 0, 0, 0x1B, 0x84, 0}));
    // Ten groups of a title and ten names make 110 lines of 64 bytes, 7040, and 4 bytes go in
    // front. The command carries the sum 7044 as 0x1B 0x84.
    ASSERT_EQ(sent[0].data.size(), 7044u);
    EXPECT_EQ(asText(sent[0].data, 4, 16), utf16("Group 1") + std::string(2, '\0'));
    EXPECT_EQ(asText(sent[0].data, 4 + 64, 10), utf16("Mail") + std::string(2, '\0'));
    // A group takes 11 * 64 = 704 bytes, so this is the second name of group 2. Places without a
    // name of their own are filled with "Profile" and their number.
    EXPECT_EQ(asText(sent[0].data, 4 + 704 + 2 * 64, 22), utf16("Profile 12") + std::string(2, '\0'));
    EXPECT_EQ(sent[1].cdb, (Bytes{0xE1, 0, 0xB9, 0x01, 0, 0, 0, 0, 0x14, 0}));
    Bytes table(20, 0);
    for (int i = 0; i < 10; ++i) {
        table[2 * i] = 0x83;
        table[2 * i + 1] = 0xFF;
    }
    EXPECT_EQ(sent[1].data, table);
    EXPECT_EQ(sent[2].data, (Bytes{0x01, 0x00}));
    sane_scsiscan_exit();
    unplug(scanner());

    // P = 3: 273 blocks of 13 × 13 in three pieces.
    handle = open(396, 0, 3);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, names), SANE_STATUS_GOOD);
    sent = uploads();
    ASSERT_EQ(sent.size(), 5u);
    Bytes bitmap;
    // In blocks of 169 bytes the pieces are 43, 110 and 120: what comes before the first group,
    // five groups, then five groups and the ten closing blocks.
    const std::size_t pieces[] = {7267, 18590, 20280};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(sent[k].cdb[2], 0xB5);
        EXPECT_EQ(sent[k].cdb[5], k + 1);
        EXPECT_EQ(sent[k].data.size(), pieces[k]);
        bitmap.insert(bitmap.end(), sent[k].data.begin(), sent[k].data.end());
    }
    ASSERT_EQ(bitmap.size(), 273u * 169);
    // The bitmap is captured by reference, so the same helper serves the later panels once the
    // bitmap has been filled anew; the side must be the one of the panel at hand.
    const auto block = [&bitmap](std::size_t n, int side) {
        const std::size_t size = static_cast<std::size_t>(side * side);
        return Bytes(bitmap.begin() + static_cast<std::ptrdiff_t>(n * size),
                     bitmap.begin() + static_cast<std::ptrdiff_t>((n + 1) * size));
    };
    // The expected blocks come from the driver's own blitStr, so these checks cover which text
    // stands in which block; the glyphs themselves are checked in DrawsWithTheConsoleFont.
    const auto drawn = [](const char* text, int side) {
        Bytes b(static_cast<std::size_t>(side * side), 0);
        blitStr(b.data(), text, side, side);
        return b;
    };
    EXPECT_EQ(block(0, 13), drawn("Scanning", 13));
    EXPECT_EQ(block(3, 13), Bytes(169, 0));
    EXPECT_EQ(block(40, 13), drawn("Ondrel", 13));
    EXPECT_EQ(block(43, 13), drawn("G:01 1-10", 13));
    EXPECT_EQ(block(45, 13), drawn("J:01", 13));
    EXPECT_EQ(block(46, 13), drawn("Mail", 13));
    EXPECT_EQ(block(50, 13), drawn("Profile 3", 13));
    // A group has 22 blocks: two for its title and two for each of ten jobs, number and name.
    // Group 10 thus begins at 43 + 9 * 22 = 241.
    EXPECT_EQ(block(43 + 9 * 22, 13), drawn("G:10 91-100", 13));
    EXPECT_EQ(block(271, 13), drawn("[SKIP]/[STOP]", 13));
    EXPECT_EQ(block(272, 13), Bytes(169, 0));
    EXPECT_EQ(sent[3].cdb[2], 0xB9);
    sane_scsiscan_exit();
    unplug(scanner());

    // P = 4: 134 blocks of 16 × 16, the last 1024 bytes by themselves.
    handle = open(396, 0, 4);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, names), SANE_STATUS_GOOD);
    sent = uploads();
    ASSERT_EQ(sent.size(), 6u);
    bitmap.clear();
    // In blocks of 256 bytes these are 19, 55, 56 and 4, together 134. A group takes 11 blocks
    // here, as number and name of a job share one.
    const std::size_t large[] = {4864, 14080, 14336, 1024};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(sent[k].data.size(), large[k]);
        bitmap.insert(bitmap.end(), sent[k].data.begin(), sent[k].data.end());
    }
    EXPECT_EQ(sent[3].cdb, (Bytes{0xE1, 0, 0xB0, 0x01, 0, 0, 0, 0x04, 0x00, 0}));
    EXPECT_EQ(block(18, 16), drawn("Ondrel", 16));
    EXPECT_EQ(block(19, 16), drawn("G01 1 - 10", 16));
    EXPECT_EQ(block(20, 16), drawn("J01 Mail", 16));
    EXPECT_EQ(block(22, 16), drawn("J03 Profile 3", 16));
    EXPECT_EQ(block(133, 16), drawn("[SKIP] / [STOP]", 16));
    sane_scsiscan_exit();
    unplug(scanner());

    // P = 6: one list of ten, numbered from 0, and no line table.
    handle = open(396, 0, 6);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, names), SANE_STATUS_GOOD);
    sent = uploads();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].data, (Bytes{0xFF, 0xFF, 0x00, 0x1F}));
    EXPECT_EQ(sent[1].cdb, (Bytes{0xE1, 0, 0xB5, 0, 0, 0, 0, 0x0A, 0, 0}));
    bitmap = sent[1].data;
    EXPECT_EQ(block(0, 16), drawn("J00 Mail", 16));
    // Counting from 0 moves the filler names too: the tenth place is "Profile 9", where the panels
    // above would call it "Profile 10".
    EXPECT_EQ(block(9, 16), drawn("J09 Profile 9", 16));
    EXPECT_EQ(sent[2].cdb[2], 0x45);
    EXPECT_EQ(sent[2].data, (Bytes{0x05, 0x00}));
    sane_scsiscan_exit();
    unplug(scanner());

    // P = 0: only the line table, of one line; an empty list too.
    handle = open(396, 0, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(send(handle, {}), SANE_STATUS_GOOD);
    sent = uploads();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Bytes(sent[0].data.begin(), sent[0].data.begin() + 4), (Bytes{0x0D, 0xFF, 0, 0}));
}

TEST_F(ProfileListTest, PlainFamilyFillsTheSlotsTheDeviceAsksFor)
{
    driver_handle* handle = open(125);
    ASSERT_NE(handle, nullptr);
    // The sizes change in the model while the handle stays open, so the checks below also need the
    // driver to ask for them anew with each list.
    const auto format = [this](std::uint32_t header, std::uint32_t slot, std::uint32_t slots) {
        scanner().target().change([&](scannersim::ScannerSettings& kept) {
            kept.profileHeader = header;
            kept.profileSlot = slot;
            kept.profileSlots = slots;
        });
    };
    EXPECT_EQ(send(handle, {"Bills", "Mail"}), SANE_STATUS_GOOD);
    std::vector<Upload> sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    // Without other sizes set, the header is 8 bytes and a slot 20, so two names make 8 + 2 * 20 =
    // 48, the length in byte 8 of the command.
    EXPECT_EQ(sent[0].cdb, (Bytes{0x2A, 0, 0xA6, 0, 0, 1, 0, 0, 48, 0}));
    EXPECT_EQ(asText(sent[0].data), std::string("Ondrel\0\0", 8) + "1:Bills" + std::string(13, '\0') + "2:Mail" +
                                        std::string(14, '\0'));

    // Too few slots are raised to 20, so 20 of the 25 names go out. The other cases lie one above
    // their limit and send nothing, yet the option is still set with a good status.
    const struct {
        const char* why;
        std::uint32_t header, slot, slots;
        int names;
        std::size_t sentBytes;  // 0: nothing sent
    } sizes[] = {
        {"fewer than 20 slots count as 20", 8, 20, 5, 25, 8 + 20 * 20},
        {"more than 100 slots: nothing", 8, 20, 101, 3, 0},
        {"a header above 20 bytes: nothing", 21, 20, 20, 3, 0},
        {"a slot above 20 bytes: nothing", 8, 21, 20, 3, 0},
    };
    for (const auto& s : sizes) {
        SCOPED_TRACE(s.why);
        format(s.header, s.slot, s.slots);
        const std::size_t before = uploads().size();
        EXPECT_EQ(send(handle, numberedNames(s.names)), SANE_STATUS_GOOD);
        sent = uploads();
        if (s.sentBytes == 0) {
            EXPECT_EQ(sent.size(), before);
        } else {
            ASSERT_EQ(sent.size(), before + 1);
            EXPECT_EQ(sent.back().data.size(), s.sentBytes);
        }
    }

    // The device's sizes bound what is written: the product name within a
    // 2-byte header, each slot keeping its terminator.
    format(2, 10, 20);
    EXPECT_EQ(send(handle, {"a"}), SANE_STATUS_GOOD);
    // "Ondrel" is cut to the header's two bytes with no terminator, and the slot follows at once:
    // three characters and seven zeros fill its 10 bytes.
    EXPECT_EQ(asText(uploads().back().data), std::string("On") + "1:a" + std::string(7, '\0'));
    format(8, 4, 20);
    EXPECT_EQ(send(handle, std::vector<std::string>(20, "abcdef")), SANE_STATUS_GOOD);
    const Bytes last = uploads().back().data;
    ASSERT_EQ(last.size(), 8u + 4 * 20);
    EXPECT_EQ(asText(last, 8, 4), std::string("1:a\0", 4));
    // The number counts towards the slot: of "20:abcdef" the three characters "20:" fit before the
    // terminator, and nothing of the name is left.
    EXPECT_EQ(asText(last, 8 + 19 * 4, 4), std::string("20:\0", 4));
}

}  // namespace
