// Helpers shared by the test suites: scratch folders, files, and running the
// independent tools that judge our output.

#ifndef ONDREL_TESTS_SUPPORT_TEST_SUPPORT_HPP
#define ONDREL_TESTS_SUPPORT_TEST_SUPPORT_HPP

#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or under `base` when given), removed with
// everything in it on destruction.
class TempDir
{
public:
    explicit TempDir(const std::string& base = "");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dir; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string dir;
};

struct CommandResult {
    int status;          // exit status, or -1 when the command did not exit normally
    std::string output;  // standard output (standard error too when merged)
};

// Runs a shell command line (test input only; arguments quoted by the caller).
CommandResult run(const std::string& command, bool mergeStderr = false);

// Single-quotes a word for the shell.
std::string quoted(const std::string& word);

std::string readFile(const std::string& path);
// The names in a folder but "." and "..", in the folder's order; none for a
// folder that cannot be read.
std::vector<std::string> folderEntries(const std::string& folder);
void writeFile(const std::string& path, const std::string& bytes);

// The value of an environment variable that ctest sets for the suites;
// throws when it is missing.
std::string fromEnvironment(const char* name);

// The imgtool test program built beside the suites.
std::string imgtool();

// A one-page PDF (classic cross-reference table) whose page dictionary holds
// `/MediaBox mediaBox` and `pageEntries`, with `content` as its content
// stream. The box and entries are written as given, so they may be damaged.
std::string onePagePdf(const std::string& mediaBox, const std::string& pageEntries = "",
                       const std::string& content = "");
// A decompression bomb: the bytes of a PNG of `side` x `side` grey pixels
// whose few kilobytes of zlib data inflate to megabytes of zero rows, far
// less than the header claims (a reader that believed it would inflate and
// allocate for ever). Made by Python's zlib; throws when it cannot be.
std::string pngBomb(int side);
// A file of a Debian source package that the bootstrap unpacked (the judges'
// test images), by its path inside the package: "tiff/test/images/...".
std::string fetchedSource(const std::string& path);

}  // namespace testsupport

#endif
