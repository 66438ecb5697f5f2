// The requests to import files: the open panel, open-document requests and
// dropped files, each handed to the file import once launching has finished.

#include "app/scan/OpenRequests.hpp"

#include "app/jobs/ScanDoneDelegate.hpp"
#include "app/scan/FileImport.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/PropertyList.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Dialogs.hpp"

namespace {

// The array under `key` in a dictionary; null when there is none.
const platform::PlistArray* arrayAt(const platform::PlistDictionary& dictionary, const char* key)
{
    const auto found = dictionary.find(key);
    return found == dictionary.end() ? nullptr : found->second.asArray();
}

// The extensions of every document type the bundle declares, in
// document-type order; built on first use and kept for the process.
const std::vector<std::string>& supportedExtensions()
{
    static const std::vector<std::string> extensions = [] {
        std::vector<std::string> list;
        const platform::PlistArray* types = arrayAt(platform::Bundle::main().infoDictionary(), "CFBundleDocumentTypes");
        for (const platform::PlistValue& type : types ? *types : platform::PlistArray{}) {
            const platform::PlistDictionary* entry = type.asDictionary();
            const platform::PlistArray* names = entry ? arrayAt(*entry, "CFBundleTypeExtensions") : nullptr;
            for (const platform::PlistValue& name : names ? *names : platform::PlistArray{})
                if (const std::string* text = name.asString())
                    list.push_back(*text);
        }
        return list;
    }();
    return extensions;
}

// The paths a drag carries; none when it carries no file names.
std::optional<std::vector<std::string>> draggedFileNames(const platform::Pasteboard& dragged)
{
    const std::optional<std::string> data = dragged.data(platform::kFilenamesPboardType);
    if (!data)
        return std::nullopt;
    const std::optional<platform::PlistValue> list = platform::parsePlist(*data, "dragged file names");
    if (!list || !list->asArray())
        return std::nullopt;
    std::vector<std::string> paths;
    for (const platform::PlistValue& item : *list->asArray())
        if (const std::string* path = item.asString())
            paths.push_back(*path);
    return paths;
}

}  // namespace

void OpenRequests::openFile()
{
    if (!launched())
        return;
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setTitle(platform::localizedString("Open File..."));
    panel->setAllowsMultipleSelection(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowedFileTypes(supportedExtensions());
    if (panel->runModal() == platform::kModalResponseOK)
        applicationOpenFiles(panel->paths());
}

bool OpenRequests::applicationOpenFile(const std::string& path)
{
    if (!launched())
        return false;
    applicationOpenFiles({path});
    return true;
}

void OpenRequests::applicationOpenFiles(const std::vector<std::string>& paths)
{
    openFilesWithDelegate(paths, nullptr);
}

void OpenRequests::openFilesWithDelegate(const std::vector<std::string>& paths, ScanDoneDelegate* client)
{
    if (!launched()) {
        if (client)
            client->scanDone();  // nothing started: nothing to wait for
        return;
    }
    import()->start(paths, client);
}

platform::DragOperation OpenRequests::draggingEntered(const platform::Pasteboard& dragged) const
{
    return draggedFileNames(dragged) ? platform::DragOperation::Copy : platform::DragOperation::None;
}

bool OpenRequests::prepareForDragOperation(const platform::Pasteboard& dragged) const
{
    return launched() && draggedFileNames(dragged);
}

bool OpenRequests::performDragOperation(const platform::Pasteboard& dragged)
{
    const auto paths = draggedFileNames(dragged);
    if (!launched() || !paths)
        return false;
    applicationOpenFiles(*paths);
    return true;
}
