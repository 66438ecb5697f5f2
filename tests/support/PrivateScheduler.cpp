// The private CUPS scheduler: its configuration, its capture backend and
// its queues, made with the system's own lpadmin.

#include "PrivateScheduler.hpp"

#include "ChildProcess.hpp"

#include <cups/cups.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// Copies the job's document to the path after "capture:" in the device URI,
// and the job's options beside it.
constexpr const char* kCaptureBackend = R"(#!/bin/sh
[ $# -eq 0 ] && { echo 'direct capture "Unknown" "Capture"'; exit 0; }
target=${DEVICE_URI#capture:}
printf '%s\n' "$5" > "$target.options"
if [ -n "$6" ]; then cat -- "$6"; else cat; fi > "$target.tmp" && mv -- "$target.tmp" "$target"
)";

}  // namespace

// Polls every 10 ms, 2000 times at most, which makes the 20 s. It proves only that the path
// exists, not that its writer is done; the capture backend therefore writes to a ".tmp" name and
// renames it.
bool waitForFile(const std::string& path)
{
    for (int i = 0; i < 2000 && access(path.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    // Looks once more, since the file may have come during the last sleep.
    return access(path.c_str(), F_OK) == 0;
}

std::string threeMediaBoxPdf(const std::string& path)
{
    // Each setpagedevice applies to the showpage after it, giving one page per size. The single
    // quotes keep the shell from reading the PostScript's << and >> as redirections.
    const auto made = run("gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=pdfwrite -o " + quoted(path) +
                              " -c '<< /PageSize [300 400] >> setpagedevice showpage"
                              " << /PageSize [595 842] >> setpagedevice showpage"
                              " << /PageSize [612 792] >> setpagedevice showpage'",
                          true);
    if (made.status != 0)
        throw std::runtime_error("gs: " + made.output);
    return path;
}

PrivateScheduler::PrivateScheduler(const std::vector<PrintQueue>& queues)
{
    const std::string root = folder.path();
    chmod(root.c_str(), 0755);  // the scheduler's helpers run as user lp
    // The order counts: mkdir makes one level, so "/bin" has to come before "/bin/backend".
    for (const char* sub : {"/conf", "/spool", "/cache", "/state", "/log", "/home", "/bin", "/bin/backend"})
        mkdir((root + sub).c_str(), 0755);
    mkdir((root + "/tmp").c_str(), 01777);
    mkdir((root + "/out").c_str(), 0777);
    // The scheduler runs its helpers from its ServerBin: ours has the capture
    // backend and the system's own helper programs.
    symlink("/usr/lib/cups/daemon", (root + "/bin/daemon").c_str());
    symlink("/usr/lib/cups/filter", (root + "/bin/filter").c_str());
    writeFile(root + "/bin/backend/capture", kCaptureBackend);
    chmod((root + "/bin/backend/capture").c_str(), 0700);  // run as root, so it may write anywhere

    // The policy asks for no user or password, so the lpadmin and cupsreject calls below run
    // without a prompt.
    writeFile(root + "/conf/cupsd.conf", "Listen " + socket() + "\nLogLevel warn\nBrowsing No\n"
                                         "WebInterface No\nDefaultAuthType None\n"
                                         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                         "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                         "  </Limit>\n</Policy>\n");
    // Spool, cache, state and logs all lie below the scratch folder, apart from the system's own
    // scheduler and removed with the folder.
    writeFile(root + "/conf/cups-files.conf",
              "ServerRoot " + root + "/conf\nServerBin " + root + "/bin\nRequestRoot " + root + "/spool\nTempDir " +
                  root + "/tmp\nCacheDir " + root + "/cache\nStateDir " + root + "/state\nErrorLog " + root +
                  "/log/error_log\nAccessLog " + root + "/log/access_log\nPageLog " + root + "/log/page_log\n");

    // Has to precede the commands below: lpstat, lpadmin and cupsreject inherit CUPS_SERVER and
    // would otherwise reach the system's scheduler. The list type is spelled out because
    // make_unique cannot deduce a braced list.
    environment = std::make_unique<ScopedEnvironment>(
        std::initializer_list<std::pair<const char*, const char*>>{{"CUPS_SERVER", socket().c_str()},
                                                                   {"HOME", (root + "/home").c_str()}});
    cupsSetServer(nullptr);  // this thread reads CUPS_SERVER again
    // Killed with this process, even one that aborts.
    scheduler = std::make_unique<ChildProcess>(std::vector<std::string>{
        "setpriv", "--pdeathsig", "KILL", "/usr/sbin/cupsd", "-f", "-c", root + "/conf/cupsd.conf", "-s",
        root + "/conf/cups-files.conf"});
    // The socket file appears first, then lpstat has to succeed through it. A failure of either
    // carries the scheduler's error log in the exception.
    if (!waitForFile(socket()) || run("lpstat -r").status != 0)
        throw std::runtime_error("the private scheduler did not start:\n" + readFile(root + "/log/error_log"));
    for (const PrintQueue& queue : queues) {
        // The device URI tells the backend where to write: a queue "a" gets
        // "capture:<folder>/out/a.out", and its options land in "a.out.options". The raw model
        // passes documents through unconverted.
        const auto made = run("lpadmin -p " + queue.name + " -E -m raw -D " + quoted(queue.name + " queue") +
                                  " -v " + quoted("capture:" + output(queue.name)),
                              true);
        if (made.status != 0)
            throw std::runtime_error("lpadmin: " + made.output);
        // The -E above made the queue accept jobs, so a refusing one is switched over afterwards.
        if (!queue.accepting && run("cupsreject " + queue.name, true).status != 0)
            throw std::runtime_error("cupsreject " + queue.name + " failed");
    }
    if (!queues.empty() && run("lpadmin -d " + queues.front().name, true).status != 0)
        throw std::runtime_error("lpadmin -d " + queues.front().name + " failed");
}

PrivateScheduler::~PrivateScheduler()
{
    // The order matters: the environment is restored before cupsSetServer makes this thread read
    // CUPS_SERVER again, or it would pick up the private socket once more. The folder is a member
    // declared first, so it is removed last, after this body.
    scheduler.reset();
    environment.reset();
    cupsSetServer(nullptr);
}

std::string PrivateScheduler::takeOutput(const std::string& queue)
{
    const std::string path = output(queue);
    if (!waitForFile(path))
        return {};
    // The counter is shared by all queues, so names do not repeat: taking from "a" and then "b"
    // gives "a.1" and "b.2". The files stay in the scratch folder, so they have to be read while
    // the scheduler object lives.
    const std::string kept = folder.path() + "/out/" + queue + "." + std::to_string(++taken);
    // The backend writes the options before the document, so they are there once the document is.
    std::rename((path + ".options").c_str(), (kept + ".options").c_str());
    std::rename(path.c_str(), kept.c_str());
    return kept;
}

}  // namespace testsupport
