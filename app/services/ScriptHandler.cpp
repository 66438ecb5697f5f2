// The scripting commands and properties, forwarded to the application
// controller and the scan-settings model.
//
// The scan command's files come from the completion of each document of its
// own batch (the controller's scan client), its end from the scan flow's one
// report for the batch: sent after the batch's final marker, so every file
// of the scan is complete by then, or at once, inside startScanWithDelegate,
// when the scan could not start.

#include "app/services/ScriptHandler.hpp"

#include <climits>
#include <optional>

ScriptHandler::ScriptHandler(AppController& controller) : controller(controller) {}

ScriptHandler::~ScriptHandler()
{
    if (scanCommandWaiting)
        controller.setScanClient(nullptr);
}

void ScriptHandler::handleShowUIScriptCommand()
{
    controller.aquireImage();
}

ScriptHandler::ScanStart ScriptHandler::handleDoScanScriptCommand(ScanFinished whenFinished)
{
    // A second command would take over the first one's file list and end;
    // a scan the user started would lose its batch's client.
    if (scanCommandWaiting || controller.isScanning())
        return ScanStart::Busy;
    scanCommandWaiting = true;
    filenameList.clear();
    lostSomething = false;
    finished = std::move(whenFinished);
    // The controller reports every completed file and every loss; those of
    // another batch (an import, or the user's earlier scan still being
    // written) come during the wait too and are not this scan's.
    controller.setScanClient([this](const std::optional<std::string>& path, const ScanDoneDelegate* batch) {
        if (batch != this)
            return;
        if (path)
            scanFileDone(*path);
        else
            scanFileFailed();
    });

    starting = true;
    startRefused = false;
    controller.startScanWithDelegate(this);
    starting = false;
    if (!startRefused)
        return ScanStart::Started;
    scanCommandWaiting = false;
    finished = nullptr;
    controller.setScanClient(nullptr);
    return ScanStart::NotStarted;
}

void ScriptHandler::scanFileDone(const std::string& path)
{
    filenameList.push_back(path);
}

void ScriptHandler::scanFileFailed()
{
    lostSomething = true;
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
    controller.setScanClient(nullptr);
    // The completion may start the next command, which replaces `finished`.
    const ScanFinished done = std::move(finished);
    finished = nullptr;
    if (done)
        done(filenameList, !lostSomething);
}

bool ScriptHandler::scanning() const
{
    return controller.isScanning();
}

bool ScriptHandler::processing() const
{
    return controller.processing();
}

void ScriptHandler::setGlobalOpenWith(const std::string& path)
{
    controller.setGlobalOpenWith(path);
}

void ScriptHandler::setOpenWith(const std::string& path)
{
    controller.setApplication(path);
}

void ScriptHandler::setFolderName(const std::string& path)
{
    controller.setFolderName(path);
}

void ScriptHandler::setFileName(const std::string& name)
{
    controller.setFileName(name);
}

void ScriptHandler::setSource(const std::string& name)
{
    controller.model().setSource(name);
}

void ScriptHandler::setMode(const std::string& name)
{
    if (!controller.model().setColor(name))
        controller.model().setColor("Color");
}

void ScriptHandler::setRotation(int degrees)
{
    controller.setRotation(degrees);
}

void ScriptHandler::setResolution(int dpi)
{
    controller.model().setResolution(dpi);
}

void ScriptHandler::setProfileName(const std::string& name)
{
    controller.setProfileName(name);
}

void ScriptHandler::setProfile(std::int64_t number)
{
    // Numbers beyond int name no profile; checked before the conversion.
    if (number >= 1 && number <= INT_MAX)
        controller.switchToProfile(int(number - 1));
}

void ScriptHandler::setProfile(const std::string& name)
{
    controller.switchToProfileWithName(name);
}
