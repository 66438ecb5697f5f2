// The temporary file of a new document: a document grows under its final
// name with ".part" appended, and the final name is held by an empty file
// until the completion moves the document over it.

#include "app/AppController.hpp"

#include "app/output/SaveType.hpp"
#include "platform/foundation/UserDefaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string AppController::prepareNewFile(const std::string& filename)
{
    struct stat st {};
    const bool existed = stat(filename.c_str(), &st) == 0;
    if (!existed) {
        // The reservation; a writer that cannot write reports it.
        const int fd = ::open(filename.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            ::close(fd);
    }
    if (platform::UserDefaults::standard().boolForKey("no-temp-files"))
        return filename;
    const std::string temporary = filename + outputFileType[kTemporarySuffix];
    if (existed)
        ::unlink(temporary.c_str());  // left from an earlier run
    return temporary;
}
