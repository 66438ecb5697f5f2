// Drops on a window: what the person drags over a window's widget goes on
// the drag pasteboard (local files as file names, kFilenamesPboardType;
// text as text), and the model window's dragging destination decides, for
// the types the window registered, whether the drag is taken and what the
// drop does.
//
// Threads: main thread only.

#ifndef ONDREL_PLATFORM_UI_QT_DROP_TARGET_HPP
#define ONDREL_PLATFORM_UI_QT_DROP_TARGET_HPP

#include "platform/ui/Window.hpp"

#include <memory>

class QWidget;

namespace platform {

// Lets `frame`, the widget of `window`, take drops as the model window says.
void acceptDrops(QWidget& frame, std::weak_ptr<Window> window);

}  // namespace platform

#endif
