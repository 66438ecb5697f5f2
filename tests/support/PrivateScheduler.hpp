// A CUPS scheduler of the test's own: cupsd started as the test's user with
// its own configuration, listening on a socket in a scratch folder, with raw
// queues whose backend copies each job's document to a file (and its job
// options beside it, in "<file>.options"), which a judge then reads.
//
// While it lives, CUPS_SERVER names its socket and HOME a folder of its own
// (so no lpoptions of the user's interfere). libcups reads CUPS_SERVER once
// per thread: the thread that makes the scheduler is turned to it (and back
// when it goes), and threads started meanwhile find it; any other thread
// that talked to CUPS before keeps talking to its old server.

#ifndef ONDREL_TESTS_SUPPORT_PRIVATE_SCHEDULER_HPP
#define ONDREL_TESTS_SUPPORT_PRIVATE_SCHEDULER_HPP

#include "ProcessState.hpp"
#include "TestSupport.hpp"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess;

struct PrintQueue {
    std::string name;
    bool accepting = true;  // false: the queue refuses every job
};

class PrivateScheduler
{
public:
    // Starts the scheduler with the queues (described as "<name> queue"),
    // the first one the default destination. Throws std::runtime_error
    // when the scheduler or a queue cannot be set up.
    explicit PrivateScheduler(const std::vector<PrintQueue>& queues);
    ~PrivateScheduler();
    PrivateScheduler(const PrivateScheduler&) = delete;
    PrivateScheduler& operator=(const PrivateScheduler&) = delete;

    std::string socket() const { return folder.path() + "/cups.sock"; }
    // Where the queue's backend copies the document of its latest job.
    std::string output(const std::string& queue) const { return folder.path() + "/out/" + queue + ".out"; }
    // Waits (up to 20 s) for the queue's document and moves it (with its
    // options) aside, so the next job writes anew: answers its new path, or
    // empty when none came.
    std::string takeOutput(const std::string& queue);

private:
    TempDir folder{"/tmp"};
    std::unique_ptr<ScopedEnvironment> environment;
    std::unique_ptr<ChildProcess> scheduler;
    int taken = 0;
};

// Makes `path` a PDF of three pages whose media boxes are 300 x 400,
// 595 x 842 and 612 x 792 points (by Ghostscript) and answers it.
std::string threeMediaBoxPdf(const std::string& path);

// True when `path` exists within 20 s.
bool waitForFile(const std::string& path);

}  // namespace testsupport

#endif
