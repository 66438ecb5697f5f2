// String tables: the language gettext's rules choose, texts byte for byte,
// keys for whatever has no translation, and damaged catalogues passed by.
// The catalogues are the suite's own, compiled by msgfmt --check at build
// time; the big-endian and non-UTF-8 ones are compiled here.

#include "platform/foundation/Strings.hpp"

#include "platform/foundation/Locale.hpp"

#include "FoundationTestSupport.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using platform::Bundle;
using platform::LocaleEnvironment;
using platform::StringTable;
using testing::HasSubstr;
using testsupport::quoted;

namespace fs = std::filesystem;

namespace {

// Loads gettext catalogues from a bundle into a string table and checks which language was picked
// and what each key gives back. A language list, either written out or worked out from locale
// settings, goes into the load; the lookups then run on the table it returns. Intact catalogues
// come from one shared bundle, while the tests for byte order, damage and character set build
// their own in a temporary directory, so the shared files are only read.
const Bundle& catalogues()
{
    // Built on the first call and kept until exit, so the returned reference stays valid; the
    // environment variable must be set by then.
    static const Bundle bundle = *Bundle::atPath(testsupport::fromEnvironment("ONDREL_TEST_CATALOGUES"));
    return bundle;
}

// Only puts the path together in gettext's directory layout. Tests that write there create the
// parent directories first.
std::string catalogueOf(const Bundle& bundle, const std::string& language)
{
    return bundle.resourcePath() + "/locale/" + language + "/LC_MESSAGES/ondrel.mo";
}

// The text form of a suite catalogue, for compiling it again with other msgfmt options.
std::string sourceOf(const std::string& language)
{
    return testsupport::fromEnvironment("ONDREL_SOURCE_DIR") + "/tests/platform/catalogues/" + language + ".po";
}

TEST(Strings, LanguagesAreChosenByGettextsRules)
{
    struct Case {
        const char* why;
        // Filled by position: LANGUAGE comes first, then LC_ALL and LC_MESSAGES, with LANG last.
        LocaleEnvironment env;
        const char* scan;      // the translation of "Scan"
        const char* language;  // the catalogue used
    };
    // Order matters within a list: "de_CH.UTF-8@euro:fr" falls back to "de" before "fr" is tried,
    // and "en_GB:de" stops at English, the language of the keys, without reaching German.
    const Case cases[] = {
        {"LANGUAGE lists German first", {"de:fr", "", "", "", "en_US.UTF-8"}, "Scannen", "de"},
        {"an unknown language is passed by", {"xx:fr", "", "", "", "en_US.UTF-8"}, "Numériser", "fr"},
        {"a region falls back to its language", {"de_CH.UTF-8@euro:fr", "", "", "", "de_CH.UTF-8"}, "Scannen", "de"},
        {"only unknown languages", {"xx:yy_ZZ", "", "", "", "en_US.UTF-8"}, "Scan", ""},
        {"English needs no catalogue", {"en_GB:de", "", "", "", "en_GB.UTF-8"}, "Scan", ""},
        {"C in LANGUAGE ends it", {"C:de", "", "", "", "de_DE.UTF-8"}, "Scan", ""},
        {"the C locale ignores LANGUAGE", {"de", "", "", "", "C"}, "Scan", ""},
        {"no locale at all ignores LANGUAGE", {"de", "", "", "", ""}, "Scan", ""},
        {"C.UTF-8 is not the C locale", {"de", "", "", "", "C.UTF-8"}, "Scannen", "de"},
        {"LANG alone", {"", "", "", "", "fr_FR.UTF-8"}, "Numériser", "fr"},
        {"LC_MESSAGES before LANG", {"", "", "de_AT.UTF-8", "", "fr_FR.UTF-8"}, "Scannen", "de"},
        {"LC_ALL before both", {"", "fr_CA.UTF-8", "de_DE.UTF-8", "", "de_DE.UTF-8"}, "Numériser", "fr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The settings are passed as a value, so a row neither depends on the process's real
        // environment nor changes it for the next one.
        const StringTable table = StringTable::load(catalogues(), platform::messageLanguages(c.env));
        EXPECT_EQ(table.lookup("Scan"), c.scan);
        EXPECT_EQ(table.language(), c.language);
    }
}

// Shared by the tests of both byte orders, so the two must give identical texts.
void expectGermanTexts(const StringTable& german)
{
    // The literal is split after some escapes because a hex escape takes in every hex digit that
    // follows: "\x9c" joined to "ber" would swallow the "be".
    EXPECT_EQ(german.lookup("About %@"), "\xc3\x9c" "ber %@ \xe2\x80\x93 Gr\xc3\xb6\xc3\x9f" "e, Ma\xc3\x9f" "e");
    EXPECT_EQ(german.lookup("Profile %d"), "Profil %d");
    EXPECT_EQ(german.lookup("%d page"), "%d Seite");  // a plural entry: its first form
    EXPECT_EQ(german.lookup("Close"), "Close");        // only translated in a context
    EXPECT_EQ(german.lookup("Untranslated"), "Untranslated");
    EXPECT_EQ(german.lookup("Not in the catalogue"), "Not in the catalogue");
    EXPECT_EQ(german.lookup(""), "");
}

TEST(Strings, TextsComeBackByteForByteAndKeysStandForMissingOnes)
{
    expectGermanTexts(StringTable::load(catalogues(), {"de"}));
    // A table that was never loaded also answers with the key.
    EXPECT_EQ(StringTable().lookup("Scan"), "Scan");
}

TEST(Strings, ReadsBigEndianCatalogues)
{
    testsupport::TempDir dir;
    const auto bundle = *Bundle::atPath(dir.path());
    fs::create_directories(fs::path(catalogueOf(bundle, "de")).parent_path());
    const auto made = testsupport::run("msgfmt --check --endianness=big -o " + quoted(catalogueOf(bundle, "de")) +
                                       " " + quoted(sourceOf("de")));
    ASSERT_EQ(made.status, 0);
    // Proves that the file really is big-endian: the magic number 0x950412de is stored highest
    // byte first. Without this check the test could pass on a little-endian file.
    ASSERT_EQ(testsupport::readFile(catalogueOf(bundle, "de")).substr(0, 4), "\x95\x04\x12\xde");
    expectGermanTexts(StringTable::load(bundle, {"de"}));
}

// Stores the lowest byte first, so 0x00020000 becomes the bytes 00 00 02 00. The four bytes must
// already exist, as the string is not grown.
void putWord(std::string& bytes, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + std::size_t(i)] = char(v >> (8 * i));
}

std::uint32_t wordAt(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    // Goes from the highest byte down, the reverse of putWord. The cast to an unsigned byte keeps
    // a char such as 0x95 from being sign-extended and setting the upper bits of the result.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | std::uint8_t(bytes[at + std::size_t(i)]);
    return v;
}

TEST(Strings, DamagedCataloguesArePassedByWithOneMessage)
{
    const std::string good = testsupport::readFile(catalogueOf(catalogues(), "de"));
    // The offsets below are read as little-endian words, so the test stops here if the catalogue
    // has the other order.
    ASSERT_EQ(wordAt(good, 0), 0x950412deu) << "msgfmt writes this machine's byte order";
    const std::uint32_t count = wordAt(good, 8), originals = wordAt(good, 12);
    // Each entry of the originals table is eight bytes, a length followed by an offset. With 5
    // strings and a table at 28, the last entry has its length at 28 + 4 * 8 = 60 and its offset
    // at 64.
    const std::uint32_t lastLength = wordAt(good, originals + (count - 1) * 8);
    const std::uint32_t lastOffset = wordAt(good, originals + (count - 1) * 8 + 4);

    struct Damage {
        const char* why;
        std::function<void(std::string&)> apply;
        const char* message;
    };
    // Each row breaks one thing. The huge values also catch 32-bit wraparound: 0xFFFFFFF0 plus a
    // length of 0x20 would come out as 0x10, which looks inside the file. The major revision sits
    // in the upper half of its word, hence 2 for 0x00020000. A stored length leaves out the final
    // NUL, so offset plus length is the NUL's own position.
    const Damage damages[] = {
        {"cut inside the header", [](std::string& b) { b.resize(20); }, "shorter than a catalogue's header"},
        {"cut inside the strings", [](std::string& b) { b.resize(b.size() / 2); }, "lies outside the file"},
        {"not a catalogue", [](std::string& b) { b[0] = 'X'; }, "not a gettext catalogue"},
        {"unknown revision", [](std::string& b) { putWord(b, 4, 0x00020000); }, "unknown catalogue revision 2"},
        {"string count beyond the file", [](std::string& b) { putWord(b, 8, 0xFFFFFFFF); },
         "its string tables lie outside the file"},
        {"table offset beyond the file", [](std::string& b) { putWord(b, 16, 0xFFFFFFF0); },
         "its string tables lie outside the file"},
        {"string offset beyond the file",
         [&](std::string& b) { putWord(b, originals + (count - 1) * 8 + 4, 0xFFFFFFF0); }, "lies outside the file"},
        {"string length beyond the file",
         [&](std::string& b) { putWord(b, originals + (count - 1) * 8, 0xFFFFFFFF); }, "lies outside the file"},
        {"string without its NUL", [&](std::string& b) { b[lastOffset + lastLength] = 'x'; }, "is not ended"},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.why);
        testsupport::TempDir dir;
        const auto bundle = *Bundle::atPath(dir.path());
        fs::create_directories(fs::path(catalogueOf(bundle, "de")).parent_path());
        // A new copy for each row, so that damages don't add up.
        std::string bytes = good;
        d.apply(bytes);
        testsupport::writeFile(catalogueOf(bundle, "de"), bytes);

        StringTable table;
        // "de_DE" leads to the damaged "de", and "fr" does not exist in this bundle. A single line
        // therefore also shows that absent catalogues are skipped silently.
        const auto lines = foundationtest::stderrLines([&] { table = StringTable::load(bundle, {"de_DE", "fr"}); });
        EXPECT_EQ(table.lookup("Scan"), "Scan");
        EXPECT_EQ(table.language(), "");
        // Must stop the test on failure, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr(catalogueOf(bundle, "de") + ": "));
        EXPECT_THAT(lines[0], HasSubstr(d.message));
        EXPECT_THAT(lines[0], HasSubstr("; catalogue ignored"));
    }
}

TEST(Strings, TheNextLanguageStandsInForADamagedOne)
{
    testsupport::TempDir dir;
    const auto bundle = *Bundle::atPath(dir.path());
    for (const char* language : {"de", "fr"})
        fs::create_directories(fs::path(catalogueOf(bundle, language)).parent_path());
    // Seven bytes, too few for a catalogue's header, so German is rejected and the search moves on
    // to the intact French copy.
    testsupport::writeFile(catalogueOf(bundle, "de"), "damaged");
    fs::copy_file(catalogueOf(catalogues(), "fr"), catalogueOf(bundle, "fr"));
    StringTable table;
    const auto lines = foundationtest::stderrLines([&] { table = StringTable::load(bundle, {"de", "fr"}); });
    EXPECT_EQ(table.lookup("Scan"), "Numériser");
    EXPECT_EQ(lines.size(), 1u);
}

TEST(Strings, RefusesCataloguesThatAreNotUtf8)
{
    testsupport::TempDir dir;
    const auto bundle = *Bundle::atPath(dir.path());
    fs::create_directories(fs::path(catalogueOf(bundle, "de")).parent_path());
    const std::string latin1 = dir.file("latin1.po");
    // The byte DC is "Ü" in ISO-8859-1, but followed by "b" it is not valid UTF-8. The charset
    // named in the header entry is what the expected message quotes.
    testsupport::writeFile(latin1, "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n\n"
                                   "msgid \"About\"\nmsgstr \"\xdc" "ber\"\n");
    ASSERT_EQ(testsupport::run("msgfmt -o " + quoted(catalogueOf(bundle, "de")) + " " + quoted(latin1)).status, 0);
    StringTable table;
    const auto lines = foundationtest::stderrLines([&] { table = StringTable::load(bundle, {"de"}); });
    EXPECT_EQ(table.lookup("About"), "About");
    // Exactly one line is allowed, and the key comes back instead of the wrongly encoded text.
    EXPECT_THAT(lines, testing::ElementsAre(HasSubstr("its texts are in ISO-8859-1, not UTF-8; catalogue ignored")));
}

TEST(Strings, TheMainTableServesTheProgram)
{
    // The build's bundle ships only the English catalogue, which leaves
    // good English keys as they are.
    EXPECT_EQ(platform::localizedString("Scan"), "Scan");
    // Compares addresses: both calls must return the same table, not a new one each time.
    EXPECT_EQ(&StringTable::main(), &StringTable::main());
}

}  // namespace
