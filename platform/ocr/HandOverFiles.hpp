// The temporary files of text recognition, in the temporary folder: the
// application hands a page to the OCR program in "GLYPHMERE-XXXXXX" and gets
// the result back in the same file; the program keeps a filtered copy of the
// page in "glyphmere-XXXXXX" while tesseract reads it.
//
// Whoever makes one of these files holds it locked (flock) from the moment
// it exists until it has removed it. A file of these names that nobody holds
// locked was left by a run that was killed, and a later run may remove it
// (its owner's check below closes the race with such a clean-up: a file
// removed before its maker locked it is made again under a new name).
// Header-only: the application and the OCR program each include it.

#ifndef ONDREL_PLATFORM_OCR_HAND_OVER_FILES_HPP
#define ONDREL_PLATFORM_OCR_HAND_OVER_FILES_HPP

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// The name the application's hand-over files start with.
inline constexpr const char* kHandOverPrefix = "GLYPHMERE-";
// The name the OCR program's own temporary files start with.
inline constexpr const char* kOcrProgramPrefix = "glyphmere-";

// A new file "<base>XXXXXX" (exclusive, mode 0600, close-on-exec), locked
// by the returned descriptor, its name in `path`; -1 with errno set when
// none can be made.
inline int createLockedTemporary(const std::string& base, std::string& path)
{
    constexpr int kAttempts = 8;  // each lost only to a clean-up that came first
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        path = base + "XXXXXX";
        const int fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat mine {}, named {};
        // A clean-up that locked the new file before us removes it: the name
        // no longer leads to our file, which is then given up.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &mine) == 0 && lstat(path.c_str(), &named) == 0 &&
            mine.st_ino == named.st_ino && mine.st_dev == named.st_dev)
            return fd;
        close(fd);
    }
    errno = EEXIST;
    return -1;
}

}  // namespace platform

#endif
