// The naming of output files: the next free name by the template and the
// "On existing files" choice, the file-name dialog, the folders, an append
// prepared, and the reservation of the chosen name; and the batch's date,
// which the names and the imprint are made with.
//
// Threads: the dialog and the names on the main thread, while the worker
// that asked waits for them; prepareNewFile on the worker that opens a
// document. The date is set by the thread that delivers a batch's first page
// and read by the workers.

#ifndef ONDREL_APP_OUTPUT_FILE_NAMING_HPP
#define ONDREL_APP_OUTPUT_FILE_NAMING_HPP

#include "app/interface/MainInterface.hpp"
#include "app/output/OutputPaths.hpp"
#include "app/page/ImageJob.hpp"
#include "app/page/SaveType.hpp"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

// The user default that writes documents directly under their final names,
// without the temporary ".part" name.
inline constexpr const char* kNoTempFilesKey = "no-temp-files";

class FileNaming
{
public:
    // The folder, template and choices are read from `settings`, which
    // outlives the naming.
    explicit FileNaming(const SettingsWindow& settings) : s(settings) {}
    FileNaming(const FileNaming&) = delete;
    FileNaming& operator=(const FileNaming&) = delete;

    // Makes the save panel and the drawer with the page's thumbnail that the
    // file-name dialog shows (launch).
    void makePanels();
    // Closes the drawer, when it is made.
    void closeDrawer();

    // The batch's date: the time of its first page, or of the file being
    // named when each file gets its own.
    void setScanDate(std::chrono::system_clock::time_point date) { scandate = date; }
    std::chrono::system_clock::time_point scanDate() const { return scandate.load(); }

    // Main thread, while the worker that asked waits: names the page's new
    // file (none when the user cancelled), renewing the scan date first when
    // each file is to get its own.
    void saveAsDialog(image_job& job);
    // The next free name in the folder by the template and the "On existing
    // files" choice, asking the user where the profile says so; the folders
    // are made, an append prepared and the name reserved by an empty file.
    // None when the user cancelled.
    std::optional<std::string> nextFilename(image_job& job, std::chrono::system_clock::time_point date);
    // The file-name dialog with the page's thumbnail: the chosen path with
    // the format's extension, or none.
    std::optional<std::string> editFilename(const std::string& path, image_job& job, const std::string& message);
    // The path a writer opens for a new document at `path`: `path` with
    // ".part" appended, or with "no-temp-files" `path` itself, reserved
    // first when free.
    std::string prepareNewFile(const std::string& path);

    // --output of a run: documents go into the folder `path`, or, when it is
    // not a folder (and does not end in "/"), the batch's document is named
    // `path`, later ones `path` with "-2", "-3" before the extension. It
    // answers the file-name question, so no dialog is shown, and an existing
    // file of that name is replaced. Main thread, before the batch.
    void setRunOutput(const std::string& path);

private:
    // The name --output gives a document proposed at `path`.
    std::string runOutputPath(const std::string& path, const std::string& extension);

    const SettingsWindow& s;
    std::atomic<std::chrono::system_clock::time_point> scandate{};
    std::shared_ptr<platform::SavePanel> savePanel;
    std::shared_ptr<platform::ImageView> viewBox;
    std::shared_ptr<platform::Drawer> drawer;

    // Over the run (main thread): names handed out, folders cleared of what
    // earlier runs left.
    OutputNaming naming{ourDocumentExtensions(), outputFileType[kTemporaryFileType]};

    // A run's own output, which answers the file-name question (main thread).
    struct RunOutput {
        std::string folder;
        std::string file;  // empty: documents are named in the folder
        int named = 0;     // documents named so far
    };
    std::optional<RunOutput> runOutput;
};

#endif
