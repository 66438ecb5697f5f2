// The bridge's way to the running program: finding its bundle through the
// bridge's "Contents" link, starting it when it does not answer, and the
// calls of ScanServerProtocol over the link's client.
//
// The program registers its bundle path on the link (the path as it derives
// it from its own executable: absolute, symbolic links resolved); the bridge
// derives the same path from the link, so both name one socket.
//
// Calls: each a synchronous call with the client's 10 s limits. A call that
// fails (time-out, the program gone, a reply of a type the call does not
// allow) answers nothing and leaves the link disconnected: later calls fail
// at once, and connected() tells a failure from an answer of none.
//
// Threads: one caller at a time (the bridge's lock).

#ifndef ONDREL_BRIDGE_SCAN_SERVER_LINK_HPP
#define ONDREL_BRIDGE_SCAN_SERVER_LINK_HPP

#include "platform/ipc/Client.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The program's bundle path from the bridge bundle's "Contents" link, which
// points at <bundle>/Contents/Resources/Ondrel Bridge.ds/Contents; nothing
// when the link cannot be read.
std::optional<std::string> applicationPathFromLink(const std::string& bridgeBundle);

// Starts the bundle's executable (Contents/MacOS/<CFBundleExecutable>)
// detached, without a shell, its standard streams on /dev/null; false when
// there is no executable to start.
bool launchApplication(const std::string& applicationPath);

class ScanServerLink
{
public:
    // Connects to the program registered under `applicationPath`; when none
    // answers, starts it and looks again up to ten times, 1 s apart. Null,
    // with the reason logged, when no program could be reached.
    static std::unique_ptr<ScanServerLink> connect(const std::string& applicationPath);

    explicit ScanServerLink(std::unique_ptr<platform::IpcClient> client) : client(std::move(client)) {}

    bool startScanWithUI(bool showUI, bool showProgress);
    std::optional<bool> isScanning();
    std::optional<bool> wasCancelled();
    std::optional<std::uint32_t> availableImages();
    // The first waiting page's properties; nothing without a page or on failure.
    std::optional<platform::IpcDictionary> getImageProperties();
    // At most `count` bytes of the first page's rows (a longer reply fails
    // the call); nothing without a page or on failure.
    std::optional<std::string> readImageData(std::uint32_t count);
    bool popImage();
    // No call has failed: the program is still there to ask.
    bool connected() const { return client->isConnected(); }

private:
    std::optional<platform::IpcValue> call(const char* method, const std::vector<platform::IpcArgument>& arguments = {},
                                           std::uint64_t replyLimit = platform::kIpcDefaultReplyLimit);
    // `reply` when it is a T (or, with `orNil`, nothing for a nil); a reply
    // of another type disconnects the link.
    template <class T>
    std::optional<T> expect(const std::optional<platform::IpcValue>& reply, const char* method, bool orNil);
    template <class T>
    std::optional<T> callFor(const char* method, const std::vector<platform::IpcArgument>& arguments = {});

    std::unique_ptr<platform::IpcClient> client;
};

#endif
