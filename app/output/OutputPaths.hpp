// Output paths the file system will take and that stay where the user put
// them: names cut to the file system's limit, folders that stay inside the
// output folder after links are resolved, and the memory of one run's naming
// (names handed out, stale temporary files cleared).
//
// A template can make a name of any length (a barcode's text, a long source
// file name): each folder of the name is cut to kMaxNameBytes and the file's
// own name so that it still fits with its extension and the temporary
// ".part", at a UTF-8 boundary, keeping its trailing counter ("-001", "-2").
//
// Threads: the functions touch only the file system; OutputNaming belongs
// to the thread that names files (the main thread).

#ifndef ONDREL_APP_OUTPUT_OUTPUT_PATHS_HPP
#define ONDREL_APP_OUTPUT_OUTPUT_PATHS_HPP

#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>

// The longest name a folder entry may have on the file systems we write to.
inline constexpr std::size_t kMaxNameBytes = 255;
// The longest counter kept whole at the end of a name that is cut.
inline constexpr std::size_t kMaxKeptCounterBytes = 32;
// A temporary file of ours that no writer has touched for this long, and
// that no writer holds locked, was left by an earlier run.
inline constexpr std::chrono::seconds kStalePartAge{60};
// The extended attribute a document's file carries while the document is
// written, from its creation until it is complete. A temporary file left
// with it (or empty) is one a run was killed in the middle of; one without
// it is a complete document whose move to its final name failed (its folder
// made read-only, say), and stays.
inline constexpr const char* kUnfinishedAttribute = "user.ondrel.unfinished";

// Marks the open file `fd` as a document in progress, or takes the mark
// off once the document is complete. A file system without extended
// attributes keeps no mark: such a temporary file is never taken for an
// unfinished one.
void markUnfinished(int fd);
void markComplete(int fd);

// `name` (a template's expansion, "/" between folders) cut so that each
// folder fits kMaxNameBytes and the last component fits with "." and
// `extension` and the temporary suffix ("." and `temporarySuffix`). The
// same name when it fits.
std::string fitName(const std::string& name, const std::string& extension, const std::string& temporarySuffix);

// Makes every folder on the way to the file `path` that does not exist yet
// (permissions 0777 less the umask); failures show when the file is written.
void makeFoldersFor(const std::string& path);

// The folder `path` names, with every link resolved; a part that does not
// exist yet is taken as it stands. None when it cannot be told (a ".." in a
// part that does not exist, a component that is not a folder).
std::optional<std::string> resolvedFolder(const std::string& path);

// True when `folder`, links resolved, is `base` or lies below it.
bool staysInside(const std::string& base, const std::string& folder);

// Removes, in `folder`, our temporary files that earlier runs left
// unfinished: "<name>.<extension>.part" for an extension in `extensions`, a
// regular file older than kStalePartAge that no writer holds locked and
// that is empty or marked unfinished, together with an empty file
// "<name>.<extension>" beside it (earlier versions reserved the final name
// so). Says so, a line each. Any other temporary file stays: it may be a
// complete document.
void removeStaleParts(const std::string& folder, const std::set<std::string>& extensions,
                      const std::string& temporarySuffix);

// What the naming remembers over one run.
class OutputNaming
{
public:
    // The extensions of our documents and the temporary suffix, without dots.
    OutputNaming(std::set<std::string> extensions, std::string temporarySuffix);

    // A name handed out in this run is taken, even when its file is gone
    // (its folder removed): a number is never given twice.
    bool wasIssued(const std::string& path) const { return issued.count(path) > 0; }
    void issue(const std::string& path) { issued.insert(path); }
    // removeStaleParts, once per folder and run.
    void clearStalePartsOnce(const std::string& folder);

private:
    std::set<std::string> extensions;
    std::string temporarySuffix;
    std::set<std::string> issued;
    std::set<std::string> cleared;
};

#endif
