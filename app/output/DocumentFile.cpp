// A document's file: a stream buffer over a file descriptor that checks
// every system call, and what is left behind when the document fails.
//
// The buffer is in one of two modes at a time: writing (a put area of
// kBufferSize bytes that starts at file offset `base`) or reading (a get
// area that ends at `base`). Writes go out with pwrite at their offsets, so
// seeking back to patch a field and on to the end again costs no system
// call until the buffer is flushed.

#include "app/output/DocumentFile.hpp"

#include "app/output/OutputPaths.hpp"
#include "platform/foundation/FileWrite.hpp"
#include "platform/foundation/Paths.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kBufferSize = 1 << 16;

}  // namespace

class DocumentFile::Buffer : public std::streambuf
{
public:
    explicit Buffer(std::string path) : path(std::move(path)) {}
    ~Buffer() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool open(int flags)
    {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        // The folder went since the name was chosen: it is made again.
        if (fd < 0 && errno == ENOENT && (flags & O_CREAT)) {
            makeFoldersFor(path);
            fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
        }
        if (fd < 0)
            report("cannot open", errno);
        else
            lock();
        // A new document is unfinished until it closes complete.
        if (fd >= 0 && (flags & O_CREAT))
            markUnfinished(fd);
        setp(out.data(), out.data() + out.size());
        return fd >= 0;
    }

    // The path no longer names the file written (its folder was removed
    // meanwhile): the folders are made again and the bytes, which the
    // descriptor still holds, are copied to a new file under the path.
    void restoreIfGone()
    {
        flushOut();
        struct stat mine {}, there {};
        if (broken || fd < 0 || fstat(fd, &mine) != 0)
            return;
        if (stat(path.c_str(), &there) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino)
            return;
        makeFoldersFor(path);
        // Never over a file someone else has put there since.
        const int copy = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (copy < 0) {
            report("removed while it was written, and it cannot be written again", errno);
            return;
        }
        std::array<char, kBufferSize> chunk;
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd, chunk.data(), chunk.size(), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 || (n > 0 && !platform::writeAll(copy, std::string_view(chunk.data(), size_t(n))))) {
                const int error = errno;  // of the failed read or write
                ::close(copy);
                ::unlink(path.c_str());
                report("removed while it was written, and it cannot be written again", error);
                return;
            }
            if (n == 0)
                break;
            at += n;
        }
        ::close(fd);
        fd = copy;
        lock();
        markUnfinished(fd);
        std::cerr << platform::printablePath(path)
                  << ": its folder was removed while the document was written; made again" << std::endl;
    }

    bool failed() const { return broken; }
    void markFailed() { broken = true; }
    // The document is complete: a later run must never take its file for
    // one a killed run left.
    void settle()
    {
        if (!broken && fd >= 0)
            markComplete(fd);
    }

    void report(const std::string& what, int error)
    {
        if (broken)
            return;
        broken = true;
        std::cerr << platform::printablePath(path) << ": " << what;
        if (error)
            std::cerr << ": " << std::strerror(error);
        std::cerr << "; document discarded" << std::endl;
    }

    bool closeFile()
    {
        flushOut();
        if (fd >= 0) {
            if (::close(fd) != 0)
                report("close failed", errno);
            fd = -1;
        }
        return !broken;
    }

    // The file's length, or -1 (reported) when it cannot be had.
    long long length()
    {
        struct stat st {};
        if (fd < 0 || fstat(fd, &st) != 0) {
            report("cannot read its length", errno);
            return -1;
        }
        return st.st_size;
    }

protected:
    int_type overflow(int_type c) override
    {
        if (!writing())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override
    {
        // A broken file swallows everything; its owner knows it failed.
        flushOut();
        return 0;
    }

    int_type underflow() override
    {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        if (pbase()) {
            flushOut();
            setp(nullptr, nullptr);
        }
        if (broken || fd < 0)
            return traits_type::eof();
        ssize_t n;
        do
            n = ::pread(fd, in.data(), in.size(), base);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            report("read failed", errno);
            return traits_type::eof();
        }
        if (n == 0)
            return traits_type::eof();
        base += n;
        setg(in.data(), in.data(), in.data() + n);
        return traits_type::to_int_type(*gptr());
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override
    {
        const long long here = position();
        // tellp and tellg ask this way, often: no flush for them.
        if (dir == std::ios_base::cur && off == 0)
            return pos_type(here);
        long long target = off;
        if (dir == std::ios_base::cur)
            target += here;
        else if (dir == std::ios_base::end) {
            flushOut();
            const long long size = length();
            if (size < 0)
                return pos_type(off_type(-1));
            target += size;
        }
        return moveTo(target);
    }

    pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return moveTo(off_type(pos)); }

private:
    long long position() const
    {
        if (pbase())
            return base + (pptr() - pbase());
        return base - (egptr() - gptr());
    }

    pos_type moveTo(long long target)
    {
        if (target < 0)
            return pos_type(off_type(-1));
        flushOut();
        setg(nullptr, nullptr, nullptr);
        base = target;
        setp(out.data(), out.data() + out.size());
        return pos_type(off_type(target));
    }

    // Enters writing mode at the current position; false when it cannot.
    bool writing()
    {
        if (!pbase()) {
            base = position();
            setg(nullptr, nullptr, nullptr);
            setp(out.data(), out.data() + out.size());
            return true;
        }
        flushOut();
        return true;
    }

    // Writes the put area out at its offset and empties it. After a
    // failure the bytes are dropped.
    void flushOut()
    {
        if (!pbase())
            return;
        const char* p = pbase();
        size_t left = size_t(pptr() - pbase());
        long long at = base;
        while (left && !broken && fd >= 0) {
            const ssize_t n = ::pwrite(fd, p, left, at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                report("write failed", n < 0 ? errno : EIO);
                break;
            }
            p += n;
            at += n;
            left -= size_t(n);
        }
        base += pptr() - pbase();
        setp(out.data(), out.data() + out.size());
    }

    // Held while the file is written: a later run tells a file in progress
    // from one an earlier run left (app/output/OutputPaths.hpp).
    void lock() { flock(fd, LOCK_EX | LOCK_NB); }

    const std::string path;
    int fd = -1;
    bool broken = false;
    long long base = 0;
    std::array<char, kBufferSize> out{};
    std::array<char, kBufferSize> in{};
};

DocumentFile::DocumentFile(std::string finalPath, std::string writePath, bool inPlace)
    : final(std::move(finalPath)), written(std::move(writePath)), inPlace(inPlace),
      buffer(std::make_unique<Buffer>(written)), io(buffer.get())
{
}

DocumentFile::~DocumentFile() = default;

std::unique_ptr<DocumentFile> DocumentFile::create(const std::string& finalPath, const std::string& writePath)
{
    std::unique_ptr<DocumentFile> file(new DocumentFile(finalPath, writePath, false));
    file->buffer->open(O_RDWR | O_CREAT | O_TRUNC);
    return file;
}

std::unique_ptr<DocumentFile> DocumentFile::appendTo(const std::string& path)
{
    std::unique_ptr<DocumentFile> file(new DocumentFile(path, path, true));
    if (file->buffer->open(O_RDWR)) {
        file->originalLength = file->buffer->length();
        file->io.seekp(0, std::ios_base::end);
    }
    return file;
}

bool DocumentFile::failed() const
{
    return buffer->failed();
}

void DocumentFile::fail()
{
    buffer->markFailed();
}

bool DocumentFile::close()
{
    io.flush();
    buffer->restoreIfGone();
    if (!inPlace)
        buffer->settle();
    return buffer->closeFile();
}

void DocumentFile::discard()
{
    buffer->closeFile();
    auto report = [](const std::string& path, const char* what) {
        std::cerr << platform::printablePath(path) << ": " << what << ": " << std::strerror(errno) << std::endl;
    };
    if (inPlace) {
        // The old pages stay exactly as they were.
        if (originalLength >= 0 && ::truncate(written.c_str(), originalLength) != 0)
            report(written, "cannot cut back to its old length");
        return;
    }
    // Only a file that is there needs removing: a folder that refused the
    // file to begin with (read-only, gone) would refuse the removal too.
    struct stat there {};
    if (::lstat(written.c_str(), &there) == 0 && ::unlink(written.c_str()) != 0)
        report(written, "cannot remove");
}
