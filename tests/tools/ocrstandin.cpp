// A stand-in for the OCR program in the application's tests: it records how
// it was started and answers as the test asks, through its environment.
//
//   OCR_STANDIN_LOG     file that gets, per run, one line of the arguments
//                       (tab-separated, argument 0 first) and one line
//                       "stdin=<target> cpu=<soft>/<hard> fds=<list>
//                       locked=yes|no", the last whether another process
//                       holds the input file locked (flock)
//   OCR_STANDIN_ACTION  "exitN": say so on standard error and end with
//                       status N ("exit3", "exit69"); "hang": read standard
//                       input to its end, then wait forever; "hangwithchild":
//                       start a child that waits forever, as the OCR program
//                       runs tesseract, write its process id to the file
//                       OCR_STANDIN_CHILD names, then wait forever;
//                       "noresult": end with 0 leaving the file alone;
//                       "empty": truncate the file and end with 0; unset:
//                       answer
//   OCR_STANDIN_TEXT    file whose bytes answer a "-f text" pass
//   OCR_STANDIN_HOCR    file whose bytes answer a "-f hocr" pass
//
// The answer replaces the file named after "-o" (argument 6); without an
// answer file it is a one-word hOCR line.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The descriptors the stand-in was started with, in numeric order.
std::string openDescriptors()
{
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return "?";
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own)
            fds.insert(std::atoi(entry->d_name));
    closedir(dir);
    std::string list;
    for (const int fd : fds)
        list.append(list.empty() ? "" : ",").append(std::to_string(fd));
    return list;
}

// Whether another process holds the file locked.
bool heldLocked(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0;
    close(fd);
    return held;
}

void record(const char* log, int argc, char** argv)
{
    const std::string fds = openDescriptors();
    std::ofstream out(log, std::ios::app);
    for (int i = 0; i < argc; ++i)
        out << (i ? "\t" : "") << argv[i];
    char target[4096] = {0};
    if (readlink("/proc/self/fd/0", target, sizeof target - 1) < 0)
        std::strcpy(target, "?");
    rlimit cpu{};
    getrlimit(RLIMIT_CPU, &cpu);
    out << "\nstdin=" << target << " cpu=" << cpu.rlim_cur << "/" << cpu.rlim_max << " fds=" << fds
        << " locked=" << (argc > 7 && heldLocked(argv[7]) ? "yes" : "no") << "\n";
}

std::string answer(const std::string& format)
{
    const char* file = std::getenv(format == "text" ? "OCR_STANDIN_TEXT" : "OCR_STANDIN_HOCR");
    if (!file)
        return "<p title=\"bbox 10 10 90 40\"><span title=\"bbox 10 10 90 40\">standin</span></p>\n";
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* log = std::getenv("OCR_STANDIN_LOG"))
        record(log, argc, argv);
    const std::string action = std::getenv("OCR_STANDIN_ACTION") ? std::getenv("OCR_STANDIN_ACTION") : "";
    if (action.rfind("exit", 0) == 0) {
        std::fprintf(stderr, "ocr stand-in: %s\n", action.c_str());
        return std::atoi(action.c_str() + 4);
    }
    if (action == "hang") {
        char byte;
        while (read(0, &byte, 1) > 0) {
        }
        while (true)
            pause();
    }
    if (action == "hangwithchild") {
        const pid_t child = fork();
        if (child == 0) {
            while (true)
                pause();
        }
        if (const char* file = std::getenv("OCR_STANDIN_CHILD"))
            std::ofstream(file) << child << "\n";
        while (true)
            pause();
    }
    if (argc < 8 || action == "noresult")
        return 0;
    std::ofstream out(argv[6], std::ios::binary | std::ios::trunc);
    if (action != "empty")
        out << answer(argv[4]);
    return out.good() ? 0 : 1;
}
