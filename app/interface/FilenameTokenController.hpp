// The controller of one template field: the file names' or the imprinter's.
//
// It owns the token field's behaviour (the token menu, the pasteboard, the
// live example beside it), stores and loads the template as flat pairs, and
// expands the template for a page. The interface description makes two: one
// for file names and one for the imprinter's text. They differ in one
// respect: the file-name controller makes barcode texts harmless in a path
// (see getFilenameForPage), the imprinter's shows them as read.
//
// Threads: everything but the expansion runs on the main thread. The
// expansion runs on any thread: it reads the field's value (a thread-safe
// copy), and a keyword token runs the keyword panel on the main thread while
// the caller waits; a job given to it belongs to the calling thread.

#ifndef ONDREL_APP_INTERFACE_FILENAME_TOKEN_CONTROLLER_HPP
#define ONDREL_APP_INTERFACE_FILENAME_TOKEN_CONTROLLER_HPP

#include "app/interface/FilenameToken.hpp"
#include "app/page/ImageJob.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/Menu.hpp"
#include "platform/ui/Pasteboard.hpp"
#include "platform/ui/TextField.hpp"
#include "platform/ui/TextViews.hpp"
#include "platform/ui/Window.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The private pasteboard type of copied template pieces.
inline constexpr const char* kTokenPasteboardType = "VHOndrelTokens";
// The user default that places the keyword panel: an array of x and y.
inline constexpr const char* kKeywordPanelOriginKey = "VHKeywordTokenWindow";

// The texts of the stored template pairs.
inline constexpr const char* kStoredTokenKind = "token";
inline constexpr const char* kStoredTextKind = "text";

// The menu of token texts (in submenus by kind) that both template fields
// share; every item's title is a token text.
std::shared_ptr<platform::Menu> buildTokenMenu();

// Which barcode texts are made harmless: in file names, where the page's
// content must not be able to name a folder, or nowhere (the imprint).
enum class BarcodeText { InFileName, AsRead };

class FilenameTokenController : public std::enable_shared_from_this<FilenameTokenController>
{
public:
    // The outlets the interface description connects.
    struct Outlets {
        std::shared_ptr<platform::TokenField> tokens;
        std::shared_ptr<platform::TextField> example;
        std::shared_ptr<platform::Button> addToken;
        std::shared_ptr<platform::Menu> tokenMenu;
    };

    FilenameTokenController(Outlets outlets, BarcodeText barcodeText);

    // Builds the keyword panel, lets tokens end only at line breaks and wires
    // the field and the add button. Main thread, once.
    void awakeFromNib();

    // The template expanded for a page: number `page`, sequence `seq`, sheet
    // `sheet`, dates and times at `time`. With a job, barcode tokens take
    // the text of the barcode of their kind highest on its page (searched
    // thoroughly first) and the file tokens the job's imported file; without
    // one they stand as their texts (the file tokens as the example's
    // "/Path/Filename"). A keyword token asks the user only when a job and
    // an error collector are given. When a barcode is missing, its token's
    // text stands in its place and, with a collector, the localised message
    // "One or more of the configured barcodes could not be found." is
    // appended to it.
    //
    // For file names a barcode text has "/", NUL and every other control
    // character replaced by "_", and "." or ".." becomes "_" or "__": a code
    // read from paper names a file, never a folder. A "/" typed into the
    // template stays.
    std::string getFilenameForPage(int page, int seq, int sheet, std::chrono::system_clock::time_point time,
                                   image_job* job, std::string* errorStr);

    // The template as flat pairs (value, "token" or "text"), and back; a
    // pair of any other kind is skipped when loading. Loading and the
    // defaults update the example.
    platform::PlistArray getConfig() const;
    void setConfig(const platform::PlistArray& config);
    // "Scan-" and "Seq# (001)".
    void setDefaultConfig();
    // "Scanned: " with the date and time.
    void setDefaultConfig2();

    // Told of every change of the template (the imprinter's preview).
    void setTarget(std::function<void(FilenameTokenController& controller)> action);
    std::shared_ptr<platform::TokenField> tokenField() const { return tokens; }

    // The token field's questions: the menu of the token at `index` (which
    // becomes the one the menu edits).
    std::shared_ptr<platform::Menu> menuForToken(int index);
    // Copy and paste of template pieces: written as their archive under
    // kTokenPasteboardType (false when they cannot be archived); read from
    // it, or as one text piece from plain text; nothing when neither is there.
    bool writeToPasteboard(const std::vector<platform::TokenFieldItem>& objects, platform::Pasteboard& pasteboard);
    std::optional<std::vector<platform::TokenFieldItem>> readFromPasteboard(const platform::Pasteboard& pasteboard);

    // The field's text changed.
    void controlTextDidChange() { updateExampleText(); }
    // The add button: the token menu, whose choice is appended.
    void addToken();
    // A token menu item was chosen: it replaces the token whose menu was
    // open, or is appended.
    void tokenChoosen(platform::MenuItem& item);
    // The keyword panel's OK.
    void keywordChoosen();
    // Tells the target, then shows the expansion for page 1 now.
    void updateExampleText();

    std::shared_ptr<platform::Panel> keywordPanel() const { return panel; }

private:
    // Points every item of the token menu and its submenus at this controller.
    void targetTokenMenu();
    // Runs the keyword panel on the main thread and answers its field's text.
    std::string askForKeyword();
    void setObjects(std::vector<platform::TokenFieldItem> objects);

    std::shared_ptr<platform::TokenField> tokens;
    std::shared_ptr<platform::TextField> example;
    std::shared_ptr<platform::Button> addTokenButton;
    std::shared_ptr<platform::Menu> tokenMenu;
    const BarcodeText barcodeText;
    std::function<void(FilenameTokenController&)> target;

    // The token whose menu is open; none when the menu adds a token.
    std::optional<std::size_t> menuToken;

    std::shared_ptr<platform::Panel> panel;
    std::shared_ptr<platform::TextField> headline;
    std::shared_ptr<platform::TextField> textfield;
    std::shared_ptr<platform::Button> button;
};

#endif
