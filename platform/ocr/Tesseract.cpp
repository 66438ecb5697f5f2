// Running tesseract for the OCR program.

#include "platform/ocr/Tesseract.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

// The tesseract that runs now, 0 when none: SIGTERM ends it with us.
volatile sig_atomic_t runningTesseract = 0;

void endTesseractAndTerminate(int)
{
    if (const pid_t pid = runningTesseract; pid > 0)
        kill(pid, SIGKILL);
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
}

// The library that runs tesseract's parallel regions inline, from this
// program's bundle; "" when it is missing or its path cannot stand in
// LD_PRELOAD, which splits at spaces and colons (tesseract then runs as it is).
std::string serialOpenMpLibrary()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string path(self, size_t(length));
    path = path.substr(0, path.rfind('/') + 1) + GLYPHMERE_SERIAL_OPENMP;
    if (path.find_first_of(" :\t\n") != std::string::npos || access(path.c_str(), R_OK) != 0)
        return {};
    return path;
}

// The environment with OMP_THREAD_LIMIT=1 in place of any value it had, the
// inline parallel regions preloaded after what is preloaded already, and
// malloc's heap on transparent huge pages: tesseract's model and working
// buffers otherwise take some 12,000 page faults a page, which cost more
// than the few more megabytes of memory.
std::vector<std::string> childEnvironment()
{
    std::vector<std::string> env;
    std::string preload = serialOpenMpLibrary(), tunables = "glibc.malloc.hugetlb=1";
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "OMP_THREAD_LIMIT=", 17) == 0)
            continue;
        if (std::strncmp(*e, "LD_PRELOAD=", 11) == 0 && !preload.empty()) {
            preload = std::string(*e + 11) + " " + preload;
            continue;
        }
        if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) == 0) {
            tunables = std::string(*e + 15) + ":" + tunables;
            continue;
        }
        env.emplace_back(*e);
    }
    env.emplace_back("OMP_THREAD_LIMIT=1");
    env.push_back("GLIBC_TUNABLES=" + tunables);
    if (!preload.empty())
        env.push_back("LD_PRELOAD=" + preload);
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs tesseract with `args` (its name first) and collects what it writes
// to `captured` (standard output or standard error) into `text`. Its other
// stream goes to ours when that is standard error, and is dropped when it
// is standard output.
TesseractRun runCapturing(std::vector<std::string> args, int captured, std::string& text, std::string& error)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return TesseractRun::Failed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (captured == STDERR_FILENO)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], captured);
    std::vector<std::string> env = childEnvironment();
    // SIGTERM waits until the new tesseract is known to its handler; the
    // child starts with the mask we had.
    sigset_t term, before;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &before);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "tesseract", &actions, &attributes, pointers(args).data(), pointers(env).data());
    if (spawned == 0)
        runningTesseract = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        error = std::string("cannot run tesseract: ") + std::strerror(spawned);
        return spawned == ENOENT || spawned == EACCES ? TesseractRun::Unavailable : TesseractRun::Failed;
    }

    char chunk[65536];
    while (true) {
        const ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk, size_t(got));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            runningTesseract = 0;
            error = std::string("cannot wait for tesseract: ") + std::strerror(errno);
            return TesseractRun::Failed;
        }
    runningTesseract = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = WIFEXITED(status) ? "tesseract ended with status " + std::to_string(WEXITSTATUS(status))
                                  : "tesseract ended by signal " + std::to_string(WTERMSIG(status));
        return TesseractRun::Failed;
    }
    return TesseractRun::Done;
}

}  // namespace

void endTesseractOnTermination()
{
    struct sigaction action {};
    action.sa_handler = endTesseractAndTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

std::string tessdataFolder()
{
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    return prefix && *prefix ? prefix : GLYPHMERE_TESSDATA;
}

std::vector<std::string> tesseractArguments(const TesseractRequest& request)
{
    std::vector<std::string> args{"tesseract", request.image, "stdout", "-l", request.language->tesseract};
    if (request.dpi > 0)
        args.insert(args.end(), {"--dpi", std::to_string(request.dpi)});
    if (request.language->whitelist)
        args.insert(args.end(), {"-c", std::string("tessedit_char_whitelist=") + request.language->whitelist});
    if (!request.dictionaries)
        args.insert(args.end(), {"-c", "load_system_dawg=0", "-c", "load_freq_dawg=0"});
    args.emplace_back("tsv");
    return args;
}

TesseractRun runTesseract(const TesseractRequest& request, std::string& tsv, std::string& error)
{
    const std::string data = tessdataFolder() + "/" + request.language->tesseract + ".traineddata";
    struct stat info;
    if (stat(data.c_str(), &info) != 0) {
        error = "no language data for \"" + std::string(request.language->code) + "\" (" + data +
                "): install the package " + languagePackage(*request.language);
        return TesseractRun::Unavailable;
    }
    return runCapturing(tesseractArguments(request), STDOUT_FILENO, tsv, error);
}

int estimatedResolution(const TesseractRequest& request)
{
    std::string said, error;
    if (runCapturing({"tesseract", request.image, "stdout", "-l", request.language->tesseract, "--psm", "2"},
                     STDERR_FILENO, said, error) != TesseractRun::Done)
        return 0;
    const std::string note = "Estimating resolution as ";
    const size_t at = said.find(note);
    if (at == std::string::npos)
        return 0;
    const long dpi = std::strtol(said.c_str() + at + note.size(), nullptr, 10);
    return dpi > 0 && dpi <= INT_MAX ? int(dpi) : 0;
}

}  // namespace platform
