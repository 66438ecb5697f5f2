// The completion of a document: the file the writer wrote takes its final
// name, then the hand-overs follow in order: open with the chosen
// application, print, and tell a waiting scripting client.

#include "app/output/Completion.hpp"

#include "app/output/DocumentFile.hpp"
#include "app/page/SaveType.hpp"
#include "platform/foundation/Paths.hpp"
#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/StringFormat.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/launch/Applications.hpp"
#include "platform/ui/Dialogs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <unistd.h>

bool Completion::notifyFileDone(image_job& job, const std::string& filename, const std::string& written)
{
    // Only the file this document wrote moves: an append or a document
    // written under its final name has nothing to move, and a ".part" left
    // beside it by an earlier run never replaces it.
    if (written != filename && std::rename(written.c_str(), filename.c_str()) != 0) {
        std::cerr << platform::printablePath(written) << ": cannot move to " << platform::printablePath(filename) << ": "
                  << std::strerror(errno) << "; the complete document is kept as " << platform::printablePath(written)
                  << std::endl;
        tellScanClient(std::nullopt, job.batchClient);
        return false;
    }
    if (s.prefNotifyApplication->isOn())
        notifyApplicationAboutNewFile(filename);
    if (s.prefNotifyPrinter->isOn())
        notifyPrinterAboutNewFile(job, filename);
    tellScanClient(filename, job.batchClient);
    return true;
}

void Completion::notifyFileFailed(image_job& job, DocumentFile& document)
{
    document.discard();
    tellScanClient(std::nullopt, job.batchClient);
}

void Completion::notifyApplicationAboutNewFile(const std::string& path)
{
    const std::string application = getApplicationPath();
    const platform::LaunchResult launched = platform::openFileWithApplication(application, path);
    if (launched)
        return;
    const int code = launched.code;
    platform::performOnMainThread(
        [application, code] {
            auto alert = std::make_shared<platform::Alert>();
            alert->setMessageText(platform::localizedString("Open with:"));
            alert->setInformativeText(platform::stringWithFormat(
                platform::localizedString("The Application '%@' failed to launch.\nErrorcode: %d"),
                {application, std::int64_t(code)}));
            alert->addButton(platform::localizedString("OK"));
            alert->beginSheet(nullptr, {});
        },
        false);
}

void Completion::notifyPrinterAboutNewFile(image_job& job, const std::string& path)
{
    const bool pdf =
        job.format == SavePDF || job.format == SaveCompressedPDF || job.format == SaveHighlyCompressedPDF;
    pc.setFileType(pdf ? "PDF" : "IMG");
    pc.setURL(path);
    const int printed = pc.print();
    // The scan is deleted only once the spooler holds it.
    if (printed == 0 || s.prefKeepPrintedFile->isOn())
        return;
    if (::unlink(path.c_str()) != 0)
        std::cerr << platform::printablePath(path) << ": cannot remove the printed file: " << std::strerror(errno)
                  << std::endl;
}

void Completion::setApplicationPath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(handOverLock);
    applicationPath = path;
}

std::string Completion::getApplicationPath() const
{
    std::lock_guard<std::mutex> guard(handOverLock);
    return applicationPath;
}

void Completion::setScanClient(ScanClient client)
{
    std::lock_guard<std::mutex> guard(handOverLock);
    scanClient = std::move(client);
}

void Completion::tellScanClient(const std::optional<std::string>& path, const ScanDoneDelegate* batch,
                                const std::string& lost)
{
    std::unique_lock<std::mutex> guard(handOverLock);
    ScanClient client = scanClient;
    guard.unlock();
    if (client)
        platform::performOnMainThread([client, path, batch, lost] { client(path, batch, lost); }, false);
}
