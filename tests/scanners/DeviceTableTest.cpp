// The driver's device table, judged by scantool table against the list of
// rows the driver was given (data/device-table-keys.tsv) and the telling
// rows' words as documented; and the driver started in processes of their
// own, each on a simulated bus with one scanner (scanner-sim, scantool list).

#include "TestSupport.hpp"
#include "ToolPaths.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

// scantool list on a bus with row N's scanner, without a configuration
// file; stderr merged when asked.
testsupport::CommandResult listOnRow(const std::string& simOptions, const std::string& command = "",
                                     bool mergeStderr = false)
{
    testsupport::TempDir config;
    return testsupport::run("cd " + testsupport::quoted(config.path()) + " && XDG_CONFIG_HOME=" +
                                testsupport::quoted(config.path()) + " " + simulator() + " " + simOptions + " -- " +
                                (command.empty() ? scantool() + " list" : command),
                            mergeStderr);
}

struct Words {
    const char* word1;
    const char* word2;
    const char* word3;
};

// The rows whose feature words are known.
const std::map<int, Words> kTellingWords = {
    {5, {"0x36040080", "0x00000880", "0x00760040"}},   {10, {"0x09400090", "0x00000000", "0x00000200"}},
    {57, {"0x40000080", "0x01000010", "0x00000004"}},  {125, {"0x02000101", "0x00000000", "0x00000080"}},
    {129, {"0x0B000008", "0x00020401", "0x00500084"}}, {149, {"0x06004008", "0x01000001", "0x00000000"}},
    {166, {"0x00000000", "0x00000000", "0x00000001"}}, {180, {"0x80000040", "0x00000000", "0x00000020"}},
    {205, {"0x00400004", "0x00080000", "0x00000025"}}, {284, {"0x06040080", "0x00000820", "0x006D0100"}},
    {341, {"0x00000080", "0x01010000", "0x00000044"}}, {390, {"0x01400020", "0x00000000", "0x00000301"}},
    {396, {"0x00400120", "0x00080001", "0x00002084"}}, {408, {"0x00000020", "0x00000000", "0x00000000"}},
    {445, {"0x00000000", "0x00000000", "0x00000000"}},
};

// The family a row without known words gets from its maker.
std::string derivedWord1(const std::string& usb, const std::string& scsiVendor, const std::string& name)
{
    const std::string vendor = usb.substr(0, 4);
    if (vendor == "04C5")
        return "0x00000004";
    if (vendor == "1083" || vendor == "04A9")
        return "0x00000008";
    if (vendor == "04DA" || scsiVendor == "MATSHITA")
        return "0x00000020";
    return name.find("ScanPartner") != std::string::npos ? "0x00000002" : "0x00000000";
}

TEST(DeviceTable, HoldsTheGivenRowsInOrderWithTheirKeysAndNames)
{
    const testsupport::CommandResult table = testsupport::run(scantool() + " table");
    ASSERT_EQ(table.status, 0);
    const std::vector<std::string> rows = split(table.output, '\n');
    ASSERT_EQ(rows.size(), 448u);
    std::vector<std::vector<std::string>> given;
    for (const std::string& line : split(testsupport::readFile(testsupport::fromEnvironment("ONDREL_SOURCE_DIR") +
                                                              "/tests/scanners/data/device-table-keys.tsv"),
                                         '\n')) {
        if (!line.empty() && line[0] != '#')
            given.push_back(split(line, '\t'));
    }
    ASSERT_EQ(given.size(), 448u);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i]);
        const std::vector<std::string> row = split(rows[i], '\t');
        ASSERT_EQ(row.size(), 10u);
        const std::string& name = given[i][1];
        const std::string keys = given[i].size() > 2 ? given[i][2] : "";
        EXPECT_EQ(row[0], given[i][0]);
        EXPECT_EQ(row[1] != "-", keys.find("SCSI") != std::string::npos);
        EXPECT_EQ(row[1] == "-", row[2] == "-");
        const std::size_t colon = keys.find(':');
        EXPECT_EQ(row[3], colon == std::string::npos ? "-" : keys.substr(colon - 4, 9));
        // The name shown is the row's names, else its SCSI strings.
        if (row[4] != "-")
            EXPECT_EQ(row[4] + " " + row[5], name);
        else if (row[2] != "-")
            EXPECT_THAT(name, ::testing::EndsWith(row[2]));
        else
            EXPECT_EQ(name, "");

        const auto telling = kTellingWords.find(static_cast<int>(i));
        if (telling != kTellingWords.end()) {
            EXPECT_EQ(row[6], telling->second.word1);
            EXPECT_EQ(row[7], telling->second.word2);
            EXPECT_EQ(row[8], telling->second.word3);
            EXPECT_EQ(row[9], "given");
        } else {
            EXPECT_EQ(row[6], derivedWord1(row[3], row[1], name));
            EXPECT_EQ(row[7], "0x00000000");
            EXPECT_EQ(row[8], "0x00000000");
            EXPECT_EQ(row[9], "derived");
        }
    }
    // Derived SCSI strings: the maker as the scanners spell it, else in
    // capitals, and the model.
    EXPECT_THAT(rows[0], ::testing::StartsWith("0\tAVISION\tAV100CS\t-\tAvision\tAV100CS\t"));
    EXPECT_THAT(rows[167], ::testing::StartsWith("167\tHP\tScanJet 5370C\t03F0:0701\tHewlett-Packard\t"));
    EXPECT_THAT(rows[182], ::testing::StartsWith("182\tMINOLTA\tSC-110\t0638:0A15\tMinolta-QMS\t"));
    EXPECT_THAT(rows[409], ::testing::StartsWith("409\tMATSHITA\tKV_S2045C\t-\t-\t-\t0x00000020"));
    EXPECT_THAT(rows[445], ::testing::StartsWith("445\tB+H\t2000F\t-\tBell+Howell\t2000F\t"));
}

// Named rows show their names, others what the scanner's inquiry says.
TEST(DriverProcess, AttachesEachTellingRowFromItsSimulatedScanner)
{
    const struct {
        int row;
        const char* line;
    } rows[] = {
        {5, "1a100000\tAvision\tAV122\tsheetfed scanner"},
        {10, "1a100000\tAVISION\tAV2C5A\tsheetfed scanner"},
        {57, "1a100000\tAvision\tAV320\tsheetfed scanner"},
        {125, "1a100000\tAVISION\tAV0AA9\tflatbed scanner"},
        {129, "1a100000\tCANON\tDR-162C\tsheetfed scanner"},
        {149, "1a100000\tCANON\tDR-1614\tsheetfed scanner"},
        {166, "1a100000\tHewlett-Packard\tScanJet 5300C\tflatbed scanner"},
        {180, "1a100000\tMinolta\tDimage Scan Elite 5400\tfilm scanner"},
        {205, "1a100000\tFUJITSU\tfi-132B\tsheetfed scanner"},
        {284, "1a100000\tKodak\ti1120\tsheetfed scanner"},
        {341, "1a100000\tXEROX\t04AF\tsheetfed scanner"},
        {390, "1a100000\tMATSHITA\tKV-0FD0\tsheetfed scanner"},
        {396, "1a100000\tMATSHITA\tKV-0E6A\tsheetfed scanner"},
        {408, "<00000300>\tMATSHITA\tKV_S2025C\tsheetfed scanner"},
        {445, "<00000300>\tBell+Howell\t2000F\tsheetfed scanner"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.row);
        const testsupport::CommandResult result = listOnRow("--row " + std::to_string(row.row));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, std::string(row.line) + "\n");
    }
    // The SCSI side of a row with both keys is driven over SCSI.
    EXPECT_EQ(listOnRow("--row 166 --scsi").output, "<00000300>\tHewlett-Packard\tScanJet 5300C\tflatbed scanner\n");
}

TEST(DriverProcess, StartsWithNeitherConfigurationNorScanner)
{
    const testsupport::CommandResult result = listOnRow("--empty");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
}

// A derived 04C5 row speaks Fujitsu: 31-byte packets (0x43, the block at
// 19) and the identity page 0xF0 of 104 bytes.
TEST(DriverProcess, ProbesADerivedFujitsuRowAsFujitsu)
{
    testsupport::TempDir folder;
    const std::string log = folder.file("packets.log");
    const testsupport::CommandResult result = listOnRow("--row 197 --log " + log, "", true);
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.output, HasSubstr("feature words not known for row 197, family defaults used\n"));
    EXPECT_THAT(result.output, HasSubstr("1a100000\tFUJITSU\t1029\tsheetfed scanner\n"));
    EXPECT_THAT(testsupport::readFile(log),
                HasSubstr("out 02 43" + std::string(36, '0') + "1201F0006800" + std::string(12, '0') + "\n"));
}

std::string hexDate(int width, int month, int day, int year)
{
    char text[32];
    if (width == 2)
        std::snprintf(text, sizeof text, "%04X%04X%04X", month, day, year);
    else
        std::snprintf(text, sizeof text, "%02X%02X%02X", year - 2000, month, day);
    return text;
}

std::tm today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

int count(const std::string& text, const std::string& part)
{
    int found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

// Row 5's device memory has a manufacturing date but no first use: the
// first attach writes today's date back (SEND 2A 00 85 00 00 12, 128
// bytes), the second finds it there.
TEST(DriverProcess, WritesTheFirstUseDateBackOnce)
{
    testsupport::TempDir folder;
    const std::string log = folder.file("packets.log");
    const std::string twice = "sh -c '" + scantool() + " list && " + scantool() + " list'";
    const testsupport::CommandResult result = listOnRow("--row 5 --log " + log, twice);
    EXPECT_EQ(result.status, 0);
    const std::string packets = testsupport::readFile(log);
    EXPECT_EQ(count(packets, "out 02 2A008500001200008000\n"), 1);
    const std::tm now = today();
    // Bytes 28 to 39 of the memory: made 14 March 2019, first used today.
    EXPECT_THAT(packets, HasSubstr("0003000E07E3" + hexDate(2, now.tm_mon + 1, now.tm_mday, now.tm_year + 1900)));
}

// Row 205 answers zeros to "GET FIRST DATE  ": it is told "FIRST READ DATE "
// with 0, the year - 2000, the month and the day.
TEST(DriverProcess, TellsAFujitsuScannerItsFirstReadDate)
{
    testsupport::TempDir folder;
    const std::string log = folder.file("packets.log");
    const std::string twice = "sh -c '" + scantool() + " list && " + scantool() + " list'";
    EXPECT_EQ(listOnRow("--row 205 --log " + log, twice).status, 0);
    const std::string packets = testsupport::readFile(log);
    const std::tm now = today();
    const std::string firstReadDate = "46495253542052454144204441544520";  // "FIRST READ DATE "
    EXPECT_EQ(count(packets, firstReadDate + "00" + hexDate(1, now.tm_mon + 1, now.tm_mday, now.tm_year + 1900)), 1);
    EXPECT_EQ(count(packets, "4745542046495253542044415445202" "0"), 2);  // "GET FIRST DATE  ", asked each time
}

}  // namespace
