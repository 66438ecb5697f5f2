// Output file naming: the next free name by the template, the "On existing
// files" choice, the file-name dialog, folders, appending to a PDF, and the
// reservation of the final name.
//
// A name is made once per output file. From the moment it is chosen the
// temporary name (".part" appended) exists on disk, empty until the document
// grows in it, and reserves the name; the final name appears only when the
// completion moves the whole document over it, so a run killed at any point
// leaves no empty or partial file under a final name. A name is taken when
// its file or its temporary file exists. The reservation is made with
// O_EXCL, so it never truncates or replaces a file that is already there.
// With temporary files turned off ("no-temp-files") the final name itself is
// reserved, empty, and the document written into it.
//
// Numbers follow the order documents were made in: a free number is passed
// over while a later one of the next kSequenceLookahead is taken, so the gap
// a deleted document or a killed run's abandoned one left is not filled by
// a document made after the later ones.

#include "app/output/FileNaming.hpp"

#include "app/output/OutputPaths.hpp"
#include "app/output/PdfAppend.hpp"
#include "app/page/SaveType.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/foundation/UserDefaults.hpp"
#include "platform/graphics/Bitmap.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Responder.hpp"

#include <algorithm>
#include <bit>
#include <iostream>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::localizedString;
using platform::stringWithFormat;

namespace {

// The "On existing files" menu by index.
enum ExistingFiles : int {
    ExistingAskUser = 0,
    ExistingIncreaseSequence = 1,
    ExistingOverwrite = 2,
    ExistingAppend = 3,
    ExistingPrepend = 4,
};

// How long the drawer gets to slide shut before it is taken off the panel,
// when a screen shows it.
constexpr std::chrono::milliseconds kDrawerCloseTime{400};
// How many numbers past a free one are looked at for a later one in use.
constexpr int kSequenceLookahead = 32;

bool fileExists(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// Creates an empty file where none exists; an existing file is left alone.
void reserveFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0)
        close(fd);
}

std::string temporaryPath(const std::string& path)
{
    return path + "." + outputFileType[kTemporaryFileType];
}

// The file, or the temporary file of a document in progress, is there.
bool nameTaken(const std::string& path)
{
    return fileExists(path) || fileExists(temporaryPath(path));
}

// Takes the name `path` on disk for the document to come: its temporary
// file, empty (the final file itself with "no-temp-files"), unless a file is
// there already.
void reserveName(const std::string& path)
{
    reserveFile(platform::UserDefaults::standard().boolForKey(kNoTempFilesKey) ? path : temporaryPath(path));
}

// Every run of slashes becomes one.
std::string collapseSlashes(std::string path)
{
    std::string collapsed;
    collapsed.reserve(path.size());
    for (char c : path)
        if (c != '/' || collapsed.empty() || collapsed.back() != '/')
            collapsed += c;
    return collapsed;
}

// The document's path in `base`: the name cut to what the file system
// takes (said on standard error with `report`), its extension added, single
// slashes.
std::string outputPath(const std::string& base, const std::string& name, const std::string& extension, bool report)
{
    const std::string fitted = fitName(name, extension, outputFileType[kTemporaryFileType]);
    if (fitted != name && report)
        std::cerr << "ondrel: the file name " << platform::printablePath(name + "." + extension)
                  << " is longer than the file system allows; shortened to "
                  << platform::printablePath(fitted + "." + extension) << std::endl;
    return collapseSlashes(stringWithFormat("%@/%@.%@", {base, fitted, extension}));
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The page as the platform's bitmap image, over the page's own pixels (no
// copy): it must not outlive the page or a change of its pixels.
std::shared_ptr<platform::CGImage> pageThumbnail(Image& page)
{
    const std::uint8_t* pixels = page.getRawData();
    if (!pixels || !isPixelFormat(page))
        return nullptr;
    platform::CGColorSpaceRef space = platform::CGColorSpaceCreateWithName(
        page.spp == 1 ? platform::kCGColorSpaceGenericGray : platform::kCGColorSpaceGenericRGB);
    platform::CGDataProviderRef provider =
        platform::CGDataProviderCreateWithData(nullptr, pixels, std::size_t(page.stride()) * std::size_t(page.h), nullptr);
    // No alpha: a fourth sample is skipped; 16-bit samples in the machine's order.
    platform::CGBitmapInfo info = page.spp == 4 ? platform::kCGImageAlphaNoneSkipLast : platform::kCGImageAlphaNone;
    if (page.bps == 16 && std::endian::native == std::endian::little)
        info |= platform::kCGBitmapByteOrder16Little;
    platform::CGImageRef image =
        platform::CGImageCreate(std::size_t(page.w), std::size_t(page.h), page.bps, std::size_t(page.bps) * page.spp,
                                page.stride(), space, info, provider, nullptr, false, platform::kCGRenderingIntentDefault);
    platform::CGDataProviderRelease(provider);
    platform::CGColorSpaceRelease(space);
    if (!image)
        return nullptr;
    return std::shared_ptr<platform::CGImage>(image, platform::CGImageRelease);
}

}  // namespace

void FileNaming::makePanels()
{
    savePanel = std::make_shared<platform::SavePanel>();
    viewBox = std::make_shared<platform::ImageView>();
    drawer = std::make_shared<platform::Drawer>(platform::Size{300, 0}, platform::RectEdge::MinX);
    drawer->setContentView(viewBox);
}

void FileNaming::closeDrawer()
{
    if (drawer)
        drawer->close();
}

void FileNaming::saveAsDialog(image_job& job)
{
    if (s.prefUniqueDatePerFile->isOn())
        scandate = platform::Clock::wallNow();
    job.filename = nextFilename(job, scandate.load());
}

std::optional<std::string> FileNaming::nextFilename(image_job& job, std::chrono::system_clock::time_point date)
{
    std::string folder = runOutput ? runOutput->folder : s.prefFolder->stringValue();
    if (folder.empty() || (folder[0] != '/' && folder[0] != '~'))
        folder = "~/" + folder;
    const std::string base = collapseSlashes(platform::expandTildeInPath(folder));
    const int existing = s.prefOnExistingFiles->indexOfSelectedItem();
    const bool appends = existing == ExistingAppend || existing == ExistingPrepend;
    const std::string extension = formatExtension(job.format);

    std::string firstName;
    // The path of attempt n; `error` gets what the template could not fill.
    const auto attemptPath = [&](int n, std::string& error) {
        std::string name = s.tokenController->getFilenameForPage(job.page, n, job.sheet, date, &job, &error);
        if (n == 1)
            firstName = name;
        else if (name == firstName)
            name = stringWithFormat("%@-%d", {name, n});
        std::string path = outputPath(base, name, extension, n == 1);
        // Folders the name makes stay in the output folder: a link among
        // them does not lead the document elsewhere.
        if (!staysInside(base, folderOf(path))) {
            std::replace(name.begin(), name.end(), '/', '_');
            const std::string inside = outputPath(base, name, extension, false);
            if (n == 1)
                std::cerr << "ondrel: " << platform::printablePath(path) << " lies outside the output folder "
                          << platform::printablePath(base) << "; "
                          << platform::printablePath(platform::lastPathComponent(inside)) << " is used instead"
                          << std::endl;
            path = inside;
        }
        return path;
    };
    const auto taken = [&](const std::string& path) { return nameTaken(path) || naming.wasIssued(path); };
    // Whether a number after n, among the next few, is in use.
    const auto laterNumberTaken = [&](int n) {
        for (int later = n + 1; later <= n + kSequenceLookahead; ++later) {
            std::string error;
            if (taken(attemptPath(later, error)))
                return true;
        }
        return false;
    };

    std::string path;
    bool asked = false;
    int n = 1;
    for (;; ++n) {
        std::string error;
        path = attemptPath(n, error);
        naming.clearStalePartsOnce(folderOf(path));
        if (!error.empty() && runOutput)
            break;  // --output names the file, or keeps the name proposed in its folder
        if (!error.empty()) {
            const auto chosen = editFilename(path, job, error);
            if (!chosen)
                return std::nullopt;
            path = *chosen;
            asked = true;
            break;
        }
        // Pages are added only to PDF files: for any other format adding
        // would replace the file the user meant to keep, so a new name is
        // taken instead.
        const bool nextName = existing == ExistingIncreaseSequence || existing < 0 ||
                              (appends && !formatIsPdf(job.format)) || (existing == ExistingAskUser && runOutput);
        if (!taken(path) && !(nextName && laterNumberTaken(n)))
            break;
        if (!taken(path))
            continue;  // a gap below numbers in use
        if (existing == ExistingAskUser && !runOutput) {
            const auto chosen = editFilename(path, job, "");
            if (!chosen)
                return std::nullopt;
            path = *chosen;
            asked = true;
            break;
        }
        if (!nextName)
            break;
    }
    job.fileSeq = n;
    if (runOutput) {
        // The run's --output answers the question: nothing is asked, and
        // nothing is added to an old file.
        path = runOutputPath(path, extension);
        makeFoldersFor(path);
        reserveName(path);
        naming.issue(path);
        return path;
    }
    makeFoldersFor(path);

    if (s.prefEditFilename->isOn() && !asked) {
        const auto chosen = editFilename(path, job, "");
        if (!chosen)
            return std::nullopt;
        path = *chosen;
    }

    if (appends) {
        while (fileExists(path) && formatIsPdf(job.format)) {
            if (prepAppend(path.c_str(), job.appendXref, job.appendObjBase, job.appendPages, job.appendPageCount)) {
                if (existing == ExistingPrepend)
                    job.appendPages = -job.appendPages;
                break;
            }
            const auto chosen = editFilename(path, job, localizedString("Could not open file to add pages"));
            if (!chosen)
                return std::nullopt;
            path = *chosen;
        }
    }

    reserveName(path);
    naming.issue(path);
    return path;
}

std::optional<std::string> FileNaming::editFilename(const std::string& path, image_job& job,
                                                    const std::string& message)
{
    savePanel->setMessage(message);
    savePanel->setTitle(localizedString("Save As..."));
    savePanel->setPrompt(localizedString("OK"));
    savePanel->setCanCreateDirectories(true);
    // The drawer's thumbnail is for a window: a headless run makes none.
    if (job.image && !platform::Application::shared().isHeadless())
        viewBox->setImage(pageThumbnail(*job.image));
    drawer->setParentWindow(savePanel);
    drawer->open();

    const std::size_t slash = path.find_last_of('/');
    savePanel->setDirectory(slash == std::string::npos ? std::string() : path.substr(0, slash));
    savePanel->setNameFieldStringValue(platform::lastPathComponent(path));
    // Only a person at a screen sees the drawer slide shut; a headless run
    // (or a test's responder) answers at once and has nothing to wait for,
    // so a run naming one file a page is not held 0.4 s a file.
    const bool onScreen = platform::Responder::presents();
    const int code = savePanel->runModal();

    drawer->close();
    if (onScreen)
        platform::RunLoop::current().runMode(platform::kDefaultRunLoopMode, kDrawerCloseTime, false);
    drawer->setParentWindow(nullptr);
    viewBox->setImage(nullptr);

    // A quit ended the question: the document keeps the name proposed, as
    // a dialog opened while quitting takes it, so its pages are written.
    if (code == platform::kModalResponseAbort && platform::Application::shared().isTerminating())
        return path;
    if (code != platform::kModalResponseOK)
        return std::nullopt;
    std::string chosen = savePanel->path();
    const std::string extension = formatExtension(job.format);
    if (platform::pathExtension(chosen) != extension)
        chosen = stringWithFormat("%@.%@", {chosen, extension});
    return chosen;
}

std::string FileNaming::prepareNewFile(const std::string& path)
{
    if (!platform::UserDefaults::standard().boolForKey(kNoTempFilesKey))
        return temporaryPath(path);
    reserveFile(path);
    return path;
}

void FileNaming::setRunOutput(const std::string& path)
{
    struct stat info;
    const bool folder = path.ends_with('/') || (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
    const std::size_t slash = path.find_last_of('/');
    runOutput = folder ? RunOutput{path, "", 0}
                       : RunOutput{slash == std::string::npos ? "." : path.substr(0, slash + 1), path, 0};
}

std::string FileNaming::runOutputPath(const std::string& path, const std::string& extension)
{
    if (runOutput->file.empty())
        return path;
    // As the save panel takes a typed name: the format's extension is
    // added unless the name ends in it.
    std::string name = runOutput->file;
    std::string suffix;
    if (!extension.empty())
        suffix.append(".").append(extension);
    if (!name.ends_with(suffix))
        name += suffix;
    if (++runOutput->named > 1)
        name.insert(name.size() - suffix.size(), std::string("-").append(std::to_string(runOutput->named)));
    return name;
}
