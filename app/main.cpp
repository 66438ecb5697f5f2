// The program: reads its command line, builds the interface and the
// application controller, and serves until it is asked to quit (SIGINT,
// SIGTERM, the scripting command "Quit"). Meanwhile other programs drive it
// through the scripting commands on the session bus
// (services/ScriptingBus.hpp). One instance serves per user and session bus.
//
// File arguments are the platform's request to open documents: after launch
// they are imported as one batch, and the program waits for that batch as a
// scripting client would. It prints the path of each finished document on
// standard output and ends once the batch's final marker is handled. The
// exit tells how it went (CommandLine.hpp): every document it was told of
// must be complete (present, not empty, no temporary ".part" beside it), and
// a lost file, page or document is named on standard error. When another
// instance serves, the files are handed to it instead, and its documents
// are printed as if this run had written them.
// Such a run serves nothing to other programs: no bridge server, no bus name.
//
// SIGTERM or SIGINT during a batch stops it taking pages; the pages in work
// are written and the document in progress is finished before the program
// ends (AppController::applicationWillTerminate). One that comes while the
// main thread waits on a scanner ends that wait first.

#include "app/AppController.hpp"
#include "app/CommandLine.hpp"
#include "app/panels/TerminalProgress.hpp"
#include "app/services/CrashLog.hpp"
#include "app/services/RunningInstance.hpp"
#include "app/services/ScriptingBus.hpp"
#include "app/settings/ProfileListing.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Children.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/foundation/Verbosity.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/qt/QtPresenter.hpp"

#include "image/CodecNotes.hpp"
#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Allocations from this size on are mapped on their own.
constexpr int kLargeAllocation = 1 << 20;

// The exit of a run over files from the documents it was told of. What was
// lost (a file, page or document, the text of a page) has had its own line;
// blank pages the profile leaves out are said only when nothing was written.
int exitFor(const std::vector<std::string>& documents, bool lostSomething, int blankPages = 0)
{
    if (documents.empty()) {
        std::cerr << "ondrel: no document was written";
        if (blankPages > 0)
            std::cerr << ": " << (lostSomething ? "the pages not lost were" : "every page was") << " blank ("
                      << blankPages << (blankPages == 1 ? " page" : " pages")
                      << "), and the profile leaves blank pages out";
        std::cerr << std::endl;
        return kExitNothingWritten;
    }
    bool complete = !lostSomething;
    for (const std::string& path : documents) {
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error && !std::filesystem::exists(path)) {
            std::cerr << "ondrel: " << platform::printablePath(path) << " was written and is gone since" << std::endl;
            complete = false;
        } else if (error || size == 0 || std::filesystem::exists(path + ".part")) {
            std::cerr << "ondrel: " << platform::printablePath(path) << " is not complete" << std::endl;
            complete = false;
        }
    }
    return complete ? kExitWritten : kExitSkipped;
}

// The program's wait for the batch of its file arguments: told each finished
// document's path (none when a file, page or document was lost), then the
// batch's end.
class BatchRun : public ScanDoneDelegate
{
public:
    explicit BatchRun(TerminalProgress* line) : progressLine(line) {}

    void fileDone(const std::optional<std::string>& path)
    {
        if (!path) {
            failed = true;
            return;
        }
        // On the terminal the progress line is drawn on, the path gets a line of its own.
        if (progressLine && isatty(STDOUT_FILENO))
            progressLine->clearForLine();
        std::cout << platform::printablePath(*path) << std::endl;
        files.push_back(*path);
    }

    void scanDone() override
    {
        if (progressLine)
            progressLine->finish(int(files.size()));
        status = exitFor(files, failed, blankPages);
        platform::Application::shared().terminate();
    }

    void blankPagesLeftOut(int count) override { blankPages = count; }

    // Before the batch ends: nothing could be written.
    int exitStatus() const { return status; }
    void refuse(int code) { status = code; }

private:
    TerminalProgress* const progressLine;
    std::vector<std::string> files;
    bool failed = false;
    int blankPages = 0;
    int status = kExitNothingWritten;
};

// The run's file arguments as absolute paths: another instance, or the
// import thread, does not share this one's working folder.
std::vector<std::string> absolutePaths(const std::vector<std::string>& files)
{
    std::vector<std::string> paths;
    for (const std::string& file : files) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::absolute(file, error);
        paths.push_back(error ? file : path.string());
    }
    return paths;
}

// Hands the files to the instance that serves, when one does; its exit
// status, or none to run on our own.
std::optional<int> handToServingInstance(const std::vector<std::string>& files)
{
    std::string error;
    // The files may wait for a question the serving window asks (a
    // document's name): the person at this terminal is told where to answer.
    const auto asking = [](const std::string& title) {
        std::cerr << "ondrel: the serving instance's window asks \"" << title
                  << "\"; the files wait until it is answered there" << std::endl;
    };
    const auto handed = handFilesOver(platform::Bundle::main().identifier(), files, asking, &error);
    if (!handed) {
        if (error.empty())
            return std::nullopt;
        std::cerr << "ondrel: the serving instance did not take the files: " << error << std::endl;
        return kExitNothingWritten;
    }
    for (const std::string& document : handed->documents)
        std::cout << platform::printablePath(document) << std::endl;
    for (const std::string& skipped : handed->skipped)
        std::cerr << "ondrel: " << skipped << std::endl;
    if (!handed->complete)
        std::cerr << "ondrel: the serving instance could not write all of it" << std::endl;
    return exitFor(handed->documents, !handed->complete);
}

int listProfiles()
{
    Preferences store;
    if (store.getProfileCount() == 0) {
        std::cerr << "ondrel: there is no profile (the bundle's factory profiles cannot be read)" << std::endl;
        return kExitNothingWritten;
    }
    std::cout << profileListing(store);
    return kExitWritten;
}

}  // namespace

int main(int argc, char** argv)
{
    // Page buffers are megabytes each, and many threads free them: mapped
    // apart from the heap, each goes back to the system when it is freed.
    // glibc's adaptive threshold would soon take them into the threads'
    // arenas, which keep what is freed: hundreds of megabytes for a batch.
    mallopt(M_MMAP_THRESHOLD, kLargeAllocation);
    const CommandLine line = parseCommandLine(argc, argv);
    switch (line.action) {
    case CommandLine::Action::UsageError:
        if (!line.error.empty())
            std::cerr << "ondrel: " << line.error << "\n";
        std::cerr << usageHint();
        return kExitUsage;
    case CommandLine::Action::Help:
        std::cout << helpText();
        return kExitWritten;
    case CommandLine::Action::Version:
        std::cout << platform::Bundle::main().name() << " " << platform::Bundle::main().version() << std::endl;
        return kExitWritten;
    case CommandLine::Action::ListProfiles:
        return listProfiles();
    case CommandLine::Action::Run:
        break;
    }
    platform::setVerbosity(line.verbosity);
    // The codecs' notes are a developer's too.
    setCodecNoteSink([](const std::string& note) { platform::developerNote(note); });

    const std::vector<std::string> files = absolutePaths(line.files);
    // One instance per user and session bus. A run with its own profile or
    // output keeps its files to itself.
    if (!files.empty() && !line.profile && !line.output) {
        if (const auto status = handToServingInstance(files))
            return *status;
    } else if (files.empty()) {
        std::string error;
        switch (findRunningInstance(platform::Bundle::main().identifier(), &error)) {
        case RunningInstance::NoBus:
            std::cerr << "ondrel: nothing to serve without a session bus (" << error
                      << "); give files to import them" << std::endl;
            return kExitSkipped;
        case RunningInstance::Serving:
            std::cerr << "ondrel: another instance already serves on the session bus" << std::endl;
            return kExitWritten;
        case RunningInstance::None:
            break;
        }
    }

    // A fatal signal leaves a crash log, which the next launch offers to report.
    installCrashHandler();
    // The quit signals arrive as a descriptor of the main run loop; blocked
    // before any thread starts, so every thread inherits the mask.
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGINT);
    sigaddset(&quitSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr);
    const int signals = signalfd(-1, &quitSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    // The scripting commands on the session bus; like the controller, the
    // bus lives until the process ends.
    static ScriptingBus* bus = nullptr;
    // A quit signal, or a Quit on the bus, that the main loop has not taken
    // yet ends the main thread's wait on a scanner (one that prepares a
    // sheet before it answers, or does not answer at all), so that the loop
    // gets to it.
    platform::setMainThreadStopTest([signals] {
        pollfd pending{signals, POLLIN, 0};
        return poll(&pending, 1, 0) > 0 || (bus && bus->quitWaiting());
    });
    // A file-size limit (ulimit -f) fails the write that passes it (EFBIG),
    // which is reported and handled as a full disk is, rather than killing
    // the program in the middle of a document. Children inherit it.
    signal(SIGXFSZ, SIG_IGN);

    registerAllCodecs();
    // Before any Lua state exists: the application's scripts (the page
    // script of PDF import among them) require it.
    registerKanloModule();
    // With a display the interface is on screen and a person answers its
    // dialogs; --headless, or no display, leaves every dialog its default answer.
    std::optional<platform::QtPresenter> screen;
    if (!line.headless && platform::QtPresenter::displayAvailable())
        screen.emplace(argc, argv);
    platform::Application& application = platform::Application::shared();
    application.setHeadless(!screen);
    // The controller (with the meter the workers feed) and its interface live
    // until the process ends: a quit stops the workers but destroys nothing.
    static MainInterface* const interface = new MainInterface(buildMainInterface());
    static AppController* const controller = new AppController(*interface);
    application.setDelegate(controller);

    auto quit = platform::FdSource::create(signals, platform::FdSource::Readable, [](platform::FdSource& source, short) {
        signalfd_siginfo info;
        while (read(source.fd(), &info, sizeof info) == ssize_t(sizeof info)) {
        }
        platform::Application::shared().terminate();
    });
    platform::RunLoop::main().addSource(quit, platform::kCommonRunLoopModes);

    // The progress panel as one line, on a terminal only: piped, standard
    // error carries nothing but the problems.
    std::optional<TerminalProgress> progressLine;
    if (!files.empty() && line.verbosity != platform::Verbosity::Quiet && isatty(STDERR_FILENO)) {
        progressLine.emplace(controller->batch().batchMeter(), STDERR_FILENO);
    }
    BatchRun batch(progressLine ? &*progressLine : nullptr);
    controller->setBatchRun(!files.empty());
    if (files.empty()) {
        // Served before launching, which may wait for the person at a
        // scanner chooser: a script hears the chooser's question (Asking)
        // and can Quit it. Its Scan and Open wait for the scanner search.
        static ScriptHandler* const scripting = new ScriptHandler(controller->scriptingLinks());
        std::string error;
        bus = ScriptingBus::serve(*scripting, platform::Bundle::main().identifier(), &error).release();
        if (!bus) {
            std::cerr << "ondrel: cannot serve on the session bus: " << error << std::endl;
            return kExitSkipped;
        }
    }
    // Launching turns the main loop while it searches for a scanner (the
    // Image Capture back-end waits 5.5 s for a device to appear): the work
    // queued below must find it over, or the import of the files would be
    // refused as a request that came before the end of launching.
    application.finishLaunching();
    if (!files.empty()) {
        // What the run loses is named on its own standard error already.
        controller->completion().setScanClient(
            [&batch](const std::optional<std::string>& path, const ScanDoneDelegate* from, const std::string&) {
                if (from == &batch)
                    batch.fileDone(path);
            });
        platform::RunLoop::main().perform(
            [&] {
                if (line.profile) {
                    const auto index = profileNamed(*controller->profiles().preferences(), *line.profile);
                    if (!index || !controller->profiles().useProfileForRun(*index)) {
                        std::cerr << "ondrel: no profile is numbered or named \"" << *line.profile
                                  << "\" (see ondrel --list-profiles)" << std::endl;
                        batch.refuse(kExitUsage);
                        platform::Application::shared().terminate();
                        return;
                    }
                }
                if (line.output)
                    controller->fileNaming().setRunOutput(*absolutePaths({*line.output}).begin());
                controller->openRequests().openFilesWithDelegate(files, &batch);
            },
            platform::kDefaultRunLoopMode);
    }
    application.run();
    if (bus)
        bus->leave();
    // Nothing the program started runs on without it.
    platform::endChildren();
    const int status = files.empty() ? kExitWritten : batch.exitStatus();
    if (!controller->batch().workersStopped()) {
        // A worker still holds a page: the static objects it uses (the codec
        // registry) must not go under it, so the process ends here.
        std::cout.flush();
        std::cerr.flush();
        _exit(status);
    }
    return status;
}
