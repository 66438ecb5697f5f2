// Text recognition of a page through the OCR program Glyphmere.
//
// The hand-over file is made by mkostemp (exclusive, mode 0600), held locked
// while the pass runs and written through its descriptor; the program writes
// its result over it. A pass counts only when the program ended with status 0
// within its time and left a result that is neither empty nor still the image
// we wrote. Hand-over files a killed run left (nobody holds them locked) are
// removed at the first pass of a later run.

#include "app/output/TextRecognition.hpp"

#include "app/output/ChildProcess.hpp"
#include "app/output/LanguageDetection.hpp"
#include "image/Colorspace.hpp"
#include "image/ImageCodec.hpp"
#include "processing/AutoColor.hpp"
#include "processing/Bilevel.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/FileWrite.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/Verbosity.hpp"
#include "platform/ocr/Glyphmere.hpp"
#include "platform/ocr/HandOverFiles.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/file.h>

namespace {

// Menu tag to language code ("langtr"); entry 0 has no menu item.
constexpr const char* kLanguageCodes[] = {
    "nl", "en", "fr", "de", "it", "pt", "es", "sv", "da", "no", "pl", "ru", "tr", "bg",
    "cs", "et", "hu", "hr", "lv", "lt", "ro", "sl", "uk", "sr", "fi", "nl", "digits", "digits+",
};

// Black and white by local contrast; pixels above this level stay white.
constexpr uint8_t kWhiteAbove = 190;

// Rows of a deeper page converted to grey at a time.
constexpr int kGrayBandRows = 64;

// The page's grey levels in a new 8-bit image, converted band by band, so
// that a colour page is never held twice at full depth. Each pixel converts
// on its own, so the result is the page's own conversion to grey.
Image grayCopy(Image& page)
{
    const uint8_t* pixels = page.getRawData();
    Image gray;
    gray.copyMeta(page);
    gray.spp = 1;
    gray.bps = 8;
    gray.rowstride = 0;
    if (!pixels)
        return gray;
    gray.resize(page.w, page.h, 0);
    const uint32_t from = page.stride(), to = gray.stride();
    Image band;
    for (int y = 0; y < page.h; y += kGrayBandRows) {
        const int rows = std::min(kGrayBandRows, page.h - y);
        band.copyMeta(page);
        band.rowstride = 0;
        band.resize(page.w, rows, from);
        std::memcpy(band.getRawData(), pixels + uint64_t(y) * from, uint64_t(rows) * from);
        colorspace_by_name(band, "gray8", 127);  // the threshold is unused for grey
        std::memcpy(gray.getRawData() + uint64_t(y) * to, band.getRawData(), uint64_t(rows) * to);
    }
    gray.setRawData();
    return gray;
}

// The page as the program wants it: 1 bit, dark text on white, isolated
// pixels removed. `pageRead` runs once the page has been read for the last
// time.
Image cleanCopy(Image& page, const std::function<void()>& pageRead)
{
    const bool bilevel = page.spp == 1 && page.bps == 1;
    Image copy = bilevel ? Image(page) : grayCopy(page);
    if (pageRead)
        pageRead();
    if (bilevel) {
        colorspace_grayX_to_gray8(copy);
    } else {
        bilevelize2(copy);
        colorspace_gray8_threshold(copy, kWhiteAbove);
    }
    colorspace_gray8_denoise_neighbours(copy, true);
    autoInvert(copy);
    colorspace_gray8_to_gray1(copy, 127);
    return copy;
}

std::string encoded(Image& image, const char* codec)
{
    std::ostringstream bytes;
    if (!ImageCodec::Write(&bytes, image, codec, codec))
        return {};
    return bytes.str();
}

std::optional<std::string> readAll(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            close(fd);
            if (got < 0)
                return std::nullopt;
            return bytes;
        }
        bytes.append(chunk, size_t(got));
    }
}

// The prepared page as "<folder>/ocr-error-<page>.png", for the user to see
// what the program was given; nothing without a folder, and an existing file
// there stays as it is.
void keepDiagnosisCopy(Image& prepared, int pageNumber, const std::string& folder)
{
    if (folder.empty())
        return;
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        mkdir(folder.substr(0, slash).c_str(), 0700);
        if (slash == std::string::npos)
            break;
    }
    const std::string path = folder + "/ocr-error-" + std::to_string(pageNumber) + ".png";
    const std::string png = encoded(prepared, "png");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << platform::printablePath(path) << ": diagnosis copy not written: " << std::strerror(errno)
                  << std::endl;
        return;
    }
    const bool written = !png.empty() && platform::writeAll(fd, png);
    if (close(fd) != 0 || !written) {
        std::cerr << platform::printablePath(path) << ": diagnosis copy not written" << std::endl;
        unlink(path.c_str());
    }
}

// How one run of the program ended.
enum class ProgramRun { Done, Failed, Unavailable };

// What the child wrote on its standard error, from the start of `fd`.
std::string writtenTo(int fd)
{
    std::string text;
    char chunk[4096];
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(chunk, size_t(got));
        at += got;
    }
}

// Passes the program's messages on. On a page it recognised, the lines that
// are not its own are tesseract's notes (a resolution it estimated, the
// diacritics it found): a developer's, for a verbose run. After a failure
// every line is passed on, as it may say why.
void passOn(const std::string& said, bool recognised)
{
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (recognised && line.rfind(platform::kGlyphmereMessage, 0) != 0)
            platform::developerNote("tesseract: " + line);
        else
            std::cerr << line << std::endl;
    }
}

// Runs the program on the hand-over file and waits for it. Its messages are
// held back (in a memory file, which never fills up as a pipe would) and
// passed on unless recognition is unavailable, which `reason` then tells.
ProgramRun runProgram(const OcrEnvironment& env, const std::vector<std::string>& arguments, std::string& reason)
{
    const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int messages = memfd_create("ocr-messages", MFD_CLOEXEC);
    ChildSpec spec;
    spec.program = env.program;
    spec.arguments = arguments;
    spec.standardInput = nothing;
    spec.standardError = messages;
    spec.cpuLimit = rlimit{kOcrCpuSoftLimit, kOcrCpuHardLimit};
    // The program runs tesseract as its own child: past the time limit both go.
    spec.ownProcessGroup = true;
    const ChildStart start = startChild(spec);
    if (nothing >= 0)
        close(nothing);
    const auto heldBack = [messages] {
        std::string text = messages >= 0 ? writtenTo(messages) : std::string();
        if (messages >= 0)
            close(messages);
        return text;
    };
    if (start.startError) {
        heldBack();
        std::cerr << "fork failed. Error: " << std::strerror(start.startError) << std::endl;
        return ProgramRun::Failed;
    }
    if (start.limitError)
        std::cerr << "failed to set limits " << start.limitError << " " << std::strerror(start.limitError)
                  << std::endl;
    if (start.execError) {
        heldBack();
        // The program is not installed: no page will fare better.
        if (start.execError == ENOENT || start.execError == EACCES) {
            reason = env.program + ": " + std::strerror(start.execError);
            return ProgramRun::Unavailable;
        }
        std::cerr << "exec failed. Error: " << start.execError << ", " << std::strerror(start.execError)
                  << std::endl;
        return ProgramRun::Failed;
    }
    const std::optional<int> status = waitChildFor(start.pid, env.timeLimit, true);
    const std::string said = heldBack();
    if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == kOcrUnavailableStatus) {
        reason = said.substr(0, said.find('\n'));
        return ProgramRun::Unavailable;
    }
    passOn(said, status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    if (!status) {
        std::cerr << platform::printablePath(env.program) << ": no result within " << env.timeLimit.count()
                  << " ms, stopped" << std::endl;
        return ProgramRun::Failed;
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        return ProgramRun::Done;
    if (WIFEXITED(*status))
        std::cerr << platform::printablePath(env.program) << ": ended with status " << WEXITSTATUS(*status)
                  << std::endl;
    else if (WIFSIGNALED(*status))
        std::cerr << platform::printablePath(env.program) << ": ended by signal " << WTERMSIG(*status) << std::endl;
    return ProgramRun::Failed;
}

// Removes, in `folder`, the temporary files of recognition that nobody holds
// locked: a killed run left them (platform/ocr/HandOverFiles.hpp). Only the
// user's own regular files are looked at.
void removeAbandonedHandOvers(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const int at = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!name.starts_with(platform::kHandOverPrefix) && !name.starts_with(platform::kOcrProgramPrefix))
            continue;
        const int fd = openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {}, named {};
        // Locked by us, the file is ours to remove: still the one the name
        // leads to, and not held by the run that made it.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 && fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            unlinkat(at, name.c_str(), 0);
        close(fd);
    }
    closedir(dir);
}

// removeAbandonedHandOvers, once per folder and run.
void removeAbandonedHandOversOnce(const std::string& folder)
{
    static std::mutex lock;
    static std::set<std::string> cleared;
    std::lock_guard guard(lock);
    if (cleared.insert(folder).second)
        removeAbandonedHandOvers(folder);
}

// A temporary folder that refused the hand-over file this way refuses every
// page: full, over quota or the file-size limit, read-only, forbidden, gone.
bool folderRefusesEveryPage(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EROFS || error == EACCES ||
           error == EPERM || error == ENOENT || error == ENOTDIR;
}

// One pass over the prepared page: the program's result, or no text.
Recognition runPass(Image& prepared, const std::string& bmp, int pageNumber, const std::string& language,
                    const std::string& format, int mode, bool speller, const OcrEnvironment& env)
{
    Recognition pass;
    removeAbandonedHandOversOnce(env.temporaryFolder);
    std::string path;
    const int fd = platform::createLockedTemporary(env.temporaryFolder + "/" + platform::kHandOverPrefix, path);
    const bool handedOver = fd >= 0 && platform::writeAll(fd, bmp);
    if (!handedOver) {
        const int error = errno;
        const std::string why = platform::printablePath(fd < 0 ? env.temporaryFolder : path) +
                                (fd < 0 ? ": cannot make the OCR hand-over file: "
                                        : ": cannot write the OCR hand-over file: ") +
                                std::strerror(error);
        if (fd >= 0) {
            unlink(path.c_str());
            close(fd);
        }
        // As with the program missing: no page will fare better, which the
        // run says once.
        if (folderRefusesEveryPage(error)) {
            pass.unavailable = true;
            pass.reason = why;
            return pass;
        }
        std::cerr << why << std::endl;
        keepDiagnosisCopy(prepared, pageNumber, env.diagnosisFolder);
        return pass;
    }
    const ProgramRun run =
        runProgram(env, ocrCommandLine(env.program, language, format, path, mode, speller), pass.reason);
    if (run == ProgramRun::Done) {
        pass.text = readAll(path);
        if (!pass.text)
            std::cerr << platform::printablePath(path) << ": OCR result unreadable" << std::endl;
        else if (pass.text->empty() || *pass.text == bmp) {
            std::cerr << platform::printablePath(env.program) << ": left no result" << std::endl;
            pass.text.reset();
        }
    }
    pass.unavailable = run == ProgramRun::Unavailable;
    unlink(path.c_str());
    close(fd);
    if (!pass.text && !pass.unavailable)
        keepDiagnosisCopy(prepared, pageNumber, env.diagnosisFolder);
    return pass;
}

// The user's cache folder for the program: "$XDG_CACHE_HOME/ondrel", else
// "~/.cache/ondrel".
std::string cacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    return (cache && cache[0] == '/' ? std::string(cache) : platform::homeDirectory() + "/.cache") + "/ondrel";
}

}  // namespace

OcrEnvironment OcrEnvironment::standard(bool keepDiagnosis)
{
    const std::string resources = platform::Bundle::main().resourcePath();
    const char* tmp = std::getenv("TMPDIR");
    OcrEnvironment env;
    env.program = resources + "/Glyphmere.app/Contents/MacOS/Glyphmere";
    env.script = resources + "/OCR.vxr";
    env.temporaryFolder = tmp && *tmp ? tmp : "/tmp";
    if (keepDiagnosis)
        env.diagnosisFolder = cacheFolder();
    return env;
}

std::string ocrLanguageCode(int tag)
{
    if (tag >= 0 && size_t(tag) < std::size(kLanguageCodes))
        return kLanguageCodes[tag];
    return "en";
}

std::vector<std::string> ocrCommandLine(const std::string& program, const std::string& language,
                                        const std::string& format, const std::string& file, int mode,
                                        bool speller)
{
    std::vector<std::string> arguments{program, "-l", language, "-f", format, "-o", file, file};
    if (mode == 1)
        arguments.emplace_back("--dotmatrix");
    else if (mode == 2)
        arguments.emplace_back("--fax");
    if (speller)
        arguments.emplace_back("--speller");
    return arguments;
}

Recognition recognizePage(Image& page, int pageNumber, const OcrSettings& settings, const OcrEnvironment& environment,
                          const std::function<void()>& pageRead)
{
    try {
        Image prepared = cleanCopy(page, pageRead);
        // A page whose file gave no resolution goes without one, and the
        // OCR program has tesseract estimate it from the letters: told a
        // stand-in (the import's 72 dpi for a page taken at 300), tesseract
        // lays the page out at the wrong size and loses words.
        if (prepared.resolution_assumed)
            prepared.setResolution(0, 0);
        const std::string bmp = encoded(prepared, "bmp");
        if (bmp.empty()) {
            std::cerr << "page " << pageNumber << ": cannot encode the page for the OCR program" << std::endl;
            return {};
        }
        std::string language = ocrLanguageCode(settings.languageTag);
        if (settings.languageTag < 0) {
            Recognition detection =
                runPass(prepared, bmp, pageNumber, language, "text", settings.mode, true, environment);
            if (!detection.text)
                return detection;
            const std::string detected = detectLanguage(environment.script, *detection.text);
            if (!detected.empty())
                language = detected;
        }
        return runPass(prepared, bmp, pageNumber, language, "hocr", settings.mode, !settings.dictSpelling,
                       environment);
    } catch (const std::exception& e) {
        std::cerr << "page " << pageNumber << ": text recognition failed: " << e.what() << std::endl;
    } catch (...) {
        std::cerr << "page " << pageNumber << ": text recognition failed" << std::endl;
    }
    return {};
}
