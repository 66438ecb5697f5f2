// The file a lazily read page comes back to when it decodes.

#include "image/KeptFile.hpp"

#include <atomic>
#include <iostream>
#include <optional>

namespace {

// Keeps a page's file open under a process-wide count. hold() reserves a slot, then opens and
// stamps the file; the finished object owns that slot until its destructor returns it. Afterwards
// readable() checks a stream from reader() and compares the file's present stamp with the kept
// one.
std::atomic<int> keptFiles{0};

}  // namespace

KeptFile::KeptFile(std::unique_ptr<FileInput> file, const FileStamp& stamp) : file(std::move(file)), stamp(stamp) {}

KeptFile::~KeptFile()
{
    keptFiles.fetch_sub(1);
}

std::unique_ptr<KeptFile> KeptFile::hold(std::istream& in)
{
    const auto* source = dynamic_cast<const FileInput*>(&in);
    if (!source)
        return nullptr;
    // Adding before testing keeps two threads from both taking the last slot: the old count 63
    // admits the 64th file, 64 is undone.
    if (keptFiles.fetch_add(1) >= kMaxKeptFiles) {
        keptFiles.fetch_sub(1);
        return nullptr;
    }
    std::unique_ptr<FileInput> file = source->sameFile();
    const std::optional<FileStamp> stamp = file ? file->stamp() : std::nullopt;
    // Also taken when sameFile() gave null; no object exists yet whose destructor would return the
    // slot.
    if (!stamp) {
        keptFiles.fetch_sub(1);
        return nullptr;
    }
    return std::unique_ptr<KeptFile>(new KeptFile(std::move(file), *stamp));
}

std::unique_ptr<std::istream> KeptFile::reader() const
{
    if (std::unique_ptr<FileInput> own = file->sameFile())
        return own;
    // The null buffer is what readable() recognises as a failed reopening.
    return std::make_unique<std::istream>(nullptr);
}

bool KeptFile::readable(const std::istream& reader, const char* format, uint32_t row) const
{
    const char* why = nullptr;
    if (!reader.rdbuf()) {
        why = "the file cannot be opened again";
    } else {
        // A stamp that cannot be taken counts as a change.
        const std::optional<FileStamp> now = file->stamp();
        if (!now || *now != stamp)
            why = "the file changed after its page was read";
    }
    if (why)
        std::cerr << format << ": " << why << ", rows from " << row << " left white" << std::endl;
    return !why;
}
