// Finding, starting and calling the running program.

#include "bridge/ScanServerLink.hpp"

#include "bridge/BridgeLog.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Paths.hpp"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The link is read into a buffer of this size, its last byte kept for the end.
constexpr std::size_t kLinkBufferBytes = 1024;
// Components from the link's target (<bundle>/Contents/Resources/Ondrel Bridge.ds/Contents) up to the bundle.
constexpr int kLinkDepthInBundle = 4;
// Look-ups after a launch, and the pause after each failed one.
constexpr int kLaunchLookups = 10;
constexpr std::chrono::seconds kLookupPause{1};

}  // namespace

std::optional<std::string> applicationPathFromLink(const std::string& bridgeBundle)
{
    const std::string link = bridgeBundle + "/Contents";
    char target[kLinkBufferBytes];
    const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return std::nullopt;
    fs::path path(std::string(target, std::size_t(length)));
    if (path.is_relative())
        path = fs::path(bridgeBundle) / path;
    path = path.lexically_normal();
    if (!path.has_filename())
        path = path.parent_path();  // a trailing slash
    for (int i = 0; i < kLinkDepthInBundle; ++i)
        path = path.parent_path();
    // The program names itself by its executable's real path.
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return (error ? path : resolved).string();
}

bool launchApplication(const std::string& applicationPath)
{
    const std::optional<platform::Bundle> bundle = platform::Bundle::atPath(applicationPath);
    if (!bundle)
        return false;
    std::string name = bundle->infoString("CFBundleExecutable");
    if (name.empty() || name.find('/') != std::string::npos)
        name = platform::deletingPathExtension(platform::lastPathComponent(applicationPath));
    const std::string program = applicationPath + "/Contents/MacOS/" + name;
    if (access(program.c_str(), X_OK) != 0)
        return false;

    // The grandchild tells an exec that failed through this pipe; a pipe that
    // closes empty means the program runs.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls from here: the host may run threads.
        // The middle child ends at once, so the program is nobody's child and
        // leaves the host's session.
        close(report[0]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
        }
        // None of the host's descriptors goes with it.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        execv(program.c_str(), argv);
        const int why = errno;
        (void)!write(report[1], &why, sizeof why);
        _exit(127);
    }
    close(report[1]);
    bool started = false;
    if (child > 0) {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        int why = 0;
        ssize_t n;
        while ((n = read(report[0], &why, sizeof why)) < 0 && errno == EINTR) {
        }
        started = WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
    }
    close(report[0]);
    return started;
}

std::unique_ptr<ScanServerLink> ScanServerLink::connect(const std::string& applicationPath)
{
    if (auto client = platform::IpcClient::connect(applicationPath))
        return std::make_unique<ScanServerLink>(std::move(client));
    bridgeLog("could not conenct to driver.");
    if (!launchApplication(applicationPath)) {
        bridgeLog("failed to launch.");
        return nullptr;
    }
    for (int i = 0; i < kLaunchLookups; ++i) {
        if (auto client = platform::IpcClient::connect(applicationPath))
            return std::make_unique<ScanServerLink>(std::move(client));
        bridgeLog("waiting for connection");
        std::this_thread::sleep_for(kLookupPause);
    }
    bridgeLog("2nd connection failed");
    return nullptr;
}

std::optional<platform::IpcValue> ScanServerLink::call(const char* method,
                                                       const std::vector<platform::IpcArgument>& arguments,
                                                       std::uint64_t replyLimit)
{
    return client->call(method, arguments, replyLimit);
}

template <class T>
std::optional<T> ScanServerLink::expect(const std::optional<platform::IpcValue>& reply, const char* method, bool orNil)
{
    if (!reply || (orNil && std::holds_alternative<std::monostate>(*reply)))
        return std::nullopt;
    if (!std::holds_alternative<T>(*reply)) {
        // A program that answers outside its protocol is not one to go on with.
        bridgeLog("%s: a reply of the wrong type; the program is let go", method);
        client->disconnect();
        return std::nullopt;
    }
    return std::get<T>(*reply);
}

template <class T>
std::optional<T> ScanServerLink::callFor(const char* method, const std::vector<platform::IpcArgument>& arguments)
{
    return expect<T>(call(method, arguments), method, false);
}

bool ScanServerLink::startScanWithUI(bool showUI, bool showProgress)
{
    return callFor<std::monostate>("startScanWithUI:andProgress:", {showUI, showProgress}).has_value();
}

std::optional<bool> ScanServerLink::isScanning()
{
    return callFor<bool>("isScanning");
}

std::optional<bool> ScanServerLink::wasCancelled()
{
    return callFor<bool>("wasCancelled");
}

std::optional<std::uint32_t> ScanServerLink::availableImages()
{
    return callFor<std::uint32_t>("availableImages");
}

std::optional<platform::IpcDictionary> ScanServerLink::getImageProperties()
{
    return expect<platform::IpcDictionary>(call("getImageProperties"), "getImageProperties", true);
}

std::optional<std::string> ScanServerLink::readImageData(std::uint32_t count)
{
    return expect<platform::IpcData>(call("readImageData:", {count}, platform::ipcDataReplyLimit(count)),
                                     "readImageData:", true);
}

bool ScanServerLink::popImage()
{
    return callFor<std::monostate>("popImage").has_value();
}
