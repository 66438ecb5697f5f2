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

// Runs the window's modal session until the answer closes it with `code`
// (or the program stops it); answers the session's code.
int runAnswered(const std::shared_ptr<Window>& window, const DialogAnswer& answer, int code)
{
    std::weak_ptr<Window> weak = window;
    Responder::closeWhenDue(answer, [weak, code] {
        if (const auto w = weak.lock())
            Application::shared().stopModal(*w, code);
    });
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
    if (buttonList.empty())
        button->setKeyEquivalent("\r");
    else if (title == "Cancel")
        button->setKeyEquivalent("\x1b");
    buttonList.push_back(button);
    return button;
}

DialogRecord Alert::describe(bool sheet)
{
    if (buttonList.empty())
        addButton("OK");
    DialogRecord dialog;
    dialog.kind = DialogKind::Alert;
    dialog.title = message;
    dialog.informativeText = informative;
    for (const auto& button : buttonList)
        dialog.buttons.push_back(button->title());
    dialog.showsSuppressionButton = showsSuppression;
    dialog.sheet = sheet;
    return dialog;
}

int Alert::runModal()
{
    if (!isMainThread()) {
        int code = 0;
        performOnMainThread([&] { code = runModal(); }, true);
        return code;
    }
    DialogRecord dialog = describe(false);
    const DialogAnswer answer = Responder::answer(dialog);
    suppression->setState(dialog.suppressed ? kStateOn : kStateOff);
    return runAnswered(panel, answer, dialog.code);
}

void Alert::beginSheet(const std::shared_ptr<Window>& parent, std::function<void(int)> completion)
{
    auto self = shared_from_this();
    if (!isMainThread()) {
        performOnMainThread([self, parent, completion] { self->beginSheet(parent, completion); }, true);
        return;
    }
    DialogRecord dialog = describe(true);
    const DialogAnswer answer = Responder::answer(dialog);
    suppression->setState(dialog.suppressed ? kStateOn : kStateOff);
    // The sheet holds the alert until it ends: its maker may let go at once.
    Application::shared().beginSheet(panel, parent, [self, completion = std::move(completion)](int code) {
        if (completion)
            completion(code);
    });
    std::weak_ptr<Alert> weak = self;
    Responder::closeWhenDue(answer, [weak, code = dialog.code] {
        if (const auto alert = weak.lock())
            alert->endSheet(code);
    });
}

void Alert::endSheet(int code)
{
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
        start = home && *home ? home : "/";
    }
    if (name.empty())
        return start;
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
    const DialogAnswer answer = Responder::answer(dialog);
    chosen.clear();
    const int code = runAnswered(shared_from_this(), answer, dialog.code);
    if (code == kModalResponseOK) {
        for (const std::string& path : dialog.paths)
            if (offers(path))
                chosen.push_back(path);
        if (!choosesSeveral() && chosen.size() > 1)
            chosen.resize(1);
    }
    return code;
}

OpenPanel::OpenPanel() : SavePanel("Open", "Open") {}

bool OpenPanel::offers(const std::string& path) const
{
    if (fileTypes.empty())
        return true;
    const std::string name = path.substr(path.find_last_of('/') + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    const std::string extension = name.substr(dot + 1);
    return std::any_of(fileTypes.begin(), fileTypes.end(),
                       [&](const std::string& type) { return strcasecmp(type.c_str(), extension.c_str()) == 0; });
}

// --- font and colour panels --------------------------------------------------

FontPanel::FontPanel() : Panel(Rect{0, 0, 300, 400}, "Fonts") {}

std::shared_ptr<FontPanel> FontPanel::shared()
{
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
    const DialogAnswer answer = Responder::answer(dialog);
    if (!dialog.font)
        return;
    std::weak_ptr<FontPanel> weak = std::static_pointer_cast<FontPanel>(shared_from_this());
    Responder::closeWhenDue(answer, [weak, font = *dialog.font] {
        const auto panel = weak.lock();
        if (!panel)
            return;
        panel->font = font;
        if (panel->changed)
            panel->changed(font);
    });
}

ColorPanel& ColorPanel::shared()
{
    static ColorPanel* const panel = new ColorPanel;
    return *panel;
}

}  // namespace platform
