// The file a lazily read page comes back to when it decodes.
//
// A page read from a regular file may keep the file instead of its data and
// read the data again when it decodes (raw PNM rows, TIFF strips). Such a
// page holds a descriptor of its own, so that a file replaced by name after
// the read still gives this page, and the file's stamp at the read, so that
// a file changed where it lies (cut, rewritten) is noticed instead of giving
// a page pieced together from two files. Kept files are counted across the
// process: past kMaxKeptFiles at once (a long import page by page), hold()
// declines and the reader reads the page's data at once, so kept pages never
// use up the descriptors the process needs for the files it writes.

#ifndef ONDREL_IMAGE_KEPT_FILE_HPP
#define ONDREL_IMAGE_KEPT_FILE_HPP

#include "image/FileInput.hpp"

#include <cstdint>
#include <istream>
#include <memory>

class KeptFile
{
public:
    static constexpr int kMaxKeptFiles = 64;

    // Null when `in` is no FileInput, too many pages hold theirs, or the
    // system gives no further descriptor or stamp.
    static std::unique_ptr<KeptFile> hold(std::istream& in);
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    // A stream of the caller's own on the file; a stream without a buffer,
    // which fails every read, when the system has no descriptor left.
    std::unique_ptr<std::istream> reader() const;
    // Whether `reader` (one of this file's) can still give the page as it
    // was read. When not, says so in one line on standard error, as
    // "<format>: <why>, rows from <row> left white".
    bool readable(const std::istream& reader, const char* format, uint32_t row) const;

private:
    KeptFile(std::unique_ptr<FileInput> file, const FileStamp& stamp);

    std::unique_ptr<FileInput> file;
    FileStamp stamp;
};

#endif
