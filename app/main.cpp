// The program: builds the interface and the application controller, and
// serves until it is asked to quit (SIGINT, SIGTERM, the quit command). File
// arguments are opened as documents after launch, and the program quits
// once they are written.

#include "app/AppController.hpp"
#include "app/services/CrashLog.hpp"

#include "kanlo/Kanlo.hpp"
#include "pdf/PDFCodec.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Timer.hpp"
#include "platform/ui/Application.hpp"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// How often a batch run looks whether its documents are written.
constexpr std::chrono::milliseconds kBatchPoll{100};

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
    // Before any Lua state exists: the application's scripts require it.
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
    std::shared_ptr<platform::Timer> batch;
    if (!files.empty()) {
        platform::RunLoop::main().perform(
            [&] {
                application.openFiles(files);
                batch = platform::Timer::schedule(kBatchPoll, true, [](platform::Timer&) {
                    if (!controller->documentsPending())
                        platform::Application::shared().terminate();
                });
            },
            platform::kDefaultRunLoopMode);
    }
    application.run();
    return 0;
}
