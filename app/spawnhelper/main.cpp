// The spawn helper (see app/output/SpawnHelper.hpp): ends with its parent,
// sets the processor-time limit, then becomes the program.

#include "app/output/SpawnHelper.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

void report(int fd, int stage, int error)
{
    const SpawnReport r{stage, error};
    while (write(fd, &r, sizeof r) < 0 && errno == EINTR) {
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7)
        return 1;
    // The program must not hold the report pipe open: its end of file tells
    // the parent that the program runs.
    const int reportFd = std::atoi(argv[1]);
    fcntl(reportFd, F_SETFD, FD_CLOEXEC);
    // Asked before the parent is looked at: a parent that dies after the
    // look sends the signal, one that died before is no longer our parent.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != pid_t(std::atoll(argv[2])))
        return 1;
    const rlimit limit{rlim_t(std::strtoull(argv[3], nullptr, 10)), rlim_t(std::strtoull(argv[4], nullptr, 10))};
    if (setrlimit(RLIMIT_CPU, &limit) != 0)
        report(reportFd, SpawnLimitFailed, errno);
    execv(argv[5], argv + 6);
    report(reportFd, SpawnExecFailed, errno);
    return 1;
}
