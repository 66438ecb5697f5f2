// The fatal-signal handler that writes crash logs.

#include "app/services/CrashLog.hpp"

#include "platform/foundation/Children.hpp"
#include "platform/foundation/Paths.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Frames of the backtrace; deeper stacks are cut.
constexpr int kMaxFrames = 64;
constexpr std::size_t kMaxLogPath = 4096;

// Set once, before the handler is installed; read only by the handler.
char logPath[kMaxLogPath];

void writeText(int fd, const char* text)
{
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = write(fd, text, left);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        text += n;
        left -= std::size_t(n);
    }
}

// Decimal digits without stdio, which a signal handler must not use.
void writeNumber(int fd, long long value)
{
    char digits[24];
    int at = int(sizeof digits) - 1;
    digits[at] = '\0';
    const bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        digits[--at] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude > 0 && at > 1);
    if (negative)
        digits[--at] = '-';
    writeText(fd, digits + at);
}

void writeTwoDigits(int fd, long long value)
{
    if (value < 10)
        writeText(fd, "0");
    writeNumber(fd, value);
}

// "YYYY-MM-DD hh:mm:ss UTC" by arithmetic alone: gmtime is not safe in a
// signal handler. Days to a civil date as in the proleptic Gregorian calendar.
void writeUtcTime(int fd, long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long shiftedMonth = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const long long month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    writeNumber(fd, year);
    writeText(fd, "-");
    writeTwoDigits(fd, month);
    writeText(fd, "-");
    writeTwoDigits(fd, day);
    writeText(fd, " ");
    writeTwoDigits(fd, rest / 3600);
    writeText(fd, ":");
    writeTwoDigits(fd, rest / 60 % 60);
    writeText(fd, ":");
    writeTwoDigits(fd, rest % 60);
    writeText(fd, " UTC");
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

void handleFatalSignal(int signal)
{
    const int saved = errno;
    const int fd = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        writeText(fd, kCrashReportSeparator);
        writeText(fd, "\nSignal: ");
        writeNumber(fd, signal);
        writeText(fd, " (");
        writeText(fd, signalName(signal));
        writeText(fd, ")\nTime: ");
        writeUtcTime(fd, (long long)time(nullptr));
        writeText(fd, "\nProcess: ");
        writeNumber(fd, (long long)getpid());
        writeText(fd, "\nBacktrace:\n");
        void* frames[kMaxFrames];
        const int count = backtrace(frames, kMaxFrames);
        backtrace_symbols_fd(frames, count, fd);
        close(fd);
    }
    // The renderer and the OCR program run in groups of their own: they
    // would outlive the program.
    platform::endChildren();
    errno = saved;
    // The handler was installed for one delivery (SA_RESETHAND): raising the
    // signal again ends the process with it.
    raise(signal);
}

}  // namespace

std::string crashLogFolder()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    const std::string base =
        state && state[0] == '/' ? std::string(state) : platform::homeDirectory() + "/.local/state";
    return base + "/ondrel/crash";
}

std::string crashProcessName()
{
    return program_invocation_short_name;
}

bool installCrashHandler(const std::string& folder, const std::string& processName)
{
    // Makes every missing folder on the way, owner-only.
    for (std::size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "ondrel: %s: cannot make the crash-log folder: %s\n", part.c_str(),
                         std::strerror(errno));
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    const std::string path = folder + "/" + processName + kCrashLogExtension;
    if (path.size() >= kMaxLogPath) {
        std::fprintf(stderr, "ondrel: %s: the crash-log path is too long\n", path.c_str());
        return false;
    }
    std::memcpy(logPath, path.c_str(), path.size() + 1);
    // backtrace loads its unwinder on first use, which is not safe in a
    // handler: use it once now.
    void* frame[1];
    backtrace(frame, 1);

    struct sigaction action {};
    action.sa_handler = handleFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    for (const int signal : kFatalSignals)
        sigaction(signal, &action, nullptr);
    return true;
}
