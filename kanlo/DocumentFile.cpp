// Opening and checked closing of the document writers' files.

#include "kanlo/DocumentFile.hpp"

std::unique_ptr<std::fstream> openDocumentFile(const std::string& path, bool append)
{
    const std::ios::openmode mode = std::ios::in | std::ios::out | std::ios::binary;
    // Unlike app, ate only sets the starting position, so later writes can still seek back over
    // earlier bytes.
    auto file = std::make_unique<std::fstream>(path, append ? mode | std::ios::ate : mode | std::ios::trunc);
    if (!file->good())
        return nullptr;
    return file;
}

bool closeDocumentFile(std::fstream& file)
{
    file.flush();
    const bool written = file.good();
    file.close();
    // A failing close() sets failbit, so the state is tested again after the flush result.
    return written && !file.fail();
}
