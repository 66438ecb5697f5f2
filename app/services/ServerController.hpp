// The bridge server: the application's side of the link through which the
// TWAIN bridge acquires pages (ScanServerProtocol).
//
// The server registers the bundle's path on the distributed-object link
// (platform/ipc) and answers the bridge's calls on the main run loop. A scan
// the bridge asks for runs with the application's own back-end and scan
// interface, the server being its delegate: every page goes through the
// per-page image steps on the thread that delivers it and then waits, raw and
// with packed rows, in the server's page queue until the bridge has read its
// bytes and pops it. Nothing of a bridge scan is written, named or handed to
// the workers.
//
// A session runs from startScanWithUI to the bridge's end. With the user
// interface the settings window opens without its first tab and its Scan
// button starts bridge scans; closing the window cancels the session. The
// death of a connection ends the session: the queue is emptied and the
// window returns to its ordinary form.
//
// Threads: calls, sessions and the window on the main thread; the page
// events on the delivering thread. image_jobs_lock guards only the queue and
// data_read, never image processing or copying: only the main thread removes
// pages, so it reads the first page outside the lock.

#ifndef ONDREL_APP_SERVICES_SERVER_CONTROLLER_HPP
#define ONDREL_APP_SERVICES_SERVER_CONTROLLER_HPP

#include "app/interface/MainInterface.hpp"
#include "app/page/ImageJob.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "image/Image.hpp"
#include "platform/foundation/NotificationCenter.hpp"
#include "platform/ipc/Server.hpp"
#include "platform/ui/TextViews.hpp"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class Progress;
class ScannerModel;
class ScanSource;
class SettingsHandlers;

class ServerController : public ScanUserInterfaceDelegate
{
public:
    // What a bridge session reaches of the application. Every reference
    // outlives the server.
    struct Links {
        SettingsWindow& settings;
        SettingsHandlers& handlers;
        ScannerModel& model;
        const ScanSource& source;
        // The chosen back-end's scan interface; the progress panel.
        std::function<ScanUserInterface*()> scanUI;
        std::function<Progress*()> progress;
        // The application's own scan, which the Scan button starts again
        // when the session ends.
        std::function<void()> startScan;
        // The per-page image steps with the settings of this moment.
        std::function<void(image_job& job)> processImage;
    };
    // initWithAppController: registers `registrationName` (the bundle's
    // path). A failed registration is reported on stderr; the server then
    // serves nobody, and the bridge finds no server.
    ServerController(Links links, const std::string& registrationName);
    ~ServerController() override;
    ServerController(const ServerController&) = delete;
    ServerController& operator=(const ServerController&) = delete;

    bool isRegistered() const { return connection != nullptr; }
    const platform::IpcServer* server() const { return connection.get(); }

    // --- ScanServerProtocol (main thread) -----------------------------------

    // Starts a session from an empty queue: with `showUI` the settings window
    // in its bridge form, else a scan at once without progress panel.
    // `showProgress` is not used.
    void startScanWithUI(bool showUI, bool showProgress);
    void reActivate();
    bool isScanning() const { return scanning; }
    bool wasCancelled() const { return cancelled; }
    std::uint32_t availableImages() const;
    // "width", "height", "depth", "samples", "xresolution", "yresolution" of
    // the first page (0 for a resolution not given); nothing on an empty queue.
    std::optional<platform::IpcDictionary> getImageProperties() const;
    // The next at most `count` bytes of the first page's rows; an empty block
    // at its end; nothing on an empty queue.
    std::optional<std::string> readImageData(std::uint32_t count);
    // Removes the first page; the next is read from its first byte.
    void popImage();

    // --- The session ---------------------------------------------------------

    // Starts a bridge scan; the progress panel shows unless the server
    // started it itself.
    void startScan(bool fromServer);
    // The settings window's bridge form: once per session, the first tab
    // leaves and the Scan button starts bridge scans; and back.
    void tweakUI();
    void untweakUI();
    bool isUITweaked() const { return uiTweaked; }
    // The settings window is closing: the session is cancelled.
    void willClose();
    // Ends the session: the window in its ordinary form and out, the queue empty.
    void cleanup();
    void flushQueue();
    // Appends a processed page for the bridge, its rows packed (any thread).
    void queuePage(std::unique_ptr<Image> image);

    // --- The scan interface's delegate (delivering thread) -------------------

    void startScanPage(Image* image) override;
    void moreScannedData(Image* image, int from, int to) override;
    void finishScannedPage(std::unique_ptr<Image> image, int page, int topLines, int bottomLines) override;
    void abortScannedPage(std::unique_ptr<Image> image) override;
    void finishScan(bool failed, bool endOfPaper) override;
    bool scanIsDuplex() override;

private:
    // The methods of ScanServerProtocol as the link serves them.
    platform::IpcInterface protocol();

    Links app;
    std::unique_ptr<platform::IpcServer> connection;
    platform::ObserverToken connectionDied;
    platform::ObserverToken windowClosing;

    bool uiTweaked = false;
    std::shared_ptr<platform::TabViewItem> filingTab;

    // The page queue, oldest first, and the bytes of its first page handed
    // out; 64-bit, as one page may hold more than 4 GiB.
    mutable std::mutex image_jobs_lock;
    std::deque<std::unique_ptr<Image>> image_jobs;
    std::uint64_t data_read = 0;

    std::atomic<bool> scanning{false};
    bool cancelled = false;
};

#endif
