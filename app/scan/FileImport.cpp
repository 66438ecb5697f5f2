// File import: reading the pages of image files into a batch.

#include "app/scan/FileImport.hpp"

#include "app/page/ImageJob.hpp"
#include "app/panels/Progress.hpp"
#include "image/CodecNotes.hpp"
#include "image/Colorspace.hpp"
#include "image/FileInput.hpp"
#include "image/ImageCodec.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/graphics/ImageBridge.hpp"
#include "platform/graphics/ImageSource.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

using platform::localizedString;

namespace {

// Alpha is dropped at this threshold when a page goes to RGB.
constexpr uint8_t kAlphaThreshold = 127;
// The resolution a page without one is taken to have.
constexpr int kDefaultDpi = 72;

// Why the path names nothing to import, or nothing when it is a regular
// file with data. Asked before the file is opened: opening a FIFO waits for
// a writer that may never come, and opening a device may act on it.
std::optional<std::string> notImportable(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? std::string("no such file") : std::string("cannot be opened: ") + std::strerror(errno);
    if (S_ISDIR(info.st_mode))
        return "is a folder, not a file";
    if (S_ISFIFO(info.st_mode))
        return "is a FIFO, not a regular file";
    if (S_ISSOCK(info.st_mode))
        return "is a socket, not a regular file";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        return "is a device, not a regular file";
    if (!S_ISREG(info.st_mode))
        return "is not a regular file";
    if (info.st_size == 0)
        return "the file is empty";
    return std::nullopt;
}

}  // namespace

FileImport::FileImport(ImportDelegate& importDelegate, Progress& panel) : delegate(importDelegate), progress(panel) {}

FileImport::~FileImport()
{
    std::unique_lock<std::mutex> guard(lock);
    idle.wait(guard, [this] { return !serving; });
    guard.unlock();
    if (thread.joinable())
        thread.join();
}

void FileImport::start(std::vector<std::string> paths, ScanDoneDelegate* client)
{
    progress.setTitle(localizedString("Importing files"));
    progress.setHeadline(localizedString("Importing data from image files."));
    progress.setInfo("");
    platform::ProgressIndicator& bar = progress.indicator();
    bar.stopAnimation();
    bar.setDoubleValue(0);
    bar.setIndeterminate(false);
    progress.setCancelTarget([this] { cancel(); });
    progress.frontAndShowModal(true);

    std::lock_guard<std::mutex> guard(lock);
    requests.push_back({std::move(paths), client});
    if (serving)
        return;  // the running import thread takes it after its current request
    // A thread that served earlier requests has left its loop (serving is
    // false), so this join returns at once.
    if (thread.joinable())
        thread.join();
    serving = true;
    thread = platform::startThread("openFileThread", [this] { openFileThread(); });
}

void FileImport::stop()
{
    stopping = true;
    std::lock_guard<std::mutex> guard(lock);
    requests.clear();
}

void FileImport::cancel()
{
    cancelled = true;
}

void FileImport::openFileThread()
{
    for (;;) {
        Request request;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (requests.empty()) {
                serving = false;
                idle.notify_all();
                return;
            }
            request = std::move(requests.front());
            requests.pop_front();
        }
        importFiles(request);
    }
}

void FileImport::importFiles(const Request& request)
{
    const std::vector<std::string>& paths = request.paths;
    delegate.beginBatch(request.client);
    // A Cancel meant the request before: this one reads from its start.
    cancelled = false;
    importing = request.client;
    platform::ProgressIndicator& bar = progress.indicator();
    int page = 1;
    // Pages are read under catches of their own; this one keeps the batch
    // ending with its marker whatever else fails (no memory for a job).
    try {
        for (size_t i = 0; i < paths.size(); ++i) {
            const std::string& path = paths[i];
            if (halted()) {
                const std::string what = std::string(stopping ? "stopped" : "cancelled") + "; " +
                                         std::to_string(paths.size() - i) + " of " + std::to_string(paths.size()) +
                                         " files are not read";
                std::cerr << "import: " << what << std::endl;
                delegate.importFailed(request.client, what);
                break;
            }
            bar.setDoubleValue(double(i * 100 / paths.size()));
            bar.display();
            CodecRefusal refusal;
            if (const auto why = notImportable(path))
                skipped(path, 0, *why);
            else if (readWithCodecs(path, page, refusal) != 0)
                continue;
            else if (refusal.implausible)
                skipped(path, 0, "the file cannot hold the image it declares" + refusal.why);
            else if (!readWithPlatform(path, paths.size() == 1, page))
                skipped(path, 0, halted() ? haltedWhy() : "no image in it can be read" + refusal.why);
        }
    } catch (const std::exception& error) {
        const std::string what = error.what() + std::string("; the remaining files are not read");
        std::cerr << "import: " << what << std::endl;
        delegate.importFailed(request.client, what);
    }
    bar.setDoubleValue(100);
    bar.setIndeterminate(true);
    bar.setUsesThreadedAnimation(true);
    bar.startAnimation();
    delegate.queueEnd(kRealEndMarker);
}

int FileImport::readWithCodecs(const std::string& path, int& page, CodecRefusal& refusal)
{
    int count = 1;
    // What the codecs warn of is said with the file's name and the page.
    CodecWarnings warnings;
    for (int j = 0; j < count; ++j) {
        if (halted()) {
            // The pages not read are lost to this batch; the file still counts as read.
            skipped(path, j + 1, haltedWhy());
            return std::max(count, 1);
        }
        auto image = std::make_unique<Image>();
        int n = 0;
        // A codec that keeps the stream (negative result) owns it from then
        // on, so the stream is a heap object handed over by release().
        std::unique_ptr<std::istream> stream = openFileInput(path);
        if (!*stream)
            return 0;
        // Why a codec threw on the page; on the first page it is said only
        // when the platform reader cannot read the file either.
        std::string thrown;
        try {
            const int r = ImageCodec::Read(stream.get(), *image, "", "", j);
            if (r < 0)
                stream.release();
            n = std::abs(r);
        } catch (const std::exception& error) {
            thrown = error.what();
            if (j > 0)
                skipped(path, j + 1, thrown);
        }
        if (j == 0)
            count = n;
        delegate.importReading(path, j + 1, count);
        std::string told = j == 0 && !thrown.empty() ? " (" + thrown : "";
        for (const std::string& warning : warnings.take()) {
            if (n == 0)
                told += (told.empty() ? " (" : "; ") + warning;
            else
                std::cerr << "import: " << platform::printablePath(path) << ", image " << j + 1 << ": " << warning << std::endl;
        }
        if (!told.empty())
            told += ")";
        if (n == 0) {
            // A first page that reads nothing leaves the file to the platform
            // reader; why the codec refused it goes with the file's line.
            if (j == 0)
                refusal = {told, warnings.sawImplausibleData()};
            else if (thrown.empty())
                skipped(path, j + 1, "cannot be read" + told);
            continue;
        }
        if (image->xres <= 0 || image->yres <= 0) {
            image->setResolution(kDefaultDpi, kDefaultDpi);
            image->resolution_assumed = true;
        }
        queuePage(std::move(image), path, j + 1, page);
    }
    return count;
}

bool FileImport::readWithPlatform(const std::string& path, bool onlyFile, int& page)
{
    // A stop ends the platform reader too, however large the file.
    platform::CGImageSourceRef source = platform::CGImageSourceCreateWithURL(path, [this] { return halted(); });
    if (!source)
        return false;
    const size_t count = platform::CGImageSourceGetCount(source);
    for (size_t k = 0; k < count; ++k) {
        delegate.importReading(path, int(k + 1), int(count));
        if (onlyFile)
            progress.indicator().setDoubleValue(double(k * 100 / count));
        std::unique_ptr<Image> image;
        try {
            platform::CGImageRef frame = platform::CGImageSourceCreateImageAtIndex(source, k);
            if (!frame) {
                skipped(path, int(k + 1), "cannot be decoded");
                continue;
            }
            image.reset(platform::cgImage2Lumiq(frame));
            platform::CGImageRelease(frame);
        } catch (const std::exception& error) {
            skipped(path, int(k + 1), error.what());
            continue;
        }
        const platform::CGImageSourceProperties properties = platform::CGImageSourceCopyPropertiesAtIndex(source, k);
        if (properties.dpiWidth) {
            const int x = int(*properties.dpiWidth);
            image->setResolution(x, properties.dpiHeight ? int(*properties.dpiHeight) : x);
        }
        queuePage(std::move(image), path, int(k + 1), page);
    }
    platform::CGImageSourceRelease(source);
    return count > 0;
}

void FileImport::queuePage(std::unique_ptr<Image> image, const std::string& path, int imageIndex, int& page)
{
    // A reader that could not render the page (a PDF page the renderer
    // failed on) hands an image without area, which the queue would drop.
    if (image->w < 1 || image->h < 1) {
        skipped(path, imageIndex, "the page has no pixels");
        return;
    }
    try {
        if (image->spp > 3)
            colorspace_by_name(*image, "rgb", kAlphaThreshold);
    } catch (const std::exception& error) {
        skipped(path, imageIndex, error.what());
        return;
    }
    delegate.queueImage(std::move(image), page++, 0, 0, false, true, true, path);
}

void FileImport::skipped(const std::string& path, int image, const std::string& why)
{
    const std::string what = image > 0 ? platform::printablePath(path) + ", image " + std::to_string(image) + ": " +
                                             why + "; page skipped"
                                       : platform::printablePath(path) + ": " + why + "; file skipped";
    std::cerr << "import: " << what << std::endl;
    if (image > 0)
        delegate.importImageSkipped();
    delegate.importFailed(importing, what);
}
