// The program's command line as a user types it in a shell: options, exit
// codes, the profile and output of a run, the progress line on a terminal,
// quiet piped runs, and one instance per session bus. Each run has a home,
// settings and documents of its own; the documents are judged by tiffinfo,
// pdfinfo and pdfimages.

#include "ProgramHome.hpp"
#include "TestSupport.hpp"

#include "platform/foundation/PropertyList.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;

using apptest::Home;

namespace {

// A progress line, "file: page N of [at least ]M, stage", into its file,
// page and total; false for any other line.
bool parseProgressLine(const std::string& line, std::string& file, int& page, int& total)
{
    const std::size_t at = line.find(": page ");
    if (at == std::string::npos)
        return false;
    file = line.substr(0, at);
    const char* counts = line.c_str() + at + 7;
    return std::sscanf(counts, "%d of at least %d", &page, &total) == 2 ||
           std::sscanf(counts, "%d of %d", &page, &total) == 2;
}

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// What a judge says of a written document.
std::string judged(const std::string& command)
{
    return testsupport::run(command, true).output;
}

}  // namespace

TEST(CommandLine, OptionsExitCodesProfilesAndOutput)
{
    struct Case {
        const char* why;
        std::string arguments;
        int status;
        // Checks the run's standard output, its errors and its home.
        std::function<void(const std::string& out, const std::string& err, const Home& home)> judge;
    } const cases[] = {
        {"--help", "--help", 0,
         [](const std::string& out, const std::string&, const Home&) {
             EXPECT_THAT(out, HasSubstr("Usage: ondrel [OPTION]... [FILE]..."));
             EXPECT_THAT(out, HasSubstr("--list-profiles"));
             EXPECT_THAT(out, HasSubstr("Exit status:"));
             EXPECT_THAT(out, HasSubstr("$XDG_CONFIG_HOME/ondrel/"));
         }},
        {"--version", "--version", 0,
         [](const std::string& out, const std::string&, const Home&) {
             EXPECT_THAT(out, testing::MatchesRegex("Ondrel [0-9][0-9.]*\n"));
         }},
        {"an unknown option", "--frobnicate page.png", 2,
         [](const std::string& out, const std::string& err, const Home& home) {
             EXPECT_EQ(out, "");
             EXPECT_THAT(err, HasSubstr("frobnicate"));
             EXPECT_THAT(err, HasSubstr("Usage: ondrel"));
             EXPECT_TRUE(testsupport::folderEntries(home.file("Documents")).empty());
         }},
        {"a profile no number or name names", "-p 'No such profile' page.png", 2,
         [](const std::string& out, const std::string& err, const Home&) {
             EXPECT_EQ(out, "");
             EXPECT_THAT(err, HasSubstr("No such profile"));
         }},
        {"--list-profiles", "-l", 0,
         [](const std::string& out, const std::string&, const Home&) {
             EXPECT_THAT(out, testing::ContainsRegex("^No +Name +Format +Folder +OCR\n"));
             EXPECT_THAT(out, testing::ContainsRegex("\n1 +Searchable PDF +Compressed PDF +~/Documents +English\n"));
             EXPECT_THAT(out, testing::ContainsRegex("\n6 +Fax Quality +TIFF +~/Documents +-\n"));
             EXPECT_THAT(out, testing::ContainsRegex("\n9 +Web Image +PNG +~/Documents +-\n$"));
         }},
        {"-p 6 writes Fax Quality's TIFF", "-p 6 -o out page.png", 0,
         [](const std::string& out, const std::string&, const Home& home) {
             EXPECT_EQ(out, home.file("out") + "/Scan-001.tif\n");
             EXPECT_THAT(judged("tiffinfo " + Home::quoted(firstLine(out))), HasSubstr("Bits/Sample: 1"));
         }},
        {"-p by name", "--profile 'Fax Quality' --output=out/ page.png", 0,
         [](const std::string& out, const std::string&, const Home& home) {
             EXPECT_EQ(out, home.file("out") + "/Scan-001.tif\n");
         }},
        {"-p 2 writes a black-and-white PDF", "-p 2 page.png", 0,
         [](const std::string& out, const std::string&, const Home& home) {
             EXPECT_EQ(out, home.file("Documents") + "/Scan-001.pdf\n");
             EXPECT_THAT(judged("pdfimages -list " + Home::quoted(firstLine(out))), HasSubstr("ccitt"));
         }},
        {"-o names the document", "-p 2 -o out/letter.pdf page.png", 0,
         [](const std::string& out, const std::string&, const Home& home) {
             EXPECT_EQ(out, home.file("out") + "/letter.pdf\n");
             EXPECT_THAT(judged("pdfinfo " + Home::quoted(firstLine(out))), testing::ContainsRegex("Pages: +1\n"));
         }},
        {"-o names every document of the batch", "-p 'Web Image' -o out/photo.png page.png page.png", 0,
         [](const std::string& out, const std::string&, const Home& home) {
             EXPECT_EQ(out, home.file("out") + "/photo.png\n" + home.file("out") + "/photo-2.png\n");
         }},
        {"a file named after --", "-p 2 -- -x.png", 0,
         [](const std::string& out, const std::string&, const Home& home) {
             EXPECT_EQ(out, home.file("Documents") + "/Scan-001.pdf\n");
         }},
        {"something skipped", "-p 2 page.png missing.png", 1,
         [](const std::string& out, const std::string& err, const Home&) {
             EXPECT_FALSE(out.empty());
             EXPECT_THAT(err, HasSubstr("missing.png"));
         }},
        {"nothing written", "-p 2 missing.png", 3,
         [](const std::string& out, const std::string& err, const Home&) {
             EXPECT_EQ(out, "");
             EXPECT_THAT(err, HasSubstr("no document was written"));
         }},
        {"no files and no session bus", "", 1,
         [](const std::string& out, const std::string& err, const Home&) {
             EXPECT_EQ(out, "");
             EXPECT_THAT(err, HasSubstr("nothing to serve"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Home home;
        const auto run = home.shell(home.program() + " " + c.arguments);
        EXPECT_EQ(run.status, c.status) << home.errors();
        c.judge(run.output, home.errors(), home);
    }
}

// The libraries of features a run does not use are not loaded: the network
// library (update check, crash reports) in a run over files, and the print
// library in one that only prints its version. The loader names every
// library it opens (LD_DEBUG=files).
TEST(CommandLine, ARunLoadsNoLibraryOfAFeatureItDoesNotUse)
{
    const Home home;
    const auto version = home.shell("LD_DEBUG=files " + home.program() + " --version");
    EXPECT_EQ(version.status, 0);
    const std::string versionLoads = home.errors();
    EXPECT_THAT(versionLoads, HasSubstr("libstdc++.so")) << "the loader names what it opens";
    EXPECT_THAT(versionLoads, Not(HasSubstr("libcurl.so")));
    EXPECT_THAT(versionLoads, Not(HasSubstr("libcups.so")));

    const auto run = home.shell("LD_DEBUG=files " + home.program() + " --headless --quiet -p 2 -o out page.png");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, home.file("out") + "/Scan-001.pdf\n");
    EXPECT_THAT(home.errors(), Not(HasSubstr("libcurl.so")));
}

// The profile chosen for a run is used for it alone: the stored current
// profile stays.
TEST(CommandLine, ARunsProfileLeavesTheStoredCurrentProfile)
{
    const Home home;
    ASSERT_EQ(home.shell(home.program() + " -p 6 page.png").status, 0) << home.errors();
    const auto root = platform::readPlistFile(home.file("config") + "/ondrel/org.ondrel.Ondrel.plist");
    ASSERT_TRUE(root && root->asDictionary());
    EXPECT_EQ(root->asDictionary()->at("currentProfile").asInteger(), 0);
}

// On a terminal (script gives the program one) the progress line is redrawn
// in place up to the last page and ended with what was written; piped,
// standard error stays empty on a clean batch, a blank page whose OCR finds
// no text included.
TEST(CommandLine, AProgressLineOnATerminalAndNothingPiped)
{
    const Home home;
    ASSERT_EQ(home.shell("convert page.png -duplicate 19 pages.tif").status, 0);
    const std::string command = home.program() + " -p 'Archive TIFF' pages.tif";
    const auto onTerminal = home.shell("script -qefc " + Home::quoted(command) + " typescript >/dev/null");
    EXPECT_EQ(onTerminal.status, 0) << home.errors();
    const std::string typescript = testsupport::readFile(home.file("typescript"));
    EXPECT_THAT(typescript, HasSubstr("page 20 of 20"));
    EXPECT_THAT(typescript, HasSubstr("\r\033[K"));
    EXPECT_THAT(typescript, HasSubstr("20 of 20 pages done, 1 document written"));

    const auto piped = home.shell(home.program() + " blank.png page.png | cat");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(firstLine(piped.output), home.file("Documents") + "/Scan-001.pdf") << home.errors();
    EXPECT_EQ(home.errors(), "");
}

// The line on a terminal for batches of a multi-page TIFF and a JPEG, with a
// missing file between: every state drawn names the file of the page it
// counts, the page and the total never go back, the total is "at least"
// while files remain to be read, and the line about the missing file is
// written on a line cleared first, so nothing of the progress line stays
// beside it.
TEST(CommandLine, TheTerminalLineNamesEachPagesFileAndNeverGoesBack)
{
    const Home home;
    ASSERT_EQ(home.shell("convert -size 2500x3300 -depth 8 xc:white xc:gray xc:silver -fill black"
                         " -draw 'rectangle 10,10 600,400' -type Grayscale -compress lzw three.tif"
                         " && convert -size 2500x3300 xc:white -fill black -draw 'rectangle 10,10 600,400' one.jpg")
                  .status,
              0);
    struct Batch {
        const char* why;
        std::string files;
        std::vector<std::string> pageFiles;  // the file of each page, from page 1
        bool skips;
    } const batches[] = {
        {"a multi-page TIFF then a JPEG", "three.tif one.jpg", {"three.tif", "three.tif", "three.tif", "one.jpg"}, false},
        {"a missing file between", "three.tif missing.png one.jpg", {"three.tif", "three.tif", "three.tif", "one.jpg"},
         true},
    };
    for (const Batch& batch : batches) {
        SCOPED_TRACE(batch.why);
        const std::string command = home.program() + " -p 'Black and White PDF' -o out/ " + batch.files;
        home.shell("script -qefc " + Home::quoted(command) + " typescript >/dev/null");
        const std::string typescript = testsupport::readFile(home.file("typescript"));
        // Each piece after a clearing of the line is one state drawn, or a
        // line written over the cleared one.
        int lastPage = 0, lastTotal = 0, states = 0;
        bool skipSeen = false;
        for (std::size_t at = typescript.find("\r\033[K"); at != std::string::npos;) {
            const std::size_t from = at + 4, next = typescript.find("\r\033[K", from);
            std::string piece = typescript.substr(from, next == std::string::npos ? std::string::npos : next - from);
            at = next;
            while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n'))
                piece.pop_back();
            if (piece.find("missing.png: no such file; file skipped") != std::string::npos) {
                EXPECT_EQ(piece, "import: " + home.file("missing.png") + ": no such file; file skipped");
                skipSeen = true;
                continue;
            }
            std::string file;
            int page = 0, total = 0;
            if (!parseProgressLine(piece, file, page, total))
                continue;  // the summary, a document's path
            ++states;
            ASSERT_GE(page, 1) << piece;
            ASSERT_LE(std::size_t(page), batch.pageFiles.size()) << piece;
            EXPECT_EQ(file, batch.pageFiles[std::size_t(page - 1)]) << piece;
            EXPECT_GE(page, lastPage) << piece;
            EXPECT_GE(total, lastTotal) << piece;
            EXPECT_LE(page, total) << piece;
            lastPage = page;
            lastTotal = total;
        }
        EXPECT_GT(states, 1) << typescript;
        EXPECT_EQ(lastPage, 4) << typescript;
        EXPECT_EQ(lastTotal, 4) << typescript;
        EXPECT_EQ(skipSeen, batch.skips) << typescript;
        EXPECT_THAT(typescript, HasSubstr("4 of 4 pages done, 1 document written"));
    }
}

// Every factory profile on a batch of a bilevel Group 4 TIFF, 8- and 16-bit
// gray, 16-bit colour and a colour JPEG: each writes every page, without a
// complaint, into documents that poppler (PDF) and ImageMagick (the bitmap
// formats) read back page by page. JPEG, which holds 8-bit samples only,
// gets 8-bit copies of the other depths.
TEST(CommandLine, EveryProfileWritesEveryPageOfEveryDepth)
{
    const Home home;
    ASSERT_EQ(home.shell("convert -size 360x240 xc:white -fill black -font NimbusRoman-Regular -pointsize 28"
                         " -draw \"text 20,60 'Minutes of the meeting'\" -draw 'rectangle 20,120 300,200'"
                         " -units PixelsPerInch -density 150 base.png"
                         " && convert base.png -colorspace gray -threshold 50% -compress Group4 bilevel.tif"
                         " && convert base.png -colorspace gray -depth 8 gray8.png"
                         " && convert base.png -colorspace gray -depth 16 gray16.png"
                         " && convert base.png -type TrueColor -fill red -draw 'circle 330,30 345,30' -depth 16 "
                         "rgb16.png"
                         " && convert base.png -type TrueColor -fill blue -draw 'circle 330,30 345,30' colour.jpg")
                  .status,
              0);
    const std::string batch = "bilevel.tif gray8.png gray16.png rgb16.png colour.jpg";
    constexpr int kPages = 5;
    for (int profile = 1; profile <= 9; ++profile) {
        SCOPED_TRACE("profile " + std::to_string(profile));
        const std::string out = "out" + std::to_string(profile);
        const auto run = home.shell("mkdir " + out + " && " + home.program() + " -p " + std::to_string(profile) +
                                    " -o " + out + "/ " + batch);
        EXPECT_EQ(run.status, 0) << home.errors();
        EXPECT_EQ(home.errors(), "");
        int pages = 0;
        std::istringstream documents(run.output);
        for (std::string document; std::getline(documents, document);) {
            SCOPED_TRACE(document);
            const std::string q = Home::quoted(document);
            if (document.ends_with(".pdf")) {
                // Every page drawn without a complaint, one image a page.
                const auto drawn = testsupport::run("pdftoppm -r 20 -gray " + q + " " +
                                                    Home::quoted(home.file(out + "/drawn")) + " 2>&1");
                EXPECT_EQ(drawn.status, 0);
                EXPECT_EQ(drawn.output, "");
                const std::string images = judged("pdfimages -list " + q);
                pages += int(std::count(images.begin(), images.end(), '\n')) - 2;
            } else {
                const std::string sizes = judged("identify -format '%w %h\\n' " + q);
                EXPECT_THAT(sizes, testing::MatchesRegex("(360 240\n)+"));
                pages += int(std::count(sizes.begin(), sizes.end(), '\n'));
            }
        }
        EXPECT_EQ(pages, kPages) << run.output;
    }
}

// One instance per session bus: a second start with a file is served by the
// first and prints its document; one without files leaves the serving to
// it; Quit ends it with status 0; values out of range are refused.
TEST(CommandLine, OneInstanceServesTheSessionBus)
{
    const Home home;
    const std::string program = home.program();
    const std::string script =
        program + " 2>server.err & server=$!\n"
        "gdbus wait --session --timeout 60 org.ondrel.Ondrel\n"
        "echo \"client: $(" + program + " -- page.png 2>client.err; echo exit $?)\"\n"
        "echo \"second: $(" + program + " 2>&1; echo exit $?)\"\n"
        "busctl --user set-property org.ondrel.Ondrel /org/ondrel/Ondrel org.ondrel.Ondrel Rotation i 45 2>&1 |"
        " sed 's/^/rotation: /'\n"
        "gdbus call --session --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel"
        " --method org.freedesktop.DBus.Properties.Set org.ondrel.Ondrel Resolution '<int32 0>' 2>&1 |"
        " sed 's/^/resolution: /'\n"
        "gdbus call --session --dest org.ondrel.Ondrel --object-path /org/ondrel/Ondrel"
        " --method org.ondrel.Ondrel.Quit >/dev/null\n"
        "wait $server; echo \"server: exit $?\"\n";
    testsupport::writeFile(home.file("instance.sh"), script);
    const auto run = home.shell("dbus-run-session -- sh instance.sh");
    const std::string serverErrors = testsupport::readFile(home.file("server.err"));
    EXPECT_EQ(run.status, 0) << run.output << home.errors();
    const std::string document = home.file("Documents") + "/Scan-001.pdf";
    EXPECT_THAT(run.output, HasSubstr("client: " + document + "\nexit 0\n"))
        << run.output << testsupport::readFile(home.file("client.err")) << serverErrors;
    EXPECT_THAT(run.output, HasSubstr("second: ondrel: another instance already serves on the session bus\nexit 0\n"));
    EXPECT_THAT(run.output, HasSubstr("rotation: "));
    EXPECT_THAT(run.output, HasSubstr("45 is not 0, 90, 180 or -90"));
    EXPECT_THAT(run.output, HasSubstr("resolution: Error: GDBus.Error:org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_THAT(run.output, HasSubstr("server: exit 0\n")) << serverErrors;
    EXPECT_THAT(judged("pdfinfo " + Home::quoted(document)), testing::ContainsRegex("Pages: +1\n"));
}
