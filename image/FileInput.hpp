// An input file stream whose seeks are free within what it has read.
//
// std::ifstream drops its buffer on every seek, even to a byte it holds, so a
// reader that hops through a file (the TIFF reader following its directory
// chain and reading each entry at its own offset, the registry rewinding
// between probes, bytesLeft looking at the end and coming back) pays a system
// call and a fresh buffer for every few bytes. This stream keeps one window
// of the file: a seek only moves the position, and the window is read anew
// (with pread) only when the position leaves it. Reads larger than the window
// go straight into the caller's memory.
//
// Read-only. The stream fails at construction when the file cannot be
// opened; read errors and the end of the file end reads as for any stream.
// Seeking to the end asks the file for its size at that moment.

#ifndef ONDREL_IMAGE_FILE_INPUT_HPP
#define ONDREL_IMAGE_FILE_INPUT_HPP

#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

// What tells a file's contents at one moment from a later change: its size
// and the time its data last changed, in nanoseconds. (Not the inode's
// change time, which moves when the file is only renamed or unlinked.)
struct FileStamp {
    int64_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileStamp&) const = default;
};

class FileInputBuffer : public std::streambuf
{
public:
    explicit FileInputBuffer(const std::string& path);
    // Reads the open file `ownedFd`, which it closes.
    explicit FileInputBuffer(int ownedFd);
    ~FileInputBuffer() override;
    FileInputBuffer(const FileInputBuffer&) = delete;
    FileInputBuffer& operator=(const FileInputBuffer&) = delete;

    bool isOpen() const { return fd >= 0; }
    // A new descriptor of the same open file, or -1.
    int duplicate() const;
    // The open file's stamp now; false when the system cannot tell.
    bool stamp(FileStamp& out) const;

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* s, std::streamsize n) override;
    int_type pbackfail(int_type c) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    // The file offset of the next byte to read.
    int64_t position() const;
    void moveTo(int64_t offset);

    int fd = -1;
    std::vector<char> window;
    int64_t windowStart = 0;   // file offset of the window's first byte
    size_t windowLength = 0;   // bytes of the file the window holds
    int64_t outside = -1;      // the position while it lies outside the window, else -1
};

class FileInput : public std::istream
{
public:
    explicit FileInput(const std::string& path);
    explicit FileInput(int ownedFd);

    // A second stream on the same open file, with a position of its own, so
    // that a reader can keep the file it read from even after the file's
    // name is replaced. Null when the system refuses another descriptor.
    std::unique_ptr<FileInput> sameFile() const;
    // The open file's stamp now (the same for every stream on it), so that a
    // reader that comes back to the file later can tell whether it changed.
    std::optional<FileStamp> stamp() const;

private:
    FileInputBuffer buffer;
};

// A stream on the file at `path`: FileInput for a regular file; anything
// else (a pipe, a device) is read through std::ifstream, which reads it in
// order without seeking. A stream that could not open the file has failed.
std::unique_ptr<std::istream> openFileInput(const std::string& path);

#endif
