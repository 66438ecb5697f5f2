// An input file stream whose seeks are free within what it has read.
//
// The get area always lies on the window; while the position is outside it
// the get area is empty and `outside` holds the position, so the next read
// fills the window from there.

#include "image/FileInput.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As large as a directory hop or a few rows; larger reads bypass the window.
constexpr size_t kWindowSize = 16384;

// pread of up to n bytes at offset, resumed after signals; -1 on an error.
ssize_t readAt(int fd, char* to, size_t n, int64_t offset)
{
    for (;;) {
        // pread takes its offset as an argument and leaves the descriptor's own offset alone, so
        // streams whose descriptors share one open file cannot disturb each other's position.
        const ssize_t got = pread(fd, to, n, off_t(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

}  // namespace

FileInputBuffer::FileInputBuffer(const std::string& path)
    : fd(open(path.c_str(), O_RDONLY | O_CLOEXEC)), window(kWindowSize)
{
    // Three equal pointers make an empty get area, so the first read goes to underflow; with
    // windowStart 0 and outside -1 the position starts at 0.
    setg(window.data(), window.data(), window.data());
}

FileInputBuffer::FileInputBuffer(int ownedFd) : fd(ownedFd), window(kWindowSize)
{
    setg(window.data(), window.data(), window.data());
}

int FileInputBuffer::duplicate() const
{
    return fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
}

bool FileInputBuffer::stamp(FileStamp& out) const
{
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0)
        return false;
    constexpr int64_t kNanosecondsPerSecond = 1000000000;
    out.size = int64_t(status.st_size);
    out.modified = int64_t(status.st_mtim.tv_sec) * kNanosecondsPerSecond + status.st_mtim.tv_nsec;
    return true;
}

FileInputBuffer::~FileInputBuffer()
{
    if (fd >= 0)
        close(fd);
}

int64_t FileInputBuffer::position() const
{
    // With windowStart 16384 and 100 bytes of the window consumed, the position is 16484.
    return outside >= 0 ? outside : windowStart + (gptr() - eback());
}

void FileInputBuffer::moveTo(int64_t offset)
{
    char* const start = window.data();
    // The window's end counts as inside: for a window of 16384 bytes from offset 0, moving to
    // 16384 leaves the get area empty but the position still computable, and the next read refills
    // from there.
    if (offset >= windowStart && offset <= windowStart + int64_t(windowLength)) {
        setg(start, start + (offset - windowStart), start + windowLength);
        outside = -1;
    } else {
        // windowStart and windowLength stay as they are, so a later move back into the window
        // finds its bytes without a system call.
        setg(start, start, start);
        outside = offset;
    }
}

FileInputBuffer::int_type FileInputBuffer::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (fd < 0)
        return traits_type::eof();
    // Taken before windowStart changes, because position() is computed from it.
    const int64_t at = position();
    const ssize_t got = readAt(fd, window.data(), window.size(), at);
    if (got <= 0) {
        moveTo(at);
        return traits_type::eof();
    }
    // Both fields must describe the new bytes before moveTo runs, so that it finds the offset
    // inside the window and clears outside.
    windowStart = at;
    windowLength = size_t(got);
    moveTo(at);
    return traits_type::to_int_type(*gptr());
}

std::streamsize FileInputBuffer::xsgetn(char* s, std::streamsize n)
{
    std::streamsize copied = 0;
    while (copied < n) {
        const std::streamsize held = egptr() - gptr();
        if (held > 0) {
            const std::streamsize take = std::min(held, n - copied);
            std::memcpy(s + copied, gptr(), size_t(take));
            gbump(int(take));
            copied += take;
            continue;
        }
        const std::streamsize wanted = n - copied;
        // Reached only once the get area is drained. A read of 40000 bytes with 1000 held copies
        // those, then asks pread for 39000; if only 30000 arrive, the last 9000 go through the
        // window.
        if (wanted >= std::streamsize(window.size()) && fd >= 0) {
            // Straight into the caller's memory: copying through the window
            // would only cost time.
            const int64_t at = position();
            const ssize_t got = readAt(fd, s + copied, size_t(wanted), at);
            if (got <= 0)
                break;
            copied += got;
            moveTo(at + got);
            continue;
        }
        // underflow consumes nothing; the next round copies from the window it filled. At the end
        // of the file or on an error the count so far is returned.
        if (traits_type::eq_int_type(underflow(), traits_type::eof()))
            break;
    }
    return copied;
}

FileInputBuffer::int_type FileInputBuffer::pbackfail(int_type c)
{
    // Only stepping back over the byte the file holds there; the stream is
    // read-only.
    const int64_t at = position();
    if (at == 0)
        return traits_type::eof();
    // If the previous byte lies outside the window, underflow loads a new window starting at it.
    // On success the position stays there, so that byte is read next.
    moveTo(at - 1);
    const int_type previous = underflow();
    // An eof argument asks for a plain step back; any other must equal the byte in the file, or
    // the old position is restored.
    if (traits_type::eq_int_type(previous, traits_type::eof()) ||
        (!traits_type::eq_int_type(c, traits_type::eof()) && !traits_type::eq_int_type(c, previous))) {
        moveTo(at);
        return traits_type::eof();
    }
    return previous;
}

FileInputBuffer::pos_type FileInputBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which)
{
    if (!(which & std::ios_base::in) || fd < 0)
        return pos_type(off_type(-1));
    int64_t base = 0;
    if (dir == std::ios_base::cur) {
        base = position();
    } else if (dir == std::ios_base::end) {
        struct stat status {};
        if (fstat(fd, &status) != 0)
            return pos_type(off_type(-1));
        base = int64_t(status.st_size);
    }
    const int64_t target = base + int64_t(off);
    // A refused seek leaves the position untouched. A target past the end is accepted, and the
    // next read there finds no bytes.
    if (target < 0)
        return pos_type(off_type(-1));
    moveTo(target);
    return pos_type(off_type(target));
}

FileInputBuffer::pos_type FileInputBuffer::seekpos(pos_type pos, std::ios_base::openmode which)
{
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

FileInput::FileInput(const std::string& path) : std::istream(nullptr), buffer(path)
{
    // The base class is built before the buffer member, hence the null pointer above. rdbuf also
    // clears the error state, so failbit has to be set after it.
    rdbuf(&buffer);
    if (!buffer.isOpen())
        setstate(std::ios_base::failbit);
}

FileInput::FileInput(int ownedFd) : std::istream(nullptr), buffer(ownedFd)
{
    rdbuf(&buffer);
    if (!buffer.isOpen())
        setstate(std::ios_base::failbit);
}

std::unique_ptr<FileInput> FileInput::sameFile() const
{
    const int fd = buffer.duplicate();
    return fd >= 0 ? std::make_unique<FileInput>(fd) : nullptr;
}

std::optional<FileStamp> FileInput::stamp() const
{
    FileStamp now;
    if (!buffer.stamp(now))
        return std::nullopt;
    return now;
}

std::unique_ptr<std::istream> openFileInput(const std::string& path)
{
    struct stat status {};
    // A path that stat cannot resolve also falls through to ifstream, whose failed open gives the
    // caller a failed stream rather than null.
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return std::make_unique<FileInput>(path);
    return std::make_unique<std::ifstream>(path, std::ios::in | std::ios::binary);
}
