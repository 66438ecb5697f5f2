// Pasteboards.

#include "platform/ui/Pasteboard.hpp"

#include <algorithm>

namespace platform {

Pasteboard& Pasteboard::general()
{
    // Allocated and not deleted, so code that runs during static destruction can still use it.
    // Initialising a function-local static is thread-safe.
    static Pasteboard* const board = new Pasteboard;  // lives as long as the process
    return *board;
}

Pasteboard& Pasteboard::drag()
{
    static Pasteboard* const board = new Pasteboard;
    return *board;
}

// Drops all stored data, even for a type that is declared again.
void Pasteboard::declareTypes(std::vector<std::string> types)
{
    std::lock_guard guard(lock);
    offered = std::move(types);
    contents.clear();
}

std::vector<std::string> Pasteboard::types() const
{
    std::lock_guard guard(lock);
    return offered;
}

bool Pasteboard::setData(const std::string& type, std::string bytes)
{
    std::lock_guard guard(lock);
    if (std::find(offered.begin(), offered.end(), type) == offered.end())
        return false;
    contents[type] = std::move(bytes);
    return true;
}

// A type that was declared but not yet set has no entry and gives nothing. The bytes are copied
// while the lock is held.
std::optional<std::string> Pasteboard::data(const std::string& type) const
{
    std::lock_guard guard(lock);
    const auto found = contents.find(type);
    if (found == contents.end())
        return std::nullopt;
    return found->second;
}

// Does both steps under one lock, so no reader sees the type declared without its text.
void Pasteboard::setString(std::string text)
{
    std::lock_guard guard(lock);
    offered = {kPasteboardTypeString};
    contents.clear();
    contents[kPasteboardTypeString] = std::move(text);
}

}  // namespace platform
