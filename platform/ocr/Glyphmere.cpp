// The OCR program Glyphmere.

#include "platform/ocr/Glyphmere.hpp"

#include "platform/ocr/CompactHocr.hpp"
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

// A new file "<base>XXXXXX" (exclusive, mode 0600) holding `bytes`: its
// path, or "" after a message.
std::string writeNewFile(const std::string& base, const std::string& bytes)
{
    std::string path = base + "XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(path + ": " + std::strerror(errno));
        return {};
    }
    const bool written = writeAll(fd, bytes);
    if (close(fd) != 0 || !written) {
        unlink(path.c_str());
        fail(path + ": cannot write");
        return {};
    }
    return path;
}

// Replaces `path` by a file holding `bytes`, never leaving a partial one.
bool replaceFile(const std::string& path, const std::string& bytes)
{
    const std::string temporary = writeNewFile(path + ".", bytes);
    if (temporary.empty())
        return false;
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return fail(path + ": " + std::strerror(error));
    }
    return true;
}

std::string temporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

Status recognise(const GlyphmereOptions& options)
{
    TesseractRequest request;
    request.image = options.input;
    request.language = options.language;
    request.dictionaries = !options.speller;
    // A filtered page goes to tesseract as a PBM of our own, removed afterwards.
    std::string filtered;
    if (options.filter == PreFilter::None) {
        // tesseract is told the resolution the page was taken at: one it
        // guessed from the letters' size would be said on every page.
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
        filtered = writeNewFile(temporaryFolder() + "/glyphmere-", toPbm(raster));
        if (filtered.empty())
            return Failed;
        request.image = filtered;
        request.dpi = raster.dpi;
    }
    std::string tsv, error;
    const TesseractRun run = runTesseract(request, tsv, error);
    if (!filtered.empty())
        unlink(filtered.c_str());
    if (run != TesseractRun::Done) {
        fail(error);
        return run == TesseractRun::Unavailable ? Unavailable : Failed;
    }
    return replaceFile(options.output, options.format == OcrFormat::Hocr ? compactHocr(tsv) : plainText(tsv))
               ? Success
               : Failed;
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
