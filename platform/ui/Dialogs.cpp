// Alerts, save and open panels, the font and colour panels.

#include "platform/ui/Dialogs.hpp"

#include "platform/foundation/RunLoop.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ui/Application.hpp"
#include "platform/ui/Responder.hpp"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

namespace platform {

namespace {

// Runs the window's modal session until its answer stops it (or the program
// does); answers the session's code.
int runSession(const std::shared_ptr<Window>& window)
{
    // Blocks in the nested loop. The callers have put their question to the Responder already, so
    // this takes the session that does not ask again.
    const int result = Application::shared().runModalSession(window);
    window->orderOut();
    return result;
}

}  // namespace

// --- alerts --------------------------------------------------------------

Alert::Alert()
    : suppression(std::make_shared<Button>(ButtonType::Checkbox, "Do not show this message again")),
      panel(std::make_shared<Panel>(Rect{0, 0, 420, 150}))
{
}

std::shared_ptr<Button> Alert::addButton(const std::string& title)
{
    auto button = std::make_shared<Button>(ButtonType::Push, title);
    // Position wins over title: a first button titled "Cancel" gets Return, not Escape, and the
    // alert then has no Escape button from here.
    if (buttonList.empty())
        button->setKeyEquivalent("\r");
    else if (title == "Cancel")
        button->setKeyEquivalent("\x1b");
    buttonList.push_back(button);
    return button;
}

DialogRecord Alert::describe(bool sheet)
{
    // The fallback button joins the alert's own list, so showing the alert again finds it there
    // and adds no second one.
    if (buttonList.empty())
        addButton("OK");
    DialogRecord dialog;
    dialog.kind = DialogKind::Alert;
    dialog.title = message;
    dialog.informativeText = informative;
    for (const auto& button : buttonList) {
        // Read before the push_back below, the size is this button's own index: with "OK" and
        // "Cancel", escapeButton becomes 1.
        if (button->keyEquivalent() == "\x1b")
            dialog.escapeButton = int(dialog.buttons.size());
        dialog.buttons.push_back(button->title());
    }
    dialog.showsSuppressionButton = showsSuppression;
    dialog.accessoryView = accessory;
    dialog.sheet = sheet;
    return dialog;
}

int Alert::runModal()
{
    if (!isMainThread()) {
        int code = 0;
        // The lambda writes to a local of this frame, which is sound only because the call waits
        // for it to finish.
        performOnMainThread([&] { code = runModal(); }, true);
        return code;
    }
    std::weak_ptr<Panel> weak = panel;
    // The checkbox is held strongly and the panel weakly. The tick is stored before the session is
    // stopped, so the caller can read suppressionButton() as soon as runModal() returns.
    Responder::ask(describe(false), panel, [weak, box = suppression](const DialogRecord& done, const DialogAnswer&) {
        box->setState(done.suppressed ? kStateOn : kStateOff);
        if (const auto w = weak.lock())
            Application::shared().stopModal(*w, done.code);
    });
    return runSession(panel);
}

void Alert::beginSheet(const std::shared_ptr<Window>& parent, std::function<void(int)> completion)
{
    auto self = shared_from_this();
    if (!isMainThread()) {
        // Waits until the sheet has been begun, not until it ends; the completion still comes
        // later, on the main thread.
        performOnMainThread([self, parent, completion] { self->beginSheet(parent, completion); }, true);
        return;
    }
    DialogRecord dialog = describe(true);
    dialog.parent = parent;
    // The sheet holds the alert until it ends: its maker may let go at once.
    Application::shared().beginSheet(panel, parent, [self, completion = std::move(completion)](int code) {
        if (completion)
            completion(code);
    });
    std::weak_ptr<Alert> weak = self;
    // Asked only once the sheet is up, because ending a sheet that is not up does nothing and the
    // answer would be lost. The weak pointer suffices here, since the sheet's completion keeps the
    // alert alive.
    Responder::ask(std::move(dialog), panel, [weak](const DialogRecord& done, const DialogAnswer&) {
        if (const auto alert = weak.lock()) {
            alert->suppression->setState(done.suppressed ? kStateOn : kStateOff);
            alert->endSheet(done.code);
        }
    });
}

void Alert::endSheet(int code)
{
    // An answer and the program's own call both end here, and the application then runs the
    // completion given to beginSheet().
    Application::shared().endSheet(*panel, code);
}

// --- save and open panels --------------------------------------------------

SavePanel::SavePanel() : SavePanel("Save", "Save") {}

SavePanel::SavePanel(std::string title, std::string prompt) : Panel(Rect{0, 0, 500, 400}, std::move(title)), promptText(std::move(prompt)) {}

std::string SavePanel::proposedPath() const
{
    std::string start = folder;
    if (start.empty()) {
        const char* home = std::getenv("HOME");
        // An unset or empty HOME gives "/", so start is never empty and back() below is valid.
        start = home && *home ? home : "/";
    }
    if (name.empty())
        return start;
    // Folder "/tmp" and name "a.txt" give "/tmp/a.txt"; folder "/" gives "/a.txt" without a
    // doubled slash.
    return start.back() == '/' ? start + name : start + "/" + name;
}

int SavePanel::runModal()
{
    if (!isMainThread()) {
        int code = 0;
        performOnMainThread([&] { code = runModal(); }, true);
        return code;
    }
    DialogRecord dialog;
    dialog.kind = isOpenPanel() ? DialogKind::OpenPanel : DialogKind::SavePanel;
    dialog.title = title();
    dialog.informativeText = messageText;
    dialog.buttons = {promptText};
    dialog.proposedPath = proposedPath();
    dialog.accessoryView = accessory;
    describeChoice(dialog);
    // The answer appends to this list, so paths from an earlier run must go first.
    chosen.clear();
    const auto self = std::static_pointer_cast<SavePanel>(shared_from_this());
    std::weak_ptr<SavePanel> weak = self;
    Responder::ask(std::move(dialog), self, [weak](const DialogRecord& done, const DialogAnswer&) {
        const auto panel = weak.lock();
        if (!panel)
            return;
        if (done.code == kModalResponseOK) {
            for (const std::string& path : done.paths)
                if (panel->offers(path))
                    panel->chosen.push_back(path);
            // Cut down after the filter, so the first acceptable path stays: with type "png" and
            // the answer a.txt, b.png, c.png, a single-choice panel keeps b.png.
            if (!panel->choosesSeveral() && panel->chosen.size() > 1)
                panel->chosen.resize(1);
        }
        Application::shared().stopModal(*panel, done.code);
    });
    const int code = runSession(self);
    // The session can end without an answer, as when terminate() stops it with
    // kModalResponseAbort; path() must be empty then too.
    if (code != kModalResponseOK)
        chosen.clear();
    return code;
}

OpenPanel::OpenPanel() : SavePanel("Open", "Open") {}

bool OpenPanel::offers(const std::string& path) const
{
    if (fileTypes.empty())
        return true;
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Taking the last
    // component first keeps a dot in a folder's name from counting as an extension.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    // Only the part after the last dot counts: "x.tar.gz" has the extension "gz", so an allowed
    // type "tar.gz" would not match it.
    const std::string extension = name.substr(dot + 1);
    return std::any_of(fileTypes.begin(), fileTypes.end(),
                       [&](const std::string& type) { return strcasecmp(type.c_str(), extension.c_str()) == 0; });
}

void OpenPanel::describeChoice(DialogRecord& dialog) const
{
    dialog.choosesFiles = files;
    dialog.choosesDirectories = directories;
    dialog.multipleSelection = multiple;
    dialog.fileTypes = fileTypes;
}

// --- font and colour panels --------------------------------------------------

FontPanel::FontPanel() : Panel(Rect{0, 0, 300, 400}, "Fonts") {}

std::shared_ptr<FontPanel> FontPanel::shared()
{
    // Never deleted, so the panel outlasts the destruction of static objects at exit.
    static auto* const panel = new std::shared_ptr<FontPanel>(std::make_shared<FontPanel>());
    return *panel;
}

void FontPanel::orderFrontPanel()
{
    requireMainThread("showing the font panel");
    orderFront();
    DialogRecord dialog;
    dialog.kind = DialogKind::FontPanel;
    dialog.title = title();
    std::weak_ptr<FontPanel> weak = std::static_pointer_cast<FontPanel>(shared_from_this());
    Responder::ask(std::move(dialog), shared_from_this(), [weak](const DialogRecord& done, const DialogAnswer&) {
        const auto panel = weak.lock();
        // An answer that carries no font leaves the current one alone and does not call the
        // handler.
        if (!panel || !done.font)
            return;
        // Stored before the handler runs, so a handler that calls panelFont() gets the new font.
        panel->font = *done.font;
        if (panel->changed)
            panel->changed(*done.font);
    });
}

ColorPanel& ColorPanel::shared()
{
    static ColorPanel* const panel = new ColorPanel;
    return *panel;
}

}  // namespace platform
