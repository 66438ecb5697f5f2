// Helpers shared by the test suites.

#include "TestSupport.hpp"

#include <array>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <dirent.h>
#include <sys/wait.h>
#include <vector>

namespace testsupport {

// The parent is `base` if given, else a non-empty TMPDIR, else /tmp.
TempDir::TempDir(const std::string& base)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string parent = !base.empty() ? base : tmp && *tmp ? tmp : "/tmp";
    std::string pattern = parent + "/ondrel-test-XXXXXX";
    // mkdtemp replaces the six X in place, which is why it gets the string's own buffer; the
    // result is the folder's real name.
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch folder");
    dir = pattern;
}

TempDir::~TempDir()
{
    // Taking an error code keeps remove_all from throwing its filesystem errors out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

std::string TempDir::file(const std::string& name) const
{
    return dir + "/" + name;
}

// Runs the line through the shell, so callers pass file names through quoted(). The status is -1
// when no shell could be started or it did not exit normally.
CommandResult run(const std::string& command, bool mergeStderr)
{
    // The redirection goes at the end of the line, so in a pipeline or a list it covers the last
    // command.
    const std::string line = mergeStderr ? command + " 2>&1" : command;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe)
        return {-1, ""};
    std::string output;
    std::array<char, 4096> chunk;
    size_t n;
    // Reads until every holder of the pipe's write end has closed it; a background process that
    // kept its standard output would hold up the return.
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        output.append(chunk.data(), n);
    const int raw = pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

std::string quoted(const std::string& word)
{
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: don't becomes 'don'\''t'. An empty word becomes '', still one
    // argument.
    for (char c : word)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The names come in readdir's order, which is unspecified; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    closedir(dir);
    return names;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // One check covers a failed open and a failed write, since both leave the stream in a failed
    // state.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::string fromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !*value)
        throw std::runtime_error(std::string(name) + " is not set: run the suites through ctest");
    return value;
}

std::string fetchedSource(const std::string& path)
{
    return fromEnvironment("ONDREL_SOURCES_DIR") + "/" + path;
}

std::string imgtool()
{
    return fromEnvironment("ONDREL_IMGTOOL");
}

// The header claims side x side pixels of 8-bit gray, but the data inflates to 4194304 zero bytes
// whatever the side. For 20000 the rows would need 20000 * 20001 = 400020000 bytes.
std::string pngBomb(int side)
{
    const TempDir scratch;
    const std::string script = scratch.file("bomb.py");
    const std::string bomb = scratch.file("bomb.png");
    writeFile(script, "import struct, sys, zlib\n"
                      "def chunk(kind, data):\n"
                      "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
                      "side = int(sys.argv[2])\n"
                      "header = struct.pack('>IIBBBBB', side, side, 8, 0, 0, 0, 0)\n"
                      "rows = zlib.compress(bytes(1 << 22), 9)\n"
                      "open(sys.argv[1], 'wb').write(b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', header) + "
                      "chunk(b'IDAT', rows) + chunk(b'IEND', b''))\n");
    // Without the suite's preloads (a sanitizer's runtime, the simulated bus).
    const CommandResult made =
        run("env -u LD_PRELOAD python3 " + quoted(script) + " " + quoted(bomb) + " " + std::to_string(side), true);
    if (made.status != 0)
        throw std::runtime_error("cannot make a PNG bomb: " + made.output);
    return readFile(bomb);
}

std::string onePagePdf(const std::string& mediaBox, const std::string& pageEntries, const std::string& content)
{
    // An object's place in the array is its number less one, and the references inside are written
    // to match, so reordering breaks them.
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " " + pageEntries + " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < std::size(objects); ++i) {
        // Taken before the object is appended: the first starts at 9, the length of the header
        // line.
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    // Four objects make five entries, because entry 0 heads the list of free objects.
    pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        std::string digits = std::to_string(offset);
        // Entries are exactly 20 bytes, so readers can seek to them: offset 9 becomes
        // "0000000009", and the rest, with its space before the newline, adds ten more.
        pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace testsupport
