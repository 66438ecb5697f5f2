// User defaults: typed reads as the platform answers them and saves that keep
// the old file when they fail.

#include "platform/foundation/UserDefaults.hpp"

#include "FoundationTestSupport.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>

using platform::PlistArray;
using platform::PlistData;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::UserDefaults;
using testing::HasSubstr;

namespace {

TEST(UserDefaults, TypedGettersAnswerAsThePlatformDoes)
{
    testsupport::TempDir dir;
    UserDefaults defaults(dir.file("typed.plist"));
    defaults.setInteger("currentProfile", 12);
    defaults.setFloat("quality", 0.8f);
    defaults.setBool("raw-data", true);
    defaults.setObject("number text", "  -42px");
    defaults.setObject("yes", "YES");
    defaults.setObject("no", "NO");
    defaults.setObject("words", "abc");
    defaults.setObject("colour", PlistArray{PlistValue::integer(0), PlistValue::integer(255)});
    defaults.setObject("names", PlistArray{"a", "b"});
    defaults.setObject("dontaskagain", PlistDictionary{{"bridge-install", PlistValue::boolean(true)}});
    defaults.setObject("printInfo", PlistData{0, 1, 2});

    // The defaults' string lookup gives a number's text.
    EXPECT_EQ(defaults.stringForKey("currentProfile"), "12");
    EXPECT_EQ(defaults.stringForKey("raw-data"), "1");
    EXPECT_EQ(defaults.integerForKey("currentProfile"), 12);
    EXPECT_EQ(defaults.floatForKey("quality"), 0.8f);
    EXPECT_EQ(defaults.integerForKey("quality"), 0);
    EXPECT_TRUE(defaults.boolForKey("raw-data"));
    EXPECT_EQ(defaults.integerForKey("raw-data"), 1);
    // Strings give the number they start with.
    EXPECT_EQ(defaults.integerForKey("number text"), -42);
    EXPECT_EQ(defaults.doubleForKey("number text"), -42.0);
    EXPECT_TRUE(defaults.boolForKey("yes"));
    EXPECT_FALSE(defaults.boolForKey("no"));
    EXPECT_EQ(defaults.integerForKey("words"), 0);
    // Wrong-class reads are absent.
    EXPECT_FALSE(defaults.arrayForKey("currentProfile"));
    EXPECT_FALSE(defaults.stringForKey("colour"));
    EXPECT_FALSE(defaults.dictionaryForKey("colour"));
    EXPECT_FALSE(defaults.dataForKey("names"));
    EXPECT_FALSE(defaults.stringArrayForKey("colour"));
    EXPECT_EQ(defaults.integerForKey("colour"), 0);
    EXPECT_EQ(defaults.arrayForKey("colour")->size(), 2u);
    EXPECT_EQ(defaults.stringArrayForKey("names"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(defaults.dictionaryForKey("dontaskagain")->at("bridge-install").integerValue(), 1);
    EXPECT_EQ(defaults.dataForKey("printInfo"), (PlistData{0, 1, 2}));
    // Missing keys.
    EXPECT_FALSE(defaults.objectForKey("missing"));
    EXPECT_FALSE(defaults.stringForKey("missing"));
    EXPECT_EQ(defaults.integerForKey("missing"), 0);
    EXPECT_FALSE(defaults.boolForKey("missing"));

    defaults.removeObjectForKey("currentProfile");
    EXPECT_FALSE(defaults.objectForKey("currentProfile"));
}

TEST(UserDefaults, StringsReadAsNumbersAsThePlatformReadsThem)
{
    struct Case {
        const char* text;
        std::int64_t integer;
        double real;
        bool truth;
    };
    const Case cases[] = {
        {"12", 12, 12, true},
        {"  +7.9e1 units", 7, 79, true},
        {"-0.5", 0, -0.5, false},  // the truth of a string is its first digit after zeros
        {"0003", 3, 3, true},
        {"true", 0, 0, true},
        {"t", 0, 0, true},
        {"yes", 0, 0, true},
        {"false", 0, 0, false},
        {"", 0, 0, false},
        {"99999999999999999999", std::numeric_limits<std::int64_t>::max(), 1e20, true},
        {"-99999999999999999999", std::numeric_limits<std::int64_t>::min(), -1e20, true},
    };
    testsupport::TempDir dir;
    UserDefaults defaults(dir.file("strings.plist"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        defaults.setObject("k", c.text);
        EXPECT_EQ(defaults.integerForKey("k"), c.integer);
        EXPECT_EQ(defaults.doubleForKey("k"), c.real);
        EXPECT_EQ(defaults.boolForKey("k"), c.truth);
    }
}

TEST(UserDefaults, PreferredLanguagesAnswerAppleLanguagesUnlessStored)
{
    testsupport::TempDir dir;
    UserDefaults defaults(dir.file("languages.plist"));
    foundationtest::ScopedEnvironment env{
        {"LANGUAGE", "de_CH:fr"}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "de_DE.UTF-8"}};
    EXPECT_EQ(defaults.stringArrayForKey("AppleLanguages"), (std::vector<std::string>{"de-CH", "fr"}));
    EXPECT_FALSE(defaults.dictionaryRepresentation().count("AppleLanguages"));

    defaults.setObject("AppleLanguages", PlistArray{"nl"});
    EXPECT_EQ(defaults.stringArrayForKey("AppleLanguages"), (std::vector<std::string>{"nl"}));
}

TEST(UserDefaults, SynchronizeWritesAFileTheNextRunAndPlistutilRead)
{
    testsupport::TempDir dir;
    // The folder does not exist yet: synchronize makes it, for the owner only.
    const std::string file = dir.file("config/ondrel/org.ondrel.Test.plist");
    {
        UserDefaults defaults(file);
        defaults.setInteger("currentProfile", 3);
        defaults.setFloat("quality", 0.8f);
        defaults.setObject("profiles", PlistArray{PlistDictionary{{"profileName", "Größe"}}});
        defaults.setBool("no-temp-files", false);
        EXPECT_TRUE(defaults.synchronize());
    }
    struct stat folder;
    ASSERT_EQ(stat(dir.file("config/ondrel").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    UserDefaults again(file);
    EXPECT_EQ(again.integerForKey("currentProfile"), 3);
    EXPECT_EQ(again.floatForKey("quality"), 0.8f);
    EXPECT_EQ(again.objectForKey("no-temp-files"), PlistValue::boolean(false));
    EXPECT_EQ(again.arrayForKey("profiles")->at(0).asDictionary()->at("profileName"), PlistValue("Größe"));
    EXPECT_EQ(foundationtest::plistutilReading(file), PlistValue(again.dictionaryRepresentation()));
}

// Makes writes beyond `bytes` fail with EFBIG, as on a full disk, until
// destroyed. The limit is the process's: no other thread writes meanwhile.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit old;
    sighandler_t previousHandler;
};

TEST(UserDefaults, FailedSaveKeepsTheOldFile)
{
    struct Case {
        const char* why;
        std::function<bool(UserDefaults&, const std::string& folder)> save;
        const char* message;
    };
    const Case cases[] = {
        {"read-only folder",
         [](UserDefaults& defaults, const std::string& folder) {
             chmod(folder.c_str(), 0555);
             foundationtest::PermissionsEnforced asAnyUser;
             const bool saved = defaults.synchronize();
             chmod(folder.c_str(), 0755);
             return saved;
         },
         ": cannot create a temporary file beside it (Permission denied); the old file is kept"},
        {"disk full while writing",
         [](UserDefaults& defaults, const std::string&) {
             // Room for the message, none for the defaults' long value.
             FileSizeLimit full(1024);
             return defaults.synchronize();
         },
         ": cannot write (File too large); the old file is kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TempDir dir;
        const std::string folder = dir.file("ondrel");
        const std::string file = folder + "/defaults.plist";
        UserDefaults defaults(file);
        defaults.setInteger("format", 1);
        defaults.setObject("dirname", std::string(4096, 'd'));
        ASSERT_TRUE(defaults.synchronize());
        const std::string old = testsupport::readFile(file);

        defaults.setInteger("format", 4);
        bool saved = true;
        const auto lines = foundationtest::stderrLines([&] { saved = c.save(defaults, folder); });
        EXPECT_FALSE(saved);
        EXPECT_THAT(lines, testing::ElementsAre(file + c.message));
        EXPECT_EQ(testsupport::readFile(file), old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file left";
        // The new value waits in memory for the next save.
        EXPECT_EQ(defaults.integerForKey("format"), 4);
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(UserDefaults(file).integerForKey("format"), 4);
    }
}

TEST(UserDefaults, AnUnreadableFileStartsEmptyWithOneMessage)
{
    testsupport::TempDir dir;
    struct Case {
        const char* why;
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {"damaged", "<plist><dict><key>a</key>", "; not read"},
        {"not a dictionary", "<plist><array/></plist>", ": not a dictionary; the user defaults start empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string file = dir.file("bad.plist");
        testsupport::writeFile(file, c.bytes);
        std::unique_ptr<UserDefaults> defaults;
        const auto lines = foundationtest::stderrLines([&] { defaults = std::make_unique<UserDefaults>(file); });
        EXPECT_THAT(lines, testing::ElementsAre(testing::AllOf(HasSubstr(file), HasSubstr(c.message))));
        EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    }
    // A missing file is a first start: empty and silent.
    const auto lines = foundationtest::stderrLines([&] { UserDefaults fresh(dir.file("none.plist")); });
    EXPECT_TRUE(lines.empty());
}

TEST(UserDefaults, LiveInTheConfigurationFolder)
{
    // The program's own are named by its bundle's identifier.
    EXPECT_EQ(UserDefaults::standard().path(),
              testsupport::fromEnvironment("XDG_CONFIG_HOME") + "/ondrel/org.ondrel.Ondrel.plist");

    struct Case {
        const char* xdg;
        const char* home;
        const char* path;
    };
    const Case cases[] = {
        {"/xdg", "/home/u", "/xdg/ondrel/org.ondrel.Ondrel.plist"},
        {nullptr, "/home/u", "/home/u/.config/ondrel/org.ondrel.Ondrel.plist"},
        {"", "/home/u", "/home/u/.config/ondrel/org.ondrel.Ondrel.plist"},
        {"relative", "/home/u", "/home/u/.config/ondrel/org.ondrel.Ondrel.plist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "unset");
        foundationtest::ScopedEnvironment env{{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
        EXPECT_EQ(platform::userDefaultsPath("org.ondrel.Ondrel"), c.path);
    }
}

}  // namespace
