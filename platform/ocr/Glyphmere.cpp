// The OCR program Glyphmere.

#include "platform/ocr/Glyphmere.hpp"

#include "platform/ocr/CompactHocr.hpp"
#include "platform/ocr/HandOverFiles.hpp"
#include "platform/ocr/PreFilter.hpp"
#include "platform/ocr/Tesseract.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>

namespace platform {

namespace {

enum Status { Success = 0, Failed = 1, Usage = 2, Unavailable = 69 };

bool fail(const std::string& message)
{
    std::cerr << "Glyphmere: " << message << std::endl;
    return false;
}

bool writeAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += size_t(put);
    }
    return true;
}

// The file's bytes, or its first `limit` bytes.
bool readAll(const std::string& path, std::string& bytes, size_t limit = SIZE_MAX)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(path + ": " + std::strerror(errno));
    char chunk[65536];
    ssize_t got;
    while (bytes.size() < limit && (got = read(fd, chunk, std::min(sizeof chunk, limit - bytes.size()))) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            close(fd);
            return fail(path + ": " + std::strerror(error));
        }
        bytes.append(chunk, size_t(got));
    }
    close(fd);
    return true;
}

std::string temporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// The status of a file that could not be made or written, after a message:
// a folder that is full, over quota or the file-size limit, or read-only
// takes no page's result, so recognition is unavailable for the run.
Status writeFailed(const std::string& path, int error)
{
    fail(path + ": " + std::strerror(error));
    const bool noRoom = error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS;
    return noRoom ? Unavailable : Failed;
}

// A new temporary file holding `bytes`, locked by the descriptor in `fd`
// until the caller removes it (HandOverFiles.hpp): its path, or nothing with
// `status` set after a message.
std::optional<std::string> writeLockedTemporary(const std::string& bytes, int& fd, Status& status)
{
    std::string path;
    fd = createLockedTemporary(temporaryFolder() + "/" + kOcrProgramPrefix, path);
    if (fd < 0) {
        status = writeFailed(temporaryFolder() + "/" + kOcrProgramPrefix + "XXXXXX", errno);
        return std::nullopt;
    }
    if (!writeAll(fd, bytes)) {
        status = writeFailed(path, errno);
        unlink(path.c_str());
        close(fd);
        return std::nullopt;
    }
    return path;
}

// Writes the result to `path`: over the input itself in place (the file the
// application handed over, which it holds locked and reads only after a
// status 0), any other file replaced whole through a file beside it.
Status writeResult(const std::string& path, const std::string& input, const std::string& bytes)
{
    if (path == input) {
        const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0)
            return writeFailed(path, errno);
        const bool written = writeAll(fd, bytes);
        const int error = errno;
        if (close(fd) != 0 || !written)
            return writeFailed(path, written ? errno : error);
        return Success;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return writeFailed(temporary, errno);
    const bool written = writeAll(fd, bytes);
    const int error = errno;
    if (close(fd) != 0 || !written) {
        const int failure = written ? errno : error;
        unlink(temporary.c_str());
        return writeFailed(temporary, failure);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int failure = errno;
        unlink(temporary.c_str());
        return writeFailed(path, failure);
    }
    return Success;
}

Status recognise(const GlyphmereOptions& options)
{
    TesseractRequest request;
    request.image = options.input;
    request.language = options.language;
    request.dictionaries = !options.speller;
    // A filtered page goes to tesseract as a PBM of our own, removed afterwards.
    int filteredFd = -1;
    if (options.filter == PreFilter::None) {
        // tesseract is told the resolution the page was taken at.
        std::string header;
        if (!readAll(options.input, header, kBmpHeaderBytes))
            return Failed;
        request.dpi = bmpResolution(header);
    } else {
        std::string bytes, error;
        InkRaster raster;
        if (!readAll(options.input, bytes))
            return Failed;
        if (!readBmp(bytes, raster, error)) {
            fail(options.input + ": " + error);
            return Failed;
        }
        applyPreFilter(raster, options.filter);
        Status status = Failed;
        const auto filtered = writeLockedTemporary(toPbm(raster), filteredFd, status);
        if (!filtered)
            return status;
        request.image = *filtered;
        request.dpi = raster.dpi;
    }
    // A page without a resolution is read at the one tesseract estimates.
    if (request.dpi == 0)
        request.dpi = estimatedResolution(request);
    std::string tsv, error;
    const TesseractRun run = runTesseract(request, tsv, error);
    if (filteredFd >= 0) {
        unlink(request.image.c_str());
        close(filteredFd);
    }
    if (run != TesseractRun::Done) {
        fail(error);
        return run == TesseractRun::Unavailable ? Unavailable : Failed;
    }
    return writeResult(options.output, options.input,
                       options.format == OcrFormat::Hocr ? compactHocr(tsv) : plainText(tsv));
}

}  // namespace

int runGlyphmere(const std::vector<std::string>& arguments)
{
    std::string error;
    const auto options = parseGlyphmereOptions(arguments, error);
    if (!options) {
        fail(error);
        return Usage;
    }
    try {
        return recognise(*options);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return Failed;
}

}  // namespace platform
