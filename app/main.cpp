// The program: builds the interface and the application controller, and
// serves until it is asked to quit (SIGINT, SIGTERM, the quit command).
// Meanwhile other programs drive it through the scripting commands on the
// session bus (services/ScriptingBus.hpp).
//
// File arguments are the platform's request to open documents: after launch
// they are imported as one batch, and the program waits for that batch as a
// scripting client would. It prints the path of each finished document on
// standard output, ends once the batch's final marker is handled, and exits
// 0 only when at least one document was written, nothing failed (no file
// that could not be read, no page that could not be processed, no document
// that failed to write), and every document it was told of is complete
// (present, not empty, no temporary ".part" beside it). A document that lost
// a page is still written with the others and printed; the exit tells.

#include "app/AppController.hpp"
#include "app/services/CrashLog.hpp"
#include "app/services/ScriptingBus.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Application.hpp"

#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The program's wait for the batch of its file arguments: told each finished
// document's path (none when a file, page or document was lost), then the
// batch's end.
class BatchRun : public ScanDoneDelegate
{
public:
    void fileDone(const std::optional<std::string>& path)
    {
        if (!path) {
            failed = true;
            return;
        }
        std::cout << *path << std::endl;
        files.push_back(*path);
    }

    void scanDone() override
    {
        written = !failed && !files.empty();
        for (const std::string& path : files) {
            std::error_code error;
            if (std::filesystem::file_size(path, error) == 0 || error || std::filesystem::exists(path + ".part")) {
                std::cerr << "ondrel: " << path << " is not complete" << std::endl;
                written = false;
            }
        }
        if (files.empty())
            std::cerr << "ondrel: no document was written" << std::endl;
        else if (failed)
            std::cerr << "ondrel: part of the files was not written" << std::endl;
        platform::Application::shared().terminate();
    }

    bool allWritten() const { return written; }

private:
    std::vector<std::string> files;
    bool failed = false;
    bool written = false;
};

}  // namespace

int main(int argc, char** argv)
{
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

    registerAllCodecs();
    // Before any Lua state exists: the application's scripts (the page
    // script of PDF import among them) require it.
    registerKanloModule();
    platform::Application& application = platform::Application::shared();
    // The controller and its interface live until the process ends: the
    // worker threads are never stopped.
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

    const std::vector<std::string> files(argv + 1, argv + argc);
    BatchRun batch;
    if (!files.empty()) {
        controller->setScanClient([&batch](const std::optional<std::string>& path, const ScanDoneDelegate* from) {
            if (from == &batch)
                batch.fileDone(path);
        });
        platform::RunLoop::main().perform([&] { controller->openFilesWithDelegate(files, &batch); },
                                          platform::kDefaultRunLoopMode);
    } else {
        // The bus's requests wait for the loop, which runs after the launch;
        // like the controller, both live until the process ends. Without a
        // session bus the program runs on, unscripted.
        static ScriptHandler* const scripting = new ScriptHandler(*controller);
        std::string error;
        static ScriptingBus* const bus =
            ScriptingBus::serve(*scripting, platform::Bundle::main().identifier(), &error).release();
        if (!bus)
            std::cerr << "ondrel: scripting: " << error << std::endl;
    }
    application.run();
    if (!files.empty())
        return batch.allWritten() ? 0 : 1;
    return 0;
}
