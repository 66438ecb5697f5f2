// Views and controls: frames, values, the view tree and actions.

#include "platform/ui/View.hpp"

#include "platform/foundation/Contract.hpp"
#include "platform/foundation/Thread.hpp"
#include "platform/ui/Window.hpp"

#include <algorithm>
#include <atomic>

namespace platform {

namespace {

// Keeps the view tree linked in both directions and carries changes and actions to whoever
// listens. A superview holds its children strongly and a child points back weakly, so adding and
// removing update both ends, one object's lock at a time. Methods here that change a view declare
// their ChangeNotice before the lock guard: the guard is destroyed first, and the observer can
// read the object without deadlock.
std::atomic<ChangeObserver> changeObserver{nullptr};

}  // namespace

void setChangeObserver(ChangeObserver observer)
{
    changeObserver.store(observer);
}

void noteChange(const void* object)
{
    // Loaded once into a local, so an observer cleared by another thread between the test and the
    // call cannot turn this into a call through null.
    if (const ChangeObserver observer = changeObserver.load())
        observer(object);
}

void requireMainThread(const char* what)
{
    if (!isMainThread()) {
        const std::string obligation = std::string(what) + " happens on the main thread only";
        contractBroken(obligation.c_str());
    }
}

void View::setFrameOrigin(const Point& origin)
{
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    frameRect.x = origin.x;
    frameRect.y = origin.y;
}

void View::setFrameSize(const Size& size)
{
    const ChangeNotice notice{this};
    std::lock_guard guard(lock);
    frameRect.width = size.width;
    frameRect.height = size.height;
}

void View::addSubview(const std::shared_ptr<View>& view)
{
    const ChangeNotice notice{this};
    requireMainThread("adding a subview");
    if (!view || view.get() == this)
        return;
    // Leaving the old superview first keeps a view in one child list at a time; adding a present
    // child again moves it to the end.
    view->removeFromSuperview();
    {
        std::lock_guard guard(view->lock);
        view->parent = weak_from_this();
    }
    std::lock_guard guard(lock);
    children.push_back(view);
}

void View::removeFromSuperview()
{
    const ChangeNotice notice{this};
    requireMainThread("removing a view from its superview");
    std::shared_ptr<View> holder;
    {
        // The parent is taken and cleared under this view's lock, which is released before the
        // holder's is taken. The strong pointer keeps the holder alive in between.
        std::lock_guard guard(lock);
        holder = parent.lock();
        parent.reset();
    }
    if (!holder)
        return;
    std::lock_guard guard(holder->lock);
    std::erase_if(holder->children, [&](const auto& child) { return child.get() == this; });
}

std::shared_ptr<View> View::superview() const
{
    std::lock_guard guard(lock);
    return parent.lock();
}

std::shared_ptr<View> View::viewWithTag(int wanted)
{
    if (tag() == wanted)
        return shared_from_this();
    for (const auto& child : subviews()) {
        if (auto found = child->viewWithTag(wanted))
            return found;
    }
    return nullptr;
}

std::shared_ptr<Window> View::window() const
{
    std::shared_ptr<const View> view = shared_from_this();
    while (view) {
        // Declared outside the locked block so that `view` is replaced after its mutex is
        // unlocked; dropping the last reference earlier would destroy a locked mutex.
        std::shared_ptr<const View> next;
        {
            std::lock_guard guard(view->lock);
            if (auto owner = view->contentOf.lock())
                return owner;
            next = view->parent.lock();
        }
        view = std::move(next);
    }
    return nullptr;
}

void Control::sendAction()
{
    requireMainThread("sending a control's action");
    Action call;
    {
        std::lock_guard guard(lock);
        // Copied so that the call runs unlocked: the action may read this control or even set a
        // new action.
        call = action;
    }
    if (call)
        call(*this);
}

Size Control::measure(const std::string& text) const
{
    return TextMetrics::installed()->measure(text, font());
}

}  // namespace platform
