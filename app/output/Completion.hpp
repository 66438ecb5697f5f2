// The completion of a document: the file the writer wrote takes its final
// name, then the hand-overs follow in order: open with the chosen
// application ("Open with:"), print ("Print with:"), and tell a waiting
// scripting client.
//
// Threads: the worker that completes a file calls notifyFileDone and
// notifyFileFailed; the alert and the client's notice go to the main thread
// without waiting. The application and the client are set on the main thread
// and read by workers, under one lock.

#ifndef ONDREL_APP_OUTPUT_COMPLETION_HPP
#define ONDREL_APP_OUTPUT_COMPLETION_HPP

#include "app/interface/MainInterface.hpp"
#include "app/output/PrintController.hpp"
#include "app/page/ImageJob.hpp"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

class DocumentFile;
class ScanDoneDelegate;

class Completion
{
public:
    // The checkboxes of the hand-overs are read from `settings`, which
    // outlives the completion.
    explicit Completion(const SettingsWindow& settings) : s(settings) {}
    Completion(const Completion&) = delete;
    Completion& operator=(const Completion&) = delete;

    // A document is complete: `written` (the file the writer wrote) becomes
    // `filename` unless it already is, then it is opened with the chosen
    // application, printed and named to a waiting scripting client. A failed
    // move is reported on standard error with the name the complete document
    // is kept under (the written file, which later runs leave alone), skips
    // the hand-overs and tells the client of the failure; false then.
    bool notifyFileDone(image_job& job, const std::string& filename, const std::string& written);
    // A document failed to write: what it left goes (DocumentFile::discard)
    // and a waiting scripting client is told of the failure, as for a failed
    // move, so a batch with a lost document never counts as complete.
    void notifyFileFailed(image_job& job, DocumentFile& document);
    // Opens the file in the application of `applicationPath` (a desktop
    // entry); an alert on the main thread when it cannot be started.
    void notifyApplicationAboutNewFile(const std::string& path);
    // Prints the file ("PDF" for formats 0, 1, 11, else "IMG"); unless
    // "Keep printed file" is on, deletes it once the spooler took the job.
    void notifyPrinterAboutNewFile(image_job& job, const std::string& path);

    // The application "Open with:" uses, as the profile stores it.
    void setApplicationPath(const std::string& path);
    std::string getApplicationPath() const;

    // The scripting client waiting for a scan: told each completed file's
    // path (none when a file failed, with the line that names what was lost
    // when there is one, such as a file an import skipped) and the batch it
    // came from, named by the client that started that batch (null: the
    // user's own scan), on the main thread. Null: none waits.
    using ScanClient = std::function<void(const std::optional<std::string>& path, const ScanDoneDelegate* batch,
                                          const std::string& lost)>;
    void setScanClient(ScanClient client);
    // Tells the waiting client, if any, on the main thread without waiting.
    void tellScanClient(const std::optional<std::string>& path, const ScanDoneDelegate* batch,
                        const std::string& lost = {});

    PrintController& printController() { return pc; }

private:
    const SettingsWindow& s;
    PrintController pc;
    mutable std::mutex handOverLock;
    std::string applicationPath;  // guarded by handOverLock
    ScanClient scanClient;        // guarded by handOverLock
};

#endif
