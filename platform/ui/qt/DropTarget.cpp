// Qt's drag and drop events handed to a model window's dragging destination.

#include "platform/ui/qt/DropTarget.hpp"

#include "platform/foundation/PropertyList.hpp"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <algorithm>

namespace platform {

namespace {

// Puts what a drag carries on the drag pasteboard: local files as file
// names, else text; nothing for other data.
void fillPasteboard(const QMimeData& data, Pasteboard& pasteboard)
{
    // File names are used only when every URL is local. Two files and one web address give 2 paths
    // against 3 URLs, so the drag falls through to its text, if it has any, instead of losing an
    // item silently.
    PlistArray paths;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile())
            paths.emplace_back(url.toLocalFile().toStdString());
    if (!paths.empty() && paths.size() == std::size_t(data.urls().size())) {
        pasteboard.declareTypes({kFilenamesPboardType});
        if (const auto xml = plistXml(PlistValue(std::move(paths))))
            pasteboard.setData(kFilenamesPboardType, *xml);
    } else if (data.hasText()) {
        pasteboard.setString(data.text().toStdString());
    } else {
        pasteboard.declareTypes({});
    }
}

// The destination of `window` for what the pasteboard carries; null when the
// window takes no drag of those types.
DraggingDestination* destinationFor(const Window& window, const Pasteboard& pasteboard)
{
    // One shared type is enough. The destination may still be null here if the window registered
    // types but set none.
    const auto& registered = window.registeredDraggedTypes();
    for (const std::string& type : pasteboard.types())
        if (std::find(registered.begin(), registered.end(), type) != registered.end())
            return window.draggingDestination();
    return nullptr;
}

Qt::DropAction qtAction(DragOperation operation)
{
    // Every operation other than Move maps to a copy, None included, so callers turn None away
    // before they get here.
    return operation == DragOperation::Move ? Qt::MoveAction : Qt::CopyAction;
}

// Watches a widget's events and puts each drag to the model window. Enter, move and drop all go
// through offered(), which refills the drag pasteboard and asks the destination afresh, so no
// answer is remembered between events.
class DropFilter : public QObject
{
public:
    DropFilter(std::weak_ptr<Window> window, QObject* parent) : QObject(parent), model(std::move(window)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::DragEnter:
        // Qt's enter and move events derive from QDropEvent, so one cast serves both. Returning
        // true stops the event here, and the widget's own handlers do not see it.
        case QEvent::DragMove:
            entered(*static_cast<QDropEvent*>(event));
            return true;
        case QEvent::Drop:
            dropped(*static_cast<QDropEvent*>(event));
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    // The operation the destination offers for the drag; None refuses it.
    DragOperation offered(const QDropEvent& event, DraggingDestination*& destination) const
    {
        // Set before the early returns, so the caller's uninitialised pointer has a defined value
        // on every path.
        destination = nullptr;
        // The window may be gone while its widget still gets events; the drag is then refused. The
        // strong pointer keeps it alive while the destination is asked.
        const auto window = model.lock();
        if (!window || !event.mimeData())
            return DragOperation::None;
        Pasteboard& pasteboard = Pasteboard::drag();
        fillPasteboard(*event.mimeData(), pasteboard);
        destination = destinationFor(*window, pasteboard);
        return destination ? destination->draggingEntered(pasteboard) : DragOperation::None;
    }

    void entered(QDropEvent& event) const
    {
        DraggingDestination* destination;
        const DragOperation operation = offered(event, destination);
        if (operation == DragOperation::None) {
            event.ignore();
            return;
        }
        event.setDropAction(qtAction(operation));
        event.accept();
    }

    void dropped(QDropEvent& event) const
    {
        DraggingDestination* destination;
        const DragOperation operation = offered(event, destination);
        const Pasteboard& pasteboard = Pasteboard::drag();
        // The order matters: an operation other than None implies a destination, so the pointer is
        // tested by the first condition. The drop is performed only after the preparation agrees,
        // and a failure of either leaves the event ignored.
        if (operation == DragOperation::None || !destination->prepareForDragOperation(pasteboard)
            || !destination->performDragOperation(pasteboard)) {
            event.ignore();
            return;
        }
        event.setDropAction(qtAction(operation));
        event.accept();
    }

    std::weak_ptr<Window> model;
};

}  // namespace

void acceptDrops(QWidget& frame, std::weak_ptr<Window> window)
{
    frame.setAcceptDrops(true);
    // The widget is the filter's QObject parent and deletes it, so nothing else has to own it.
    frame.installEventFilter(new DropFilter(std::move(window), &frame));
}

}  // namespace platform
