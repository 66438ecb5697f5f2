// Property lists: every kind round-trips and plistutil reads the same values;
// hostile and malformed files end with one message and no value.

#include "platform/foundation/PropertyList.hpp"

#include "FoundationTestSupport.hpp"
#include "TestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cmath>
#include <filesystem>
#include <limits>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using platform::PlistArray;
using platform::PlistData;
using platform::PlistDate;
using platform::PlistDictionary;
using platform::PlistValue;
using testing::HasSubstr;

namespace {

// The result is a UTC time. The parts are not checked: chrono carries a day that does not exist
// into the next month, so 2023-02-30 would quietly become 2 March. Pass only real dates.
PlistDate dateOf(int y, unsigned m, unsigned d, int hours, int minutes, int seconds)
{
    using namespace std::chrono;
    return sys_days(year(y) / month(m) / day(d)) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
           std::chrono::seconds(seconds);
}

// One value of every kind, with the edges that break careless readers and
// writers: the 64-bit limits, a single-precision real, bytes holding NUL,
// empty strings and containers, markup characters, non-ASCII keys, nesting.
PlistValue everyKind()
{
    using Limits = std::numeric_limits<std::int64_t>;
    PlistDictionary inner{{"empty array", PlistArray{}}, {"empty dict", PlistDictionary{}}};
    // The value is compared as a whole after each round trip, so a new kind added here is covered
    // by every test that uses it. The markup string contains "]]>", which XML forbids as raw text,
    // and 1 appears as a real and as an integer to show that the kinds stay apart.
    return PlistDictionary{
        {"int min", PlistValue::integer(Limits::min())},
        {"int max", PlistValue::integer(Limits::max())},
        {"minus one", PlistValue::integer(-1)},
        {"zero", PlistValue::integer(0)},
        {"quality", PlistValue::real(0.8f)},
        {"tenth", PlistValue::real(0.1)},
        {"huge", PlistValue::real(-1.5e300)},
        {"one as real", PlistValue::real(1.0)},
        {"one as integer", PlistValue::integer(1)},
        {"true", PlistValue::boolean(true)},
        {"false", PlistValue::boolean(false)},
        {"empty string", ""},
        {"markup", "a < b && c > d ]]> \"quoted\" 'single'\ttab\nline"},
        {"bytes", PlistData{0x00, 'A', 0x00, 0xFF, 0x80}},
        {"no bytes", PlistData{}},
        {"date", dateOf(2024, 2, 29, 12, 34, 56)},
        {"Größe ☃ 𝄞", "Maße über alles"},
        {"", "empty key"},
        {"nesting", PlistArray{PlistArray{PlistValue(inner), "x"}, PlistDictionary{{"k", PlistArray{}}}}},
    };
}

TEST(PropertyList, EveryKindRoundTripsAndPlistutilReadsTheSameValues)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("every.plist");
    const PlistValue original = everyKind();
    ASSERT_TRUE(platform::writePlistFile(file, original));

    const auto ours = platform::readPlistFile(file);
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours, original);
    // The float 0.8f is stored as a double, written as decimal text and read back. Only enough
    // digits bring back the same float, here 0.80000001192092896.
    EXPECT_EQ(float(*ours->asDictionary()->at("quality").asReal()), 0.8f);
    // Integer, real and boolean one stay three different values.
    EXPECT_EQ(ours->asDictionary()->at("one as real").type(), PlistValue::Type::Real);
    EXPECT_EQ(ours->asDictionary()->at("one as integer").type(), PlistValue::Type::Integer);

    std::string judged;
    // A second, independent reader takes the same file, so an error that our writer and reader
    // share cannot cancel itself out.
    const auto theirs = foundationtest::plistutilReading(file, &judged);
    ASSERT_TRUE(theirs);
    EXPECT_EQ(*theirs, original);
    // plistutil's own text of the values whose digits are easy to get wrong.
    EXPECT_THAT(judged, HasSubstr("<integer>-9223372036854775808</integer>"));
    EXPECT_THAT(judged, HasSubstr("<integer>9223372036854775807</integer>"));
    EXPECT_THAT(judged, HasSubstr("<real>0.80000001192092896</real>"));
    // Base64 of the five bytes 00 41 00 ff 80: the first three give AEEA, and the remaining two
    // give /4A with one sign of padding.
    EXPECT_THAT(judged, HasSubstr("AEEA/4A="));
    EXPECT_THAT(judged, HasSubstr("<key>Größe ☃ 𝄞</key>"));
    EXPECT_THAT(judged, HasSubstr("<date>2024-02-29T12:34:56Z</date>"));
}

TEST(PropertyList, KeepsCarriageReturnsAndSpecialReals)
{
    // plistutil writes a carriage return raw, which XML turns into a line
    // feed, and has no text for NaN: these round-trip through our own pair.
    const PlistValue original = PlistArray{
        "line\r\nend\r",
        PlistValue::real(std::numeric_limits<double>::infinity()),
        PlistValue::real(-std::numeric_limits<double>::infinity()),
        PlistValue::real(-0.0),
        PlistValue::real(4.9e-324),
    };
    const auto xml = platform::plistXml(original);
    ASSERT_TRUE(xml);
    const auto back = platform::parsePlist(*xml, "special.plist");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, original);
    // The comparison above cannot see this, because -0.0 equals 0.0; only the sign bit tells them
    // apart.
    EXPECT_TRUE(std::signbit(*back->asArray()->at(3).asReal()));

    // NaN equals nothing, itself included, so inside the array it would make the whole comparison
    // fail. It gets a document of its own.
    const auto nan = platform::parsePlist(*platform::plistXml(PlistValue::real(std::nan(""))), "nan.plist");
    ASSERT_TRUE(nan);
    EXPECT_TRUE(std::isnan(*nan->asReal()));
}

TEST(PropertyList, ReadsWhatOtherWritersWrite)
{
    // Forms the platform's and other writers produce that ours does not: a
    // root value without <plist>, data broken over lines, CDATA, character
    // references, a plus sign, blanks around numbers, fractions of seconds.
    const std::string xml = "<?xml version=\"1.0\"?>\n<dict>\n"
                            "<key>data</key><data>\n\tAEEA\n\t/4A=\n\t</data>\n"
                            "<key>cdata</key><string><![CDATA[<raw & text>]]></string>\n"
                            "<key>refs</key><string>&#x41;&#66;&amp;&lt;&gt;&quot;&apos;</string>\n"
                            "<key>plus</key><integer> +42 </integer>\n"
                            "<key>real</key><real>\n1E3\n</real>\n"
                            "<key>date</key><date>2001-01-01T00:00:00.250Z</date>\n"
                            "<key>same</key><string>first</string><key>same</key><string>last</string>\n"
                            "</dict>\n";
    const auto v = platform::parsePlist(xml, "other.plist");
    ASSERT_TRUE(v);
    // The blanks inside the data vanish and leave the same five bytes, 1E3 reads as 1000, the
    // quarter second is dropped, and of two equal keys the last one wins.
    const PlistValue expected = PlistDictionary{
        {"data", PlistData{0x00, 'A', 0x00, 0xFF, 0x80}},
        {"cdata", "<raw & text>"},
        {"refs", "AB&<>\"'"},
        {"plus", PlistValue::integer(42)},
        {"real", PlistValue::real(1000)},
        {"date", dateOf(2001, 1, 1, 0, 0, 0)},
        {"same", "last"},
    };
    EXPECT_EQ(*v, expected);
}

TEST(PropertyList, NumbersAnswerForEachOther)
{
    // An empty integer also says that the value is no number at all. The truth has its own field,
    // because it does not follow from the integer: NaN counts as 0 there and is still true.
    struct Case {
        const char* why;
        PlistValue value;
        std::optional<std::int64_t> integer;
        std::optional<double> real;
        std::optional<bool> truth;
    };
    using Limits = std::numeric_limits<std::int64_t>;
    // Conversion never fails for a number: -2.9 gives -2, and 1e300 gives the largest 64-bit
    // integer where a plain cast would be undefined. Text is not parsed, so "12" answers nothing.
    const Case cases[] = {
        {"integer", PlistValue::integer(-7), -7, -7.0, true},
        {"real truncates towards zero", PlistValue::real(-2.9), -2, -2.9, true},
        {"real beyond the range saturates", PlistValue::real(1e300), Limits::max(), 1e300, true},
        {"NaN counts as zero", PlistValue::real(std::nan("")), 0, std::nullopt, true},
        {"boolean", PlistValue::boolean(true), 1, 1.0, true},
        {"zero is false", PlistValue::integer(0), 0, 0.0, false},
        {"a string is no number", PlistValue("12"), std::nullopt, std::nullopt, std::nullopt},
        {"nor is a date", PlistValue(dateOf(2000, 1, 1, 0, 0, 0)), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.value.isNumber(), c.integer.has_value());
        EXPECT_EQ(c.value.integerValue(), c.integer);
        // The NaN row leaves the field empty, as no expected value could ever compare equal to it.
        if (c.real) {
            EXPECT_EQ(c.value.doubleValue(), c.real);
        }
        EXPECT_EQ(c.value.boolValue(), c.truth);
    }
    // The as... accessors want the exact kind, while the ...Value ones convert. Equality is strict
    // too, so integer 1, real 1.0 and true are three different values.
    EXPECT_FALSE(PlistValue::integer(1).asBoolean());
    EXPECT_FALSE(PlistValue::boolean(true).asInteger());
    EXPECT_NE(PlistValue::integer(1), PlistValue::real(1.0));
    EXPECT_NE(PlistValue::integer(1), PlistValue::boolean(true));
}

// A TCP port on the loopback interface that records whether anything
// connected to it, to show that reading a list reaches no network.
class Listener
{
public:
    Listener()
    {
        // The socket does not block, so contacted() returns at once when nobody has connected.
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The zeroed address leaves the port at 0, which lets the kernel pick a free one. The
        // order matters: getsockname can report the chosen port only after bind.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on the loopback interface");
        port = ntohs(address.sin_port);
    }
    ~Listener() { close(fd); }
    std::string url(const std::string& file) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/" + file;
    }
    // The kernel completes connections into the queue by itself, so one made long before this call
    // is still found. Each call takes one connection out of the queue, so a second call may answer
    // differently.
    bool contacted() const
    {
        const int client = accept(fd, nullptr, nullptr);
        if (client >= 0)
            close(client);
        return client >= 0;
    }

private:
    int fd;
    int port;
};

// The bytes are a std::string because some rows are generated and megabytes long. The message is
// only a part of the expected line.
struct Hostile {
    const char* why;
    std::string bytes;
    const char* message;
};

// Every array is closed again, so the text is well-formed and the depth is the only thing to
// object to.
std::string nested(int levels)
{
    std::string xml = "<plist>";
    for (int i = 0; i < levels; ++i)
        xml += "<array>";
    for (int i = 0; i < levels; ++i)
        xml += "</array>";
    return xml + "</plist>";
}

// Each entity holds ten references to the one before, so lol9 stands for ten to the ninth copies
// of "lol", three billion characters from a file of about 800 bytes.
std::string billionLaughs()
{
    std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        xml += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            xml += "&lol" + std::to_string(i - 1) + ";";
        xml += "\">\n";
    }
    return xml + "]>\n<plist><string>&lol9;</string></plist>\n";
}

TEST(PropertyList, HostileFilesEndWithOneMessageAndNoValue)
{
    testsupport::TempDir dir;
    const std::string secret = dir.file("secret.txt");
    testsupport::writeFile(secret, "the secret");
    Listener listener;
    const std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist ";

    std::string manyValues = "<plist><array>";
    // The loop includes its upper bound and so writes one element more than the limit.
    for (std::size_t i = 0; i <= platform::kMaxPlistValues; ++i)
        manyValues += "<true/>";
    manyValues += "</array></plist>";

    const Hostile cases[] = {
        {"billion laughs", billionLaughs(), "entity declarations are not allowed (lol0)"},
        {"external entity naming a local file",
         doctype + "[<!ENTITY x SYSTEM \"file://" + secret + "\">]><plist><string>&x;</string></plist>",
         "entity declarations are not allowed (x)"},
        {"external entity at an http address",
         doctype + "[<!ENTITY x SYSTEM \"" + listener.url("x") + "\">]><plist><string>&x;</string></plist>",
         "entity declarations are not allowed (x)"},
        {"external parameter entity",
         doctype + "[<!ENTITY % p SYSTEM \"" + listener.url("p") + "\"> %p;]><plist><true/></plist>",
         "entity declarations are not allowed (p)"},
        {"unparsed entity", doctype + "[<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><plist/>",
         "entity declarations are not allowed (u)"},
        {"entity the external DTD would declare",
         doctype + "SYSTEM \"" + listener.url("plist.dtd") + "\"><plist><string>&x;</string></plist>",
         "entity references are not allowed (x)"},
        {"100,000 levels", nested(100000), "nested deeper than 128 levels"},
        {"more values than allowed", manyValues, "more than 1048576 values"},
        {"larger than allowed", std::string(platform::kMaxPlistBytes + 1, ' '), "larger than 16777216 bytes"},
        {"binary property list", "bplist00\xd1\x01\x02", "binary property lists are not supported"},
        {"truncated", "<plist><dict><key>a</key><string>b</str", "line 1: "},
        {"not XML", "hello", "line 1: "},
        {"empty", "", "empty; not read"},
        {"no value", "<plist></plist>", "holds no value"},
        {"key without a value", "<plist><dict><key>a</key></dict></plist>", "<key>a</key> without a value"},
        {"value without a key", "<plist><dict><true/></dict></plist>", "a value in <dict> without its <key>"},
        {"two keys", "<plist><dict><key>a</key><key>b</key><true/></dict></plist>", "after another <key>"},
        {"key in an array", "<plist><array><key>a</key></array></plist>", "<key> outside a <dict>"},
        {"two values at the top", "<plist><true/><false/></plist>", "more than one value at the top level"},
        {"unknown element", "<plist><dict><key>a</key><number>1</number></dict></plist>",
         "unknown element <number>"},
        {"element inside a string", "<plist><string>a<true/></string></plist>", "an element inside <string>"},
        {"text beside values", "<plist><array>x<true/></array></plist>", "text outside a value"},
        {"integer beyond 64 bits", "<plist><integer>9223372036854775808</integer></plist>", "bad <integer>"},
        {"integer with a fraction", "<plist><integer>1.5</integer></plist>", "bad <integer>"},
        {"empty integer", "<plist><integer/></plist>", "bad <integer>"},
        {"real with words over lines", "<plist><real>1.5\nmetres</real></plist>", "bad <real> \"1.5 metres\""},
        {"text inside true", "<plist><true>no</true></plist>", "bad <true>"},
        {"data with a foreign byte", "<plist><data>AE*A</data></plist>", "bad <data>"},
        {"data cut inside a byte", "<plist><data>AEEAB</data></plist>", "bad <data>"},
        {"data after its padding", "<plist><data>AA==AA</data></plist>", "bad <data>"},
        {"date that does not exist", "<plist><date>2023-02-29T00:00:00Z</date></plist>", "bad <date>"},
        {"date without its zone", "<plist><date>2023-02-28T00:00:00</date></plist>", "bad <date>"},
        {"invalid UTF-8", "<plist><string>\xff</string></plist>", "line 1: "},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<PlistValue> v;
        const auto lines = foundationtest::stderrLines([&] { v = platform::parsePlist(c.bytes, "hostile.plist"); });
        EXPECT_FALSE(v);
        // This must stop the row on failure, since the next lines read the first element.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], testing::StartsWith("hostile.plist: "));
        EXPECT_THAT(lines[0], HasSubstr(c.message));
        EXPECT_THAT(lines[0], testing::Not(HasSubstr("the secret")));
    }
    // Asked once, after all rows: three of them name this port, as an external entity, a parameter
    // entity and a DTD, and a connection from one of them would still be waiting in the queue.
    EXPECT_FALSE(listener.contacted());
}

TEST(PropertyList, NoPrefixOfAFileIsAValue)
{
    // A file cut anywhere gives no value at all, never the part before the cut.
    const std::string xml = *platform::plistXml(everyKind());
    // The offset just past the last closing plist tag. From there on a prefix is a complete
    // document, so the loop stops one byte short of it.
    const std::size_t complete = xml.rfind("</plist>") + std::string_view("</plist>").size();
    // Starts at 0, the empty file. Each shorter text must also give exactly one message, not one
    // for each element left open.
    for (std::size_t length = 0; length < complete; ++length) {
        SCOPED_TRACE(length);
        std::optional<PlistValue> v;
        const auto lines = foundationtest::stderrLines([&] { v = platform::parsePlist(xml.substr(0, length), "cut"); });
        EXPECT_FALSE(v);
        EXPECT_EQ(lines.size(), 1u);
    }
}

TEST(PropertyList, RefusesFilesBeyondTheLimitWithoutReadingThem)
{
    testsupport::TempDir dir;
    const std::string big = dir.file("big.plist");
    testsupport::writeFile(big, "<plist>");
    // One byte over the limit. The grown part reads as zeros, which would give another error if
    // the content were parsed; the exact line expected below shows that the size was judged first.
    std::filesystem::resize_file(big, platform::kMaxPlistBytes + 1);  // sparse: costs no disk
    std::optional<PlistValue> v;
    auto lines = foundationtest::stderrLines([&] { v = platform::readPlistFile(big); });
    EXPECT_FALSE(v);
    EXPECT_THAT(lines, testing::ElementsAre(big + ": larger than 16777216 bytes; not read"));

    lines = foundationtest::stderrLines([&] { v = platform::readPlistFile(dir.file("missing.plist")); });
    EXPECT_FALSE(v);
    EXPECT_THAT(lines, testing::ElementsAre(HasSubstr("missing.plist: cannot open")));
}

TEST(PropertyList, RefusesToWriteTextXmlCannotCarry)
{
    struct Case {
        const char* why;
        PlistValue value;
        const char* place;
    };
    // The place is the path to the bad value, with keys and zero-based indexes: profiles/1/ is the
    // second dictionary of the list, whose key is at fault. The bell has no form in XML 1.0, not
    // even as a character reference. The NUL row gives its length, or the string would end at "a".
    const Case cases[] = {
        {"invalid UTF-8", PlistDictionary{{"dirname", "/home/\xff"}}, "at dirname: the string"},
        {"control character", PlistArray{"ok", "bell \x07"}, "at 1: the string"},
        {"NUL in a string", PlistValue(std::string("a\0b", 3)), "at the top: the string"},
        {"lone surrogate", PlistValue("\xed\xa0\x80"), "at the top: the string"},
        {"overlong encoding", PlistValue("\xc0\xaf"), "at the top: the string"},
        {"bad key deep down",
         PlistDictionary{{"profiles", PlistArray{PlistDictionary{{"ok", ""}}, PlistDictionary{{"\x01", ""}}}}},
         "at profiles/1/ : the key"},
    };
    testsupport::TempDir dir;
    const std::string file = dir.file("kept.plist");
    // The file needs earlier content, so the rows can show that a refused write leaves it byte for
    // byte as it was.
    ASSERT_TRUE(platform::writePlistFile(file, PlistValue("old")));
    const std::string old = testsupport::readFile(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::optional<std::string> xml;
        auto lines = foundationtest::stderrLines([&] { xml = platform::plistXml(c.value); });
        EXPECT_FALSE(xml);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr(c.place));

        // Starts as true, so the false expected below can only come from the call.
        bool written = true;
        lines = foundationtest::stderrLines([&] { written = platform::writePlistFile(file, c.value); });
        EXPECT_FALSE(written);
        EXPECT_EQ(lines.size(), 1u);
        EXPECT_EQ(testsupport::readFile(file), old);
    }
    // The one entry is kept.plist itself; a second would be something a refused write left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

}  // namespace
