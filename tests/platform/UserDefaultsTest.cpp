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
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>

using platform::PlistArray;
using platform::PlistData;
using platform::PlistDictionary;
using platform::PlistValue;
using platform::UserDefaults;
using testing::HasSubstr;

namespace {

// Each value is stored with one type and then read through getters of other types, which shows
// what is converted and what counts as absent. The number getters fall back to 0, the others to an
// empty optional.
TEST(UserDefaults, TypedGettersAnswerAsThePlatformDoes)
{
    testsupport::TempDir dir;
    UserDefaults defaults(dir.file("typed.plist"));
    defaults.setInteger("currentProfile", 12);
    defaults.setFloat("quality", 0.8f);
    defaults.setBool("raw-data", true);
    // Leading blanks are skipped and reading stops at the first character that cannot belong to
    // the number, so this text reads as -42 below.
    defaults.setObject("number text", "  -42px");
    defaults.setObject("yes", "YES");
    defaults.setObject("no", "NO");
    defaults.setObject("words", "abc");
    // Holds integers only, so it reads as an array but not as an array of strings.
    defaults.setObject("colour", PlistArray{PlistValue::integer(0), PlistValue::integer(255)});
    defaults.setObject("names", PlistArray{"a", "b"});
    defaults.setObject("dontaskagain", PlistDictionary{{"bridge-install", PlistValue::boolean(true)}});
    defaults.setObject("printInfo", PlistData{0, 1, 2});

    // The defaults' string lookup gives a number's text.
    EXPECT_EQ(defaults.stringForKey("currentProfile"), "12");
    // A boolean reads as the number 1 or 0, and its text follows from that: "1", not "true" or
    // "YES".
    EXPECT_EQ(defaults.stringForKey("raw-data"), "1");
    EXPECT_EQ(defaults.integerForKey("currentProfile"), 12);
    EXPECT_EQ(defaults.floatForKey("quality"), 0.8f);
    // The fraction is dropped, not rounded: 0.8 gives 0 where rounding would give 1.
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
    // Unlike the object getters, the number getters have no way to say "wrong class", so an array
    // gives the same 0 as a key that was never set.
    EXPECT_EQ(defaults.integerForKey("colour"), 0);
    // The getter returns an optional that is dereferenced without a test, so this line and the
    // dictionary read below rely on the value being there.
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
    // One text with its three readings. They are independent: a text can be 0 as an integer and
    // still be true, as "yes" is, or have a nonzero real value and be false, as "-0.5" is.
    struct Case {
        const char* text;
        std::int64_t integer;
        double real;
        bool truth;
    };
    // The integer reading stops at the decimal point and the real one does not: "  +7.9e1 units"
    // is 7 as an integer but 7.9 times 10, so 79, as a real. The 20-digit texts lie outside the
    // 64-bit range, so the integer reading stops at the nearest limit instead of wrapping, while
    // the real one keeps the size.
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
        // The same key is overwritten on each pass, so a reading left over from the previous text
        // would show up as a failure.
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
    // LANGUAGE decides here: its list is split at the colon and "de_CH" becomes "de-CH". LANG
    // names de_DE, which must not turn up in the answer.
    foundationtest::ScopedEnvironment env{
        {"LANGUAGE", "de_CH:fr"}, {"LC_ALL", nullptr}, {"LC_MESSAGES", nullptr}, {"LANG", "de_DE.UTF-8"}};
    EXPECT_EQ(defaults.stringArrayForKey("AppleLanguages"), (std::vector<std::string>{"de-CH", "fr"}));
    // The answer is made at lookup and not stored, so the languages of one session do not show
    // among the settings themselves.
    EXPECT_FALSE(defaults.dictionaryRepresentation().count("AppleLanguages"));

    // A stored list replaces the one from the environment as a whole; the two are not merged.
    defaults.setObject("AppleLanguages", PlistArray{"nl"});
    EXPECT_EQ(defaults.stringArrayForKey("AppleLanguages"), (std::vector<std::string>{"nl"}));
}

TEST(UserDefaults, SynchronizeWritesAFileTheNextRunAndPlistutilRead)
{
    testsupport::TempDir dir;
    // The folder does not exist yet: synchronize makes it, for the owner only.
    const std::string file = dir.file("config/ondrel/org.ondrel.Test.plist");
    {
        // This store is gone before the next one opens the same path, so what the second store
        // answers can only have come from the file.
        UserDefaults defaults(file);
        defaults.setInteger("currentProfile", 3);
        defaults.setFloat("quality", 0.8f);
        defaults.setObject("profiles", PlistArray{PlistDictionary{{"profileName", "Größe"}}});
        defaults.setBool("no-temp-files", false);
        EXPECT_TRUE(defaults.synchronize());
    }
    struct stat folder;
    ASSERT_EQ(stat(dir.file("config/ondrel").c_str(), &folder), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions to
    // compare.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    UserDefaults again(file);
    EXPECT_EQ(again.integerForKey("currentProfile"), 3);
    // Compared exactly, without a tolerance: the text in the file must carry enough digits to give
    // back the same float.
    EXPECT_EQ(again.floatForKey("quality"), 0.8f);
    // Compares the stored object and not boolForKey, which would also answer false for an integer
    // 0 or for a key that was lost.
    EXPECT_EQ(again.objectForKey("no-temp-files"), PlistValue::boolean(false));
    EXPECT_EQ(again.arrayForKey("profiles")->at(0).asDictionary()->at("profileName"), PlistValue("Größe"));
    // Reads the file with a second, separate reader, so an error that the store's own writer and
    // reader share cannot hide.
    EXPECT_EQ(foundationtest::plistutilReading(file), PlistValue(again.dictionaryRepresentation()));
}

// Makes writes beyond `bytes` fail with EFBIG, as on a full disk, until
// destroyed. The limit is the process's: no other thread writes meanwhile.
class FileSizeLimit
{
public:
    // A write past the limit also raises SIGXFSZ, whose default action ends the process. The
    // signal is therefore ignored before the limit drops, and the write then returns the error
    // instead.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old);
        previousHandler = signal(SIGXFSZ, SIG_IGN);
        // Only the soft limit is lowered. A process without privileges cannot raise its hard limit
        // again, so lowering that too would keep the destructor from restoring the old state.
        const rlimit limit{bytes, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the steps in reverse: the limit goes back up while the signal is still ignored, so no
    // moment is left in which a long write could end the process.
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
        // Runs synchronize under the failing condition and returns its result. It must lift the
        // condition before it returns, because the loop reads the folder and saves again
        // afterwards.
        std::function<bool(UserDefaults&, const std::string& folder)> save;
        const char* message;
    };
    const Case cases[] = {
        {"read-only folder",
         [](UserDefaults& defaults, const std::string& folder) {
             // Creating a file needs write permission on its folder, so 0555 stops the save at its
             // temporary file, before anything touches the old one.
             chmod(folder.c_str(), 0555);
             // Permission bits do not hold root back, so without this the save would succeed when
             // the tests run as root.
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
             // The limit ends with this lambda, after the save has returned, so the later save in
             // the loop can write its 4096-byte value.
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
        // Four times the 1024 bytes that the second case allows, so that write cannot fit. The
        // first save runs without a limit and provides the old file.
        defaults.setObject("dirname", std::string(4096, 'd'));
        ASSERT_TRUE(defaults.synchronize());
        const std::string old = testsupport::readFile(file);

        defaults.setInteger("format", 4);
        // Starts true so that only a save that ran and returned false passes the check below.
        bool saved = true;
        const auto lines = foundationtest::stderrLines([&] { saved = c.save(defaults, folder); });
        EXPECT_FALSE(saved);
        EXPECT_THAT(lines, testing::ElementsAre(file + c.message));
        EXPECT_EQ(testsupport::readFile(file), old);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1) << "no temporary file left";
        // The new value waits in memory for the next save.
        EXPECT_EQ(defaults.integerForKey("format"), 4);
        // Nothing was set since the failure, so this writes 4 only if the failed save left the
        // change marked as unsaved.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(UserDefaults(file).integerForKey("format"), 4);
    }
}

// A settings file that is there but cannot be read is the user's all the
// same: the store starts empty and says so, a copy of the bytes is kept
// beside the file, nothing the program seeded is ever written over it, and
// what changes later is written alone (the copy keeps the rest).
TEST(UserDefaults, AnUnreadableFileIsKeptAndNeverSimplyReplaced)
{
    // One way in which a settings file can be unusable. `make` puts it in place, `reason` is the
    // part of the message that tells the cases apart, and `copied` says whether its bytes could be
    // kept, which later decides whether a save may replace it.
    struct Case {
        const char* why;
        std::function<void(const std::string& file)> make;
        const char* reason;
        bool copied;
    };
    const std::string user = "<plist><dict><key>profiles</key><array><dict><key>profileName</key>"
                             "<string>mine</string></dict></array></dict></plist>";
    // The first case keeps 60 bytes, which end inside the word "profileName" and leave its
    // elements open. The second is well formed but has an array at the top, so the message
    // differs.
    const Case cases[] = {
        {"cut short", [&](const std::string& file) { testsupport::writeFile(file, user.substr(0, 60)); },
         "cannot be read", true},
        {"not a dictionary", [](const std::string& file) { testsupport::writeFile(file, "<plist><array/></plist>"); },
         "holds no dictionary", true},
        {"past the reader's cap",
         [&](const std::string& file) {
             // The list itself is valid and only blanks follow it, so the size alone, `user` plus
             // the full cap, makes the reader refuse it.
             testsupport::writeFile(file, user + std::string(platform::kMaxPlistBytes, ' '));
         },
         "cannot be read", true},
        {"a folder",
         [](const std::string& file) {
             std::filesystem::create_directory(file);
             testsupport::writeFile(file + "/inside", "the user's");
         },
         "is a folder", false},
        {"not readable",
         [&](const std::string& file) {
             testsupport::writeFile(file, user);
             // With no permission to read, the bytes cannot be copied either, so this case expects
             // no copy.
             chmod(file.c_str(), 0);
         },
         "cannot be read", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        testsupport::TempDir dir;
        const std::string file = dir.file("settings.plist");
        c.make(file);
        const std::string before = std::filesystem::is_directory(file) ? "" : testsupport::readFile(file);

        // Held by pointer so that the store can be built inside the capturing lambda, under
        // enforced permissions, and still be used after both have ended.
        std::unique_ptr<UserDefaults> defaults;
        const auto lines = foundationtest::stderrLines([&] {
            foundationtest::PermissionsEnforced asAnyUser;  // root reads any file
            defaults = std::make_unique<UserDefaults>(file);
        });
        EXPECT_TRUE(defaults->loadFailed());
        EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
        // Stops the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), testing::AllOf(HasSubstr(file + ": the settings file " + c.reason),
                                                 HasSubstr("starts from its factory settings")));
        const std::string copy = defaults->keptCopy();
        EXPECT_EQ(!copy.empty(), c.copied) << copy;
        if (c.copied) {
            EXPECT_THAT(copy, testing::MatchesRegex(file + "\\.bad-[0-9]{8}-[0-9]{6}"));
            EXPECT_EQ(testsupport::readFile(copy), before);
        }

        // What the program seeds is not written: the file stays as it was.
        const PlistDictionary factory{{"profileName", PlistValue("factory")}};
        defaults->setObject("profiles", PlistArray{PlistValue(factory)});
        // Draws the line between seeded and changed values: what was set before this call is not
        // saved after a failed load, what is set later is. So "profiles" stays out of the file and
        // "format" below goes in.
        defaults->settle();
        // Having nothing to write counts as success, not as a failed save.
        EXPECT_TRUE(defaults->synchronize());
        if (!before.empty()) {
            EXPECT_EQ(testsupport::readFile(file), before);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(file));
        }

        // A change of the user's is written alone, and only over a file whose
        // bytes are kept in the copy.
        defaults->setInteger("format", 4);
        bool saved = false;
        const auto saving = foundationtest::stderrLines([&] { saved = defaults->synchronize(); });
        // The save goes through only where a copy exists. Otherwise it is refused, since it would
        // destroy the only bytes there are.
        EXPECT_EQ(saved, c.copied);
        if (c.copied) {
            const auto written = UserDefaults(file).dictionaryRepresentation();
            // Just the one key: neither the seeded "profiles" nor anything from the old file is
            // merged in.
            EXPECT_EQ(written, (PlistDictionary{{"format", PlistValue::integer(4)}}));
            EXPECT_EQ(testsupport::readFile(copy), before);
        } else {
            EXPECT_THAT(saving, testing::ElementsAre(HasSubstr(": not written over")));
            if (!before.empty()) {
                EXPECT_EQ(testsupport::readFile(file), before);
            }
        }
        chmod(file.c_str(), 0600);
    }
    // A missing file is a first start: empty, silent, written whole.
    testsupport::TempDir dir;
    std::unique_ptr<UserDefaults> fresh;
    const auto lines =
        foundationtest::stderrLines([&] { fresh = std::make_unique<UserDefaults>(dir.file("none.plist")); });
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(fresh->loadFailed());
    // The same call after a normal start holds nothing back: the save creates the file even though
    // no value was set.
    fresh->settle();
    EXPECT_TRUE(fresh->synchronize());
    EXPECT_TRUE(std::filesystem::exists(dir.file("none.plist")));
}

// A value the file cannot carry (a device's name with control bytes, bytes
// that are no UTF-8) is left out alone, with a line naming it: every other
// setting of the session is saved, as plistutil reads the file.
TEST(UserDefaults, AValueTheFileCannotCarryNeverCostsTheOthers)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("settings.plist");
    UserDefaults defaults(file);
    defaults.setInteger("currentProfile", 1);
    // The literal is split because a hex escape takes all hex digits that follow: "\x01b" in one
    // piece would be the single byte 0x1b. XML 1.0 has no way to write the byte 0x01, so this name
    // is dropped while its profile keeps "resolution".
    defaults.setObject("profiles", PlistArray{PlistDictionary{{"profileName", "first"}, {"rotation", PlistValue::integer(2)}},
                                              PlistDictionary{{"profileName", "a\x01" "b"}, {"resolution", PlistValue::integer(300)}}});
    // The byte 0xff occurs nowhere in UTF-8, so "model" is left out and "calib" beside it stays.
    defaults.setObject("scanner", PlistDictionary{{"model", "scan\xff"}, {"calib", PlistValue::integer(1)}});
    // Here the key is at fault. A value cannot be stored without its key, so the whole entry goes,
    // although "value" itself is plain text.
    defaults.setObject("\x02key", "value");
    bool saved = false;
    const auto lines = foundationtest::stderrLines([&] { saved = defaults.synchronize(); });
    // Leaving values out does not make the save fail, so the lines on stderr are the only sign of
    // it.
    EXPECT_TRUE(saved);
    // Each path leads from the top key down to the value, with array positions counted from 0, so
    // profiles/1 is the second profile. The order of the lines is left open.
    EXPECT_THAT(lines, testing::UnorderedElementsAre(
                           file + ": at profiles/1/profileName: the string holds bytes that are not UTF-8 text XML "
                                  "can carry; that value is not saved, the others are",
                           file + ": at scanner/model: the string holds bytes that are not UTF-8 text XML can carry; "
                                  "that value is not saved, the others are",
                           file + ": at  key: the key holds bytes that are not UTF-8 text XML can carry; that value "
                                  "is not saved, the others are"));
    const PlistDictionary expected{
        {"currentProfile", PlistValue::integer(1)},
        {"profiles", PlistArray{PlistDictionary{{"profileName", "first"}, {"rotation", PlistValue::integer(2)}},
                                PlistDictionary{{"resolution", PlistValue::integer(300)}}}},
        {"scanner", PlistDictionary{{"calib", PlistValue::integer(1)}}},
    };
    // The second profile stays in the list without its name, so the positions of the others do not
    // shift.
    EXPECT_EQ(foundationtest::plistutilReading(file), PlistValue(expected));
    // In memory the value stays as it was set.
    EXPECT_EQ(defaults.stringForKey("\x02key"), "value");
}

// A file that stays unreadable over many starts is copied once: a copy of
// the same bytes serves every later start. Other bytes get a copy of their
// own, and only the newest three copies stay.
TEST(UserDefaults, OneCopyOfTheSameUnreadableBytes)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("settings.plist");
    // Lists the copies beside the file by their name prefix. They are sorted because a directory
    // is iterated in no fixed order.
    const auto copies = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with("settings.plist.bad-"))
                names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Stands for one program start: a store is built, asked for its copy and destroyed at once.
    // The last line on stderr must name that same copy.
    const auto start = [&] {
        std::string kept;
        const auto lines = foundationtest::stderrLines([&] { kept = UserDefaults(file).keptCopy(); });
        EXPECT_THAT(lines.back(), HasSubstr(" as " + kept + " and saves over it only settings changed now"));
        return kept;
    };
    testsupport::writeFile(file, "<plist><dict><key>cut");
    const std::string first = start();
    // Together with the start above, three starts on the same bytes, and all must name one copy.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(start(), first);
    EXPECT_EQ(copies(), std::vector<std::string>{first});

    // With the first text this makes five different contents. Three copies may stay, so those of
    // "cut" and "cut 0" have to go.
    for (int other = 0; other < 4; ++other) {
        testsupport::writeFile(file, "<plist><dict><key>cut " + std::to_string(other));
        EXPECT_EQ(testsupport::readFile(start()), testsupport::readFile(file));
    }
    // Compares what the copies hold, not their names, and sorts the texts so that the order of the
    // names does not matter.
    std::vector<std::string> left;
    for (const std::string& copy : copies())
        left.push_back(testsupport::readFile(copy));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"<plist><dict><key>cut 1", "<plist><dict><key>cut 2",
                                              "<plist><dict><key>cut 3"}))
        << "the newest three copies stay";
}

// Nothing is written that a reader would refuse: a list past the cap keeps
// the old file.
TEST(UserDefaults, NoSettingsFileLargerThanAStartReads)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("settings.plist");
    UserDefaults defaults(file);
    defaults.setObject("dirname", std::string("~/Documents"));
    ASSERT_TRUE(defaults.synchronize());
    const std::string old = testsupport::readFile(file);
    // Each value has 8388608 bytes, so the three make 25165824, well past the cap of 16777216. Two
    // would already reach it before any markup is added.
    for (int i = 0; i < 3; ++i)
        defaults.setObject("note" + std::to_string(i), std::string(8 << 20, 'x'));
    bool saved = true;
    const auto lines = foundationtest::stderrLines([&] { saved = defaults.synchronize(); });
    EXPECT_FALSE(saved);
    EXPECT_THAT(lines, testing::ElementsAre(testing::AllOf(
                           HasSubstr(file), HasSubstr("more than the 16777216 a reader takes"),
                           HasSubstr("the old file is kept"))));
    // The size is judged before the old file is replaced, so the small first save is still there
    // byte for byte.
    EXPECT_EQ(testsupport::readFile(file), old);
}

TEST(UserDefaults, LiveInTheConfigurationFolder)
{
    // The program's own are named by its bundle's identifier.
    EXPECT_EQ(UserDefaults::standard().path(),
              testsupport::fromEnvironment("XDG_CONFIG_HOME") + "/ondrel/org.ondrel.Ondrel.plist");

    // The two variables to set and the path they must give; a null `xdg` means that the variable
    // is unset.
    struct Case {
        const char* xdg;
        const char* home;
        const char* path;
    };
    // XDG_CONFIG_HOME counts only when it is an absolute path. Unset, empty and relative values
    // all fall back to .config under HOME.
    const Case cases[] = {
        {"/xdg", "/home/u", "/xdg/ondrel/org.ondrel.Ondrel.plist"},
        {nullptr, "/home/u", "/home/u/.config/ondrel/org.ondrel.Ondrel.plist"},
        {"", "/home/u", "/home/u/.config/ondrel/org.ondrel.Ondrel.plist"},
        {"relative", "/home/u", "/home/u/.config/ondrel/org.ondrel.Ondrel.plist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "unset");
        foundationtest::ScopedEnvironment env{{"XDG_CONFIG_HOME", c.xdg}, {"HOME", c.home}};
        // Asks the path function directly, so each case is worked out from the environment set
        // just above, without opening a store.
        EXPECT_EQ(platform::userDefaultsPath("org.ondrel.Ondrel"), c.path);
    }
}

}  // namespace
