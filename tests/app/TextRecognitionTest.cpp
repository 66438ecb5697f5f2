// Text recognition through the OCR program: the stand-in program records how
// each pass starts it; the real program reads pages rendered from known text.

#include "app/output/TextRecognition.hpp"

#include "app/output/ChildProcess.hpp"
#include "app/output/ProcessStream.hpp"
#include "app/panels/Progress.hpp"
#include "image/Colorspace.hpp"

#include "pdf/PDFCodec.hpp"
#include "pdf/TextLayer.hpp"

#include "FakeScannerAppTest.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <pthread.h>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// One start of the program as the stand-in recorded it.
struct Run {
    std::vector<std::string> arguments;
    std::string setting;  // "stdin=... cpu=soft/hard fds=... locked=yes|no"
};

std::vector<Run> runsIn(const std::string& log)
{
    std::vector<Run> runs;
    std::istringstream in(access(log.c_str(), F_OK) == 0 ? testsupport::readFile(log) : "");
    std::string line, setting;
    while (std::getline(in, line) && std::getline(in, setting)) {
        Run run;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, '\t');)
            run.arguments.push_back(field);
        run.setting = setting;
        runs.push_back(run);
    }
    return runs;
}

// "0,1,2" and the descriptors this process holds without close-on-exec
// (inherited from whoever started the tests): all a child may hold.
std::string inheritableDescriptors()
{
    std::set<int> fds{0, 1, 2};
    for (const std::string& name : testsupport::folderEntries("/proc/self/fd")) {
        const int fd = std::atoi(name.c_str());
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            fds.insert(fd);
    }
    std::string list;
    for (const int fd : fds)
        list += (list.empty() ? "" : ",") + std::to_string(fd);
    return list;
}

// A grey page with a dark bar, enough for the preparation steps to chew on.
Image greyPage(int w = 160, int h = 90)
{
    Image page;
    page.spp = 1;
    page.bps = 8;
    page.resize(w, h, 0);
    page.setResolution(300, 300);
    uint8_t* p = page.getRawData();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[y * w + x] = (y > h / 3 && y < h / 2 && x > w / 8 && x < w * 7 / 8) ? 20 : 230;
    return page;
}

// The stand-in's answer when the test gives it none.
const std::string kStandInHocr = "<p title=\"bbox 10 10 90 40\"><span title=\"bbox 10 10 90 40\">standin</span></p>\n";

class StandInRecognition : public testing::Test
{
protected:
    // The main bundle (the build's, through ONDREL_BUNDLE) gives the script,
    // TMPDIR and HOME the folders; the stand-in takes the program's place.
    StandInRecognition()
    {
        registerAllCodecs();
        setenv("TMPDIR", tmp.path().c_str(), 1);
        setenv("HOME", home.path().c_str(), 1);
        env = OcrEnvironment::standard();
        env.program = testsupport::fromEnvironment("ONDREL_OCR_STANDIN");
        env.diagnosisFolder = home.path();  // as a verbose run keeps them
        setenv("OCR_STANDIN_LOG", log.c_str(), 1);
    }
    ~StandInRecognition() override
    {
        for (const char* name : {"OCR_STANDIN_LOG", "OCR_STANDIN_ACTION", "OCR_STANDIN_TEXT", "OCR_STANDIN_HOCR"})
            unsetenv(name);
        restore("TMPDIR", ownTmp);
        restore("HOME", ownHome);
    }

    static std::optional<std::string> variable(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    // Recognises the page quietly; what went to standard error in `messages`.
    // Our standard input is meanwhile a pipe that stays open, so a child
    // that shared it would show it, and wait on it.
    std::optional<std::string> recognise(const OcrSettings& settings, int pageNumber = 3)
    {
        Image page = greyPage();
        int input[2];
        EXPECT_EQ(pipe(input), 0);
        const int ownInput = dup(STDIN_FILENO);
        dup2(input[0], STDIN_FILENO);
        close(input[0]);
        testing::internal::CaptureStderr();
        // Capturing holds a descriptor of its own, which children inherit.
        inheritable = inheritableDescriptors();
        last = recognizePage(page, pageNumber, settings, env);
        messages = testing::internal::GetCapturedStderr();
        dup2(ownInput, STDIN_FILENO);
        close(ownInput);
        close(input[1]);
        return last.text;
    }

    // The arguments a pass should get, the hand-over file left open.
    std::vector<std::string> expected(const std::string& language, const std::string& format,
                                      const std::vector<std::string>& flags, const std::string& file) const
    {
        std::vector<std::string> args{env.program, "-l", language, "-f", format, "-o", file, file};
        args.insert(args.end(), flags.begin(), flags.end());
        return args;
    }

    const std::optional<std::string> ownTmp = variable("TMPDIR"), ownHome = variable("HOME");
    testsupport::TempDir tmp, home, logs;
    std::string log = logs.file("runs");
    OcrEnvironment env;
    Recognition last;
    std::string messages;
    std::string inheritable;
};

}  // namespace

TEST(TextRecognition, LanguageCodesByMenuTag)
{
    const std::pair<int, const char*> rows[] = {
        {1, "en"}, {2, "fr"}, {3, "de"}, {11, "ru"}, {24, "fi"}, {25, "nl"}, {26, "digits"}, {27, "digits+"},
        {0, "nl"}, {28, "en"}, {99, "en"}, {-1, "en"}, {-5, "en"},
    };
    for (const auto& [tag, code] : rows) {
        SCOPED_TRACE(tag);
        EXPECT_EQ(ocrLanguageCode(tag), code);
    }
}

TEST_F(StandInRecognition, EnvironmentFromTheBundleAndTheUsersFolders)
{
    const std::string bundle = testsupport::fromEnvironment("ONDREL_BUNDLE");
    const OcrEnvironment standard = OcrEnvironment::standard();
    EXPECT_EQ(standard.program, bundle + "/Contents/Resources/Glyphmere.app/Contents/MacOS/Glyphmere");
    EXPECT_EQ(access(standard.program.c_str(), X_OK), 0);
    EXPECT_EQ(standard.script, bundle + "/Contents/Resources/OCR.vxr");
    EXPECT_EQ(access(standard.script.c_str(), R_OK), 0);
    EXPECT_EQ(standard.temporaryFolder, tmp.path());
    EXPECT_EQ(standard.timeLimit, std::chrono::seconds(120));
    unsetenv("TMPDIR");
    EXPECT_EQ(OcrEnvironment::standard().temporaryFolder, "/tmp");
    // Diagnosis copies only when asked for, and then in the cache folder.
    EXPECT_EQ(standard.diagnosisFolder, "");
    const std::optional<std::string> ownCache = variable("XDG_CACHE_HOME");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(OcrEnvironment::standard(true).diagnosisFolder, home.path() + "/.cache/ondrel");
    setenv("XDG_CACHE_HOME", logs.path().c_str(), 1);
    EXPECT_EQ(OcrEnvironment::standard(true).diagnosisFolder, logs.path() + "/ondrel");
    restore("XDG_CACHE_HOME", ownCache);
}

TEST_F(StandInRecognition, CommandLinesOfModesSpellingAndLanguages)
{
    struct Row {
        const char* why;
        OcrSettings settings;
        const char* language;
        std::vector<std::string> flags;
    };
    const Row rows[] = {
        {"English, generic, spelling on", {1, 0, true}, "en", {}},
        {"English, spelling off", {1, 0, false}, "en", {"--speller"}},
        {"Dutch, dot matrix", {25, 1, true}, "nl", {"--dotmatrix"}},
        {"numbers, fax, spelling off", {26, 2, false}, "digits", {"--fax", "--speller"}},
        {"numbers+", {27, 0, true}, "digits+", {}},
        {"a tag past the table", {99, 0, true}, "en", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        unlink(log.c_str());
        EXPECT_EQ(recognise(row.settings), kStandInHocr);
        const auto runs = runsIn(log);
        ASSERT_EQ(runs.size(), 1u);
        const auto& args = runs[0].arguments;
        ASSERT_GE(args.size(), 8u);
        EXPECT_THAT(args[6], MatchesRegex(tmp.path() + "/GLYPHMERE-[A-Za-z0-9]{6}"));
        EXPECT_THAT(args, ElementsAreArray(expected(row.language, "hocr", row.flags, args[6])));
        // Standard input from /dev/null, the processor-time limit, none of
        // our descriptors beyond the standard three, and the hand-over file
        // held locked by us while the program runs.
        EXPECT_EQ(runs[0].setting, "stdin=/dev/null cpu=23/32 fds=" + inheritable + " locked=yes");
        EXPECT_THAT(testsupport::folderEntries(tmp.path()), testing::IsEmpty());
        EXPECT_THAT(testsupport::folderEntries(home.path()), testing::IsEmpty());
    }
}

TEST_F(StandInRecognition, AutomaticAsksTheScriptBetweenTwoPasses)
{
    struct Row {
        const char* why;
        std::string firstPassText;
        const char* language;
    };
    const Row rows[] = {
        {"German text", "Die Anlage wird nach dem Einbau von einem Fachmann geprüft, und sie ist nicht für den "
                        "Betrieb im Freien geeignet. Das Gerät darf auch bei Regen nicht im Garten stehen.\n\f",
         "de"},
        {"the script is unsure", "XK-2231 7/7 00:12 QTY 400\n\f", "en"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        unlink(log.c_str());
        const std::string text = logs.file("text");
        testsupport::writeFile(text, row.firstPassText);
        setenv("OCR_STANDIN_TEXT", text.c_str(), 1);
        EXPECT_EQ(recognise({-1, 2, true}), kStandInHocr);
        const auto runs = runsIn(log);
        ASSERT_EQ(runs.size(), 2u);
        ASSERT_GE(runs[0].arguments.size(), 8u);
        ASSERT_GE(runs[1].arguments.size(), 8u);
        EXPECT_THAT(runs[0].arguments, ElementsAreArray(expected("en", "text", {"--fax", "--speller"},
                                                                 runs[0].arguments[6])));
        EXPECT_THAT(runs[1].arguments,
                    ElementsAreArray(expected(row.language, "hocr", {"--fax"}, runs[1].arguments[6])));
        EXPECT_THAT(testsupport::folderEntries(tmp.path()), testing::IsEmpty());  // both hand-over files are gone
    }
}

TEST_F(StandInRecognition, FailedPassesGiveNoTextAndKeepADiagnosisCopy)
{
    struct Row {
        const char* why;
        const char* action;  // the stand-in's
        const char* message;
    };
    const Row rows[] = {
        {"exit status 3", "exit3", "ended with status 3"},
        {"waits on its input for ever", "hang", "no result within 300 ms, stopped"},
        {"leaves the image in place", "noresult", "left no result"},
        {"leaves an empty file", "empty", "left no result"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        // Only the program that hangs meets the limit; the others end by
        // themselves however slowly a loaded machine starts them.
        const bool hangs = std::string_view(row.action) == "hang";
        env.timeLimit = hangs ? std::chrono::milliseconds(300) : std::chrono::milliseconds(5000);
        setenv("OCR_STANDIN_ACTION", row.action, 1);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(recognise({1, 0, true}, 3), std::nullopt);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_THAT(messages, HasSubstr(row.message));
        EXPECT_THAT(testsupport::folderEntries(tmp.path()), testing::IsEmpty());

        // The diagnosis copy: a PNG of the prepared page, readable by others.
        const std::string copy = home.file("ocr-error-3.png");
        const auto check = testsupport::run("pngcheck " + testsupport::quoted(copy), true);
        EXPECT_EQ(check.status, 0) << check.output;
        const auto size = testsupport::run("identify -format '%w %h %[bit-depth]' " + testsupport::quoted(copy));
        EXPECT_EQ(size.output, "160 90 1");
        unlink(copy.c_str());
    }
}

// A colour or 16-bit page is prepared exactly as its whole conversion to
// 8-bit grey would be (the grey copy is made a band of rows at a time), and
// the caller hears that the page was read before the program runs. The
// prepared pages are compared through their diagnosis copies.
TEST_F(StandInRecognition, DeepPagesArePreparedAsTheirGreyConversion)
{
    setenv("OCR_STANDIN_ACTION", "exit3", 1);
    // More rows than one band, with a band left over; colours that the
    // channels' weights tell apart.
    const int w = 150, h = 170;
    const auto prepared = [&](Image& page, const std::string& name) {
        bool ranBefore = true;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(recognizePage(page, 5, {1, 0, true}, env, [&] {
                         ranBefore = access(log.c_str(), F_OK) == 0;
                     }).text);
        testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ranBefore) << "the program ran before the page was read";
        unlink(log.c_str());
        const std::string copy = home.file(name);
        EXPECT_EQ(rename(home.file("ocr-error-5.png").c_str(), copy.c_str()), 0);
        return copy;
    };
    for (const int bps : {8, 16}) {
        SCOPED_TRACE(bps);
        Image colour;
        colour.spp = 3;
        colour.bps = uint8_t(bps);
        colour.resize(w, h, 0);
        colour.setResolution(300, 300);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const bool bar = y > h / 3 && y < h / 2 && x > w / 8 && x < w * 7 / 8;
                    const int level = bar ? 30 + 60 * c : (x * (c + 1) * 7 + y * (3 - c) * 5) % 256;
                    uint8_t* sample = colour.getRawData() + y * colour.stride() + (x * 3 + c) * bps / 8;
                    if (bps == 8)
                        sample[0] = uint8_t(level);
                    else
                        reinterpret_cast<uint16_t*>(sample)[0] = uint16_t(level * 257 + x);
                }
        Image grey(colour);
        ASSERT_TRUE(colorspace_by_name(grey, "gray8", 127));
        const std::string fromColour = prepared(colour, "colour.png");
        const std::string fromGrey = prepared(grey, "grey.png");
        const auto judged = testsupport::run("compare -metric AE " + testsupport::quoted(fromColour) + " " +
                                             testsupport::quoted(fromGrey) + " null: 2>&1");
        ASSERT_EQ(judged.status, 0) << judged.output;
        EXPECT_EQ(std::stoi(judged.output), 0) << "the colour page was prepared unlike its grey conversion";
    }
}

TEST_F(StandInRecognition, TheTimeLimitStopsTheProgramsTheOcrProgramStarted)
{
    const std::string childFile = logs.file("child");
    setenv("OCR_STANDIN_ACTION", "hangwithchild", 1);
    setenv("OCR_STANDIN_CHILD", childFile.c_str(), 1);
    env.timeLimit = std::chrono::seconds(1);
    EXPECT_EQ(recognise({1, 0, true}, 3), std::nullopt);
    unsetenv("OCR_STANDIN_CHILD");
    const pid_t child = pid_t(std::atoi(testsupport::readFile(childFile).c_str()));
    ASSERT_GT(child, 0);
    // Gone, or a zombie that its new parent has still to reap.
    const auto stopped = [&] {
        const std::string stat = testsupport::readFile("/proc/" + std::to_string(child) + "/stat");
        const auto state = stat.find(") ");
        return stat.empty() || (state != std::string::npos && stat[state + 2] == 'Z');
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped() && std::chrono::steady_clock::now() < limit)
        usleep(10000);
    EXPECT_TRUE(stopped()) << "the OCR program's child outlived the time limit";
    if (!stopped())
        kill(child, SIGKILL);
}

// Recognition that cannot work on this system (the program, tesseract or
// the language's data not installed) says so in the result, once, for the
// caller to tell the user; the program's own lines are held back and no
// diagnosis copy is made, since no page fares better.
TEST_F(StandInRecognition, UnavailableRecognitionIsToldNotRepeated)
{
    struct Row {
        const char* why;
        const char* action;  // the stand-in's, or null to take a program that is not there
        const char* reason;
    };
    const Row rows[] = {
        {"the program is not installed", nullptr, "-missing: No such file or directory"},
        {"tesseract is not installed", "exit69", "ocr stand-in: exit69"},
    };
    const std::string program = env.program;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        env.program = row.action ? program : program + "-missing";
        if (row.action)
            setenv("OCR_STANDIN_ACTION", row.action, 1);
        EXPECT_EQ(recognise({-1, 0, true}, 4), std::nullopt);
        EXPECT_TRUE(last.unavailable);
        EXPECT_THAT(last.reason, HasSubstr(row.reason));
        EXPECT_EQ(messages, "");
        EXPECT_THAT(testsupport::folderEntries(home.path()), testing::IsEmpty());
        EXPECT_THAT(testsupport::folderEntries(tmp.path()), testing::IsEmpty());
    }
}

// A temporary folder that takes no hand-over file (full, here past the
// file-size limit; gone) takes none for any page: recognition is
// unavailable, which the caller says once, and nothing is left behind.
TEST_F(StandInRecognition, ATemporaryFolderThatTakesNoPageMakesRecognitionUnavailable)
{
    struct Row {
        const char* why;
        std::string folder;
        bool full;
        std::string reason;
    };
    const Row rows[] = {
        {"full", tmp.path(), true, tmp.path() + "/GLYPHMERE-"},
        {"gone", tmp.file("gone"), false, tmp.file("gone") + ": cannot make the OCR hand-over file: No such file"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        env.temporaryFolder = row.folder;
        if (row.full) {
            // Writes past 1 KB fail with EFBIG, as on a full disk; the page's
            // hand-over file is about 2 KB.
            const sighandler_t handler = signal(SIGXFSZ, SIG_IGN);
            rlimit old {};
            getrlimit(RLIMIT_FSIZE, &old);
            const rlimit limit{1024, old.rlim_max};
            setrlimit(RLIMIT_FSIZE, &limit);
            recognise({1, 0, true}, 5);
            setrlimit(RLIMIT_FSIZE, &old);
            signal(SIGXFSZ, handler);
            EXPECT_THAT(last.reason, HasSubstr(": cannot write the OCR hand-over file: File too large"));
        } else {
            recognise({1, 0, true}, 5);
        }
        EXPECT_FALSE(last.text);
        EXPECT_TRUE(last.unavailable);
        EXPECT_THAT(last.reason, HasSubstr(row.reason));
        EXPECT_EQ(messages, "");
        EXPECT_THAT(runsIn(log), testing::IsEmpty()) << "the program never ran";
        EXPECT_THAT(testsupport::folderEntries(tmp.path()), testing::IsEmpty());
        EXPECT_THAT(testsupport::folderEntries(home.path()), testing::IsEmpty());
    }
}

// Hand-over files nobody holds locked were left by a run that was killed:
// the first pass of a later run removes them, the program's own as well.
// Files held locked (another run's, in use) and files of other names stay.
TEST_F(StandInRecognition, HandOverFilesAKilledRunLeftAreRemoved)
{
    for (const char* name : {"GLYPHMERE-a1b2c3", "glyphmere-d4e5f6", "GLYPHMERE-held01", "notes.txt", "GLYPHMERE"})
        testsupport::writeFile(tmp.file(name), "left");
    const int held = open(tmp.file("GLYPHMERE-held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    EXPECT_EQ(recognise({1, 0, true}), kStandInHocr);
    EXPECT_THAT(testsupport::folderEntries(tmp.path()),
                testing::UnorderedElementsAre("GLYPHMERE-held01", "notes.txt", "GLYPHMERE"));
    close(held);
}

// A run that is not verbose keeps no diagnosis copy, anywhere.
TEST_F(StandInRecognition, FailedPassKeepsNoCopyUnlessAsked)
{
    env.diagnosisFolder.clear();
    setenv("OCR_STANDIN_ACTION", "exit3", 1);
    EXPECT_EQ(recognise({1, 0, true}, 3), std::nullopt);
    EXPECT_FALSE(last.unavailable);
    EXPECT_THAT(messages, HasSubstr("ended with status 3"));
    EXPECT_THAT(testsupport::folderEntries(home.path()), testing::IsEmpty());
    EXPECT_THAT(testsupport::folderEntries(tmp.path()), testing::IsEmpty());
}

// A program that is not the leader of a group of its own is in ours: the
// time limit for its whole group still stops it, rather than waiting for it
// to end by itself.
TEST(TextRecognition, TheTimeLimitStopsAProgramLeftWithoutAGroup)
{
    ChildSpec spec;
    spec.program = "sleep";
    spec.arguments = {"sleep", "20"};
    const ChildStart start = startChild(spec);
    ASSERT_GT(start.pid, 0);
    ASSERT_EQ(getpgid(start.pid), getpgrp());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(waitChildFor(start.pid, std::chrono::milliseconds(200), true), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(StandInRecognition, FailedDetectionPassEndsTheRecognition)
{
    setenv("OCR_STANDIN_ACTION", "exit3", 1);
    EXPECT_EQ(recognise({-1, 0, true}, 7), std::nullopt);
    EXPECT_EQ(runsIn(log).size(), 1u);
    EXPECT_EQ(access(home.file("ocr-error-7.png").c_str(), F_OK), 0);
    EXPECT_THAT(testsupport::folderEntries(tmp.path()), testing::IsEmpty());
}

// The application is a large process with many threads: its children are
// spawned, never forked (a fork copies the page tables of the whole process
// and runs the fork handlers, which count here).
TEST_F(StandInRecognition, ChildrenStartWithoutForkingTheApplication)
{
    static std::atomic<int> forks{0};
    static std::once_flag registered;
    std::call_once(registered, [] { pthread_atfork([] { ++forks; }, nullptr, nullptr); });
    const int before = forks;
    EXPECT_EQ(recognise({1, 0, true}), kStandInHocr);
    Utility::pistream echo("echo", "echo", "spawned", static_cast<const char*>(nullptr));
    std::string word;
    echo >> word;
    EXPECT_EQ(word, "spawned");
    EXPECT_EQ(forks - before, 0);
    // The limit still reaches the program before it runs.
    const auto runs = runsIn(log);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].setting, HasSubstr("cpu=23/32"));
}

TEST_F(StandInRecognition, DiagnosisCopyNeverReplacesAFile)
{
    const std::string copy = home.file("ocr-error-3.png");
    testsupport::writeFile(copy, "the user's own file");
    setenv("OCR_STANDIN_ACTION", "exit3", 1);
    EXPECT_EQ(recognise({1, 0, true}, 3), std::nullopt);
    EXPECT_EQ(testsupport::readFile(copy), "the user's own file");
    EXPECT_THAT(messages, HasSubstr("ocr-error-3.png: diagnosis copy not written"));
}

namespace {

// A page rendered by ImageMagick at 300 dpi from known lines of text, as
// 8-bit grey; `negative` draws white text on black. The lines stand far
// enough apart to be paragraphs of their own.
Image renderedPage(const std::vector<std::string>& lines, bool negative, const testsupport::TempDir& dir)
{
    std::string draw;
    int y = 150;
    for (const std::string& line : lines) {
        draw += " -annotate +150+" + std::to_string(y) + " " + testsupport::quoted(line);
        y += 200;
    }
    const std::string path = dir.file("page.pgm");
    const auto made = testsupport::run(
        "convert -size 2480x" + std::to_string(y + 100) + " xc:" + (negative ? "black" : "white") +
            " -font /usr/share/fonts/opentype/urw-base35/NimbusRoman-Regular.otf -pointsize 50 -fill " +
            (negative ? "white" : "black") + draw + " -depth 8 pgm:" + path,
        true);
    EXPECT_EQ(made.status, 0) << made.output;
    Image page;
    EXPECT_GT(ImageCodec::Read(path, page), 0);
    page.setResolution(300, 300);
    return page;
}

std::string asText(const std::string& hocr)
{
    std::istringstream in(hocr);
    std::ostringstream text;
    overtext(in, nullptr, 300, 300, &text, "txt", 1, "", "");
    return text.str();
}

}  // namespace

TEST(TextRecognition, RendersOfKnownTextReadBackExactly)
{
    registerAllCodecs();
    const std::vector<std::string> lines = {
        "The quick brown fox jumps over the lazy dog.",
        "Invoice 2024-117 is due on 15 March & paid <net>.",
        "Pack my box with five dozen liquor jugs!",
    };
    testsupport::TempDir tmp, home, dir;
    const std::string bundle = testsupport::fromEnvironment("ONDREL_BUNDLE");
    const OcrEnvironment env{testsupport::fromEnvironment("ONDREL_GLYPHMERE"),
                             bundle + "/Contents/Resources/OCR.vxr", tmp.path(), home.path()};
    std::string expected;
    for (const std::string& line : lines)
        expected += line + "\n";
    for (const bool negative : {false, true}) {
        SCOPED_TRACE(negative ? "white on black" : "black on white");
        Image page = renderedPage(lines, negative, dir);
        const auto hocr = recognizePage(page, 1, {1, 0, true}, env).text;
        ASSERT_TRUE(hocr);
        EXPECT_EQ(asText(*hocr), expected) << *hocr;
        EXPECT_THAT(testsupport::folderEntries(tmp.path()), testing::IsEmpty());
        EXPECT_THAT(testsupport::folderEntries(home.path()), testing::IsEmpty());
    }
}

namespace {

// Recognition as the workers run it, in the launched application.
class RecognitionInTheApplication : public FakeScannerAppTest
{
protected:
    ~RecognitionInTheApplication() override
    {
        for (const auto& [name, value] : {std::pair{"TMPDIR", ownTmp}, std::pair{"HOME", ownHome}}) {
            if (value)
                setenv(name, value->c_str(), 1);
            else
                unsetenv(name);
        }
    }
    static std::optional<std::string> variable(const char* name)
    {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    const std::optional<std::string> ownTmp = variable("TMPDIR"), ownHome = variable("HOME");
};

}  // namespace

TEST_F(RecognitionInTheApplication, TheProgressPanelNamesTheStep)
{
    // A hand-over file that cannot be made ends the pass at once.
    setenv("TMPDIR", dir.file("missing").c_str(), 1);
    setenv("HOME", dir.path().c_str(), 1);
    ui.settings.prefOCR->setState(platform::kStateOn);
    // The page waits for its name after its recognition, so its step stays
    // "OCR"; the question closes once the panel says so (or after a while,
    // so that a regression fails rather than waits).
    ui.settings.prefEditFilename->setState(platform::kStateOn);
    const Progress& panel = *controller->progressPanel();
    std::string shown, file;
    const auto asked = std::chrono::steady_clock::now();
    responder.expect({.title = "Save As...", .when = [&] {
                          shown = panel.infoTextField2()->stringValue();
                          file = panel.infoTextField()->stringValue();
                          return shown == "Page 1 of 1: OCR ..." ||
                                 std::chrono::steady_clock::now() - asked > std::chrono::seconds(10);
                      }});
    const std::string page = dir.file("page.pgm");
    testsupport::writeFile(page, "P5 40 30 255\n" + std::string(40 * 30, '\x80'));
    struct : ScanDoneDelegate {
        bool ended = false;
        void scanDone() override { ended = true; }
    } batch;
    testing::internal::CaptureStderr();
    controller->openRequests().openFilesWithDelegate({page}, &batch);
    serveUntil([&] { return batch.ended; });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown, "Page 1 of 1: OCR ...");
    EXPECT_EQ(file, "Processing file page.pgm, image 1/1");
}
