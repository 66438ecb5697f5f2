// Pasteboards: named stores of data by type, for copy and paste and for the
// data carried by a drag. A writer declares the types it offers (which
// empties the pasteboard) and then sets the data of each; a reader asks for
// the data of a type. Types are free-form strings, such as the private
// "OndrlTableViewDataType" or kPasteboardTypeString for UTF-8 text.
// Safe from any thread.

#ifndef ONDREL_PLATFORM_UI_PASTEBOARD_HPP
#define ONDREL_PLATFORM_UI_PASTEBOARD_HPP

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr const char* kPasteboardTypeString = "public.utf8-plain-text";
// File names, as the file manager drags them: an XML property list holding
// an array of paths.
constexpr const char* kFilenamesPboardType = "NSFilenamesPboardType";

class Pasteboard
{
public:
    // The pasteboard of copy and paste.
    static Pasteboard& general();
    // The pasteboard that carries the data of the drag in progress.
    static Pasteboard& drag();

    Pasteboard() = default;
    Pasteboard(const Pasteboard&) = delete;
    Pasteboard& operator=(const Pasteboard&) = delete;

    // Empties the pasteboard and offers these types.
    void declareTypes(std::vector<std::string> types);
    std::vector<std::string> types() const;
    // False (nothing stored) for a type that was not declared.
    bool setData(const std::string& type, std::string bytes);
    // The data of a type; none when the type is not offered or has no data.
    std::optional<std::string> data(const std::string& type) const;

    // Plain text: declares kPasteboardTypeString alone and stores `text`.
    void setString(std::string text);
    std::optional<std::string> string() const { return data(kPasteboardTypeString); }

private:
    mutable std::mutex lock;
    std::vector<std::string> offered;
    std::map<std::string, std::string> contents;
};

}  // namespace platform

#endif
