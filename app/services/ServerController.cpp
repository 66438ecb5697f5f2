// The bridge server: ScanServerProtocol on the link, the bridge's sessions
// in the settings window, and the page queue filled by bridge scans.

#include "app/services/ServerController.hpp"

#include "app/panels/Progress.hpp"
#include "app/scan/ScanSource.hpp"
#include "app/scanner/ScannerModel.hpp"
#include "app/settings/SettingsHandlers.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Window.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

using platform::IpcArgument;
using platform::IpcArgumentType;
using platform::IpcValue;

namespace {

// A reply's value, or nil.
template <class T>
IpcValue valueOrNil(std::optional<T> value)
{
    // An empty optional becomes nil, while an empty string stays a value, so a client can tell "no
    // page" from "no bytes left".
    return value ? IpcValue(std::move(*value)) : IpcValue();
}

}  // namespace

// When the name cannot be registered, the connection stays null, no observer is added and the
// controller exists without serving anyone. Otherwise the observer is bound to this one
// connection, whose death ends the session through cleanup().
ServerController::ServerController(Links links, const std::string& registrationName)
    : app(std::move(links))
{
    connection = platform::IpcServer::registerName(registrationName, protocol());
    if (connection)
        connectionDied = platform::NotificationCenter::defaultCenter().addObserver(
            std::string(platform::kIpcConnectionDidDieNotification), connection.get(),
            [this](const platform::Notification&) { cleanup(); });
}

ServerController::~ServerController() = default;

// Maps each selector to a method of this object. A handler unpacks its arguments by position with
// std::get, so the declared types and the types it asks for must change together. The handlers
// capture this, so the controller has to outlive their use.
platform::IpcInterface ServerController::protocol()
{
    platform::IpcInterface methods;
    methods.add("startScanWithUI:andProgress:", {IpcArgumentType::Boolean, IpcArgumentType::Boolean},
                [this](const std::vector<IpcArgument>& arguments) {
                    startScanWithUI(std::get<bool>(arguments[0]), std::get<bool>(arguments[1]));
                    return IpcValue();
                });
    methods.add("reActivate", {}, [this](const std::vector<IpcArgument>&) {
        reActivate();
        return IpcValue();
    });
    methods.add("isScanning", {}, [this](const std::vector<IpcArgument>&) { return IpcValue(isScanning()); });
    methods.add("wasCancelled", {}, [this](const std::vector<IpcArgument>&) { return IpcValue(wasCancelled()); });
    methods.add("availableImages", {},
                [this](const std::vector<IpcArgument>&) { return IpcValue(availableImages()); });
    methods.add("getImageProperties", {},
                [this](const std::vector<IpcArgument>&) { return valueOrNil(getImageProperties()); });
    methods.add("readImageData:", {IpcArgumentType::Count}, [this](const std::vector<IpcArgument>& arguments) {
        return valueOrNil(readImageData(std::get<std::uint32_t>(arguments[0])));
    });
    methods.add("popImage", {}, [this](const std::vector<IpcArgument>&) {
        popImage();
        return IpcValue();
    });
    return methods;
}

// --- ScanServerProtocol ------------------------------------------------------

void ServerController::startScanWithUI(bool showUI, bool)
{
    // Pages left from an earlier session go first, or the client would read them as the result of
    // this scan.
    flushQueue();
    if (showUI) {
        platform::Application::shared().activate(true);
        app.handlers.aquireImage();
        if (!windowClosing.active())
            windowClosing = platform::NotificationCenter::defaultCenter().addObserver(
                platform::kWindowWillCloseNotification, app.settings.window.get(),
                [this](const platform::Notification&) { willClose(); });
        tweakUI();
    } else {
        startScan(true);
    }
    // Clears the mark that willClose() left, so an earlier closed window does not count against
    // this session.
    cancelled = false;
}

void ServerController::reActivate()
{
    platform::Application::shared().activate(true);
}

// The count is capped at UINT32_MAX because the reply is 32 bits wide. The lock keeps the size
// consistent while queuePage() appends.
std::uint32_t ServerController::availableImages() const
{
    std::lock_guard guard(image_jobs_lock);
    return std::uint32_t(std::min<std::size_t>(image_jobs.size(), UINT32_MAX));
}

// Describes the first page without removing it, or gives nil when the queue is empty. The metadata
// is copied under the lock, and the dictionary is built after it is released.
std::optional<platform::IpcDictionary> ServerController::getImageProperties() const
{
    Image metadata;
    {
        std::lock_guard guard(image_jobs_lock);
        if (image_jobs.empty())
            return std::nullopt;
        metadata.copyMeta(*image_jobs.front());
    }
    return platform::IpcDictionary{{"width", metadata.w},         {"height", metadata.h},
                                   {"depth", metadata.bps},       {"samples", metadata.spp},
                                   {"xresolution", metadata.xres}, {"yresolution", metadata.yres}};
}

// Hands out the first page in consecutive blocks, with data_read as the position. For a page of
// 3000 bytes, calls asking for 2048 return 2048 bytes, then 952, then an empty string. Nil means
// that no page is queued. Reading to the end does not move on to the next page; popImage() does.
std::optional<std::string> ServerController::readImageData(std::uint32_t count)
{
    const Image* page;
    std::uint64_t offset;
    {
        std::lock_guard guard(image_jobs_lock);
        if (image_jobs.empty())
            return std::nullopt;
        page = image_jobs.front().get();
        offset = data_read;
    }
    // Only this thread removes pages, so the first page stays while it is copied.
    const std::uint64_t size = std::uint64_t(page->stride()) * std::uint64_t(page->h);
    // The comparison comes before the subtraction because both values are unsigned: an offset past
    // the end would otherwise wrap to a huge length.
    const std::uint64_t length = std::min<std::uint64_t>(count, size > offset ? size - offset : 0);
    // The copy runs without the lock, so a large block does not hold up a page being queued.
    std::string block(reinterpret_cast<const char*>(page->getRawData()) + offset, std::size_t(length));
    std::lock_guard guard(image_jobs_lock);
    data_read += length;
    return block;
}

void ServerController::popImage()
{
    // Declared before the guard so that it is destroyed after it: the page's memory is freed once
    // the lock is released.
    std::unique_ptr<Image> page;
    std::lock_guard guard(image_jobs_lock);
    if (image_jobs.empty())
        return;
    page = std::move(image_jobs.front());
    image_jobs.pop_front();
    // The position belongs to the first page, so the next one has to start at 0.
    data_read = 0;
}

// --- The session ---------------------------------------------------------------

void ServerController::startScan(bool fromServer)
{
    app.model.programScanner();
    // The feeder passes -1 in place of a page count; any other source scans a single page.
    const int pages = app.source.modeIsADF() ? -1 : 1;
    app.scanUI()->runScanWithDelegate(this, pages, true, false, !fromServer);
}

// Sets the settings window up for the bridge: the first tab is taken out and kept in filingTab,
// and the scan button starts a bridge scan. The uiTweaked check matters, since a second pass would
// remove the next tab and lose the one kept for untweakUI().
void ServerController::tweakUI()
{
    if (uiTweaked)
        return;
    SettingsWindow& settings = app.settings;
    filingTab = settings.tabView->itemAt(0);
    if (filingTab)
        settings.tabView->removeItem(filingTab);
    settings.scanButton->setAction([this](platform::Control&) { startScan(false); });
    uiTweaked = true;
}

void ServerController::untweakUI()
{
    if (!uiTweaked)
        return;
    SettingsWindow& settings = app.settings;
    if (filingTab)
        settings.tabView->insertItem(filingTab, 0);
    filingTab.reset();
    settings.scanButton->setAction([this](platform::Control&) { app.startScan(); });
    uiTweaked = false;
}

// Only this path sets the cancelled mark; a lost connection goes straight to cleanup() and leaves
// it as it was.
void ServerController::willClose()
{
    cancelled = true;
    cleanup();
}

// Ends the session for both a closed window and a dead connection. The close observer is dropped
// before the window is ordered out, so no later close notification reaches willClose(), and the
// next session with a window registers a new one.
void ServerController::cleanup()
{
    windowClosing.reset();
    untweakUI();
    flushQueue();
    app.settings.window->orderOut();
}

void ServerController::flushQueue()
{
    // Swapping the queue into a local declared before the guard lets the pages be freed after the
    // lock is released.
    std::deque<std::unique_ptr<Image>> pages;
    std::lock_guard guard(image_jobs_lock);
    pages.swap(image_jobs);
    data_read = 0;
}

// --- The scan interface's delegate --------------------------------------------

void ServerController::startScanPage(Image*)
{
    scanning = true;
}

// Partial rows are ignored: a page reaches the client only whole, through finishScannedPage().
void ServerController::moreScannedData(Image*, int, int) {}

void ServerController::finishScannedPage(std::unique_ptr<Image> image, int page, int topLines, int bottomLines)
{
    image_job job;
    job.page = page;
    job.topRef = topLines;
    job.bottomRef = bottomLines;
    job.fromADF = app.source.modeIsADF();
    job.downScale = true;
    job.applyGamma = false;
    job.image = std::move(image);
    // No front side: a back side measures and detects for itself.
    try {
        // Works on the image held by the job, so the page to queue is taken from the job
        // afterwards. If this throws, the page is dropped with a line on stderr and never enters
        // the queue.
        app.processImage(job);
    } catch (const std::exception& error) {
        std::cerr << "bridge: page " << page << ": " << error.what() << std::endl;
        return;
    }
    queuePage(std::move(job.image));
}

// readImageData() counts stride times height, and getImageProperties() reports no stride, so row
// padding would reach the client as pixels. Repacking happens before the lock is taken, while the
// page is still private to this call.
void ServerController::queuePage(std::unique_ptr<Image> image)
{
    // The bridge reads rows back to back.
    if (image->stride() != image->stridefill())
        image->restride(image->stridefill());
    std::lock_guard guard(image_jobs_lock);
    image_jobs.push_back(std::move(image));
}

// The page is owned by the parameter, so it is freed here and never queued.
void ServerController::abortScannedPage(std::unique_ptr<Image>) {}

void ServerController::finishScan(bool, bool)
{
    // The panel is the main thread's; the scan counts as running until it is gone.
    Progress* progress = app.progress();
    // This waits for the main thread to hide the panel before the flag below is cleared.
    platform::performOnMainThread([progress] { progress->hide(); }, true);
    scanning = false;
}

bool ServerController::scanIsDuplex()
{
    return app.source.modeIsDuplex();
}
