// The scripting commands and properties, forwarded to the objects of the
// application that keep them and to the scan-settings model.
//
// The scan command's files come from the completion of each document of its
// own batch (the completion's scan client), its end from the scan flow's one
// report for the batch: sent after the batch's final marker, so every file
// of the scan is complete by then, or at once, inside startScanWithDelegate,
// when the scan could not start.

#include "app/services/ScriptHandler.hpp"

#include "app/output/Completion.hpp"
#include "app/scan/OpenRequests.hpp"
#include "app/scan/ScanController.hpp"
#include "app/scan/ScanUserInterface.hpp"
#include "app/scanner/ScannerModel.hpp"
#include "app/settings/Profiles.hpp"
#include "app/settings/SettingsHandlers.hpp"

#include <algorithm>
#include <cstdio>
#include <climits>
#include <optional>

ScriptHandler::ScriptHandler(Links links) : app(std::move(links)) {}

ScriptHandler::~ScriptHandler()
{
    if (scanCommandWaiting || !opens.empty())
        app.completion.setScanClient(nullptr);
}

void ScriptHandler::listenWhileWaiting()
{
    if (scanCommandWaiting || !opens.empty())
        app.completion.setScanClient(
            [this](const std::optional<std::string>& path, const ScanDoneDelegate* batch, const std::string& lost) {
                report(path, batch, lost);
            });
    else
        app.completion.setScanClient(nullptr);
}

namespace {

// A document written or a loss, into the outcome of its batch.
void record(ScriptHandler::BatchOutcome& outcome, const std::optional<std::string>& path, const std::string& lost)
{
    if (path) {
        outcome.files.push_back(*path);
        return;
    }
    outcome.complete = false;
    if (!lost.empty())
        outcome.lost.push_back(lost);
}

}  // namespace

void ScriptHandler::report(const std::optional<std::string>& path, const ScanDoneDelegate* batch,
                           const std::string& lost)
{
    // The completion reports every completed file and every loss; those of
    // another batch (the user's own scan, say) are no command's.
    if (batch == this) {
        if (path)
            scanFileDone(*path);
        else
            scanFileFailed(lost);
        return;
    }
    for (const auto& open : opens)
        if (open.get() == batch)
            record(open->outcome, path, lost);
}

void ScriptHandler::handleOpenCommand(const std::vector<std::string>& paths, ScanFinished whenFinished)
{
    auto batch = std::make_unique<OpenBatch>();
    batch->handler = this;
    batch->finished = std::move(whenFinished);
    OpenBatch* const client = batch.get();
    opens.push_back(std::move(batch));
    listenWhileWaiting();
    app.requests.openFilesWithDelegate(paths, client);
}

void ScriptHandler::OpenBatch::scanDone()
{
    ScriptHandler& owner = *handler;
    const auto it = std::find_if(owner.opens.begin(), owner.opens.end(),
                                 [this](const std::unique_ptr<OpenBatch>& open) { return open.get() == this; });
    if (it == owner.opens.end())
        return;
    const std::unique_ptr<OpenBatch> done = std::move(*it);
    owner.opens.erase(it);
    owner.listenWhileWaiting();
    if (done->finished)
        done->finished(done->outcome);
}

void ScriptHandler::handleShowUIScriptCommand()
{
    app.handlers.aquireImage();
}

ScriptHandler::ScanStart ScriptHandler::handleDoScanScriptCommand(ScanFinished whenFinished)
{
    // A second command would take over the first one's file list and end;
    // a scan the user started would lose its batch's client.
    if (scanCommandWaiting || app.isScanning())
        return ScanStart::Busy;
    scanCommandWaiting = true;
    scanOutcome = {};
    finished = std::move(whenFinished);
    listenWhileWaiting();

    starting = true;
    startRefused = false;
    app.startScan(this);
    starting = false;
    if (!startRefused)
        return ScanStart::Started;
    scanCommandWaiting = false;
    finished = nullptr;
    listenWhileWaiting();
    const ScanController* scanner = app.scanController();
    return scanner && scanner->detectStatus() == DetectStatusFound ? ScanStart::NotStarted : ScanStart::NoScanner;
}

std::string ScriptHandler::noScannerCause() const
{
    const ScanController* scanner = app.scanController();
    return scanner ? scanner->detectProblem() : std::string();
}

void ScriptHandler::whenScannerChosen(std::function<void()> call)
{
    app.whenScannerChosen(std::move(call));
}

void ScriptHandler::scanFileDone(const std::string& path)
{
    record(scanOutcome, path, {});
}

void ScriptHandler::scanFileFailed(const std::string& what)
{
    record(scanOutcome, std::nullopt, what);
}

void ScriptHandler::scanDone()
{
    if (starting) {
        startRefused = true;
        return;
    }
    if (!scanCommandWaiting)
        return;
    scanCommandWaiting = false;
    listenWhileWaiting();
    // A scan that wrote nothing says why (its run's alert, or that it was
    // stopped) in its answer. A page the scan went on past is missing from
    // its documents, and one that wrote files and then met a fault (a jam, a
    // device error, a page cut short) ended before its last sheet: the
    // answer names each, page and cause, as something lost. One stopped on
    // request answers the files it wrote. Either way the cause is said on
    // standard error too, so that the scan is not taken for a whole one.
    const ScanUserInterface* scanUI = app.scanUI();
    std::vector<std::string> losses;
    if (scanUI) {
        for (const ScanUserInterface::LostPage& page : scanUI->pagesLost())
            losses.push_back(page.text());
    }
    const bool endedShort = scanUI && scanUI->endedShort() && !scanOutcome.files.empty();
    if (endedShort)
        losses.push_back(scanUI->endedShort()->text());
    for (const std::string& loss : losses) {
        scanFileFailed(loss);
        std::fprintf(stderr, "ondrel: %s\n", loss.c_str());
    }
    // A short end's line names its cause already.
    const std::string problem = scanUI && !endedShort ? scanUI->runProblem() : std::string();
    scanOutcome.problem = problem;
    if (!problem.empty())
        std::fprintf(stderr, "ondrel: the scan %s: %s\n",
                     scanOutcome.files.empty() ? "wrote no file" : "ended before its last page", problem.c_str());
    // The completion may start the next command, which replaces `finished`.
    const ScanFinished done = std::move(finished);
    finished = nullptr;
    if (done)
        done(scanOutcome);
}

bool ScriptHandler::scanning() const
{
    return app.isScanning();
}

bool ScriptHandler::processing() const
{
    return app.processing();
}

void ScriptHandler::setGlobalOpenWith(const std::string& path)
{
    app.handlers.setGlobalOpenWith(path);
}

void ScriptHandler::setOpenWith(const std::string& path)
{
    app.handlers.setApplication(path);
}

void ScriptHandler::setFolderName(const std::string& path)
{
    app.handlers.setFolderName(path);
}

void ScriptHandler::setFileName(const std::string& name)
{
    app.handlers.setFileName(name);
}

bool ScriptHandler::setSource(const std::string& name)
{
    return app.model.setSource(name);
}

bool ScriptHandler::setMode(const std::string& name)
{
    // A mode the scanner does not offer is a script's mistake: taking
    // "Color" instead would scan what nobody asked for.
    return app.model.setColor(name);
}

namespace {

std::vector<std::string> labelsOf(const ChoiceProperty& list)
{
    std::vector<std::string> labels;
    for (int i = 0; i < list.getCount(); ++i)
        labels.push_back(list.label(i));
    return labels;
}

}  // namespace

std::vector<std::string> ScriptHandler::sourceNames() const
{
    return labelsOf(app.model.sourceList());
}

std::vector<std::string> ScriptHandler::modeNames() const
{
    return labelsOf(app.model.colorList());
}

bool ScriptHandler::setRotation(int degrees)
{
    if (degrees != 0 && degrees != 90 && degrees != 180 && degrees != -90)
        return false;
    app.handlers.setRotation(degrees);
    return true;
}

bool ScriptHandler::setResolution(int dpi)
{
    // The model would bring any number into its limits: one outside them is
    // a script's mistake, not a wish for the nearest limit.
    const auto [lowest, highest] = resolutionLimits();
    if (dpi < lowest || dpi > highest)
        return false;
    app.model.setResolution(dpi);
    return true;
}

void ScriptHandler::setProfileName(const std::string& name)
{
    app.profiles.setProfileName(name);
}

std::pair<int, int> ScriptHandler::resolutionLimits() const
{
    const NumberProperty& limits = app.model.resolutionLimits();
    return {limits.minInt(), limits.maxInt()};
}

bool ScriptHandler::setProfile(std::int64_t number)
{
    // Numbers beyond int name no profile; checked before the conversion.
    return number >= 1 && number <= INT_MAX && app.profiles.switchToProfile(int(number - 1));
}

bool ScriptHandler::setProfile(const std::string& name)
{
    return app.profiles.switchToProfileWithName(name);
}
