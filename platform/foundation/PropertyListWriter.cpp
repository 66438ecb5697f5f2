// Writing XML property lists, and replacing a file with them atomically.
//
// The layout is the platform's own: tab indentation, keys in byte order,
// empty containers as <dict/> and <array/>. Every string and key is checked to
// be text XML 1.0 can carry, since a file that no reader accepts would lose
// everything in it; a carriage return is written as a character reference so
// that readers do not turn it into a line feed. A value that cannot be
// carried fails the whole list, or, where the caller asks, leaves out just
// the entry of the innermost dictionary or array that holds it.

#include "platform/foundation/FileWrite.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/PropertyList.hpp"

#include "common/Base64.hpp"
#include "platform/foundation/PlistText.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

// The length of the UTF-8 sequence at text[at] when it encodes a character
// XML 1.0 allows, else 0.
std::size_t xmlCharacterAt(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return std::uint8_t(text[i]); };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80)
        return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
    std::size_t length;
    char32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return length;
}

class Writer
{
public:
    explicit Writer(Unstorable unstorable) : leaveOut(unstorable == Unstorable::LeaveOut) {}

    std::string out;
    std::string problem;
    // What was left out, one problem each (leaveOut only).
    std::vector<std::string> leftOut;

    void value(const PlistValue& v, int depth)
    {
        if (!problem.empty())
            return;
        if (depth > kMaxPlistDepth) {
            fail("nested deeper than " + std::to_string(kMaxPlistDepth) + " levels");
            return;
        }
        const std::string indent(std::size_t(depth), '\t');
        switch (v.type()) {
        case PlistValue::Type::String:
            out += indent + "<string>";
            text(*v.asString(), "string");
            out += "</string>\n";
            break;
        case PlistValue::Type::Integer:
            out += indent + "<integer>" + formatPlistInteger(*v.asInteger()) + "</integer>\n";
            break;
        case PlistValue::Type::Real:
            out += indent + "<real>" + formatPlistReal(*v.asReal()) + "</real>\n";
            break;
        case PlistValue::Type::Boolean:
            out += indent + (*v.asBoolean() ? "<true/>\n" : "<false/>\n");
            break;
        case PlistValue::Type::Data:
            out += indent + "<data>" + encodeBase64(*v.asData()) + "</data>\n";
            break;
        case PlistValue::Type::Date:
            if (auto date = formatPlistDate(*v.asDate()))
                out += indent + "<date>" + *date + "</date>\n";
            else
                fail("a date outside the years 0 to 9999");
            break;
        case PlistValue::Type::Array:
            container("array", v.asArray()->empty(), indent, [&] {
                std::size_t index = 0;
                for (const PlistValue& element : *v.asArray()) {
                    place.push_back(std::to_string(index++));
                    entry([&] { value(element, depth + 1); });
                    place.pop_back();
                }
            });
            break;
        case PlistValue::Type::Dictionary:
            container("dict", v.asDictionary()->empty(), indent, [&] {
                for (const auto& item : *v.asDictionary()) {
                    place.push_back(item.first);
                    entry([&] {
                        out += indent + "\t<key>";
                        text(item.first, "key");
                        out += "</key>\n";
                        value(item.second, depth + 1);
                    });
                    place.pop_back();
                }
            });
            break;
        }
    }

private:
    const bool leaveOut;
    std::vector<std::string> place;  // keys and indexes from the top, for the message

    // Writes one entry of a container; with leaveOut, an entry that fails
    // is taken back out and the writing goes on.
    template <class Write>
    void entry(Write write)
    {
        const std::size_t mark = out.size();
        write();
        if (leaveOut && !problem.empty()) {
            out.resize(mark);
            leftOut.push_back(std::move(problem));
            problem.clear();
        }
    }

    template <class Elements>
    void container(const char* tag, bool empty, const std::string& indent, Elements elements)
    {
        if (empty) {
            out += indent + "<" + tag + "/>\n";
            return;
        }
        out += indent + "<" + tag + ">\n";
        elements();
        out += indent + "</" + tag + ">\n";
    }

    void text(std::string_view s, const char* what)
    {
        for (std::size_t i = 0; i < s.size();) {
            const std::size_t n = xmlCharacterAt(s, i);
            if (n == 0) {
                fail(std::string("the ") + what + " holds bytes that are not UTF-8 text XML can carry");
                return;
            }
            switch (s[i]) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\r': out += "&#13;"; break;
            default: out.append(s, i, n);
            }
            i += n;
        }
    }

    void fail(const std::string& what)
    {
        if (!problem.empty())
            return;
        std::string where;
        for (const std::string& p : place)
            where += (where.empty() ? "" : "/") + p;
        // Keys may hold line breaks; the message is one line.
        std::replace_if(where.begin(), where.end(), [](char c) { return std::uint8_t(c) < 0x20; }, ' ');
        problem = (where.empty() ? "at the top: " : "at " + where + ": ") + what;
    }
};

std::optional<std::string> xmlOf(const PlistValue& value, std::string& problem, Unstorable unstorable,
                                 std::vector<std::string>* leftOut = nullptr)
{
    Writer writer(unstorable);
    writer.out = kHeader;
    writer.value(value, 0);
    if (!writer.problem.empty()) {
        problem = writer.problem;
        return std::nullopt;
    }
    if (leftOut)
        *leftOut = std::move(writer.leftOut);
    writer.out += kFooter;
    // A list the readers would refuse is never written: a settings file
    // past the cap would be refused at the next start.
    if (writer.out.size() > kMaxPlistBytes) {
        problem = "it would take " + std::to_string(writer.out.size()) + " bytes, more than the " +
                  std::to_string(kMaxPlistBytes) + " a reader takes";
        return std::nullopt;
    }
    return std::move(writer.out);
}

std::string systemError(const char* what)
{
    return std::string(what) + " (" + std::strerror(errno) + ")";
}

// A new file beside `path`, created exclusively; -1 with `problem` set when
// none can be made.
int createBeside(const std::string& path, std::string& temporary, std::string& problem)
{
    static std::atomic<unsigned> serial{0};
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr int kAttempts = 100;  // names collide only with writers of the same file
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = folder + "." + base + "." + std::to_string(getpid()) + "-" + std::to_string(serial++);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0)
                problem = systemError("cannot create a temporary file beside it");
            return fd;
        }
    }
    problem = "cannot find a free temporary name beside it";
    return -1;
}

// Writes the bytes to a temporary file, flushes them to the disk and renames
// the file over `path`. The old file stays untouched until the rename, which
// replaces it whole. A file that existed keeps its permission bits.
bool replaceFile(const std::string& path, std::string_view bytes, std::string& problem)
{
    std::string temporary;
    const int fd = createBeside(path, temporary, problem);
    if (fd < 0)
        return false;
    // Each step runs only while all before it succeeded; the first failure
    // is the one reported.
    const auto step = [&](bool done, const char* what) {
        if (!done && problem.empty())
            problem = systemError(what);
        return problem.empty();
    };
    struct stat old;
    const bool existed = ::stat(path.c_str(), &old) == 0;
    step(!existed || ::fchmod(fd, old.st_mode & 07777) == 0, "cannot keep its permissions") &&
        step(writeAll(fd, bytes), "cannot write") && step(::fsync(fd) == 0, "cannot write");
    step(::close(fd) == 0, "cannot write") && step(::rename(temporary.c_str(), path.c_str()) == 0, "cannot replace it");
    if (!problem.empty())
        ::unlink(temporary.c_str());
    return problem.empty();
}

}  // namespace

std::optional<std::string> plistXml(const PlistValue& value)
{
    std::string problem;
    auto xml = xmlOf(value, problem, Unstorable::Fail);
    if (!xml)
        std::cerr << "property list: " << problem << "; not written\n";
    return xml;
}

bool writePlistFile(const std::string& path, const PlistValue& value, Unstorable unstorable)
{
    std::string problem;
    std::vector<std::string> leftOut;
    const auto xml = xmlOf(value, problem, unstorable, &leftOut);
    for (const std::string& what : leftOut)
        std::cerr << printablePath(path) << ": " << what << "; that value is not saved, the others are\n";
    if (!xml || !replaceFile(path, *xml, problem)) {
        std::cerr << printablePath(path) << ": " << problem << "; the old file is kept\n";
        return false;
    }
    return true;
}

}  // namespace platform
