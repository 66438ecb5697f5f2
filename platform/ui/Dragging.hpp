// Drags between views and windows: what a drop does with its data, and what
// a window decides about the drags it takes.

#ifndef ONDREL_PLATFORM_UI_DRAGGING_HPP
#define ONDREL_PLATFORM_UI_DRAGGING_HPP

#include "platform/ui/Pasteboard.hpp"

namespace platform {

enum class DragOperation { None, Copy, Move };

// A window's delegate for the drags it registered for. The dragged data is
// on the drag pasteboard. Main thread.
class DraggingDestination
{
public:
    virtual ~DraggingDestination() = default;
    // The operation a drop would do; None refuses the drag.
    virtual DragOperation draggingEntered(const Pasteboard& dragged) const = 0;
    // Whether the drop, now released, goes ahead.
    virtual bool prepareForDragOperation(const Pasteboard& dragged) const = 0;
    // Does the drop; false when nothing was done.
    virtual bool performDragOperation(const Pasteboard& dragged) = 0;
};

}  // namespace platform

#endif
