// The about panel, laid out in code.

#include "platform/ui/AboutPanel.hpp"

#include "platform/foundation/Bundle.hpp"
#include "platform/foundation/Strings.hpp"
#include "platform/ui/Button.hpp"
#include "platform/ui/ImageView.hpp"
#include "platform/ui/TextField.hpp"

#include <algorithm>

namespace platform {

namespace {

// Icon, name, version and copyright one below the other, centred, and OK.
constexpr Rect kPanelFrame{0, 0, 300, 250};
// y grows upwards: the icon's top edge is at 170 + 64 = 234, 16 below the panel's. Its middle is
// at 118 + 32 = 150, half of the panel's 300.
constexpr Rect kIconFrame{118, 170, 64, 64};
constexpr Rect kNameFrame{20, 138, 260, 22};
constexpr Rect kVersionFrame{20, 112, 260, 18};
constexpr Rect kCopyrightFrame{20, 72, 260, 34};
constexpr Rect kOkFrame{195, 16, 90, 32};

// The frame gives the row and the greatest width; the field's final x comes from the measured
// text. The font is set before sizeToFit because the text's width depends on it.
std::shared_ptr<TextField> label(const Rect& frame, const std::string& text, const FontSpec& font)
{
    auto field = std::make_shared<TextField>(text);
    field->setFrame(frame);
    field->setFont(font);
    field->setEditable(false);
    // Centred in the panel, as far as the text is wide.
    field->sizeToFit();
    const Rect fitted = field->frame();
    const double width = std::min(fitted.width, frame.width);
    // A text 100 wide starts at 150 - 50 = 100; one wider than 260 is held to 260 and starts at
    // 20. The height stays the row's, whatever sizeToFit chose.
    field->setFrame({kPanelFrame.width / 2 - width / 2, frame.y, width, frame.height});
    return field;
}

std::shared_ptr<Panel> makePanel()
{
    const Bundle& bundle = Bundle::main();
    std::string version = bundle.infoString("CFBundleShortVersionString");
    if (version.empty())
        version = bundle.version();
    auto panel = std::make_shared<Panel>(kPanelFrame, localizedString("About") + " " + bundle.name());
    panel->setFloatingPanel(false);
    auto content = std::make_shared<View>();
    auto icon = std::make_shared<ImageView>(kIconFrame);
    icon->setImageNamed(kImageNameApplicationIcon);
    content->addSubview(icon);
    content->addSubview(label(kNameFrame, bundle.name(), FontSpec::boldSystem(14)));
    content->addSubview(label(kVersionFrame, localizedString("Version") + " " + version, FontSpec::system(11)));
    content->addSubview(label(kCopyrightFrame, bundle.infoString("NSHumanReadableCopyright"), FontSpec::system(11)));
    auto ok = std::make_shared<Button>(ButtonType::Push, localizedString("OK"));
    ok->setFrame(kOkFrame);
    // The Return key presses OK.
    ok->setKeyEquivalent("\r");
    // The panel holds the content, which holds the button, which holds this action. A shared
    // pointer captured here would close that ring and keep the panel alive for good.
    std::weak_ptr<Panel> weak = panel;
    ok->setAction([weak](Control&) {
        if (const auto shown = weak.lock())
            shown->performClose();
    });
    content->addSubview(ok);
    panel->setContentView(content);
    panel->center();
    return panel;
}

}  // namespace

std::shared_ptr<Panel> orderFrontStandardAboutPanel()
{
    // Checked before the static below, so the panel is also built on the main thread.
    requireMainThread("showing the about panel");
    // Built once, so later calls show the same panel with the texts read the first time. This
    // reference keeps it alive after OK closes it.
    static auto* const panel = new std::shared_ptr<Panel>(makePanel());  // lives as long as the process
    (*panel)->makeKeyAndOrderFront();
    return *panel;
}

}  // namespace platform
