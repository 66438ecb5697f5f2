// The standard about panel: the application's icon, its name, version and
// copyright, as the main bundle's information names them (CFBundleName,
// CFBundleShortVersionString or else CFBundleVersion, and
// NSHumanReadableCopyright).
//
// Main thread.

#ifndef ONDREL_PLATFORM_UI_ABOUT_PANEL_HPP
#define ONDREL_PLATFORM_UI_ABOUT_PANEL_HPP

#include "platform/ui/Window.hpp"

#include <memory>

namespace platform {

// Brings the panel to the front as the key window, made on first use; its
// title is "About <name>". The panel, for a test to read.
std::shared_ptr<Panel> orderFrontStandardAboutPanel();

}  // namespace platform

#endif
