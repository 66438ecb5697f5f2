// The requests to import files: the open panel, open-document requests (on
// Linux the program's file arguments) and files dropped on the settings
// window. All are refused until launching has finished, and all end in the
// file import.
//
// Main thread.

#ifndef ONDREL_APP_SCAN_OPEN_REQUESTS_HPP
#define ONDREL_APP_SCAN_OPEN_REQUESTS_HPP

#include "platform/ui/Dragging.hpp"
#include "platform/ui/Pasteboard.hpp"

#include <functional>
#include <string>
#include <vector>

class FileImport;
class ScanDoneDelegate;

class OpenRequests : public platform::DraggingDestination
{
public:
    // `launched` says whether launching has finished; `import` is the file
    // import then (made at launch).
    OpenRequests(std::function<bool()> launched, std::function<FileImport*()> import)
        : launched(std::move(launched)), import(std::move(import))
    {
    }

    // The "Open File..." menu item: the open panel for the supported
    // extensions; its files are imported.
    void openFile();
    // One document to import: false, and nothing done, before launching has
    // finished.
    bool applicationOpenFile(const std::string& path);
    // Documents to import; refused until launching has finished.
    void applicationOpenFiles(const std::vector<std::string>& paths);
    // Imports the files as one batch for `client` (null for none), told when
    // the batch is over, or at once when the request is refused before
    // launching has finished.
    void openFilesWithDelegate(const std::vector<std::string>& paths, ScanDoneDelegate* client);

    // A drag over the settings window: the copy operation when it carries
    // file names (kFilenamesPboardType).
    platform::DragOperation draggingEntered(const platform::Pasteboard& dragged) const override;
    bool prepareForDragOperation(const platform::Pasteboard& dragged) const override;
    // Imports the dropped files; false when refused.
    bool performDragOperation(const platform::Pasteboard& dragged) override;

private:
    std::function<bool()> launched;
    std::function<FileImport*()> import;
};

#endif
