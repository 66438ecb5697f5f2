// Dialogs: alerts, save and open panels, and the shared font and colour
// panels. Each is answered through Responder.hpp: by a test's script, or by
// default in a headless run.
//
// An alert shows a message, an informative text, its buttons (the first
// answers kAlertFirstButtonReturn, 1000, the next 1001 and 1002) and,
// optionally, a suppression checkbox whose state is read afterwards. It runs
// modally (runModal: a nested "modal-panel" run of the main loop while it is
// up) or as a sheet; a sheet without a parent window is modal to the whole
// application, and its completion gets the code. Panels run modally and
// answer kModalResponseOK with the chosen path, or kModalResponseCancel.
//
// Threads: a dialog asked for on another thread runs on the main thread
// while the asking thread waits. One dialog object is used by one thread at a
// time. Dialogs are made with std::make_shared.

#ifndef ONDREL_PLATFORM_UI_DIALOGS_HPP
#define ONDREL_PLATFORM_UI_DIALOGS_HPP

#include "platform/ui/Button.hpp"
#include "platform/ui/Window.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr int kAlertFirstButtonReturn = 1000;
constexpr int kAlertSecondButtonReturn = 1001;
constexpr int kAlertThirdButtonReturn = 1002;

enum class AlertStyle { Warning, Informational, Critical };

struct DialogRecord;

class Alert : public std::enable_shared_from_this<Alert>
{
public:
    Alert();

    std::string messageText() const { return message; }
    void setMessageText(std::string text) { message = std::move(text); }
    std::string informativeText() const { return informative; }
    void setInformativeText(std::string text) { informative = std::move(text); }
    AlertStyle style() const { return alertStyle; }
    void setStyle(AlertStyle style) { alertStyle = style; }

    // Adds a button after the others; the first answers Return, one titled
    // "Cancel" Escape. An alert shown without buttons gets one "OK".
    std::shared_ptr<Button> addButton(const std::string& title);
    std::vector<std::shared_ptr<Button>> buttons() const { return buttonList; }
    void setShowsSuppressionButton(bool shows) { showsSuppression = shows; }
    bool showsSuppressionButton() const { return showsSuppression; }
    // The checkbox ("Do not show this message again"); on when the user ticked it.
    std::shared_ptr<Button> suppressionButton() const { return suppression; }
    // A view of the program's shown below the texts (its controls hold
    // what the user set there); null for none.
    std::shared_ptr<View> accessoryView() const { return accessory; }
    void setAccessoryView(std::shared_ptr<View> view) { accessory = std::move(view); }

    // Shows the alert modally and answers the code of the button pressed.
    int runModal();
    // Shows the alert as a sheet on `parent`, or modal to the application
    // when null; returns at once. The completion, on the main thread, gets
    // the code when the sheet ends.
    void beginSheet(const std::shared_ptr<Window>& parent, std::function<void(int code)> completion);
    // Ends the sheet with `code` from the program (main thread).
    void endSheet(int code);

    std::shared_ptr<Panel> window() const { return panel; }

private:
    DialogRecord describe(bool sheet);

    std::string message;
    std::string informative;
    AlertStyle alertStyle = AlertStyle::Warning;
    std::vector<std::shared_ptr<Button>> buttonList;
    bool showsSuppression = false;
    const std::shared_ptr<Button> suppression;
    std::shared_ptr<View> accessory;
    const std::shared_ptr<Panel> panel;
};

class SavePanel : public Panel
{
public:
    SavePanel();

    std::string message() const { return messageText; }
    void setMessage(std::string text) { messageText = std::move(text); }
    std::string prompt() const { return promptText; }
    void setPrompt(std::string text) { promptText = std::move(text); }
    // The folder shown first; empty: the home folder.
    std::string directory() const { return folder; }
    void setDirectory(std::string path) { folder = std::move(path); }
    std::string nameFieldStringValue() const { return name; }
    void setNameFieldStringValue(std::string value) { name = std::move(value); }
    bool canCreateDirectories() const { return createDirectories; }
    void setCanCreateDirectories(bool value) { createDirectories = value; }
    // A view of the program's shown below the files (a format pop-up, say);
    // null for none.
    std::shared_ptr<View> accessoryView() const { return accessory; }
    void setAccessoryView(std::shared_ptr<View> view) { accessory = std::move(view); }

    // Runs the panel modally: kModalResponseOK or kModalResponseCancel.
    int runModal();
    // The chosen path after OK; empty otherwise.
    std::string path() const { return chosen.empty() ? std::string() : chosen.front(); }
    // The folder and the proposed name.
    std::string proposedPath() const;

protected:
    SavePanel(std::string title, std::string prompt);
    virtual bool isOpenPanel() const { return false; }
    virtual bool choosesSeveral() const { return false; }
    // Whether the user can pick `path` in this panel.
    virtual bool offers(const std::string&) const { return true; }
    // What may be chosen, for the one who shows the panel.
    virtual void describeChoice(DialogRecord& /*dialog*/) const {}

    std::vector<std::string> chosen;

private:
    std::string messageText;
    std::string promptText;
    std::string folder;
    std::string name;
    bool createDirectories = false;
    std::shared_ptr<View> accessory;
};

class OpenPanel : public SavePanel
{
public:
    OpenPanel();

    bool canChooseFiles() const { return files; }
    void setCanChooseFiles(bool value) { files = value; }
    bool canChooseDirectories() const { return directories; }
    void setCanChooseDirectories(bool value) { directories = value; }
    bool allowsMultipleSelection() const { return multiple; }
    void setAllowsMultipleSelection(bool value) { multiple = value; }
    // The chosen paths after OK; one unless multiple selection is allowed.
    std::vector<std::string> paths() const { return chosen; }
    // The file extensions offered (without the dot, in any case); empty
    // offers every file. A file of another type cannot be picked.
    std::vector<std::string> allowedFileTypes() const { return fileTypes; }
    void setAllowedFileTypes(std::vector<std::string> types) { fileTypes = std::move(types); }

protected:
    bool isOpenPanel() const override { return true; }
    bool choosesSeveral() const override { return multiple; }
    bool offers(const std::string& path) const override;
    void describeChoice(DialogRecord& dialog) const override;

private:
    bool files = true;
    bool directories = false;
    bool multiple = false;
    std::vector<std::string> fileTypes;
};

// The shared font panel. Not modal: a font the user picks reaches the change
// handler on the main thread (the application's changeFont message).
class FontPanel : public Panel
{
public:
    static std::shared_ptr<FontPanel> shared();
    FontPanel();

    FontSpec panelFont() const { return font; }
    void setPanelFont(const FontSpec& value) { font = value; }
    void setChangeHandler(std::function<void(const FontSpec& font)> handler) { changed = std::move(handler); }
    // Shows the panel (main thread).
    void orderFrontPanel();

private:
    FontSpec font = FontSpec::system(13);
    std::function<void(const FontSpec&)> changed;
};

// The shared colour panel's one setting the application uses.
class ColorPanel
{
public:
    static ColorPanel& shared();
    bool showsAlpha() const { return alpha; }
    void setShowsAlpha(bool value) { alpha = value; }

private:
    bool alpha = false;
};

}  // namespace platform

#endif
